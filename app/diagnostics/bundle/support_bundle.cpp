/*
 * Turns a finished diagnostics run into one support bundle, written both as a text report and as a
 * JSON document. generate_bundle first makes sure the redaction rules are usable, then asks the
 * sources for the time, the snapshots, the helper version and the OpenVPN path, and masks the
 * evidence in a copy of the report. Both renderers work from that same gathered material and mask
 * nothing themselves, so masking has to be finished before either is called. The JSON is built
 * first; if that throws, the caller gets the error text and no bundle.
 */
#include "app/diagnostics/bundle/support_bundle.hpp"

#include <ctime>

#include <fmt/format.h>

#include "app/diagnostics/bundle/config_summary.hpp"
#include "app/diagnostics/bundle/redact.hpp"
#include "app/helper_install/version.hpp"
#include "common/text/optional_text.hpp"

namespace vantory::app::diagnostics::bundle {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kAppVersion = VANTORY_APP_VERSION;
constexpr const char* kRedacted = "[redacted]";

// There is no default case, so a compiler that checks enum switches can point out a state added
// later. Disconnected and a value outside the enumerators both end at the last return.
std::string_view helper_state_name(protocol::ConnectionState state) {
  switch (state) {
    case protocol::ConnectionState::Connecting: return "Connecting";
    case protocol::ConnectionState::Connected: return "Connected";
    case protocol::ConnectionState::Error: return "Error";
    case protocol::ConnectionState::Disconnected: break;
  }
  return "Disconnected";
}

// Each tag is six characters wide, so the check names after it line up in the text report.
std::string_view tag(CheckStatus status) {
  switch (status) {
    case CheckStatus::Passed: return "[PASS]";
    case CheckStatus::Warning: return "[WARN]";
    case CheckStatus::Failed: return "[FAIL]";
    case CheckStatus::Skipped: return "[SKIP]";
    case CheckStatus::Unknown: break;
  }
  return "[????]";
}

using text::optional_text;

// UTC in a form that sorts by time and needs no escaping in a file name: 5 March 2024, 07:08:09
// becomes "20240305-070809", 15 characters plus the terminator, well inside the buffer.
std::string stamp(std::chrono::system_clock::time_point moment) {
  std::time_t t = std::chrono::system_clock::to_time_t(moment);
  std::tm utc{};
  ::gmtime_r(&t, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
  return text;
}

// An absent text stays absent instead of becoming empty, which lets the text report drop the whole
// section.
std::optional<std::string> redacted(const Redactor& redactor, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return redactor.apply(*text);
}

// Works on a copy and changes only the values, so labels and order survive. A sensitive value is
// replaced whole, without asking the redactor; the others lose only what its rules match.
std::vector<Evidence> redacted_evidence(const Redactor& redactor, const std::vector<Evidence>& evidence) {
  std::vector<Evidence> out = evidence;
  for (auto& item : out) item.value = item.is_sensitive ? kRedacted : redactor.apply(item.value);
  return out;
}

// What the checks observed (evidence values) is masked. Every sentence is written as it stands:
// the checks' messages, details and the findings built from them, the symptom summary, the last
// error and the attempts the page recorded. Those are the program's own sentences (a failed
// helper restart carries sudo's lines), which support must read whole, and masking them only
// garbles them ("No GUI password=[redacted] tool found").
DiagnosticReport redacted_report(const Redactor& redactor, const DiagnosticReport& report) {
  DiagnosticReport out = report;
  for (auto& check : out.checks) check.evidence = redacted_evidence(redactor, check.evidence);
  // Hypotheses hold evidence lists of their own, so masking the checks alone would leave these
  // values readable.
  for (auto& h : out.hypotheses) h.supporting_evidence = redacted_evidence(redactor, h.supporting_evidence);
  return out;
}

// What both renderers share, gathered once so that the two documents cannot disagree. The log
// messages and snapshots must already be masked when they are stored here.
struct Rendered {
  std::vector<std::string> config;
  std::vector<std::string> logs;
  std::optional<std::string> route;
  std::optional<std::string> dns;
  std::optional<std::string> helper_version;
  std::optional<std::string> openvpn_binary;
};

// The keys come out in the order they are assigned, because ordered_json keeps insertion order.
// The context is the caller's unmasked one and serves only the connection block; logs and
// configuration must be taken from r.
Json json_document(const std::string& generated_at, const DiagnosticReport& report,
                   const DiagnosticContext& context, const std::optional<std::string>& last_error,
                   const std::vector<RemediationAttempt>& attempts, const Rendered& r) {
  Json doc;
  doc["generated_at"] = generated_at;
  doc["report_id"] = report.id;
  Json app;
  app["version"] = kAppVersion;
  app["helper_expected_version"] = helper_install::kExpectedHelperVersion;
  app["helper_running_version"] = optional_text(r.helper_version);
  app["openvpn_binary"] = optional_text(r.openvpn_binary);
  doc["app"] = std::move(app);
  Json platform;
  platform["os"] = report.platform.os;
  platform["os_version"] = report.platform.os_version;
  platform["arch"] = report.platform.arch;
  doc["platform"] = std::move(platform);
  Json symptom;
  symptom["summary"] = optional_text(report.symptom_summary);
  symptom["last_error"] = optional_text(last_error);
  doc["symptom"] = std::move(symptom);
  Json connection;
  connection["helper_state"] = helper_state_name(context.helper_state);
  connection["vpn_server_host"] = optional_text(context.vpn_server_host);
  // Both arms are wrapped in Json to give the conditional one type; an unknown port is written as
  // null, so the key is still there.
  connection["vpn_server_port"] = context.vpn_server_port ? Json(*context.vpn_server_port) : Json(nullptr);
  connection["vpn_protocol"] = optional_text(context.vpn_protocol);
  doc["connection"] = std::move(connection);
  doc["summary"] = to_json(report.summary);
  // Assigned before the loop so that a run without hypotheses still writes [] under this key; the
  // attempts below follow the same rule.
  doc["hypotheses"] = Json::array();
  for (const auto& h : report.hypotheses) doc["hypotheses"].push_back(to_json(h));
  doc["remediation_attempts"] = Json::array();
  for (const auto& a : attempts) doc["remediation_attempts"].push_back(to_json(a));
  doc["config_summary"] = r.config;
  doc["recent_logs"] = r.logs;
  doc["route_snapshot"] = optional_text(r.route);
  doc["dns_snapshot"] = optional_text(r.dns);
  return doc;
}

// Collects the report line by line and joins it at the end. Each section closes with an empty
// element, which becomes the blank line before the next heading; optional sections without content
// are left out together with their heading.
std::string text_report(const std::string& generated_at, const DiagnosticReport& report,
                        const std::optional<std::string>& last_error, const std::vector<RemediationAttempt>& attempts,
                        const Rendered& r) {
  std::vector<std::string> lines{"=== Vantory VPN Support Bundle ===", fmt::format("Generated: {}", generated_at),
                                 fmt::format("Report ID: {}", report.id), "", "--- App ---",
                                 fmt::format("Version: {}", kAppVersion),
                                 fmt::format("Expected helper version: {}", helper_install::kExpectedHelperVersion)};
  if (report.symptom_summary) lines.push_back(fmt::format("Symptom summary: {}", *report.symptom_summary));
  if (last_error) lines.push_back(fmt::format("Last error: {}", *last_error));
  const auto& s = report.summary;
  lines.insert(lines.end(), {"", "--- Platform ---",
                             fmt::format("OS: {} {}", report.platform.os, report.platform.os_version),
                             fmt::format("Architecture: {}", report.platform.arch), "", "--- Diagnostic Summary ---",
                             fmt::format("Total checks: {}", s.total_checks), fmt::format("Passed: {}", s.passed),
                             fmt::format("Warnings: {}", s.warnings), fmt::format("Failed: {}", s.failed),
                             fmt::format("Skipped: {}", s.skipped), fmt::format("Duration: {}ms", report.duration_ms),
                             fmt::format("Verdict: {}", s.verdict)});
  if (s.top_issue) lines.push_back(fmt::format("Top issue: {}", *s.top_issue));
  // Closes the summary section here, after the optional top issue, so the blank line comes out the
  // same with or without one.
  lines.emplace_back();
  if (!report.hypotheses.empty()) {
    lines.emplace_back("--- Top Hypotheses ---");
    for (const auto& h : report.hypotheses) {
      lines.push_back(fmt::format("- {} ({}, {}) \u2014 {}", h.title, display_name(h.severity),
                                  display_name(h.confidence), h.why_it_fits));
      lines.push_back(fmt::format("  Next step: {}", h.next_step));
      if (!h.likely_fixes.empty()) lines.push_back(fmt::format("  Likely fixes: {}", fmt::join(h.likely_fixes, ", ")));
    }
    lines.emplace_back();
  }
  if (!attempts.empty()) {
    lines.emplace_back("--- Remediation Attempts ---");
    for (const auto& a : attempts)
      lines.push_back(fmt::format("- [{}] {} at {} \u2014 {}", a.success ? "success" : "failed", a.label,
                                  a.attempted_at, a.message));
    lines.emplace_back();
  }
  lines.emplace_back("--- Check Results ---");
  for (const auto& c : report.checks) {
    lines.push_back(fmt::format("{} {} ({}) \u2014 {}", tag(c.status), c.name, c.code, c.message));
    if (c.detail) lines.push_back(fmt::format("  Detail: {}", *c.detail));
    for (const auto& e : c.evidence) lines.push_back(fmt::format("  {}: {}", e.label, e.value));
    for (const auto& fix : c.remediation)
      lines.push_back(fmt::format("  Suggestion: {} \u2014 {}", fix.label, fix.description));
    lines.emplace_back();
  }
  if (!r.config.empty()) {
    lines.emplace_back("--- VPN Config Summary ---");
    for (const auto& line : r.config) lines.push_back("  " + line);
    lines.emplace_back();
  }
  if (!r.logs.empty()) {
    lines.emplace_back("--- Recent Logs (last 100) ---");
    lines.insert(lines.end(), r.logs.begin(), r.logs.end());
    lines.emplace_back();
  }
  // A snapshot goes in as one element with its own line breaks inside. One that ends in a newline
  // is therefore followed by two blank lines. A present but empty snapshot still gets its heading.
  if (r.route) lines.insert(lines.end(), {"--- Route Snapshot ---", *r.route, ""});
  if (r.dns) lines.insert(lines.end(), {"--- DNS Snapshot ---", *r.dns, ""});
  lines.emplace_back("=== End of Support Bundle ===");
  // The join puts newlines only between elements, so the report ends without one.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

// json_content goes in as a string holding JSON text, not as a nested object, so a reader has to
// parse it a second time.
Json to_json(const SupportBundle& bundle) {
  Json out;
  out["content"] = bundle.content;
  out["filename"] = bundle.filename;
  out["json_content"] = bundle.json_content;
  out["json_filename"] = bundle.json_filename;
  out["generated_at"] = bundle.generated_at;
  return out;
}

// Uses the built-in rules; if they are unusable, their error comes back through the overload
// below.
std::expected<SupportBundle, std::string> generate_bundle(const DiagnosticReport& report,
                                                          const DiagnosticContext& context,
                                                          const std::vector<RemediationAttempt>& attempts,
                                                          const BundleSources& sources) {
  return generate_bundle(report, context, attempts, sources, default_redactor());
}

// All five source functions must be set: calling an empty std::function throws, and these calls
// are outside the try block. The redaction check comes first, so with unusable rules no source is
// asked and no program is started.
std::expected<SupportBundle, std::string> generate_bundle(const DiagnosticReport& report,
                                                          const DiagnosticContext& context,
                                                          const std::vector<RemediationAttempt>& attempts,
                                                          const BundleSources& sources,
                                                          const std::expected<Redactor, std::string>& redaction) {
  // Without every rule nothing may leave: no bundle at all rather than a half-masked one.
  if (!redaction) return std::unexpected(redaction.error());
  const Redactor& redactor = *redaction;
  // Read once before the slower sources run, and used for both documents and the bundle's own
  // field.
  const std::string generated_at = rfc3339_utc(sources.now());

  Rendered r;
  if (context.config_content) r.config = config_summary(*context.config_content, redactor);
  // Takes entries from the front of helper_logs: with 250 entries, indices 0 to 99 are written;
  // with 30, all of them.
  for (std::size_t i = 0; i < context.helper_logs.size() && i < kBundleLogLines; ++i) {
    const auto& entry = context.helper_logs[i];
    // Only the message passes through the redactor; timestamp and level are written as they came.
    r.logs.push_back(fmt::format("[{}] [{}] {}", entry.timestamp, entry.level, redactor.apply(entry.message)));
  }
  r.route = redacted(redactor, sources.route_snapshot());
  r.dns = redacted(redactor, sources.dns_snapshot());
  r.helper_version = sources.helper_version();
  r.openvpn_binary = sources.openvpn_binary();

  // From here on the renderers must be given this copy; passing report instead would write
  // sensitive evidence in the clear.
  const auto safe_report = redacted_report(redactor, report);
  const auto& last_error = context.last_error;

  SupportBundle bundle;
  // Covers both building the document and turning it into text, so an exception from either
  // reaches the caller as an ordinary error.
  try {
    bundle.json_content = write_indented(json_document(generated_at, safe_report, context, last_error, attempts, r));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  bundle.content = text_report(generated_at, safe_report, last_error, attempts, r);
  // One stamp serves both names, so the text and JSON files of a bundle can be matched.
  const std::string when = stamp(sources.now());
  bundle.filename = fmt::format("vantory-vpn-support-{}.txt", when);
  bundle.json_filename = fmt::format("vantory-vpn-support-{}.json", when);
  bundle.generated_at = generated_at;
  return bundle;
}

}  // namespace vantory::app::diagnostics::bundle
