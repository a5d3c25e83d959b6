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

// The judgement on a list of process names.
CheckResult other_vpn_result(const std::vector<std::string>& process_names);

class OtherVpnCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-CON-001", "Other VPN Software", CheckCategory::Conflicts, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  OtherVpnCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
