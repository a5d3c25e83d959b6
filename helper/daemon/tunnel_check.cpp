/*
 * Answers a validation request from a copy of the tunnel's view, taken before `ip` runs so that no
 * field's lock is held meanwhile.
 */
#include "helper/daemon/tunnel_check.hpp"

#include "helper/daemon/ip_command.hpp"
#include "helper/daemon/tunnel_validation.hpp"

namespace vantory::daemon {

protocol::ValidationResult validate_connection(TunnelState& tunnel) {
  const TunnelView view = tunnel.snapshot();
  ValidationInputs inputs;
  // A state left empty compares unequal, so it counts as not connected.
  inputs.connected = view.state == protocol::ConnectionState::Connected;
  inputs.device = view.device;
  inputs.logged_ip = view.address;

  IpOutputs outputs;
  outputs.addr = run_ip({"addr"});
  outputs.route = run_ip({"route"});
  outputs.default_route = run_ip({"route", "show", "default"});
  return assemble_validation(inputs, outputs);
}

}  // namespace vantory::daemon
