#include "helper/daemon/openvpn_launch.hpp"

#include "helper/daemon/helper_daemon.hpp"

namespace vantory::daemon {

// Placeholder until the launcher lands: answers every connect with a clear refusal.
HelperResponse connect_openvpn(HelperDaemon&, const std::string&, const std::string&) {
  return resp::Error{"Starting OpenVPN is not available in this build of the helper."};
}

}  // namespace vantory::daemon
