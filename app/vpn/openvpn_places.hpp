#pragma once
// The fixed places where an installed OpenVPN program is looked for, in the order they are
// tried (before asking `which`).
#include <string_view>

namespace vantory::app::vpn {

inline constexpr std::string_view kOpenVpnPlaces[] = {"/usr/sbin/openvpn", "/usr/local/sbin/openvpn",
                                                      "/snap/bin/openvpn"};

}  // namespace vantory::app::vpn
