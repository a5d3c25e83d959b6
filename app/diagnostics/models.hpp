#pragma once
// The records the diagnostics produce and exchange with the page: one check's result with its
// evidence and fixes, the ranked causes, the counts and verdict of a run, the machine, the whole
// report, the plan, and the outcome and record of a fix. Checks build results only through the
// constructors and builders here; the engine completes and orders them.
//
// JSON: every record is one object with its members in declared order; an absent optional value
// is written as null (never left out); enumerators are lower-case strings; counts and durations
// are unsigned numbers.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json/reader.hpp"

namespace vantory::app::diagnostics {

// --- enumerations (declaration order is the order the ranking compares) ----------------------

enum class CheckStatus { Passed, Warning, Failed, Skipped, Unknown };
enum class Severity { Info, Low, Medium, High, Critical };
enum class Confidence { Inconclusive, Possible, Likely, Confirmed };
enum class CheckCategory {
  Connectivity,
  Configuration,
  Adapter,
  Firewall,
  Routing,
  Permissions,
  Conflicts,
  Clock,
  Platform,
  Environment,
  LogAnalysis,
};
enum class RemediationType { AutoFix, UserAction, ExternalLink, ContactSupport };
enum class DiagnosticMode { Quick, Full };
// The fixes that can be carried out, named by a remediation's command id.
enum class FixId { RestartHelper, FlushDns, RetryConnection, RedownloadConfig, EnsureTap };

// JSON spellings ("passed", "log_analysis", "auto_fix", "quick").
std::string_view to_string(CheckStatus value);
std::string_view to_string(Severity value);
std::string_view to_string(Confidence value);
std::string_view to_string(CheckCategory value);
std::string_view to_string(RemediationType value);
std::string_view to_string(DiagnosticMode value);
// "fix-restart-helper", "fix-flush-dns", "fix-retry-connection", "fix-redownload-config",
// "fix-ensure-tap".
std::string_view to_string(FixId value);
// The fix spelled exactly so (byte for byte), or none.
std::optional<FixId> fix_id_from(std::string_view spelling);

// Names in log lines and in the support bundle's text ("Passed", "Critical", "Quick").
std::string_view display_name(CheckStatus value);
std::string_view display_name(Severity value);
std::string_view display_name(Confidence value);
std::string_view display_name(DiagnosticMode value);

// --- records ---------------------------------------------------------------------------------

struct Evidence {
  std::string label;
  std::string value;
  bool is_sensitive = false;
  bool operator==(const Evidence&) const = default;
};

struct Remediation {
  RemediationType action_type = RemediationType::UserAction;
  std::string label;
  std::string description;
  bool auto_fixable = false;
  bool requires_elevation = false;
  std::optional<FixId> command_id;  // spelled by to_string(FixId) in JSON

  static Remediation user_action(std::string label, std::string description);
  static Remediation contact_support(std::string label, std::string description);
  static Remediation auto_fix(std::string label, std::string description, FixId command_id);
  static Remediation auto_fix_elevated(std::string label, std::string description, FixId command_id);
  bool operator==(const Remediation&) const = default;
};

struct CheckResult {
  std::string code;
  CheckCategory category = CheckCategory::Connectivity;
  std::string name;
  CheckStatus status = CheckStatus::Unknown;
  Severity severity = Severity::Info;
  Confidence confidence = Confidence::Inconclusive;
  std::string message;
  std::optional<std::string> detail;
  std::vector<Evidence> evidence;
  std::vector<Remediation> remediation;
  std::uint64_t duration_ms = 0;
  std::optional<std::string> platform;

  static CheckResult passed(std::string code, std::string name, CheckCategory category, std::string message);
  static CheckResult skipped(std::string code, std::string name, CheckCategory category, std::string message);
  static CheckResult warning(std::string code, std::string name, CheckCategory category, Severity severity,
                             Confidence confidence, std::string message);
  static CheckResult failed(std::string code, std::string name, CheckCategory category, Severity severity,
                            Confidence confidence, std::string message);

  // Builders: each changes the result and hands it back, so a check writes one chain.
  CheckResult with_detail(std::string text) &&;
  CheckResult with_evidence(std::string label, std::string value, bool is_sensitive) &&;
  CheckResult with_remediation(Remediation fix) &&;
  CheckResult& with_detail(std::string text) &;
  CheckResult& with_evidence(std::string label, std::string value, bool is_sensitive) &;
  CheckResult& with_remediation(Remediation fix) &;

  bool operator==(const CheckResult&) const = default;
};

struct Hypothesis {
  std::string check_code;
  std::string title;
  Severity severity = Severity::Info;
  Confidence confidence = Confidence::Inconclusive;
  std::string why_it_fits;
  std::vector<Evidence> supporting_evidence;
  std::string next_step;
  std::vector<std::string> likely_fixes;
  std::string verification;
  bool operator==(const Hypothesis&) const = default;
};

struct ReportSummary {
  std::uint64_t total_checks = 0;
  std::uint64_t passed = 0;
  std::uint64_t warnings = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  std::string verdict;
  std::optional<std::string> top_issue;

  static ReportSummary from_checks(const std::vector<CheckResult>& checks);
  bool operator==(const ReportSummary&) const = default;
};

struct PlatformInfo {
  std::string os = "linux";
  std::string os_version;
  std::string arch;

  // This machine, freshly determined at each call.
  static PlatformInfo current();
  bool operator==(const PlatformInfo&) const = default;
};

struct DiagnosticReport {
  std::string id;
  std::string timestamp;
  std::optional<std::string> symptom_summary;
  std::vector<CheckResult> checks;
  std::vector<Hypothesis> hypotheses;
  ReportSummary summary;
  PlatformInfo platform;
  std::uint64_t duration_ms = 0;
};

struct DiagnosticPlanCheck {
  std::string code;
  std::string name;
  CheckCategory category = CheckCategory::Connectivity;
  std::optional<std::string> platform;
  bool operator==(const DiagnosticPlanCheck&) const = default;
};

struct DiagnosticPlan {
  std::uint64_t total_checks = 0;
  std::vector<DiagnosticPlanCheck> checks;
  bool operator==(const DiagnosticPlan&) const = default;
};

struct RemediationOutcome {
  bool success = false;
  std::string message;
  bool operator==(const RemediationOutcome&) const = default;
};

struct RemediationAttempt {
  std::string command_id;
  std::string label;
  bool success = false;
  std::string message;
  std::string attempted_at;
  bool operator==(const RemediationAttempt&) const = default;
};

// --- helpers of the records ------------------------------------------------------------------

// A moment in UTC in RFC 3339 form with the offset "+00:00" and a fraction of 3, 6 or 9 digits,
// the fewest that show it exactly (none when it is zero).
std::string rfc3339_utc(std::chrono::system_clock::time_point moment);

// A random version-4 UUID, hyphenated, lower case.
std::string new_report_id();

// Whole milliseconds of a duration, truncated.
std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed);

// --- JSON writers ----------------------------------------------------------------------------
// The value with members in declared order; the compact writer (command replies) and the
// indented writer (the support bundle's document) write it. Neither fails on any text: bytes
// that are not UTF-8 come out as U+FFFD.

nlohmann::ordered_json to_json(const Evidence& value);
nlohmann::ordered_json to_json(const Remediation& value);
nlohmann::ordered_json to_json(const CheckResult& value);
nlohmann::ordered_json to_json(const Hypothesis& value);
nlohmann::ordered_json to_json(const ReportSummary& value);
nlohmann::ordered_json to_json(const PlatformInfo& value);
nlohmann::ordered_json to_json(const DiagnosticReport& value);
nlohmann::ordered_json to_json(const DiagnosticPlanCheck& value);
nlohmann::ordered_json to_json(const DiagnosticPlan& value);
nlohmann::ordered_json to_json(const RemediationOutcome& value);
nlohmann::ordered_json to_json(const RemediationAttempt& value);

std::string write_compact(const nlohmann::ordered_json& value);
// Two spaces per level, "[]" for an empty list, no line break at the end.
std::string write_indented(const nlohmann::ordered_json& value);

template <class R>
std::string write_compact(const R& record) {
  return write_compact(to_json(record));
}
template <class R>
std::string write_indented(const R& record) {
  return write_indented(to_json(record));
}

// The generic JSON value: objects keyed by name, so their members come out in ascending order
// of their names.
template <class R>
nlohmann::json to_generic_json(const R& record) {
  return nlohmann::json(to_json(record));
}

// --- strict decoders -------------------------------------------------------------------------

// "quick" or "full", or an object whose only member is named so (with null content). Any
// other value is refused; the error names it and the two spellings.
std::expected<DiagnosticMode, std::string> diagnostic_mode_from_json(const nlohmann::ordered_json& value);
json::Result<DiagnosticMode> read_diagnostic_mode(std::string_view text);

// All five members required, unknown ones ignored, a member given twice refused.
std::expected<RemediationAttempt, std::string> remediation_attempt_from_json(const nlohmann::ordered_json& value);
json::Result<RemediationAttempt> read_remediation_attempt(std::string_view text);

}  // namespace vantory::app::diagnostics
