#pragma once

namespace vantory::app::vpn {

// The log channel of the connection's code: where OpenVPN is found, connecting, watching.
inline constexpr const char* kTarget = "vantory_vpn::vpn";

}  // namespace vantory::app::vpn
