/*
 * Works out how much of a run's time is left, which on_blocking_pool uses to shorten its waits.
 */
#include "app/diagnostics/probes/probe_pool.hpp"

namespace vantory::app::diagnostics::probes {

std::chrono::milliseconds ProbePool::remaining() const {
  auto now = std::chrono::steady_clock::now();
  if (deadline <= now) return std::chrono::milliseconds(0);
  // With no deadline a year stands in, so the caller's own limit decides.
  if (deadline == std::chrono::steady_clock::time_point::max()) return std::chrono::hours(24 * 365);
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
}

}  // namespace vantory::app::diagnostics::probes
