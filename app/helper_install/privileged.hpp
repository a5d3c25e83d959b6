#pragma once
// Running commands as root through sudo. Privileged operations (installing, starting or
// removing the helper, installing OpenVPN) hold one process-wide lock, so that two never ask
// for a password or change the system at the same time. sudo and every program it runs are
// named by absolute paths (system_programs.hpp); a command named otherwise is not started.
#include <chrono>
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "app/helper_install/askpass.hpp"
#include "common/process/run_program.hpp"

namespace vantory::app::helper_install {

struct RunFailure {
  bool started = true;       // false: sudo itself could not be executed
  std::string text;          // the system's error text, or sudo's captured standard error
  std::string stdout_text;   // captured standard output (empty when not started)
  int exit_code = -1;        // the command's exit status when it ended by itself
  bool left_running = false;  // the limit passed and the command was left to finish
};

// Held for the whole of one privileged operation.
class PrivilegedLock {
 public:
  // Waits (bounded) until no other privileged operation runs. Error: a sentence.
  static std::expected<PrivilegedLock, std::string> acquire();

 private:
  explicit PrivilegedLock(std::unique_lock<std::timed_mutex> lock) : lock_(std::move(lock)) {}
  std::unique_lock<std::timed_mutex> lock_;
};

struct SudoOptions {
  int stdin_fd = -1;  // the command's standard input; empty when -1
};

// sudo -A ARGS... with SUDO_ASKPASS (and the prompt) set for the child only; standard input
// empty unless given, output captured, bounded by the sudo time limit. ARGS is either sudo's
// own "-v" or a command whose program is an absolute path.
std::expected<process::ProgramOutput, RunFailure> run_askpass(const AskpassScript& script,
                                                              const std::vector<std::string>& args,
                                                              const SudoOptions& options = {});

// sudo -n ARGS...: never asks; fails at once when no cached credentials allow it. Bounded by
// the non-interactive limit.
std::expected<process::ProgramOutput, RunFailure> run_noninteractive(const std::vector<std::string>& args);

// sudo -A ARGS... for a program that must never be stopped (a package manager): past `limit`
// we stop waiting and it is left to finish (RunFailure::left_running). Run after a waited
// `sudo -A -v`, it prompts only where sudo keeps no credentials between runs.
std::expected<process::ProgramOutput, RunFailure> run_askpass_unstoppable(const AskpassScript& script,
                                                                          const std::vector<std::string>& args,
                                                                          std::chrono::milliseconds limit);

// Starts `sudo -A ARGS...` without waiting (a daemon that stays in the foreground); reaped
// when it ends. The script must stay until sudo has asked, if it asks at all.
std::expected<pid_t, std::string> spawn_askpass(const AskpassScript& script, const std::vector<std::string>& args);

}  // namespace vantory::app::helper_install
