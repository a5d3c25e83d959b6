/*
 * Judges a connection after the fact, using the snapshot in the context rather than probing the
 * tunnel itself. The route check is pure logic over the helper's validation data: it tests the
 * worst combination first and returns at the first match. The DNS check first asks the snapshot
 * whether the tunnel is up, and only then does live lookups through the pool in the services. Both
 * build their result by chaining evidence and remediation onto a result made from their own
 * identity, and both skip rather than fail when the snapshot gives them nothing to judge.
 */
#include "app/diagnostics/checks/routing.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/diagnostics/probes/net_on_pool.hpp"
#include "app/diagnostics/probes/probe_settings.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

// Evidence values are the words true and false, matching the literals that the failing branches
// write directly.
const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

CheckResult RouteConflictsCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  // The validation is empty when the helper was not running or its ValidateConnection request
  // failed, so this must come before the dereference below.
  if (!context.validation)
    return RouteConflictsCheck::kIdentity.skipped("No connection validation data was available from the helper.");
  const auto& v = *context.validation;
  // This must stay ahead of the routes test, which needs an interface: with connected true and
  // interface false, only this branch can report the problem.
  if (v.is_connected && !v.has_vpn_interface) {
    return RouteConflictsCheck::kIdentity
        .failed(Severity::Critical, Confidence::Confirmed,
                "The VPN reports as connected, but no VPN interface is present. The tunnel likely "
                "failed after startup.")
        .with_evidence("Has VPN interface", "false", false)
        .with_evidence("Has VPN routes", yes_no(v.has_vpn_routes), false)
        .with_remediation(Remediation::auto_fix("Retry connection",
                                                "Reconnect to force the tunnel interface and routes to be recreated.",
                                                FixId::RetryConnection));
  }
  // The connected flag is not consulted here, so an interface without routes fails even while the
  // helper reports no connection.
  if (v.has_vpn_interface && !v.has_vpn_routes) {
    auto result = RouteConflictsCheck::kIdentity
                      .failed(Severity::High, Confidence::Confirmed,
                              "A VPN interface exists, but the expected VPN routes were not installed. "
                              "Traffic may bypass the tunnel or fail entirely.")
                      .with_detail(
                          "This usually points to route-install failures, competing VPN software, or "
                          "privilege issues while OpenVPN was bringing the tunnel up.")
                      .with_evidence("Has VPN interface", "true", false)
                      .with_evidence("Has VPN routes", "false", false);
    // The default route's interface is optional in the helper's answer, and the evidence row is
    // left out when it is absent.
    if (v.default_route_interface) result.with_evidence("Default route interface", *v.default_route_interface, false);
    result.with_remediation(Remediation::user_action(
        "Disconnect conflicting VPN software",
        "Close any other VPN or security-tunnel software, then reconnect so Vantory can install the required routes "
        "cleanly."));
    return result;
  }
  auto result = RouteConflictsCheck::kIdentity.passed("The helper sees the expected VPN interface and routes.")
                    .with_evidence("Has VPN interface", yes_no(v.has_vpn_interface), false)
                    .with_evidence("Has VPN routes", yes_no(v.has_vpn_routes), false);
  if (v.default_route_interface) result.with_evidence("Default route interface", *v.default_route_interface, false);
  if (!v.details.empty()) {
    std::string joined;
    // The separator goes in only once something has been joined, so "a" and "b" give "a; b" with
    // nothing leading or trailing.
    for (const auto& line : v.details) joined += (joined.empty() ? "" : "; ") + line;
    result.with_detail(joined);
  }
  return result;
}

CheckResult ConnectedDnsCheck::run(const DiagnosticContext& context, const CheckServices& services) const {
  // Either source is enough, because each comes from a separate helper request and one may have
  // failed. With neither answered, the state keeps its default of Disconnected and the check is
  // skipped.
  bool up = (context.validation && context.validation->is_connected) ||
            context.helper_state == protocol::ConnectionState::Connected;
  if (!up)
    return ConnectedDnsCheck::kIdentity.skipped("The VPN is not connected, so post-connect DNS checks were skipped.");
  std::vector<std::string> resolved;
  const auto limit = timing::ms(timing::Key::post_connect_lookup_limit_ms);
  // The lookups run one after another, each with its own limit, so the worst case is the number of
  // targets times that limit. The loop does not stop at the first answer, so that each name that
  // resolved can be listed as evidence.
  for (const auto& target : probes::post_connect_dns_targets()) {
    // Any answer counts; a lookup that outlives its limit counts as failed and finishes by itself
    // on the pool.
    if (probes::resolve_on_pool(services.pool(), target, limit)) resolved.push_back(target);
  }
  // Only a complete lack of answers raises the warning: one name resolved out of several still
  // passes.
  if (resolved.empty()) {
    return ConnectedDnsCheck::kIdentity
        .warning(Severity::High, Confidence::Likely,
                 "The tunnel appears to be connected, but DNS lookups are failing after connect.")
        .with_detail(
            "This usually means the VPN changed DNS servers or routes in a way that left name resolution "
            "unusable.")
        .with_remediation(Remediation::auto_fix(
            "Flush DNS cache", "Refresh cached DNS state, then rerun diagnostics while the VPN is still connected.",
            FixId::FlushDns));
  }
  auto result = ConnectedDnsCheck::kIdentity.passed("Post-connect DNS lookups succeeded.");
  for (const auto& target : resolved) result.with_evidence("Resolved target", target, false);
  return result;
}

}  // namespace vantory::app::diagnostics::checks
