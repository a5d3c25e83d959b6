#pragma once
// Outside programs run by either program: found on PATH, standard input empty, both output
// streams captured, every run bounded by a time limit after which the child is stopped.
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "common/text/utf8.hpp"

namespace vantory::process {

struct ProgramOutput {
  bool success = false;       // ended by itself with exit status 0
  bool timed_out = false;     // the time limit passed (the child was stopped, or left running)
  bool left_running = false;  // timed out and, as asked, not stopped: it ends by itself
  int exit_code = -1;         // -1 when it ended by a signal
  std::string stdout_text;    // decoded as UTF-8, invalid bytes replaced
  std::string stderr_text;
};

struct RunOptions {
  // Added to (or replacing in) the child's copy of our environment; ours is not changed.
  std::vector<std::pair<std::string, std::string>> environment;
  std::chrono::milliseconds limit{10000};
  // The child's standard input: this descriptor when not -1 (ours stays open), else empty.
  int stdin_fd = -1;
  // At the limit the child is normally stopped. A program that must never be interrupted (a
  // package manager inside a transaction) is instead left to finish: we stop waiting, and a
  // thread of its own goes on reading its output and reaps it when it ends.
  bool leave_running_at_limit = false;
  // Bytes kept of each output stream; the rest is read and dropped, so a chatty child neither
  // blocks on a full pipe nor fills our memory.
  std::size_t output_cap = static_cast<std::size_t>(-1);
  // False: the child gets `environment` alone (the root helper's own may hold anything).
  bool inherit_environment = true;
};

// Runs argv[0] (looked up on PATH unless it holds a slash) with the rest as arguments and waits until it ends or the
// limit passes. Error: the program could not be started (the system's description).
std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv,
                                                      const RunOptions& options);

// Starts argv[0] without waiting: standard input empty, output and error shared with ours,
// `environment` added to its copy of ours. A thread of its own reaps the child when it ends,
// so it never lingers as a zombie.
std::expected<pid_t, std::string> spawn_reaped(const std::vector<std::string>& argv,
                                               const std::vector<std::pair<std::string, std::string>>& environment = {});

}  // namespace vantory::process
