#pragma once
// The whole state of the privileged helper and its answer to every request. The program keeps
// one HelperDaemon behind the daemon lock; requests and the heartbeat watchdog run under it.
// Each field is a shared handle with its own lock, so the OpenVPN output readers can keep
// their own references and work without the daemon lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "helper/daemon/locked.hpp"
#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/protocol.hpp"

namespace vantory::daemon {

inline constexpr std::size_t kMaxLogs = 1000;
inline constexpr const char* kPoisonedText = "Internal error: mutex poisoned (this should never happen)";
inline constexpr const char* kDaemonTarget = "vantory_helper::daemon";

// Appends at the back and drops from the front while the ring holds more than max entries.
void append_to_ring(std::deque<LogEntry>& ring, LogEntry entry, std::size_t max = kMaxLogs);

class HelperDaemon {
 public:
  HelperDaemon();

  // Stamps the heartbeat, then answers. Shutdown stops OpenVPN and ends the process
  // (exit_process(0)) without an answer.
  HelperResponse handle_command(HelperCommand command);

  // Stops the running OpenVPN (SIGTERM, then SIGKILL after the grace period).
  HelperResponse disconnect();
  HelperResponse status();
  HelperResponse get_logs(std::optional<std::uint64_t> limit);
  HelperResponse get_logs_since(std::uint64_t since_id);
  VersionInfo get_version() const;
  // True when it stopped OpenVPN because no request came for the heartbeat limit.
  bool check_heartbeat_timeout();

  Shared<std::optional<ChildProcess>> process;
  Shared<ConnectionState> connection_state;
  Shared<std::deque<LogEntry>> log_buffer;
  std::shared_ptr<std::atomic<std::uint64_t>> log_counter;
  Shared<std::optional<std::string>> detected_vpn_device;
  Shared<std::optional<std::string>> detected_vpn_ip;
  Shared<std::chrono::steady_clock::time_point> last_heartbeat;
  std::size_t max_logs = kMaxLogs;
  // The uid of the peer whose request is being handled (set by the socket server for each
  // connection): a configuration handed to Connect must be that user's own file.
  std::optional<uid_t> peer_uid;
  // The number of the latest OpenVPN run: the output readers of an earlier run compare it
  // with their own and then leave the log ring and the state alone.
  std::shared_ptr<std::atomic<std::uint64_t>> openvpn_run = std::make_shared<std::atomic<std::uint64_t>>(0);

  // How Shutdown ends the process: flushes the log and exits at once. Tests replace it.
  std::function<void(int)> exit_process;

 private:
  void stamp_heartbeat();
  void graceful_terminate(ChildProcess& child);
};

}  // namespace vantory::daemon
