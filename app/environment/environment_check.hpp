#pragma once
// The check the page runs once a user is signed in: OpenVPN present, helper installed, current
// and running (installing, upgrading or starting it as needed), each stage reported as a
// loading-event line.
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/helper_install/installer.hpp"
#include "app/vpn/openvpn_places.hpp"

namespace vantory::app::environment {

enum class OpenVpnStatus { Installed, NotInstalled };
enum class HelperStatus { Running, JustInstalled, JustStarted, Upgraded };

std::string_view to_json_text(OpenVpnStatus status);  // "installed", "not_installed"
std::string_view to_json_text(HelperStatus status);   // "running", "just_installed", ...

struct EnvironmentCheckResult {
  OpenVpnStatus openvpn_status = OpenVpnStatus::Installed;
  HelperStatus helper_status = HelperStatus::Running;
  std::string helper_version;
  std::string message;
};

nlohmann::ordered_json to_json(const EnvironmentCheckResult& result);


// What the OpenVPN presence test found. OpenVPN counts as installed only where a connect finds
// a program the helper will start (the application's one look-up): a snap package's launcher,
// a script or a program in a folder others can change is no usable OpenVPN, and the first such
// place is named.
struct OpenVpnFinding {
  OpenVpnStatus status = OpenVpnStatus::NotInstalled;
  std::string refused_path;  // empty unless an OpenVPN was found only where the helper refuses it
  std::string refusal;       // the helper's sentence for it
};

// The look-up a connect makes (the user's override, the fixed places, the working directory,
// then `which`). The places can be replaced (tests).
OpenVpnFinding find_openvpn(std::span<const std::string_view> places = vpn::kOpenVpnPlaces,
                            const std::optional<std::string>& openvpn_override = std::nullopt);
OpenVpnStatus openvpn_presence(std::span<const std::string_view> places = vpn::kOpenVpnPlaces,
                               const std::optional<std::string>& openvpn_override = std::nullopt);

// As find_openvpn, and emits "Found system-installed OpenVPN" when present; events may be null.
OpenVpnFinding check_openvpn_status(EventSink* events, std::span<const std::string_view> places = vpn::kOpenVpnPlaces,
                                    const std::optional<std::string>& openvpn_override = std::nullopt);

// The whole check. Error: one text (OpenVPN missing, or the failing installation/start/wait).
std::expected<EnvironmentCheckResult, std::string> check_environment_internal(
    const helper_install::InstallContext& context,
    std::span<const std::string_view> openvpn_places = vpn::kOpenVpnPlaces,
    const std::optional<std::string>& openvpn_override = std::nullopt);

}  // namespace vantory::app::environment
