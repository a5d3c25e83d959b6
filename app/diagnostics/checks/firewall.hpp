#pragma once
// Whether corporate filtering or security agents are running.
#include <string>
#include <vector>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/checks/conflicts.hpp"

namespace vantory::app::diagnostics::checks {

// The agents, in the order they are looked for.
extern const std::vector<Signature> kSecurityAgentSignatures;

// The judgement on a list of process names.
CheckResult security_software_result(const std::vector<std::string>& process_names);

class SecuritySoftwareCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-FW-001", "Security Filtering", CheckCategory::Firewall, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  SecuritySoftwareCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
