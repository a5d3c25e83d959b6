#pragma once
// Whether the computer reaches the internet and the VPN server at all: plain reachability,
// name resolution of the server, its VPN port over TCP, a captive portal in the way, and proxy
// settings in the environment. Every probe is bounded, name resolution included.
#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics::checks {

class InternetConnectivityCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-NET-001"; }
  std::string_view name() const override { return "Internet Connectivity"; }
  CheckCategory category() const override { return CheckCategory::Connectivity; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::Always; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class DnsResolutionCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-NET-002"; }
  std::string_view name() const override { return "DNS Resolution"; }
  CheckCategory category() const override { return CheckCategory::Connectivity; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::Always; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class PortReachabilityCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-NET-003"; }
  std::string_view name() const override { return "VPN Port Reachability"; }
  CheckCategory category() const override { return CheckCategory::Connectivity; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class CaptivePortalCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-NET-004"; }
  std::string_view name() const override { return "Captive Portal Detection"; }
  CheckCategory category() const override { return CheckCategory::Connectivity; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

class ProxyEnvironmentCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-NET-005"; }
  std::string_view name() const override { return "Proxy Environment"; }
  CheckCategory category() const override { return CheckCategory::Connectivity; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// The default route as VT-NET-001 reports it: the first line of `ip route show default`
// output, trimmed, when it contains "default".
std::optional<std::string> default_route_from(std::string_view ip_output);

}  // namespace vantory::app::diagnostics::checks
