/*
 * Drives the command registry the way the page does: a command name and JSON arguments go in, and
 * a value or an error text comes back through a reply. The fixture puts the states the commands
 * need into a fake app, and its invoke helper dispatches one command and blocks until that
 * command's reply has filled a promise. Error texts are mostly compared in full, so a change of
 * wording in the registry or its argument readers shows up here. Some tables change shared state
 * as they run, so their rows must stay in order. The last test fills the blocking pool to show
 * that quick commands still answer.
 */
#include "app/registry/command_registry.hpp"

#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/tray/tray_selection.hpp"
#include "app/vpn/saved_configs.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "tests/support/shell/fake_app.hpp"

namespace {

using namespace std::chrono_literals;
using vantory::app::Runtime;
using vantory::app::registry::Command;
using vantory::app::registry::CommandRegistry;
using vantory::app::registry::CommandResult;
using vantory::app::tray::TraySelectionState;
using vantory::testing::FakeApp;
using Json = nlohmann::ordered_json;
namespace reg = vantory::app::registry;

// The 40 names the page may use.
const std::set<std::string> kKnownNames = {
    "connect_vpn", "disconnect_vpn", "get_vpn_status", "list_configs", "save_config", "remove_config",
    "validate_vpn_connection", "get_vpn_logs", "get_openvpn_path", "set_openvpn_path", "install_helper",
    "start_helper", "uninstall_helper", "check_environment", "check_openvpn_installed", "install_openvpn",
    "get_openvpn_install_info", "check_helper_installed", "check_helper_status", "get_helper_version",
    "get_running_helper_version", "auth_login_browser", "auth_logout", "auth_get_self", "get_user_self",
    "get_bkm_base_url", "get_vpn_servers", "get_vpn_config", "get_running_instances", "submit_feedback",
    "send_analytic_event", "run_diagnostics", "get_diagnostic_plan", "run_single_check", "execute_remediation",
    "generate_support_bundle", "save_support_bundle", "tray_set_selection", "tray_clear_selection",
    "tray_set_protocol"};

// One invocation's answer.
struct Call {
  // Shared because the reply below keeps its own copy of the pointer: a handler that answers after
  // get() has given up, when this Call may be gone, still finds a live promise.
  std::shared_ptr<std::promise<CommandResult>> promise = std::make_shared<std::promise<CommandResult>>();
  // Taken from the promise above, so the two members must stay in this order; members are
  // initialized in the order they are declared.
  std::future<CommandResult> future = promise->get_future();
  // A promise takes one value. A second answer through the same reply would make set_value throw
  // std::future_error on the answering thread.
  vantory::shell::Reply reply{[p = promise](CommandResult r) { p->set_value(std::move(r)); }};

  // Returns the answer, or the error "<no answer>" once the limit has passed, so that a lost reply
  // fails a comparison instead of hanging the test. After an answer was returned the future is
  // spent, so call this once per answered Call.
  CommandResult get(std::chrono::milliseconds limit = 5s) {
    if (future.wait_for(limit) != std::future_status::ready) return std::unexpected(std::string("<no answer>"));
    return future.get();
  }
};

// Supplies an app with managed state and a registry holding the application's own commands. Each
// test gets a new fixture, so a protocol or saved config left by one test never reaches the next.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() {
    // The interface is named explicitly because toy_events asks for its state as EventSink;
    // deduction from the pointer would give AppEventSink instead.
    app.manage<vantory::app::EventSink>(std::make_shared<reg::AppEventSink>(app));
    // The fixture keeps a pointer to the same object, which lets a test read directly what a
    // command has stored, as with tray_state->protocol().
    app.manage(tray_state);
    app.manage(manager);
    app.manage(std::make_shared<vantory::app::vpn::SavedConfigs>());
  }

  // Takes the registry as a parameter so that the toy and busy registries can run against the same
  // fixture app. Errors come from three places: a name that is not bound, a refusal or failure in
  // the command, and the time limit in get().
  CommandResult invoke(const CommandRegistry& registry, const std::string& name, Json args) {
    Call call;
    // An unbound name is reported at once. Waiting on its reply would use up the whole 5 seconds
    // and hide the cause behind "<no answer>".
    if (!registry.dispatch(app, name, std::move(args), call.reply))
      return std::unexpected("Command " + name + " not found");
    return call.get();
  }

  // Declared first and therefore destroyed last, after the manager and the registry that are built
  // with it.
  Runtime runtime{2, 8};
  FakeApp app;
  std::shared_ptr<TraySelectionState> tray_state = std::make_shared<TraySelectionState>();
  // Nothing in these tests listens on this socket path, so results do not depend on a helper
  // running on the machine.
  std::shared_ptr<vantory::app::vpn::VpnManager> manager =
      std::make_shared<vantory::app::vpn::VpnManager>(runtime, vantory::protocol::HelperClient("/tmp/vantory-registry-no-helper.sock"));
  CommandRegistry registry{runtime, reg::application_commands()};
};

TEST_F(RegistryTest, BindsOnlyKnownNamesAndComparesExactly) {
  auto names = registry.names();
  // The set drops repeats, so comparing its size with that of the list reveals a name bound twice.
  std::set<std::string> bound(names.begin(), names.end());
  EXPECT_EQ(bound.size(), names.size()) << "a name is bound twice";
  // Checks one direction only: a bound name must be known, while a known name may be unbound. The
  // three tray names are the ones required to be present.
  for (const auto& name : bound) EXPECT_TRUE(kKnownNames.contains(name)) << name;
  for (const char* name : {"tray_set_selection", "tray_clear_selection", "tray_set_protocol"})
    EXPECT_TRUE(bound.contains(name)) << name;

  // Near misses of real names: another case, a trailing space, all capitals, and the empty name. A
  // lookup that trimmed or folded case would accept some of them.
  for (const std::string name : {"Tray_set_protocol", "tray_set_protocol ", "TRAY_CLEAR_SELECTION", "", "nope",
                                 "plugin:app|version"}) {
    Call call;
    EXPECT_FALSE(registry.dispatch(app, name, Json::object(), call.reply)) << name;
  }

  // Through the shell's handler: unknown names are left to the shell, known ones wait for the
  // application to be attached.
  auto shared = std::make_shared<CommandRegistry>(runtime, reg::application_commands());
  // Made before attach() is called, so the handler has to find the application at the time of a
  // call. The same handler object refuses a command first and runs one after the attach.
  auto handler = CommandRegistry::dispatcher(shared);
  Call early;
  // A false return leaves the reply unused, which is why the next line can pass the same Call
  // again.
  EXPECT_FALSE(handler("Connect_vpn", Json::object(), early.reply));
  // True means only that the registry has claimed the name. The outcome, here an error, travels
  // through the reply.
  EXPECT_TRUE(handler("tray_clear_selection", Json::object(), early.reply));
  EXPECT_EQ(early.get(), CommandResult(std::unexpected(std::string("The application is still starting. Please try again."))));
  shared->attach(app);
  Call attached;
  EXPECT_TRUE(handler("tray_set_protocol", {{"protocol", "tcp"}}, attached.reply));
  EXPECT_EQ(attached.get(), Json(nullptr));
  EXPECT_EQ(tray_state->protocol(), "tcp");
  // The same command given twice makes the constructor throw, so a duplicate stops the registry
  // from being built rather than hiding one of the two handlers.
  EXPECT_THROW(CommandRegistry(runtime, {reg::application_commands()[0], reg::application_commands()[0]}),
               std::logic_error);
}

TEST_F(RegistryTest, EveryBoundNameAnswersWhenItsStateIsMissing) {
  // With nothing managed, a command with a required argument or a state is refused with the
  // missing-key or the state text before its handler runs. The others are not run here.
  FakeApp bare;
  // Counts the commands really tried. Without the minimum below, the test would also pass if no
  // command were marked refusable and the loop skipped them all.
  int checked = 0;
  for (const auto& command : reg::application_commands()) {
    if (!command.refusable) continue;
    // Calls the command directly, without dispatch or a reply, so the result is available as soon
    // as the call returns.
    auto result = command.run(Json::object(), bare);
    ASSERT_FALSE(result.has_value()) << command.name;
    EXPECT_TRUE(result.error().starts_with("invalid args `") || result.error().starts_with("state not managed"))
        << command.name << ": " << result.error();
    ++checked;
  }
  EXPECT_GE(checked, 9);
  // The counterpart to the loop: tray_clear_selection succeeds with empty arguments once its state
  // is managed, as it is in the fixture's app.
  EXPECT_EQ(invoke(registry, "tray_clear_selection", Json::object()), Json(nullptr));
}

// One row of a table: a command, its arguments and the full expected answer. Comparing
// CommandResult covers both sides, so a value never equals an error and error texts must match to
// the letter.
struct ArgCase {
  std::string command;
  Json args;
  CommandResult expected;
};

TEST_F(RegistryTest, ArgumentErrorsAndAcceptedForms) {
  const Json config = {{"name", "lab"}, {"config_path", "/tmp/lab.ovpn"}};
  // Builds valid tray_set_selection arguments and then applies the changes. A key given as
  // "<drop>" is erased; other keys are replaced or added. So {"vpn_key", 7} yields a wrong type,
  // {"display_label", "<drop>"} a missing field, and an empty object leaves the valid form as it
  // is.
  auto selection = [&](Json changes) {
    Json s = {{"vpn_key", "k1"}, {"server_type", "machines"}, {"display_label", "Lab server"}, {"config", config}};
    for (auto& [k, v] : changes.items()) {
      if (v.is_string() && v == "<drop>")
        s.erase(k);
      else
        s[k] = v;
    }
    return Json{{"selection", s}};
  };
  auto fail = [](std::string text) -> CommandResult { return std::unexpected(std::move(text)); };
  // Order matters at the end of this table. The accepted protocols are tcp and then udp, and the
  // accepted selections have has_tcp true and then absent; the checks after the loops rely on
  // those last rows.
  const std::vector<ArgCase> cases = {
      {"tray_clear_selection", {{"anything", 1}}, Json(nullptr)},
      {"tray_clear_selection", Json(nullptr), Json(nullptr)},
      {"tray_set_protocol", Json::object(),
       fail("invalid args `protocol` for command `tray_set_protocol`: command tray_set_protocol missing required "
            "key protocol")},
      {"tray_set_protocol", {{"protocol", 5}},
       fail("invalid args `protocol` for command `tray_set_protocol`: invalid type: integer `5`, expected a string")},
      {"tray_set_protocol", {{"protocol", "TCP"}}, fail("Invalid protocol: expected 'udp' or 'tcp', got 'TCP'")},
      {"tray_set_protocol", {{"protocol", ""}}, fail("Invalid protocol: expected 'udp' or 'tcp', got ''")},
      {"tray_set_protocol", {{"protocol", "tcp"}, {"unused", {1, 2}}}, Json(nullptr)},
      {"tray_set_protocol", {{"protocol", "udp"}}, Json(nullptr)},
      {"tray_set_selection", Json::object(),
       fail("invalid args `selection` for command `tray_set_selection`: command tray_set_selection missing required "
            "key selection")},
      {"tray_set_selection", {{"selection", "x"}},
       fail("invalid args `selection` for command `tray_set_selection`: invalid type: string \"x\", expected struct "
            "TraySelection")},
      {"tray_set_selection", selection({{"display_label", "<drop>"}}),
       fail("invalid args `selection` for command `tray_set_selection`: missing field `display_label`")},
      {"tray_set_selection", selection({{"vpn_key", 7}}),
       fail("invalid args `selection` for command `tray_set_selection`: invalid type: integer `7`, expected a "
            "string")},
      {"tray_set_selection", selection({{"config", {{"name", "lab"}}}}),
       fail("invalid args `selection` for command `tray_set_selection`: missing field `config_path`")},
      {"tray_set_selection", selection({{"has_tcp", "yes"}}),
       fail("invalid args `selection` for command `tray_set_selection`: invalid type: string \"yes\", expected a "
            "boolean")},
      {"tray_set_selection", selection({{"has_tcp", true}, {"extra", "ignored"}}), Json(nullptr)},
      {"tray_set_selection", selection(Json::object()), Json(nullptr)},
  };
  // The connection commands reach their handlers with their arguments; the handler's own
  // failure comes back unchanged.
  const std::vector<ArgCase> vpn_cases = {
      {"connect_vpn", Json::object(),
       fail("invalid args `config` for command `connect_vpn`: command connect_vpn missing required key config")},
      {"connect_vpn", {{"config", 5}},
       fail("invalid args `config` for command `connect_vpn`: invalid type: integer `5`, expected struct VpnConfig")},
      {"connect_vpn", {{"config", {{"name", "lab"}, {"config_path", "/nonexistent/registry-lab.ovpn"}}}, {"extra", true}},
       fail("Configuration error: Config file not found: /nonexistent/registry-lab.ovpn")},
      {"save_config", {{"config", {{"name", "lab"}, {"config_path", "/tmp/lab.ovpn"}, {"username", nullptr}}}},
       Json(nullptr)},
      {"list_configs", Json::object(), Json::array({Json{{"name", "lab"}, {"config_path", "/tmp/lab.ovpn"}}})},
      {"remove_config", {{"config_path", "/tmp/lab.ovpn"}},
       fail("invalid args `configPath` for command `remove_config`: command remove_config missing required key "
            "configPath")},
      {"remove_config", {{"configPath", "/tmp/lab.ovpn"}}, Json(nullptr)},
      {"list_configs", Json::object(), Json::array()},
      {"send_analytic_event", {{"properties", Json::object()}},
       fail("invalid args `event` for command `send_analytic_event`: command send_analytic_event missing required "
            "key event")},
      {"send_analytic_event", {{"event", "app_open"}, {"properties", "x"}},
       fail("invalid args `properties` for command `send_analytic_event`: invalid type: string \"x\", expected a "
            "map")},
      // No service client is managed in this fixture: the arguments pass, the state is missing.
      {"send_analytic_event", {{"event", "app_open"}, {"properties", {{"a", 1}}}},
       fail("state not managed for field `bkmClient` on command `send_analytic_event`. You must call `.manage()` "
            "before using this command")},
      {"get_vpn_config", {{"serverType", "networks"}},
       fail("invalid args `serverName` for command `get_vpn_config`: command get_vpn_config missing required key "
            "serverName")},
      {"get_vpn_config", {{"serverName", "lab-net"}, {"serverType", "networks"}, {"protocol", 1}},
       fail("invalid args `protocol` for command `get_vpn_config`: invalid type: integer `1`, expected a string")},
      // protocol null or absent is accepted; the missing client is what stops these.
      {"get_vpn_config", {{"serverName", "lab-net"}, {"serverType", "networks"}, {"protocol", nullptr}},
       fail("state not managed for field `bkmClient` on command `get_vpn_config`. You must call `.manage()` "
            "before using this command")},
      {"get_vpn_config", {{"serverName", "lab-net"}, {"serverType", "networks"}},
       fail("state not managed for field `bkmClient` on command `get_vpn_config`. You must call `.manage()` "
            "before using this command")},
      {"get_vpn_logs", {{"limit", "ten"}},
       fail("invalid args `limit` for command `get_vpn_logs`: invalid type: string \"ten\", expected u64")},
  };
  // These rows share one SavedConfigs and must run in order. save_config stores lab, the first
  // list_configs returns it without the null username, remove_config with configPath takes it out,
  // and the second list_configs therefore expects an empty array.
  for (const auto& c : vpn_cases) {
    // Every row fails at the same source line, so the trace adds the command and its arguments to
    // the message to tell which row it was.
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(invoke(registry, c.command, c.args), c.expected);
  }

  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    EXPECT_EQ(invoke(registry, c.command, c.args), c.expected);
  }

  // A null has_tcp is refused (it may be absent, never null).
  auto null_tcp = invoke(registry, "tray_set_selection", selection({{"has_tcp", nullptr}}));
  ASSERT_FALSE(null_tcp.has_value());
  // Only the beginning and the end of the text are fixed here; how the null itself is described in
  // between is left open.
  EXPECT_TRUE(null_tcp.error().starts_with("invalid args `selection` for command `tray_set_selection`: invalid type: "))
      << null_tcp.error();
  EXPECT_TRUE(null_tcp.error().ends_with(", expected a boolean")) << null_tcp.error();

  // The last accepted forms took effect: selection without has_tcp (false), protocol udp.
  auto stored = tray_state->selection();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->display_label, "Lab server");
  EXPECT_EQ(stored->config.config_path, "/tmp/lab.ovpn");
  // An earlier row stored true. Reading false here shows that a new selection replaces the old one
  // as a whole, with the absent field going back to its default.
  EXPECT_FALSE(stored->has_tcp);
  EXPECT_EQ(tray_state->protocol(), "udp");
  // Protocol names are compared with their case: "UDP" is refused although "udp" is accepted, and
  // the stored value stays.
  ASSERT_FALSE(invoke(registry, "tray_set_protocol", {{"protocol", "UDP"}}).has_value());
  EXPECT_EQ(tray_state->protocol(), "udp");
}

// Uses small made-up commands to check the binding itself: how optional arguments, managed state
// and the app handle reach a handler's parameters, and how its return value, error or exception
// becomes an answer.
TEST_F(RegistryTest, OptionalArgumentsStateAndHandlerFailures) {
  struct Seen {
    std::optional<std::string> path;
    std::optional<std::uint64_t> limit;
  };
  // Records what the handler received. The handler may run on another thread, but the test reads
  // this only after invoke() has returned, and the promise and future order the write before the
  // read.
  auto seen = std::make_shared<Seen>();
  std::vector<Command> commands = {
      reg::command(
          "toy_optional",
          [seen](std::optional<std::string> path, std::optional<std::uint64_t> limit, TraySelectionState& state)
              -> std::expected<std::string, std::string> {
            seen->path = path;
            seen->limit = limit;
            return state.protocol();
          },
          reg::optional_arg<std::string>("configPath"), reg::optional_arg<std::uint64_t>("limit"),
          reg::state<TraySelectionState>("state")),
      reg::command("toy_void", []() -> std::expected<void, std::string> { return {}; }),
      reg::command(
          "toy_events",
          [](vantory::app::EventSink& events, vantory::shell::AppHandle& handle) -> CommandResult {
            events.emit("loading-event", "Checking environment...");
            // Answers true only if the handle passed in leads to an app that has a main window,
            // which proves that a usable handle was bound.
            return Json(handle.get_window("main") != nullptr);
          },
          reg::state<vantory::app::EventSink>("app"), reg::app_handle("appHandle")),
      reg::command("toy_fails", []() -> std::expected<void, std::string> {
        return std::unexpected(std::string("Configuration error: bad file"));
      }),
      reg::command("toy_throws", []() -> CommandResult { throw std::runtime_error("boom"); }),
      // The page's arguments are read before the state, whatever the order of the parameters.
      reg::command(
          "toy_order", [](TraySelectionState&, const std::string&) -> CommandResult { return Json(nullptr); },
          reg::state<TraySelectionState>("state"), reg::arg<std::string>("code")),
  };
  CommandRegistry toys(runtime, commands);

  // A new TraySelectionState starts with udp, and the handler's plain string arrives as a JSON
  // string.
  EXPECT_EQ(invoke(toys, "toy_optional", Json::object()), Json("udp"));
  EXPECT_FALSE(seen->path.has_value());
  EXPECT_FALSE(seen->limit.has_value());
  // Null counts as absent for an optional argument. That differs from has_tcp inside a selection,
  // where null is refused.
  EXPECT_EQ(invoke(toys, "toy_optional", {{"configPath", nullptr}, {"limit", nullptr}}), Json("udp"));
  EXPECT_FALSE(seen->path.has_value());
  EXPECT_EQ(invoke(toys, "toy_optional", {{"configPath", "/tmp/a"}, {"limit", 3}}), Json("udp"));
  EXPECT_EQ(seen->path, "/tmp/a");
  EXPECT_EQ(seen->limit, 3u);
  // A negative number does not fit the unsigned limit and is refused instead of wrapping round to
  // a huge value. Only the start of the message is checked.
  auto negative = invoke(toys, "toy_optional", {{"limit", -1}});
  ASSERT_FALSE(negative.has_value());
  EXPECT_TRUE(negative.error().starts_with("invalid args `limit` for command `toy_optional`: invalid ")) << negative.error();
  // Optional covers only absent or null; a value that is present must still have the right type.
  EXPECT_EQ(invoke(toys, "toy_optional", {{"configPath", 1}}),
            CommandResult(std::unexpected(std::string(
                "invalid args `configPath` for command `toy_optional`: invalid type: integer `1`, expected a string"))));

  // A handler that returns nothing still answers, with null, so the page's call completes.
  EXPECT_EQ(invoke(toys, "toy_void", Json::object()), Json(nullptr));
  EXPECT_EQ(invoke(toys, "toy_events", Json::object()), Json(true));
  // The event sent through the managed sink ends up at the fake app's main window, with its text
  // as a JSON string.
  auto events = app.main_window->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::string("loading-event"), Json("Checking environment...")));
  EXPECT_EQ(invoke(toys, "toy_fails", Json::object()),
            CommandResult(std::unexpected(std::string("Configuration error: bad file"))));
  // The exception does not leave the call unanswered: it comes back as an error that contains its
  // text. The wording around "boom" is not fixed.
  auto thrown = invoke(toys, "toy_throws", Json::object());
  ASSERT_FALSE(thrown.has_value());
  EXPECT_NE(thrown.error().find("boom"), std::string::npos);

  // dispatch is called directly from here on because invoke() always uses the fixture's app, which
  // has the state these two calls need to lack.
  FakeApp bare;
  Call missing_state;
  ASSERT_TRUE(toys.dispatch(bare, "toy_order", {{"code", "VT-NET-001"}}, missing_state.reply));
  EXPECT_EQ(missing_state.get(), CommandResult(std::unexpected(std::string(
                                     "state not managed for field `state` on command `toy_order`. You must call "
                                     "`.manage()` before using this command"))));
  // Now both the argument and the state are missing. The error names the argument, although the
  // state is the handler's first parameter, which shows that arguments are read first.
  Call missing_arg;
  ASSERT_TRUE(toys.dispatch(bare, "toy_order", Json::object(), missing_arg.reply));
  EXPECT_EQ(missing_arg.get(), CommandResult(std::unexpected(std::string(
                                   "invalid args `code` for command `toy_order`: command toy_order missing required "
                                   "key code"))));
}

TEST_F(RegistryTest, ManyCommandsInFlightWhileOneBlocksAndQuickOnesStillAnswer) {
  std::promise<void> release_promise;
  // A shared future lets many handlers wait on one event; a plain future could be waited on and
  // consumed by a single owner only.
  std::shared_future<void> release = release_promise.get_future().share();
  std::atomic<int> started{0};
  std::vector<Command> commands = reg::application_commands();
  commands.push_back(reg::command("toy_block", [release, &started]() -> CommandResult {
    ++started;
    release.wait();
    return Json("released");
  }));
  // Bound with quick_command, unlike toy_block, because it has to answer while the blocked calls
  // occupy the pool.
  commands.push_back(reg::quick_command("toy_status", [](TraySelectionState& state) -> CommandResult {
    return Json(state.protocol());
  }, reg::state<TraySelectionState>("state")));
  CommandRegistry busy(runtime, commands);

  // More blocked commands than the blocking pool has threads: the rest wait in its queue, and
  // dispatch never waits for any of them.
  std::vector<Call> blocked(20);
  // No toy_block handler can finish before the release at the end, so a dispatch that waited for
  // one would get stuck here. The 1 second bound leaves room for a slow machine.
  auto before = std::chrono::steady_clock::now();
  for (auto& call : blocked) ASSERT_TRUE(busy.dispatch(app, "toy_block", Json::object(), call.reply));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  // The status poll and the tray commands answer meanwhile, several at once.
  for (int round = 0; round < 3; ++round) {
    // All five are dispatched before the first answer is read, so they are in flight together and
    // not one after another.
    std::vector<Call> polls(5);
    for (auto& poll : polls) ASSERT_TRUE(busy.dispatch(app, "toy_status", Json::object(), poll.reply));
    for (auto& poll : polls) EXPECT_EQ(poll.get(2s), Json("udp"));
  }
  // A real tray command has to get through as well. It changes the state that toy_status reads, so
  // polls before this line expect udp and the one after it tcp.
  EXPECT_EQ(invoke(busy, "tray_set_protocol", {{"protocol", "tcp"}}), Json(nullptr));
  std::vector<Call> statuses(2);
  for (auto& status : statuses) ASSERT_TRUE(busy.dispatch(app, "get_vpn_status", Json::object(), status.reply));
  for (auto& status : statuses) {
    auto answer = status.get(2s);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Nothing has connected in this test, so the manager reports its resting state. The point is
    // that the answer arrives within 2 seconds while the pool is full.
    EXPECT_EQ((*answer)["state"], "disconnected");
  }
  Call poll;
  ASSERT_TRUE(busy.dispatch(app, "toy_status", Json::object(), poll.reply));
  EXPECT_EQ(poll.get(2s), Json("tcp"));

  // A zero wait only looks: timeout means not answered yet. It confirms that the calls stayed
  // blocked throughout the polls, and it leaves the futures usable for the get() below.
  for (auto& call : blocked) EXPECT_EQ(call.future.wait_for(0s), std::future_status::timeout);
  // Wakes the handlers that are waiting. Those still queued start afterwards, find the future
  // ready and pass straight through.
  release_promise.set_value();
  for (auto& call : blocked) EXPECT_EQ(call.get(), Json("released"));
  // Exactly 20 means that no queued call was dropped and none ran twice.
  EXPECT_EQ(started.load(), 20);
}

}  // namespace
