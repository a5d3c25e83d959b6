#pragma once
// The OpenVPN child process as the daemon holds it: its id, the read ends of its piped standard
// output and standard error, and, once its end has been collected from the kernel, the status
// it ended with, so later questions get the same answer and a reaped id is never signalled.
#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/fd/unique_fd.hpp"
#include "helper/daemon/group_stop.hpp"

namespace vantory::daemon {

class RunRoutes;

struct ExitStatus {
  int raw = 0;  // the status word of waitpid

  std::optional<int> code() const;    // exited on its own: its exit code
  std::optional<int> signal() const;  // ended by a signal: its number
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string describe() const;
};

// What became of one child, shared by its handle and the output readers of its run, so a
// reader learns how its own child ended even after the handle left the daemon's `process`.
class ChildFate {
 public:
  // The helper signalled the child (a stop it asked for).
  bool stop_requested() const { return stop_requested_.load(); }
  void mark_stop_requested() { stop_requested_.store(true); }
  // The handle is gone: its run no longer owns the daemon's state.
  bool released() const { return released_.load(); }
  void mark_released() { released_.store(true); }

  std::optional<ExitStatus> status() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  void record(ExitStatus status) {
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = status;
  }

  // The routes its run added (set once, before the child is shared with anyone).
  std::shared_ptr<RunRoutes> routes;

 private:
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> released_{false};
  mutable std::mutex mutex_;
  std::optional<ExitStatus> status_;
};

class ChildProcess {
 public:
  // Starts program with argv {program, args...}: standard output and standard error are pipes,
  // standard input is /dev/null, it leads a session and process group of its own (no
  // controlling terminal; whatever it starts stays in its group, so a stop reaches that too),
  // the working directory is /, the environment holds only a fixed PATH and `environment`
  // ("NAME=value" entries), and no descriptor of
  // the daemon other than those reaches the child. The child gets default signal dispositions
  // and an empty signal mask whatever the daemon uses, and SIGTERM when the thread that started
  // it ends (the daemon killed outside a service manager must not leave a root OpenVPN behind;
  // call it from a thread that lives as long as the daemon). The error is the system's
  // description.
  static std::expected<ChildProcess, std::string> spawn(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        const std::vector<std::string>& environment = {});

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept;
  // Closes the pipes still held and marks the fate released; never signals and never waits.
  ~ChildProcess();

  std::shared_ptr<ChildFate> fate() const { return fate_; }

  pid_t id() const { return pid_; }
  bool collected() const { return status_.has_value(); }

  // Asks without waiting: nothing while it runs, its status once it has ended (the remembered
  // one after collection), the system's description when the question fails. Collecting the end
  // first kills what is left of its process group (a prompt it started, say), while the ended
  // child still holds the group's id so no other group can have it.
  std::expected<std::optional<ExitStatus>, std::string> try_wait();
  // Waits for the end (or answers the remembered status).
  std::expected<ExitStatus, std::string> wait();
  // Sends sig to the child's whole process group, unless the end has been collected: then
  // nothing is sent and it succeeds. The error is the errno value. Either way the child counts
  // as stopped by the helper.
  std::expected<void, int> send_signal(int sig);
  // SIGKILL to the group (unless collected) and wait; failures of both are ignored.
  void kill_and_wait();

  // The helper's stop of the child and its group (see stop_process_group).
  using Stop = GroupStop;
  using Stopped = GroupStopped;
  Stopped terminate(std::chrono::milliseconds grace, std::chrono::milliseconds repeat_after);

  // The read ends; empty when there is none or it was taken already.
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }
  void close_pipes() {
    stdout_.reset();
    stderr_.reset();
  }

 private:
  ChildProcess(pid_t pid, UniqueFd out, UniqueFd err)
      : pid_(pid), stdout_(std::move(out)), stderr_(std::move(err)), fate_(std::make_shared<ChildFate>()) {}
  void remember(ExitStatus status);
  // Once the child has ended (still unreaped): the rest of its group is killed, then it is reaped.
  ExitStatus collect();

  pid_t pid_ = -1;
  UniqueFd stdout_;
  UniqueFd stderr_;
  std::optional<ExitStatus> status_;
  std::shared_ptr<ChildFate> fate_;
};

}  // namespace vantory::daemon
