#pragma once
// The ordered list of the diagnostic checks. Its order is the order of the plan and of
// execution; which of them a run performs (the planned checks) follows from each check's
// should_run for the run's context.
#include <memory>
#include <string_view>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/context.hpp"
#include "app/diagnostics/models.hpp"

namespace vantory::app::diagnostics {

using CheckPtr = std::shared_ptr<const DiagnosticCheck>;

class CheckRegistry {
 public:
  CheckRegistry() = default;

  // The application's checks in their fixed order.
  static CheckRegistry default_registry();

  // Appends a check (the registry's order is the order of the calls).
  void add(CheckPtr check);

  const std::vector<CheckPtr>& checks() const { return checks_; }

  // The checks whose should_run holds for the context, in registry order.
  std::vector<CheckPtr> planned(const DiagnosticContext& context) const;

  // The planned checks as the page sees them.
  DiagnosticPlan plan_for_context(const DiagnosticContext& context) const;

 private:
  std::vector<CheckPtr> checks_;
};

// A check's entry in a plan: the platform is named only when the check is limited to one.
DiagnosticPlanCheck plan_entry(const DiagnosticCheck& check);

}  // namespace vantory::app::diagnostics
