#pragma once
// One diagnostic check. Every check is a stateless class whose identity (code, name, category,
// platforms and run mode) is written once, in the CheckIdentity it hands its base, and a run
// that turns what it observes into exactly one CheckResult: a probe that cannot be made becomes
// a skipped, warning or failed result, never an error.
//
// run() is called on a thread of the runtime's blocking pool, once per run; it may block, but
// every wait must be bounded (programs through probes::run_probe, helper exchanges through the
// client's own bound, network probes through the probe pool).
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "app/diagnostics/context.hpp"
#include "app/diagnostics/models.hpp"
#include "app/diagnostics/probes/probe_pool.hpp"
#include "app/runtime/runtime.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::diagnostics {

enum class CheckRunMode { Always, OnSymptom };

inline constexpr std::string_view kAllPlatforms[] = {"all"};
inline constexpr std::string_view kLinuxOnly[] = {"linux"};

// What a check is, as the registry, the plan and every result of the check name it.
struct CheckIdentity {
  std::string_view code;  // "VT-NET-001"
  std::string_view name;  // "Internet Connectivity"
  CheckCategory category;
  // The operating systems the check applies to; the single entry "all" means every one.
  std::span<const std::string_view> platforms;
  CheckRunMode run_mode;

  // Results carrying this code, name and category.
  CheckResult passed(std::string message) const;
  CheckResult skipped(std::string message) const;
  CheckResult warning(Severity severity, Confidence confidence, std::string message) const;
  CheckResult failed(Severity severity, Confidence confidence, std::string message) const;
};

// What a run offers its checks beside the context: the helper the context was built from, the
// runtime's blocking pool, and the moment the whole run must be over.
struct CheckServices {
  protocol::HelperClient helper;
  Runtime* runtime = nullptr;  // null: blocking work runs on the caller's thread
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();

  // Where the run's blocking probes go, bounded by the run's deadline.
  probes::ProbePool pool() const { return {runtime, deadline}; }
  // Time left before the run's deadline (zero once it has passed).
  std::chrono::milliseconds remaining() const { return pool().remaining(); }
};

class DiagnosticCheck {
 public:
  explicit constexpr DiagnosticCheck(const CheckIdentity& identity) : identity_(identity) {}
  virtual ~DiagnosticCheck() = default;

  const CheckIdentity& identity() const { return identity_; }
  std::string_view code() const { return identity_.code; }
  std::string_view name() const { return identity_.name; }
  CheckCategory category() const { return identity_.category; }
  std::span<const std::string_view> platforms() const { return identity_.platforms; }
  CheckRunMode run_mode() const { return identity_.run_mode; }

  virtual CheckResult run(const DiagnosticContext& context, const CheckServices& services) const = 0;

  // The one rule for every check: the platform must match, then Always runs, OnSymptom runs
  // only when the context shows a symptom.
  bool should_run(const DiagnosticContext& context) const;

 private:
  CheckIdentity identity_;
};

}  // namespace vantory::app::diagnostics
