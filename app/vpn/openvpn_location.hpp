#pragma once
// Which OpenVPN program a connection would name to the helper: the user's override when
// something exists at it, else the first existing fixed install place, else what `which` says.
#include <array>
#include <expected>
#include <optional>
#include <string>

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

// The path as found (an override is returned exactly as stored), or OpenVpnNotFound.
std::expected<std::string, VpnError> locate_openvpn(const std::optional<std::string>& override_path);

// What `which openvpn` reports: the first line of its answer, trimmed; nullopt when it cannot
// run, fails or prints nothing.
std::optional<std::string> which_openvpn();

}  // namespace vantory::app::vpn
