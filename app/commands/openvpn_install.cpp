/*
 * Thin wrappers that turn the environment check and the package installer into JSON for the page.
 * Only the installation can return an error; the other two report a missing program or package
 * manager as ordinary results.
 */
#include "app/commands/openvpn_install.hpp"

#include "app/environment/environment_check.hpp"
#include "app/helper_install/openvpn_package.hpp"

namespace vantory::app::commands::vpn {

std::expected<nlohmann::ordered_json, std::string> check_openvpn_installed(const app::vpn::VpnManager& manager) {
  return install_state_json(environment::openvpn_presence(app::vpn::kOpenVpnPlaces, manager.get_openvpn_override()));
}

// Any status other than Installed counts as "UNINSTALLED", including one added to the enum later.
nlohmann::ordered_json install_state_json(environment::OpenVpnStatus presence) {
  return presence == environment::OpenVpnStatus::Installed ? "INSTALLED" : "UNINSTALLED";
}

std::expected<nlohmann::ordered_json, std::string> get_openvpn_install_info() {
  auto info = helper_install::openvpn_install_info();
  nlohmann::ordered_json out;
  // Both keys are written even without a value, as null, so the page can rely on their presence.
  out["package_manager"] = info.package_manager ? nlohmann::ordered_json(*info.package_manager) : nullptr;
  out["install_command"] = info.install_command ? nlohmann::ordered_json(*info.install_command) : nullptr;
  return out;
}

std::expected<nlohmann::ordered_json, std::string> install_openvpn() {
  auto done = helper_install::install_openvpn_package();
  if (!done) return std::unexpected(done.error());
  return *done;
}

}  // namespace vantory::app::commands::vpn
