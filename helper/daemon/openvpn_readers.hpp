#pragma once
// The two threads that read one OpenVPN run's standard output and standard error: every line
// becomes a log entry, moves the tunnel's state, and may name the device or the address; the
// end of standard error records how OpenVPN ended.
//
// A reader belongs to its run. Once a later run has started (the run counter moved on) its
// lines no longer reach the log ring, and once the helper stopped its child, or the run has
// ended, they no longer move the state, the device or the address.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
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
#include "helper/daemon/protocol.hpp"
#include "helper/daemon/unique_fd.hpp"

namespace vantory::daemon {

// The shared handles one run's readers hold, taken when the run starts.
struct RunContext {
  std::uint64_t run = 0;
  std::shared_ptr<std::atomic<std::uint64_t>> current_run;
  std::shared_ptr<ChildFate> fate;
  std::shared_ptr<std::atomic<std::uint64_t>> log_counter;
  Shared<std::deque<LogEntry>> log_buffer;
  std::size_t max_logs = 1000;
  Shared<ConnectionState> connection_state;
  Shared<std::optional<std::string>> detected_vpn_device;
  Shared<std::optional<std::string>> detected_vpn_ip;
  Shared<std::optional<ChildProcess>> process;
  std::filesystem::path private_config;  // removed when the run ends

  // Whether the standard-output reader has reached its end (the end of the run waits for it,
  // bounded, so OpenVPN's last lines come before the note of how it ended).
  void mark_stdout_done();
  bool wait_stdout_done(std::chrono::milliseconds limit);

  bool current() const { return current_run->load() == run; }
  bool owns_state() const { return current() && !fate->stop_requested() && !over.load(); }

  std::atomic<bool> over{false};

 private:
  std::mutex done_mutex_;
  std::condition_variable done_changed_;
  bool stdout_done_ = false;
};

// A complete entry: the next id from the counter and the local time now.
LogEntry create_log_entry(std::atomic<std::uint64_t>& counter, std::string level, std::string message);

// Timestamp, level and message of the entry for one output line (the caller adds the id).
struct ParsedLine {
  std::string timestamp;
  std::string level;
  std::string message;
};
ParsedLine parse_log_line(std::string_view line);

// Appends an entry of this run: the id is taken and the entry appended under the ring's lock,
// so ids enter the ring in order. Dropped when a later run has started. False when the ring's
// lock is unusable.
bool append_run_entry(RunContext& run, std::string level, std::string message);

// Everything a reader does with one line.
void handle_output_line(RunContext& run, OutputStream stream, std::string_view line);

// The end of the standard-error stream: how OpenVPN ended, the entry, the state.
void finish_run(RunContext& run);

// Reads fd on a new detached thread until its end. Error: the system's text.
std::expected<void, std::string> start_reader(std::shared_ptr<RunContext> run, OutputStream stream, UniqueFd fd);

}  // namespace vantory::daemon
