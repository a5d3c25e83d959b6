#pragma once
// Whether another VPN client is running beside ours.
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/checks/program_output.hpp"

namespace vantory::app::diagnostics::checks {

struct Signature {
  std::string_view keyword;
  std::string_view product;
};

// The other clients, in the order they are looked for.
extern const std::vector<Signature> kOtherVpnSignatures;
// Keywords whose finding means corporate security software rather than a second client.
extern const std::vector<std::string_view> kCorporateSecurityKeywords;

// The running processes' names, without the OpenVPN processes our own helper started (`ps ax
// -o pid=,ppid=,comm=`, bounded); empty when ps cannot be run.
std::vector<std::string> processes_except_our_tunnel();

// The judgement on a list of process names.
CheckResult other_vpn_result(const std::vector<std::string>& process_names);

class OtherVpnCheck final : public DiagnosticCheck {
 public:
  std::string_view code() const override { return "VT-CON-001"; }
  std::string_view name() const override { return "Other VPN Software"; }
  CheckCategory category() const override { return CheckCategory::Conflicts; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
