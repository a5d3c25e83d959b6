#pragma once
// Running commands as root through sudo. Privileged operations (installing, starting or
// removing the helper, installing OpenVPN) hold one process-wide lock, so that two never ask
// for a password or change the system at the same time.
#include <expected>
#include <mutex>
#include <string>
#include <vector>

#include "app/helper_install/askpass.hpp"
#include "app/process/run_program.hpp"

namespace vantory::app::helper_install {

struct RunFailure {
  bool started = true;      // false: sudo itself could not be executed
  std::string text;         // the system's error text, or sudo's captured standard error
  std::string stdout_text;  // captured standard output (empty when not started)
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

// sudo -A ARGS... with SUDO_ASKPASS (and the prompt) set for the child only; standard input
// empty, output captured, bounded by the sudo time limit.
std::expected<process::ProgramOutput, RunFailure> run_askpass(const AskpassScript& script,
                                                              const std::vector<std::string>& args);

// sudo -n ARGS...: never asks; fails at once when no cached credentials allow it.
std::expected<process::ProgramOutput, RunFailure> run_noninteractive(const std::vector<std::string>& args);

}  // namespace vantory::app::helper_install
