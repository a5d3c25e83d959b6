#pragma once
// Whether the tunnel's interface and routes are in place, and whether names still resolve once
// it is up.
#include <string>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/probes/probe_settings.hpp"

namespace vantory::app::diagnostics::checks {

// The names the post-connect check resolves.
using probes::post_connect_dns_targets;

class RouteConflictsCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-RTE-001", "VPN Routes", CheckCategory::Routing, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  RouteConflictsCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class ConnectedDnsCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-RTE-003", "DNS After Connect", CheckCategory::Routing, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  ConnectedDnsCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
