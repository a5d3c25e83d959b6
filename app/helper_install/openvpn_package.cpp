/*
 * Finds the distribution's package manager and either describes how to install OpenVPN with it or
 * runs that install as root. Both paths search one table and take the first match, but they test
 * presence differently: the hint asks `which`, the install checks the fixed path root would run.
 * An install takes the process-wide privileged lock, creates the password prompt script, has sudo
 * validate the password and then runs the package manager; a failure at any of these steps comes
 * back as a sentence for the user.
 */
#include "app/helper_install/openvpn_package.hpp"

#include <array>
#include <string_view>

#include <unistd.h>

#include <fmt/format.h>

#include "app/helper_install/askpass.hpp"
#include "app/helper_install/privileged.hpp"
#include "app/helper_install/system_programs.hpp"
#include "common/process/run_program.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::helper_install {
namespace {

constexpr const char* kTarget = "vantory_vpn::commands::vpn";

struct PackageManager {
  std::string_view name;
  std::string_view install_command;
  std::array<std::string_view, 3> arguments;
  // The program root runs, by its absolute path; empty: not used for installing.
  std::string_view program;
};

// Table order is precedence: with both apt-get and dnf present, apt-get is chosen. A row that
// names a program must fill all three arguments, because the install logs and passes each of them;
// zypper names none, so it serves only the hint.
constexpr std::array<PackageManager, 4> kPackageManagers{{
    {"apt-get", "sudo apt-get install -y openvpn", {"install", "-y", "openvpn"}, "/usr/bin/apt-get"},
    {"dnf", "sudo dnf install -y openvpn", {"install", "-y", "openvpn"}, "/usr/bin/dnf"},
    {"pacman", "sudo pacman -S --noconfirm openvpn", {"-S", "--noconfirm", "openvpn"}, "/usr/bin/pacman"},
    {"zypper", "sudo zypper install -y openvpn", {}, ""},
}};

// For the hint: present when `which NAME` runs and succeeds; its output is not read.
bool found_by_which(std::string_view name) {
  auto which = process::run_program({"which", std::string(name)}, {{}, timing::ms(timing::Key::program_probe_limit_ms)});
  return which && which->success;
}

// For installing: the program root would run exists at its fixed path, whatever PATH says.
bool installed_at_fixed_path(const PackageManager& manager) {
  return ::access(system_program(manager.program).c_str(), X_OK) == 0;
}

// The result points into the constant table and stays valid for the whole run; null means nothing
// matched.
const PackageManager* first_present(bool for_install) {
  for (const auto& manager : kPackageManagers) {
    if (for_install ? (!manager.program.empty() && installed_at_fixed_path(manager)) : found_by_which(manager.name))
      return &manager;
  }
  return nullptr;
}

// Whole minutes are given as minutes, anything else as seconds rounded down: 600000 ms gives "10
// minutes", 90500 ms gives "90 seconds".
std::string duration_text(std::chrono::milliseconds limit) {
  if (limit.count() % 60000 == 0) return fmt::format("{} minutes", limit.count() / 60000);
  return fmt::format("{} seconds", limit.count() / 1000);
}

std::string failure(const RunFailure& failure) {
  return fmt::format("Failed to install OpenVPN:\n{}\n{}", failure.stdout_text, failure.text);
}

}  // namespace

// On a machine with only zypper this still gives a command to type, while install_openvpn_package
// reports that no supported manager was found.
OpenVpnInstallInfo openvpn_install_info() {
  const auto* manager = first_present(false);
  if (manager == nullptr) return {};
  return {std::string(manager->name), std::string(manager->install_command)};
}

std::expected<std::string, std::string> install_openvpn_package() {
  const auto* manager = first_present(true);
  if (manager == nullptr)
    return std::unexpected(std::string("No supported package manager found (apt-get, dnf, or pacman)"));
  log::info(kTarget, "Detected package manager: {}", manager->name);

  // Locals are destroyed in reverse order, so the lock outlives the prompt script and spans both
  // sudo runs.
  auto lock = PrivilegedLock::acquire();
  if (!lock) return std::unexpected(lock.error());
  auto script = AskpassScript::create(std::string(kInstallOpenVpnPrompt));
  if (!script) return std::unexpected(script.error());

  std::vector<std::string> args{system_program(manager->program)};
  for (auto argument : manager->arguments) args.emplace_back(argument);
  log::info(kTarget, "Running: sudo {} {} {} {}", manager->name, args[1], args[2], args[3]);
  // The password first, waited for like any prompt; then the package manager itself, which is
  // never stopped in the middle of a transaction (it asks again only where sudo keeps no
  // credentials between runs).
  if (auto validated = run_askpass(*script, {"-v"}); !validated) {
    // When nothing was started there is no captured output, so the message carries the error text
    // alone.
    if (!validated.error().started)
      return std::unexpected(fmt::format("Failed to install OpenVPN: {}", validated.error().text));
    log::warn(kTarget, "Failed to install OpenVPN: {} {}", validated.error().stdout_text, validated.error().text);
    return std::unexpected(failure(validated.error()));
  }
  const auto limit = timing::ms(timing::Key::package_install_limit_ms);
  auto ran = run_askpass_unstoppable(*script, args, limit);
  if (ran) {
    auto text = fmt::format("OpenVPN installed successfully using {}", manager->name);
    log::info(kTarget, "{}", text);
    return text;
  }
  if (!ran.error().started) return std::unexpected(fmt::format("Failed to install OpenVPN: {}", ran.error().text));
  // Told apart from a plain failure because the package manager is still working, so its outcome
  // is not known yet.
  if (ran.error().left_running) {
    auto text = fmt::format(
        "Failed to install OpenVPN: {} is still running after {}. It was left to finish so that no package is left "
        "half installed; check again once it has ended.",
        manager->name, duration_text(limit));
    log::warn(kTarget, "{}", text);
    return std::unexpected(text);
  }
  log::warn(kTarget, "Failed to install OpenVPN: {} {}", ran.error().stdout_text, ran.error().text);
  return std::unexpected(failure(ran.error()));
}

}  // namespace vantory::app::helper_install
