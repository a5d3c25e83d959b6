#include "app/diagnostics/checks/routing.hpp"

#include <cstdlib>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "app/bkm_client/bkm_client.hpp"
#include "app/bkm_client/url.hpp"
#include "app/diagnostics/probes/net_probes.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

constexpr CheckCategory kCategory = CheckCategory::Routing;
constexpr const char* kRoutes = "VT-RTE-001";
constexpr const char* kRoutesName = "VPN Routes";
constexpr const char* kDns = "VT-RTE-003";
constexpr const char* kDnsName = "DNS After Connect";
constexpr const char* kPublicTarget = "www.google.com:443";

const char* yes_no(bool value) { return value ? "true" : "false"; }

// "host:443" for the web service's address; an IPv6 host keeps its brackets.
std::optional<std::string> service_target(const std::string& base_url) {
  auto url = bkm::parse_url(base_url);
  if (!url || url->host.empty()) return std::nullopt;
  if (url->host.find(':') != std::string::npos) return fmt::format("[{}]:443", url->host);
  return url->host + ":443";
}

// The lookup the connectivity checks make, for stream sockets; any answer counts.
bool resolves(const std::string& target) { return probes::resolve(target).has_value(); }

}  // namespace

std::vector<std::string> post_connect_dns_targets() {
#ifdef VANTORY_TESTING
  if (const char* raw = std::getenv("VANTORY_TEST_POST_CONNECT_DNS_TARGETS"); raw != nullptr && *raw != '\0') {
    std::vector<std::string> targets;
    std::string_view rest(raw);
    while (!rest.empty()) {
      auto comma = rest.find(',');
      if (auto item = rest.substr(0, comma); !item.empty()) targets.emplace_back(item);
      rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    return targets;
  }
#endif
  std::vector<std::string> targets;
  if (auto service = service_target(bkm::service_base_url())) targets.push_back(*service);
  targets.emplace_back(kPublicTarget);
  return targets;
}

CheckResult RouteConflictsCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  if (!context.validation)
    return CheckResult::skipped(kRoutes, kRoutesName, kCategory,
                                "No connection validation data was available from the helper.");
  const auto& v = *context.validation;
  if (v.is_connected && !v.has_vpn_interface) {
    return CheckResult::failed(kRoutes, kRoutesName, kCategory, Severity::Critical, Confidence::Confirmed,
                               "The VPN reports as connected, but no VPN interface is present. The tunnel likely "
                               "failed after startup.")
        .with_evidence("Has VPN interface", "false", false)
        .with_evidence("Has VPN routes", yes_no(v.has_vpn_routes), false)
        .with_remediation(Remediation::auto_fix("Retry connection",
                                                "Reconnect to force the tunnel interface and routes to be recreated.",
                                                "fix-retry-connection"));
  }
  if (v.has_vpn_interface && !v.has_vpn_routes) {
    auto result = CheckResult::failed(kRoutes, kRoutesName, kCategory, Severity::High, Confidence::Confirmed,
                                      "A VPN interface exists, but the expected VPN routes were not installed. "
                                      "Traffic may bypass the tunnel or fail entirely.")
                      .with_detail("This usually points to route-install failures, competing VPN software, or "
                                   "privilege issues while OpenVPN was bringing the tunnel up.")
                      .with_evidence("Has VPN interface", "true", false)
                      .with_evidence("Has VPN routes", "false", false);
    if (v.default_route_interface) result.with_evidence("Default route interface", *v.default_route_interface, false);
    result.with_remediation(Remediation::user_action(
        "Disconnect conflicting VPN software",
        "Close any other VPN or security-tunnel software, then reconnect so Vantory can install the required routes "
        "cleanly."));
    return result;
  }
  auto result = CheckResult::passed(kRoutes, kRoutesName, kCategory,
                                    "The helper sees the expected VPN interface and routes.")
                    .with_evidence("Has VPN interface", yes_no(v.has_vpn_interface), false)
                    .with_evidence("Has VPN routes", yes_no(v.has_vpn_routes), false);
  if (v.default_route_interface) result.with_evidence("Default route interface", *v.default_route_interface, false);
  if (!v.details.empty()) {
    std::string joined;
    for (const auto& line : v.details) joined += (joined.empty() ? "" : "; ") + line;
    result.with_detail(joined);
  }
  return result;
}

CheckResult ConnectedDnsCheck::run(const DiagnosticContext& context, const CheckServices& services) const {
  bool up = (context.validation && context.validation->is_connected) ||
            context.helper_state == protocol::ConnectionState::Connected;
  if (!up)
    return CheckResult::skipped(kDns, kDnsName, kCategory,
                                "The VPN is not connected, so post-connect DNS checks were skipped.");
  std::vector<std::string> resolved;
  const auto limit = timing::ms(timing::Key::post_connect_lookup_limit_ms);
  for (const auto& target : post_connect_dns_targets()) {
    // A lookup that outlives its limit counts as failed; it finishes by itself on the pool.
    auto ok = on_blocking_pool(services, [target] { return resolves(target); }, limit);
    if (ok && *ok) resolved.push_back(target);
  }
  if (resolved.empty()) {
    return CheckResult::warning(kDns, kDnsName, kCategory, Severity::High, Confidence::Likely,
                                "The tunnel appears to be connected, but DNS lookups are failing after connect.")
        .with_detail("This usually means the VPN changed DNS servers or routes in a way that left name resolution "
                     "unusable.")
        .with_remediation(Remediation::auto_fix(
            "Flush DNS cache", "Refresh cached DNS state, then rerun diagnostics while the VPN is still connected.",
            "fix-flush-dns"));
  }
  auto result = CheckResult::passed(kDns, kDnsName, kCategory, "Post-connect DNS lookups succeeded.");
  for (const auto& target : resolved) result.with_evidence("Resolved target", target, false);
  return result;
}

}  // namespace vantory::app::diagnostics::checks
