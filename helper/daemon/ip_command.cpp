#include "helper/daemon/ip_command.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/openvpn_output.hpp"

namespace vantory::daemon {
namespace {

// `ip` from iproute2's own locations, not from whatever PATH the service was given.
const char* ip_program() {
  for (const char* candidate : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> run_ip(std::initializer_list<std::string_view> arguments) {
  const char* program = ip_program();
  if (program == nullptr) return std::nullopt;

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

  std::vector<std::string> words{program};
  for (auto a : arguments) words.emplace_back(a);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  // A fixed, minimal environment: the daemon's may hold anything.
  char lang[] = "LC_ALL=C";
  char* env[] = {lang, nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }

  // Bounded: a hung `ip` must not hold the daemon lock for ever.
  const auto deadline = std::chrono::steady_clock::now() + timing::ms(timing::Key::helper_ip_command_limit_ms);
  std::string bytes;
  char buffer[8192];
  bool timed_out = false;
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (timed_out) {
    log::warn("vantory_helper::daemon", "ip {} did not finish in time; stopped", fmt::join(words.begin() + 1, words.end(), " "));
    ::kill(pid, SIGKILL);
  }
  // Collect it; one that closed its output but lingers is stopped at the deadline as well.
  int status = 0;
  while (true) {
    pid_t r = ::waitpid(pid, &status, timed_out ? 0 : WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r != 0) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      continue;
    }
    ::usleep(2000);
  }
  if (timed_out) return std::nullopt;
  return decode_utf8_lossy(bytes);
}

}  // namespace vantory::daemon
