#include "app/diagnostics/remediation/remediation.hpp"

#include <chrono>
#include <thread>

#include <sys/stat.h>

#include <fmt/format.h>

#include "app/diagnostics/text.hpp"
#include "app/helper_install/askpass.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/system_programs.hpp"
#include "common/process/run_program.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::remediation {
namespace {

namespace hi = helper_install;
using timing::Key;

bool exists_following_links(std::string_view path) {
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0;
}

// A program run as the desktop user, bounded; true when it ran and exited with status 0.
bool ran_successfully(const std::vector<std::string>& argv) {
  process::RunOptions options;
  options.limit = timing::ms(Key::program_probe_limit_ms);
  options.output_cap = 64 * 1024;
  auto output = process::run_program(argv, options);
  return output && output->success;
}

RemediationOutcome restart_failed(const hi::RunFailure& failure) {
  return {false, fmt::format("Helper restart failed: {}", trim(failure.text))};
}

// Probes at once, then every probe interval, until the helper answers or the limit passes.
RemediationOutcome wait_for_helper(const protocol::HelperClient& helper) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = timing::ms(Key::restart_wait_limit_ms);
  while (std::chrono::steady_clock::now() - start < limit) {
    if (helper.is_helper_running()) return {true, "Helper service restarted successfully."};
    std::this_thread::sleep_for(timing::ms(Key::restart_probe_interval_ms));
  }
  log::warn(kLogTarget, "Helper did not come back after restart attempt");
  return {false, "Helper restart was attempted but it didn't come back in time. Try restarting it from Settings."};
}

}  // namespace

RemediationOutcome flush_dns() {
  log::info(kLogTarget, "Remediation: flushing DNS cache");
  if (ran_successfully({"resolvectl", "flush-caches"})) return {true, "DNS cache flushed successfully."};
  if (ran_successfully({"nscd", "-i", "hosts"})) return {true, "DNS cache flushed successfully."};
  // Nothing was flushed: saying so keeps the troubleshooter from re-running as if it helped.
  return {false,
          "No DNS cache was flushed: neither resolvectl nor nscd could do it. Linux may not cache DNS by default."};
}

RemediationOutcome ensure_tap(const protocol::HelperClient& helper) {
  if (!helper.is_helper_running()) return {false, "Helper is not running. Start the helper first."};
  auto reply = helper.send_command(protocol::cmd::ReinstallTapAdapter{});
  if (!reply) return {false, fmt::format("Could not communicate with helper: {}", reply.error())};
  if (std::holds_alternative<protocol::resp::Success>(*reply))
    // The helper keeps no adapter on Linux; the outcome says what really happened.
    return {true,
            "The helper answered: on Linux the tunnel device is created for each connection, so there was no "
            "TAP adapter to reinstall."};
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply))
    return {false, fmt::format("TAP adapter reinstall failed: {}", error->message)};
  return {false, "Unexpected response from helper."};
}

std::expected<RemediationOutcome, std::string> restart_helper(const RemediationServices& services) {
  log::info(kLogTarget, "Remediation: restarting helper service");
  // One privileged operation at a time: an installation or another restart finishes first.
  auto lock = hi::PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());

  if (services.helper.is_helper_running()) {
    // The helper ends without replying.
    (void)services.helper.send_command(protocol::cmd::Shutdown{});
    if (services.helper_stopped) services.helper_stopped();
    std::this_thread::sleep_for(timing::ms(Key::restart_shutdown_pause_ms));
  }
  const std::string installed(hi::kInstalledHelperPath);
  if (!exists_following_links(installed))
    return std::unexpected(std::string("Helper binary not found. Please reinstall from Settings."));

  auto script = hi::AskpassScript::create(std::string(kRestartPrompt));
  if (!script) return std::unexpected(script.error());

  // The unit file decides, as it does for the installation's start: a working systemctl does
  // not mean our helper runs under it.
  if (exists_following_links(hi::kUnitFilePath)) {
    auto restarted =
        hi::run_askpass(*script, {hi::system_program(hi::kSystemctlProgram), "restart", std::string(hi::kServiceName)});
    script->remove();
    if (!restarted) {
      if (!restarted.error().started)
        return std::unexpected(fmt::format("Failed to restart helper service: {}", restarted.error().text));
      return restart_failed(restarted.error());
    }
  } else {
    // The password is asked (and waited for) first, so the clock below does not run while the
    // user types it; the helper itself is then started without a prompt and reaped when it ends.
    auto validated = hi::run_askpass(*script, {"-v"});
    if (!validated) {
      if (!validated.error().started)
        return std::unexpected(fmt::format("Failed to start helper (non-systemd): {}", validated.error().text));
      return restart_failed(validated.error());
    }
    // Asks again only where sudo keeps no credentials, so the script stays until the wait ends.
    auto child = hi::spawn_askpass(*script, {installed});
    if (!child) return std::unexpected(fmt::format("Failed to start helper (non-systemd): {}", child.error()));
  }
  return wait_for_helper(services.helper);
}

std::expected<RemediationOutcome, std::string> execute(std::string_view id, const RemediationServices& services) {
  if (id == kRestartHelper) return restart_helper(services);
  if (id == kFlushDns) return flush_dns();
  if (id == kRetryConnection) return RemediationOutcome{true, "Ready to retry. Click Connect to try again."};
  if (id == kRedownloadConfig)
    return RemediationOutcome{true, "Please select a server and connect again to download a fresh config."};
  if (id == kEnsureTap) return ensure_tap(services.helper);
  return std::unexpected(fmt::format("Unknown remediation command: {}", id));
}

}  // namespace vantory::app::diagnostics::remediation
