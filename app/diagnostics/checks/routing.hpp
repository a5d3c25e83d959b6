#pragma once
// Whether the tunnel's interface and routes are in place, and whether names still resolve once
// it is up.
#include <string>
#include <vector>

#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics::checks {

// "host:443" of the platform's web service, then of a well-known public site.
std::vector<std::string> post_connect_dns_targets();

class RouteConflictsCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-RTE-001"; }
  std::string_view name() const override { return "VPN Routes"; }
  CheckCategory category() const override { return CheckCategory::Routing; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class ConnectedDnsCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-RTE-003"; }
  std::string_view name() const override { return "DNS After Connect"; }
  CheckCategory category() const override { return CheckCategory::Routing; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
