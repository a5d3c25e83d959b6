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
  std::string_view code() const override { return "VT-FW-001"; }
  std::string_view name() const override { return "Security Filtering"; }
  CheckCategory category() const override { return CheckCategory::Firewall; }
  std::span<const std::string_view> platforms() const override { return kAllPlatforms; }
  CheckRunMode run_mode() const override { return CheckRunMode::OnSymptom; }
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
