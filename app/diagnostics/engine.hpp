#pragma once
// Turns a context into a report: runs the planned checks one after another, each on the
// runtime's blocking pool and timed, lists the results most serious first, counts them and
// derives up to three ranked likely causes.
//
// A whole run is bounded by the timing key diagnostics_run_limit_ms: a check still running when
// it passes (or not yet started by then) becomes a skipped result saying so, and the report is
// produced at once. A check cut that way finishes on its own in the background (its probes are
// bounded); it holds its own copies of everything it reads.
#include <optional>
#include <string_view>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/context.hpp"
#include "app/diagnostics/models.hpp"
#include "app/diagnostics/registry.hpp"
#include "app/runtime/runtime.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::diagnostics {

class DiagnosticEngine {
 public:
  // runtime may be null only in tests: the checks then run on the caller's thread, unbounded.
  // The checks ask the helper through diagnostics_client(helper).
  DiagnosticEngine(CheckRegistry registry, protocol::HelperClient helper, Runtime* runtime);

  DiagnosticReport run(const DiagnosticContext& context) const;

  // The first planned check whose code equals code byte for byte, run alone; none when no
  // planned check has that code.
  std::optional<CheckResult> run_single(std::string_view code, const DiagnosticContext& context) const;

  const CheckRegistry& registry() const { return registry_; }

 private:
  CheckRegistry registry_;
  protocol::HelperClient helper_;
  Runtime* runtime_;
};

// The order of a report: failed, warning, unknown, passed, skipped; within each, the most
// severe first; otherwise the order given. Stable.
void sort_report_order(std::vector<CheckResult>& results);

// At most three hypotheses from the failed and warning results, most likely first.
std::vector<Hypothesis> rank_hypotheses(const std::vector<CheckResult>& results);

// The text of a check cut by the run's deadline.
std::string deadline_message(std::chrono::milliseconds limit);

}  // namespace vantory::app::diagnostics
