#include "app/diagnostics/registry.hpp"

#include <utility>

// Check areas: each area's header goes below its own line, as its checks land.
// adapter
#include "app/diagnostics/checks/adapter.hpp"
// clock
#include "app/diagnostics/checks/clock.hpp"
// config
#include "app/diagnostics/checks/config.hpp"
// conflicts
#include "app/diagnostics/checks/conflicts.hpp"
// connectivity
#include "app/diagnostics/checks/connectivity.hpp"
// environment
#include "app/diagnostics/checks/environment.hpp"
// firewall
#include "app/diagnostics/checks/firewall.hpp"
// log_analysis
#include "app/diagnostics/checks/log_analysis.hpp"
// routing
#include "app/diagnostics/checks/routing.hpp"

namespace vantory::app::diagnostics {

CheckRegistry CheckRegistry::default_registry() {
  CheckRegistry registry;
  // The fixed order. Each check's line goes right below its own comment, as its body lands.
  // 1 VT-NET-001 Internet Connectivity
  registry.add(std::make_shared<checks::InternetConnectivityCheck>());
  // 2 VT-NET-002 DNS Resolution
  registry.add(std::make_shared<checks::DnsResolutionCheck>());
  // 3 VT-ENV-001 Helper Service
  registry.add(std::make_shared<checks::HelperHealthCheck>());
  // 4 VT-ENV-002 OpenVPN Binary
  registry.add(std::make_shared<checks::OpenvpnBinaryCheck>());
  // 5 VT-CFG-001 VPN Config Validation
  registry.add(std::make_shared<checks::ConfigValidationCheck>());
  // 6 VT-CLK-001 System Clock
  registry.add(std::make_shared<checks::ClockSkewCheck>());
  // 7 VT-NET-005 Proxy Environment
  registry.add(std::make_shared<checks::ProxyEnvironmentCheck>());
  // 8 VT-NET-003 VPN Port Reachability
  registry.add(std::make_shared<checks::PortReachabilityCheck>());
  // 9 VT-NET-004 Captive Portal Detection
  registry.add(std::make_shared<checks::CaptivePortalCheck>());
  // 10 VT-RTE-001 VPN Routes
  registry.add(std::make_shared<checks::RouteConflictsCheck>());
  // 11 VT-RTE-003 DNS After Connect
  registry.add(std::make_shared<checks::ConnectedDnsCheck>());
  // 12 VT-CON-001 Other VPN Software
  registry.add(std::make_shared<checks::OtherVpnCheck>());
  // 13 VT-FW-001 Security Filtering
  registry.add(std::make_shared<checks::SecuritySoftwareCheck>());
  // 14 VT-ADP-001 Network Adapter
  registry.add(std::make_shared<checks::TapAdapterCheck>());
  // 15 VT-LOG-001 Log Analysis
  registry.add(std::make_shared<checks::LogErrorClassificationCheck>());
  // 16 VT-ENV-003 Linux Prerequisites
  registry.add(std::make_shared<checks::LinuxPrerequisitesCheck>());
  return registry;
}

void CheckRegistry::add(CheckPtr check) { checks_.push_back(std::move(check)); }

std::vector<CheckPtr> CheckRegistry::planned(const DiagnosticContext& context) const {
  std::vector<CheckPtr> out;
  for (const auto& check : checks_)
    if (check->should_run(context)) out.push_back(check);
  return out;
}

DiagnosticPlanCheck plan_entry(const DiagnosticCheck& check) {
  DiagnosticPlanCheck entry{std::string(check.code()), std::string(check.name()), check.category(), std::nullopt};
  auto platforms = check.platforms();
  if (platforms.size() == 1 && platforms[0] != "all") entry.platform = std::string(platforms[0]);
  return entry;
}

DiagnosticPlan CheckRegistry::plan_for_context(const DiagnosticContext& context) const {
  DiagnosticPlan plan;
  for (const auto& check : planned(context)) plan.checks.push_back(plan_entry(*check));
  plan.total_checks = plan.checks.size();
  return plan;
}

}  // namespace vantory::app::diagnostics
