// HelperDaemon in process: state, log ring, answers under unusable locks, stopping a child,
// the heartbeat limit and the watchdog thread (timings shortened through VANTORY_TEST_TIMINGS).
#include <chrono>
#include <csignal>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "common/timing/timing.hpp"
#include "helper/daemon/helper_daemon.hpp"
#include "helper/program/watchdog.hpp"
#include "tests/support/log/log_capture.hpp"

namespace vantory::daemon {
namespace {

using namespace std::chrono_literals;
using namespace vantory::protocol;
using vantory::test::LogCapture;

LogEntry entry(std::uint64_t id) { return LogEntry{id, "2026-01-02 03:04:05", "INFO", "line " + std::to_string(id)}; }

// Appends ids 1 to count in rising order, as the ring expects its newest entry last. The ring's
// lock is held until the return, so callers can lock it again afterwards.
void fill(HelperDaemon& d, std::uint64_t count) {
  auto ring = d.tunnel->log_buffer.lock();
  for (std::uint64_t id = 1; id <= count; ++id) append_to_ring(**ring, entry(id));
}

// An Error reply makes std::get throw, so a refused request fails the test instead of passing for
// an empty log.
std::vector<std::uint64_t> ids(const HelperResponse& r) {
  std::vector<std::uint64_t> out;
  for (const auto& e : std::get<resp::Logs>(r).entries) out.push_back(e.id);
  return out;
}

// Scripts that only need a long-lived process use exec, so the pid belongs to sleep itself and a
// signal reaches it directly, with no shell in between.
ChildProcess spawn_shell(const std::string& script) {
  auto child = ChildProcess::spawn("/bin/sh", {"-c", script});
  if (!child) throw std::runtime_error(child.error());
  return std::move(*child);
}

// Signal 0 delivers nothing and only checks that the pid exists. A child that has ended but was
// not waited for still counts as existing, so false also shows that it was collected.
bool pid_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(LockedTest, HolderLeavingByExceptionMakesTheLockUnusable) {
  Locked<int> value(1);
  // The guard is destroyed while the exception unwinds, and that is what marks the lock. The value
  // 2 was already written, but later callers get an error rather than data that may be half
  // changed.
  EXPECT_THROW(
      {
        auto guard = value.lock();
        **guard = 2;
        throw std::runtime_error("failed while holding");
      },
      std::runtime_error);
  auto again = value.lock();
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "poisoned lock: another task failed inside");
}

TEST(LogRingTest, KeepsTheNewestThousand) {
  HelperDaemon d;
  // One more than the ring holds: id 1 is dropped, leaving 2 to 1001.
  fill(d, 1001);
  auto ring = d.tunnel->log_buffer.lock();
  ASSERT_EQ((*ring)->size(), 1000u);
  EXPECT_EQ((*ring)->front().id, 2u);
  EXPECT_EQ((*ring)->back().id, 1001u);
}

TEST(GetLogsTest, LimitsAndOrder) {
  HelperDaemon d;
  fill(d, 150);
  struct Case {
    std::optional<std::uint64_t> limit;
    std::size_t count;
    std::uint64_t first;
  };
  // No limit means 100, so the answer runs from 150 down to 51. Zero is a real limit and gives
  // nothing, and 5000 is cut to the 150 entries present. With a limit of 3 the last id is 150 - 3
  // + 1 = 148.
  for (auto c : {Case{std::nullopt, 100, 150}, Case{0, 0, 0}, Case{3, 3, 150}, Case{5000, 150, 150}}) {
    auto got = ids(d.handle_command(cmd::GetLogs{c.limit}));
    ASSERT_EQ(got.size(), c.count);
    if (!got.empty()) {
      EXPECT_EQ(got.front(), c.first);
      EXPECT_EQ(got.back(), c.first - c.count + 1);  // newest first
    }
  }
}

TEST(GetLogsTest, SinceIdOldestFirst) {
  HelperDaemon d;
  fill(d, 20);
  // The given id is excluded, and ids start at 1, so 0 fetches everything. A client can pass the
  // last id it has seen and get just what came later, in the order it happened.
  auto all = ids(d.handle_command(cmd::GetLogsSince{0}));
  ASSERT_EQ(all.size(), 20u);
  EXPECT_EQ(all.front(), 1u);
  EXPECT_EQ(all.back(), 20u);
  EXPECT_TRUE(ids(d.handle_command(cmd::GetLogsSince{20})).empty());
  EXPECT_EQ(ids(d.handle_command(cmd::GetLogsSince{18})), (std::vector<std::uint64_t>{19, 20}));
}

// Written straight from the ring, the Logs replies are the bytes of the answers as values, after
// what the line already holds; writing one is contact, as any request is.
TEST(GetLogsTest, WrittenFromTheRingAsTheAnswers) {
  HelperDaemon d;
  fill(d, 150);
  struct Case {
    // A set since_id selects GetLogsSince and the limit is then ignored; otherwise the case is a
    // GetLogs with this limit.
    std::optional<std::uint64_t> limit;
    std::optional<std::uint64_t> since_id;
    std::size_t count;
  };
  for (auto c : {Case{std::nullopt, {}, 100}, Case{0, {}, 0}, Case{3, {}, 3}, Case{5000, {}, 150},
                 Case{{}, 0, 150}, Case{{}, 148, 2}, Case{{}, 150, 0}, Case{{}, 9999, 0}}) {
    **d.last_heartbeat->lock() -= std::chrono::hours(1);
    // The reply must be appended: text already in the line has to survive in front of it.
    std::string line = "kept";
    auto written = c.since_id ? d.write_logs_reply(cmd::GetLogsSince{*c.since_id}, line)
                              : d.write_logs_reply(cmd::GetLogs{c.limit}, line);
    const auto value = c.since_id ? d.get_logs_since(*c.since_id) : d.get_logs(c.limit);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, c.count);
    EXPECT_EQ(line, "kept" + write_response(value));
    // The stamp was moved back an hour at the top of the loop, so an age below a minute shows that
    // it was renewed.
    EXPECT_LT(std::chrono::steady_clock::now() - **d.last_heartbeat->lock(), std::chrono::minutes(1));
  }
}

TEST(HelperDaemonTest, FixedAnswers) {
  HelperDaemon d;
  EXPECT_EQ(d.handle_command(cmd::Ping{}), HelperResponse(resp::Pong{}));
  EXPECT_EQ(d.handle_command(cmd::EnsureTapAdapter{}), HelperResponse(resp::Success{}));
  EXPECT_EQ(d.handle_command(cmd::ReinstallTapAdapter{}), HelperResponse(resp::Success{}));
  EXPECT_EQ(d.handle_command(cmd::GetVersion{}),
            HelperResponse(resp::Version{{"0.10.0", {"log_capture", "connection_validation", "verbose_logging"}}}));
  EXPECT_EQ(d.handle_command(cmd::Status{}), HelperResponse(resp::ConnectionState{ConnectionState::Disconnected}));
  EXPECT_EQ(d.tunnel->log_counter.load(), 1u);
}

TEST(HelperDaemonTest, DisconnectWithNothingRunningClearsTheView) {
  // No child is held, yet the view claims a connection. Disconnect has to reset the state, device
  // and address even when there is nothing to stop.
  HelperDaemon d;
  **d.tunnel->connection_state.lock() = ConnectionState::Connected;
  **d.tunnel->detected_vpn_device.lock() = "tun0";
  **d.tunnel->detected_vpn_ip.lock() = "10.8.0.2";
  LogCapture logs;
  EXPECT_EQ(d.handle_command(cmd::Disconnect{}), HelperResponse(resp::Success{}));
  EXPECT_EQ(**d.tunnel->connection_state.lock(), ConnectionState::Disconnected);
  EXPECT_FALSE((**d.tunnel->detected_vpn_device.lock()).has_value());
  EXPECT_FALSE((**d.tunnel->detected_vpn_ip.lock()).has_value());
  EXPECT_FALSE(logs.contains("SIGTERM"));
}

// Every answer that meets an unusable lock, one lock at a time.
TEST(HelperDaemonTest, UnusableLocksAnswerOrSkip) {
  const HelperResponse internal = resp::Error{"Internal error: mutex poisoned (this should never happen)"};
  {
    HelperDaemon d;
    // Both commands need the process slot, so neither can answer without it. The heartbeat check
    // then reports false although the last contact is an hour old, because it cannot tell whether
    // a child is held.
    d.process->poison();
    EXPECT_EQ(d.handle_command(cmd::Disconnect{}), internal);
    EXPECT_EQ(d.handle_command(cmd::Status{}), internal);
    **d.last_heartbeat->lock() -= std::chrono::hours(1);
    EXPECT_FALSE(d.check_heartbeat_timeout());
  }
  {
    HelperDaemon d;
    // Status has nothing to report without the state, but Disconnect skips it and still succeeds:
    // stopping the tunnel matters more than updating the view.
    d.tunnel->connection_state.poison();
    EXPECT_EQ(d.handle_command(cmd::Status{}), internal);
    EXPECT_EQ(d.handle_command(cmd::Disconnect{}), HelperResponse(resp::Success{}));
  }
  {
    HelperDaemon d;
    d.tunnel->log_buffer.poison();
    EXPECT_EQ(d.handle_command(cmd::GetLogs{}), internal);
    EXPECT_EQ(d.handle_command(cmd::GetLogsSince{0}), internal);
    std::string line;
    EXPECT_EQ(HelperResponse(d.write_logs_reply(cmd::GetLogs{}, line).error()), internal);
    EXPECT_EQ(HelperResponse(d.write_logs_reply(cmd::GetLogsSince{0}, line).error()), internal);
    // A failed reply leaves the line as it was, with no partial output for the caller to remove.
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(d.handle_command(cmd::Ping{}), HelperResponse(resp::Pong{}));
  }
  {
    HelperDaemon d;
    // Neither field can be cleared, but that must not keep Disconnect from setting the connection
    // state.
    d.tunnel->detected_vpn_device.poison();
    d.tunnel->detected_vpn_ip.poison();
    **d.tunnel->connection_state.lock() = ConnectionState::Connected;
    EXPECT_EQ(d.handle_command(cmd::Disconnect{}), HelperResponse(resp::Success{}));
    EXPECT_EQ(**d.tunnel->connection_state.lock(), ConnectionState::Disconnected);
  }
  {
    HelperDaemon d;
    d.last_heartbeat->poison();
    EXPECT_EQ(d.handle_command(cmd::Ping{}), HelperResponse(resp::Pong{}));  // stamp skipped
    EXPECT_FALSE(d.check_heartbeat_timeout());
  }
}

TEST(HelperDaemonTest, DisconnectStopsAChildWithSigterm) {
  HelperDaemon d;
  auto child = spawn_shell("exec sleep 600");
  // The pid is read before the child is moved into the daemon, since it is needed after the daemon
  // has dropped the handle.
  const pid_t pid = child.id();
  **d.process->lock() = std::move(child);
  **d.tunnel->connection_state.lock() = ConnectionState::Connected;
  LogCapture logs;
  EXPECT_EQ(d.handle_command(cmd::Disconnect{}), HelperResponse(resp::Success{}));
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_FALSE((**d.process->lock()).has_value());
  EXPECT_TRUE(logs.contains(fmt::format("info vantory_helper::daemon: Sending SIGTERM to OpenVPN process (pid: {})", pid)));
  EXPECT_TRUE(logs.contains("info vantory_helper::daemon: OpenVPN exited gracefully after SIGTERM"));
}

TEST(HelperDaemonTest, ChildIgnoringSigtermIsKilledAfterTheGrace) {
  // Taken from the timing table rather than written as a number, so the bounds below follow
  // shortened timings.
  const auto grace = timing::ms(timing::Key::helper_sigterm_grace_ms);
  HelperDaemon d;
  // The shell stays the child here, without exec, because the trap has to live in the process that
  // gets the signal. Waiting for its output avoids a SIGTERM that arrives before the trap is set
  // and ends the shell at once.
  auto child = spawn_shell("trap '' TERM; echo ready; while :; do sleep 0.05; done");
  char ready[6] = {};
  ASSERT_EQ(::read(child.take_stdout().get(), ready, 5), 5);  // the trap is set
  const pid_t pid = child.id();
  **d.process->lock() = std::move(child);
  LogCapture logs;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(d.disconnect(), HelperResponse(resp::Success{}));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound proves that the child got its full grace before the kill; the extra three
  // seconds above allow for a slow machine.
  EXPECT_GE(took, grace);
  EXPECT_LT(took, grace + 3s);
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_TRUE(logs.contains("OpenVPN did not exit within"));
}

TEST(HelperDaemonTest, StatusNoticesAChildThatEndedOnItsOwn) {
  HelperDaemon d;
  auto child = spawn_shell("exit 3");
  (void)child.wait();  // its end is known; Status must still report it from memory
  **d.process->lock() = std::move(child);
  **d.tunnel->connection_state.lock() = ConnectionState::Connected;
  **d.tunnel->detected_vpn_device.lock() = "tun0";
  LogCapture logs;
  // A non-zero exit the helper did not ask for is a failure.
  EXPECT_EQ(d.handle_command(cmd::Status{}), HelperResponse(resp::ConnectionState{ConnectionState::Error}));
  // Status drops the handle once it sees the end, but leaves the detected device in place, unlike
  // Disconnect, which clears it.
  EXPECT_FALSE((**d.process->lock()).has_value());
  EXPECT_EQ(**d.tunnel->detected_vpn_device.lock(), std::optional<std::string>("tun0"));
  EXPECT_TRUE(logs.contains("Status check: Process exited with status: exit status: 3"));
  **d.last_heartbeat->lock() -= std::chrono::hours(1);
  // With the handle gone, even an hour without contact gives the heartbeat check nothing to stop.
  EXPECT_FALSE(d.check_heartbeat_timeout());
}

TEST(HelperDaemonTest, StatusCountsAnExitWithZeroAsDisconnected) {
  HelperDaemon d;
  auto child = spawn_shell("exit 0");
  (void)child.wait();
  **d.process->lock() = std::move(child);
  **d.tunnel->connection_state.lock() = ConnectionState::Connected;
  // The exit code decides: 3 in the test above gives Error, 0 gives Disconnected.
  EXPECT_EQ(d.handle_command(cmd::Status{}), HelperResponse(resp::ConnectionState{ConnectionState::Disconnected}));
}

// Once a child has been waited for, the system may give its pid to another process, so a signal
// could hit a stranger. Disconnect must use the known exit status, and it still logs a graceful
// exit.
TEST(HelperDaemonTest, CollectedChildIsNotSignalled) {
  HelperDaemon d;
  auto child = spawn_shell("exit 0");
  (void)child.wait();
  **d.process->lock() = std::move(child);
  LogCapture logs;
  EXPECT_EQ(d.disconnect(), HelperResponse(resp::Success{}));
  EXPECT_TRUE(logs.contains("OpenVPN exited gracefully after SIGTERM"));
  EXPECT_FALSE(logs.contains("Failed to send SIGTERM"));
}

TEST(HelperDaemonTest, HeartbeatLimitStopsOnlyAHeldChild) {
  const auto limit = timing::ms(timing::Key::helper_heartbeat_limit_ms);
  HelperDaemon d;
  **d.last_heartbeat->lock() -= limit + 1s;
  EXPECT_FALSE(d.check_heartbeat_timeout());  // nothing held

  auto child = spawn_shell("exec sleep 600");
  const pid_t pid = child.id();
  **d.process->lock() = std::move(child);
  // The stamp is still past the limit from the step above, so the child survives the next check
  // only if this request renews it.
  d.handle_command(cmd::GetVersion{});  // any request is contact
  EXPECT_FALSE(d.check_heartbeat_timeout());
  EXPECT_TRUE(pid_alive(pid));

  **d.last_heartbeat->lock() -= limit + 3s;
  LogCapture logs;
  // True means that the limit was exceeded and a held child was stopped, not merely that time had
  // run out: the first check in this test was just as late and returned false.
  EXPECT_TRUE(d.check_heartbeat_timeout());
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_TRUE(logs.contains("warning vantory_helper::daemon: No client contact for"));
  EXPECT_TRUE(logs.contains("s — disconnecting VPN (heartbeat timeout)"));
}

TEST(HelperDaemonTest, ShutdownStopsOpenVpnAndEndsWithZero) {
  HelperDaemon d;
  auto child = spawn_shell("exec sleep 600");
  const pid_t pid = child.id();
  **d.process->lock() = std::move(child);
  std::optional<int> exit_code;
  // Replaces the real exit, which would end the test program. The optional stays empty if the hook
  // is never called, so the comparison with 0 also catches a shutdown that doesn't exit.
  d.exit_process = [&](int code) { exit_code = code; };
  d.handle_command(cmd::Shutdown{});
  EXPECT_EQ(exit_code, 0);
  EXPECT_FALSE(pid_alive(pid));
}

TEST(HelperDaemonTest, ForceReconnectStopsTheRunningChildAndPauses) {
  HelperDaemon d;
  auto child = spawn_shell("exec sleep 600");
  const pid_t pid = child.id();
  **d.process->lock() = std::move(child);
  LogCapture logs;
  const auto start = std::chrono::steady_clock::now();
  // Neither path exists, so the new connection must fail. The Error reply therefore comes from the
  // second half of the command, after the old child was stopped and the pause had passed.
  auto reply = d.handle_command(cmd::ForceReconnect{"/nonexistent/openvpn", "/nonexistent/config.ovpn"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, timing::ms(timing::Key::helper_reconnect_pause_ms));
  EXPECT_TRUE(std::holds_alternative<resp::Error>(reply));
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_TRUE(logs.contains("info vantory_helper::daemon: Force reconnect requested - disconnecting any existing connection first"));
}

// The real watchdog thread with shortened timings: it stops a held child once no request has
// come for the limit, and a request in time keeps it running.
TEST(WatchdogTest, StopsAHeldChildAfterTheLimit) {
  const auto interval = timing::ms(timing::Key::helper_watchdog_interval_ms);
  const auto limit = timing::ms(timing::Key::helper_heartbeat_limit_ms);
  // The test runs for more than three times the limit in all, which is only practical when the
  // limit is short.
  ASSERT_LE(limit, 5s) << "run with shortened timings";
  // The watchdog thread shares ownership, and nothing here stops it, so the daemon must not depend
  // on this function's scope.
  auto daemon = std::make_shared<Locked<HelperDaemon>>();
  auto child = spawn_shell("exec sleep 600");
  const pid_t pid = child.id();
  **(*daemon->lock())->process->lock() = std::move(child);
  helper::start_watchdog(daemon);

  // Requests more often than the limit keep it alive.
  const auto keep_until = std::chrono::steady_clock::now() + limit * 2;
  // Pings come four times per limit for twice its length. If they did not renew the stamp, the
  // limit would run out halfway through this loop and the child would be gone by its end.
  while (std::chrono::steady_clock::now() < keep_until) {
    (*daemon->lock())->handle_command(cmd::Ping{});
    std::this_thread::sleep_for(limit / 4);
  }
  EXPECT_TRUE(pid_alive(pid));

  // Allows the full limit since the last ping, three watchdog rounds to notice it and two seconds
  // to stop the child. The loop below leaves as soon as the pid is gone, so the deadline is only
  // reached on failure.
  const auto deadline = std::chrono::steady_clock::now() + limit + interval * 3 + 2s;
  while (pid_alive(pid) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(pid_alive(pid));
  EXPECT_FALSE((**(*daemon->lock())->process->lock()).has_value());
}

}  // namespace
}  // namespace vantory::daemon
