#pragma once
// Starting OpenVPN for the daemon and reading its output into the daemon's state.
#include <string>

#include "helper/daemon/protocol.hpp"

namespace vantory::daemon {

class HelperDaemon;

// Runs with the daemon lock held: refuses while an OpenVPN started earlier still runs, resets
// the daemon's view of the tunnel, checks both paths, starts OpenVPN and its output readers.
HelperResponse connect_openvpn(HelperDaemon& daemon, const std::string& openvpn_path, const std::string& config_path);

}  // namespace vantory::daemon
