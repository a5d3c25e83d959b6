#pragma once
// Starting OpenVPN and its output readers on the tunnel's shared state.
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "helper/daemon/locked.hpp"
#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/read_as_user.hpp"
#include "helper/protocol/protocol.hpp"
#include "helper/daemon/tunnel_state.hpp"

namespace vantory::daemon {

// Runs with the daemon lock held: refuses while an OpenVPN started earlier still runs, begins a
// new run on the tunnel, checks both paths (the program must be root's alone, the configuration
// the asking user's own and free of directives that would act as root), starts OpenVPN on a
// private copy of the checked configuration into `process`, and starts its output readers.
// No peer means an in-process caller: the daemon's own user.
protocol::HelperResponse connect_openvpn(const std::shared_ptr<TunnelState>& tunnel,
                               const Shared<std::optional<ChildProcess>>& process, const std::optional<Peer>& peer,
                               const std::string& openvpn_path, const std::string& config_path);

}  // namespace vantory::daemon
