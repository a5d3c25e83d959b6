// The diagnostics records: constructors, the summary's counts, verdicts and top issue, the
// three writers (golden strings) and the strict decoders.
#include "app/diagnostics/models.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace {

using namespace vantory::app::diagnostics;
using Json = nlohmann::ordered_json;

// Code, name and category are fixed, so cases differ only in message, severity and confidence.
// Confidence defaults to Likely, which means two calls that give the same severity and nothing
// more are a full tie.
CheckResult failed(std::string message, Severity s, Confidence c = Confidence::Likely) {
  return CheckResult::failed("VT-T-001", "T", CheckCategory::Connectivity, s, c, std::move(message));
}
CheckResult warning(std::string message, Severity s, Confidence c = Confidence::Likely) {
  return CheckResult::warning("VT-T-002", "T", CheckCategory::Connectivity, s, c, std::move(message));
}
CheckResult passed() { return CheckResult::passed("VT-T-003", "T", CheckCategory::Clock, "ok"); }
// Overwrites the status of a passed result and leaves the rest, so a Skipped entry made here still
// carries Info and Confirmed, whereas CheckResult::skipped gives Inconclusive. It is also how the
// tests get an Unknown entry.
CheckResult with_status(CheckStatus status) {
  auto r = passed();
  r.status = status;
  return r;
}

TEST(DiagnosticsModels, ConstructorsSetStatusSeverityAndConfidence) {
  auto p = CheckResult::passed("VT-X-001", "X", CheckCategory::Adapter, "m");
  EXPECT_EQ(p.status, CheckStatus::Passed);
  EXPECT_EQ(p.severity, Severity::Info);
  EXPECT_EQ(p.confidence, Confidence::Confirmed);
  auto s = CheckResult::skipped("VT-X-001", "X", CheckCategory::Adapter, "m");
  EXPECT_EQ(s.status, CheckStatus::Skipped);
  EXPECT_EQ(s.severity, Severity::Info);
  EXPECT_EQ(s.confidence, Confidence::Inconclusive);
  auto w = CheckResult::warning("c", "n", CheckCategory::Routing, Severity::High, Confidence::Possible, "m");
  EXPECT_EQ(w.status, CheckStatus::Warning);
  EXPECT_EQ(w.severity, Severity::High);
  EXPECT_EQ(w.confidence, Confidence::Possible);
  // Whatever the status, these factory results start without detail, evidence, remediation,
  // duration or platform; callers add them later.
  for (const auto& r : {p, s, w}) {
    EXPECT_FALSE(r.detail);
    EXPECT_TRUE(r.evidence.empty());
    EXPECT_TRUE(r.remediation.empty());
    EXPECT_EQ(r.duration_ms, 0u);
    EXPECT_FALSE(r.platform);
  }
  // A second with_detail replaces the first, while with_evidence appends in call order: after
  // these calls detail is "two" and evidence holds a, then b.
  auto chained = CheckResult::failed("c", "n", CheckCategory::Clock, Severity::Low, Confidence::Likely, "m")
                     .with_detail("one")
                     .with_detail("two")
                     .with_evidence("a", "1", false)
                     .with_evidence("b", "2", true)
                     .with_remediation(Remediation::user_action("L", "D"));
  EXPECT_EQ(chained.detail, "two");
  ASSERT_EQ(chained.evidence.size(), 2u);
  EXPECT_EQ(chained.evidence[1], (Evidence{"b", "2", true}));

  // Compared as whole aggregates, so the position of the two flags matters: first auto_fixable,
  // then requires_elevation, as in the written form below. The two advice kinds set neither and
  // carry no fix id.
  EXPECT_EQ(Remediation::user_action("l", "d"),
            (Remediation{RemediationType::UserAction, "l", "d", false, false, std::nullopt}));
  EXPECT_EQ(Remediation::contact_support("l", "d"),
            (Remediation{RemediationType::ContactSupport, "l", "d", false, false, std::nullopt}));
  EXPECT_EQ(Remediation::auto_fix("l", "d", FixId::FlushDns),
            (Remediation{RemediationType::AutoFix, "l", "d", true, false, FixId::FlushDns}));
  EXPECT_EQ(Remediation::auto_fix_elevated("l", "d", FixId::RestartHelper),
            (Remediation{RemediationType::AutoFix, "l", "d", true, true, FixId::RestartHelper}));
}

TEST(DiagnosticsModels, SummaryCountsAndVerdicts) {
  struct Case {
    std::vector<CheckResult> checks;
    std::string verdict;
  };
  // The same sentence is expected for an empty list, for passed and skipped checks, and inside the
  // report's golden string further down, so a change of wording must be made in both places.
  const std::string good =
      "Everything on your device looks good. The VPN server might be temporarily busy -- try again in a moment, or "
      "select a different server.";
  // Failures decide the text whenever there is one. The fourth row has two failures and a Critical
  // warning, and the verdict speaks of 2 issues without mentioning the warning. Rows with one and
  // with two entries pin singular and plural: "1 issue that is", "2 issues that are".
  const Case cases[] = {
      {{}, good},
      {{passed(), with_status(CheckStatus::Skipped)}, good},
      {{failed("a", Severity::Low)}, "We found 1 issue that is likely preventing your connection."},
      {{failed("a", Severity::Low), failed("b", Severity::Low), warning("w", Severity::Critical)},
       "We found 2 issues that are likely preventing your connection."},
      {{warning("w", Severity::Low)}, "We found 1 potential concern. These may or may not affect your connection."},
      {{warning("w", Severity::Low), warning("v", Severity::Low)},
       "We found 2 potential concerns. These may or may not affect your connection."},
  };
  for (const auto& c : cases) EXPECT_EQ(ReportSummary::from_checks(c.checks).verdict, c.verdict);

  auto empty = ReportSummary::from_checks({});
  EXPECT_EQ(empty, (ReportSummary{0, 0, 0, 0, 0, good, std::nullopt}));

  // Five checks with five different statuses. Unknown counts toward the total but has no counter
  // of its own, so the four counters add up to 4 while total_checks is 5.
  auto mixed = ReportSummary::from_checks({passed(), with_status(CheckStatus::Unknown), warning("w", Severity::Low),
                                           with_status(CheckStatus::Skipped), failed("f", Severity::Low)});
  EXPECT_EQ(mixed.total_checks, 5u);
  EXPECT_EQ(mixed.passed, 1u);
  EXPECT_EQ(mixed.warnings, 1u);
  EXPECT_EQ(mixed.failed, 1u);
  EXPECT_EQ(mixed.skipped, 1u);

  auto unknown_only = ReportSummary::from_checks({with_status(CheckStatus::Unknown)});
  EXPECT_EQ(unknown_only.total_checks, 1u);
  EXPECT_EQ(unknown_only.passed + unknown_only.warnings + unknown_only.failed + unknown_only.skipped, 0u);
  EXPECT_FALSE(unknown_only.top_issue);
}

// The top issue is the message of one check, picked by status, then severity, then confidence,
// then position.
TEST(DiagnosticsModels, TopIssue) {
  auto top = [](std::vector<CheckResult> checks) { return ReportSummary::from_checks(checks).top_issue; };
  // Ties on severity and confidence go to the last one.
  EXPECT_EQ(top({failed("first", Severity::High), failed("second", Severity::High)}), "second");
  // Failed beats a more severe warning.
  EXPECT_EQ(top({failed("medium failure", Severity::Medium), warning("critical warning", Severity::Critical)}),
            "medium failure");
  // Severity first, then confidence.
  EXPECT_EQ(top({failed("high", Severity::High, Confidence::Possible), failed("low", Severity::Low,
                                                                             Confidence::Confirmed)}),
            "high");
  // The more certain failure stands first in the list, so this case breaks if the last-wins rule
  // is applied before confidence.
  EXPECT_EQ(top({failed("sure", Severity::High, Confidence::Confirmed),
                 failed("unsure", Severity::High, Confidence::Possible)}),
            "sure");
  // Without a failure the most severe warning is named: w2 with Medium over w1 with Low. The
  // passed check is not a candidate, though it comes last.
  EXPECT_EQ(top({warning("w1", Severity::Low), warning("w2", Severity::Medium), passed()}), "w2");
  EXPECT_EQ(top({passed(), with_status(CheckStatus::Skipped)}), std::nullopt);
}

TEST(DiagnosticsModels, WritersKeepMemberOrderAndWriteNulls) {
  auto result = CheckResult::warning("VT-NET-003", "VPN Port Reachability", CheckCategory::LogAnalysis,
                                     Severity::Medium, Confidence::Possible, "msg")
                    .with_evidence("Port", "1194", false)
                    .with_remediation(Remediation::user_action("L", "D"))
                    .with_remediation(Remediation::auto_fix_elevated("R", "E", FixId::RestartHelper));
  result.duration_ms = 12;
  // Adjacent raw literals are joined by the compiler, so the line breaks here add nothing to the
  // text. Members keep a fixed order that is not alphabetical, and unset optionals are written as
  // null, not left out.
  const std::string golden =
      R"({"code":"VT-NET-003","category":"log_analysis","name":"VPN Port Reachability","status":"warning",)"
      R"("severity":"medium","confidence":"possible","message":"msg","detail":null,)"
      R"("evidence":[{"label":"Port","value":"1194","is_sensitive":false}],)"
      R"("remediation":[{"action_type":"user_action","label":"L","description":"D","auto_fixable":false,)"
      R"("requires_elevation":false,"command_id":null},{"action_type":"auto_fix","label":"R","description":"E",)"
      R"("auto_fixable":true,"requires_elevation":true,"command_id":"fix-restart-helper"}],"duration_ms":12,)"
      R"("platform":null})";
  EXPECT_EQ(write_compact(result), golden);

  // The generic form: every object's members in ascending order of their names.
  const std::string generic =
      R"({"category":"log_analysis","code":"VT-NET-003","confidence":"possible","detail":null,"duration_ms":12,)"
      R"("evidence":[{"is_sensitive":false,"label":"Port","value":"1194"}],"message":"msg","name":"VPN Port )"
      R"(Reachability","platform":null,"remediation":[{"action_type":"user_action","auto_fixable":false,)"
      R"("command_id":null,"description":"D","label":"L","requires_elevation":false},{"action_type":"auto_fix",)"
      R"("auto_fixable":true,"command_id":"fix-restart-helper","description":"E","label":"R",)"
      R"("requires_elevation":true}],"severity":"medium","status":"warning"})";
  EXPECT_EQ(to_generic_json(result).dump(), generic);
  // Through the command layer's value type, the order stays ascending.
  EXPECT_EQ(Json(to_generic_json(result)).dump(), generic);

  // Fields left alone show the defaults: symptom_summary as null, checks and hypotheses as []. Id
  // and timestamp are fixed text, since new_report_id would give a different id on each run and
  // break the golden string.
  DiagnosticReport report;
  report.id = "0b7c0f8e-0000-4000-8000-000000000000";
  report.timestamp = "2026-12-16T13:00:00+00:00";
  report.summary = ReportSummary::from_checks({});
  report.platform = PlatformInfo{"linux", "12", "x86_64"};
  report.duration_ms = 3;
  EXPECT_EQ(write_compact(report),
            R"({"id":"0b7c0f8e-0000-4000-8000-000000000000","timestamp":"2026-12-16T13:00:00+00:00",)"
            R"("symptom_summary":null,"checks":[],"hypotheses":[],"summary":{"total_checks":0,"passed":0,)"
            R"("warnings":0,"failed":0,"skipped":0,"verdict":"Everything on your device looks good. The VPN server )"
            R"(might be temporarily busy -- try again in a moment, or select a different server.","top_issue":null},)"
            R"("platform":{"os":"linux","os_version":"12","arch":"x86_64"},"duration_ms":3})");

  Hypothesis h{"VT-A-001", "T", Severity::High, Confidence::Likely, "why", {{"l", "v", true}}, "next", {"f1"}, "ver"};
  EXPECT_EQ(write_compact(h),
            R"({"check_code":"VT-A-001","title":"T","severity":"high","confidence":"likely","why_it_fits":"why",)"
            R"("supporting_evidence":[{"label":"l","value":"v","is_sensitive":true}],"next_step":"next",)"
            R"("likely_fixes":["f1"],"verification":"ver"})");

  // total_checks is plain data set beside the list, so whoever fills a plan has to keep the two in
  // step.
  DiagnosticPlan plan{2, {{"VT-NET-001", "Internet Connectivity", CheckCategory::Connectivity, std::nullopt},
                          {"VT-ENV-003", "Linux Prerequisites", CheckCategory::Environment, "linux"}}};
  EXPECT_EQ(write_compact(plan),
            R"({"total_checks":2,"checks":[{"code":"VT-NET-001","name":"Internet Connectivity",)"
            R"("category":"connectivity","platform":null},{"code":"VT-ENV-003","name":"Linux Prerequisites",)"
            R"("category":"environment","platform":"linux"}]})");
  EXPECT_EQ(write_compact(RemediationOutcome{true, "Done."}), R"({"success":true,"message":"Done."})");
  EXPECT_EQ(write_compact(RemediationAttempt{"fix-flush-dns", "Flush", false, "No.", "2026-12-16T10:00:00Z"}),
            R"({"command_id":"fix-flush-dns","label":"Flush","success":false,"message":"No.",)"
            R"("attempted_at":"2026-12-16T10:00:00Z"})");

  // Indented: two spaces per level, "[]" for an empty list, no final line break.
  EXPECT_EQ(write_indented(DiagnosticPlan{0, {}}), "{\n  \"total_checks\": 0,\n  \"checks\": []\n}");

  // Any text, even one that is not UTF-8, is written.
  auto odd = CheckResult::passed("c", "n", CheckCategory::Clock, std::string("bad \xff byte \"q\"\n"));
  // The stray byte 0xff comes out as U+FFFD, the bytes EF BF BD, while the quote and the line
  // break are escaped as usual. The space after \xff and \xbd also ends the hex escape; without it
  // the b of "byte" would be read as another digit.
  EXPECT_NE(write_compact(odd).find("bad \xef\xbf\xbd byte \\\"q\\\"\\n"), std::string::npos);
  EXPECT_NO_THROW(write_indented(odd));
  // The first ten characters are just {"code":"" so an empty string is written as "" and not as
  // null.
  EXPECT_EQ(write_compact(CheckResult::passed("", "", CheckCategory::Clock, "")).substr(0, 10), R"({"code":"")");
}

TEST(DiagnosticsModels, EnumeratorSpellings) {
  // The position in this list is the enumerator's numeric value, from 0 for connectivity to 10 for
  // log_analysis. A category added or moved inside the enum needs the same change here.
  const std::vector<std::string_view> categories = {"connectivity", "configuration", "adapter",     "firewall",
                                                    "routing",      "permissions",   "conflicts",   "clock",
                                                    "platform",     "environment",   "log_analysis"};
  for (std::size_t i = 0; i < categories.size(); ++i)
    EXPECT_EQ(to_string(static_cast<CheckCategory>(i)), categories[i]);
  EXPECT_EQ(to_string(RemediationType::ExternalLink), "external_link");
  EXPECT_EQ(to_string(RemediationType::ContactSupport), "contact_support");
  EXPECT_EQ(to_string(CheckStatus::Unknown), "unknown");
  EXPECT_EQ(display_name(CheckStatus::Skipped), "Skipped");
  EXPECT_EQ(display_name(Severity::Critical), "Critical");
  EXPECT_EQ(display_name(Confidence::Inconclusive), "Inconclusive");
  EXPECT_EQ(display_name(DiagnosticMode::Full), "Full");
}

TEST(DiagnosticsModels, TimestampsAndIds) {
  using namespace std::chrono;
  const sys_seconds base = sys_days{2026y / 12 / 16} + 13h + 5min + 9s;
  // The fraction takes the fewest groups of three digits that hold it exactly: none for whole
  // seconds, .120 for 120 ms, .120500 for 120500 us, nine digits for 1 ns. Trailing zeros inside a
  // group stay. The offset is written +00:00, not Z.
  EXPECT_EQ(rfc3339_utc(base), "2026-12-16T13:05:09+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120ms), "2026-12-16T13:05:09.120+00:00");
  EXPECT_EQ(rfc3339_utc(base + 120500us), "2026-12-16T13:05:09.120500+00:00");
  EXPECT_EQ(rfc3339_utc(time_point_cast<system_clock::duration>(base) + nanoseconds(1)),
            "2026-12-16T13:05:09.000000001+00:00");
  EXPECT_EQ(rfc3339_utc(base + 1ms), "2026-12-16T13:05:09.001+00:00");

  // A version 4 UUID in lower case: the third group starts with 4 for the version, the fourth with
  // 8, 9, a or b for the variant.
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto a = new_report_id(), b = new_report_id();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);

  // Rounds down, so 1999 us is 1 ms and not 2; 2 s plus 5999 us is 2005.999 ms and gives 2005.
  EXPECT_EQ(whole_millis(std::chrono::microseconds(1999)), 1u);
  EXPECT_EQ(whole_millis(std::chrono::seconds(2) + std::chrono::microseconds(5999)), 2005u);

  auto platform = PlatformInfo::current();
  // The name is pinned, so this test holds only on Linux. Version and architecture vary by machine
  // and need only be present.
  EXPECT_EQ(platform.os, "linux");
  EXPECT_FALSE(platform.os_version.empty());
  EXPECT_FALSE(platform.arch.empty());
}

TEST(DiagnosticsModels, ModeDecoder) {
  EXPECT_EQ(diagnostic_mode_from_json(Json("quick")), DiagnosticMode::Quick);
  EXPECT_EQ(diagnostic_mode_from_json(Json("full")), DiagnosticMode::Full);
  // A mode may also come as a map with one entry whose value is null.
  EXPECT_EQ(diagnostic_mode_from_json(Json::parse(R"({"full":null})")), DiagnosticMode::Full);
  struct Bad {
    const char* value;
    const char* error;
  };
  // Matching is exact, so case and a trailing space count. The error depends on how far decoding
  // gets: an unknown name is reported as a variant, a number or a map with two entries as the
  // wrong type for the enum, and a known name with a value other than null as a bad payload.
  const Bad bad[] = {
      {R"("Quick")", "unknown variant `Quick`, expected `quick` or `full`"},
      {R"("quick ")", "unknown variant `quick `, expected `quick` or `full`"},
      {R"("")", "unknown variant ``, expected `quick` or `full`"},
      {R"({"Full":null})", "unknown variant `Full`, expected `quick` or `full`"},
      {R"(5)", "invalid type: integer `5`, expected enum DiagnosticMode"},
      {R"({"quick":null,"full":null})", "invalid type: map, expected enum DiagnosticMode"},
      {R"({"quick":1})", "invalid type: integer `1`, expected unit"},
  };
  for (const auto& b : bad) {
    auto decoded = diagnostic_mode_from_json(Json::parse(b.value));
    ASSERT_FALSE(decoded) << b.value;
    EXPECT_EQ(decoded.error(), b.error) << b.value;
  }
  // The read_ functions take JSON text instead of a parsed value, and their error is an object
  // with a message, where the other decoder's error compares directly with text.
  EXPECT_EQ(read_diagnostic_mode(R"("full")"), DiagnosticMode::Full);
  EXPECT_EQ(read_diagnostic_mode(R"({"quick":null})"), DiagnosticMode::Quick);
  auto refused = read_diagnostic_mode(R"("Quick")");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "unknown variant `Quick`, expected `quick` or `full`");
}

TEST(DiagnosticsModels, RemediationAttemptDecoder) {
  // The members without the outer braces, so a case can append a field before closing the object.
  const std::string all =
      R"("command_id":"fix-flush-dns","label":"Flush DNS cache","success":true,"message":"Done.",)"
      R"("attempted_at":"2026-12-16T10:00:00.000Z")";
  const RemediationAttempt expected{"fix-flush-dns", "Flush DNS cache", true, "Done.", "2026-12-16T10:00:00.000Z"};
  EXPECT_EQ(remediation_attempt_from_json(Json::parse("{" + all + "}")), expected);
  // Fields the decoder does not know are skipped whatever their shape, here an array and below an
  // object.
  EXPECT_EQ(remediation_attempt_from_json(Json::parse("{" + all + R"(,"extra":[1,2]})")), expected);
  EXPECT_EQ(read_remediation_attempt("{" + all + R"(,"extra":{"a":1}})"), expected);

  auto missing = remediation_attempt_from_json(Json::parse(
      R"({"command_id":"fix-flush-dns","label":"x","success":true,"message":"Done."})"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "missing field `attempted_at`");
  auto changed = Json::parse("{" + all + "}");
  changed["success"] = "yes";
  auto wrong = remediation_attempt_from_json(changed);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid type: string \"yes\", expected a boolean");
  EXPECT_FALSE(remediation_attempt_from_json(Json::array()));

  // A parsed Json object holds one value per key, so a repeated field can be noticed only while
  // reading the text itself.
  auto twice = read_remediation_attempt("{" + all + R"(,"label":"again"})");
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "duplicate field `label`");
  auto text_missing = read_remediation_attempt(R"({"command_id":"a","label":"b","success":false,"message":"c"})");
  ASSERT_FALSE(text_missing);
  EXPECT_EQ(text_missing.error().message, "missing field `attempted_at`");
}

}  // namespace
