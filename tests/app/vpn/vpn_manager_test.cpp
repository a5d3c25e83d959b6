// VpnManager against a scripted helper on a socket of its own, with the watcher's and the
// heartbeat's pauses shortened (see CMakeLists.txt).
#include "app/vpn/vpn_manager.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <atomic>
#include <fstream>
#include <future>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "app/commands/vpn.hpp"
#include "common/timing/timing.hpp"
#include "tests/support/helper/fake_helper.hpp"

using namespace vantory;
using namespace vantory::app::vpn;
using HState = vantory::protocol::ConnectionState;
using vantory::testing::eventually;
using vantory::testing::FakeHelper;
namespace resp = vantory::protocol::resp;
namespace cmd = vantory::protocol::cmd;

namespace {

// Every log line of the process, kept for the tests to look for; installed once, before the
// first test starts any thread, and never replaced (threads hold the logger while they log).
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // The result serves as a mark for contains_since(). Lines are appended and not removed, so an
  // index taken now still points at the same place later.
  std::size_t size() {
    std::lock_guard lock(mutex_);
    return lines_.size();
  }
  // Searches the lines from index `from` on, so a test can skip what earlier tests logged. It
  // takes mutex_, the lock spdlog's base_sink holds while it calls sink_it_, because other threads
  // may be logging during the search.
  bool contains_since(std::size_t from, std::string_view needle) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = from; i < lines_.size(); ++i)
      if (lines_[i].find(needle) != std::string::npos) return true;
    return false;
  }

 protected:
  // Called by base_sink with mutex_ already held, so locking it again here would deadlock. The
  // payload is a view that ends with the call, hence the copy. It holds the bare message, without
  // level or logger name.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// The function-local static makes the first call install the sink and later calls return the same
// one. The trace level keeps the logger from dropping the low-level lines that tests wait for.
LineSink& log_lines() {
  static const std::shared_ptr<LineSink> sink = [] {
    auto s = std::make_shared<LineSink>();
    auto logger = std::make_shared<spdlog::logger>("vpn-manager-test", s);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    return s;
  }();
  return *sink;
}

// A helper whose answers the test sets field by field.
struct Script {
  // Guards the fields below, which the test changes while the handler reads them to answer
  // commands.
  std::mutex mutex;
  HState state = HState::Connecting;
  bool tunnel = false;
  std::optional<std::string> vpn_ip = "10.8.0.6";
  std::vector<std::string> details;
  std::vector<protocol::LogEntry> logs;
  // The answer to ForceReconnect, the command that starts a connection. With nullopt the handler
  // has no response to give.
  std::optional<protocol::HelperResponse> start_reply = resp::Success{};
  bool drop_validation = false;
  std::chrono::milliseconds validation_delay{0};
  // Runs inside the n-th ValidateConnection (from 1), before it is answered and without the
  // script's lock; its answer is then held_reply when set.
  int validations = 0;
  // Zero means no hook: validations is raised before the comparison, so the first value compared
  // is 1.
  int hook_at = 0;
  std::function<void()> hook;
  std::optional<protocol::ValidationResult> held_reply;

  // The handler captures this Script by pointer, so the Script must outlive the FakeHelper that
  // calls it.
  FakeHelper::Handler handler() {
    return [this](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
      std::unique_lock lock(mutex);
      if (std::holds_alternative<cmd::Ping>(c)) return resp::Pong{};
      if (std::holds_alternative<cmd::ForceReconnect>(c)) return start_reply;
      if (std::holds_alternative<cmd::Status>(c)) return resp::ConnectionState{state};
      if (std::holds_alternative<cmd::GetLogs>(c)) return resp::Logs{logs};
      // Acts like a helper that stopped OpenVPN: later Status answers say Disconnected and later
      // checks find no tunnel. A test that connects again has to set state and tunnel anew.
      if (std::holds_alternative<cmd::Disconnect>(c)) {
        state = HState::Disconnected;
        tunnel = false;
        return resp::Success{};
      }
      if (std::holds_alternative<cmd::ValidateConnection>(c)) {
        // Counts all checks in the life of this Script, not per connection, so the hook runs once
        // at most unless hook_at is changed.
        if (++validations == hook_at && hook) {
          // The hook is copied under the lock and run without it. Hooks call with() or make the
          // manager send commands, and both need this non-recursive mutex, so holding it here
          // would deadlock.
          auto run = hook;
          lock.unlock();
          run();
          lock.lock();
          // Without a held_reply the code falls through and answers from the fields as they are
          // after the hook, including changes made while it ran.
          if (held_reply) return resp::ValidationResult{*held_reply};
        }
        if (drop_validation) return std::nullopt;
        auto delay = validation_delay;
        protocol::ValidationResult r;
        r.is_connected = tunnel;
        r.vpn_ip = tunnel ? vpn_ip : std::nullopt;
        r.details = details;
        // The answer is complete by now, so the lock is dropped before the sleep and a delayed
        // check does not block other commands or with().
        lock.unlock();
        std::this_thread::sleep_for(delay);
        return resp::ValidationResult{r};
      }
      // Connect ends here too: a manager that sent it in place of ForceReconnect would get an
      // error.
      return resp::Error{"unexpected"};
    };
  }

  // Changes several fields as one step, so no command is answered from a half-changed script. f
  // must not call with() again or wait for a helper answer, since the mutex is held.
  template <class F>
  void with(F f) {
    std::lock_guard lock(mutex);
    f(*this);
  }
};

class VpnManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)log_lines();
    char dir_template[] = "/tmp/vantory-vpn-test-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    // A real file is needed because connect() refuses a config path that does not exist.
    config_ = dir_ + "/eu-1.ovpn";
    std::ofstream(config_) << "client\n";
  }
  void TearDown() override {
    // The manager goes first because it was built on runtime_ and talks to helper_. Then the
    // runtime is shut down, and after that the helper it may still have been talking to is
    // removed.
    manager_.reset();
    runtime_.shutdown();
    helper_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Built on first use, so a test can still replace helper_ beforehand; the client gets the socket
  // path of the helper present at that moment. Creation is not locked, so the first call belongs
  // on the test's own thread. Hooks may call it because a check is sent only after a connect.
  VpnManager& manager() {
    if (!manager_) manager_ = std::make_unique<VpnManager>(runtime_, protocol::HelperClient(helper_->socket_path()));
    return *manager_;
  }

  VpnConfig config() const { return VpnConfig{"eu-1", config_, std::nullopt, std::nullopt}; }

  // Polls rather than waits for a signal, so it suits states that last. A state that is left again
  // between two polls can be missed.
  bool state_is(vantory::app::vpn::ConnectionState state) {
    return eventually([&] { return manager().get_status().state == state; });
  }

  Script script_;
  // Uses script_ in its initializer, so script_ must stay declared above it; that order also
  // destroys the helper before the script it points to.
  std::unique_ptr<FakeHelper> helper_ = std::make_unique<FakeHelper>(script_.handler());
  app::Runtime runtime_{2, 8};
  std::unique_ptr<VpnManager> manager_;
  std::string dir_;
  std::string config_;
};

using State = vantory::app::vpn::ConnectionState;

// The file is checked before anything else happens: the status still equals a default VpnStatus,
// and the helper has not received even a Ping.
TEST_F(VpnManagerTest, MissingConfigFileFailsAndLeavesStatusAlone) {
  auto result = manager().connect({"eu-1", dir_ + "/none.ovpn", std::nullopt, std::nullopt});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "Configuration error: Config file not found: " + dir_ + "/none.ovpn");
  EXPECT_EQ(manager().get_status(), VpnStatus{});
  EXPECT_TRUE(helper_->names().empty());
}

TEST_F(VpnManagerTest, HelperNotRunningEndsInErrorWithoutTasks) {
  helper_->stop();
  auto result = manager().connect(config());
  ASSERT_FALSE(result);
  // The returned error carries the prefix "Failed to start VPN process: ", while last_error in the
  // status holds the bare sentence.
  const std::string sentence = "Privileged helper is not running. Please install and start the helper from Settings.";
  EXPECT_EQ(result.error().display(), "Failed to start VPN process: " + sentence);
  auto status = manager().get_status();
  EXPECT_EQ(status.state, State::Error);
  EXPECT_EQ(status.last_error, sentence);
  EXPECT_EQ(status.vpn_server_name, "eu-1");
  EXPECT_EQ(status.config_filename, "eu-1.ovpn");
  EXPECT_FALSE(manager().heartbeat_active());
}

TEST_F(VpnManagerTest, ConnectFollowsTheTunnelToConnected) {
  ASSERT_TRUE(manager().connect(config()));
  EXPECT_EQ(manager().get_status().state, State::Connecting);
  // The watcher may already have added commands of its own, so just the first two are fixed: the
  // Ping, then the start.
  auto sent = helper_->commands();
  ASSERT_GE(sent.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<cmd::Ping>(sent[0]));
  const auto* start = std::get_if<cmd::ForceReconnect>(&sent[1]);
  ASSERT_NE(start, nullptr);
  // Compared with the canonical path because connect() resolves the path before sending it; a
  // symlink in the temporary directory's path would otherwise make the two differ.
  EXPECT_EQ(start->config_path, std::filesystem::canonical(config_).string());
  EXPECT_TRUE(std::filesystem::path(start->openvpn_path).is_absolute());
  EXPECT_EQ(helper_->count("Connect"), 0u);

  // State and tunnel change under one lock, so the watcher cannot see Connected from the new
  // script and a missing tunnel from the old one in between.
  script_.with([](Script& s) {
    s.state = HState::Connected;
    s.tunnel = true;
  });
  ASSERT_TRUE(state_is(State::Connected));
  auto status = manager().get_status();
  EXPECT_EQ(status.ip_address, "10.8.0.6");
  ASSERT_TRUE(status.connected_since);
  // The time is expected without the "Z" that marks UTC in ISO 8601.
  EXPECT_EQ(status.connected_since->find('Z'), std::string::npos);
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.bytes_sent, 0u);
  EXPECT_EQ(status.bytes_received, 0u);
}

TEST_F(VpnManagerTest, RelativeConfigPathCrossesAsAbsolute) {
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir_);
  auto result = manager().connect({"eu-1", "eu-1.ovpn", std::nullopt, std::nullopt});
  // Restored before the first ASSERT, which returns from the test on failure and would leave the
  // process inside a directory that TearDown removes.
  std::filesystem::current_path(cwd);
  ASSERT_TRUE(result);
  auto sent = helper_->commands();
  const auto* start = std::get_if<cmd::ForceReconnect>(&sent.at(1));
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start->config_path, std::filesystem::canonical(config_).string());
}

TEST_F(VpnManagerTest, HelperDisconnectedAtFirstAttempt) {
  script_.with([](Script& s) { s.state = HState::Disconnected; });
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(state_is(State::Disconnected));
  auto status = manager().get_status();
  EXPECT_EQ(status.last_error, std::nullopt);
  EXPECT_EQ(status.vpn_server_name, "eu-1");
  EXPECT_EQ(status.config_filename, "eu-1.ovpn");
  // Gives a watcher that wrongly went on time to send a tunnel check. A count of zero shows that
  // the Disconnected answer ended the attempt by itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(helper_->count("ValidateConnection"), 0u);
}

TEST_F(VpnManagerTest, HelperErrorTable) {
  struct Row {
    std::string message;
    std::string sentence;
  };
  // The helper's last log message picks the sentence: the TAP adapter message has one of its own,
  // while the TLS failure gets the general one.
  const Row rows[] = {
      {"All TAP-Windows6 adapters on this system are currently in use",
       "OpenVPN could not acquire the TAP adapter because it appears to still be in use by a stale process. Retry "
       "once; if it persists, run Troubleshooter -> Reinstall TAP adapter."},
      {"TLS Error: TLS handshake failed", "The VPN process reported an error. Check the Logs tab in Help for details."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    // Forgets the commands of the previous row, so the Disconnect count below belongs to this row
    // alone.
    helper_->clear();
    script_.with([&](Script& s) {
      s.state = HState::Error;
      s.logs = {protocol::LogEntry{1, "2026-01-01 00:00:00", "ERROR", row.message}};
    });
    ASSERT_TRUE(manager().connect(config()));
    // The Error left by the previous row does not satisfy this wait, because connect() has set the
    // status to Connecting by the time it returns.
    ASSERT_TRUE(state_is(State::Error));
    EXPECT_EQ(manager().get_status().last_error, row.sentence);
    // The OpenVPN the helper may still be retrying is stopped.
    EXPECT_TRUE(eventually([&] { return helper_->count("Disconnect") == 1; }));
    EXPECT_FALSE(manager().heartbeat_active());
  }
}

TEST_F(VpnManagerTest, FinalValidationTable) {
  struct Row {
    std::vector<std::string> details;
    bool drop;
    std::string sentence;
  };
  // The helper stays at Connecting, so the outcome comes from the check after the last attempt.
  // Its details are joined with "; ", an empty list gives the general timeout sentence, and a lost
  // answer gives the third. An address found in the logs does not count as a tunnel.
  const Row rows[] = {
      {{"VPN device from logs: tun0", "VPN IP from logs: 10.8.0.6"}, false,
       "VPN device from logs: tun0; VPN IP from logs: 10.8.0.6"},
      {{}, false, "Connection timed out. No VPN tunnel was established."},
      {{}, true, "Connection timed out and validation could not be performed. The helper may have stopped."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.sentence);
    helper_->clear();
    script_.with([&](Script& s) {
      s.state = HState::Connecting;
      s.details = row.details;
      s.drop_validation = row.drop;
    });
    ASSERT_TRUE(manager().connect(config()));
    ASSERT_TRUE(state_is(State::Error));
    EXPECT_EQ(manager().get_status().last_error, row.sentence);
    // One Status for each attempt: in the row that drops validations, the failed checks did not
    // cut the watch short.
    EXPECT_EQ(helper_->count("Status"), static_cast<std::size_t>(timing::value(timing::Key::watcher_attempts)));
    EXPECT_TRUE(eventually([&] { return helper_->count("Disconnect") == 1; }));
  }
}

// The status is read from inside the watcher's final tunnel check, while the helper has not
// answered it yet. Were the status lock held across that exchange, the read would wait until
// the exchange failed at its limit, and the outcome would be the "could not be performed" error
// instead of the check's own answer.
TEST_F(VpnManagerTest, FinalValidationDoesNotHoldTheStatusLock) {
  // Each attempt makes one check and the final one follows, so with 5 attempts, for example, the
  // hook would have to run at check 6.
  const int final_check = static_cast<int>(timing::value(timing::Key::watcher_attempts)) + 1;
  std::optional<VpnStatus> seen_inside;
  script_.with([&](Script& s) {
    s.hook_at = final_check;
    s.hook = [&] { seen_inside = manager().get_status(); };
  });
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(state_is(State::Error));
  // Reading seen_inside here does not race with the hook: the Error waited for above is written
  // after the check is answered, and the hook has returned by then.
  ASSERT_TRUE(seen_inside);
  EXPECT_EQ(seen_inside->state, State::Connecting);
  EXPECT_EQ(manager().get_status().last_error, "Connection timed out. No VPN tunnel was established.");
}

// A start whose answer was lost or made no sense may still have started OpenVPN in the helper:
// it is stopped, so no tunnel comes up unwatched behind the error status. A refusal started
// nothing.
TEST_F(VpnManagerTest, ConnectFailuresAfterConnectingEndInError) {
  // shown is the start of the error connect() returns, last_error_prefix the start of the one kept
  // in the status. The two are worded differently, so each row gives both.
  struct Row {
    std::optional<protocol::HelperResponse> reply;
    std::string shown;
    std::string last_error_prefix;
    std::size_t disconnects;
  };
  const Row rows[] = {
      {resp::Error{"OpenVPN program is not owned by root"}, "Failed to start VPN process: OpenVPN program is not owned by root",
       "Helper reported an error: OpenVPN program is not owned by root", 0},
      {resp::Pong{}, "Failed to start VPN process: Unexpected response from helper",
       "Unexpected response from helper when starting VPN.", 1},
      {std::nullopt, "Failed to start VPN process: Failed to parse response: ", "Failed to parse response: ", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.shown);
    helper_->clear();
    script_.with([&](Script& s) { s.start_reply = row.reply; });
    auto result = manager().connect(config());
    // Counted at once, without eventually(): the stop has to be sent before connect() returns.
    EXPECT_EQ(helper_->count("Disconnect"), row.disconnects);
    EXPECT_FALSE(manager().heartbeat_active());
    ASSERT_FALSE(result);
    // rfind(text, 0) looks at position 0 alone, so this means "starts with". A prefix is compared
    // because a parse failure goes on with details the test does not fix.
    EXPECT_EQ(result.error().display().rfind(row.shown, 0), 0u) << result.error().display();
    auto status = manager().get_status();
    EXPECT_EQ(status.state, State::Error);
    ASSERT_TRUE(status.last_error);
    EXPECT_EQ(status.last_error->rfind(row.last_error_prefix, 0), 0u) << *status.last_error;
  }
}

// The first connection's watcher is held inside its first tunnel check while a second connect
// (to another server, which never comes up) goes through; then the held check answers that the
// old tunnel is up. That late answer belongs to the retired connection and must not make the
// new one look connected.
TEST_F(VpnManagerTest, NewerConnectRetiresTheOldWatcherAndClearsTheOldTunnel) {
  // The hook makes a whole second connect while the first check is still unanswered, so the helper
  // must serve several exchanges at once. It is replaced before the first manager() call, which
  // picks up its socket path.
  helper_ = std::make_unique<FakeHelper>(script_.handler(), FakeHelper::Serving::Concurrent);
  const std::string second = dir_ + "/us-2.ovpn";
  std::ofstream(second) << "client\n";
  std::optional<VpnStatus> after_second;
  bool second_connected = false;
  // Set last in the hook. Once the test reads true, the plain variables written before it,
  // second_connected and after_second, can be read without a race.
  std::atomic<bool> second_done = false;
  protocol::ValidationResult old_tunnel;
  old_tunnel.is_connected = true;
  old_tunnel.has_vpn_interface = true;
  old_tunnel.has_vpn_routes = true;
  old_tunnel.vpn_ip = "10.8.0.6";
  script_.with([&](Script& s) {
    // Check 1 belongs to the first connection. The second watcher's checks count from 2, so they
    // miss the hook and are answered from the script, which has no tunnel.
    s.hook_at = 1;
    s.held_reply = old_tunnel;
    s.hook = [&] {
      second_connected = manager().connect({"us-2", second, std::nullopt, std::nullopt}).has_value();
      after_second = manager().get_status();
      second_done = true;
    };
  });
  // Taken before the connect, so that the same "stopped" line from an earlier test cannot end the
  // wait below.
  const auto mark = log_lines().size();
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(eventually([&] { return second_done.load(); }, std::chrono::seconds(10)));

  // The old watcher ends at its late answer: either it notes that it stopped, or it writes.
  ASSERT_TRUE(eventually([&] {
    return log_lines().contains_since(mark, "Connection watcher stopped (attempt 1)") ||
           manager().get_status().ip_address.has_value();
  }));
  ASSERT_TRUE(second_connected);
  ASSERT_TRUE(after_second);
  EXPECT_EQ(after_second->state, State::Connecting);
  EXPECT_EQ(after_second->vpn_server_name, "us-2");
  EXPECT_EQ(after_second->config_filename, "us-2.ovpn");
  EXPECT_EQ(after_second->last_error, std::nullopt);
  auto status = manager().get_status();
  // Not compared with Connecting, since the newer watcher may already have used up its attempts
  // and moved on to Error.
  EXPECT_NE(status.state, State::Connected);
  EXPECT_EQ(status.vpn_server_name, "us-2");
  EXPECT_EQ(status.ip_address, std::nullopt);
  EXPECT_EQ(status.connected_since, std::nullopt);

  // The newer watcher alone decides the outcome: the new server never came up.
  ASSERT_TRUE(state_is(State::Error));
  status = manager().get_status();
  EXPECT_EQ(status.vpn_server_name, "us-2");
  EXPECT_EQ(status.ip_address, std::nullopt);
  EXPECT_EQ(status.last_error, "Connection timed out. No VPN tunnel was established.");
}

// The heartbeat sees the helper's Error while the watcher, already past its confirmation, is
// held inside a tunnel check; the heartbeat ends the connection in error and stops OpenVPN, so
// the helper reports Disconnected from then on. The watcher, let go, must not turn that into a
// plain disconnect and erase the error.
TEST_F(VpnManagerTest, WatcherNeverErasesTheHeartbeatsError) {
  // While the hook holds the watcher's check open, the heartbeat's Status and Disconnect must
  // still be answered, which needs concurrent serving.
  helper_ = std::make_unique<FakeHelper>(script_.handler(), FakeHelper::Serving::Concurrent);
  const std::string sentence = "The VPN process reported an error. Check the Logs tab in Help for details.";
  bool heartbeat_ended_it = false;
  std::atomic<bool> held_check_answered = false;
  script_.with([&](Script& s) {
    s.state = HState::Connected;
    s.tunnel = true;
    s.hook_at = 2;  // the watcher's second attempt, after it confirmed the tunnel at the first
    s.hook = [&] {
      // Possible because the handler released the script's lock before running the hook.
      script_.with([](Script& t) { t.state = HState::Error; });
      heartbeat_ended_it = eventually([&] {
        auto st = manager().get_status();
        return helper_->count("Disconnect") == 1 && st.state == State::Error && st.last_error == sentence;
      });
      // After this the held check is answered from the script. The heartbeat's Disconnect has set
      // it to Disconnected without a tunnel, which is just the answer that could tempt the watcher
      // to report a plain disconnect.
      held_check_answered = true;
    };
  });
  const auto mark = log_lines().size();
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(eventually([&] { return held_check_answered.load(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(eventually([&] {
    return log_lines().contains_since(mark, "Connection watcher stopped (attempt 2)") ||
           manager().get_status().state != State::Error;
  }));
  ASSERT_TRUE(heartbeat_ended_it);
  auto status = manager().get_status();
  EXPECT_EQ(status.state, State::Error);
  EXPECT_EQ(status.last_error, sentence);
  EXPECT_FALSE(manager().heartbeat_active());
  // Still one: the watcher stopped without sending a Disconnect of its own.
  EXPECT_EQ(helper_->count("Disconnect"), 1u);
}

TEST_F(VpnManagerTest, DisconnectResetsAndStopsTheHeartbeat) {
  script_.with([](Script& s) {
    s.state = HState::Connected;
    s.tunnel = true;
  });
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(state_is(State::Connected));
  // connect() sends the first Ping itself, so a second one shows that the heartbeat is running
  // before it is stopped.
  ASSERT_TRUE(eventually([&] { return helper_->count("Ping") >= 2; }));
  ASSERT_TRUE(manager().disconnect());
  EXPECT_EQ(manager().get_status(), VpnStatus{});
  EXPECT_FALSE(manager().heartbeat_active());
  // Lets an exchange already under way reach the helper before the record is cleared; the 300 ms
  // after that must then stay silent.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  helper_->clear();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(helper_->names().empty());
}

TEST_F(VpnManagerTest, DisconnectWithUnreachableHelperReportsItButResets) {
  script_.with([](Script& s) {
    s.state = HState::Connected;
    s.tunnel = true;
  });
  ASSERT_TRUE(manager().connect(config()));
  ASSERT_TRUE(state_is(State::Connected));
  // With the helper gone the Disconnect cannot be delivered. The caller is told, but the status is
  // reset all the same, so the user is not left with a connection that looks alive.
  helper_->stop();
  auto result = manager().disconnect();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().rfind("Failed to connect to helper: ", 0), 0u) << result.error();
  EXPECT_EQ(manager().get_status(), VpnStatus{});
}

TEST_F(VpnManagerTest, DisconnectAnswersTable) {
  struct Row {
    protocol::HelperResponse reply;
    std::optional<std::string> error;
  };
  // Having no process to stop counts as success, and so does an answer of the wrong kind. Any
  // other error text is passed on unchanged. No row connects first, so the third one also shows
  // that the helper is asked even when the status is idle.
  const Row rows[] = {{resp::Success{}, std::nullopt},
                      {resp::Error{"No VPN process running"}, std::nullopt},
                      {resp::Error{"Internal error: mutex poisoned (this should never happen)"},
                       "Internal error: mutex poisoned (this should never happen)"},
                      {resp::Pong{}, std::nullopt}};
  for (const auto& row : rows) {
    helper_->set_handler([&](const protocol::HelperCommand&) { return row.reply; });
    auto result = manager().disconnect();
    EXPECT_EQ(result.has_value(), !row.error.has_value());
    if (row.error && !result) {
      EXPECT_EQ(result.error(), *row.error);
    }
    EXPECT_EQ(manager().get_status(), VpnStatus{});
  }
}

TEST_F(VpnManagerTest, DropAfterTheWatcherEndsIsNoticed) {
  struct Row {
    HState helper_state;
    State shown;
  };
  for (const auto& row : {Row{HState::Disconnected, State::Disconnected}, Row{HState::Error, State::Error}}) {
    // The previous row left the script without a tunnel, so it is set up again. Empty logs make
    // the Error row end in the general sentence.
    script_.with([](Script& s) {
      s.state = HState::Connected;
      s.tunnel = true;
      s.logs.clear();
    });
    ASSERT_TRUE(manager().connect(config()));
    ASSERT_TRUE(state_is(State::Connected));
    // Let the watcher run out of attempts (with the shortened pauses, well under a second).
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    // Cleared after the watcher's time has run out and before the drop, so the count of checks at
    // the end covers just the time in which the drop was noticed.
    helper_->clear();
    script_.with([&](Script& s) {
      s.state = row.helper_state;
      s.tunnel = false;
    });
    ASSERT_TRUE(state_is(row.shown));
    if (row.shown == State::Error)
      EXPECT_EQ(manager().get_status().last_error,
                "The VPN process reported an error. Check the Logs tab in Help for details.");
    else
      EXPECT_EQ(manager().get_status().last_error, std::nullopt);
    EXPECT_EQ(helper_->count("ValidateConnection"), 0u);  // noticed by the heartbeat, not the watcher
  }
}

// The path is handed back as it was given, and nullopt removes the override again.
TEST_F(VpnManagerTest, OverrideIsCopiedAndCleared) {
  manager().set_openvpn_path("/opt/openvpn");
  EXPECT_EQ(manager().get_openvpn_override(), "/opt/openvpn");
  manager().set_openvpn_path(std::nullopt);
  EXPECT_EQ(manager().get_openvpn_override(), std::nullopt);
}

}  // namespace
