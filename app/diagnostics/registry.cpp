/*
 * Keeps the diagnostic checks in one ordered list and derives from it both the checks to run and
 * the plan that describes them. Both go through the same filter, which asks each check whether it
 * applies to the context, so they follow one rule and one order. The registry must be filled
 * before either is asked for, as the default one is when it is built.
 */
#include "app/diagnostics/registry.hpp"

#include <utility>

#include "app/diagnostics/checks/adapter.hpp"
#include "app/diagnostics/checks/clock.hpp"
#include "app/diagnostics/checks/config.hpp"
#include "app/diagnostics/checks/conflicts.hpp"
#include "app/diagnostics/checks/connectivity.hpp"
#include "app/diagnostics/checks/environment.hpp"
#include "app/diagnostics/checks/firewall.hpp"
#include "app/diagnostics/checks/log_analysis.hpp"
#include "app/diagnostics/checks/routing.hpp"

namespace vantory::app::diagnostics {

// The checks are built without arguments; what depends on a run reaches should_run through the
// context. Each call makes new check objects.
CheckRegistry CheckRegistry::default_registry() {
  CheckRegistry registry;
  // The fixed order, which is also the order of the plan and of the run.
  registry.add(std::make_shared<checks::InternetConnectivityCheck>());
  registry.add(std::make_shared<checks::DnsResolutionCheck>());
  registry.add(std::make_shared<checks::HelperHealthCheck>());
  registry.add(std::make_shared<checks::OpenvpnBinaryCheck>());
  registry.add(std::make_shared<checks::ConfigValidationCheck>());
  registry.add(std::make_shared<checks::ClockSkewCheck>());
  registry.add(std::make_shared<checks::ProxyEnvironmentCheck>());
  registry.add(std::make_shared<checks::PortReachabilityCheck>());
  registry.add(std::make_shared<checks::CaptivePortalCheck>());
  registry.add(std::make_shared<checks::RouteConflictsCheck>());
  registry.add(std::make_shared<checks::ConnectedDnsCheck>());
  registry.add(std::make_shared<checks::OtherVpnCheck>());
  registry.add(std::make_shared<checks::SecuritySoftwareCheck>());
  registry.add(std::make_shared<checks::TapAdapterCheck>());
  registry.add(std::make_shared<checks::LogErrorClassificationCheck>());
  registry.add(std::make_shared<checks::LinuxPrerequisitesCheck>());
  return registry;
}

// The pointer must not be null, since planned calls through it. A check added twice stays in the
// list twice.
void CheckRegistry::add(CheckPtr check) { checks_.push_back(std::move(check)); }

// The result shares ownership of the checks, so they stay alive even if the registry goes first.
std::vector<CheckPtr> CheckRegistry::planned(const DiagnosticContext& context) const {
  std::vector<CheckPtr> out;
  for (const auto& check : checks_)
    if (check->should_run(context)) out.push_back(check);
  return out;
}

DiagnosticPlanCheck plan_entry(const DiagnosticCheck& check) {
  DiagnosticPlanCheck entry{std::string(check.code()), std::string(check.name()), check.category(), std::nullopt};
  auto platforms = check.platforms();
  // A list with several platforms, with none, or with just "all" leaves the platform absent; a
  // list of just "linux" names it.
  if (platforms.size() == 1 && platforms[0] != "all") entry.platform = std::string(platforms[0]);
  return entry;
}

DiagnosticPlan CheckRegistry::plan_for_context(const DiagnosticContext& context) const {
  DiagnosticPlan plan;
  for (const auto& check : planned(context)) plan.checks.push_back(plan_entry(*check));
  // Taken from the finished list, so the total agrees with the entries.
  plan.total_checks = plan.checks.size();
  return plan;
}

}  // namespace vantory::app::diagnostics
