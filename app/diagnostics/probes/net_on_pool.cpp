#include "app/diagnostics/probes/net_on_pool.hpp"

#include <fmt/format.h>

namespace vantory::app::diagnostics::probes {
namespace {

// The pool's wait outlasts the probe's own limit a little, so the probe itself reports how it
// ended; the wait only catches a task that never got to run.
constexpr std::chrono::milliseconds kPoolGrace{1000};

}  // namespace

ConnectResult connect_on_pool(const ProbePool& pool, const SocketAddress& address, std::chrono::milliseconds timeout) {
  auto result = on_blocking_pool(
      pool, [address, timeout] { return connect_probe(address, timeout); }, timeout + kPoolGrace);
  if (!result) return {ConnectOutcome::TimedOut, {}};
  return *result;
}

std::expected<std::vector<SocketAddress>, std::string> resolve_on_pool(const ProbePool& pool, std::string host_port,
                                                                       std::chrono::milliseconds limit) {
  auto result = on_blocking_pool(
      pool, [text = std::move(host_port)] { return resolve(text); }, limit);
  if (!result) return std::unexpected(fmt::format("the name lookup did not finish within {}", describe_limit(limit)));
  return *result;
}

}  // namespace vantory::app::diagnostics::probes
