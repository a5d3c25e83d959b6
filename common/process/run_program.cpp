/*
 * Starts child programs with posix_spawnp and collects their exit, either while the caller waits
 * or on a detached thread. run_program gathers both output streams through pipes in one poll loop,
 * then settles how the child ended: by itself, stopped at the limit, or left running with
 * drain_and_reap taking over. spawn_reaped returns at once and leaves the waiting to its thread.
 * Both build the argument and environment arrays from local strings that must outlive the spawn
 * call.
 */
#include "common/process/run_program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/text/utf8.hpp"
#include "common/timing/timing.hpp"
#include "common/text/os_error.hpp"

extern char** environ;

namespace vantory::process {
namespace {

using Clock = std::chrono::steady_clock;

// Leaves out our entries that extra names, then appends extra, so an overridden variable does not
// also appear with its old value. Without inherit the loop starts at a null pointer and copies
// nothing.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra,
                                           bool inherit = true) {
  std::vector<std::string> env;
  for (char** entry = inherit ? environ : nullptr; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    bool replaced = false;
    for (const auto& [key, value] : extra) {
      // The '=' must follow the key directly, so the key PATH replaces PATH=/bin but not
      // PATHEXT=x. The size test comes first to keep the index inside the item.
      if (item.size() > key.size() && item.starts_with(key) && item[key.size()] == '=') replaced = true;
    }
    if (!replaced) env.emplace_back(item);
  }
  for (const auto& [key, value] : extra) env.push_back(key + "=" + value);
  return env;
}

// The null-terminated array that posix_spawnp expects. It points into the strings of items, which
// must stay alive and unchanged while the array is in use.
std::vector<char*> pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// Owns both spawn objects for the length of a scope, so early returns need no cleanup for them.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attributes{};
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child starts with default signal handling and an empty mask, whatever ours are.
    sigset_t defaults;
    sigemptyset(&defaults);
    // An ignored signal stays ignored across exec; a child that inherited that for SIGPIPE would
    // see write errors instead of ending when its reader goes away.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &empty);
    // The two signal sets take effect only with these flags.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
};

// The -1 makes a second call harmless and tells the poll loops that the stream has ended.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Waits for the child for at most `limit`; true when it has been reaped.
bool wait_for_exit(pid_t pid, int& status, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // nothing left to reap
    // Tested after waitpid, so a limit of 0 still checks the child once.
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Reads and drops a child's output until both streams end, then reaps it.
void drain_and_reap(pid_t pid, int out, int err) {
  int fds[2] = {out, err};
  char buffer[8192];
  while (fds[0] >= 0 || fds[1] >= 0) {
    // poll passes over negative descriptors, so a stream that has ended drops out of the wait.
    pollfd polled[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    if (::poll(polled, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      if (fds[k] < 0 || (polled[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::read(fds[k], buffer, sizeof buffer);
      if (got == 0 || (got < 0 && errno != EINTR)) close_fd(fds[k]);
    }
  }
  close_fd(fds[0]);
  close_fd(fds[1]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::expected<ProgramOutput, std::string> run_program(const std::vector<std::string>& argv,
                                                      const RunOptions& options) {
  if (argv.empty()) return std::unexpected(std::string("No program given"));
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // O_CLOEXEC keeps these ends out of other children; a write end held there would delay end of
  // file. The dup2 copies made for our own child do not carry the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, because closing may change errno.
    int error = errno;
    close_fd(out_pipe[0]);
    close_fd(out_pipe[1]);
    return std::unexpected(text::os_error(error));
  }

  SpawnSetup setup;
  if (options.stdin_fd >= 0)
    posix_spawn_file_actions_adddup2(&setup.actions, options.stdin_fd, STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&setup.actions, err_pipe[1], STDERR_FILENO);

  // A copy, because posix_spawnp takes pointers to non-const characters.
  auto args = argv;
  auto arg_pointers = pointers(args);
  auto env = child_environment(options.environment, options.inherit_environment);
  auto env_pointers = pointers(env);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0].c_str(), &setup.actions, &setup.attributes,
                               arg_pointers.data(), env_pointers.data());
  // While we held a write end ourselves, reading would never reach end of file.
  close_fd(out_pipe[1]);
  close_fd(err_pipe[1]);
  if (spawned != 0) {
    close_fd(out_pipe[0]);
    close_fd(err_pipe[0]);
    // posix_spawnp returns the error number instead of setting errno.
    return std::unexpected(text::os_error(spawned));
  }

  ProgramOutput result;
  std::string raw_out, raw_err;
  const auto deadline = Clock::now() + options.limit;
  int status = 0;
  bool reaped = false;
  std::optional<Clock::time_point> drain_until;
  char buffer[8192];
  while (out_pipe[0] >= 0 || err_pipe[0] >= 0) {
    auto now = Clock::now();
    if (now >= deadline) {
      result.timed_out = true;
      break;
    }
    // A child that has ended may have left a grandchild holding our pipes; read what is
    // already there and stop shortly after.
    if (!reaped) {
      pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        reaped = true;
        drain_until = now + std::chrono::milliseconds(200);
      }
    } else if (now >= *drain_until) {
      // The child's status is already in hand, so this end does not count as a timeout.
      break;
    }
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    // Waking every 50 ms lets the loop check the limit and the child even when both pipes are
    // silent.
    int ready = ::poll(fds, 2, 50);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      int& fd = k == 0 ? out_pipe[0] : err_pipe[0];
      if (fd < 0 || (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got > 0) {
        auto& kept = k == 0 ? raw_out : raw_err;
        // With a cap of 10000 and two full reads of 8192 bytes, the second adds 1808 and later
        // ones nothing.
        if (kept.size() < options.output_cap)
          kept.append(buffer, std::min(static_cast<std::size_t>(got), options.output_cap - kept.size()));
      } else if (got == 0 || errno != EINTR) {
        close_fd(fd);
      }
    }
  }
  if (result.timed_out && !reaped && options.leave_running_at_limit) {
    // Closing our ends would end it with SIGPIPE at its next line of output.
    std::thread([pid, out = out_pipe[0], err = err_pipe[0]] {
      drain_and_reap(pid, out, err);
    }).detach();
    // The thread now owns the pid and both read ends, so this path returns before the closing and
    // waiting below.
    result.left_running = true;
    result.stdout_text = text::utf8_lossy(raw_out);
    result.stderr_text = text::utf8_lossy(raw_err);
    return result;
  }
  close_fd(out_pipe[0]);
  close_fd(err_pipe[0]);

  if (result.timed_out && !reaped) {
    ::kill(pid, SIGTERM);
    // SIGTERM gives the child a grace period to finish up; SIGKILL, which it cannot catch, follows
    // only if that runs out.
    if (!wait_for_exit(pid, status, timing::ms(timing::Key::child_stop_grace_ms))) {
      ::kill(pid, SIGKILL);
      wait_for_exit(pid, status, std::chrono::milliseconds(60000));
    }
    reaped = true;
  } else if (!reaped) {
    // Both pipes closed: the child is ending; it still gets the rest of the limit.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The limit may have passed since the loop ended; a negative rest becomes 0, which still
    // allows one check.
    if (!wait_for_exit(pid, status, std::max(left, std::chrono::milliseconds(0)))) {
      result.timed_out = true;
      if (options.leave_running_at_limit) {
        // Both pipes are closed by now, so with -1 for each the thread goes straight to waitpid.
        std::thread([pid] { drain_and_reap(pid, -1, -1); }).detach();
        result.left_running = true;
        result.stdout_text = text::utf8_lossy(raw_out);
        result.stderr_text = text::utf8_lossy(raw_err);
        return result;
      }
      ::kill(pid, SIGTERM);
      if (!wait_for_exit(pid, status, timing::ms(timing::Key::child_stop_grace_ms))) {
        ::kill(pid, SIGKILL);
        wait_for_exit(pid, status, std::chrono::milliseconds(60000));
      }
    }
  }

  // A child ended by a signal or stopped at the limit keeps exit code -1, so success stays false.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  result.success = !result.timed_out && result.exit_code == 0;
  result.stdout_text = text::utf8_lossy(raw_out);
  result.stderr_text = text::utf8_lossy(raw_err);
  return result;
}

std::expected<pid_t, std::string> spawn_reaped(const std::vector<std::string>& argv,
                                               const std::vector<std::pair<std::string, std::string>>& environment) {
  if (argv.empty()) return std::unexpected(std::string("No program given"));
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  auto args = argv;
  auto arg_pointers = pointers(args);
  auto env = child_environment(environment);
  auto env_pointers = pointers(env);
  pid_t pid = -1;
  int spawned = ::posix_spawnp(&pid, args[0].c_str(), &setup.actions, &setup.attributes,
                               arg_pointers.data(), env_pointers.data());
  if (spawned != 0) return std::unexpected(text::os_error(spawned));
  // The thread captures the pid by value and needs nothing from this call's frame. It may reap the
  // child before the caller looks at the returned pid.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

}  // namespace vantory::process
