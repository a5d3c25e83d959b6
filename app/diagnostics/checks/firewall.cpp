/*
 * Warns when a running process looks like one of a fixed list of corporate filtering or security
 * products. Process names are lowercased and searched for each row's keyword, and the matching
 * rows supply both the sentence and the evidence. Judging the names is separate from fetching
 * them, so the judgement works on any list.
 */
#include "app/diagnostics/checks/firewall.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/text/words.hpp"

namespace vantory::app::diagnostics::checks {

using text::lower_for_match;

// Keywords must be lowercase, because they are searched for in lowercased names.
const std::vector<Signature> kSecurityAgentSignatures = {
    {"zscaler", "Zscaler"},
    {"zsatunnel", "Zscaler Tunnel"},
    {"netskope", "Netskope"},
    {"acwebsecagent", "Cisco Secure Client Web Security"},
    {"globalprotect", "Palo Alto GlobalProtect"},
    {"pangpa", "Palo Alto GlobalProtect"},
    {"snagent", "Check Point VPN"},
    {"forticlient", "FortiClient"},
};

namespace {
constexpr const CheckIdentity& kIdentity = SecuritySoftwareCheck::kIdentity;
}  // namespace

CheckResult security_software_result(const std::vector<std::string>& process_names) {
  std::vector<std::string> lowered;
  for (const auto& name : process_names) lowered.push_back(lower_for_match(name));
  std::vector<const Signature*> findings;
  // The keyword may stand anywhere in a name, so "ZSATunnel" matches "zsatunnel". A row is found
  // at most once however many processes match, and the findings keep the table's order.
  for (const auto& row : kSecurityAgentSignatures) {
    if (std::any_of(lowered.begin(), lowered.end(),
                    [&](const std::string& name) { return name.find(row.keyword) != std::string::npos; }))
      findings.push_back(&row);
  }
  if (findings.empty())
    return kIdentity.passed("No known network filtering or corporate security agents were detected.");
  std::string products;
  for (const auto* found : findings) products += (products.empty() ? "" : ", ") + std::string(found->product);
  auto result =
      kIdentity
          .warning(Severity::High, Confidence::Likely,
                   fmt::format("Detected network filtering software: {}. HTTPS inspection or managed-network "
                               "controls may interfere with VPN negotiation.",
                               products))
          .with_detail(
              "This is not automatically wrong, but these products often enforce proxying, certificate "
              "inspection, or policy-based VPN blocking.")
          .with_remediation(Remediation::user_action(
              "Confirm security policy requirements",
              "If this is a managed device or corporate network, confirm with IT whether OpenVPN traffic is allowed "
              "and whether SSL inspection exclusions are required."));
  // The keyword is shown beside the product to tell apart rows that share a product name.
  for (const auto* found : findings)
    result.with_evidence("Detected process", fmt::format("{} ({})", found->product, found->keyword), false);
  return result;
}

// The context must hold a process list, since the pointer is used directly.
CheckResult SecuritySoftwareCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  return security_software_result(context.processes->names());
}

}  // namespace vantory::app::diagnostics::checks
