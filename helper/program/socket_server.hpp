#pragma once
// The accept loop: one permitted connection at a time, served under the daemon lock, each
// request line answered with one reply line.
#include <chrono>
#include <expected>
#include <memory>
#include <string>

#include "helper/daemon/helper_daemon.hpp"
#include "helper/daemon/locked.hpp"
#include "helper/program/peer_policy.hpp"

namespace vantory::helper {

inline constexpr const char* kProgramTarget = "vantory_helper";

using DaemonHandle = std::shared_ptr<daemon::Locked<daemon::HelperDaemon>>;

// Serves request lines on fd until the client's end of stream (success) or the first read or
// write failure (its error text). Each line must arrive within idle_limit, and the whole
// connection ends once whole_limit has passed since it was taken (at the next read or write):
// the daemon serves one connection at a time, so a client sending a line now and then must not
// hold it from everybody else.
std::expected<void, std::string> serve_connection(int fd, daemon::HelperDaemon& daemon,
                                                  std::chrono::milliseconds idle_limit,
                                                  std::chrono::milliseconds whole_limit);

// Accepts forever on listener.
[[noreturn]] void run_connection_loop(int listener, const DaemonHandle& daemon, const PeerPolicy& policy);

// The log lines around a request and its reply.
void log_request(const protocol::HelperCommand& command);
void log_response(const protocol::HelperResponse& response);

}  // namespace vantory::helper
