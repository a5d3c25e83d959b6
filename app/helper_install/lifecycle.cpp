#include "app/helper_install/lifecycle.hpp"

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/installer.hpp"
#include "app/helper_install/paths.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/status.hpp"
#include "app/helper_install/system_programs.hpp"
#include "app/validation/path_validation.hpp"
#include "common/log/log.hpp"
#include "common/text/words.hpp"

namespace vantory::app::helper_install {
namespace {

using timing::Key;

void pause(Key key) { std::this_thread::sleep_for(timing::ms(key)); }

// The direct start: the password is asked (and waited for) first, so no wait runs while the
// user types it; the helper itself is then started, asking again only where sudo keeps no
// credentials, and reaped when it ends. The script must stay until the helper answers.
struct DirectStartFailure {
  bool refused;      // sudo ran and said no (its standard error in text)
  std::string text;  // else the system's description
};

std::expected<void, DirectStartFailure> start_directly(const AskpassScript& script) {
  if (auto validated = run_askpass(script, {"-v"}); !validated)
    return std::unexpected(DirectStartFailure{validated.error().started, validated.error().text});
  auto child = spawn_askpass(script, {std::string(kInstalledHelperPath)});
  if (!child) return std::unexpected(DirectStartFailure{false, child.error()});
  return {};
}

std::string service_name() { return std::string(kServiceName); }

}  // namespace

bool wait_until_answering(const protocol::HelperClient& helper, AnswerWait wait,
                          const std::function<void(std::chrono::milliseconds elapsed)>& before_probe) {
  const auto start = std::chrono::steady_clock::now();
  const auto limit = timing::ms(wait.limit);
  for (;;) {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (elapsed >= limit) return false;
    if (before_probe) before_probe(elapsed);
    if (helper.is_helper_running()) return true;
    pause(wait.poll);
  }
}

void stop_helper(const protocol::HelperClient& helper, Key pause_key, const std::function<void()>& stopped) {
  (void)helper.send_command(protocol::cmd::Shutdown{});
  if (stopped) stopped();
  pause(pause_key);
}

std::expected<void, std::string> wait_for_helper_running() {
  auto answered = wait_until_answering(protocol::HelperClient(), kStartWait, [](std::chrono::milliseconds elapsed) {
    log::info(kLogTarget, "Waiting for helper to be running... {} seconds elapsed",
              std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  });
  if (answered) return {};
  // Started, or already running, for somebody else: say so rather than "did not start".
  if (helper_serves_another_user()) return std::unexpected(std::string(kHelperServesAnotherUser));
  return std::unexpected(
      fmt::format("Helper did not start within {} seconds", timing::ms(kStartWait.limit).count() / 1000));
}

std::expected<void, std::string> start_helper_internal() {
  const std::string installed(kInstalledHelperPath);
  if (!validation::path_exists(installed)) return std::unexpected(std::string("Helper not installed. Please install it first."));
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kStartPrompt));
  if (!script) return std::unexpected(script.error());
  log::info(kLogTarget, "Starting helper with elevated privileges");

  if (validation::path_exists(kUnitFilePath)) {
    log::info(kLogTarget, "Systemd unit exists, starting via systemctl");
    auto started = run_askpass(*script, {system_program(kSystemctlProgram), "start", service_name()});
    if (started) {
      log::info(kLogTarget, "Helper started via systemctl");
      pause(Key::helper_systemctl_start_pause_ms);
      return {};
    }
    if (started.error().started)
      log::warn(kLogTarget, "systemctl start failed ({}), falling back to direct spawn",
                text::trim(started.error().text));
    else
      log::warn(kLogTarget, "systemctl start error: {}, falling back to direct spawn", started.error().text);
  }

  if (auto direct = start_directly(*script); !direct)
    return std::unexpected(fmt::format("Failed to start helper: {}", direct.error().text));
  pause(Key::helper_direct_start_pause_ms);
  // The prompt script stays until the helper answers: a sudo that keeps no credentials runs it
  // again, perhaps after the pause.
  return wait_for_helper_running();
}

std::expected<void, std::string> make_helper_ready(StartRoute route, const std::function<void()>& before_wait) {
  bool started = false;
  if (route == StartRoute::PasswordlessFirst && validation::path_exists(kUnitFilePath)) {
    log::info(kLogTarget, "Attempting to start helper via systemctl (no askpass needed if cached)");
    if (run_noninteractive({system_program(kSystemctlProgram), "start", service_name()})) {
      log::info(kLogTarget, "Helper started via systemctl (passwordless)");
      started = true;
    } else {
      log::info(kLogTarget, "Passwordless systemctl failed, falling back to start_helper_internal");
    }
  }
  if (!started) {
    if (auto done = start_helper_internal(); !done) return done;
  }
  if (before_wait) before_wait();
  return wait_for_helper_running();
}

std::expected<void, std::string> start_helper_and_wait() {
  // A helper that runs for another user cannot be started for this one: no password asked.
  if (!is_helper_running() && helper_serves_another_user())
    return std::unexpected(std::string(kHelperServesAnotherUser));
  return make_helper_ready(StartRoute::AskPassword);
}

std::expected<RestartResult, std::string> restart_helper(const RestartRequest& request) {
  // One privileged operation at a time: an installation or another restart finishes first.
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());

  if (request.helper.is_helper_running()) stop_helper(request.helper, Key::restart_shutdown_pause_ms, request.helper_stopped);
  const std::string installed(kInstalledHelperPath);
  if (!validation::path_exists(installed))
    return std::unexpected(std::string("Helper binary not found. Please reinstall from Settings."));

  auto script = AskpassScript::create(request.prompt);
  if (!script) return std::unexpected(script.error());
  auto refused = [](std::string_view sudo_error) {
    return RestartResult{RestartResult::Kind::Refused, std::string(text::trim(sudo_error))};
  };

  // The unit file decides, as it does for the start: a working systemctl does not mean our
  // helper runs under it.
  if (validation::path_exists(kUnitFilePath)) {
    auto restarted = run_askpass(*script, {system_program(kSystemctlProgram), "restart", service_name()});
    script->remove();
    if (!restarted) {
      if (!restarted.error().started)
        return std::unexpected(fmt::format("Failed to restart helper service: {}", restarted.error().text));
      return refused(restarted.error().text);
    }
  } else if (auto direct = start_directly(*script); !direct) {
    if (direct.error().refused) return refused(direct.error().text);
    return std::unexpected(fmt::format("Failed to start helper (non-systemd): {}", direct.error().text));
  }
  if (wait_until_answering(request.helper, kRestartWait)) return RestartResult{RestartResult::Kind::Answered, {}};
  return RestartResult{RestartResult::Kind::DidNotAnswer, {}};
}

}  // namespace vantory::app::helper_install
