#pragma once
// The page's commands for finding and installing OpenVPN through the distribution's package
// manager.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/environment/environment_check.hpp"

namespace vantory::app::commands::vpn {

// "INSTALLED" or "UNINSTALLED" (a JSON text); never fails.
std::expected<nlohmann::ordered_json, std::string> check_openvpn_installed();
nlohmann::ordered_json install_state_json(environment::OpenVpnStatus presence);

// {"package_manager": text|null, "install_command": text|null}; never fails.
std::expected<nlohmann::ordered_json, std::string> get_openvpn_install_info();

// "OpenVPN installed successfully using {}"; blocks until the package manager ends.
std::expected<nlohmann::ordered_json, std::string> install_openvpn();

}  // namespace vantory::app::commands::vpn
