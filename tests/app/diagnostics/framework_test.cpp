// The check framework: the one should_run rule with its symptom test, the plan, and the
// application's registry against the fixed table of checks.
#include <gtest/gtest.h>

#include "app/diagnostics/registry.hpp"
#include "tests/app/diagnostics/test_checks.hpp"

namespace {

using namespace vantory::app::diagnostics;
using vantory::protocol::ConnectionState;
using vantory::protocol::LogEntry;
using vantory::testing::check_table;
using vantory::testing::table_registry;

// Baseline for the tests here: no last error, no logs and a helper state that is no symptom, so
// whatever a test sets afterwards is the only possible cause of one. The platform is Linux so that
// Linux-only checks can be planned.
DiagnosticContext quiet_context() {
  DiagnosticContext context;
  context.platform = PlatformInfo{"linux", "12", "x86_64"};
  return context;
}

std::vector<LogEntry> info_logs(std::size_t count) {
  std::vector<LogEntry> logs;
  // Ids fall from count to 1, so index 0 is the newest entry, as in the helper's own order. For a
  // count of 3 the ids are 3, 2, 1.
  for (std::size_t i = 0; i < count; ++i) logs.push_back({count - i, "2026-12-16 10:00:00", "INFO", "all fine"});
  return logs;
}

std::vector<std::string> codes(const DiagnosticPlan& plan) {
  std::vector<std::string> out;
  for (const auto& c : plan.checks) out.push_back(c.code);
  return out;
}

TEST(DiagnosticsFramework, SymptomRule) {
  // Builds a fresh context for each call, so one expectation's change can't leak into the next.
  auto with = [](auto change) {
    auto context = quiet_context();
    change(context);
    return has_symptom(context);
  };
  EXPECT_FALSE(with([](DiagnosticContext&) {}));
  EXPECT_TRUE(with([](DiagnosticContext& c) { c.last_error = "Connection timed out."; }));
  EXPECT_FALSE(with([](DiagnosticContext& c) { c.last_error = "   \t\n"; }));
  // Trimming only ASCII blanks would leave the two bytes of this character and report a symptom.
  EXPECT_FALSE(with([](DiagnosticContext& c) { c.last_error = "\xc2\xa0 "; }));  // no-break space
  EXPECT_FALSE(with([](DiagnosticContext& c) { c.last_error = ""; }));
  EXPECT_TRUE(with([](DiagnosticContext& c) { c.helper_state = ConnectionState::Error; }));
  EXPECT_FALSE(with([](DiagnosticContext& c) { c.helper_state = ConnectionState::Connecting; }));
  EXPECT_FALSE(with([](DiagnosticContext& c) { c.helper_state = ConnectionState::Connected; }));

  // Levels compared in upper case; messages searched in lower case; only the newest 50 entries.
  struct LogCase {
    // Position in the newest-first list, where 0 is the newest; it must stay below the 200 entries
    // built in the loop.
    std::size_t index;
    std::string level;
    std::string message;
    bool symptom;
  };
  // Index 49 is the last entry inside the window and 50 the first outside it. ERRORS shows that
  // the whole level must match, not a prefix. The INFO rows can only count through their message,
  // and the last row repeats a matching message beyond the window.
  const LogCase cases[] = {
      {0, "error", "x", true},
      {0, "ERROR", "x", true},
      {0, "Fatal", "x", true},
      {0, "WARN", "x", false},
      {0, "ERRORS", "x", false},
      {49, "error", "x", true},
      {50, "ERROR", "x", false},
      {10, "INFO", "AUTH: Received control message: AUTH_FAILED", true},
      {10, "INFO", "TLS Error: TLS key negotiation failed", true},
      {10, "INFO", "a Fatal Error occurred", true},
      {10, "INFO", "TCP: connect to [AF_INET]1.2.3.4:443 failed: Connection timed out", true},
      {10, "INFO", "connection timedout", false},
      {60, "INFO", "AUTH_FAILED", false},
  };
  for (const auto& c : cases) {
    auto context = quiet_context();
    context.helper_logs = info_logs(200);
    context.helper_logs[c.index].level = c.level;
    context.helper_logs[c.index].message = c.message;
    EXPECT_EQ(has_symptom(context), c.symptom) << c.index << " " << c.level << " " << c.message;
  }
  // Fewer than 50 entries: all of them count.
  auto few = quiet_context();
  few.helper_logs = info_logs(3);
  // Index 2 is the oldest of the three, so the scan has to reach the end of a short list.
  few.helper_logs[2].level = "error";
  EXPECT_TRUE(has_symptom(few));
}

TEST(DiagnosticsFramework, SymptomSummary) {
  auto context = quiet_context();
  EXPECT_EQ(context.symptom_summary(), std::nullopt);
  context.last_error = "  ";
  EXPECT_EQ(context.symptom_summary(), std::nullopt);
  // The blank last_error is still set here, so the state texts below also show that blank text
  // doesn't hide the state.
  context.helper_state = ConnectionState::Connected;
  EXPECT_EQ(context.symptom_summary(),
            "The VPN tunnel appears to be up. Diagnostics are checking for post-connect issues.");
  context.helper_state = ConnectionState::Connecting;
  EXPECT_EQ(context.symptom_summary(), "The VPN is attempting to connect but has not completed yet.");
  context.helper_state = ConnectionState::Error;
  EXPECT_EQ(context.symptom_summary(), "The previous VPN connection attempt failed.");
  // The state is still Error, so this shows that a real error text, trimmed, takes precedence over
  // the state's sentence.
  context.last_error = "  Connection timed out.\n";
  EXPECT_EQ(context.symptom_summary(), "Connection timed out.");
}

TEST(DiagnosticsFramework, PlanWithoutAndWithSymptom) {
  auto registry = table_registry();
  auto context = quiet_context();
  auto plan = registry.plan_for_context(context);
  // Order matters in this comparison: VT-ENV-003 stays last instead of joining the other
  // environment checks.
  EXPECT_EQ(codes(plan), (std::vector<std::string>{"VT-NET-001", "VT-NET-002", "VT-ENV-001", "VT-ENV-002",
                                                   "VT-CFG-001", "VT-ADP-001", "VT-ENV-003"}));
  EXPECT_EQ(plan.total_checks, 7u);
  EXPECT_EQ(plan.checks.back(),
            (DiagnosticPlanCheck{"VT-ENV-003", "Linux Prerequisites", CheckCategory::Environment, "linux"}));
  EXPECT_EQ(plan.checks.front().platform, std::nullopt);

  context.last_error = "AUTH_FAILED";
  plan = registry.plan_for_context(context);
  // Stops the test on a wrong count, because the loop below indexes sixteen entries.
  ASSERT_EQ(plan.total_checks, 16u);
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(plan.checks[i].code, check_table()[i].code);

  // On another system the Linux-only check is not planned, symptom or not.
  context.platform.os = "macos";
  // last_error is still set, so the sixteen checks lose just the Linux-only one.
  plan = registry.plan_for_context(context);
  EXPECT_EQ(plan.total_checks, 15u);
  EXPECT_EQ(plan.checks.back().code, "VT-LOG-001");

  // An empty registry plans nothing.
  EXPECT_EQ(CheckRegistry().plan_for_context(context), (DiagnosticPlan{0, {}}));
}

// Whatever the application registers so far stands in the table's order with the table's
// code, name, category, run mode and platforms; once every area has landed it is all sixteen.
TEST(DiagnosticsFramework, ApplicationRegistryFollowsTheTable) {
  auto registry = CheckRegistry::default_registry();
  const auto& table = check_table();
  // Moves only forward. Unregistered rows are skipped, but a check placed too early makes the
  // search for its predecessor run off the end: with rows 0, 2, 1, next is 3 when row 1 is sought.
  std::size_t next = 0;
  for (const auto& check : registry.checks()) {
    while (next < table.size() && check->code() != table[next].code) ++next;
    ASSERT_LT(next, table.size()) << check->code() << " is not in the table or out of order";
    const auto& row = table[next];
    EXPECT_EQ(check->name(), row.name);
    EXPECT_EQ(check->category(), row.category) << row.code;
    EXPECT_EQ(check->run_mode(), row.mode) << row.code;
    auto platforms = check->platforms();
    // Must hold before platforms[0] is read.
    ASSERT_EQ(platforms.size(), 1u) << row.code;
    EXPECT_EQ(platforms[0], row.linux_only ? "linux" : "all") << row.code;
    // Stepping past the matched row makes a second registration of the same code fail too.
    ++next;
  }
}

// Every row of the table is registered, once, in the table's order: no check left out.
TEST(DiagnosticsFramework, ApplicationRegistryHoldsExactlyTheSixteenChecks) {
  auto registry = CheckRegistry::default_registry();
  std::vector<std::string> registered;
  for (const auto& check : registry.checks()) registered.emplace_back(check->code());
  std::vector<std::string> expected;
  for (const auto& row : check_table()) expected.emplace_back(row.code);
  // Pins the table itself: if a row and its check were both removed, the two lists would still be
  // equal.
  ASSERT_EQ(expected.size(), 16u);
  EXPECT_EQ(registered, expected);
}

}  // namespace
