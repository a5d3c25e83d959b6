#pragma once
// Which OpenVPN program a connect would name, found by the application's one look-up (the
// helper's own program rule), so the troubleshooter judges the program that is really used.
#include <optional>
#include <string>

#include "app/vpn/openvpn_location.hpp"

namespace vantory::app::diagnostics::probes {

vpn::OpenVpnLookup look_up_openvpn(const std::optional<std::string>& override_path);

}  // namespace vantory::app::diagnostics::probes
