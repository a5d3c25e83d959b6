/*
 * Carries out the helper's commands on one OpenVPN child and the tunnel state that goes with it.
 * handle_command stamps the heartbeat and passes each command to its handler; the write_logs_reply
 * pair answers log requests straight into text and stamps for itself. The child lives in the
 * locked optional process, which is empty when nothing runs, and disconnect takes it out before
 * stopping it. check_heartbeat_timeout uses the same disconnect once clients have been silent for
 * too long.
 */
#include "helper/daemon/helper_daemon.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <ranges>
#include <thread>

#include <unistd.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"
#include "common/variant/overloaded.hpp"
#include "helper/daemon/openvpn_launch.hpp"
#include "helper/daemon/openvpn_readers.hpp"
#include "helper/daemon/openvpn_run_routes.hpp"
#include "helper/daemon/tunnel_check.hpp"
#include "helper/protocol/logs_writer.hpp"

namespace vantory::daemon {
namespace {

using timing::Key;

// The answer when lock() comes back empty; the handler returns it without touching the state
// behind that lock.
protocol::HelperResponse poisoned() { return protocol::resp::Error{kPoisonedText}; }

// What a GetLogs answer holds: the newest `limit` entries (the default limit when absent),
// newest first; a view of the ring, valid while it stays locked.
auto newest_logs(const std::deque<protocol::LogEntry>& ring, std::optional<std::uint64_t> limit) {
  const std::uint64_t wanted = limit.value_or(protocol::kDefaultLogLimit);
  // The smaller number is picked in 64 bits before the cast, so a huge limit can neither turn
  // negative nor run past the ring: 3 entries with a limit of 10 give 3, and rbegin() + 3 is the
  // end. A limit of 0 gives an empty range.
  const auto count = static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(wanted, ring.size()));
  return std::ranges::subrange(ring.rbegin(), ring.rbegin() + count);
}

// What a GetLogsSince answer holds: the entries newer than since_id, in the ring's order.
auto logs_since(const std::deque<protocol::LogEntry>& ring, std::uint64_t since_id) {
  // since_id is captured by value because the filter runs after this function has returned, while
  // the caller walks the view. The ring is only referred to, so it must stay locked until then.
  // With ids 6, 7 and 8, a since_id of 7 leaves 8.
  return ring | std::views::filter([since_id](const protocol::LogEntry& entry) { return entry.id > since_id; });
}

}  // namespace

// The heartbeat starts at the time of construction, so a first client has the whole limit to make
// contact. exit_process is a replaceable member, which lets a test see a Shutdown without ending
// its own process.
HelperDaemon::HelperDaemon()
    : process(make_shared_locked<std::optional<ChildProcess>>()),
      last_heartbeat(make_shared_locked<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now())),
      exit_process([](int code) {
        // std::_Exit does not flush buffered output, so the log is flushed first or its last lines
        // could be lost.
        spdlog::default_logger_raw()->flush();
        // Other threads (watchdog, output readers) are still running: leave without running
        // destructors under them.
        std::_Exit(code);
      }) {}

void HelperDaemon::stamp_heartbeat() {
  if (auto stamp = last_heartbeat->lock()) **stamp = std::chrono::steady_clock::now();
}

protocol::HelperResponse HelperDaemon::handle_command(protocol::HelperCommand command) {
  stamp_heartbeat();
  // There is no catch-all lambda, so a new command type in the variant fails to compile until it
  // is handled here.
  return std::visit(
      overloaded{
          [&](protocol::cmd::Connect& c) -> protocol::HelperResponse { return connect_openvpn(tunnel, process, peer, c.openvpn_path, c.config_path); },
          [&](protocol::cmd::ForceReconnect& c) -> protocol::HelperResponse {
            // With nothing running, disconnect simply answers Success, so this also serves as a
            // plain connect after the pause. Its result is dropped and the connect is tried either
            // way.
            log::info(kDaemonTarget, "Force reconnect requested - disconnecting any existing connection first");
            (void)disconnect();
            std::this_thread::sleep_for(timing::ms(Key::helper_reconnect_pause_ms));
            return connect_openvpn(tunnel, process, peer, c.openvpn_path, c.config_path);
          },
          [&](protocol::cmd::Disconnect&) -> protocol::HelperResponse { return disconnect(); },
          [&](protocol::cmd::Status&) -> protocol::HelperResponse { return status(); },
          [&](protocol::cmd::GetLogs& c) -> protocol::HelperResponse { return get_logs(c.limit); },
          [&](protocol::cmd::GetLogsSince& c) -> protocol::HelperResponse { return get_logs_since(c.since_id); },
          [&](protocol::cmd::ValidateConnection&) -> protocol::HelperResponse { return protocol::resp::ValidationResult{validate_connection(*tunnel)}; },
          [&](protocol::cmd::GetVersion&) -> protocol::HelperResponse { return protocol::resp::Version{get_version()}; },
          [&](protocol::cmd::Ping&) -> protocol::HelperResponse {
            log::debug(kDaemonTarget, "Ping command received - responding with Pong");
            return protocol::resp::Pong{};
          },
          [&](protocol::cmd::Shutdown&) -> protocol::HelperResponse {
            (void)disconnect();
            // The child is stopped before this call because the default exit_process runs no
            // destructors that could stop it afterwards.
            exit_process(0);
            return protocol::resp::Success{};  // only reached when a test replaced exit_process
          },
          [&](protocol::cmd::EnsureTapAdapter&) -> protocol::HelperResponse { return protocol::resp::Success{}; },
          [&](protocol::cmd::ReinstallTapAdapter&) -> protocol::HelperResponse { return protocol::resp::Success{}; },
      },
      command);
}

protocol::VersionInfo HelperDaemon::get_version() const {
  protocol::VersionInfo info;
  info.version = std::string(protocol::kHelperVersion);
  for (auto feature : protocol::kHelperFeatures) info.features.emplace_back(feature);
  log::debug(kDaemonTarget, "Version request: {}", info.version);
  return info;
}

// Checks the child before answering: one that has ended is dropped and its end state stored, so
// the state read at the bottom already shows the exit. If the check itself fails, that is logged
// and the stored state is returned as it stands.
protocol::HelperResponse HelperDaemon::status() {
  {
    // Held from the check through set_state, so disconnect cannot take the child in between. The
    // block releases it before connection_state is locked for the answer.
    auto child = process->lock();
    if (!child) return poisoned();
    if (auto& held = **child) {
      auto ended = held->try_wait();
      if (!ended) {
        log::warn(kDaemonTarget, "Status check: Error checking process: {}", ended.error());
      } else if (*ended) {
        log::debug(kDaemonTarget, "Status check: Process exited with status: {}", (*ended)->describe());
        // A non-zero exit or a signal the helper did not send is a failure, not a disconnect.
        const auto fate = held->fate();
        // A child without a fate counts as one that was not asked to stop. held is read here,
        // before it is handed to drop_ended_child.
        const protocol::ConnectionState end = state_after_exit(**ended, fate && fate->stop_requested());
        drop_ended_child(held);  // closes its pipes
        tunnel->set_state(end);
      } else {
        log::debug(kDaemonTarget, "Status check: Process is running");
      }
    } else {
      log::debug(kDaemonTarget, "Status check: No process found");
    }
  }
  auto state = tunnel->connection_state.lock();
  if (!state) return poisoned();
  log::debug(kDaemonTarget, "Status check: Returning state: {}", to_string(**state));
  return protocol::resp::ConnectionState{**state};
}

protocol::HelperResponse HelperDaemon::get_logs(std::optional<std::uint64_t> limit) {
  auto ring = tunnel->log_buffer.lock();
  if (!ring) return poisoned();
  auto entries = newest_logs(**ring, limit);
  // The range points into the ring, so the entries are copied into the reply while the lock is
  // still held.
  return protocol::resp::Logs{{entries.begin(), entries.end()}};
}

protocol::HelperResponse HelperDaemon::get_logs_since(std::uint64_t since_id) {
  auto ring = tunnel->log_buffer.lock();
  if (!ring) return poisoned();
  auto entries = logs_since(**ring, since_id);
  return protocol::resp::Logs{{entries.begin(), entries.end()}};
}

// Appends the reply to out directly, without first copying the entries into a Logs value. When the
// lock fails, out is left as it was.
std::expected<std::size_t, protocol::resp::Error> HelperDaemon::write_logs_reply(const protocol::cmd::GetLogs& request,
                                                                                  std::string& out) {
  // This path does not go through handle_command, so it stamps for itself; otherwise a client that
  // only fetches logs would look silent and lose its connection to the heartbeat timeout.
  stamp_heartbeat();
  auto ring = tunnel->log_buffer.lock();
  if (!ring) return std::unexpected(protocol::resp::Error{kPoisonedText});
  return protocol::append_logs_reply(out, newest_logs(**ring, request.limit));
}

std::expected<std::size_t, protocol::resp::Error> HelperDaemon::write_logs_reply(
    const protocol::cmd::GetLogsSince& request, std::string& out) {
  stamp_heartbeat();
  auto ring = tunnel->log_buffer.lock();
  if (!ring) return std::unexpected(protocol::resp::Error{kPoisonedText});
  return protocol::append_logs_reply(out, logs_since(**ring, request.since_id));
}

// Keeps process locked until it returns, the wait for OpenVPN's end included. A second caller
// waits for that, then finds no child and answers Success.
protocol::HelperResponse HelperDaemon::disconnect() {
  auto child = process->lock();
  if (!child) return poisoned();
  // Comes before the look at the child, so the current run is marked as stopped even when no child
  // is held.
  tunnel->stop_current_run();
  if (after_view_cleared) after_view_cleared();
  // A moved-from std::optional still counts as holding a value, so the reset that follows is
  // needed; without it status would question a child that has been moved away.
  std::optional<ChildProcess> running = std::move(**child);
  (*child)->reset();
  if (!running) return protocol::resp::Success{};
  graceful_terminate(*running);
  // Killed at the end of the grace (inside a name lookup, say), OpenVPN took none of its routes
  // away: the ones still standing go now, before another run can add the same.
  remove_child_routes(*running);
  running->close_pipes();
  return protocol::resp::Success{};
}

// terminate does the stopping and reports how it went; the switch only chooses the log line. The
// shipped values give a grace of 5000 ms and an allowance of 1000 ms.
void HelperDaemon::graceful_terminate(ChildProcess& child) {
  log::info(kDaemonTarget, "Sending SIGTERM to OpenVPN process (pid: {})", child.id());
  const auto grace = timing::ms(Key::helper_sigterm_grace_ms);
  const auto stopped = child.terminate(grace, timing::ms(Key::helper_exit_notify_allowance_ms));
  switch (stopped.how) {
    case ChildProcess::Stop::SignalFailed: {
      // A GNU function that gives the symbolic name, such as ESRCH, or null for a number it does
      // not know.
      const char* name = strerrorname_np(stopped.error);
      log::warn(kDaemonTarget, "Failed to send SIGTERM: {} ({}) — falling back to kill", name ? name : "unknown",
                std::strerror(stopped.error));
      break;
    }
    case ChildProcess::Stop::Ended:
      log::info(kDaemonTarget, "OpenVPN exited gracefully after SIGTERM");
      break;
    case ChildProcess::Stop::Killed:
      // The cast drops fractions: 5000 ms is logged as 5s, but a test's 200 ms as 0s.
      log::warn(kDaemonTarget, "OpenVPN did not exit within {}s of SIGTERM — sending SIGKILL",
                std::chrono::duration_cast<std::chrono::seconds>(grace).count());
      break;
  }
}

// Returns true only when it went on to call disconnect. A failed lock, recent contact or no child
// gives false.
bool HelperDaemon::check_heartbeat_timeout() {
  std::chrono::steady_clock::duration elapsed;
  {
    auto stamp = last_heartbeat->lock();
    if (!stamp) return false;
    // Only the elapsed time leaves this block, so the heartbeat lock is free during the disconnect
    // and new commands can still stamp it.
    elapsed = std::chrono::steady_clock::now() - **stamp;
  }
  if (elapsed < timing::ms(Key::helper_heartbeat_limit_ms)) return false;
  {
    // disconnect locks process itself, so this block lets go of it first. Should the child be
    // taken in between, disconnect finds none and does no harm.
    auto child = process->lock();
    if (!child || !**child) return false;
  }
  log::warn(kDaemonTarget, "No client contact for {:.0f}s — disconnecting VPN (heartbeat timeout)",
            std::chrono::duration<double>(elapsed).count());
  (void)disconnect();
  return true;
}

}  // namespace vantory::daemon
