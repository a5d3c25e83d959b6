#pragma once
// The system clock against the Date header of a trusted HTTPS answer: a drift of five minutes
// or more breaks certificate validation.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/diagnostics/check.hpp"
#include "app/diagnostics/probes/rfc2822.hpp"

namespace vantory::app::diagnostics::checks {

class ClockSkewCheck final : public DiagnosticCheck {
 public:
  static constexpr CheckIdentity kIdentity{"VT-CLK-001", "System Clock", CheckCategory::Clock, kAllPlatforms,
                                           CheckRunMode::OnSymptom};
  ClockSkewCheck() : DiagnosticCheck(kIdentity) {}
  CheckResult run(const DiagnosticContext& context, const CheckServices& services) const override;
};

// A clock that differs from the reference by this many whole seconds or more is reported.
inline constexpr std::int64_t kClockSkewLimitSeconds = 300;

// Whole seconds between now and the remote time, truncated toward zero, without sign.
std::int64_t clock_skew_seconds(std::chrono::system_clock::time_point now, const probes::ZonedTime& remote);

// The check's result for a remote time read at the moment now.
CheckResult judge_clock(std::chrono::system_clock::time_point now, const probes::ZonedTime& remote);

// The result for a response's first Date header value (absent: the response had none).
CheckResult judge_date_header(std::chrono::system_clock::time_point now, const std::optional<std::string>& date);

}  // namespace vantory::app::diagnostics::checks
