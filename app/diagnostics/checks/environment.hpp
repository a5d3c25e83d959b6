#pragma once
// What the connection needs on this machine before any network is involved: the helper and its
// version, the OpenVPN program and its version, and the Linux facilities the helper's
// installation and start rely on.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/diagnostics/check.hpp"
#include "app/helper_install/version.hpp"

namespace vantory::app::diagnostics::checks {

struct OpenVpnVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  std::string text() const;  // "2.6.9"
  bool operator==(const OpenVpnVersion&) const = default;
};

inline constexpr std::string_view kExpectedHelperVersion = helper_install::kExpectedHelperVersion;
inline constexpr OpenVpnVersion kMinOpenvpnVersion{2, 6, 0};
inline constexpr std::string_view kOpenvpnInstallHint =
    "Install OpenVPN 2.6 or newer using your package manager:\n"
    "- Debian/Ubuntu: sudo apt-get install openvpn\n"
    "- Fedora/RHEL: sudo dnf install openvpn\n"
    "- Arch: sudo pacman -S openvpn";
inline constexpr std::string_view kOpenvpnUpgradeHint =
    "Vantory VPN requires OpenVPN >= 2.6.\n"
    "- Ubuntu 24.04+, Fedora 38+ and Arch ship 2.6 by default \u2014 update your packages:\n"
    "Debian/Ubuntu: sudo apt update && sudo apt install --only-upgrade openvpn\n"
    "Fedora/RHEL:   sudo dnf upgrade openvpn\n"
    "Arch:          sudo pacman -Syu openvpn\n"
    "- If your distro only offers an older version:\n"
    "1. Download or compile OpenVPN 2.6+ (see https://openvpn.net/community-downloads/).\n"
    "2. Place the binary somewhere stable, e.g. /usr/local/sbin/openvpn.\n"
    "3. In Vantory VPN \u2192 Settings \u2192 OpenVPN Binary, point the app at that binary.\n"
    "Re-run the troubleshooter to confirm the version is detected.";
// The unit file whose presence means the helper service is installed.
inline constexpr std::string_view kHelperUnitFile = "/etc/systemd/system/vantory-vpn-helper.service";

// The version in the first word of a raw version line that starts with a digit; none when
// there is no such word or its first piece is not a number.
std::optional<OpenVpnVersion> parse_openvpn_version(std::string_view raw_version);
// The first line of the program's output, or "unknown" when it printed nothing.
std::string raw_version_line(std::string_view output);

class HelperHealthCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-ENV-001", "Helper Service", CheckCategory::Environment, kAllPlatforms,
                                           CheckRunMode::Always};
  HelperHealthCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class OpenvpnBinaryCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-ENV-002", "OpenVPN Binary", CheckCategory::Environment, kAllPlatforms,
                                           CheckRunMode::Always};
  OpenvpnBinaryCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class LinuxPrerequisitesCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-ENV-003", "Linux Prerequisites", CheckCategory::Environment, kLinuxOnly,
                                           CheckRunMode::Always};
  LinuxPrerequisitesCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// The Linux prerequisites judged with the helper's unit file at unit_file (tests use their own).
CheckResult linux_prerequisites(std::string_view unit_file);

}  // namespace vantory::app::diagnostics::checks
