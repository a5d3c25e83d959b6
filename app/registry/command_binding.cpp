/*
 * Holds the non-template parts of command binding: event delivery through the application handle,
 * the error texts and the argument lookup.
 */
#include "app/registry/command_binding.hpp"

#include <fmt/format.h>

#include "app/registry/registry_log.hpp"
#include "common/log/log.hpp"

namespace vantory::app::registry {

// Nothing is returned to the caller, so a failed delivery ends as a warning in the log.
void AppEventSink::emit(std::string_view event, const nlohmann::ordered_json& payload) {
  if (auto sent = app_.emit(event, payload); !sent) log::warn(kLogTarget, "event {} not delivered: {}", event, sent.error());
}

// For an absent key, detail is the whole missing_key_text, so the command and key appear twice in
// the answer.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_text(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string state_not_managed_text(std::string_view field, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command",
      field, command);
}

namespace detail {

const Json* find_key(const Json& args, std::string_view key) {
  // Arguments that are not an object carry no keys at all.
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  // A key that holds null yields a pointer to that null, not nullptr, so a required argument sent
  // as null still reaches its decoder. The pointer refers into args and must not outlive it.
  return it == args.end() ? nullptr : &*it;
}

}  // namespace detail

}  // namespace vantory::app::registry
