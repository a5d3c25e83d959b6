#include "helper/daemon/ip_command.hpp"

#include <vector>

#include <unistd.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/log/log.hpp"
#include "common/process/run_program.hpp"
#include "common/timing/timing.hpp"

namespace vantory::daemon {
namespace {

// `ip` from iproute2's own locations, not from whatever PATH the service was given.
const char* ip_program() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments) {
  const char* program = ip_program();
  if (program == nullptr) return std::nullopt;
  std::vector<std::string> words{program};
  for (auto a : arguments) words.emplace_back(a);

  // Bounded, so a hung `ip` cannot hold the daemon lock for ever; a fixed, minimal
  // environment, since the daemon's may hold anything.
  process::RunOptions options;
  options.environment = {{"LC_ALL", "C"}};
  options.inherit_environment = false;
  options.limit = timing::ms(timing::Key::helper_ip_command_limit_ms);
  auto ran = process::run_program(words, options);
  if (!ran) return std::nullopt;
  if (ran->timed_out) {
    log::warn("vantory_helper::daemon", "ip {} did not finish in time; stopped", fmt::join(words.begin() + 1, words.end(), " "));
    return std::nullopt;
  }
  return std::move(ran->stdout_text);
}

}  // namespace vantory::daemon
