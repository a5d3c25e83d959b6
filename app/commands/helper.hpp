#pragma once
// The page's commands that install, start, check and remove the privileged helper. Each is a
// plain blocking function (sudo runs may wait for a person at a password dialog): bind them on
// the runtime's blocking pool.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/events/event_sink.hpp"
#include "app/helper_install/status.hpp"
#include "app/vpn/vpn_manager.hpp"

namespace vantory::app::commands::helper {

using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// "Helper installed successfully to /usr/local/bin/vantory-helper"; emits backend-log and
// loading-event lines.
CommandResult install_helper(EventSink& events);
// "Helper started successfully", once the helper answers Ping.
CommandResult start_helper();
// "Helper uninstalled successfully".
CommandResult uninstall_helper();
// The environment check result object; emits loading-event lines. OpenVPN is looked for as a
// connect through the manager looks for it (the user's override first).
CommandResult check_environment(EventSink& events, const app::vpn::VpnManager& manager);
// JSON booleans; never fail.
CommandResult check_helper_installed();
CommandResult check_helper_status();
// {"expected_version", "features", "is_outdated", "version"}.
CommandResult get_helper_version();
// The same object for a running helper's version, against the version this build expects.
nlohmann::ordered_json helper_version_json(const helper_install::HelperVersionInfo& info, std::string_view expected);
// The running helper's version text.
CommandResult get_running_helper_version();

}  // namespace vantory::app::commands::helper
