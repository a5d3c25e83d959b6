#pragma once
// Whether the computer reaches the internet and the VPN server at all: plain reachability,
// name resolution of the server, its VPN port over TCP, a captive portal in the way, and proxy
// settings in the environment. Every probe is bounded, name resolution included.
#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics::checks {

class InternetConnectivityCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-NET-001", "Internet Connectivity", CheckCategory::Connectivity,
                                           kAllPlatforms, CheckRunMode::Always};
  InternetConnectivityCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class DnsResolutionCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-NET-002", "DNS Resolution", CheckCategory::Connectivity, kAllPlatforms,
                                           CheckRunMode::Always};
  DnsResolutionCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class PortReachabilityCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-NET-003", "VPN Port Reachability", CheckCategory::Connectivity,
                                           kAllPlatforms, CheckRunMode::OnSymptom};
  PortReachabilityCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class CaptivePortalCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-NET-004", "Captive Portal Detection", CheckCategory::Connectivity,
                                           kAllPlatforms, CheckRunMode::OnSymptom};
  CaptivePortalCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class ProxyEnvironmentCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-NET-005", "Proxy Environment", CheckCategory::Connectivity,
                                           kAllPlatforms, CheckRunMode::OnSymptom};
  ProxyEnvironmentCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// The default route as the internet check reports it: the first line of `ip route show default`
// output, trimmed, when it contains "default".
std::optional<std::string> default_route_from(std::string_view ip_output);

}  // namespace vantory::app::diagnostics::checks
