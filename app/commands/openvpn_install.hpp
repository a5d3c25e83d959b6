#pragma once
// The page's commands for finding and installing OpenVPN through the distribution's package
// manager.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vantory::app::commands::vpn {

// The package manager that get_openvpn_install_info would name, with the line a user would
// type; both absent when none is found. apt-get, dnf, pacman, zypper in that order.
struct OpenVpnInstallInfo {
  std::optional<std::string> package_manager;
  std::optional<std::string> install_command;
};
OpenVpnInstallInfo openvpn_install_info();

// "INSTALLED" or "UNINSTALLED" (a JSON text); never fails.
std::expected<nlohmann::ordered_json, std::string> check_openvpn_installed();

// {"package_manager": text|null, "install_command": text|null}; never fails.
std::expected<nlohmann::ordered_json, std::string> get_openvpn_install_info();

// Installs OpenVPN with the first of apt-get, dnf, pacman through sudo -A; answers
// "OpenVPN installed successfully using {}". Blocks until the package manager ends.
std::expected<nlohmann::ordered_json, std::string> install_openvpn();

}  // namespace vantory::app::commands::vpn
