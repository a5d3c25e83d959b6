/*
 * Builds results that carry a check's own code, name and category, and decides whether a check
 * takes part in a run. The identity's string views are copied into strings for each result.
 */
#include "app/diagnostics/check.hpp"

#include <algorithm>

namespace vantory::app::diagnostics {

CheckResult CheckIdentity::passed(std::string message) const {
  return CheckResult::passed(std::string(code), std::string(name), category, std::move(message));
}

CheckResult CheckIdentity::skipped(std::string message) const {
  return CheckResult::skipped(std::string(code), std::string(name), category, std::move(message));
}

CheckResult CheckIdentity::warning(Severity severity, Confidence confidence, std::string message) const {
  return CheckResult::warning(std::string(code), std::string(name), category, severity, confidence, std::move(message));
}

CheckResult CheckIdentity::failed(Severity severity, Confidence confidence, std::string message) const {
  return CheckResult::failed(std::string(code), std::string(name), category, severity, confidence, std::move(message));
}

bool DiagnosticCheck::should_run(const DiagnosticContext& context) const {
  // The comparison is exact, and an empty platform list matches nothing, so such a check would
  // never run.
  bool applies = std::ranges::any_of(
      platforms(), [&](std::string_view p) { return p == "all" || p == std::string_view(context.platform.os); });
  if (!applies) return false;
  if (run_mode() == CheckRunMode::Always) return true;
  // Reached only by OnSymptom checks on a matching platform.
  return has_symptom(context);
}

}  // namespace vantory::app::diagnostics
