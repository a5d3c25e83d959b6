/*
 * Carries out a troubleshooting fix and reports in words how it went. The id from the caller is
 * turned into an enum value, which selects a function that runs a program, talks to the helper or
 * just returns advice. Failure has two forms: an outcome marked false means the fix was tried or
 * could not start, while an error in place of an outcome means an unknown fix or an error from the
 * restart itself.
 */
#include "app/diagnostics/remediation/remediation.hpp"

#include <fmt/format.h>

#include "app/helper_install/lifecycle.hpp"
#include "common/process/run_program.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::remediation {
namespace {

namespace hi = helper_install;
using timing::Key;

// A program run as the desktop user, bounded; true when it ran and exited with status 0.
bool ran_successfully(const std::vector<std::string>& argv) {
  process::RunOptions options;
  options.limit = timing::ms(Key::program_probe_limit_ms);
  // What the program prints is never looked at here, so the output needs no more than this cap of
  // 65536 bytes.
  options.output_cap = 64 * 1024;
  auto output = process::run_program(argv, options);
  // A run that gave no result counts the same as one that failed, so flush_dns simply goes on to
  // its next attempt.
  return output && output->success;
}

}  // namespace

// The first tool that succeeds ends the work, so nscd is run only when resolvectl did not succeed.
RemediationOutcome flush_dns() {
  log::info(kLogTarget, "Remediation: flushing DNS cache");
  if (ran_successfully({"resolvectl", "flush-caches"})) return {true, "DNS cache flushed successfully."};
  if (ran_successfully({"nscd", "-i", "hosts"})) return {true, "DNS cache flushed successfully."};
  // Neither tool flushed: many Linux systems keep no resolver cache at all, so there may have
  // been nothing to flush. The fix never counts as failed.
  return {true, "DNS cache flush attempted. Linux may not cache DNS by default."};
}

RemediationOutcome ensure_tap(const protocol::HelperClient& helper) {
  // Asking first lets the user be told to start the helper, rather than see a communication error.
  // The helper can still go away before the command, so the reply is checked on its own.
  if (!helper.is_helper_running()) return {false, "Helper is not running. Start the helper first."};
  auto reply = helper.send_command(protocol::cmd::ReinstallTapAdapter{});
  if (!reply) return {false, fmt::format("Could not communicate with helper: {}", reply.error())};
  if (std::holds_alternative<protocol::resp::Success>(*reply))
    // The helper keeps no adapter on Linux; the outcome says what really happened.
    return {true,
            "The helper answered: on Linux the tunnel device is created for each connection, so there was no "
            "TAP adapter to reinstall."};
  // get_if takes a pointer to the variant and gives null for another kind of reply, which then
  // falls through to the last return.
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply))
    return {false, fmt::format("TAP adapter reinstall failed: {}", error->message)};
  return {false, "Unexpected response from helper."};
}

std::expected<RemediationOutcome, std::string> restart_helper(const RemediationServices& services) {
  log::info(kLogTarget, "Remediation: restarting helper service");
  auto restarted = hi::restart_helper({services.helper, std::string(kRestartPrompt), services.helper_stopped});
  if (!restarted) return std::unexpected(restarted.error());
  // Answered and Refused return from inside the switch; DidNotAnswer leaves it, to be logged and
  // reported below.
  switch (restarted->kind) {
    case hi::RestartResult::Kind::Answered: return RemediationOutcome{true, "Helper service restarted successfully."};
    case hi::RestartResult::Kind::Refused:
      return RemediationOutcome{false, fmt::format("Helper restart failed: {}", restarted->sudo_error)};
    case hi::RestartResult::Kind::DidNotAnswer: break;
  }
  log::warn(kLogTarget, "Helper did not come back after restart attempt");
  return RemediationOutcome{false,
                            "Helper restart was attempted but it didn't come back in time. Try restarting it from Settings."};
}

std::expected<RemediationOutcome, std::string> execute(FixId fix, const RemediationServices& services) {
  switch (fix) {
    case FixId::RestartHelper: return restart_helper(services);
    case FixId::FlushDns: return flush_dns();
    case FixId::RetryConnection: return RemediationOutcome{true, "Ready to retry. Click Connect to try again."};
    case FixId::RedownloadConfig:
      return RemediationOutcome{true, "Please select a server and connect again to download a fresh config."};
    case FixId::EnsureTap: return ensure_tap(services.helper);
  }
  // Reached only with a value that matches none of the cases, as each of them returns.
  return std::unexpected(fmt::format("Unknown remediation command: {}", to_string(fix)));
}

// The id is resolved before anything runs, so an unknown one changes nothing.
std::expected<RemediationOutcome, std::string> execute(std::string_view id, const RemediationServices& services) {
  auto fix = fix_id_from(id);
  if (!fix) return std::unexpected(fmt::format("Unknown remediation command: {}", id));
  return execute(*fix, services);
}

}  // namespace vantory::app::diagnostics::remediation
