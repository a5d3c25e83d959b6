// The engine over checks written for the tests: report order, hypotheses, durations, the log
// lines, run_single's lookup.
#include "app/diagnostics/engine.hpp"

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "tests/app/diagnostics/test_checks.hpp"
#include "tests/support/log/log_capture.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::testing::check_table;
using vantory::testing::CheckRow;
using vantory::testing::TestCheck;

// Runs the diagnostics engine over checks scripted in the tests, so that a result depends on the
// script and not on the machine. Two tests hand ready-made results straight to sort_report_order
// and rank_hypotheses. The others fill a CheckRegistry with TestCheck objects, move it into a
// DiagnosticEngine and read back a whole report or one result. The context decides which checks
// are planned: without last_error the on-symptom checks stay out, with it they come in. The client
// below completes the engine's constructor; the scripted check bodies ignore the services they are
// handed.
const vantory::protocol::HelperClient kNoHelper("/tmp/vantory-diag-engine-no-helper.sock");

// Leaves last_error unset, which is what keeps on-symptom checks out of the plan. Tests that need
// a symptom set it on their own copy.
DiagnosticContext quiet_context() {
  DiagnosticContext context;
  context.platform = PlatformInfo{"linux", "12", "x86_64"};
  return context;
}

// The mode defaults to Always so that a check built from this row is planned even with the quiet
// context.
CheckRow row(const char* code, CheckRunMode mode = CheckRunMode::Always) {
  return {code, "Check", CheckCategory::Connectivity, mode, false};
}

// Starts from a passed result and overwrites three fields, which allows any mix of status,
// severity and confidence. Name and message are derived from the code: "rich" gives "Name rich"
// and "message of rich", and the hypothesis test relies on both.
CheckResult make(CheckStatus status, Severity severity, Confidence confidence, std::string code) {
  CheckResult r = CheckResult::passed(code, "Name " + code, CheckCategory::Routing, "message of " + code);
  r.status = status;
  r.severity = severity;
  r.confidence = confidence;
  return r;
}

std::vector<std::string> codes(const std::vector<CheckResult>& results) {
  std::vector<std::string> out;
  for (const auto& r : results) out.push_back(r.code);
  return out;
}

TEST(DiagnosticsEngine, ReportOrder) {
  using S = CheckStatus;
  using V = Severity;
  using C = Confidence;
  // The input is shuffled on purpose: fhigh stands behind fmed and must overtake it by severity,
  // while wcrit is Critical but must still land behind all three failures, because status is
  // compared before severity.
  std::vector<CheckResult> results = {
      make(S::Passed, V::Info, C::Confirmed, "pass1"),   make(S::Skipped, V::Info, C::Inconclusive, "skip"),
      make(S::Failed, V::Medium, C::Confirmed, "fmed"),  make(S::Unknown, V::Info, C::Possible, "unknown"),
      make(S::Warning, V::Critical, C::Likely, "wcrit"), make(S::Failed, V::High, C::Possible, "fhigh"),
      make(S::Passed, V::Info, C::Confirmed, "pass2"),   make(S::Failed, V::Medium, C::Possible, "fmed2"),
  };
  // The status order is Failed, Warning, Unknown, Passed, Skipped. Results equal in status and
  // severity keep their input order, so pass1 stays ahead of pass2; the sort has to remain stable.
  sort_report_order(results);
  // Confidence plays no part: fmed and fmed2 keep their order.
  EXPECT_EQ(codes(results), (std::vector<std::string>{"fhigh", "fmed", "fmed2", "wcrit", "unknown", "pass1", "pass2",
                                                      "skip"}));
}

TEST(DiagnosticsEngine, Hypotheses) {
  using S = CheckStatus;
  using V = Severity;
  using C = Confidence;
  // Equal failures: the hypotheses put the more confident first; the report keeps registry order.
  std::vector<CheckResult> equal = {make(S::Failed, V::High, C::Possible, "a"), make(S::Failed, V::High, C::Confirmed, "b")};
  sort_report_order(equal);
  EXPECT_EQ(codes(equal), (std::vector<std::string>{"a", "b"}));
  auto ranked = rank_hypotheses(equal);
  ASSERT_EQ(ranked.size(), 2u);
  EXPECT_EQ(ranked[0].check_code, "b");
  EXPECT_EQ(ranked[1].check_code, "a");

  // Just failures and warnings can become hypotheses. The Unknown result is left out in spite of
  // its High severity, and with no candidate the list is empty.
  EXPECT_TRUE(rank_hypotheses({make(S::Passed, V::Info, C::Confirmed, "p"), make(S::Skipped, V::Info, C::Inconclusive, "s"),
                               make(S::Unknown, V::High, C::Likely, "u")})
                  .empty());

  // Five candidates for three places. f2 leads by severity; f1, f3 and f4 tie and keep their input
  // order, so f4 falls off the end. The warning w is dropped too, although it is Critical and
  // Confirmed, because failures rank first.
  std::vector<CheckResult> five = {make(S::Warning, V::Critical, C::Confirmed, "w"), make(S::Failed, V::Low, C::Likely, "f1"),
                                   make(S::Failed, V::High, C::Likely, "f2"), make(S::Failed, V::Low, C::Likely, "f3"),
                                   make(S::Failed, V::Low, C::Likely, "f4")};
  ranked = rank_hypotheses(five);
  ASSERT_EQ(ranked.size(), 3u);
  EXPECT_EQ(ranked[0].check_code, "f2");
  EXPECT_EQ(ranked[1].check_code, "f1");
  EXPECT_EQ(ranked[2].check_code, "f3");

  // The members: next step from the first fix, else the detail (even empty), else the fallback.
  auto rich = make(S::Failed, V::High, C::Likely, "rich");
  // Six items are added but the hypothesis carries the first four, so e5 and e6 are lost. The flag
  // is true for e2 alone, which shows that it is copied along with label and value.
  for (int i = 1; i <= 6; ++i) rich.with_evidence("e" + std::to_string(i), "v", i == 2);
  // Detail and fixes are both present here, so next_step shows which wins: the description of the
  // first fix, not the detail text. The labels of all three fixes go into likely_fixes in the
  // order they were added.
  rich.with_detail("detail text")
      .with_remediation(Remediation::user_action("L1", "first description"))
      .with_remediation(Remediation::auto_fix("L2", "d2", FixId::FlushDns))
      .with_remediation(Remediation::contact_support("L3", "d3"));
  auto h = rank_hypotheses({rich}).at(0);
  EXPECT_EQ(h.title, "Name rich");
  EXPECT_EQ(h.why_it_fits, "message of rich");
  EXPECT_EQ(h.severity, V::High);
  EXPECT_EQ(h.confidence, C::Likely);
  ASSERT_EQ(h.supporting_evidence.size(), 4u);
  EXPECT_EQ(h.supporting_evidence[1], (Evidence{"e2", "v", true}));
  EXPECT_EQ(h.supporting_evidence[3].label, "e4");
  EXPECT_EQ(h.next_step, "first description");
  EXPECT_EQ(h.likely_fixes, (std::vector<std::string>{"L1", "L2", "L3"}));
  EXPECT_EQ(h.verification, "Apply the least risky fix first, then rerun diagnostics and retry the VPN connection.");

  auto detail_only = make(S::Warning, V::Low, C::Likely, "d");
  detail_only.with_detail("");
  EXPECT_EQ(rank_hypotheses({detail_only}).at(0).next_step, "");
  auto bare = make(S::Warning, V::Low, C::Likely, "bare");
  h = rank_hypotheses({bare}).at(0);
  EXPECT_EQ(h.next_step, "Review the evidence and rerun diagnostics after the next change.");
  EXPECT_TRUE(h.likely_fixes.empty());
  EXPECT_TRUE(h.supporting_evidence.empty());
}

TEST(DiagnosticsEngine, RunsThePlannedChecksInOrderAndReports) {
  Runtime runtime{1, 8};
  std::vector<std::string> ran;
  // Guards ran, which is written from inside the checks and so possibly on a runtime thread. Both
  // are captured by reference and are declared before the registry and the engine, so they outlive
  // the checks.
  std::mutex mutex;
  CheckRegistry registry;
  for (const auto& r : check_table()) {
    // r is captured by copy because the lambda is called long after this loop, when a reference
    // into the table could have gone stale.
    registry.add(std::make_shared<TestCheck>(r, [&, r](const DiagnosticContext&, const CheckServices&) {
      std::lock_guard lock(mutex);
      ran.push_back(r.code);
      auto result = CheckResult::passed(r.code, r.name, r.category, "ok");
      result.duration_ms = 999999;  // the engine measures its own
      if (std::string_view(r.code) == "VT-ENV-002")
        result = CheckResult::failed(r.code, r.name, r.category, Severity::Medium, Confidence::Likely, "env2 broken");
      if (std::string_view(r.code) == "VT-CFG-001")
        result = CheckResult::failed(r.code, r.name, r.category, Severity::High, Confidence::Likely, "cfg broken");
      if (std::string_view(r.code) == "VT-ADP-001")
        result = CheckResult::warning(r.code, r.name, r.category, Severity::Critical, Confidence::Likely, "adp odd");
      if (std::string_view(r.code) == "VT-NET-002")
        result = CheckResult::skipped(r.code, r.name, r.category, "no host");
      return result;
    }));
  }
  DiagnosticEngine engine(std::move(registry), kNoHelper, &runtime);

  // Must exist before the run, since the assertions below look for lines that the run itself
  // writes.
  vantory::test::LogCapture logs;
  auto report = engine.run(quiet_context());
  // Without a symptom: the seven checks that always run, one after another, in registry order.
  EXPECT_EQ(ran, (std::vector<std::string>{"VT-NET-001", "VT-NET-002", "VT-ENV-001", "VT-ENV-002", "VT-CFG-001",
                                           "VT-ADP-001", "VT-ENV-003"}));
  // VT-CFG-001 ran after VT-ENV-002 but leads as the High failure against a Medium one. The
  // Critical warning follows, then the three passed checks in registry order, and the skipped one
  // comes last.
  EXPECT_EQ(codes(report.checks), (std::vector<std::string>{"VT-CFG-001", "VT-ENV-002", "VT-ADP-001", "VT-NET-001",
                                                            "VT-ENV-001", "VT-ENV-003", "VT-NET-002"}));
  // The bound lies far below the 999999 that the passing checks wrote, so it fails if the engine
  // keeps a check's own value.
  for (const auto& c : report.checks) EXPECT_LT(c.duration_ms, 60000u) << c.code;
  EXPECT_EQ(report.summary.total_checks, 7u);
  EXPECT_EQ(report.summary.failed, 2u);
  EXPECT_EQ(report.summary.warnings, 1u);
  EXPECT_EQ(report.summary.skipped, 1u);
  EXPECT_EQ(report.summary.passed, 3u);
  // The verdict counts the two failures and not the warning, while the hypotheses below include
  // all three. The top issue is the message of the first result in report order.
  EXPECT_EQ(report.summary.verdict, "We found 2 issues that are likely preventing your connection.");
  EXPECT_EQ(report.summary.top_issue, "cfg broken");
  ASSERT_EQ(report.hypotheses.size(), 3u);
  EXPECT_EQ(report.hypotheses[0].check_code, "VT-CFG-001");
  EXPECT_EQ(report.hypotheses[2].check_code, "VT-ADP-001");
  EXPECT_EQ(report.symptom_summary, std::nullopt);
  EXPECT_EQ(report.platform.os, "linux");
  // A random (version 4) UUID in lower case: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(report.id, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")));
  // The fraction may be missing or have three, six or nine digits, and UTC must be spelled +00:00
  // rather than Z.
  EXPECT_TRUE(std::regex_match(report.timestamp,
                               std::regex(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$)")))
      << report.timestamp;

  auto text = logs.text();
  EXPECT_NE(text.find("info vantory_vpn::diagnostics: Running 7 diagnostic checks (mode: Quick)"), std::string::npos)
      << text;
  EXPECT_NE(text.find("info vantory_vpn::diagnostics: Running check: VPN Config Validation (VT-CFG-001)"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(text, std::regex("Check VT-CFG-001 completed: Failed \\(\\d+ms\\)")));
  EXPECT_TRUE(std::regex_search(text, std::regex("Check VT-NET-002 completed: Skipped \\(\\d+ms\\)")));
  // Skipped checks are counted in the total but not listed: 3 passed, 1 warning and 2 failed make
  // six of the seven. The escaped bytes are a dash in UTF-8.
  EXPECT_TRUE(std::regex_search(
      text, std::regex("Diagnostics complete: 7 checks in \\d+ms \xe2\x80\x94 3 passed, 1 warnings, 2 failed")));

  // With a symptom, all sixteen; the mode only shows in the log line.
  ran.clear();
  auto context = quiet_context();
  context.last_error = "AUTH_FAILED";
  context.mode = DiagnosticMode::Full;
  // The same engine runs a second time, so a run must not use up its registry. ran was cleared
  // first because the checks keep appending to it.
  report = engine.run(context);
  EXPECT_EQ(ran.size(), 16u);
  EXPECT_EQ(report.checks.size(), 16u);
  EXPECT_EQ(report.symptom_summary, "AUTH_FAILED");
  EXPECT_NE(logs.text().find("Running 16 diagnostic checks (mode: Full)"), std::string::npos);
}

TEST(DiagnosticsEngine, RunSingleLooksUpPlannedChecksOnly) {
  Runtime runtime{1, 4};
  auto always = std::make_shared<TestCheck>(row("VT-NET-001"));
  // The sleep gives the measured duration a lower bound of 30 ms, and the made-up 123456 gives it
  // an upper one; the assertions at the end of the test use both.
  auto on_symptom = std::make_shared<TestCheck>(row("VT-CLK-001", CheckRunMode::OnSymptom), [](auto&, auto&) {
    std::this_thread::sleep_for(30ms);
    auto r = CheckResult::passed("VT-CLK-001", "System Clock", CheckCategory::Clock, "fine");
    r.duration_ms = 123456;
    return r;
  });
  CheckRegistry registry;
  registry.add(always);
  registry.add(on_symptom);
  DiagnosticEngine engine(std::move(registry), kNoHelper, &runtime);
  auto context = quiet_context();
  // The lookup is exact: other case, a space on either side, a prefix and an empty code all find
  // nothing. VT-CLK-001 is registered, but without a symptom it is not planned and so is not found
  // either.
  for (const char* code : {"vt-net-001", "VT-NET-001 ", " VT-NET-001", "VT-NET-00", "", "VT-CLK-001"})
    EXPECT_FALSE(engine.run_single(code, context)) << code;
  EXPECT_EQ(on_symptom->runs, 0);
  auto one = engine.run_single("VT-NET-001", context);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->status, CheckStatus::Passed);
  EXPECT_EQ(always->runs, 1);

  context.last_error = "it broke";
  auto clock = engine.run_single("VT-CLK-001", context);
  ASSERT_TRUE(clock);
  EXPECT_EQ(on_symptom->runs, 1);
  EXPECT_EQ(always->runs, 1);  // exactly one check ran
  EXPECT_GE(clock->duration_ms, 30u);
  EXPECT_LT(clock->duration_ms, 123456u);  // measured, not the check's own value
}

TEST(DiagnosticsEngine, AThrowingCheckStillGivesOneResult) {
  Runtime runtime{1, 2};
  CheckRegistry registry;
  // The explicit return type is needed because the body only throws; the lambda would otherwise be
  // deduced to return void.
  registry.add(std::make_shared<TestCheck>(row("VT-NET-001"), [](auto&, auto&) -> CheckResult {
    throw std::runtime_error("bug");
  }));
  auto report = DiagnosticEngine(std::move(registry), kNoHelper, &runtime).run(quiet_context());
  ASSERT_EQ(report.checks.size(), 1u);
  // The exception does not leave run(): it becomes a Skipped result in the check's place, so the
  // report still has one entry per planned check.
  EXPECT_EQ(report.checks[0].status, CheckStatus::Skipped);
  EXPECT_EQ(deadline_message(60000ms),
            "This check was stopped because the diagnostics run reached its time limit of 60 seconds.");
}

}  // namespace
