#include "helper/daemon/route_removal.hpp"

#include "common/log/log.hpp"
#include "helper/daemon/ip_command.hpp"
#include "helper/daemon/tunnel_state.hpp"

namespace vantory::daemon {

void remove_routes(const std::vector<Route>& routes) {
  // The newest first, as OpenVPN itself takes them away.
  for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
    const auto args = route_delete_arguments(*it);
    if (run_ip_succeeds(args))
      log::warn(kDaemonTarget, "Removed a route OpenVPN left standing: {}", route_words(*it));
  }
}

}  // namespace vantory::daemon
