// The diagnostics commands against the real vantory-helper, running as root in this test's own
// private mount namespace (so on its compiled-in socket path), through the command registry; the
// application's own checks probe nothing beyond loopback (a network namespace of its own).
#include <chrono>
#include <cstdlib>
#include <future>
#include <string_view>

#include <gtest/gtest.h>

#include "app/commands/diagnostics.hpp"
#include "app/registry/command_registry.hpp"
#include "tests/app/diagnostics/offline.hpp"
#include "tests/app/diagnostics/test_checks.hpp"
#include "tests/support/helper/sandbox_harness.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::app::registry::CommandRegistry;
using vantory::app::registry::CommandResult;
using vantory::app::vpn::VpnManager;
using Json = nlohmann::ordered_json;
namespace diag = vantory::app::diagnostics;
namespace cmds = vantory::app::commands::diagnostics;
namespace reg = vantory::app::registry;

// Drives the diagnostics in two ways: by calling run_diagnostics directly with a check that
// records its context, and by name through the command registry with the application's checks.
class DiagnosticsWithRealHelper : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(runtime);
    app.manage(manager);
  }
  // Turns the registry's callback reply into a plain return value. A name that is not dispatched
  // gives "not found", a reply that takes longer than 120 seconds gives "<no answer>", and
  // otherwise the command's own result or error is returned.
  CommandResult invoke(const std::string& name, Json args) {
    // Shared with the reply callback, because after a timeout the reply may still arrive when this
    // function has returned. A promise can be set once, so a command has to reply no more than
    // once.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    vantory::shell::Reply reply{[promise](CommandResult r) { promise->set_value(std::move(r)); }};
    if (!registry.dispatch(app, name, std::move(args), reply)) return std::unexpected("not found");
    if (future.wait_for(120s) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
    return future.get();
  }

  // Declared first because the manager and the registry are both built from *runtime, and members
  // are constructed in this order.
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(2, 16);
  std::shared_ptr<VpnManager> manager = std::make_shared<VpnManager>(*runtime);  // the real socket path
  vantory::testing::FakeApp app;
  CommandRegistry registry{*runtime, reg::application_commands()};
};

TEST_F(DiagnosticsWithRealHelper, ContextComesFromTheRunningHelper) {
  vantory::test::Daemon daemon;
  ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();

  // What the checks see: the helper's own state and validation (no tunnel here).
  diag::DiagnosticContext seen;
  // A factory that run_diagnostics calls for its registry. The one check in it copies the context
  // into seen, which must therefore outlive the run.
  auto recording = [&seen] {
    diag::CheckRegistry registry;
    registry.add(std::make_shared<vantory::testing::TestCheck>(
        vantory::testing::check_table()[0], [&seen](const diag::DiagnosticContext& context, const diag::CheckServices&) {
          seen = context;
          return diag::CheckResult::passed("VT-NET-001", "Internet Connectivity", diag::CheckCategory::Connectivity,
                                           "ok");
        }));
    return registry;
  };
  auto report = cmds::run_diagnostics(std::nullopt, std::nullopt, std::string("Connection timed out."), *manager,
                                      *runtime, recording);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(seen.helper_state, vantory::protocol::ConnectionState::Disconnected);
  // This is what proves that the helper was asked: the state alone reads Disconnected without a
  // helper too, as the next test shows, but there the validation is missing.
  ASSERT_TRUE(seen.validation);
  EXPECT_FALSE(seen.validation->is_connected);
  // The text passed as the third argument has to arrive in two places, the context given to the
  // checks and the report's symptom summary.
  EXPECT_EQ(seen.last_error, "Connection timed out.");
  EXPECT_EQ((*report)["symptom_summary"], "Connection timed out.");
  EXPECT_EQ((*report)["checks"].size(), 1u);

  // Through the registry, with the application's checks.
  auto full = invoke("run_diagnostics", {{"mode", "quick"}, {"configPath", "/nonexistent/lab.ovpn"}});
  ASSERT_TRUE(full) << full.error();
  // The totals are compared with each other rather than with a fixed number, so adding a check to
  // the application does not break this test.
  EXPECT_EQ((*full)["summary"]["total_checks"], (*full)["checks"].size());
  EXPECT_TRUE((*full)["symptom_summary"].is_null());
  auto plan = invoke("get_diagnostic_plan", Json::object());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["total_checks"], (*full)["checks"].size());
  EXPECT_EQ(invoke("run_single_check", {{"code", "VT-CLK-001"}}),
            CommandResult(std::unexpected(std::string("Unknown diagnostic check code: VT-CLK-001"))));
}

TEST_F(DiagnosticsWithRealHelper, NoHelperRunning) {
  // Nothing listens on the socket in this namespace: a context without helper fields, a report.
  diag::DiagnosticContext seen;
  auto recording = [&seen] {
    diag::CheckRegistry registry;
    registry.add(std::make_shared<vantory::testing::TestCheck>(
        vantory::testing::check_table()[0], [&seen](const diag::DiagnosticContext& context, const diag::CheckServices&) {
          seen = context;
          return diag::CheckResult::passed("VT-NET-001", "Internet Connectivity", diag::CheckCategory::Connectivity,
                                           "ok");
        }));
    return registry;
  };
  auto report = cmds::run_diagnostics(std::nullopt, std::nullopt, std::nullopt, *manager, *runtime, recording);
  ASSERT_TRUE(report) << report.error();
  EXPECT_FALSE(seen.validation);
  EXPECT_TRUE(seen.helper_logs.empty());
  // Disconnected is what the context holds when no helper answers, so code that reads it cannot
  // tell an idle helper from an absent one by this field.
  EXPECT_EQ(seen.helper_state, vantory::protocol::ConnectionState::Disconnected);
  auto through_registry = invoke("run_diagnostics", Json::object());
  ASSERT_TRUE(through_registry) << through_registry.error();
}

}  // namespace

int main(int argc, char** argv) {
  // Once, before the program moves itself into the sandbox (the namespace is kept across exec).
  const char* inside = std::getenv("VANTORY_IN_SANDBOX");
  // The program passes here twice. On the first pass the variable is not "1" and the network
  // namespace is entered; after the exec it is "1" and the step is skipped, since the process is
  // already inside.
  if (!vantory::testing::listing_tests(argc, argv) && !(inside && std::string_view(inside) == "1") &&
      !vantory::testing::enter_offline_network())
    return 1;
  return vantory::test::sandbox_main(argc, argv);
}
