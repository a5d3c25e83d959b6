#include "helper/daemon/openvpn_child.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

#include <fmt/format.h>

#include "common/text/os_error.hpp"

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

namespace {

// In the child between fork and exec: only async-signal-safe calls. Reports errno to the parent
// through the status pipe (closed by a successful exec) and ends.
[[noreturn]] void child_fails(int status_fd, int error) {
  (void)!::write(status_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void become_child(pid_t parent, int status_fd, int out_fd, int err_fd, const char* file, char* const argv[],
                               char* const envp[]) {
  // A session of its own: OpenVPN has no controlling terminal to ask a password on, even when
  // the daemon was started from one through sudo; and a process group of its own, which a stop
  // signals whole.
  if (::setsid() < 0) child_fails(status_fd, errno);
  // Ends with the thread that started it (the daemon's serving thread). A daemon that died
  // before this line would never send the signal: then do not start at all.
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) child_fails(status_fd, errno);
  if (::getppid() != parent) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0) child_fails(status_fd, errno);
  // dup2 clears close-on-exec on the targets only.
  if (::dup2(null_fd, STDIN_FILENO) < 0 || ::dup2(out_fd, STDOUT_FILENO) < 0 || ::dup2(err_fd, STDERR_FILENO) < 0)
    child_fails(status_fd, errno);
  // Whatever the daemon holds open without close-on-exec (sockets, logs) stays with it; the
  // status pipe is close-on-exec and goes at the exec.
  const unsigned first = STDERR_FILENO + 1;
  const unsigned status = static_cast<unsigned>(status_fd);
  if (status > first) (void)::syscall(SYS_close_range, first, status - 1, 0u);
  (void)::syscall(SYS_close_range, status + 1, ~0u, 0u);
  // Nothing of the daemon's own start reaches OpenVPN: the root directory, whatever directory
  // the daemon was started in.
  if (::chdir("/") != 0) child_fails(status_fd, errno);
  // Default dispositions (the daemon ignores SIGPIPE; an ignored signal would survive exec).
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    (void)::sigaction(sig, &defaults, nullptr);
  }
  sigset_t empty;
  sigemptyset(&empty);
  (void)::sigprocmask(SIG_SETMASK, &empty, nullptr);
  ::execve(file, argv, envp);
  child_fails(status_fd, errno);
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::spawn(const std::string& file,
                                                             const std::vector<std::string>& args,
                                                             const std::vector<std::string>& environment) {
  int out[2];
  int err[2];
  int status[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  UniqueFd out_read(out[0]), out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  UniqueFd err_read(err[0]), err_write(err[1]);
  if (::pipe2(status, O_CLOEXEC) != 0) return std::unexpected(text::os_error(errno));
  UniqueFd status_read(status[0]), status_write(status[1]);

  // Everything the child needs is made before the fork: after it, only system calls.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(file.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // A fixed small environment: nothing the daemon inherited (from sudo, a user's shell) reaches
  // a root OpenVPN.
  char path_variable[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  std::vector<char*> envp{path_variable};
  for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  // No handler of the daemon may run in the child before it has reset them.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0)
    become_child(parent, status_write.get(), out_write.get(), err_write.get(), file.c_str(), argv.data(), envp.data());
  const int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (pid < 0) return std::unexpected(text::os_error(fork_error));

  status_write.reset();
  out_write.reset();
  err_write.reset();
  int child_error = 0;
  ssize_t n;
  do {
    n = ::read(status_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n != 0) {
    // The exec did not happen: the child has ended (or is about to); collect it.
    int raw = 0;
    while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof child_error)) child_error = ECHILD;
    return std::unexpected(text::os_error(child_error));
  }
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

ExitStatus ChildProcess::collect() {
  // The ended child is not reaped yet, so its id still names its group and cannot be reused.
  (void)::kill(-pid_, SIGKILL);
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
  }
  remember(ExitStatus{raw});
  return *status_;
}

std::expected<std::optional<ExitStatus>, std::string> ChildProcess::try_wait() {
  if (status_) return status_;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(text::os_error(errno));
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>(collect());
}

std::expected<ExitStatus, std::string> ChildProcess::wait() {
  if (status_) return *status_;
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(text::os_error(errno));
  return collect();
}

std::expected<void, int> ChildProcess::send_signal(int sig) {
  if (fate_) fate_->mark_stop_requested();
  if (status_) return {};
  // The child leads its own group from its first instruction on (setsid before the exec that
  // spawn waited for), and until it is reaped the group's id is its own.
  if (::kill(-pid_, sig) != 0) return std::unexpected(errno);
  return {};
}

void ChildProcess::kill_and_wait() {
  (void)send_signal(SIGKILL);
  (void)wait();
}

ChildProcess::Stopped ChildProcess::terminate(std::chrono::milliseconds grace, std::chrono::milliseconds repeat_after) {
  return stop_process_group(*this, grace, repeat_after);
}

}  // namespace vantory::daemon
