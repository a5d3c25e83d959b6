#pragma once
// The privileged helper's answer to every request. The program keeps one HelperDaemon behind
// the daemon lock; requests and the heartbeat watchdog run under it. What the OpenVPN output
// readers share with it (the tunnel's state, the log ring, the run) lives in its TunnelState,
// the child in a handle of its own: readers keep references to both and work without the
// daemon lock.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <sys/types.h>

#include "helper/daemon/locked.hpp"
#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/read_as_user.hpp"
#include "helper/protocol/protocol.hpp"
#include "helper/daemon/tunnel_state.hpp"

namespace vantory::daemon {

class HelperDaemon {
 public:
  HelperDaemon();

  // Stamps the heartbeat, then answers. Shutdown stops OpenVPN and ends the process
  // (exit_process(0)) without an answer.
  protocol::HelperResponse handle_command(protocol::HelperCommand command);

  // Stops the running OpenVPN (SIGTERM, then SIGKILL after the grace period).
  protocol::HelperResponse disconnect();
  protocol::HelperResponse status();
  protocol::HelperResponse get_logs(std::optional<std::uint64_t> limit);
  protocol::HelperResponse get_logs_since(std::uint64_t since_id);
  // The same two answers written as their Logs reply into `out` straight from the ring while
  // it is locked: a full ring is a thousand entries, and copying them out only to write them
  // cost more than the writing. Stamps the heartbeat as handle_command does. The number of
  // entries written, or the Error answer (nothing written) when the ring's lock is unusable.
  std::expected<std::size_t, protocol::resp::Error> write_logs_reply(const protocol::cmd::GetLogs& request,
                                                                     std::string& out);
  std::expected<std::size_t, protocol::resp::Error> write_logs_reply(const protocol::cmd::GetLogsSince& request,
                                                                     std::string& out);
  protocol::VersionInfo get_version() const;
  // True when it stopped OpenVPN because no request came for the heartbeat limit.
  bool check_heartbeat_timeout();

  std::shared_ptr<TunnelState> tunnel = std::make_shared<TunnelState>();
  Shared<std::optional<ChildProcess>> process;
  Shared<std::chrono::steady_clock::time_point> last_heartbeat;
  // The peer whose request is being handled (set by the socket server for each connection): a
  // configuration handed to Connect is read with that user's rights and must be its own file.
  std::optional<Peer> peer;
  // Test seam: runs inside Disconnect after the view was cleared, before the child is stopped.
  std::function<void()> after_view_cleared;

  // How Shutdown ends the process: flushes the log and exits at once. Tests replace it.
  std::function<void(int)> exit_process;

 private:
  void stamp_heartbeat();
  void graceful_terminate(ChildProcess& child);
};

}  // namespace vantory::daemon
