// The three diagnostics commands: through the command registry (argument decoding, errors, the
// log line, a helper that never answers) and through their handlers with checks written for
// the tests (the code lookup, the generic form, the plan). The application's own checks run
// here too, in a network namespace with only loopback.
#include "app/commands/diagnostics.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/registry/command_registry.hpp"
#include "tests/app/diagnostics/offline.hpp"
#include "tests/app/diagnostics/test_checks.hpp"
#include "tests/support/helper/fake_helper.hpp"
#include "tests/support/log/log_capture.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::app::registry::CommandRegistry;
using vantory::app::registry::CommandResult;
using vantory::app::vpn::VpnManager;
using vantory::testing::check_table;
using vantory::testing::FakeApp;
using vantory::testing::FakeHelper;
using vantory::testing::TestCheck;
using Json = nlohmann::ordered_json;
namespace diag = vantory::app::diagnostics;
namespace cmds = vantory::app::commands::diagnostics;
namespace protocol = vantory::protocol;
namespace reg = vantory::app::registry;

// Answers as a helper with no connection would, covering the exchanges the diagnostics make. Other
// commands get an error, so a test that causes an unplanned request sees a failure and not an
// invented success.
std::optional<protocol::HelperResponse> idle_helper(const protocol::HelperCommand& c) {
  if (std::holds_alternative<protocol::cmd::Ping>(c)) return protocol::resp::Pong{};
  if (std::holds_alternative<protocol::cmd::GetLogs>(c)) return protocol::resp::Logs{};
  if (std::holds_alternative<protocol::cmd::Status>(c))
    return protocol::resp::ConnectionState{protocol::ConnectionState::Disconnected};
  if (std::holds_alternative<protocol::cmd::ValidateConnection>(c)) return protocol::resp::ValidationResult{};
  return protocol::resp::Error{"unexpected"};
}

// A socket whose queue takes connections that are never answered: a helper that is stuck.
class SilentSocket {
 public:
  // Binds and listens but does not accept. The kernel completes a connect to a Unix stream socket
  // while there is room in the queue, so a client connects, sends its request and then waits for a
  // reply that does not come.
  SilentSocket() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/vantory-diag-silent-XXXXXX";
    dir_ = ::mkdtemp(dir);
    path_ = dir_ + "/helper.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a small fixed array; snprintf bounds the copy and ends it with a zero byte. The
    // path built here has 43 characters, well within it.
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    // The queue of 64 leaves room for the unaccepted connections of several commands, which stay
    // in it for the life of the object.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0)
      throw std::runtime_error("cannot listen");
  }
  ~SilentSocket() {
    ::close(fd_);
    // Closing a bound Unix socket leaves its file behind, so the directory is removed with
    // everything in it.
    std::filesystem::remove_all(dir_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string dir_, path_;
  int fd_ = -1;
};

// Joins a runtime, an app holding managed state, a command registry and a fake helper, so that a
// test can send a command by name as the user interface would and wait for its answer.
class DiagnosticsCommands : public ::testing::Test {
 protected:
  // Makes a manager that talks to the given socket and hands it to the app. SetUp uses it for the
  // fake helper; a test may call it again to move later commands to another socket.
  void use_helper(const std::string& socket) {
    manager = std::make_shared<VpnManager>(*runtime, protocol::HelperClient(socket));
    app.manage(manager);
  }
  // Turns the reply callback into a blocking call. An unknown command and a missing answer come
  // back as error texts of their own, so a comparison with an expected result fails readably and
  // does not hang.
  CommandResult invoke(const std::string& name, Json args, std::chrono::milliseconds limit = 20s) {
    // The callback shares ownership of the promise: an answer that arrives after the wait has
    // timed out still has a live promise to write to.
    auto promise = std::make_shared<std::promise<CommandResult>>();
    auto future = promise->get_future();
    vantory::shell::Reply reply{[promise](CommandResult r) { promise->set_value(std::move(r)); }};
    if (!registry.dispatch(app, name, std::move(args), reply)) return std::unexpected("not found");
    if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
    return future.get();
  }

  // One task thread: a command that blocked it would hold up get_vpn_status.
  std::shared_ptr<Runtime> runtime = std::make_shared<Runtime>(1, 16);
  // Members are built in the order of declaration, and the registry below is given *runtime when
  // it is built, so the runtime has to stay above it.
  FakeApp app;
  std::shared_ptr<VpnManager> manager;
  CommandRegistry registry{*runtime, reg::application_commands()};
  // The test framework builds a new fixture for each test, so the commands recorded here come from
  // the current test alone.
  FakeHelper helper{idle_helper};

  void SetUp() override {
    // The runtime and the manager are what commands look up in the app; without them a command
    // ends in the state error that the argument test checks on a bare app.
    app.manage(runtime);
    use_helper(helper.socket_path());
  }
};

TEST_F(DiagnosticsCommands, AreBoundAndDecodeTheirArguments) {
  for (const char* name : {"run_diagnostics", "get_diagnostic_plan", "run_single_check"})
    EXPECT_TRUE(registry.contains(name)) << name;

  // Created before the first command, so that a log line written by a call that should have been
  // refused would be caught.
  vantory::test::LogCapture logs;
  // Wraps a text as a failed result, which lets the table compare whole results and not just error
  // strings.
  auto fail = [](std::string text) -> CommandResult { return std::unexpected(std::move(text)); };
  struct Case {
    std::string command;
    Json args;
    CommandResult expected;
  };
  // Each row spoils an argument and expects the exact text, with the argument and command named.
  // Mode names are case-sensitive, and a wrong word reads differently from a wrong type: "Quick"
  // is an unknown variant, while 1 is an invalid type. A missing code and a null code also differ,
  // as code is required.
  const Case cases[] = {
      {"run_diagnostics", {{"mode", "Quick"}},
       fail("invalid args `mode` for command `run_diagnostics`: unknown variant `Quick`, expected `quick` or `full`")},
      {"get_diagnostic_plan", {{"mode", "FULL"}},
       fail("invalid args `mode` for command `get_diagnostic_plan`: unknown variant `FULL`, expected `quick` or "
            "`full`")},
      {"run_diagnostics", {{"mode", "quick"}, {"configPath", 7}},
       fail("invalid args `configPath` for command `run_diagnostics`: invalid type: integer `7`, expected a string")},
      {"run_diagnostics", {{"lastError", true}},
       fail("invalid args `lastError` for command `run_diagnostics`: invalid type: boolean `true`, expected a "
            "string")},
      // The first failing argument decides.
      {"run_diagnostics", {{"mode", 1}, {"configPath", 7}},
       fail("invalid args `mode` for command `run_diagnostics`: invalid type: integer `1`, expected enum "
            "DiagnosticMode")},
      {"run_single_check", Json::object(),
       fail("invalid args `code` for command `run_single_check`: command run_single_check missing required key "
            "code")},
      {"run_single_check", {{"code", nullptr}},
       fail("invalid args `code` for command `run_single_check`: invalid type: null, expected a string")},
      {"run_single_check", {{"code", "VT-NET-001"}, {"lastError", 3}},
       fail("invalid args `lastError` for command `run_single_check`: invalid type: integer `3`, expected a string")},
  };
  for (const auto& c : cases) EXPECT_EQ(invoke(c.command, c.args), c.expected) << c.command << " " << c.args.dump();
  // Nothing was built: the helper was never asked, nothing was logged.
  EXPECT_TRUE(helper.names().empty());
  // The handler logs this line when it runs, so its absence shows that decoding failed first.
  EXPECT_EQ(logs.text().find("Running diagnostics"), std::string::npos);

  // Without a connection object or runtime the shell's state error comes back.
  FakeApp bare;
  // Kept in a variable because the iterator found below points into it.
  auto all = reg::application_commands();
  auto run = std::ranges::find_if(all, [](auto& c) { return c.name == "run_diagnostics"; });
  // Calls the command entry directly, past the registry, so that the app can be one that manages
  // nothing. Empty arguments decode well, which leaves the state lookup as the cause of failure.
  auto refused = run->run(Json::object(), bare);
  ASSERT_FALSE(refused);
  // The bare app lacks the runtime too, but the error names the manager. Just the start is
  // compared, so the remainder of the text is free to change.
  EXPECT_TRUE(refused.error().starts_with("state not managed for field `vpnManager` on command `run_diagnostics`"))
      << refused.error();
}

TEST_F(DiagnosticsCommands, RunAndPlanThroughTheRegistry) {
  vantory::test::LogCapture logs;
  // Arguments left out and arguments given as null must mean the same: quick mode, no
  // configuration and no symptom.
  for (Json args : {Json::object(), Json{{"mode", nullptr}, {"configPath", nullptr}, {"lastError", nullptr}}}) {
    auto report = invoke("run_diagnostics", args);
    ASSERT_TRUE(report) << report.error();
    // Collected in document order. The JSON type keeps insertion order, so this pins the order of
    // the report's fields as well as their names.
    std::vector<std::string> keys;
    for (auto& [k, v] : report->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "timestamp", "symptom_summary", "checks", "hypotheses", "summary",
                                              "platform", "duration_ms"}));
    EXPECT_TRUE((*report)["symptom_summary"].is_null());
    EXPECT_EQ((*report)["platform"]["os"], "linux");
    // Compared with the list's own size, since these are the application's checks and the test
    // need not know how many there are.
    EXPECT_EQ((*report)["summary"]["total_checks"], (*report)["checks"].size());
  }
  EXPECT_NE(logs.text().find("info vantory_vpn::commands::diagnostics: Running diagnostics (mode: Quick)"),
            std::string::npos)
      << logs.text();
  // Checked before the full run is started; after it, the line would be there for a good reason.
  EXPECT_EQ(logs.text().find("(mode: Full)"), std::string::npos);
  ASSERT_TRUE(invoke("run_diagnostics", {{"mode", "full"}}));
  EXPECT_NE(logs.text().find("Running diagnostics (mode: Full)"), std::string::npos);
  // The helper was asked as the context says: a ping, then logs, state and validation.
  auto names = helper.names();
  // Guards the iterator arithmetic below. The names pile up over all three runs, so the first four
  // belong to the first one and show the order in which its context is gathered.
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"Ping", "GetLogs", "Status", "ValidateConnection"}));

  auto plan = invoke("get_diagnostic_plan", {{"mode", "quick"}, {"configPath", nullptr}});
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ((*plan)["total_checks"], (*plan)["checks"].size());
  EXPECT_EQ(plan->begin().key(), "total_checks");

  // The code must match exactly: lower case and a trailing space are both refused, and the error
  // repeats the text as it was given, space included.
  auto unknown = invoke("run_single_check", {{"code", "vt-net-001"}});
  EXPECT_EQ(unknown, CommandResult(std::unexpected(std::string("Unknown diagnostic check code: vt-net-001"))));
  unknown = invoke("run_single_check", {{"code", "VT-NET-001 "}});
  EXPECT_EQ(unknown, CommandResult(std::unexpected(std::string("Unknown diagnostic check code: VT-NET-001 "))));
}

// A helper that takes the connection and never answers: every command still answers, each
// helper exchange bounded by the client (600 ms in this suite).
TEST_F(DiagnosticsCommands, AHelperThatNeverAnswersStillGivesAnAnswer) {
  SilentSocket silent;
  use_helper(silent.path());
  auto started = std::chrono::steady_clock::now();

  // While runs wait on the helper, the status poll is answered: they are on the blocking pool.
  std::vector<std::future<CommandResult>> pending;
  // Three runs against a runtime with one task thread: if a run held that thread while waiting,
  // the status command could not be served. They are dispatched directly because invoke would wait
  // for each one.
  for (int i = 0; i < 3; ++i) {
    auto promise = std::make_shared<std::promise<CommandResult>>();
    pending.push_back(promise->get_future());
    vantory::shell::Reply reply{[promise](CommandResult r) { promise->set_value(std::move(r)); }};
    ASSERT_TRUE(registry.dispatch(app, "run_diagnostics", Json::object(), reply));
  }
  auto status = invoke("get_vpn_status", Json::object(), 20s);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ((*status)["state"], "disconnected");
  // Makes the status answer mean something: had the first run already finished, nothing would show
  // that the poll was served during its wait. A zero wait just asks for the state.
  EXPECT_EQ(pending[0].wait_for(0s), std::future_status::timeout) << "the runs did not wait on the helper";
  for (auto& f : pending) {
    ASSERT_EQ(f.wait_for(30s), std::future_status::ready);
    // A silent helper must not make the run itself fail; the result has to be a report and not an
    // error.
    EXPECT_TRUE(f.get());
  }

  // The same commands once more, one at a time. The given last error has to appear in the report
  // although the helper supplied nothing.
  auto report = invoke("run_diagnostics", {{"lastError", "Connection timed out."}}, 30s);
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["symptom_summary"], "Connection timed out.");
  auto plan = invoke("get_diagnostic_plan", Json::object(), 30s);
  ASSERT_TRUE(plan) << plan.error();
  auto single = invoke("run_single_check", {{"code", "VT-NOPE-001"}}, 30s);
  EXPECT_EQ(single, CommandResult(std::unexpected(std::string("Unknown diagnostic check code: VT-NOPE-001"))));
  // Bounds the whole test, not a single step: the individual limits above add up to far more than
  // 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
}

// The handlers over a registry of checks written for the tests.
class DiagnosticsHandlers : public DiagnosticsCommands {
 protected:
  // Returns a function that builds a new registry at each call, as the handlers expect. Every
  // check made is also kept in this fixture, so run counts survive the registry that a handler
  // used and threw away.
  cmds::RegistrySource table() {
    return [this] {
      diag::CheckRegistry registry;
      for (const auto& row : check_table()) {
        // The row is captured by copy because the callback is called long after the loop has moved
        // on.
        auto check = std::make_shared<TestCheck>(row, [this, row](const diag::DiagnosticContext& context,
                                                                  const diag::CheckServices&) {
          // Each check that runs overwrites this, so it holds the context of the latest one.
          // Within a single command that is enough to see what the handler passed on.
          seen_context = context;
          // Every test check warns, with one evidence entry and one fix. That makes the counts in
          // the verdict predictable and gives the JSON tests nested records to look at.
          return diag::CheckResult::warning(row.code, row.name, row.category, diag::Severity::High,
                                            diag::Confidence::Likely, "seen")
              .with_evidence("Port", "1194", false)
              .with_remediation(diag::Remediation::auto_fix("Retry", "Try again.", diag::FixId::RetryConnection));
        });
        made.push_back(check);
        registry.add(check);
      }
      return registry;
    };
  }
  // Sums over the checks of every registry built so far, so a test that expects 1 also proves that
  // earlier calls ran nothing.
  int total_runs() const {
    int n = 0;
    for (const auto& c : made) n += c->runs;
    return n;
  }
  std::vector<std::shared_ptr<TestCheck>> made;
  diag::DiagnosticContext seen_context;
};

TEST_F(DiagnosticsHandlers, RunSingleCheckFindsOnlyPlannedChecksByTheirExactCode) {
  // The last code is spelled correctly but is refused as well: its check is planned when there is
  // a symptom, and none is given here. The caller cannot tell that case from a misspelt code.
  for (const std::string code : {"vt-clk-001", "VT-CLK-001 ", "VT-CLK-001"}) {
    auto result = cmds::run_single_check(code, std::nullopt, std::nullopt, *manager, *runtime, table());
    EXPECT_EQ(result, cmds::Result(std::unexpected("Unknown diagnostic check code: " + code)));
  }
  EXPECT_EQ(total_runs(), 0);

  // With a symptom the on-symptom check is planned and runs alone; its context is in full mode.
  auto result = cmds::run_single_check("VT-CLK-001", std::nullopt, std::string("TLS Error"), *manager, *runtime,
                                       table());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(total_runs(), 1);
  // The call takes no mode, so full is the handler's own choice and leaves no check out for being
  // slow.
  EXPECT_EQ(seen_context.mode, diag::DiagnosticMode::Full);
  EXPECT_EQ(seen_context.last_error, "TLS Error");
  // The generic form: members in ascending order of their names, nested records too.
  std::vector<std::string> keys;
  for (auto& [k, v] : result->items()) keys.push_back(k);
  // Unlike the run report, whose fields keep a fixed order of their own, this form is sorted by
  // name at each level. The first keys of the nested records below show the same.
  EXPECT_EQ(keys, (std::vector<std::string>{"category", "code", "confidence", "detail", "duration_ms", "evidence",
                                            "message", "name", "platform", "remediation", "severity", "status"}));
  EXPECT_EQ((*result)["evidence"][0].begin().key(), "is_sensitive");
  EXPECT_EQ((*result)["remediation"][0].begin().key(), "action_type");
  // The enum value given to the fix in the table appears in the JSON as its command text.
  EXPECT_EQ((*result)["remediation"][0]["command_id"], "fix-retry-connection");
  EXPECT_EQ((*result)["code"], "VT-CLK-001");

  // A check that needs no symptom is found with no last error, which shows that the refusals above
  // came from planning and not from the missing argument.
  auto always = cmds::run_single_check("VT-NET-001", std::nullopt, std::nullopt, *manager, *runtime, table());
  ASSERT_TRUE(always);
  EXPECT_EQ((*always)["status"], "warning");
}

TEST_F(DiagnosticsHandlers, PlanAndRunUseTheirContext) {
  char name[] = "/tmp/vantory-diag-cmd-XXXXXX";
  std::string dir = ::mkdtemp(name);
  std::string config = dir + "/lab.ovpn";
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // handler reads it.
  std::ofstream(config) << "client\nremote lab.example 443\nproto tcp\n";

  // No mode means quick, which selects 7 of the test checks. The last of them is tied to Linux,
  // while the first has no platform and gives null.
  auto plan = cmds::get_diagnostic_plan(std::nullopt, std::nullopt, std::nullopt, *manager, table());
  ASSERT_TRUE(plan);
  EXPECT_EQ((*plan)["total_checks"], 7);
  EXPECT_EQ((*plan)["checks"][6]["platform"], "linux");
  EXPECT_TRUE((*plan)["checks"][0]["platform"].is_null());
  // Full mode with both a configuration and a symptom brings in the checks that depend on them,
  // raising the plan from 7 to 16.
  plan = cmds::get_diagnostic_plan(diag::DiagnosticMode::Full, config, std::string("x"), *manager, table());
  EXPECT_EQ((*plan)["total_checks"], 16);
  EXPECT_EQ(total_runs(), 0);  // a plan runs nothing

  // Quick mode again, now with a configuration: still 7 checks. As each one warns, the verdict
  // counts 7 concerns.
  auto report = cmds::run_diagnostics(std::nullopt, config, std::nullopt, *manager, *runtime, table());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["checks"].size(), 7u);
  EXPECT_EQ((*report)["hypotheses"].size(), 3u);
  EXPECT_EQ((*report)["summary"]["verdict"], "We found 7 potential concerns. These may or may not affect your connection.");
  EXPECT_EQ(seen_context.mode, diag::DiagnosticMode::Quick);
  EXPECT_EQ(seen_context.config_path, config);
  // Host, port and protocol were not passed in: they are read from the file's "remote lab.example
  // 443" and "proto tcp" lines while the context is built.
  EXPECT_EQ(seen_context.vpn_server_host, "lab.example");
  EXPECT_EQ(seen_context.vpn_server_port, 443);
  EXPECT_EQ(seen_context.vpn_protocol, "tcp");
  EXPECT_TRUE(seen_context.validation);  // the fake helper answered ValidateConnection
  std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
  // Listing the tests runs none of them and so needs no network namespace. For a real run the
  // switch comes before any test starts, and a failure ends the program with 1, so the
  // application's checks do not run against the host's network. It reads the arguments before
  // InitGoogleTest removes the flags it knows.
  if (!vantory::testing::listing_tests(argc, argv) && !vantory::testing::enter_offline_network()) return 1;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
