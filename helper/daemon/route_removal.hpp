#pragma once
// Taking away routes OpenVPN added and left standing, with `ip`: shared by the run that learnt
// them and by the start-up stop of a leftover, whose record lists them.
#include <vector>

#include "helper/daemon/openvpn_routes.hpp"

namespace vantory::daemon {

// Removes each route with `ip` (fixed path, bounded); one that no longer stands is left alone.
void remove_routes(const std::vector<Route>& routes);

}  // namespace vantory::daemon
