#include "app/commands/openvpn_install.hpp"

#include <array>
#include <string_view>

#include <fmt/format.h>

#include "app/environment/environment_check.hpp"
#include "app/helper_install/askpass.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/process/run_program.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::commands::vpn {
namespace {

constexpr const char* kTarget = "vantory_vpn::commands::vpn";

struct PackageManager {
  std::string_view name;
  std::string_view install_command;
  std::array<std::string_view, 3> arguments;
  bool used_for_install;
};

constexpr std::array<PackageManager, 4> kPackageManagers{{
    {"apt-get", "sudo apt-get install -y openvpn", {"install", "-y", "openvpn"}, true},
    {"dnf", "sudo dnf install -y openvpn", {"install", "-y", "openvpn"}, true},
    {"pacman", "sudo pacman -S --noconfirm openvpn", {"-S", "--noconfirm", "openvpn"}, true},
    {"zypper", "sudo zypper install -y openvpn", {}, false},
}};

// Present when `which NAME` runs and succeeds; its output is not read.
bool present(std::string_view name) {
  auto which = process::run_program({"which", std::string(name)}, {{}, timing::ms(timing::Key::program_probe_limit_ms)});
  return which && which->success;
}

const PackageManager* first_present(bool for_install) {
  for (const auto& manager : kPackageManagers) {
    if (for_install && !manager.used_for_install) continue;
    if (present(manager.name)) return &manager;
  }
  return nullptr;
}

}  // namespace

OpenVpnInstallInfo openvpn_install_info() {
  const auto* manager = first_present(false);
  if (manager == nullptr) return {};
  return {std::string(manager->name), std::string(manager->install_command)};
}

std::expected<nlohmann::ordered_json, std::string> check_openvpn_installed() {
  return environment::openvpn_presence() == environment::OpenVpnStatus::Installed ? "INSTALLED" : "UNINSTALLED";
}

std::expected<nlohmann::ordered_json, std::string> get_openvpn_install_info() {
  auto info = openvpn_install_info();
  nlohmann::ordered_json out;
  out["package_manager"] = info.package_manager ? nlohmann::ordered_json(*info.package_manager) : nullptr;
  out["install_command"] = info.install_command ? nlohmann::ordered_json(*info.install_command) : nullptr;
  return out;
}

std::expected<nlohmann::ordered_json, std::string> install_openvpn() {
  const auto* manager = first_present(true);
  if (manager == nullptr)
    return std::unexpected(std::string("No supported package manager found (apt-get, dnf, or pacman)"));
  log::info(kTarget, "Detected package manager: {}", manager->name);

  auto lock = helper_install::PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = helper_install::AskpassScript::create(std::string(helper_install::kInstallOpenVpnPrompt));
  if (!script) return std::unexpected(script.error());

  std::vector<std::string> args{std::string(manager->name)};
  for (auto argument : manager->arguments) args.emplace_back(argument);
  log::info(kTarget, "Running: sudo {} {} {} {}", args[0], args[1], args[2], args[3]);
  auto ran = helper_install::run_askpass(*script, args);
  if (ran) {
    auto text = fmt::format("OpenVPN installed successfully using {}", manager->name);
    log::info(kTarget, "{}", text);
    return text;
  }
  if (!ran.error().started) return std::unexpected(fmt::format("Failed to install OpenVPN: {}", ran.error().text));
  log::warn(kTarget, "Failed to install OpenVPN: {} {}", ran.error().stdout_text, ran.error().text);
  return std::unexpected(fmt::format("Failed to install OpenVPN:\n{}\n{}", ran.error().stdout_text, ran.error().text));
}

}  // namespace vantory::app::commands::vpn
