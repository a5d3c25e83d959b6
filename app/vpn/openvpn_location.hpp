#pragma once
// Which OpenVPN program a connection would name to the helper: the user's override when
// something exists at it, else the first existing fixed install place, else what `which` says.
#include <expected>
#include <optional>
#include <string>

#include "app/vpn/types.hpp"

namespace vantory::app::vpn {

// The fixed places, in the order they are tried; the last is relative to the working directory.
inline constexpr const char* kOpenVpnCandidates[] = {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn",
                                                     "/snap/bin/openvpn", "openvpn"};

// The path as found (an override is returned exactly as stored), or OpenVpnNotFound.
std::expected<std::string, VpnError> locate_openvpn(const std::optional<std::string>& override_path);

}  // namespace vantory::app::vpn
