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

// Runs ip with these words after the program's path; nothing when it could not run in time.
std::optional<process::ProgramOutput> run_ip_words(std::vector<std::string> words) {
  const char* program = ip_program();
  if (program == nullptr) return std::nullopt;
  words.insert(words.begin(), program);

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
  return std::move(*ran);
}

}  // namespace

std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments) {
  auto ran = run_ip_words(std::vector<std::string>(arguments.begin(), arguments.end()));
  if (!ran) return std::nullopt;
  return std::move(ran->stdout_text);
}

bool run_ip_succeeds(const std::vector<std::string>& arguments) {
  auto ran = run_ip_words(arguments);
  return ran && ran->success;
}

}  // namespace vantory::daemon
