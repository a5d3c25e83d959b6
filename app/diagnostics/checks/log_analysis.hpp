#pragma once
// Which known OpenVPN error shows in the helper's recent log lines.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics::checks {

struct LogPattern {
  std::vector<std::string_view> keywords;  // lower case
  std::string_view name;
  std::string_view message;
  std::string_view detail;
  std::function<Remediation()> remediation;
  Severity severity;
  Confidence confidence;
};

// The known errors, in the order they are tried.
const std::vector<LogPattern>& log_patterns();

// At most this many of the most recent lines are read.
inline constexpr std::size_t kLogAnalysisLineLimit = 200;

class LogErrorClassificationCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-LOG-001", "Log Analysis", CheckCategory::LogAnalysis, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  LogErrorClassificationCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

}  // namespace vantory::app::diagnostics::checks
