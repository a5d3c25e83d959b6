#pragma once
// Finding and installing OpenVPN through the distribution's package manager, as root by sudo.
#include <expected>
#include <optional>
#include <string>

namespace vantory::app::helper_install {

// The package manager a user would install OpenVPN with, and the line they would type; both
// absent when none is found. apt-get, dnf, pacman, zypper in that order.
struct OpenVpnInstallInfo {
  std::optional<std::string> package_manager;
  std::optional<std::string> install_command;
};
OpenVpnInstallInfo openvpn_install_info();

// Installs OpenVPN with the first of apt-get, dnf, pacman through sudo -A; answers
// "OpenVPN installed successfully using {}". Blocks until the package manager ends.
std::expected<std::string, std::string> install_openvpn_package();

}  // namespace vantory::app::helper_install
