#include "helper/daemon/openvpn_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vantory::daemon {

std::optional<int> ExitStatus::code() const {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  return std::nullopt;
}

std::optional<int> ExitStatus::signal() const {
  if (WIFSIGNALED(raw)) return WTERMSIG(raw);
  return std::nullopt;
}

std::string ExitStatus::describe() const {
  if (auto c = code()) return fmt::format("exit status: {}", *c);
  if (auto s = signal()) {
    const char* name = sigabbrev_np(*s);
    return name != nullptr ? fmt::format("signal: {} (SIG{})", *s, name) : fmt::format("signal: {}", *s);
  }
  return fmt::format("wait status: {:#x}", raw);
}

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::string& file,
                                                             const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (::pipe2(err, O_CLOEXEC) != 0) {
    int e = errno;
    ::close(out[0]);
    ::close(out[1]);
    return std::unexpected(std::string(std::strerror(e)));
  }
  UniqueFd out_read(out[0]), out_write(out[1]), err_read(err[0]), err_write(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // dup2 clears close-on-exec on the targets only, so nothing else of ours leaks into the child.
  // Nothing of the daemon's own start reaches OpenVPN: no terminal to ask on (a prompt would
  // wait for ever), the root directory, whatever directory the daemon was started in.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, "/");
  posix_spawn_file_actions_adddup2(&actions, out_write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.get(), STDERR_FILENO);
  // Whatever the daemon holds open without close-on-exec (sockets, logs) stays with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(&attr, &empty);
  // A session of its own: OpenVPN has no controlling terminal to ask a password on, even when
  // the daemon was started from one through sudo.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSID);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  // A fixed small environment: nothing the daemon inherited (from sudo, a user's shell) reaches
  // a root OpenVPN.
  char path_variable[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  char* environment[] = {path_variable, nullptr};
  int rc = ::posix_spawn(&pid, file.c_str(), &actions, &attr, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
  return ChildProcess(pid, std::move(out_read), std::move(err_read));
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (fate_) fate_->mark_released();
    pid_ = other.pid_;
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    status_ = other.status_;
    fate_ = std::move(other.fate_);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  if (fate_) fate_->mark_released();
}

void ChildProcess::remember(ExitStatus status) {
  status_ = status;
  if (fate_) fate_->record(status);
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  if (r == 0) return std::optional<ExitStatus>{};
  remember(ExitStatus{raw});
  return status_;
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  int raw = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &raw, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(std::string(std::strerror(errno)));
  remember(ExitStatus{raw});
  return *status_;
}

std::expected<void, int> ChildProcess::send_signal(int sig) {
  if (fate_) fate_->mark_stop_requested();
  if (status_) return {};
  if (::kill(pid_, sig) != 0) return std::unexpected(errno);
  return {};
}

void ChildProcess::kill_and_wait() {
  (void)send_signal(SIGKILL);
  (void)wait();
}

}  // namespace vantory::daemon
