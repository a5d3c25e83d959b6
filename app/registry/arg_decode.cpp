/*
 * Adapts the shared JSON readers to the decoder interface for command arguments, where a failure
 * is plain text rather than a reader's error object.
 */
#include "app/registry/arg_decode.hpp"

namespace vantory::app::registry {
namespace {

template <class T>
std::expected<T, std::string> plain(json::Result<T> decoded) {
  if (!decoded) return std::unexpected(decoded.error().text());
  return std::move(*decoded);
}

}  // namespace

std::expected<std::string, std::string> ArgDecode<std::string>::decode(const nlohmann::ordered_json& value) {
  return plain(json::as_string(value));
}

std::expected<bool, std::string> ArgDecode<bool>::decode(const nlohmann::ordered_json& value) {
  return plain(json::as_bool(value));
}

std::expected<std::uint64_t, std::string> ArgDecode<std::uint64_t>::decode(const nlohmann::ordered_json& value) {
  return plain(json::as_u64(value));
}

std::expected<nlohmann::ordered_json, std::string> ArgDecode<nlohmann::ordered_json>::decode(
    const nlohmann::ordered_json& value) {
  // Only the outer kind is checked: {} passes, as does an object with members of any type, while
  // [] and null are refused.
  if (!value.is_object())
    return std::unexpected(json::describe::invalid_type(json::describe::json_value(value), "a map"));
  return value;
}

}  // namespace vantory::app::registry
