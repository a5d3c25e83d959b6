/*
 * Moves a test program into the sandbox, then runs the helper and its peers there as child
 * processes. sandbox_main passes through twice: outside it prepares the users and replaces itself
 * with the sandbox script, and inside, where VANTORY_IN_SANDBOX is 1, it runs the tests. Commands,
 * the daemon and socket peers are each forked, with argument and environment arrays built before
 * the fork. For run and exchange, one deadline covers both reading the output and waiting for the
 * child to end.
 */
#include "tests/support/helper/sandbox_harness.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace vantory::test {
namespace {

constexpr const char* kSocketPath = "/var/run/vantory-vpn-helper.sock";
constexpr const char* kWorkDir = "/run/vantory-helper-test";

using clock = std::chrono::steady_clock;

// Call this only in a forked child, since failure ends the process with 126. Groups go first
// because the process may no longer change them once the user id is given up. Setting the real,
// effective and saved ids together leaves no way back to root.
void drop_to(User user) {
  if (user.uid == 0) return;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
      ::setresuid(user.uid, user.uid, user.uid) != 0)
    _exit(126);
}

std::vector<std::string> environment_with(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // Names are compared with their equals sign, so an extra "PATH=/x" replaces "PATH=/bin" but
    // leaves "PATHS=/y" alone.
    for (const auto& x : extra)
      if (entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1)) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The result points into texts, which must stay alive and unchanged until the exec. The closing
// null pointer is the end mark that execve needs.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads fds until both end or the deadline passes.
void drain(int out_fd, int err_fd, std::string& out, std::string& err, clock::time_point deadline) {
  // Both descriptors are polled together, because a child blocked on one full pipe would never
  // finish while we waited on the other.
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[4096];
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    if (left <= 0) return;
    // A timeout or an interrupted poll goes back to the top, where the time left is worked out
    // again.
    if (::poll(fds, 2, static_cast<int>(left)) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        // End of file and read errors both finish this descriptor. poll ignores negative
        // descriptors, so the other one can still be waited for.
        fds[i].fd = -1;
        --open;
      }
    }
  }
}

// Gives the exit code, -1 for a child ended by a signal or a failed wait, or nothing while it
// still runs. The child is checked before the clock, so one that has already ended is collected
// even after the deadline. Once collected, its pid must not be waited for or killed again.
std::optional<int> wait_child(pid_t pid, clock::time_point deadline) {
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int sandbox_main(int argc, char** argv) {
  bool listing = false;
  // Listing the tests needs neither root nor the sandbox, so it goes straight to GoogleTest.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with("--gtest_list_tests")) listing = true;
  const char* inside = std::getenv("VANTORY_IN_SANDBOX");
  if (!listing && (inside == nullptr || std::string_view(inside) != "1")) {
    if (::geteuid() != 0) {
      std::fputs("These tests run the helper as root in a private mount namespace: run them as root.\n", stderr);
      return 1;
    }
    if (run({VANTORY_SOURCE_DIR "/tests/support/ensure-test-users"}, root(), {}, std::chrono::seconds(60)).exit_code != 0) {
      std::fputs("Could not create the test users.\n", stderr);
      return 1;
    }
    ::setenv("VANTORY_SANDBOX_EMPTY", "/etc/vantory-vpn", 1);
    std::vector<std::string> args{VANTORY_SOURCE_DIR "/tests/support/helper-sandbox"};
    // argv[0] is passed on too, so the script receives the test program followed by its own
    // arguments.
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
    auto ptrs = pointers(args);
    ::execv(ptrs[0], ptrs.data());
    // execv returns only when it fails.
    std::perror("exec helper-sandbox");
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

User user_named(const char* name) {
  passwd* pw = ::getpwnam(name);
  if (pw == nullptr) throw std::runtime_error(std::string("no user ") + name);
  return {pw->pw_uid, pw->pw_gid};
}

const std::string& helper_program() {
  // The static initialiser makes the copy once per process, on first use.
  static const std::string path = [] {
    std::filesystem::create_directories(kWorkDir);
    ::chmod(kWorkDir, 0755);
    std::string target = std::string(kWorkDir) + "/vantory-helper";
    std::filesystem::copy_file(VANTORY_HELPER_BINARY, target, std::filesystem::copy_options::overwrite_existing);
    ::chmod(target.c_str(), 0755);
    return target;
  }();
  return path;
}

void record_user(uid_t uid) {
  std::ofstream("/etc/vantory-vpn/helper-user") << uid << "\n";
  ::chmod("/etc/vantory-vpn/helper-user", 0644);
}

// argv[0] must be a path, as execve does not search PATH. The child starts in / with empty input;
// exit code 126 means the user change failed and 127 that the exec did.
RunResult run(const std::vector<std::string>& argv, User user, const std::vector<std::string>& env,
              std::chrono::milliseconds limit) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  auto args = argv;
  auto environment = environment_with(env);
  auto arg_ptrs = pointers(args);
  auto env_ptrs = pointers(environment);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::chdir("/");
    drop_to(user);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  RunResult result;
  auto deadline = clock::now() + limit;
  // Our copies of the write ends are closed by now; otherwise the pipes would never report their
  // end.
  drain(out[0], err[0], result.out, result.err, deadline);
  ::close(out[0]);
  ::close(err[0]);
  auto code = wait_child(pid, deadline);
  // At the limit the child is killed and collected. exit_code stays -1, and the output read so far
  // is kept.
  if (!code) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return result;
  }
  result.exit_code = *code;
  return result;
}

// Returns right after the fork, before the helper is listening; wait_ready tells when it can be
// used. The counter gives each daemon of this process its own output file.
Daemon::Daemon(const std::vector<std::string>& env, const std::vector<std::string>& args, const std::string& cwd) {
  static int counter = 0;
  std::filesystem::create_directories(kWorkDir);
  stderr_path_ = std::string(kWorkDir) + "/daemon-" + std::to_string(++counter) + ".stderr";
  std::vector<std::string> argv{helper_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  auto environment = environment_with(env);
  auto arg_ptrs = pointers(argv);
  auto env_ptrs = pointers(environment);
  pid_ = ::fork();
  if (pid_ == 0) {
    int fd = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 2);
    ::dup2(fd, 1);
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
    _exit(127);
  }
}

Daemon::~Daemon() {
  // A known status means the child has been collected, so its pid may already belong to another
  // process.
  if (!status_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Daemon::wait_ready(std::chrono::milliseconds limit) {
  auto deadline = clock::now() + limit;
  while (clock::now() < deadline) {
    // A zero limit only checks, so a daemon that died at startup ends the wait at once. The
    // connection made below is closed without sending anything.
    if (wait_exit(std::chrono::milliseconds(0))) return false;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocketPath);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::optional<int> Daemon::wait_exit(std::chrono::milliseconds limit) {
  // A child can be collected only once; a second wait would fail and turn the real status into -1.
  if (status_) return status_;
  status_ = wait_child(pid_, clock::now() + limit);
  return status_;
}

std::string Daemon::stderr_text() const { return read_file(stderr_path_); }

// A child makes the connection, so the test itself keeps its root ids. It reports through a pipe:
// first '1' or '0' for the connection, then the raw reply. "1ok" therefore means connected with
// the reply "ok".
Exchange exchange(const std::string& bytes, User user, bool close_sending, std::chrono::milliseconds limit) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    drop_to(user);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, kSocketPath);
    char connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? '1' : '0';
    (void)!::write(report[1], &connected, 1);
    if (connected == '1') {
      std::size_t sent = 0;
      while (sent < bytes.size()) {
        // Without MSG_NOSIGNAL, a daemon that hangs up early would kill this child with SIGPIPE
        // before it could read the reply.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      if (close_sending) ::shutdown(fd, SHUT_WR);
      char buffer[8192];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        (void)!::write(report[1], buffer, static_cast<std::size_t>(n));
      }
    }
    _exit(0);
  }
  ::close(report[1]);
  Exchange result;
  std::string all, ignored;
  // drain wants two descriptors; /dev/null ends at its first read, so only the pipe counts.
  int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  auto deadline = clock::now() + limit;
  drain(report[0], null, all, ignored, deadline);
  ::close(null);
  ::close(report[0]);
  if (!wait_child(pid, deadline)) {
    result.timed_out = true;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  result.connected = !all.empty() && all[0] == '1';
  if (!all.empty()) result.reply = all.substr(1);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace vantory::test
