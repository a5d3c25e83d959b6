#pragma once
// The two threads that read one OpenVPN run's standard output and standard error: every line
// becomes a log entry, moves the tunnel's state, and may name the device or the address; the
// end of standard error records how OpenVPN ended.
//
// A reader belongs to its run. Once a later run has started (the run counter moved on) its
// lines no longer reach the log ring, and once Disconnect marked the run stopping, the helper
// stopped its child, or the run has ended, they no longer move the state, the device or the
// address.
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "helper/daemon/locked.hpp"
#include "helper/daemon/openvpn_child.hpp"
#include "helper/daemon/openvpn_output.hpp"
#include "helper/protocol/protocol.hpp"
#include "helper/daemon/tunnel_state.hpp"
#include "common/fd/unique_fd.hpp"

namespace vantory::daemon {

// One run as its readers see it: the shared tunnel, the run's number, its child's fate and the
// daemon's handle on the child, taken when the run starts.
struct RunContext {
  std::uint64_t run = 0;
  std::shared_ptr<TunnelState> tunnel;
  std::shared_ptr<ChildFate> fate;
  Shared<std::optional<ChildProcess>> process;
  std::filesystem::path private_config;  // removed when the run ends

  // Whether the standard-output reader has reached its end (the end of the run waits for it,
  // bounded, so OpenVPN's last lines come before the note of how it ended).
  void mark_stdout_done();
  bool wait_stdout_done(std::chrono::milliseconds limit);

  bool current() const { return tunnel->is_current(run); }
  // The run's own say on writing the tunnel's view: a child the helper stopped moves nothing.
  TunnelState::Held held() const {
    return [this] { return !fate->stop_requested(); };
  }

 private:
  std::mutex done_mutex_;
  std::condition_variable done_changed_;
  bool stdout_done_ = false;
};

// Everything a reader does with one line.
void handle_output_line(RunContext& run, OutputStream stream, std::string_view line);

// The state an OpenVPN run ends in: stopped by the helper, or exited with 0, is Disconnected;
// a non-zero exit or a signal the helper did not send is Error.
protocol::ConnectionState state_after_exit(const ExitStatus& status, bool stop_requested);

// The end of the standard-error stream: how OpenVPN ended, the entry, the state.
void finish_run(RunContext& run);

// Reads fd on a new detached thread until its end. Error: the system's text.
std::expected<void, std::string> start_reader(std::shared_ptr<RunContext> run, OutputStream stream, UniqueFd fd);

}  // namespace vantory::daemon
