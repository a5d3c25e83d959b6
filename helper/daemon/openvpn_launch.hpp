#pragma once
// Starting OpenVPN for the daemon and reading its output into the daemon's state.
#include <string>

#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/protocol.hpp"

namespace vantory::daemon {

class HelperDaemon;

// Runs with the daemon lock held: refuses while an OpenVPN started earlier still runs, resets
// the daemon's view of the tunnel, checks both paths (the program must be root's alone, the
// configuration the asking user's own and free of directives that would act as root), starts
// OpenVPN on a private copy of the checked configuration, and starts its output readers.
HelperResponse connect_openvpn(HelperDaemon& daemon, const std::string& openvpn_path, const std::string& config_path);

// The state an OpenVPN run ends in: stopped by the helper, or exited with 0, is Disconnected;
// a non-zero exit or a signal the helper did not send is Error.
ConnectionState state_after_exit(const ExitStatus& status, bool stop_requested);

}  // namespace vantory::daemon
