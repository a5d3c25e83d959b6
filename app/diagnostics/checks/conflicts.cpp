/*
 * Looks for other VPN clients by matching running process names against a table of keywords. run
 * supplies the names, and other_vpn_result collects at most one finding per product, then builds a
 * single warning that lists them all. A finding whose keyword is also in the corporate list
 * changes the advice from disconnecting the other client to contacting the IT department. Both
 * tables are read-only, and the findings are pointers into the first one.
 */
#include "app/diagnostics/checks/conflicts.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text/words.hpp"

namespace vantory::app::diagnostics::checks {

using text::lower_for_match;

// Row order matters: among rows with the same product, the first that matches supplies the keyword
// shown as evidence and used for the corporate test. Keywords are lowered before matching, so
// mixed case such as dsAccessService is fine here.
const std::vector<Signature> kOtherVpnSignatures = {
    {"openvpn", "OpenVPN (separate instance)"},
    {"wireguard", "WireGuard"},
    {"wg-quick", "WireGuard (wg-quick)"},
    {"nordvpn", "NordVPN"},
    {"nordlynx", "NordVPN (NordLynx)"},
    {"expressvpn", "ExpressVPN"},
    {"mullvad-daemon", "Mullvad VPN"},
    {"surfshark", "Surfshark"},
    {"protonvpn", "ProtonVPN"},
    {"cyberghost", "CyberGhost"},
    {"pia-daemon", "Private Internet Access"},
    {"vpnkit", "Docker VPN Kit"},
    {"vpnagentd", "Cisco AnyConnect"},
    {"acwebsecagent", "Cisco AnyConnect Web Security"},
    {"pangpa", "Palo Alto GlobalProtect"},
    {"globalprotect", "Palo Alto GlobalProtect"},
    {"pangps", "Palo Alto GlobalProtect"},
    {"dsAccessService", "Cisco Secure Client"},
    {"snagent", "Check Point VPN"},
    {"forticlient", "FortiClient VPN"},
    {"f-secure", "F-Secure VPN"},
    {"nesessionmanager", "macOS Network Extension Session"},
    {"zscaler", "Zscaler"},
    {"zsatunnel", "Zscaler Tunnel"},
    {"netskope", "Netskope"},
};

// Entries must be lower case and equal a whole signature keyword, since they are compared with the
// lowered keyword of a finding and not with process names. An entry without a matching signature
// row has no effect.
const std::vector<std::string_view> kCorporateSecurityKeywords = {
    "pangpa", "pangps", "zscaler", "netskope", "vpnagentd", "zsatunnel", "forticlient", "globalprotect"};

namespace {

constexpr const CheckIdentity& kIdentity = OtherVpnCheck::kIdentity;

}  // namespace

CheckResult other_vpn_result(const std::vector<std::string>& process_names) {
  std::vector<std::string> lowered;
  for (const auto& name : process_names) lowered.push_back(lower_for_match(name));
  std::vector<const Signature*> findings;
  for (const auto& row : kOtherVpnSignatures) {
    auto keyword = lower_for_match(row.keyword);
    // A substring match, so a process name may carry a path, prefix or suffix around the keyword.
    // Short or common keywords would therefore match unrelated programs.
    bool running = std::any_of(lowered.begin(), lowered.end(),
                               [&](const std::string& name) { return name.find(keyword) != std::string::npos; });
    if (!running) continue;
    // Compares products, not keywords: with pangpa and pangps both running, only the pangpa row is
    // kept and GlobalProtect is named once.
    bool known = std::any_of(findings.begin(), findings.end(),
                             [&](const Signature* found) { return found->product == row.product; });
    if (!known) findings.push_back(&row);
  }
  if (findings.empty()) return kIdentity.passed("No other VPN software detected running.");

  std::string products;
  bool corporate = false;
  for (const auto* found : findings) {
    products += (products.empty() ? "" : ", ") + std::string(found->product);
    auto keyword = lower_for_match(found->keyword);
    // A single corporate finding decides the wording for all of them, even when an ordinary client
    // runs beside it.
    corporate = corporate || std::find(kCorporateSecurityKeywords.begin(), kCorporateSecurityKeywords.end(),
                                       keyword) != kCorporateSecurityKeywords.end();
  }
  auto result =
      corporate
          ? kIdentity
                .warning(Severity::High, Confidence::Likely,
                         fmt::format("We detected corporate security software running ({}). This may block or "
                                     "interfere with VPN connections. You may need to contact your IT "
                                     "department.",
                                     products))
                .with_remediation(Remediation::contact_support(
                    "Contact your IT department",
                    "Corporate security software may be restricting VPN connections. Your IT team can help configure "
                    "an exception."))
          : kIdentity
                .warning(Severity::High, Confidence::Likely,
                         fmt::format("We noticed {} running. Having two VPN clients active at the same time "
                                     "usually causes conflicts. Try disconnecting the other VPN first.",
                                     products))
                .with_remediation(Remediation::user_action(
                    "Disconnect other VPN software",
                    fmt::format("Close or disconnect {} before connecting with Vantory VPN. Two VPN clients running "
                                "simultaneously often conflict over network adapters and routes.",
                                products)));
  // The evidence shows the keyword as the table spells it, not the full name of the process that
  // matched.
  for (const auto* found : findings)
    result.with_evidence("Running process", fmt::format("{} ({})", found->product, found->keyword), false);
  return result;
}

CheckResult OtherVpnCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  // The context's process list must be set before this check runs. The filtering has to come
  // first, because the "openvpn" signature makes no exception for a tunnel of our own.
  return other_vpn_result(processes_except_our_tunnel(context.processes->rows()));
}

}  // namespace vantory::app::diagnostics::checks
