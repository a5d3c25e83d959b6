#pragma once
// The OpenVPN child process as the daemon holds it: its id, the read ends of its piped standard
// output and standard error, and, once its end has been collected from the kernel, the status
// it ended with, so later questions get the same answer and a reaped id is never signalled.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "helper/daemon/unique_fd.hpp"

namespace vantory::daemon {

struct ExitStatus {
  int raw = 0;  // the status word of waitpid

  std::optional<int> code() const;    // exited on its own: its exit code
  std::optional<int> signal() const;  // ended by a signal: its number
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string describe() const;
};

class ChildProcess {
 public:
  // Starts program with argv {program, args...}. Standard input and the environment are
  // inherited; standard output and standard error are pipes. The child gets the default
  // disposition of SIGPIPE and an empty signal mask whatever the daemon uses. The error is
  // the system's description.
  static std::expected<ChildProcess, std::string> spawn(const std::string& program,
                                                        const std::vector<std::string>& args);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  // Closes the pipes still held; never signals and never waits.
  ~ChildProcess() = default;

  pid_t id() const { return pid_; }
  bool collected() const { return status_.has_value(); }

  // Asks without waiting: nothing while it runs, its status once it has ended (the remembered
  // one after collection), the system's description when the question fails.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Waits for the end (or answers the remembered status).
  std::expected<ExitStatus, std::string> wait();
  // Sends sig, unless the end has been collected: then nothing is sent and it succeeds. The
  // error is the errno value.
  std::expected<void, int> send_signal(int sig);
  // SIGKILL (unless collected) and wait; failures of both are ignored.
  void kill_and_wait();

  // The read ends; empty when there is none or it was taken already.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  void close_pipes() {
    stdout_.reset();
    stderr_.reset();
  }

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)) {}

  pid_t pid_ = -1;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
};

}  // namespace vantory::daemon
