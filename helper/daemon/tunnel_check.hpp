#pragma once
// ValidateConnection: the tunnel's view next to what `ip` shows now. It only looks; it changes
// nothing on the system.
#include "helper/protocol/protocol.hpp"
#include "helper/daemon/tunnel_state.hpp"

namespace vantory::daemon {

// Copies the view, runs `ip`, assembles the answer.
protocol::ValidationResult validate_connection(TunnelState& tunnel);

}  // namespace vantory::daemon
