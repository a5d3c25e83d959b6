/*
 * Turns check results into the records the page receives: it builds results and fixes, tallies a
 * run into a summary with a verdict, and converts records to JSON trees and then to text. Each
 * enumerator's text comes from one switch, which the JSON writers, the display names and the name
 * lookups all go through. Strict decoders take a mode or a fix attempt back in, either from a
 * parsed tree or straight from text. Nothing here keeps state between calls.
 */
#include "app/diagnostics/models.hpp"

#include <array>
#include <ctime>
#include <utility>

#include <fmt/format.h>
#include <sys/utsname.h>
#include <uuid/uuid.h>

#include "common/fs/os_release.hpp"
#include "common/text/enum_spelling.hpp"
#include "common/text/optional_text.hpp"

namespace vantory::app::diagnostics {

using nlohmann::ordered_json;

namespace {

// Each spelling is one switch with no default (see common/text/enum_spelling.hpp): an
// enumerator added without its text stops the build instead of reading as another's.
constexpr std::string_view status_name(CheckStatus value) {
  switch (value) {
    case CheckStatus::Passed: return "passed";
    case CheckStatus::Warning: return "warning";
    case CheckStatus::Failed: return "failed";
    case CheckStatus::Skipped: return "skipped";
    case CheckStatus::Unknown: return "unknown";
  }
  // Reached only by a value that is none of the enumerators, for example one made by a cast; it
  // gets an empty text. The other switches end the same way.
  return {};
}
constexpr std::string_view status_display(CheckStatus value) {
  switch (value) {
    case CheckStatus::Passed: return "Passed";
    case CheckStatus::Warning: return "Warning";
    case CheckStatus::Failed: return "Failed";
    case CheckStatus::Skipped: return "Skipped";
    case CheckStatus::Unknown: return "Unknown";
  }
  return {};
}
constexpr std::string_view severity_name(Severity value) {
  switch (value) {
    case Severity::Info: return "info";
    case Severity::Low: return "low";
    case Severity::Medium: return "medium";
    case Severity::High: return "high";
    case Severity::Critical: return "critical";
  }
  return {};
}
constexpr std::string_view severity_display(Severity value) {
  switch (value) {
    case Severity::Info: return "Info";
    case Severity::Low: return "Low";
    case Severity::Medium: return "Medium";
    case Severity::High: return "High";
    case Severity::Critical: return "Critical";
  }
  return {};
}
constexpr std::string_view confidence_name(Confidence value) {
  switch (value) {
    case Confidence::Inconclusive: return "inconclusive";
    case Confidence::Possible: return "possible";
    case Confidence::Likely: return "likely";
    case Confidence::Confirmed: return "confirmed";
  }
  return {};
}
constexpr std::string_view confidence_display(Confidence value) {
  switch (value) {
    case Confidence::Inconclusive: return "Inconclusive";
    case Confidence::Possible: return "Possible";
    case Confidence::Likely: return "Likely";
    case Confidence::Confirmed: return "Confirmed";
  }
  return {};
}
constexpr std::string_view category_name(CheckCategory value) {
  switch (value) {
    case CheckCategory::Connectivity: return "connectivity";
    case CheckCategory::Configuration: return "configuration";
    case CheckCategory::Adapter: return "adapter";
    case CheckCategory::Firewall: return "firewall";
    case CheckCategory::Routing: return "routing";
    case CheckCategory::Permissions: return "permissions";
    case CheckCategory::Conflicts: return "conflicts";
    case CheckCategory::Clock: return "clock";
    case CheckCategory::Platform: return "platform";
    case CheckCategory::Environment: return "environment";
    // The one category of two words: its text has an underscore, so lower-casing the enumerator's
    // name would not give it.
    case CheckCategory::LogAnalysis: return "log_analysis";
  }
  return {};
}
constexpr std::string_view remediation_name(RemediationType value) {
  switch (value) {
    case RemediationType::AutoFix: return "auto_fix";
    case RemediationType::UserAction: return "user_action";
    case RemediationType::ExternalLink: return "external_link";
    case RemediationType::ContactSupport: return "contact_support";
  }
  return {};
}
constexpr std::string_view mode_name(DiagnosticMode value) {
  switch (value) {
    case DiagnosticMode::Quick: return "quick";
    case DiagnosticMode::Full: return "full";
  }
  return {};
}
constexpr std::string_view mode_display(DiagnosticMode value) {
  switch (value) {
    case DiagnosticMode::Quick: return "Quick";
    case DiagnosticMode::Full: return "Full";
  }
  return {};
}
// Serves both directions: to_string(FixId) writes these texts and fix_id_from looks them up, so
// changing one also changes which command ids are recognised.
constexpr std::string_view fix_name(FixId value) {
  switch (value) {
    case FixId::RestartHelper: return "fix-restart-helper";
    case FixId::FlushDns: return "fix-flush-dns";
    case FixId::RetryConnection: return "fix-retry-connection";
    case FixId::RedownloadConfig: return "fix-redownload-config";
    case FixId::EnsureTap: return "fix-ensure-tap";
  }
  return {};
}

// The modes' names as the JSON reader's error texts list them.
constexpr std::array<std::string_view, 2> kModeNames = {"quick", "full"};
// Ties the table to mode_name at compile time, so the names listed in an error cannot drift from
// the ones mode_named accepts.
static_assert(text::spells_in_order<DiagnosticMode>(kModeNames, mode_name));

using text::optional_text;

// Converts element by element in the vector's order. Strings go in as they are; a record goes
// through its own to_json overload, which may call list again for nested vectors.
template <class T>
ordered_json list(const std::vector<T>& items) {
  // Started as an array on purpose: a default-constructed value is null, and an empty vector would
  // then be written as null instead of [].
  ordered_json out = ordered_json::array();
  for (const auto& item : items) {
    if constexpr (std::is_same_v<T, std::string>)
      out.push_back(item);
    else
      out.push_back(to_json(item));
  }
  return out;
}

// Failures outrank warnings, and the warnings are then not mentioned: 2 failed and 3 warnings give
// "We found 2 issues that are likely preventing your connection."
std::string verdict_for(std::uint64_t failed, std::uint64_t warnings) {
  auto plural = [](std::uint64_t n) { return n == 1 ? "" : "s"; };
  if (failed >= 1)
    return fmt::format("We found {} issue{} that {} likely preventing your connection.", failed, plural(failed),
                       failed == 1 ? "is" : "are");
  if (warnings >= 1)
    return fmt::format("We found {} potential concern{}. These may or may not affect your connection.", warnings,
                       plural(warnings));
  // Depends on the two counts alone, so a run with no checks, or with only skipped ones, gets this
  // text too.
  return "Everything on your device looks good. The VPN server might be temporarily busy -- try again in a "
         "moment, or select a different server.";
}

// The version the system's release file names (VERSION_ID), else the kernel's release.
std::string running_os_version() {
  // An absent VERSION_ID is no error; control just falls through to the kernel's release, and to
  // "Unknown" if uname fails as well.
  if (auto version = fs::read_os_release().version_id) return *version;
  utsname names{};
  if (::uname(&names) == 0) return names.release;
  return "Unknown";
}

// Chosen by the compiler's target macros, not asked of the running kernel: a 32-bit x86 build
// reports "x86" even on a 64-bit machine.
constexpr std::string_view built_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#elif defined(__arm__)
  return "arm";
#else
  return "unknown";
#endif
}

}  // namespace

// The views returned by these overloads point at string literals, so callers may keep them for as
// long as the program runs.
std::string_view to_string(CheckStatus value) { return status_name(value); }
std::string_view to_string(Severity value) { return severity_name(value); }
std::string_view to_string(Confidence value) { return confidence_name(value); }
std::string_view to_string(CheckCategory value) { return category_name(value); }
std::string_view to_string(RemediationType value) { return remediation_name(value); }
std::string_view to_string(DiagnosticMode value) { return mode_name(value); }
std::string_view to_string(FixId value) { return fix_name(value); }
// Searches the spellings of fix_name instead of a second table, so it undoes to_string(FixId):
// "fix-flush-dns" gives FixId::FlushDns.
std::optional<FixId> fix_id_from(std::string_view spelling) { return text::enumerator_spelled<FixId>(spelling, fix_name); }
std::string_view display_name(CheckStatus value) { return status_display(value); }
std::string_view display_name(Severity value) { return severity_display(value); }
std::string_view display_name(Confidence value) { return confidence_display(value); }
std::string_view display_name(DiagnosticMode value) { return mode_display(value); }

// --- constructors and builders ----------------------------------------------------------------

Remediation Remediation::user_action(std::string label, std::string description) {
  // Values are matched to Remediation's members by position. The two flags are both bool, so
  // swapping them in the struct would still compile and change the meaning here and in the
  // factories below.
  return {RemediationType::UserAction, std::move(label), std::move(description), false, false, std::nullopt};
}
Remediation Remediation::contact_support(std::string label, std::string description) {
  return {RemediationType::ContactSupport, std::move(label), std::move(description), false, false, std::nullopt};
}
// Sets the action type, the auto_fixable flag and the command id together; the factories for
// manual steps leave the flag false and the id empty.
Remediation Remediation::auto_fix(std::string label, std::string description, FixId command_id) {
  return {RemediationType::AutoFix, std::move(label), std::move(description), true, false, command_id};
}
// Differs from auto_fix only in the second flag, requires_elevation.
Remediation Remediation::auto_fix_elevated(std::string label, std::string description, FixId command_id) {
  return {RemediationType::AutoFix, std::move(label), std::move(description), true, true, command_id};
}

namespace {
// Shared by the four factories below. What it is not given keeps the struct's default: no detail
// or platform, empty evidence and remediation, a duration of 0. Code and name are both strings, so
// the compiler does not notice if a caller swaps them.
CheckResult make(std::string code, std::string name, CheckCategory category, CheckStatus status, Severity severity,
                 Confidence confidence, std::string message) {
  CheckResult r;
  r.code = std::move(code);
  r.name = std::move(name);
  r.category = category;
  r.status = status;
  r.severity = severity;
  r.confidence = confidence;
  r.message = std::move(message);
  return r;
}
}  // namespace

// A pass takes no ranking from the caller: severity and confidence are fixed, and from_checks
// never considers a passed check for the top issue.
CheckResult CheckResult::passed(std::string code, std::string name, CheckCategory category, std::string message) {
  return make(std::move(code), std::move(name), category, CheckStatus::Passed, Severity::Info, Confidence::Confirmed,
              std::move(message));
}
// Inconclusive because a skipped check has established nothing either way.
CheckResult CheckResult::skipped(std::string code, std::string name, CheckCategory category, std::string message) {
  return make(std::move(code), std::move(name), category, CheckStatus::Skipped, Severity::Info,
              Confidence::Inconclusive, std::move(message));
}
// Severity and confidence matter beyond display: from_checks ranks by them to pick the top issue.
CheckResult CheckResult::warning(std::string code, std::string name, CheckCategory category, Severity severity,
                                 Confidence confidence, std::string message) {
  return make(std::move(code), std::move(name), category, CheckStatus::Warning, severity, confidence,
              std::move(message));
}
CheckResult CheckResult::failed(std::string code, std::string name, CheckCategory category, Severity severity,
                                Confidence confidence, std::string message) {
  return make(std::move(code), std::move(name), category, CheckStatus::Failed, severity, confidence,
              std::move(message));
}

CheckResult& CheckResult::with_detail(std::string text) & {
  // Replaces any earlier detail, whereas the evidence and remediation builders append, keeping
  // call order and duplicates.
  detail = std::move(text);
  return *this;
}
CheckResult& CheckResult::with_evidence(std::string label, std::string value, bool is_sensitive) & {
  evidence.push_back({std::move(label), std::move(value), is_sensitive});
  return *this;
}
CheckResult& CheckResult::with_remediation(Remediation fix) & {
  remediation.push_back(std::move(fix));
  return *this;
}
// Inside the body *this is an lvalue, so the inner call picks the & overload and does not recurse.
// The result is moved out by value, so a chain begun on a temporary never ends in a reference to a
// destroyed object. The two overloads below work the same way.
CheckResult CheckResult::with_detail(std::string text) && { return std::move(with_detail(std::move(text))); }
CheckResult CheckResult::with_evidence(std::string label, std::string value, bool is_sensitive) && {
  return std::move(with_evidence(std::move(label), std::move(value), is_sensitive));
}
CheckResult CheckResult::with_remediation(Remediation fix) && { return std::move(with_remediation(std::move(fix))); }

// Makes two passes: the first counts by status, the second looks for the top issue, because which
// status qualifies is known only once the counts are complete.
ReportSummary ReportSummary::from_checks(const std::vector<CheckResult>& checks) {
  ReportSummary s;
  s.total_checks = checks.size();
  for (const auto& c : checks) {
    switch (c.status) {
      case CheckStatus::Passed: ++s.passed; break;
      case CheckStatus::Warning: ++s.warnings; break;
      case CheckStatus::Failed: ++s.failed; break;
      case CheckStatus::Skipped: ++s.skipped; break;
      // Has no counter of its own but is part of total_checks, so the four counters can add up to
      // less than the total: five checks with one Unknown add up to 4.
      case CheckStatus::Unknown: break;
    }
  }
  s.verdict = verdict_for(s.failed, s.warnings);
  // Once anything has failed, warnings no longer compete: a failed check of Low severity is chosen
  // over a warning of Critical severity.
  const auto wanted = s.failed > 0 ? CheckStatus::Failed : CheckStatus::Warning;
  // With neither failures nor warnings top_issue stays empty and is written as null.
  if (s.failed > 0 || s.warnings > 0) {
    // Points into the caller's vector, which is not changed meanwhile. The pairs compare severity
    // first and confidence only on a tie, by enumerator order: High with Possible beats Medium
    // with Confirmed.
    const CheckResult* best = nullptr;
    for (const auto& c : checks) {
      if (c.status != wanted) continue;
      // ">=" so that among equals the last one wins.
      if (best == nullptr || std::pair(c.severity, c.confidence) >= std::pair(best->severity, best->confidence))
        best = &c;
    }
    if (best) s.top_issue = best->message;
  }
  return s;
}

PlatformInfo PlatformInfo::current() { return PlatformInfo{"linux", running_os_version(), std::string(built_arch())}; }

std::string rfc3339_utc(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  auto since = moment.time_since_epoch();
  // Rounds down, not towards zero, so the remainder is never negative. For a quarter second before
  // the epoch secs is -1 and nanos is 750000000, which prints as 1969-12-31T23:59:59.750+00:00.
  auto secs = floor<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  // A four-digit year takes 19 characters and the terminator, so 32 leaves room to spare.
  char base[32];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string fraction;
  // Tries the coarsest unit first and pads with zeros to its full width: 5000000 ns gives ".005",
  // 123456000 ns gives ".123456" and 1 ns gives ".000000001".
  if (nanos != 0) {
    if (nanos % 1000000 == 0)
      fraction = fmt::format(".{:03}", nanos / 1000000);
    else if (nanos % 1000 == 0)
      fraction = fmt::format(".{:06}", nanos / 1000);
    else
      fraction = fmt::format(".{:09}", nanos);
  }
  return std::string(base) + fraction + "+00:00";
}

std::string new_report_id() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters of hyphenated text and the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

std::uint64_t whole_millis(std::chrono::steady_clock::duration elapsed) {
  // The cast drops the part below a millisecond: 1999 microseconds become 1.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative duration counts as 0; converted directly to unsigned, -1 would become an enormous
  // number.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// --- writers ------------------------------------------------------------------------------------

ordered_json to_json(const Evidence& v) {
  // The library reads a braced list of pairs that each start with a string as an object, and
  // ordered_json keeps them in the order written.
  return ordered_json{{"label", v.label}, {"value", v.value}, {"is_sensitive", v.is_sensitive}};
}

ordered_json to_json(const Remediation& v) {
  // ordered_json keeps insertion order, so the sequence of assignments below is the member order
  // of the output. The same holds for the other writers.
  ordered_json out = ordered_json::object();
  out["action_type"] = to_string(v.action_type);
  out["label"] = v.label;
  out["description"] = v.description;
  out["auto_fixable"] = v.auto_fixable;
  out["requires_elevation"] = v.requires_elevation;
  // Both branches are wrapped in ordered_json because the conditional needs one common type for a
  // string and a null.
  out["command_id"] = v.command_id ? ordered_json(to_string(*v.command_id)) : ordered_json(nullptr);
  return out;
}

ordered_json to_json(const CheckResult& v) {
  ordered_json out = ordered_json::object();
  out["code"] = v.code;
  out["category"] = to_string(v.category);
  out["name"] = v.name;
  out["status"] = to_string(v.status);
  out["severity"] = to_string(v.severity);
  out["confidence"] = to_string(v.confidence);
  out["message"] = v.message;
  out["detail"] = optional_text(v.detail);
  out["evidence"] = list(v.evidence);
  out["remediation"] = list(v.remediation);
  out["duration_ms"] = v.duration_ms;
  out["platform"] = optional_text(v.platform);
  return out;
}

ordered_json to_json(const Hypothesis& v) {
  ordered_json out = ordered_json::object();
  out["check_code"] = v.check_code;
  out["title"] = v.title;
  out["severity"] = to_string(v.severity);
  out["confidence"] = to_string(v.confidence);
  out["why_it_fits"] = v.why_it_fits;
  out["supporting_evidence"] = list(v.supporting_evidence);
  out["next_step"] = v.next_step;
  // These are plain strings, so list copies them without looking for a to_json overload.
  out["likely_fixes"] = list(v.likely_fixes);
  out["verification"] = v.verification;
  return out;
}

ordered_json to_json(const ReportSummary& v) {
  ordered_json out = ordered_json::object();
  out["total_checks"] = v.total_checks;
  out["passed"] = v.passed;
  out["warnings"] = v.warnings;
  out["failed"] = v.failed;
  out["skipped"] = v.skipped;
  out["verdict"] = v.verdict;
  out["top_issue"] = optional_text(v.top_issue);
  return out;
}

ordered_json to_json(const PlatformInfo& v) {
  return ordered_json{{"os", v.os}, {"os_version", v.os_version}, {"arch", v.arch}};
}

ordered_json to_json(const DiagnosticReport& v) {
  ordered_json out = ordered_json::object();
  out["id"] = v.id;
  out["timestamp"] = v.timestamp;
  out["symptom_summary"] = optional_text(v.symptom_summary);
  out["checks"] = list(v.checks);
  out["hypotheses"] = list(v.hypotheses);
  // Written as stored, not recounted from v.checks, so the summary must be computed after the last
  // change to the checks.
  out["summary"] = to_json(v.summary);
  out["platform"] = to_json(v.platform);
  out["duration_ms"] = v.duration_ms;
  return out;
}

ordered_json to_json(const DiagnosticPlanCheck& v) {
  ordered_json out = ordered_json::object();
  out["code"] = v.code;
  out["name"] = v.name;
  out["category"] = to_string(v.category);
  out["platform"] = optional_text(v.platform);
  return out;
}

ordered_json to_json(const DiagnosticPlan& v) {
  ordered_json out = ordered_json::object();
  // Also a stored number: whoever fills the plan keeps it equal to the length of checks.
  out["total_checks"] = v.total_checks;
  out["checks"] = list(v.checks);
  return out;
}

ordered_json to_json(const RemediationOutcome& v) {
  return ordered_json{{"success", v.success}, {"message", v.message}};
}

// The member names here are repeated in both attempt decoders below; renaming one means changing
// all three places, or a written attempt can no longer be read back.
ordered_json to_json(const RemediationAttempt& v) {
  ordered_json out = ordered_json::object();
  out["command_id"] = v.command_id;
  out["label"] = v.label;
  out["success"] = v.success;
  out["message"] = v.message;
  out["attempted_at"] = v.attempted_at;
  return out;
}

std::string write_compact(const ordered_json& value) {
  // An indent of -1 puts everything on one line, and false leaves non-ASCII characters unescaped.
  // With the library's default error handler, dump would throw on invalid UTF-8.
  return value.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
}

std::string write_indented(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

// --- decoders -----------------------------------------------------------------------------------

namespace {

// Used for both the plain string and the object form, so a wrong name gives the same error in
// either.
std::expected<DiagnosticMode, std::string> mode_named(std::string_view name) {
  if (auto mode = text::enumerator_spelled<DiagnosticMode>(name, mode_name)) return *mode;
  return std::unexpected(json::describe::unknown_variant(name, kModeNames));
}

// Must stay in enumerator order, since read_diagnostic_mode casts an index into this table to the
// enum.
constexpr std::array<json::Variant, 2> kModeVariants = {{{"quick", json::VariantKind::Unit},
                                                         {"full", json::VariantKind::Unit}}};
// Checks that order, and the count as well, so a third mode stops the build until it is added to
// the table.
static_assert(kModeVariants[0].name == mode_name(DiagnosticMode::Quick) &&
              kModeVariants[1].name == mode_name(DiagnosticMode::Full) &&
              text::enumerator_count<DiagnosticMode>(mode_name) == kModeVariants.size());

constexpr std::string_view kAttemptName = "struct RemediationAttempt";

}  // namespace

// Accepts "quick" and {"quick": null} alike. The name is judged before the content, so {"slow": 1}
// is reported as an unknown name, while {"quick": 1} is a type error.
std::expected<DiagnosticMode, std::string> diagnostic_mode_from_json(const ordered_json& value) {
  if (value.is_string()) return mode_named(value.get_ref<const std::string&>());
  // The size test comes before begin() is read; an empty object or one with two members falls
  // through to the type error at the end.
  if (value.is_object() && value.size() == 1) {
    auto member = value.begin();
    auto mode = mode_named(member.key());
    if (!mode) return mode;
    if (!member.value().is_null())
      return std::unexpected(json::describe::invalid_type(json::describe::json_value(member.value()), "unit"));
    return mode;
  }
  return std::unexpected(
      json::describe::invalid_type(json::describe::json_value(value), "enum DiagnosticMode"));
}

json::Result<DiagnosticMode> read_diagnostic_mode(std::string_view text) {
  return json::read_all(text, [](json::Reader& reader) -> json::Result<DiagnosticMode> {
    // The callback for a variant's content reads nothing, as both modes are unit variants; the
    // position in kModeVariants is all that is needed.
    auto index = reader.read_enum(
        kModeVariants, [](std::size_t, json::Reader&) -> json::Result<void> { return {}; }, "enum DiagnosticMode");
    if (!index) return std::unexpected(index.error());
    // Index 0 becomes Quick and 1 becomes Full, which the assertion on the table guarantees.
    return static_cast<DiagnosticMode>(*index);
  });
}

std::expected<RemediationAttempt, std::string> remediation_attempt_from_json(const ordered_json& value) {
  namespace d = json::describe;
  if (!value.is_object()) return std::unexpected(d::invalid_type(d::json_value(value), kAttemptName));
  RemediationAttempt out;
  // Positions matter: index 2 is the one boolean, and the slots table below follows the same
  // order.
  constexpr std::array<std::string_view, 5> names = {"command_id", "label", "success", "message", "attempted_at"};
  std::array<bool, 5> seen{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    std::size_t index = 0;
    while (index < names.size() && names[index] != it.key()) ++index;
    if (index == names.size()) continue;  // unknown members are ignored
    // Tested before the value is looked at, so a repeated member is refused even if both values
    // agree.
    if (seen[index]) return std::unexpected(d::duplicate_field(names[index]));
    seen[index] = true;
    if (index == 2) {
      auto flag = json::as_bool(it.value());
      if (!flag) return std::unexpected(flag.error().message);
      out.success = *flag;
      continue;
    }
    auto text = json::as_string(it.value());
    if (!text) return std::unexpected(text.error().message);
    // The null entry fills the place of "success" to keep the positions aligned with names. It is
    // never dereferenced, because index 2 has already gone on to the next member.
    std::string* slots[] = {&out.command_id, &out.label, nullptr, &out.message, &out.attempted_at};
    *slots[index] = std::move(*text);
  }
  // Runs after all members are read, so a wrong type is reported before a missing member. The
  // first gap in the order of names is the one reported: an object with only "label" yields
  // command_id.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!seen[i]) return std::unexpected(d::missing_field(names[i]));
  return out;
}

json::Result<RemediationAttempt> read_remediation_attempt(std::string_view text) {
  return json::read_all(text, [](json::Reader& reader) -> json::Result<RemediationAttempt> {
    RemediationAttempt out;
    // Pairs each name with a member of out as its destination, so out has to be declared first and
    // is returned only once read_struct has succeeded.
    const json::Field fields[] = {
        {"command_id", json::into(out.command_id)}, {"label", json::into(out.label)},
        {"success", json::into(out.success)},       {"message", json::into(out.message)},
        {"attempted_at", json::into(out.attempted_at)},
    };
    if (auto s = reader.read_struct(kAttemptName, fields); !s) return std::unexpected(s.error());
    return out;
  });
}

}  // namespace vantory::app::diagnostics
