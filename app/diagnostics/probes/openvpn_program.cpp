/*
 * Forwards the lookup to the vpn module unchanged, adding no rule of its own.
 */
#include "app/diagnostics/probes/openvpn_program.hpp"

namespace vantory::app::diagnostics::probes {

vpn::OpenVpnLookup look_up_openvpn(const std::optional<std::string>& override_path) {
  return vpn::look_up_openvpn(override_path);
}

}  // namespace vantory::app::diagnostics::probes
