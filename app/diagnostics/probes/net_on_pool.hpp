#pragma once
// The network probes as the checks make them: on the blocking pool, each wait bounded, so that a
// dead resolver or a silent address ends as a failed probe instead of holding the run.
#include <chrono>
#include <expected>
#include <string>
#include <vector>

#include "app/diagnostics/probes/net_probes.hpp"
#include "app/diagnostics/probes/probe_pool.hpp"

namespace vantory::app::diagnostics::probes {

// A TCP connect with this connect time-out; a task that never got to run counts as timed out.
ConnectResult connect_on_pool(const ProbePool& pool, const SocketAddress& address, std::chrono::milliseconds timeout);

// A lookup of "host:port" waited for at most limit. Error: the resolver's description, or that
// the lookup did not finish within the limit.
std::expected<std::vector<SocketAddress>, std::string> resolve_on_pool(const ProbePool& pool, std::string host_port,
                                                                       std::chrono::milliseconds limit);

}  // namespace vantory::app::diagnostics::probes
