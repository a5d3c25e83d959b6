#pragma once
// The page's commands for finding and installing OpenVPN through the distribution's package
// manager.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/environment/environment_check.hpp"
#include "app/vpn/vpn_manager.hpp"

namespace vantory::app::commands::vpn {

// "INSTALLED" when a connect through the manager finds a program the helper starts (the user's
// override first), "UNINSTALLED" otherwise (a JSON text); never fails.
std::expected<nlohmann::ordered_json, std::string> check_openvpn_installed(const app::vpn::VpnManager& manager);
nlohmann::ordered_json install_state_json(environment::OpenVpnStatus presence);

// {"package_manager": text|null, "install_command": text|null}; never fails.
std::expected<nlohmann::ordered_json, std::string> get_openvpn_install_info();

// "OpenVPN installed successfully using {}"; blocks until the package manager ends.
std::expected<nlohmann::ordered_json, std::string> install_openvpn();

}  // namespace vantory::app::commands::vpn
