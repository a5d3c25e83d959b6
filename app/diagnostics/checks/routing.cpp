#include "app/diagnostics/checks/routing.hpp"

#include <cstdlib>
#include <string_view>

#include <netdb.h>
#include <sys/socket.h>

#include "app/bkm_client/bkm_client.hpp"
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

// The host of an address such as "https://host:8443/path".
std::string host_of(std::string_view url) {
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  if (auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) return std::string(url.substr(0, url.find(']') + 1));
  return std::string(url.substr(0, url.find(':')));
}

// Resolves "host:port" as getaddrinfo does for stream sockets.
bool resolves(const std::string& target) {
  auto colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  std::string host = target.substr(0, colon), port = target.substr(colon + 1);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (found != nullptr) ::freeaddrinfo(found);
  return rc == 0;
}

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
  return {host_of(bkm::service_base_url()) + ":443", kPublicTarget};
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
