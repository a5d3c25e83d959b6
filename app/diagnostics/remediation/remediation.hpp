#pragma once
// The troubleshooter's one-click fixes, chosen by their remediation id: restart the helper,
// flush the resolver caches, the two that only tell the user what to do, and the adapter
// request to the helper. Each blocks its thread (programs, helper exchanges, pauses), so the
// command runs it on the blocking pool.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/diagnostics/models.hpp"
#include "common/text/escape.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::diagnostics::remediation {

inline constexpr std::string_view kRestartPrompt =
    "Vantory VPN needs administrator privileges to restart the helper service.";

inline constexpr const char* kLogTarget = "vantory_vpn::diagnostics::remediation";

struct RemediationServices {
  protocol::HelperClient helper;
  // Called once Shutdown has been sent to a running helper: it took any tunnel down with it,
  // so whoever shows the connection must stop showing it as up.
  std::function<void()> helper_stopped;
};

// Runs the fix whose command id is spelled exactly so (as the page sends it back). Error:
// "Unknown remediation command: {id}", or the restart's errors.
std::expected<RemediationOutcome, std::string> execute(std::string_view id, const RemediationServices& services);
std::expected<RemediationOutcome, std::string> execute(FixId fix, const RemediationServices& services);

// resolvectl flush-caches, else nscd -i hosts; always success (neither flushing says it was
// attempted: the system may keep no cache).
RemediationOutcome flush_dns();

// Asks the helper to reinstall its adapter (a no-op on Linux, which the outcome says).
RemediationOutcome ensure_tap(const protocol::HelperClient& helper);

// The helper life cycle's restart (stop, restart through the unit or start directly, wait),
// with this prompt, told as the fix's outcome.
std::expected<RemediationOutcome, std::string> restart_helper(const RemediationServices& services);

// The text with control characters written as escapes, for a log line.
using ::vantory::text::escape_controls;

}  // namespace vantory::app::diagnostics::remediation
