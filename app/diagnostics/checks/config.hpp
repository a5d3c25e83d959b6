#pragma once
// The downloaded OpenVPN configuration: missing, unreadable, truncated, incomplete or not a
// configuration at all (an HTML page in its place).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/check.hpp"

namespace vantory::app::diagnostics::checks {

class ConfigValidationCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-CFG-001", "VPN Config Validation", CheckCategory::Configuration,
                                           kAllPlatforms, CheckRunMode::Always};
  ConfigValidationCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// The value of the first line (trimmed) that begins with the directive's name and a blank,
// the rest of that line trimmed again; absent when no line sets it.
std::optional<std::string> extract_directive(std::string_view config, std::string_view directive);

// A non-empty configuration shorter than this is reported as suspiciously small.
inline constexpr std::size_t kMinConfigSize = 50;

struct ConfigIssue {
  std::string text;
  bool serious = true;
};

// The issues a configuration text has, in the order the tests find them.
std::vector<ConfigIssue> find_config_issues(std::string_view config);

}  // namespace vantory::app::diagnostics::checks
