#pragma once
// One diagnostic check. Every check is a stateless class with constant code, name, category,
// platforms and run mode, and a run that turns what it observes into exactly one CheckResult:
// a probe that cannot be made becomes a skipped, warning or failed result, never an error.
//
// run() is called on a thread of the runtime's blocking pool, once per run; it may block, but
// every wait must be bounded (programs through process::run_program with a limit, helper
// exchanges through the client's own bound, network probes through on_blocking_pool below).
#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "app/diagnostics/context.hpp"
#include "app/diagnostics/models.hpp"
#include "app/runtime/runtime.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::diagnostics {

enum class CheckRunMode { Always, OnSymptom };

inline constexpr std::string_view kAllPlatforms[] = {"all"};
inline constexpr std::string_view kLinuxOnly[] = {"linux"};

// What a run offers its checks beside the context: the helper the context was built from, the
// runtime's blocking pool, and the moment the whole run must be over.
struct CheckServices {
  protocol::HelperClient helper;
  Runtime* runtime = nullptr;  // null: blocking work runs on the caller's thread
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // Time left before the run's deadline (zero once it has passed).
  std::chrono::milliseconds remaining() const;
};

class DiagnosticCheck {
 public:
  virtual ~DiagnosticCheck() = default;

  virtual std::string_view code() const = 0;
  virtual std::string_view name() const = 0;
  virtual CheckCategory category() const = 0;
  // The operating systems the check applies to; the single entry "all" means every one.
  virtual std::span<const std::string_view> platforms() const = 0;
  virtual CheckRunMode run_mode() const = 0;
  virtual CheckResult run(const DiagnosticContext& context, const CheckServices& services) const = 0;

  // The one rule for every check: the platform must match, then Always runs, OnSymptom runs
  // only when the context shows a symptom.
  bool should_run(const DiagnosticContext& context) const;
};

// Runs work on the runtime's blocking pool and waits at most `limit` (never past the run's
// deadline). Empty when the wait ran out or the work threw; the work then goes on by itself to
// its own end, so it must own everything it touches (capture by value).
template <class F>
auto on_blocking_pool(const CheckServices& services, F work, std::chrono::milliseconds limit)
    -> std::optional<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  if (services.runtime == nullptr) {
    try {
      return std::optional<R>(work());
    } catch (...) {
      return std::nullopt;
    }
  }
  auto future = services.runtime->blocking(std::move(work));
  auto wait = std::min(limit, services.remaining());
  if (future.wait_for(wait) != std::future_status::ready) return std::nullopt;
  try {
    return std::optional<R>(future.get());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace vantory::app::diagnostics
