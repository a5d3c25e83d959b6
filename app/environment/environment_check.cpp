/*
 * Makes sure that OpenVPN is present and that the helper is installed, current and running, then
 * reports what had to be done. OpenVPN is looked for first, and without it the check ends before
 * the helper is touched. The state of the helper then selects one branch, which may install it,
 * stop it or leave it alone, and a common last part starts it where needed and asks for its
 * version. Progress goes to the event sink along the way, while a failure ends the check and
 * returns its text to the caller.
 */
#include "app/environment/environment_check.hpp"

#include <optional>

#include <fmt/format.h>

#include "app/events/event_names.hpp"
#include "app/helper_install/lifecycle.hpp"
#include "app/helper_install/status.hpp"
#include "app/helper_install/version.hpp"
#include "app/vpn/openvpn_location.hpp"
#include "common/process/run_program.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::environment {
namespace {

using helper_install::emit_text;
using helper_install::kLogTarget;


void emit_loading(EventSink* events, std::string_view text) { emit_text(events, app::events::kLoadingEvent, text); }

// The helper stops any tunnel and ends without replying; it has gone after the pause.
void shutdown_and_pause() { helper_install::stop_helper(protocol::HelperClient(), timing::Key::helper_upgrade_pause_ms); }

constexpr std::string_view kInstallLines =
    "- Debian/Ubuntu: sudo apt-get install openvpn\n"
    "- Fedora/RHEL: sudo dnf install openvpn\n"
    "- Arch: sudo pacman -S openvpn";

// An empty refused_path means that no candidate was found at all; otherwise the text names the
// program that was found but not accepted, so that the user does not read that OpenVPN is missing.
std::string openvpn_missing_text(const OpenVpnFinding& finding) {
  if (finding.refused_path.empty())
    return fmt::format("OpenVPN is not installed. Please install OpenVPN using your system package manager:\n{}",
                       kInstallLines);
  return fmt::format(
      "OpenVPN at {} cannot be used: the helper runs only the OpenVPN of the distribution's openvpn package, so "
      "please install that package:\n{}",
      finding.refused_path, kInstallLines);
}

}  // namespace

// Without a default label a compiler can warn when a new enumerator is not handled; the last
// return covers a value outside the named ones.
std::string_view to_json_text(OpenVpnStatus status) {
  switch (status) {
    case OpenVpnStatus::Installed: return "installed";
    case OpenVpnStatus::NotInstalled: return "not_installed";
  }
  return "not_installed";
}

std::string_view to_json_text(HelperStatus status) {
  switch (status) {
    case HelperStatus::Running: return "running";
    case HelperStatus::JustInstalled: return "just_installed";
    case HelperStatus::JustStarted: return "just_started";
    case HelperStatus::Upgraded: return "upgraded";
  }
  return "running";
}

// An ordered_json keeps its keys in the order of insertion, so the order of these lines is the
// order in the output.
nlohmann::ordered_json to_json(const EnvironmentCheckResult& result) {
  nlohmann::ordered_json out;
  out["openvpn_status"] = to_json_text(result.openvpn_status);
  out["helper_status"] = to_json_text(result.helper_status);
  out["helper_version"] = result.helper_version;
  out["message"] = result.message;
  return out;
}

OpenVpnFinding find_openvpn(std::span<const std::string_view> places,
                            const std::optional<std::string>& openvpn_override) {
  auto found = vpn::look_up_openvpn(openvpn_override, places);
  OpenVpnFinding finding;
  // A usable program takes precedence: a refused one is recorded only when no place offered a
  // program to use. In that case path and reason are kept for the message, and the status keeps
  // its initial value.
  if (found.program) finding.status = OpenVpnStatus::Installed;
  else if (found.first_refused) {
    finding.refused_path = found.first_refused->path;
    finding.refusal = found.first_refused->sentence;
  }
  return finding;
}

// The bare status, with no event sent and no reason for a refusal.
OpenVpnStatus openvpn_presence(std::span<const std::string_view> places,
                               const std::optional<std::string>& openvpn_override) {
  return find_openvpn(places, openvpn_override).status;
}

// An event goes out only on success; for a missing program the finding carries what the caller
// needs to explain it.
OpenVpnFinding check_openvpn_status(EventSink* events, std::span<const std::string_view> places,
                                    const std::optional<std::string>& openvpn_override) {
  auto finding = find_openvpn(places, openvpn_override);
  if (finding.status == OpenVpnStatus::Installed) emit_loading(events, "Found system-installed OpenVPN");
  return finding;
}

// Blocks while it installs, stops or starts the helper. The steps depend on each other's results,
// so their order matters, and an error can leave earlier steps done, such as an installed helper
// that did not start.
std::expected<EnvironmentCheckResult, std::string> check_environment_internal(
    const helper_install::InstallContext& context, std::span<const std::string_view> openvpn_places,
    const std::optional<std::string>& openvpn_override) {
  EventSink* events = context.events;
  log::info(kLogTarget, "Starting environment check");
  emit_loading(events, "Checking environment");

  EnvironmentCheckResult result;
  const auto openvpn = check_openvpn_status(events, openvpn_places, openvpn_override);
  result.openvpn_status = openvpn.status;
  log::info(kLogTarget, "OpenVPN status: {}",
            result.openvpn_status == OpenVpnStatus::Installed ? "Installed" : "NotInstalled");
  if (result.openvpn_status == OpenVpnStatus::NotInstalled) return std::unexpected(openvpn_missing_text(openvpn));

  const bool installed = helper_install::is_helper_installed();
  log::info(kLogTarget, "Helper installed: {}", installed);
  emit_loading(events, "Checking helper installation status");

  // The branches below speak to the last part through these two. A fresh install or an upgrade
  // sets a status and still needs the start; a current helper sets Running and needs none; a
  // helper that is stopped, or whose version could not be read, leaves the status empty and ends
  // as JustStarted.
  std::optional<HelperStatus> status;
  bool start_needed = true;
  if (!installed) {
    log::info(kLogTarget, "Helper not installed, initiating installation");
    auto done = helper_install::install_helper_internal(context);
    if (!done) return std::unexpected(done.error());
    log::info(kLogTarget, "Helper installed successfully");
    // Set only after the installation succeeded, as a failed one has already returned.
    status = HelperStatus::JustInstalled;
  } else if (helper_install::is_helper_running()) {
    emit_loading(events, "Vantory helper is running, checking version");
    auto version = helper_install::fetch_running_helper_version();
    if (!version) {
      log::warn(kLogTarget, "Failed to get helper version: {}, will restart", version.error());
      // A helper that runs but does not tell its version is stopped and started again, not
      // reinstalled.
      shutdown_and_pause();
    } else if (helper_install::is_version_outdated(*version, helper_install::kExpectedHelperVersion)) {
      emit_loading(events, "Helper version is outdated, upgrading");
      // The old helper must be gone before the new one is installed, or it could go on running and
      // be taken for the upgraded one.
      shutdown_and_pause();
      auto done = helper_install::install_helper_internal(context);
      if (!done) return std::unexpected(done.error());
      emit_loading(events, "Helper upgraded successfully");
      status = HelperStatus::Upgraded;
    } else {
      emit_loading(events, "Helper is up to date");
      status = HelperStatus::Running;
      // The one branch that skips the start, because this helper already runs with an accepted
      // version.
      start_needed = false;
    }
  } else if (helper_install::helper_serves_another_user()) {
    // Starting it again (with a password prompt) could not help: it runs, for somebody else.
    log::warn(kLogTarget, "The running helper closes connections of this user without a reply");
    return std::unexpected(std::string(helper_install::kHelperServesAnotherUser));
  } else {
    log::info(kLogTarget, "Helper installed but not running");
  }

  if (start_needed) {
    emit_loading(events, "Starting vantory helper");
    // The route asks for a start without a password first. The lambda holds a copy of the sink's
    // pointer, so the sink must live until this call returns.
    auto ready = helper_install::make_helper_ready(helper_install::StartRoute::PasswordlessFirst,
                                                   [events] { emit_loading(events, "Waiting for helper to be running"); });
    if (!ready) return std::unexpected(ready.error());
    // Keeps JustInstalled or Upgraded where a branch has set it, since the start is then only the
    // second half of that work.
    if (!status) status = HelperStatus::JustStarted;
    emit_loading(events, "Helper is running");
    log::info(kLogTarget, "Helper is now running");
  }

  // The status has a value on every path to here: either a branch set it, or the start above
  // filled it in.
  result.helper_status = *status;
  // Asked again, because after an install or upgrade another helper is answering than before. A
  // failure here does not fail the check: the version becomes "unknown", also in the upgrade
  // message.
  auto version = helper_install::fetch_running_helper_version();
  result.helper_version = version ? *version : "unknown";
  switch (result.helper_status) {
    case HelperStatus::Running: result.message = "Environment ready"; break;
    case HelperStatus::JustInstalled: result.message = "Helper was installed and started"; break;
    case HelperStatus::JustStarted: result.message = "Helper was started"; break;
    case HelperStatus::Upgraded:
      result.message = fmt::format("Helper was upgraded from an older version to {}", result.helper_version);
      break;
  }
  log::info(kLogTarget, "Environment check complete: {}", result.message);
  return result;
}

}  // namespace vantory::app::environment
