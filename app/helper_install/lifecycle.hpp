#pragma once
// The helper's life cycle once it is installed: stopping it, starting it, restarting it and
// waiting until it answers. The environment check, the start command and the troubleshooter's
// fix all come here, so the start-and-wait sequence and its one wait loop live only here.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "common/timing/timing.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::helper_install {

// How long to wait for the helper to answer Ping, and how often to ask. The start and the
// troubleshooter's restart promise the user different bounds, each its own timing pair.
struct AnswerWait {
  timing::Key limit;
  timing::Key poll;
};
inline constexpr AnswerWait kStartWait{timing::Key::helper_running_wait_limit_ms, timing::Key::helper_running_poll_ms};
inline constexpr AnswerWait kRestartWait{timing::Key::restart_wait_limit_ms, timing::Key::restart_probe_interval_ms};

// The one wait: asks at once, then after every poll pause, until the helper answers (true) or
// the limit has passed (false). `before_probe`, when given, hears the time elapsed first.
bool wait_until_answering(const protocol::HelperClient& helper, AnswerWait wait,
                          const std::function<void(std::chrono::milliseconds elapsed)>& before_probe = {});

// Sends Shutdown (the helper ends without replying, so nothing that comes back counts), tells
// `stopped` (it took any tunnel down with it), then pauses so that it has gone before anything
// starts it again.
void stop_helper(const protocol::HelperClient& helper, timing::Key pause, const std::function<void()>& stopped = {});

// Starts the installed helper: through systemctl when the unit exists, else directly.
std::expected<void, std::string> start_helper_internal();

// Waits for the helper after a start, logging each probe. Error: "Helper did not start within
// 10 seconds", or that the helper serves another user.
std::expected<void, std::string> wait_for_helper_running();

// How the helper is made ready.
enum class StartRoute {
  AskPassword,       // the start with a password prompt
  PasswordlessFirst, // sudo -n systemctl start first when the unit exists (cached credentials)
};

// Makes the helper ready: starts it by the route, then waits until it answers. `before_wait`
// runs between the two (the environment check tells the page).
std::expected<void, std::string> make_helper_ready(StartRoute route, const std::function<void()>& before_wait = {});

// The start command: refuses at once (no password asked) when the helper runs for another
// user, else makes the helper ready with a password prompt.
std::expected<void, std::string> start_helper_and_wait();

// How a restart ended when it could be attempted.
struct RestartResult {
  enum class Kind {
    Answered,      // the helper answers again
    Refused,       // sudo ran and refused (wrong password, cancelled dialog, missing unit)
    DidNotAnswer,  // started, but no answer within the restart wait
  } kind;
  std::string sudo_error;  // Refused: sudo's standard error, trimmed
};

struct RestartRequest {
  protocol::HelperClient helper;
  std::string prompt;                   // the password prompt
  std::function<void()> helper_stopped; // after Shutdown reached a running helper
};

// Stops a running helper, restarts it through its unit (when the unit file exists) or starts it
// directly, then waits until it answers. Errors: "Helper binary not found. Please reinstall
// from Settings.", the prompt script's errors, "Failed to restart helper service: {}",
// "Failed to start helper (non-systemd): {}".
std::expected<RestartResult, std::string> restart_helper(const RestartRequest& request);

}  // namespace vantory::app::helper_install
