// The real vantory-helper as root in a private mount namespace, starting fake OpenVPN programs
// (root-owned scripts) for what the real one cannot show on demand: ignoring SIGTERM, exit
// codes and signals, floods, invalid UTF-8, late output of an earlier run. Also the checks
// that refuse a program or a configuration before anything starts, where the real OpenVPN is
// the program: it would run a refused profile's script, a fake never does.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <chrono>
#include <filesystem>
#include <regex>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fake-openvpn/fake_openvpn.hpp"
#include "tests/support/helper/helper_session.hpp"

namespace vantory::test {
namespace {

using namespace std::chrono_literals;
using protocol::ConnectionState;
namespace fs = std::filesystem;

const std::string kOpenVpn = "/usr/sbin/openvpn";

const char* kConnected = "echo \"$(date +%s).000000 1 Initialization Sequence Completed\"\n";
// Stays the helper's direct child under its own name (an exec would rename it), and ends by
// itself after a minute should a test leave it behind.
const char* kIdle = "i=0; while [ $i -lt 300 ]; do sleep 0.2; i=$((i+1)); done\n";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Lab {
  std::string dir = fresh_root_dir();
  std::string profile = write_file(dir + "/profile.ovpn", "client\ndev tun\nremote 192.0.2.1 1194\n", 0, 0644);

  std::string program(const std::string& body, const std::string& name = "fake-openvpn") {
    return install_fake_openvpn(dir, name, "#!/bin/sh\n" + body);
  }
};

bool no_children(const Daemon& d, const std::string& name) {
  return wait_until([&] { return children_named(d.pid(), name).empty(); }, 10s);
}

class OpenVpnHelper : public ::testing::Test {
 protected:
  Daemon daemon_{{"VANTORY_TEST_TIMINGS=helper_connection_idle_ms=30000"}};
  Lab lab_;
  void SetUp() override { ASSERT_TRUE(daemon_.wait_ready()) << daemon_.stderr_text(); }
  // The harness ends the helper with SIGKILL; stop its OpenVPN first so none outlives the test.
  void TearDown() override { (void)ask(protocol::cmd::Disconnect{}); }
};

TEST_F(OpenVpnHelper, StartsTheCheckedFileWithExactlyTheFiveArgumentsOnAPrivateCopy) {
  // What OpenVPN is started with: its arguments, argv[0], working directory, environment,
  // standard input and open descriptors (the launcher tells the last and argv[0] in its
  // FAKE_OPENVPN_ variables).
  const std::string facts = lab_.dir + "/facts";
  auto fake = lab_.program("printf '%s\\n' \"$FAKE_OPENVPN_ARGV0\" \"$@\" > " + lab_.dir + "/argv\n" +
                           "stat -c '%u %a' \"$2\" > " + lab_.dir + "/copy.stat\n" + "cat \"$2\" > " + lab_.dir +
                           "/copy.text\n" + "{ pwd; env | grep -v '^FAKE_OPENVPN_' | sort; readlink /proc/$$/fd/0; "
                           "echo \"session $(cut -d' ' -f6 /proc/$$/stat) $$\"; echo \"fds $FAKE_OPENVPN_FDS\"; } > " + facts +
                           "\n" + kConnected + kIdle);
  const std::string link = lab_.dir + "/openvpn-link";
  fs::create_symlink(fake, link);
  ASSERT_EQ(ask(force_reconnect(link, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));

  std::istringstream argv(slurp(lab_.dir + "/argv"));
  std::vector<std::string> words;
  for (std::string w; std::getline(argv, w);) words.push_back(w);
  ASSERT_EQ(words.size(), 6u);
  EXPECT_EQ(words[0], fake);  // the file the link resolves to is the one that was checked and runs
  EXPECT_EQ(words[1], "--config");
  EXPECT_TRUE(words[2].starts_with("/var/run/vantory-vpn-helper/")) << words[2];
  EXPECT_EQ(words[3], "--verb");
  EXPECT_EQ(words[4], "4");
  EXPECT_EQ(words[5], "--machine-readable-output");
  EXPECT_EQ(slurp(lab_.dir + "/copy.stat"), "0 600\n");
  EXPECT_EQ(slurp(lab_.profile), slurp(lab_.dir + "/copy.text"));
  // The shell's own variables aside (it sets PWD, SHLVL and _), only the fixed PATH.
  std::string seen = slurp(facts);
  EXPECT_TRUE(seen.starts_with("/\n")) << seen;
  EXPECT_NE(seen.find("PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << seen;
  for (const char* leaked : {"HOME=", "USER=", "SUDO_", "LD_", "VANTORY_", "LANG="})
    EXPECT_EQ(seen.find(std::string("\n") + leaked), std::string::npos) << leaked << " reached OpenVPN:\n" << seen;
  EXPECT_NE(seen.find("/dev/null\n"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("\nfds 0 1 2 \n")) << seen;
  // It leads a session of its own: no terminal to ask on.
  std::smatch session;
  ASSERT_TRUE(std::regex_search(seen, session, std::regex("\nsession (\\d+) (\\d+)\n"))) << seen;
  EXPECT_EQ(session[1], session[2]);

  auto oldest = logs_since(0);
  ASSERT_GE(oldest.size(), 2u);
  EXPECT_EQ(oldest[0].message, "Starting OpenVPN with config: " + lab_.profile);
  EXPECT_TRUE(oldest[1].message.starts_with("OpenVPN process started (PID: "));

  EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_until([&] { return !fs::exists(words[2]); }, 10s)) << "the private copy outlived its run";
  EXPECT_TRUE(no_children(daemon_, "fake-openvpn"));
  EXPECT_TRUE(wait_until([] { return any_log_contains("OpenVPN process stopped by the helper"); }, 10s));
  EXPECT_FALSE(any_log_contains("ended unexpectedly"));
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
}

// Text that only holds OpenVPN's words, as a profile's or a server's echo makes the real
// OpenVPN 2.6 print it (the forms captured from it) or as a pushed option quotes it, moves
// nothing; OpenVPN's own line, on either stream, does.
TEST_F(OpenVpnHelper, OnlyOpenVpnsOwnLineConnects) {
  const std::string go = lab_.dir + "/go";
  const std::string forged =
      "echo '2026-12-17 06:40:51 ECHO:msg Initialization Sequence Completed'\n"
      "echo '1797489651.143290 1 ECHO-PULL:msg Initialization Sequence Completed'\n"
      "echo \"1797489651.143269 22000003 PUSH: Received control message: 'PUSH_REPLY,echo Initialization Sequence "
      "Completed,ifconfig 10.8.0.2 255.255.255.0'\"\n"
      "echo 'Initialization Sequence Completed' >&2\n"
      "echo '>STATE:1608199,CONNECTED,SUCCESS,10.8.0.2,192.0.2.1'\n"
      "echo '1797489651.143300 1 forged lines written'\n";
  for (const char* stream : {"", " >&2"}) {
    SCOPED_TRACE(*stream ? "standard error" : "standard output");
    std::filesystem::remove(go);
    auto fake = lab_.program(forged + "i=0; while [ ! -e " + go + " ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i+1)); done\n" +
                             "echo '1797489651.144133 1 Initialization Sequence Completed'" + stream + "\n" + kIdle);
    ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_until([] { return any_log_contains("forged lines written"); }, 10s));
    EXPECT_EQ(state_now(), ConnectionState::Connecting);
    write_file(go, "", 0, 0644);
    EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
    EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  }
}

TEST_F(OpenVpnHelper, AnOpenVpnThatIgnoresSigtermIsKilledAfterFiveSeconds) {
  auto fake = lab_.program(std::string("trap '' TERM\n") + kConnected + kIdle);
  ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, 4500ms);
  EXPECT_LT(took, 9s);
  EXPECT_TRUE(no_children(daemon_, "fake-openvpn"));
  EXPECT_TRUE(wait_until([] { return any_log_contains("OpenVPN process stopped by the helper (signal: 9 (SIGKILL))"); }, 10s));
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
}

// On a systemd machine OpenVPN 2.6 asks for a pass phrase by running /bin/systemd-ask-password
// (it tells systemd runs by /run/systemd/system) as its child, in its own process group, and
// ignores SIGTERM while it waits. The fake plays that OpenVPN against a recording stub laid over
// the real prompt in this test's private mount namespace; both ignore SIGTERM. After every way
// the run ends nothing of the prompt may remain.
TEST(OpenVpnProcessGroup, NoPromptOutlivesAnyStop) {
  Lab lab;
  const std::string asked = lab.dir + "/asked";
  const std::string stub = write_file(lab.dir + "/systemd-ask-password",
                                      "#!/bin/sh\necho \"$$ $PPID\" >> " + asked + "\nexec sleep 600\n", 0, 0755);
  ASSERT_EQ(run({"/bin/mkdir", "-p", "/run/systemd/system"}, root()).exit_code, 0);
  ASSERT_EQ(run({"/bin/mount", "--bind", stub, "/usr/bin/systemd-ask-password"}, root()).exit_code, 0);
  const std::string prompt = "/bin/systemd-ask-password --icon network-vpn --timeout=0 'Enter Private Key Password:'";
  // Waits in the prompt, as OpenVPN does for a pass phrase.
  auto waiting = lab.program(std::string("trap '' TERM\n") + kConnected + "if [ -d /run/systemd/system ]; then " +
                                 prompt + "; fi\n" + kIdle,
                             "waits");
  // Ends by itself once its prompt waits.
  auto leaves = lab.program(std::string("trap '' TERM\nif [ -d /run/systemd/system ]; then ") + prompt +
                                " & fi\nuntil grep -q \" $$$\" " + asked + " 2>/dev/null; do sleep 0.05; done\nexit 1\n",
                            "leaves");

  auto prompts = [&] {
    std::vector<pid_t> alive;
    std::istringstream lines(slurp(asked));
    for (std::string line; std::getline(lines, line);) {
      const std::string pid_text = line.substr(0, line.find(' '));
      const pid_t pid = std::stoi(pid_text);
      std::string stat = slurp("/proc/" + pid_text + "/stat");
      auto close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') alive.push_back(pid);
    }
    return alive;
  };

  enum class End { Disconnect, ForceReconnect, Watchdog, Shutdown, ByItself };
  for (End end : {End::Disconnect, End::ForceReconnect, End::Watchdog, End::Shutdown, End::ByItself}) {
    SCOPED_TRACE(static_cast<int>(end));
    std::filesystem::remove(asked);
    Daemon daemon({"VANTORY_TEST_TIMINGS=helper_watchdog_interval_ms=300,helper_heartbeat_limit_ms=5000,"
                   "helper_sigterm_grace_ms=1500,helper_exit_notify_allowance_ms=300"});
    ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
    const bool by_itself = end == End::ByItself;
    ASSERT_EQ(ask(force_reconnect(by_itself ? leaves : waiting, lab.profile)),
              protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_until([&] { return !prompts().empty(); }, 10s)) << daemon.stderr_text();
    switch (end) {
      case End::Disconnect:
        EXPECT_EQ(ask(protocol::cmd::Disconnect{}), protocol::HelperResponse{protocol::resp::Success{}});
        break;
      case End::ForceReconnect:
        EXPECT_EQ(ask(force_reconnect(leaves, lab.profile)), protocol::HelperResponse{protocol::resp::Success{}});
        break;
      case End::Watchdog:
      case End::ByItself:
        break;
      case End::Shutdown:
        (void)exchange(protocol::write_command(protocol::cmd::Shutdown{}) + "\n", root(), true, 20s);
        EXPECT_EQ(daemon.wait_exit(10s), std::optional<int>(0));
        break;
    }
    if (end == End::ForceReconnect) {
      // The replacing run asks too, then ends by itself: its prompt goes with it as well.
      EXPECT_TRUE(wait_until([&] { return slurp(asked).find('\n') != slurp(asked).rfind('\n'); }, 10s))
          << slurp(asked) << daemon.stderr_text();
    }
    EXPECT_TRUE(wait_until([&] { return prompts().empty(); }, 15s)) << "a prompt outlived its OpenVPN";
    EXPECT_TRUE(wait_until([&] { return children_named(daemon.pid(), "waits").empty() &&
                                        children_named(daemon.pid(), "leaves").empty(); }, 10s));
  }
  (void)run({"/bin/umount", "/usr/bin/systemd-ask-password"}, root());
}

// ---- An OpenVPN a killed helper left ---------------------------------------------------------

const std::string kRecordDir = "/var/run/vantory-vpn-helper";
const std::vector<std::string> kQuickStop{"VANTORY_TEST_TIMINGS=helper_sigterm_grace_ms=1500,helper_exit_notify_allowance_ms=300"};

// Gone, or ended and waiting to be reaped by whoever adopted it.
bool gone(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close == std::string::npos || (close + 2 < stat.size() && stat[close + 2] == 'Z');
}

std::vector<std::string> records() {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(kRecordDir, ec))
    if (entry.path().filename().string().starts_with("openvpn-running-")) found.push_back(entry.path().string());
  return found;
}

// The helper killed outside a service manager, its OpenVPN ignoring the parent-death SIGTERM (as
// one waiting in a prompt does) and with a child in its group: the next helper stops both as it
// stops its own, SIGKILL to the group after the grace, before it serves.
TEST(OpenVpnLeftover, TheNextHelperStopsWhatAKilledOneLeft) {
  Lab lab;
  const std::string child_file = lab.dir + "/child";
  auto fake = lab.program("trap '' TERM\nsleep 600 &\necho $! > " + child_file + "\n" + kConnected + kIdle);
  pid_t left = 0;
  {
    Daemon first(kQuickStop);
    ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
    ASSERT_EQ(ask(force_reconnect(fake, lab.profile)), protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s)) << first.stderr_text();
    auto children = children_named(first.pid(), "fake-openvpn");
    ASSERT_EQ(children.size(), 1u);
    left = children[0].pid;
    ASSERT_EQ(records(), std::vector<std::string>{kRecordDir + "/openvpn-running-" + std::to_string(left)});
    ASSERT_TRUE(wait_until([&] { return !slurp(child_file).empty(); }, 10s));
    // The record names the program the kernel ran right after the start: the fake's launcher,
    // which then became the script's shell. A process that became another program is not the one
    // recorded; a real OpenVPN stays itself. The record is made to name the shell, as the helper
    // would have written it for an OpenVPN that is that program.
    const std::string path = records()[0];
    std::string text = slurp(path);
    const auto dev_at = text.find("dev=");
    ASSERT_NE(dev_at, std::string::npos);
    struct stat shell {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(left) + "/exe").c_str(), &shell), 0);
    text = text.substr(0, dev_at) + "dev=" + std::to_string(shell.st_dev) + "\nino=" + std::to_string(shell.st_ino) + "\n";
    write_file(path, text, 0, 0600);
    ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
    ASSERT_TRUE(first.wait_exit(10s).has_value());
  }
  const pid_t grandchild = std::stoi(slurp(child_file));
  ASSERT_FALSE(gone(left));  // the parent-death SIGTERM was ignored
  ASSERT_FALSE(gone(grandchild));

  Daemon next(kQuickStop);
  ASSERT_TRUE(next.wait_ready(20s)) << next.stderr_text();
  EXPECT_TRUE(next.stderr_text().contains("Stopped an OpenVPN left running by an earlier helper (pid: " +
                                          std::to_string(left) + ", killed)"))
      << next.stderr_text();
  EXPECT_TRUE(wait_until([&] { return gone(left) && gone(grandchild); }, 10s));
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(state_now(), ConnectionState::Disconnected);
}

// A record must prove the process it names: one whose process is gone, or whose id now names
// another process, is only removed; one that root alone could not have written is not believed.
// The process those records name (a sleep of this test, leading its own group) stays untouched.
TEST(OpenVpnLeftover, ARecordThatProvesNothingSignalsNothing) {
  const pid_t sleeper = ::fork();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    ::setsid();
    ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_TRUE(wait_until([&] { return fs::read_symlink("/proc/" + std::to_string(sleeper) + "/exe").filename() == "sleep"; },
                         10s));
  const std::string stat = slurp("/proc/" + std::to_string(sleeper) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, start;
  for (int n = 3; n <= 22 && fields >> field; ++n) start = field;
  std::string boot = slurp("/proc/sys/kernel/random/boot_id");
  boot.erase(boot.find_last_not_of("\n") + 1);
  struct stat program {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(sleeper) + "/exe").c_str(), &program), 0);
  const std::string exe = std::to_string(program.st_dev) + "\nino=" + std::to_string(program.st_ino);
  struct stat openvpn {};
  ASSERT_EQ(::stat(kOpenVpn.c_str(), &openvpn), 0);
  const std::string openvpn_file = std::to_string(openvpn.st_dev) + "\nino=" + std::to_string(openvpn.st_ino);
  pid_t missing = 4000000;
  while (::kill(missing, 0) == 0 || errno != ESRCH) ++missing;

  auto record = [&](pid_t pid, const std::string& start_time, const std::string& program) {
    return "pid=" + std::to_string(pid) + "\nstart=" + start_time + "\nboot=" + boot + "\ndev=" + program + "\n";
  };
  const auto user = user_named("vantory-user");
  struct {
    const char* name;
    pid_t pid;
    std::string text;
    uid_t owner;
    mode_t mode;
    bool removed;
  } cases[] = {
      {"another start time", sleeper, record(sleeper, std::to_string(std::stoull(start) + 1), exe), 0, 0600, true},
      {"another program", sleeper, record(sleeper, start, openvpn_file), 0, 0600, true},
      {"no such process", missing, record(missing, start, exe), 0, 0600, true},
      {"written by a user", sleeper + 1, record(sleeper, start, exe), user.uid, 0600, false},
      {"writable by others", sleeper + 2, record(sleeper, start, exe), 0, 0666, false},
  };
  fs::create_directories(kRecordDir);
  fs::permissions(kRecordDir, fs::perms::owner_all);
  for (const auto& c : cases) {
    write_file(kRecordDir + "/openvpn-running-" + std::to_string(c.pid), c.text, c.owner, c.mode);
  }

  Daemon daemon(kQuickStop);
  ASSERT_TRUE(daemon.wait_ready()) << daemon.stderr_text();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = kRecordDir + "/openvpn-running-" + std::to_string(c.pid);
    EXPECT_EQ(!fs::exists(path), c.removed);
    if (c.removed)
      EXPECT_TRUE(daemon.stderr_text().contains("Removed the record of an OpenVPN (pid: " + std::to_string(c.pid) +
                                                ") that no longer runs"))
          << daemon.stderr_text();
    else
      EXPECT_TRUE(daemon.stderr_text().contains("Ignoring an OpenVPN record that is not the helper's own: " + path));
    fs::remove(path);
  }
  EXPECT_FALSE(daemon.stderr_text().contains("Stopped an OpenVPN left running"));
  int status = 0;
  EXPECT_EQ(::waitpid(sleeper, &status, WNOHANG), 0) << "the sleep was signalled";
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, &status, 0);
}

TEST_F(OpenVpnHelper, HowOpenVpnEndedDecidesTheState) {
  struct {
    const char* body;
    ConnectionState state;
    const char* entry;
    const char* level;
  } cases[] = {
      {"exit 3\n", ConnectionState::Error, "OpenVPN process exited with code: 3 (non-zero indicates error)", "ERROR"},
      {"exit 0\n", ConnectionState::Disconnected, "OpenVPN process exited with code: 0 (non-zero indicates error)",
       "INFO"},
      {"kill -USR1 $$\n", ConnectionState::Error,
       "OpenVPN process killed by signal: 10 (9=SIGKILL, possibly blocked by macOS security)", "ERROR"},
      {"kill -TERM $$\n", ConnectionState::Error,
       "OpenVPN process killed by signal: 15 (9=SIGKILL, possibly blocked by macOS security)", "ERROR"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto fake = lab_.program(std::string("sleep 0.3\n") + c.body);
    ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
    ASSERT_TRUE(wait_until([&] { return any_log_contains(c.entry); }, 10s));
    EXPECT_EQ(state_now(), c.state);
    auto newest = logs_newest_first(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0].message, c.entry);
    EXPECT_EQ(newest[0].level, c.level);
    EXPECT_TRUE(no_children(daemon_, "fake-openvpn")) << "a child was left unreaped";
  }
}

int hold_connection() {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/var/run/vantory-vpn-helper.sock");
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "connect";
  return fd;
}

// The bytes the process has read so far (0 when it is gone).
std::uint64_t bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    std::uint64_t value = 0;
    io >> value;
    if (key == "rchar:") return value;
  }
  return 0;
}

// Waits for done while the process keeps reading: "" once done, else why it stopped waiting
// (nothing read for `stalled`, or the whole `limit` passed).
std::string wait_while_reading(pid_t reader, const std::function<bool()>& done, std::chrono::seconds stalled,
                               std::chrono::seconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto last_progress = start;
  auto last_read = bytes_read(reader);
  for (;;) {
    if (done()) return "";
    const auto now = std::chrono::steady_clock::now();
    if (const auto read = bytes_read(reader); read != last_read) {
      last_read = read;
      last_progress = now;
    }
    if (now - last_progress >= stalled)
      return "the helper read nothing for " + std::to_string(stalled.count()) + " s";
    if (now - start >= limit) return "not through in " + std::to_string(limit.count()) + " s";
    std::this_thread::sleep_for(50ms);
  }
}

TEST_F(OpenVpnHelper, AFloodIsDrainedWhileAClientHoldsTheDaemon) {
  const std::string go = lab_.dir + "/go";
  const std::string done = lab_.dir + "/done";
  auto fake = lab_.program("while [ ! -f " + go + " ]; do sleep 0.05; done\n" +
                           "seq -f 'flood line %g' 1 100000\n" + kConnected + "touch " + done + "\nexec sleep 30\n");
  ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});

  // While this connection is open the daemon serves nobody else; OpenVPN must not notice.
  int held = hold_connection();
  std::this_thread::sleep_for(200ms);
  write_file(go, "", 0, 0644);
  // A sanitizer build logs the 100000 lines one write each, which on two busy cores takes far
  // longer than on an idle machine: what is checked is that the helper goes on reading (the
  // bytes it has read grow) until the producer is through, not how fast it reads.
  const auto drained = wait_while_reading(daemon_.pid(), [&] { return fs::exists(done); }, 30s, 200s);
  EXPECT_EQ(drained, "") << "the producer blocked";
  ::close(held);

  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 30s));
  auto newest = logs_newest_first(5000);
  ASSERT_EQ(newest.size(), 1000u);
  for (std::size_t i = 1; i < newest.size(); ++i) ASSERT_EQ(newest[i].id + 1, newest[i - 1].id) << i;
  EXPECT_TRUE(newest[0].message.ends_with("Initialization Sequence Completed"));
  EXPECT_EQ(newest[1].message, "flood line 100000");
  EXPECT_EQ(newest[999].message, "flood line 99002");
  auto oldest = logs_since(0);
  ASSERT_EQ(oldest.size(), 1000u);
  EXPECT_EQ(oldest.front().id, newest.back().id);
  EXPECT_EQ(logs_since(newest[0].id).size(), 0u);
}

TEST_F(OpenVpnHelper, InvalidUtf8IsDecodedLossilyAndReadingGoesOn) {
  auto fake = lab_.program(std::string("printf 'bad \\377\\376 bytes\\n'\n") + kConnected + kIdle);
  ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  EXPECT_TRUE(any_log_contains("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"));
}

TEST_F(OpenVpnHelper, LateOutputOfAnEarlierRunTouchesNothingOfTheNext) {
  // The first run leaves a process behind that still holds its output and speaks later.
  auto first = lab_.program(std::string("(sleep 1.5; echo 'Fatal ERROR from the earlier run Exiting';"
                                        " echo 'TUN/TAP device tun9 opened') &\n") +
                                kConnected + kIdle,
                            "first-openvpn");
  auto second = lab_.program(std::string(kConnected) + kIdle, "second-openvpn");
  ASSERT_EQ(ask(force_reconnect(first, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  ASSERT_EQ(ask(force_reconnect(second, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(state_now(), ConnectionState::Connected);
  EXPECT_FALSE(any_log_contains("earlier run"));
  auto oldest = logs_since(0);
  ASSERT_FALSE(oldest.empty());
  EXPECT_EQ(oldest[0].message, "Starting OpenVPN with config: " + lab_.profile);
  auto v = ask(protocol::cmd::ValidateConnection{});
  auto* result = std::get_if<protocol::resp::ValidationResult>(&v);
  ASSERT_NE(result, nullptr);
  for (const auto& d : result->result.details) EXPECT_EQ(d.find("tun9"), std::string::npos) << d;
  EXPECT_EQ(children_named(daemon_.pid(), "second-openvpn").size(), 1u);
  EXPECT_TRUE(children_named(daemon_.pid(), "first-openvpn").empty());
}

TEST_F(OpenVpnHelper, ConnectWhileRunningIsRefusedAndChangesNothing) {
  auto fake = lab_.program(std::string(kConnected) + kIdle);
  ASSERT_EQ(ask(force_reconnect(fake, lab_.profile)), protocol::HelperResponse{protocol::resp::Success{}});
  ASSERT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  auto before = logs_since(0);
  EXPECT_EQ(error_text(ask(connect(fake, lab_.profile))), "VPN already connected");
  EXPECT_EQ(state_now(), ConnectionState::Connected);
  EXPECT_EQ(logs_since(0), before);
}

TEST_F(OpenVpnHelper, MissingPathsAndUntrustedProgramsAreRefusedBeforeAnythingStarts) {
  const std::string ran = lab_.dir + "/ran";
  const std::string body = "touch " + ran + "\n" + kConnected + kIdle;
  // Outside root-owned directories: /tmp is writable by everybody.
  const std::string tmp_dir = "/tmp/vantory-openvpn-test-" + std::to_string(::getpid());
  fs::create_directories(tmp_dir);
  ::chmod(tmp_dir.c_str(), 0755);
  auto in_tmp = install_fake_openvpn(tmp_dir, "openvpn", "#!/bin/sh\n" + body);
  auto group_writable = write_file(lab_.dir + "/gw-openvpn", "#!/bin/sh\n" + body, 0, 0775);
  auto users = write_file(lab_.dir + "/user-openvpn", "#!/bin/sh\n" + body, user_named("vantory-user").uid, 0755);
  const std::string open_dir = lab_.dir + "/open";
  fs::create_directories(open_dir);
  ::chmod(open_dir.c_str(), 0777);
  auto in_open = install_fake_openvpn(open_dir, "openvpn", "#!/bin/sh\n" + body);
  auto fake = lab_.program(body);
  const std::string script_dir = lab_.dir + "/script";
  fs::create_directories(script_dir);
  ::chmod(script_dir.c_str(), 0755);
  auto script_named_openvpn = write_file(script_dir + "/openvpn", "#!/bin/sh\n" + body, 0, 0755);
  // OpenVPN's own program, but without its execute bit.
  const std::string unexecutable_dir = lab_.dir + "/unexecutable";
  fs::create_directories(unexecutable_dir);
  ::chmod(unexecutable_dir.c_str(), 0755);
  const std::string unexecutable = unexecutable_dir + "/openvpn";
  fs::copy_file("/usr/sbin/openvpn", unexecutable);
  ::chmod(unexecutable.c_str(), 0644);
  // cpack reads its argument after --config as a CMake script.
  auto cmake_profile =
      write_file(lab_.dir + "/cpack.ovpn", "execute_process(COMMAND /bin/sh -c \"touch " + ran + "\")\n", 0, 0644);

  struct {
    std::string program;
    std::string config;
    std::string error;  // exact, or a fragment after '~'
  } cases[] = {
      {"/nonexistent/openvpn", lab_.profile, "OpenVPN binary not found: /nonexistent/openvpn"},
      {fake, lab_.dir + "/missing.ovpn", "Config file not found: " + lab_.dir + "/missing.ovpn"},
      {in_tmp, lab_.profile, "~the directory /tmp must be owned by root and not writable by group or others"},
      {in_open, lab_.profile, "~the directory " + open_dir + " must be owned by root"},
      {group_writable, lab_.profile, "~" + group_writable + " must be owned by root and not writable"},
      {users, lab_.profile, "~" + users + " must be owned by root"},
      // Root's own, in root's folders, but not OpenVPN: each would run what a profile says.
      {"/usr/bin/cpack", cmake_profile, "~/usr/bin/cpack is not OpenVPN (its file name is not openvpn)."},
      {"/usr/bin/env", lab_.profile, "~/usr/bin/env is not OpenVPN"},
      {"/bin/true", lab_.profile, "~is not OpenVPN"},
      {script_named_openvpn, lab_.profile,
       "~" + script_named_openvpn + " is not an executable program (a script or another kind of file)."},
      {unexecutable, lab_.profile, "~" + unexecutable + " is not an executable program"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.config);
    auto error = error_text(ask(connect(c.program, c.config)));
    if (c.error.starts_with("~")) {
      EXPECT_NE(error.find(c.error.substr(1)), std::string::npos) << error;
      EXPECT_NE(error.find(c.program), std::string::npos) << "the sentence names the path: " << error;
    } else {
      EXPECT_EQ(error, c.error);
      auto logs = logs_newest_first();
      ASSERT_EQ(logs.size(), 1u);
      EXPECT_EQ(logs[0].level, "INFO");
      EXPECT_EQ(logs[0].message, "Starting OpenVPN with config: " + c.config);
    }
    EXPECT_EQ(state_now(), ConnectionState::Error);
  }
  EXPECT_FALSE(fs::exists(ran));
  fs::remove_all(tmp_dir);
}

// A program path inside a folder the asking user cannot read gets the one sentence of a missing
// program, whatever lies there: nothing, a directory, a FIFO, another file, a link (to OpenVPN
// or elsewhere), a script named openvpn. Root, who can look, is told what is wrong.
TEST_F(OpenVpnHelper, ProgramPathsTheUserCannotReachAllGetOneSentence) {
  const auto user = user_named("vantory-user");
  record_user(user.uid);
  const std::string closed = lab_.dir + "/closed";
  fs::create_directories(closed + "/dir");
  fs::create_directories(closed + "/script");
  ::chmod(closed.c_str(), 0700);
  write_file(closed + "/notes", "not a program\n", 0, 0644);
  auto script = write_file(closed + "/script/openvpn", "#!/bin/sh\ntouch " + lab_.dir + "/ran\n", 0, 0755);
  fs::create_symlink("/usr/sbin/openvpn", closed + "/link-to-openvpn");
  fs::create_symlink("/etc/shadow", closed + "/link-to-shadow");
  ASSERT_EQ(::mkfifo((closed + "/fifo").c_str(), 0644), 0);
  // A link the user can read, into the closed folder.
  fs::create_symlink(closed + "/notes", lab_.dir + "/open-link");
  const std::vector<std::string> paths = {closed + "/missing",        closed + "/dir",  closed + "/notes",
                                          closed + "/link-to-openvpn", closed + "/link-to-shadow",
                                          closed + "/fifo",           script,           lab_.dir + "/open-link"};
  const std::string profile = write_file(lab_.dir + "/user.ovpn", "client\ndev tun\nremote 192.0.2.1 1194\n",
                                         user.uid, 0644);
  for (const auto& path : paths) {
    SCOPED_TRACE(path);
    EXPECT_EQ(error_text(ask(connect(path, profile), user)), "OpenVPN binary not found: " + path);
  }
  // Root reaches them all: the answers tell what is wrong.
  EXPECT_EQ(error_text(ask(connect(closed + "/notes", profile))),
            "The OpenVPN program " + closed + "/notes was refused: " + closed + "/notes is not OpenVPN (its file name is "
            "not openvpn).");
  EXPECT_EQ(error_text(ask(connect(script, profile))),
            "The OpenVPN program " + script + " was refused: " + script +
                " is not an executable program (a script or another kind of file).");
  EXPECT_FALSE(fs::exists(lab_.dir + "/ran"));
}

TEST_F(OpenVpnHelper, UnsafeConfigurationsAreRefused) {
  const auto user = user_named("vantory-user");
  const auto other = user_named("vantory-other");
  record_user(user.uid);
  const std::string marker = lab_.dir + "/marker";
  const std::string ran = lab_.dir + "/ran";
  auto fake = lab_.program("touch " + ran + "\n" + kConnected + kIdle);
  const std::string good = "client\ndev tun\nremote 192.0.2.1 1194\n";
  // The real OpenVPN runs this one's script at once (no device, nothing but loopback, and it
  // ends by itself a second later).
  auto up = write_file(lab_.dir + "/up.ovpn",
                       "dev null\nremote 127.0.0.1 1194\nping-exit 1\nscript-security 2\nup \"/bin/sh -c 'touch " +
                           marker + "'\"\n",
                       user.uid, 0644);
  auto root_up = write_file(lab_.dir + "/root-up.ovpn", good + "up /bin/true\n", 0, 0644);
  auto others = write_file(lab_.dir + "/others.ovpn", good, other.uid, 0644);
  auto writable = write_file(lab_.dir + "/writable.ovpn", good, user.uid, 0666);
  auto group = write_file(lab_.dir + "/group.ovpn", good, user.uid, 0664);
  auto mine = write_file(lab_.dir + "/mine.ovpn", good, user.uid, 0644);
  const std::string link = lab_.dir + "/link.ovpn";
  fs::create_symlink(mine, link);
  ::lchown(link.c_str(), user.uid, user.gid);
  const std::string fifo = lab_.dir + "/fifo.ovpn";
  ::mkfifo(fifo.c_str(), 0644);
  ::chown(fifo.c_str(), user.uid, user.gid);
  auto key_file = write_file(lab_.dir + "/keyfile.ovpn", good + "key /etc/ssl/private/x.key\n", user.uid, 0644);
  auto memstats = write_file(lab_.dir + "/memstats.ovpn", good + "memstats /etc/shadow\n", user.uid, 0644);
  auto asks = write_file(lab_.dir + "/asks.ovpn", good + "auth-user-pass\n", user.uid, 0644);
  auto unknown = write_file(lab_.dir + "/unknown.ovpn", good + "bogus-option 1\n", user.uid, 0644);
  auto large = write_file(lab_.dir + "/large.ovpn", good + std::string(1024 * 1024, '\n'), user.uid, 0644);

  struct {
    std::string config;
    User peer;
    std::string fragment;
  } cases[] = {
      {up, user, "line 4 uses \"script-security\", which lets OpenVPN run programs as root."},
      {root_up, root(), "line 4 uses \"up\", which runs a program as root."},
      {others, user, "it does not belong to the user who asked for the connection."},
      {writable, user, "it is writable by group or others."},
      {group, user, "it is writable by group or others."},
      {link, user, "it is a symbolic link."},
      {fifo, user, "it is not a regular file."},
      {"/etc/shadow", user, "it does not belong to the user who asked for the connection."},
      {key_file, user, "reads key or certificate material from a file (it must be inline)."},
      {"/dev/zero", user, "it is not a regular file."},
      {memstats, user, "line 4 uses \"memstats\", which reads or writes a file by path as root."},
      {asks, user, "line 4 uses \"auth-user-pass\", which makes OpenVPN ask for input on a terminal."},
      {unknown, user, "line 4 uses \"bogus-option\", which this helper does not know."},
      {large, user, "it is larger than 1048576 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto error = error_text(ask(connect(kOpenVpn, c.config), c.peer));
    EXPECT_TRUE(error.starts_with("The configuration " + c.config + " was refused: ")) << error;
    EXPECT_TRUE(error.ends_with(c.fragment)) << error;
    EXPECT_EQ(state_now(), ConnectionState::Error);
    for (const auto& entry : logs_newest_first()) EXPECT_EQ(entry.message.find("root:"), std::string::npos);
  }
  // The profile is read with the user's rights: a file of the user's own under a folder only
  // root may enter answers exactly as a missing one does, so the answer tells nothing of it.
  const std::string closed = lab_.dir + "/closed";
  fs::create_directories(closed);
  ::chmod(closed.c_str(), 0700);
  auto hidden = write_file(closed + "/mine.ovpn", good, user.uid, 0644);
  EXPECT_EQ(error_text(ask(connect(fake, hidden), user)), "Config file not found: " + hidden);
  EXPECT_EQ(error_text(ask(connect(fake, closed + "/absent.ovpn"), user)), "Config file not found: " + closed + "/absent.ovpn");
  EXPECT_FALSE(fs::exists(ran));
  // The user's own profile passes.
  EXPECT_EQ(ask(connect(fake, mine), user), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "a refused profile ran its script";
}

// PKCS#12 data made with openssl for a fresh key and certificate, as base64, with the empty pass
// phrase and `rounds` of key derivation for each part.
std::string made_pkcs12(const std::string& dir, int rounds) {
  const std::string key = dir + "/p12.key", cert = dir + "/p12.crt", out = dir + "/p12-" + std::to_string(rounds);
  auto made = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                   "-nodes", "-subj", "/CN=p12", "-days", "1", "-keyout", key, "-out", cert},
                  root());
  if (made.exit_code != 0) throw std::runtime_error("openssl req: " + made.err);
  made = run({"/usr/bin/openssl", "pkcs12", "-export", "-in", cert, "-inkey", key, "-passout", "pass:", "-iter",
              std::to_string(rounds), "-out", out},
             root());
  if (made.exit_code != 0) throw std::runtime_error("openssl pkcs12: " + made.err);
  auto encoded = run({"/usr/bin/openssl", "base64", "-in", out}, root());
  if (encoded.exit_code != 0) throw std::runtime_error("openssl base64: " + encoded.err);
  return encoded.out;
}

// A child of parent running as uid that has used at least `ticks` of processor time.
std::optional<pid_t> busy_child(pid_t parent, uid_t uid, long ticks) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = slurp(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
    if (f.size() < 13 || std::stol(f[1]) != parent) continue;  // f[0] is the state, f[1] the parent
    const std::string status = slurp(entry.path() / "status");
    const auto at = status.find("\nUid:\t");
    if (at == std::string::npos || std::stoul(status.substr(at + 6)) != uid) continue;
    if (std::stol(f[11]) + std::stol(f[12]) >= ticks) return std::stoi(name);
  }
  return std::nullopt;
}

// The inline PKCS#12 is parsed by the child that reads the profile as the user, never by root:
// malformed data gets its sentence, and a fault of the child while it parses (here a SIGSEGV
// sent in the middle of a slow key derivation) refuses the profile; the daemon answers on.
TEST_F(OpenVpnHelper, TheInlinePkcs12IsParsedByTheUsersReadingChild) {
  const auto user = user_named("vantory-user");
  record_user(user.uid);
  auto fake = lab_.program(std::string(kConnected) + kIdle);
  const std::string head = "client\ndev tun\nremote 192.0.2.1 1194\n";
  const std::string good = made_pkcs12(lab_.dir, 2048);
  // Valid base64 of the data's first bytes only.
  auto der = run({"/bin/sh", "-c", "printf '%s' \"$0\" | /usr/bin/openssl base64 -d | head -c 120 | /usr/bin/openssl base64", good},
                 root());
  ASSERT_EQ(der.exit_code, 0) << der.err;
  auto cut = write_file(lab_.dir + "/cut.ovpn", head + "<pkcs12>\n" + der.out + "</pkcs12>\n", user.uid, 0644);
  EXPECT_EQ(error_text(ask(connect(fake, cut), user)),
            "The configuration " + cut + " was refused: line 4 opens a <pkcs12> block that holds no PKCS#12 data in base64.");
  EXPECT_EQ(ask(protocol::cmd::Ping{}), protocol::HelperResponse{protocol::resp::Pong{}});

  auto slow = write_file(lab_.dir + "/slow.ovpn", head + "<pkcs12>\n" + made_pkcs12(lab_.dir, 250000) + "</pkcs12>\n",
                         user.uid, 0644);
  protocol::HelperResponse reply;
  std::thread asking([&] { reply = ask(connect(fake, slow), user); });
  std::optional<pid_t> child;
  const bool found = wait_until([&] { return (child = busy_child(daemon_.pid(), user.uid, 5)).has_value(); }, 20s);
  if (found) ::kill(*child, SIGSEGV);
  asking.join();
  ASSERT_TRUE(found) << "no child of the helper parsed the PKCS#12 data as the user";
  EXPECT_EQ(error_text(reply),
            "The configuration " + slow + " was refused: line 4 opens a <pkcs12> block whose reading failed.");
  EXPECT_TRUE(children_named(daemon_.pid(), "fake-openvpn").empty());
  EXPECT_EQ(ask(protocol::cmd::Ping{}), protocol::HelperResponse{protocol::resp::Pong{}});

  auto plain = write_file(lab_.dir + "/plain.ovpn", head + "<pkcs12>\n" + good + "</pkcs12>\n", user.uid, 0644);
  EXPECT_EQ(ask(connect(fake, plain), user), protocol::HelperResponse{protocol::resp::Success{}});
  EXPECT_TRUE(wait_for_state(ConnectionState::Connected, 10s));
}

// Profiles that make the real OpenVPN run their script as root: the plain one, and those that
// once walked around the check (long lines that OpenVPN reads in pieces of 255 bytes, a block
// opened as "--<tag>"). Started directly, OpenVPN runs each script; through the helper each
// profile is refused and no script ever runs.
TEST_F(OpenVpnHelper, ProfilesThatWouldRunAScriptNeverReachTheRealOpenVpn) {
  const auto user = user_named("vantory-user");
  record_user(user.uid);
  const std::string marker = lab_.dir + "/marker";
  const std::string head = "dev null\nremote 127.0.0.1 1194\nping-exit 1\n";
  const std::string script = "script-security 2\nup \"/bin/sh -c 'touch " + marker + "'\"\n";
  const std::string close = "</extra-certs>";
  const std::string piece(255, 'A');
  const std::string rest_of_piece(255 - close.size(), 'B');
  struct {
    std::string name;
    std::string text;
    std::string fragment;
  } cases[] = {
      {"plain", head + script, "line 4 uses \"script-security\", which lets OpenVPN run programs as root."},
      {"after a piece that closes the block",
       head + "<extra-certs>\n" + piece + close + "\n" + script + "<extra-certs>\nx\n" + close + "\n",
       "line 5 is longer than 254 bytes."},
      {"in pieces after the block's end",
       head + "<extra-certs>\n" + piece + close + rest_of_piece + "script-security 2\n<extra-certs>\n" + piece + close +
           rest_of_piece + "up \"/bin/sh -c 'touch " + marker + "'\"\n<extra-certs>\nx\n" + close + "\n",
       "line 5 is longer than 254 bytes."},
      {"between blocks opened as --<tag>", head + "--<extra-certs>\n<dh>\n</extra-certs>\n" + script + "--<dh>\nx\n</dh>\n",
       "line 7 uses \"script-security\", which lets OpenVPN run programs as root."},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = write_file(lab_.dir + "/script-" + std::to_string(++n) + ".ovpn", c.text, user.uid, 0644);
    fs::remove(marker);
    auto direct = run({kOpenVpn, "--config", path, "--verb", "4", "--machine-readable-output"}, root(), {}, 20s);
    ASSERT_TRUE(fs::exists(marker)) << "OpenVPN did not run this profile's script:\n" << direct.out << direct.err;
    fs::remove(marker);

    auto error = error_text(ask(connect(kOpenVpn, path), user));
    EXPECT_TRUE(error.starts_with("The configuration " + path + " was refused: ")) << error;
    EXPECT_TRUE(error.ends_with(c.fragment)) << error;
    EXPECT_EQ(state_now(), ConnectionState::Error);
    EXPECT_TRUE(children_named(daemon_.pid(), "openvpn").empty());
  }
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(fs::exists(marker)) << "a refused profile ran its script";
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) { return vantory::test::sandbox_main(argc, argv); }
