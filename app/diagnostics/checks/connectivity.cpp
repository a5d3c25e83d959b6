/*
 * Tests the network path a VPN connection depends on: general internet access, name lookup, the
 * server's port, sign-in portals and proxy settings. The checks share no results; the DNS and port
 * checks each resolve the server name for themselves. Connections, lookups and HTTP requests run
 * through the services' pool, with limits cut down to the time the run has left. A check that
 * cannot get the input or answer it needs is skipped instead of failed, leaving the verdict to the
 * check that covers that cause. The proxy check sends nothing and only inspects variables.
 */
#include "app/diagnostics/checks/connectivity.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/diagnostics/probes/http_probe.hpp"
#include "app/diagnostics/probes/net_on_pool.hpp"
#include "app/diagnostics/probes/probe_settings.hpp"
#include "app/diagnostics/probes/outside_program.hpp"
#include "app/diagnostics/probes/proxy_env.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::checks {

using text::ascii_lower;
using text::trim;
namespace {

using std::chrono::milliseconds;
using probes::ConnectOutcome;
using probes::ConnectResult;
using probes::SocketAddress;

// Worked out anew on each call, so probes made one after another get shorter limits as the
// remaining time falls below the configured timeout. With 3 seconds configured and 1 second left,
// the limit is 1 second.
milliseconds probe_timeout(const CheckServices& services) {
  return std::min(timing::ms(timing::Key::diag_probe_timeout_ms), services.remaining());
}

ConnectResult connect_bounded(const CheckServices& services, const SocketAddress& address) {
  return probes::connect_on_pool(services.pool(), address, probe_timeout(services));
}

std::expected<std::vector<SocketAddress>, std::string> resolve_bounded(const CheckServices& services,
                                                                       std::string host_port) {
  // Lookups have a configured limit of their own, separate from the one for connections, but are
  // held to the same remaining time.
  const auto limit = std::min(timing::ms(timing::Key::diag_lookup_limit_ms), services.remaining());
  return probes::resolve_on_pool(services.pool(), std::move(host_port), limit);
}

// Returns a phrase that fits after "TCP connection to host:port" or after a bare IP.
// PortReachabilityCheck also compares these phrases to see whether all attempts ended alike, so a
// change in wording can change how they are grouped.
std::string what_happened(const ConnectResult& result, milliseconds timeout) {
  switch (result.outcome) {
    case ConnectOutcome::Connected: return "connected";
    case ConnectOutcome::Refused: return "was refused";
    case ConnectOutcome::NetworkUnreachable: return "failed (network unreachable)";
    case ConnectOutcome::HostUnreachable: return "failed (host unreachable)";
    case ConnectOutcome::TimedOut: return fmt::format("timed out after {}", probes::describe_limit(timeout));
    case ConnectOutcome::Failed: return fmt::format("failed ({})", result.error);
  }
  // Reached only by a value outside the enumerators. The switch has no default, which lets the
  // compiler warn when a new outcome is added without a phrase.
  return "failed";
}

}  // namespace

// Reads only the first line of the output. "default dev tun0\n" gives "default dev tun0"; empty
// output, or a first line without the word "default", gives nothing, even if a later line has it.
std::optional<std::string> default_route_from(std::string_view ip_output) {
  if (ip_output.empty()) return std::nullopt;
  auto end = ip_output.find('\n');
  // Without a line feed, end is npos and substr takes the whole text.
  std::string_view first = ip_output.substr(0, end);
  if (first.ends_with('\r')) first.remove_suffix(1);
  first = trim(first);
  if (first.find("default") == std::string_view::npos) return std::nullopt;
  return std::string(first);
}

// --- InternetConnectivityCheck ---------------------------------------------------------------

CheckResult InternetConnectivityCheck::run(const DiagnosticContext&, const CheckServices& services) const {
  std::vector<std::string> reachable;
  std::vector<std::string> unreachable;
  // Targets are tried in turn without stopping at the first success, because each reachable one is
  // listed as evidence.
  for (const auto& target : probes::connectivity_probe_targets()) {
    auto address = SocketAddress::parse(target.address);
    // A target whose address does not parse lands in neither list.
    if (!address) continue;
    (connect_bounded(services, *address).connected() ? reachable : unreachable).push_back(target.label);
  }

  // The route is only evidence and never changes the verdict. It stays empty both when the command
  // could not be run and when its output names no default route.
  std::optional<std::string> route;
  if (auto output = probes::run_probe_within({"ip", "route", "show", "default"}, services.remaining()))
    route = default_route_from(output->stdout_text);

  // One accepted connection is enough to pass; the targets that failed are then left out of the
  // result.
  if (!reachable.empty()) {
    auto result = kIdentity.passed("Internet connection is working normally.");
    for (const auto& label : reachable) result.with_evidence("Reachable", label, false);
    if (route) result.with_evidence("Default route", *route, false);
    return result;
  }
  // Only an accepted connection counts as reachable, so a refused one leads here too. The detail
  // text is fixed and names the targets and the port, so it has to be kept in step with
  // connectivity_probe_targets.
  auto result = kIdentity
                    .failed(Severity::Critical, Confidence::Confirmed,
                            "We can't reach the internet from your device. Check that your WiFi or "
                            "ethernet is connected and try again.")
                    .with_detail(
                        "Attempted TCP connections to Cloudflare (1.1.1.1), Google (8.8.8.8), and Quad9 "
                        "(9.9.9.9) DNS servers on port 53. All failed.");
  // Only the absence of a route is reported here. A route that was found is not shown in a failed
  // result.
  if (!route) result.with_evidence("Default route", "Not found", false);
  for (const auto& label : unreachable) result.with_evidence("Unreachable", label, false);
  result.with_remediation(Remediation::user_action(
      "Check your network connection",
      "Make sure your WiFi is connected or your ethernet cable is plugged in. Try opening a website in your "
      "browser to confirm."));
  return result;
}

// --- DnsResolutionCheck ----------------------------------------------------------------------

CheckResult DnsResolutionCheck::run(const DiagnosticContext& context, const CheckServices& services) const {
  if (!context.vpn_server_host) return kIdentity.skipped("No VPN server hostname available to test DNS resolution.");
  const std::string& host = *context.vpn_server_host;

  // The reference lookup always runs first; it only matters when the server's lookup fails.
  const bool general_dns_works = resolve_bounded(services, probes::public_dns_probe()).has_value();
  // The lookup takes host and port together, so the default OpenVPN port fills in when the context
  // has none. No connection is made to it here.
  auto resolved = resolve_bounded(
      services, probes::host_port(host, context.vpn_server_port.value_or(probes::default_openvpn_port())));

  // The server's own lookup decides: if it succeeds, the check passes even when the reference
  // lookup failed.
  if (resolved) {
    auto result = kIdentity.passed(fmt::format("VPN server hostname '{}' resolved successfully.", host));
    for (const auto& address : *resolved) result.with_evidence("Resolved IP", address.ip(), false);
    return result;
  }
  // A working reference lookup narrows the fault to this one name, so the advice is about the
  // configuration and the server, not about the user's DNS settings.
  if (general_dns_works) {
    return kIdentity
        .failed(Severity::High, Confidence::Confirmed,
                fmt::format("The VPN server hostname '{}' could not be resolved, but other DNS "
                            "lookups work. The server name may be incorrect or temporarily "
                            "unavailable.",
                            host))
        .with_detail(fmt::format("DNS lookup error: {}", resolved.error()))
        .with_evidence("Hostname", host, false)
        .with_evidence("General DNS", "Working", false)
        .with_remediation(Remediation::auto_fix("Re-download VPN config",
                                                "Your VPN configuration may be outdated. Re-downloading it will "
                                                "get the latest server address.",
                                                FixId::RedownloadConfig))
        .with_remediation(Remediation::contact_support(
            "Contact support", "If re-downloading doesn't help, the VPN server may be temporarily unavailable."));
  }
  // Both lookups failed, which points at DNS as a whole, so the remedies here concern the resolver
  // and its cache.
  return kIdentity
      .failed(Severity::High, Confidence::Confirmed,
              "We couldn't look up the VPN server address. Your DNS settings might need attention, "
              "or your network may be filtering DNS requests.")
      .with_detail(fmt::format("Failed to resolve '{}': {}. General DNS also failed.", host, resolved.error()))
      .with_evidence("Hostname", host, false)
      .with_evidence("General DNS", "Also failing", false)
      .with_remediation(Remediation::user_action(
          "Check your DNS settings", "Try switching to a public DNS like 1.1.1.1 or 8.8.8.8 in your network settings."))
      .with_remediation(
          Remediation::auto_fix("Flush DNS cache", "Clear your system's DNS cache and try again.", FixId::FlushDns));
}

// --- PortReachabilityCheck -------------------------------------------------------------------

CheckResult PortReachabilityCheck::run(const DiagnosticContext& context, const CheckServices& services) const {
  if (!context.vpn_server_host) return kIdentity.skipped("No VPN server hostname available to test port reachability.");
  const std::string& host = *context.vpn_server_host;
  const std::uint16_t port = context.vpn_server_port.value_or(probes::default_openvpn_port());
  // Lowered so that "UDP", "udp" and "udp4" all meet the prefix test below.
  const std::string protocol = ascii_lower(context.vpn_protocol.value_or(probes::default_protocol()));

  auto resolved = resolve_bounded(services, probes::host_port(host, port));
  // Skipped, not failed, because DnsResolutionCheck resolves the same name and reports that
  // failure. This comes before the UDP test, so an unresolved name gives this message whatever the
  // protocol.
  if (!resolved) return kIdentity.skipped("Could not resolve VPN server hostname; port check skipped.");

  // Adds the same three facts to each result from here on, whether passed, skipped or warning. The
  // lambda returns by value, so the result does not refer to its own parameter after the call.
  auto with_facts = [&](CheckResult result) {
    return std::move(result)
        .with_evidence("Server", host, false)
        .with_evidence("Port", std::to_string(port), false)
        .with_evidence("Protocol", protocol, false);
  };

  if (protocol.starts_with("udp"))
    return with_facts(kIdentity.skipped(
        "The VPN profile uses UDP. This client cannot prove UDP reachability without sending live VPN traffic, so "
        "the check avoids a misleading TCP-based result."));

  // One address after another; the first that accepts ends the probing.
  std::vector<std::pair<std::string, ConnectResult>> attempts;
  // Failed attempts are kept in order with their IP, since the detail text below is built from
  // them. Each connection gets its own limit, so a name with many addresses can take several
  // timeouts, bounded by the time left.
  for (const auto& address : *resolved) {
    auto outcome = connect_bounded(services, address);
    if (outcome.connected())
      return with_facts(kIdentity.passed(fmt::format("VPN server port {} is reachable on {}.", port, host)));
    attempts.emplace_back(address.ip(), outcome);
  }

  // Say what actually happened: no address, or how each connection attempt ended.
  const auto timeout = timing::ms(timing::Key::diag_probe_timeout_ms);
  std::string detail;
  // A lookup can succeed and still give an empty list. Handling that first also makes the call to
  // front() below valid.
  if (attempts.empty()) {
    detail = fmt::format("The name {} resolved to no address, so no TCP connection to port {} could be tried "
                         "while testing the configured {} transport.",
                         host, port, protocol);
  } else {
    // Outcomes are compared by phrase, not by enumerator, so two Failed results with different
    // error texts count as different.
    const std::string first = what_happened(attempts.front().second, timeout);
    bool all_alike = std::ranges::all_of(
        attempts, [&](const auto& attempt) { return what_happened(attempt.second, timeout) == first; });
    // If two addresses both refuse, the text says once that the connection was refused. If one
    // refuses and the other fails as unreachable, each IP is listed with its own phrase, separated
    // by semicolons.
    if (all_alike) {
      detail = fmt::format("TCP connection to {}:{} {} while testing the configured {} transport.", host, port, first,
                           protocol);
    } else {
      std::vector<std::string> parts;
      for (const auto& [ip, outcome] : attempts) parts.push_back(fmt::format("{} {}", ip, what_happened(outcome, timeout)));
      detail = fmt::format("TCP connection to {}:{} failed on every address ({}) while testing the configured {} "
                           "transport.",
                           host, port, fmt::join(parts, "; "), protocol);
    }
  }
  // Only Medium and Possible: a failed TCP connection shows that the port did not answer, not
  // whether a firewall, a proxy or the server is the cause.
  return with_facts(kIdentity
                        .warning(Severity::Medium, Confidence::Possible,
                                 fmt::format("We couldn't reach the VPN server over {} on port {}. This may "
                                             "indicate a firewall, proxy, or server-side outage.",
                                             protocol, port))
                        .with_detail(detail))
      .with_remediation(Remediation::user_action(
          "Check your firewall settings",
          fmt::format("Make sure your firewall allows outbound connections on port {}. If you're on a corporate or "
                      "public network, VPN traffic may be blocked.",
                      port)));
}

// --- CaptivePortalCheck ----------------------------------------------------------------------

CheckResult CaptivePortalCheck::run(const DiagnosticContext&, const CheckServices& services) const {
  // Redirects returned as they are: a redirect is what a portal answers.
  auto response = probes::http_probe(services.pool(), {.method = "GET",
                                                       .url = probes::captive_portal_probe_url(),
                                                       .follow_redirects = false,
                                                       .limit = probe_timeout(services)});
  // Either kind of request error skips the check, since without an answer there is nothing to tell
  // a portal from a dead connection.
  if (!response && response.error().set_up)
    return kIdentity.skipped("Could not create HTTP client for captive portal check.");
  if (!response)
    return kIdentity.skipped(fmt::format(
        "Could not perform captive portal check ({}). See internet connectivity result.", response.error().text));

  const long status = response->status;
  // Only 204 counts as direct access. A portal that serves its login page with status 200 does not
  // pass, but falls through to the warning at the end.
  if (status == 204)
    return kIdentity.passed("No captive portal detected. Your network allows direct internet access.")
        .with_evidence("HTTP status", "204 No Content", false);
  // Relies on the request not following redirects; otherwise the status seen here would be that of
  // the login page. The whole range from 300 to 399 counts as a portal.
  if (status >= 300 && status <= 399)
    return kIdentity
        .failed(Severity::High, Confidence::Confirmed,
                "It looks like your network requires you to sign in (like a hotel or airport WiFi). "
                "Open your browser, complete the sign-in, then try connecting again.")
        .with_evidence("HTTP status", fmt::format("{} (redirect)", status), false)
        .with_remediation(Remediation::user_action(
            "Sign in to your network",
            "Open any website in your browser. You should be redirected to a login page. Complete the sign-in "
            "process, then try connecting to the VPN again."));
  // Takes what is left, such as 200 or 503. These do not prove a portal, hence a warning instead
  // of a failure.
  return kIdentity
      .warning(Severity::Medium, Confidence::Possible,
               "Your network returned an unexpected response. There may be a captive portal or "
               "network filter in the way.")
      .with_evidence("HTTP status", std::to_string(status), false)
      .with_remediation(Remediation::user_action(
          "Check your network", "Try opening a website in your browser to see if you're prompted to sign in."));
}

// --- ProxyEnvironmentCheck -------------------------------------------------------------------

CheckResult ProxyEnvironmentCheck::run(const DiagnosticContext&, const CheckServices&) const {
  // Looks at settings alone and does not test whether a proxy works or is used, so finding one
  // gives a warning and not a failure.
  auto variables = probes::proxy_variables();
  if (variables.empty()) return kIdentity.passed("No proxy environment variables were detected.");
  // One warning covers all variables found; the loop below adds an evidence entry for each of
  // them.
  auto result =
      kIdentity
          .warning(Severity::Medium, Confidence::Likely,
                   "A proxy is configured in this environment. VPN control traffic or API calls may be "
                   "routed through an intercepting proxy.")
          .with_detail(
              "Proxy configuration can interfere with certificate validation, DNS lookups, or outbound "
              "connectivity checks, especially on managed networks.")
          .with_remediation(Remediation::user_action(
              "Review proxy settings",
              "If you are on a managed or corporate device, confirm whether a proxy is required. If it is optional, "
              "temporarily disable the proxy and retry the VPN connection."));
  // A proxy address may carry a user name and password: never shown.
  for (const auto& variable : variables)
    result.with_evidence(variable.name, probes::redact_proxy_value(variable.value), false);
  return result;
}

}  // namespace vantory::app::diagnostics::checks
