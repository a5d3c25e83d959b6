#pragma once
// Where the blocking probes of a run go: the runtime's pool for blocking work, each wait bounded
// by its own limit and never past the moment the whole run must be over.
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <type_traits>

#include "app/runtime/runtime.hpp"

namespace vantory::app::diagnostics::probes {

struct ProbePool {
  Runtime* runtime = nullptr;  // null: blocking work runs on the caller's thread
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // Time left before the deadline (zero once it has passed).
  std::chrono::milliseconds remaining() const;
};

// Runs work on the pool and waits at most `limit` (never past the deadline). Empty when the wait
// ran out or the work threw; the work then goes on by itself to its own end, so it must own
// everything it touches (capture by value).
template <class F>
auto on_blocking_pool(const ProbePool& pool, F work, std::chrono::milliseconds limit)
    -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (pool.runtime == nullptr) {
    try {
      return std::optional<R>(work());
    } catch (...) {
      return std::nullopt;
    }
  }
  auto future = pool.runtime->blocking(std::move(work));
  auto wait = std::min(limit, pool.remaining());
  if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
  try {
    return std::optional<R>(future.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vantory::app::diagnostics::probes
