#pragma once
// Runs the real vantory-helper as root inside a private mount namespace (tests/support/
// helper-sandbox: tmpfs over /run and /var/log, an empty /etc/vantory-vpn), and peers or the
// command-line client as other users. Each test runs in its own namespace, so the compiled-in
// socket path is used unchanged and tests can run side by side.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantory::test {

// main() of a sandbox test program: makes the test users, puts itself into the sandbox (unless
// it only lists its tests) and runs the tests there.
int sandbox_main(int argc, char** argv);

struct User {
  uid_t uid = 0;
  gid_t gid = 0;
};
User user_named(const char* name);  // vantory-user, vantory-other
inline User root() { return {}; }

// The helper program copied where every user can run it.
const std::string& helper_program();

// Records uid as the desktop user the helper was installed for.
void record_user(uid_t uid);

struct RunResult {
  int exit_code = -1;  // -1: ended by a signal or stopped at the limit
  std::string out;
  std::string err;
};
// Runs argv (environment: ours plus env) as user, bounded by limit.
RunResult run(const std::vector<std::string>& argv, User user, const std::vector<std::string>& env = {},
              std::chrono::milliseconds limit = std::chrono::seconds(20));

class Daemon {
 public:
  // Starts vantory-helper as root with env added to ours, in the working directory cwd;
  // standard error goes to a file.
  explicit Daemon(const std::vector<std::string>& env = {}, const std::vector<std::string>& args = {},
                  const std::string& cwd = "/");
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // True once the socket accepts connections (false when the daemon ended first).
  bool wait_ready(std::chrono::milliseconds limit = std::chrono::seconds(10));
  // The exit status once it has ended within limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10));
  std::string stderr_text() const;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stderr_path_;
};

struct Exchange {
  bool connected = false;
  std::string reply;     // every byte until the daemon closed the connection
  bool timed_out = false;
};
// Connects to the daemon's socket as user, writes bytes, closes the sending side when asked,
// and reads until the daemon closes (bounded by limit).
Exchange exchange(const std::string& bytes, User user = {}, bool close_sending = true,
                  std::chrono::milliseconds limit = std::chrono::seconds(10));

std::string read_file(const std::string& path);

}  // namespace vantory::test
