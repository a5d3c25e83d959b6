#pragma once
// Which OpenVPN program a connection would name to the helper: the first of the user's
// override, the fixed install places, "openvpn" in the working directory and what `which`
// says that the helper will start, judged by the helper's own program rule. Everything that
// asks whether OpenVPN is there (the environment check, the Settings status, the
// troubleshooter) asks this one look-up, so none calls a program usable that the helper refuses.
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/vpn/openvpn_places.hpp"
#include "app/vpn/vpn_error.hpp"

namespace vantory::app::vpn {

// The fixed places, in the order they are tried, then "openvpn" relative to the working directory.
inline constexpr auto kOpenVpnCandidates = [] {
  std::array<std::string_view, std::size(kOpenVpnPlaces) + 1> all{};
  for (std::size_t i = 0; i < std::size(kOpenVpnPlaces); ++i) all[i] = kOpenVpnPlaces[i];
  all.back() = "openvpn";
  return all;
}();

// A program there that the helper refuses: the path as named, and the helper's sentence.
struct RefusedOpenVpn {
  std::string path;
  std::string sentence;
  bool operator==(const RefusedOpenVpn&) const = default;
};

struct OpenVpnLookup {
  // The program a connect names: the override exactly as stored, or the place where it was found.
  std::optional<std::string> program;
  std::optional<RefusedOpenVpn> refused_override;
  std::optional<RefusedOpenVpn> first_refused;  // the override counts too
};

// The look-up itself, logging as it goes. `places` are the fixed install places (test builds
// look for them under VANTORY_TEST_SYSTEM_ROOT); tests may replace them.
OpenVpnLookup look_up_openvpn(const std::optional<std::string>& override_path,
                              std::span<const std::string_view> places = kOpenVpnPlaces);

// The program a connect names, or OpenVpnNotFound.
std::expected<std::string, VpnError> locate_openvpn(const std::optional<std::string>& override_path);

// What `which openvpn` reports: the first line of its answer, trimmed; nullopt when it cannot
// run, fails or prints nothing.
std::optional<std::string> which_openvpn();

}  // namespace vantory::app::vpn
