// The whole-run deadline (shortened to 2 s in this suite).
#include "app/diagnostics/engine.hpp"

#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "tests/app/diagnostics/test_checks.hpp"

namespace {

using namespace vantory::app::diagnostics;
using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::testing::CheckRow;
using vantory::testing::TestCheck;

const vantory::protocol::HelperClient kNoHelper("/tmp/vantory-diag-deadline-no-helper.sock");

DiagnosticContext quiet_context() {
  DiagnosticContext context;
  context.platform = PlatformInfo{"linux", "12", "x86_64"};
  return context;
}

CheckRow row(const char* code) { return {code, "Check", CheckCategory::Connectivity, CheckRunMode::Always, false}; }

// A check that outlives the run's deadline (2 s here) is cut and reported as skipped; later
// checks are not started; the report comes at once. The cut check ends by itself afterwards.
TEST(DiagnosticsDeadline, CutsAHangingCheck) {
  Runtime runtime{1, 4};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  CheckRegistry registry;
  registry.add(std::make_shared<TestCheck>(row("VT-NET-001")));
  registry.add(std::make_shared<TestCheck>(
      CheckRow{"VT-NET-002", "DNS Resolution", CheckCategory::Connectivity, CheckRunMode::Always, false},
      [released, finished](const DiagnosticContext& context, const CheckServices&) {
        released.wait_for(20s);  // a probe far longer than the run may take
        *finished = true;
        return CheckResult::passed("VT-NET-002", "DNS Resolution", CheckCategory::Connectivity,
                                   context.platform.os);  // still reads its context after the cut
      }));
  auto third = std::make_shared<TestCheck>(row("VT-ENV-001"));
  registry.add(third);
  DiagnosticEngine engine(std::move(registry), kNoHelper, &runtime);

  auto report = [&] {
    auto context = quiet_context();
    return engine.run(context);
  }();  // the caller's context is gone when the cut check goes on
  ASSERT_EQ(report.checks.size(), 3u);
  EXPECT_EQ(report.checks[0].code, "VT-NET-001");
  EXPECT_EQ(report.checks[0].status, CheckStatus::Passed);
  const std::string cut = "This check was stopped because the diagnostics run reached its time limit of 2 seconds.";
  for (std::size_t i : {1u, 2u}) {
    EXPECT_EQ(report.checks[i].status, CheckStatus::Skipped);
    EXPECT_EQ(report.checks[i].message, cut);
    EXPECT_EQ(report.checks[i].severity, Severity::Info);
  }
  EXPECT_EQ(report.checks[1].code, "VT-NET-002");
  EXPECT_EQ(report.checks[1].name, "DNS Resolution");
  EXPECT_EQ(report.checks[2].code, "VT-ENV-001");
  EXPECT_EQ(third->runs, 0);
  EXPECT_EQ(report.summary.skipped, 2u);
  EXPECT_FALSE(*finished);
  release->set_value();
  EXPECT_TRUE([&] {
    for (int i = 0; i < 500 && !*finished; ++i) std::this_thread::sleep_for(10ms);
    return finished->load();
  }());
}

TEST(DiagnosticsDeadline, AlsoBoundsASingleCheck) {
  Runtime runtime{1, 2};
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  CheckRegistry registry;
  registry.add(std::make_shared<TestCheck>(row("VT-NET-001"), [released](auto&, auto&) {
    released.wait_for(20s);
    return CheckResult::passed("VT-NET-001", "Check", CheckCategory::Connectivity, "late");
  }));
  auto result = DiagnosticEngine(std::move(registry), kNoHelper, &runtime).run_single("VT-NET-001", quiet_context());
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, CheckStatus::Skipped);
  EXPECT_EQ(result->message, "This check was stopped because the diagnostics run reached its time limit of 2 seconds.");
  EXPECT_GE(result->duration_ms, 2000u);
  release->set_value();
}

}  // namespace
