// The real vantory-helper as root in a private mount namespace: the request table over a raw
// socket, peer checks, stalled clients, a second daemon, logging, the watchdog and the
// command-line client run by other users.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>

#include "helper/protocol/protocol.hpp"
#include "tests/support/fake-openvpn/fake_openvpn.hpp"
#include "tests/support/helper/sandbox_harness.hpp"

namespace vantory::test {
namespace {

using namespace std::chrono_literals;
using clock = std::chrono::steady_clock;

const std::string kVersionReply =
    "{\"Version\":{\"version\":\"0.10.0\",\"features\":[\"log_capture\",\"connection_validation\","
    "\"verbose_logging\"]}}\n";

const std::string kHelpText =
    "Vantory VPN Helper \u2013 CLI client\n\nUsage: vantory-helper <command> [args]\n\nCommands:\n"
    "  ping         Check if the helper daemon is running\n"
    "  status       Show VPN connection state\n"
    "  version      Show helper version and build info\n"
    "  logs [n]     Show last n log lines (default 100)\n"
    "  connect <openvpn_path> <config_path>  Start VPN connection\n"
    "  disconnect   Disconnect VPN\n"
    "  validate     Run connection validation (interfaces, routes)\n"
    "  shutdown     Ask the daemon to exit (use after stopping VPN)\n"
    "  help         Show this help\n\n"
    "Note: Run the daemon with sudo first: sudo vantory-helper\n"
    "      Then run these commands without sudo.\n";

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

TEST(HelperSandboxTest, RequestTable) {
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  struct Case {
    std::string request;
    std::string reply;  // exact, or the beginning when prefix
    bool prefix = false;
  };
  const Case cases[] = {
      {"\"Ping\"\n", "\"Pong\"\n"},
      {"{\"Ping\":null}\n", "\"Pong\"\n"},
      {"\"GetVersion\"\n", kVersionReply},
      {"\"Status\"\n", "{\"ConnectionState\":\"Disconnected\"}\n"},
      {"{\"GetLogs\":{\"limit\":null}}\n", "{\"Logs\":[]}\n"},
      {"{\"GetLogs\":{}}\n", "{\"Logs\":[]}\n"},
      {"{\"GetLogsSince\":{\"since_id\":0}}\n", "{\"Logs\":[]}\n"},
      {"\"Disconnect\"\n", "\"Success\"\n"},
      {"\"EnsureTapAdapter\"\n", "\"Success\"\n"},
      {"\"ReinstallTapAdapter\"\n", "\"Success\"\n"},
      {"\"ValidateConnection\"\n", "{\"ValidationResult\":{\"is_connected\":false,", true},
      {"{\"Connect\":{\"openvpn_path\":\"/nonexistent/openvpn\",\"config_path\":\"/nonexistent/c.ovpn\"}}\n",
       "{\"Error\":\"", true},
      {"\"GetLogs\"\n", "{\"Error\":\"Invalid command: invalid type: ", true},
      {"{\"Nope\":1}\n", "{\"Error\":\"Invalid command: unknown variant `Nope`, expected ", true},
      {"\"Ping\" \"Ping\"\n", "{\"Error\":\"Invalid command: trailing characters", true},
  };
  for (const auto& c : cases) {
    auto x = exchange(c.request);
    ASSERT_TRUE(x.connected);
    if (c.prefix)
      EXPECT_TRUE(starts_with(x.reply, c.reply)) << c.request << " -> " << x.reply;
    else
      EXPECT_EQ(x.reply, c.reply) << c.request;
    EXPECT_EQ(std::count(x.reply.begin(), x.reply.end(), '\n'), 1) << c.request << " -> " << x.reply;
  }
}

TEST(HelperSandboxTest, SeveralLinesOnOneConnectionAndShutdown) {
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  auto x = exchange("\"Ping\"\n\n  \r\n\"Bogus\"\n\t\"Status\"  \n\"GetVersion\"");
  ASSERT_TRUE(x.connected);
  std::istringstream lines(x.reply);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << x.reply;
  EXPECT_EQ(got[0], "\"Pong\"");
  EXPECT_TRUE(starts_with(got[1], "{\"Error\":\"Invalid command: unknown variant `Bogus`")) << got[1];
  EXPECT_EQ(got[2], "{\"ConnectionState\":\"Disconnected\"}");
  EXPECT_EQ(got[3] + "\n", kVersionReply);

  auto shutdown = exchange("\"Ping\"\n\"Shutdown\"\n\"Ping\"\n");
  EXPECT_EQ(shutdown.reply, "\"Pong\"\n");  // nothing after Shutdown
  EXPECT_EQ(d.wait_exit(), 0);
}

TEST(HelperSandboxTest, ClientGoneBeforeItsRepliesDoesNotStopTheDaemon) {
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/var/run/vantory-vpn-helper.sock");
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "{\"GetLogs\":{\"limit\":1000}}\n";
  ASSERT_EQ(::send(fd, many.data(), many.size(), MSG_NOSIGNAL), static_cast<ssize_t>(many.size()));
  ::close(fd);
  EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
  EXPECT_FALSE(d.wait_exit(0ms).has_value());
}

TEST(HelperSandboxTest, PeerChecksWithARecordedUser) {
  const auto user = user_named("vantory-user");
  const auto other = user_named("vantory-other");
  record_user(user.uid);
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n", root()).reply, "\"Pong\"\n");
  EXPECT_EQ(exchange("\"Ping\"\n", user).reply, "\"Pong\"\n");
  auto refused = exchange("\"Ping\"\n", other);
  EXPECT_TRUE(refused.connected);
  EXPECT_FALSE(refused.timed_out);
  EXPECT_EQ(refused.reply, "");
  EXPECT_NE(d.stderr_text().find("Refused connection from uid " + std::to_string(other.uid)), std::string::npos);
  // The daemon goes on serving.
  EXPECT_EQ(exchange("\"Ping\"\n", user).reply, "\"Pong\"\n");
}

TEST(HelperSandboxTest, PeerChecksWithoutARecordedUser) {
  const auto user = user_named("vantory-user");
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n", root()).reply, "\"Pong\"\n");
  EXPECT_EQ(exchange("\"Ping\"\n", user).reply, "");
  // A file that others could have written names nobody.
  record_user(user.uid);
  ::chmod("/etc/vantory-vpn/helper-user", 0666);
  EXPECT_EQ(exchange("\"Ping\"\n", user).reply, "");
  ::chmod("/etc/vantory-vpn/helper-user", 0644);
  EXPECT_EQ(exchange("\"Ping\"\n", user).reply, "\"Pong\"\n");  // read for each connection
}

TEST(HelperSandboxTest, PeerChecksWithSudoUid) {
  const auto other = user_named("vantory-other");
  Daemon d({"SUDO_UID=" + std::to_string(other.uid)});
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n", other).reply, "\"Pong\"\n");
  EXPECT_EQ(exchange("\"Ping\"\n", user_named("vantory-user")).reply, "");
}

// Clients that hold a connection without a whole line do not keep the next one waiting beyond
// the idle limit (silent) or at all (a flood past the line cap).
TEST(HelperSandboxTest, StalledClientsDoNotBlockTheNext) {
  Daemon d({"VANTORY_TEST_TIMINGS=helper_connection_idle_ms=1000"});
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  struct Case {
    std::string bytes;
    std::chrono::milliseconds within;
  };
  for (const auto& c : {Case{"", 3000ms}, Case{"{\"GetLogs\":", 3000ms}, Case{std::string(1 << 20, 'x'), 900ms}}) {
    auto stalled = std::async(std::launch::async, [&] { return exchange(c.bytes, root(), false, 8s); });
    std::this_thread::sleep_for(150ms);  // it is being served now
    auto start = clock::now();
    auto next = exchange("\"Ping\"\n");
    auto took = clock::now() - start;
    EXPECT_EQ(next.reply, "\"Pong\"\n");
    EXPECT_LT(took, c.within) << c.bytes.size();
    auto first = stalled.get();
    EXPECT_FALSE(first.timed_out);  // the daemon closed it
    EXPECT_EQ(first.reply, "");
  }
  auto log = d.stderr_text();
  EXPECT_NE(log.find("Error handling client: Read error: no complete request line within 1000 ms"), std::string::npos);
  EXPECT_NE(log.find("Error handling client: Read error: request line longer than 65536 bytes"), std::string::npos);
}

TEST(HelperSandboxTest, SecondDaemonRefusesWhileTheFirstRuns) {
  Daemon first;
  ASSERT_TRUE(first.wait_ready()) << first.stderr_text();
  Daemon second;
  EXPECT_EQ(second.wait_exit(), 1);
  EXPECT_NE(second.stderr_text().find("Another vantory-helper daemon is already running; not starting a second one."),
            std::string::npos)
      << second.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
}

TEST(HelperSandboxTest, LiveSocketWithoutTheLockIsNotTaken) {
  // Something else answers on the path (an older daemon that held no lock file).
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/var/run/vantory-vpn-helper.sock");
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 4), 0);
  Daemon d;
  EXPECT_EQ(d.wait_exit(), 1);
  EXPECT_NE(d.stderr_text().find("Another vantory-helper daemon is already answering on /var/run/vantory-vpn-helper.sock"),
            std::string::npos)
      << d.stderr_text();
  EXPECT_TRUE(std::filesystem::exists("/var/run/vantory-vpn-helper.sock"));
  // Once nobody listens, the stale file is replaced.
  ::close(fd);
  Daemon after;
  ASSERT_TRUE(after.wait_ready()) << after.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
  struct stat info {};
  ASSERT_EQ(::stat("/var/run/vantory-vpn-helper.sock", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0666u);
}

TEST(HelperSandboxTest, LogsToStandardErrorAndTheRootOnlyFile) {
  const std::string file = "/var/log/vantory-vpn/vantory-helper.log";
  {
    Daemon d;
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    exchange("\"Ping\"\n");
    auto err = d.stderr_text();
    EXPECT_NE(err.find("Logging to both stderr and file: " + file), std::string::npos) << err;
    EXPECT_NE(err.find("\x1b["), std::string::npos);  // coloured
    auto log = read_file(file);
    EXPECT_NE(log.find(" vantory_helper:    Vantory VPN Helper v0.10.0"), std::string::npos) << log;
    EXPECT_NE(log.find("   Mode: Standalone"), std::string::npos);
    std::string rule;
    for (int i = 0; i < 59; ++i) rule += "═";
    EXPECT_NE(log.find("vantory_helper: " + rule + "\n"), std::string::npos);
    EXPECT_NE(log.find("vantory_helper: Received command: Ping"), std::string::npos);
    EXPECT_NE(log.find("vantory_helper::daemon: Ping command received - responding with Pong"), std::string::npos);
    EXPECT_EQ(log.find("\x1b["), std::string::npos);  // never coloured
    struct stat info {};
    ASSERT_EQ(::lstat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(info.st_uid, 0u);
    ASSERT_EQ(::lstat("/var/log/vantory-vpn", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u);
  }
  {
    Daemon d({"NO_COLOR=1", "VANTORY_LOG=info"});
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    exchange("\"Ping\"\n");
    auto err = d.stderr_text();
    EXPECT_EQ(err.find("\x1b["), std::string::npos);
    EXPECT_EQ(err.find("Received command: Ping"), std::string::npos);  // a debug line
    EXPECT_NE(err.find("Helper listening for connections"), std::string::npos);
    exchange("\"Shutdown\"\n");
    EXPECT_EQ(d.wait_exit(), 0);
  }
}

TEST(HelperSandboxTest, LogFileLinkIsNotFollowed) {
  std::filesystem::create_directories("/var/log/vantory-vpn");
  const std::string target = "/run/vantory-helper-test-target";
  std::filesystem::create_symlink(target, "/var/log/vantory-vpn/vantory-helper.log");
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  auto err = d.stderr_text();
  EXPECT_NE(err.find("Warning: Could not open log file /var/log/vantory-vpn/vantory-helper.log: "), std::string::npos)
      << err;
  EXPECT_NE(err.find("Falling back to stderr only"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
}

// The log file is the served user's VPN activity: root writes it, the group that reads the
// system's logs (adm, or root's where there is none) reads it, nobody else. An earlier file
// that every user could read is mended.
TEST(HelperSandboxTest, TheLogFileIsReadableByTheLogGroupOnly) {
  const std::string file = "/var/log/vantory-vpn/vantory-helper.log";
  struct group* adm = ::getgrnam("adm");
  ASSERT_NE(adm, nullptr) << "a Debian system has the group adm";
  const gid_t adm_gid = adm->gr_gid;
  for (bool has_adm : {true, false}) {
    SCOPED_TRACE(has_adm ? "with adm" : "without adm");
    if (!has_adm) {
      // This test's own mount namespace sees a group file without adm.
      std::ifstream groups("/etc/group");
      std::ofstream without("/run/group-without-adm");
      for (std::string line; std::getline(groups, line);)
        if (!line.starts_with("adm:")) without << line << "\n";
      without.close();
      ASSERT_EQ(::mount("/run/group-without-adm", "/etc/group", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
      ASSERT_EQ(::getgrnam("adm"), nullptr);
    }
    std::filesystem::create_directories("/var/log/vantory-vpn");
    { std::ofstream(file) << "earlier\n"; }
    ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
    {
      Daemon d;
      ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
      EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
      struct stat info {};
      ASSERT_EQ(::lstat(file.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0640u);
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_gid, has_adm ? adm_gid : 0u);
      EXPECT_TRUE(read_file(file).starts_with("earlier\n"));
      EXPECT_NE(read_file(file).find("Received command: Ping"), std::string::npos);
      // Another user reads nothing of it.
      EXPECT_NE(run({"/bin/cat", file}, user_named("vantory-user")).exit_code, 0);
      exchange("\"Shutdown\"\n");
      EXPECT_EQ(d.wait_exit(), 0);
    }
    if (!has_adm) {
      ASSERT_EQ(::umount("/etc/group"), 0);
    }
  }
}

// The log directory cannot be made (a file holds its name), so the daemon falls back to the
// folder it was started from, a user's. Whatever already holds the fallback's name there (a
// file with a history of the user's making, a link, a FIFO without a reader) is left alone:
// the daemon starts at once and logs to a file of its own, under a name of this run.
TEST(HelperSandboxTest, TheFallbackLogIsAlwaysAFileTheHelperMade) {
  { std::ofstream("/var/log/vantory-vpn") << "not a directory\n"; }
  const auto user = user_named("vantory-user");
  const std::string folder = "/run/vantory-user-start-folder";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
  const std::string name = folder + "/vantory-helper-debug.log";
  const std::string forged = "2026-01-01 00:00:00 [info] vantory_helper: Received command: Disconnect\n";
  struct Plant {
    const char* what;
    void (*make)(const std::string& at, const std::string& forged);
  };
  const Plant plants[] = {
      {"a user's file", [](const std::string& at, const std::string& text) { std::ofstream(at) << text; }},
      {"a link", [](const std::string& at, const std::string&) { std::filesystem::create_symlink("/run/elsewhere", at); }},
      {"a fifo", [](const std::string& at, const std::string&) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); }},
  };
  for (const auto& plant : plants) {
    SCOPED_TRACE(plant.what);
    plant.make(name, forged);
    ASSERT_EQ(::lchown(name.c_str(), user.uid, user.gid), 0);
    Daemon d({}, {}, folder);
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
    const std::string own = folder + "/vantory-helper-debug-" + std::to_string(d.pid()) + ".log";
    const auto err = d.stderr_text();
    EXPECT_NE(err.find("Warning: " + name + " exists already; this run logs to " + own), std::string::npos) << err;
    EXPECT_NE(err.find("Logging to both stderr and file: " + own), std::string::npos) << err;
    EXPECT_NE(read_file(own).find("Received command: Ping"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    ASSERT_EQ(::lstat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user.uid);
    if (S_ISREG(info.st_mode)) {
      EXPECT_EQ(read_file(name), forged);
    }
    EXPECT_FALSE(std::filesystem::exists("/run/elsewhere"));
    exchange("\"Shutdown\"\n");
    EXPECT_EQ(d.wait_exit(), 0);
    std::filesystem::remove(name);
    std::filesystem::remove(own);
  }
}

// Text that came with a request (its paths, a variant name) reaches the log, the reply and the
// log ring only with its control characters escaped: a line feed in a path forges nothing.
TEST(HelperSandboxTest, RequestTextIsEscapedInTheLogTheReplyAndTheRing) {
  Daemon d({"NO_COLOR=1"});
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  const std::string forged = "2026-01-01T00:00:00.000000+0000 ERROR vantory_helper: forged line";
  auto connect = exchange("{\"Connect\":{\"openvpn_path\":\"/nonexistent/openvpn\\r\\u001b[2K\","
                          "\"config_path\":\"/nonexistent/c.ovpn\\n" + forged + "\"}}\n");
  ASSERT_EQ(std::count(connect.reply.begin(), connect.reply.end(), '\n'), 1) << connect.reply;
  auto reply = protocol::read_response(connect.reply.substr(0, connect.reply.size() - 1));
  ASSERT_TRUE(reply) << reply.error();
  ASSERT_TRUE(std::holds_alternative<protocol::resp::Error>(*reply)) << connect.reply;
  EXPECT_EQ(std::get<protocol::resp::Error>(*reply).message, "OpenVPN binary not found: /nonexistent/openvpn\\r\\x1b[2K");

  auto logs = protocol::read_response(exchange("{\"GetLogs\":{\"limit\":10}}\n").reply);
  ASSERT_TRUE(logs && std::holds_alternative<protocol::resp::Logs>(*logs));
  const auto& entries = std::get<protocol::resp::Logs>(*logs).entries;
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, "Starting OpenVPN with config: /nonexistent/c.ovpn\\n" + forged);

  auto invalid = exchange("{\"No\\npe\":1}\n");
  ASSERT_EQ(std::count(invalid.reply.begin(), invalid.reply.end(), '\n'), 1) << invalid.reply;
  auto refusal = protocol::read_response(invalid.reply.substr(0, invalid.reply.size() - 1));
  ASSERT_TRUE(refusal && std::holds_alternative<protocol::resp::Error>(*refusal)) << invalid.reply;
  const auto& text = std::get<protocol::resp::Error>(*refusal).message;
  EXPECT_TRUE(starts_with(text, "Invalid command: unknown variant `No\\npe`")) << text;
  EXPECT_EQ(text.find('\n'), std::string::npos);

  for (const auto& [name, log] : {std::pair{"file", read_file("/var/log/vantory-vpn/vantory-helper.log")},
                                  std::pair{"stderr", d.stderr_text()}}) {
    SCOPED_TRACE(name);
    EXPECT_NE(log.find("Config file: /nonexistent/c.ovpn\\n" + forged), std::string::npos) << log;
    EXPECT_NE(log.find("OpenVPN binary: /nonexistent/openvpn\\r\\x1b[2K"), std::string::npos);
    EXPECT_NE(log.find("Invalid command received: unknown variant `No\\npe`"), std::string::npos);
    EXPECT_EQ(log.find('\r'), std::string::npos);
    EXPECT_EQ(log.find('\x1b'), std::string::npos);
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) EXPECT_FALSE(starts_with(line, "2026-01-01T00:00:00")) << line;
  }
}

// Connects count times as user, each time until the daemon closes; how many connected.
int flood(User user, int count) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(user.gid, user.gid, user.gid) != 0 ||
        ::setresuid(user.uid, user.uid, user.uid) != 0)
      _exit(126);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/var/run/vantory-vpn-helper.sock");
    const timeval limit{5, 0};
    int connected = 0;
    for (int i = 0; i < count; ++i) {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        ++connected;
        char byte;
        (void)!::read(fd, &byte, 1);  // the daemon closes without a word
      }
      ::close(fd);
    }
    (void)!::write(report[1], &connected, sizeof connected);
    _exit(0);
  }
  ::close(report[1]);
  int connected = -1;
  if (::read(report[0], &connected, sizeof connected) != sizeof connected) connected = -1;
  ::close(report[0]);
  ::waitpid(pid, nullptr, 0);
  return connected;
}

// The refusals the daemon's log accounts for: the lines it wrote plus the counts of those it
// left out.
std::uint64_t refusals_accounted(const std::string& log, uid_t uid) {
  const std::string line = "Refused connection from uid " + std::to_string(uid) + " ";
  std::uint64_t total = 0;
  for (std::size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++total;
  const std::regex counted("\\.\\.\\. and (\\d+) more refused connections? from uid " + std::to_string(uid) + "\n");
  for (std::sregex_iterator it(log.begin(), log.end(), counted), end; it != end; ++it)
    total += std::stoull((*it)[1].str());
  return total;
}

// A local user the daemon does not serve floods it with connections: the log grows by a bounded
// amount (one line a window, one count), and the file never passes its cap by more than a line.
TEST(HelperSandboxTest, RefusedFloodAddsABoundedAmountToTheLog) {
  const auto other = user_named("vantory-other");
  const std::string file = "/var/log/vantory-vpn/vantory-helper.log";
  const std::string older = file + ".1";
  constexpr int kFlood = 3000;
  constexpr std::uintmax_t kLine = 512;  // more than any one refusal line
  {
    SCOPED_TRACE("the shipped window and cap");
    Daemon d({"VANTORY_LOG=info", "NO_COLOR=1"});
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
    const auto before = std::filesystem::file_size(file);
    EXPECT_EQ(flood(other, kFlood), kFlood);
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");  // every refusal before it has been handled
    const auto grown = std::filesystem::file_size(file) - before;
    EXPECT_LT(grown, kLine);
    const auto log = read_file(file);
    EXPECT_EQ(refusals_accounted(log, other.uid), 1u) << log;
    EXPECT_FALSE(std::filesystem::exists(older));
    exchange("\"Shutdown\"\n");
    EXPECT_EQ(d.wait_exit(), 0);
  }
  std::filesystem::remove(file);
  {
    SCOPED_TRACE("a short window and a small cap");
    constexpr std::uintmax_t kCap = 2048;
    Daemon d({"VANTORY_LOG=info", "NO_COLOR=1",
              "VANTORY_TEST_TIMINGS=helper_refusal_log_window_ms=1,helper_log_file_cap_bytes=2048"});
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    EXPECT_EQ(flood(other, kFlood), kFlood);
    // Every refusal is accounted for once the last window has ended (standard error keeps all).
    const auto deadline = clock::now() + 10s;
    while (refusals_accounted(d.stderr_text(), other.uid) < kFlood && clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    EXPECT_EQ(refusals_accounted(d.stderr_text(), other.uid), static_cast<std::uint64_t>(kFlood));
    ASSERT_TRUE(std::filesystem::exists(older)) << "the flood filled the file at least once";
    EXPECT_LE(std::filesystem::file_size(file), kCap + kLine);
    EXPECT_LE(std::filesystem::file_size(older), kCap + kLine);
    struct stat info {};
    for (const auto& name : {file, older}) {
      ASSERT_EQ(::lstat(name.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_uid, 0u);
      EXPECT_EQ(info.st_mode & 07777, 0640u) << name;
    }
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
  }
}

// Started from a user's folder (as sudo leaves it), the daemon moves to / right after its log
// set-up; the fallback log file stays where it was started and is still written.
TEST(HelperSandboxTest, WorksFromTheRootWhereverItWasStarted) {
  const auto user = user_named("vantory-user");
  const std::string folder = "/run/vantory-user-folder";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(::chown(folder.c_str(), user.uid, user.gid), 0);
  for (bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback log in the folder" : "the log directory");
    if (fallback) {
      std::filesystem::remove_all("/var/log/vantory-vpn");
      std::ofstream("/var/log/vantory-vpn") << "not a directory\n";
    }
    Daemon d({}, {}, folder);
    ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
    std::error_code ec;
    EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(d.pid()) + "/cwd", ec), "/") << ec.message();
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
    // Nothing in the folder it was started from counts: a relative program is looked for from /,
    // and a root program that is not OpenVPN is refused before anything runs.
    std::filesystem::copy_file("/usr/sbin/openvpn", folder + "/openvpn", std::filesystem::copy_options::overwrite_existing);
    auto connect = [](const std::string& program) {
      return exchange("{\"Connect\":{\"openvpn_path\":\"" + program + "\",\"config_path\":\"profile.ovpn\"}}\n").reply;
    };
    EXPECT_EQ(connect("openvpn"), "{\"Error\":\"OpenVPN binary not found: openvpn\"}\n");
    EXPECT_EQ(connect(folder + "/openvpn"),
              "{\"Error\":\"The OpenVPN program " + folder + "/openvpn was refused: the directory " + folder +
                  " must be owned by root and not writable by group or others.\"}\n");
    EXPECT_EQ(connect("/usr/bin/env"),
              "{\"Error\":\"The OpenVPN program /usr/bin/env was refused: /usr/bin/env is not OpenVPN (its file name is "
              "not openvpn).\"}\n");
    const std::string log = fallback ? folder + "/vantory-helper-debug.log" : "/var/log/vantory-vpn/vantory-helper.log";
    EXPECT_NE(read_file(log).find("Received command: Ping"), std::string::npos) << d.stderr_text();
    EXPECT_NE(d.stderr_text().find("Logging to both stderr and file: " + log), std::string::npos);
    exchange("\"Shutdown\"\n");
    EXPECT_EQ(d.wait_exit(), 0);
  }
}

TEST(HelperSandboxTest, ProgramModes) {
  // Another user without arguments: logging, banner, refusal, status 1.
  auto plain = run({helper_program()}, user_named("vantory-user"));
  EXPECT_EQ(plain.exit_code, 1);
  EXPECT_NE(plain.err.find("   Vantory VPN Helper v0.10.0"), std::string::npos) << plain.err;
  EXPECT_NE(plain.err.find("Helper must run as root. Use sudo or install as a system service."), std::string::npos);
  EXPECT_NE(plain.err.find("Current effective UID: " + std::to_string(user_named("vantory-user").uid)),
            std::string::npos);
  // Root with a command word is still the daemon.
  Daemon d({}, {"status"});
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
}

struct CliCase {
  std::vector<std::string> args;
  int exit_code;
  std::string out;
  std::string err;
};

RunResult cli(const std::vector<std::string>& args, User as) {
  std::vector<std::string> argv{helper_program()};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv, as);
}

TEST(HelperSandboxTest, CommandLineClientWords) {
  const auto user = user_named("vantory-user");
  record_user(user.uid);
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  const CliCase cases[] = {
      {{"ping"}, 0, "OK (daemon is running)\n", ""},
      {{"status"}, 0, "State: disconnected\n", ""},
      {{"version"}, 0, "Version: 0.10.0\nFeatures: log_capture, connection_validation, verbose_logging\n", ""},
      {{"ver"}, 0, "Version: 0.10.0\nFeatures: log_capture, connection_validation, verbose_logging\n", ""},
      {{"disconnect"}, 0, "OK\n", ""},
      {{"reinstall-tap"}, 0, "OK\n", ""},
      {{"logs", "0"}, 0, "", ""},
      {{"help"}, 0, kHelpText, ""},
      {{"-h"}, 0, kHelpText, ""},
      {{"--help", "extra"}, 0, kHelpText, ""},
      {{"connect", "/usr/sbin/openvpn"}, 1, "", "Usage: vantory-helper connect <openvpn_path> <config_path>\n"},
      {{"PING"}, 1, "", "Unknown command: PING\nRun 'vantory-helper help' for usage.\n"},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args, user);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(r.out, c.out) << c.args[0];
    EXPECT_EQ(r.err, c.err) << c.args[0];
  }

  auto validate = cli({"validate"}, user);
  EXPECT_EQ(validate.exit_code, 0);
  EXPECT_TRUE(starts_with(validate.out, "Connected:       false\nVPN interface:   ")) << validate.out;

  // A connect that fails (no such program) answers Error: printed, status 1.
  auto connect = cli({"connect", "/nonexistent/openvpn", "/nonexistent/c.ovpn", "ignored"}, user);
  EXPECT_EQ(connect.exit_code, 1);
  EXPECT_EQ(connect.err, "Error: OpenVPN binary not found: /nonexistent/openvpn\n");
  EXPECT_EQ(connect.out, "");
  EXPECT_EQ(cli({"status"}, user).out, "State: error\n");

  // Every log line printed in the fixed form; a count that is not a number means the default.
  const std::regex line(R"(\[\d+\] \d{4}-\d\d-\d\d \d\d:\d\d:\d\d (ERROR|WARN|NOTE|SUCCESS|INFO) .*)");
  auto logs = cli({"logs"}, user);
  EXPECT_EQ(logs.exit_code, 0);
  EXPECT_TRUE(std::regex_match(logs.out, std::regex(R"(\[1\] \S+ \S+ INFO Starting OpenVPN with config: /nonexistent/c\.ovpn\n)")))
      << logs.out;
  std::istringstream printed(logs.out);
  for (std::string l; std::getline(printed, l);) EXPECT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(cli({"logs", "x"}, user).out, logs.out);
  EXPECT_EQ(cli({"logs", "-5"}, user).out, logs.out);
  EXPECT_EQ(cli({"logs", "+100"}, user).out, logs.out);

  // Someone the daemon does not serve gets no reply: closed before or after the request went
  // out, the client reports the missing reply or the failed send.
  auto refused = cli({"ping"}, user_named("vantory-other"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(starts_with(refused.err, "Error: Failed to parse response: ") ||
              starts_with(refused.err, "Error: Failed to send command: ") ||
              starts_with(refused.err, "Error: Failed to read response: "))
      << refused.err;
  EXPECT_EQ(refused.out, "");

  // shutdown: the daemon ends without a reply, so the client reports the missing reply.
  auto shutdown = cli({"shutdown"}, user);
  EXPECT_EQ(shutdown.exit_code, 1);
  EXPECT_TRUE(starts_with(shutdown.err, "Error: Failed to parse response: ")) << shutdown.err;
  EXPECT_EQ(d.wait_exit(), 0);

  // Nobody listening any more.
  auto gone = cli({"ping"}, user);
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_TRUE(starts_with(gone.err, "Error: Failed to connect to helper: ")) << gone.err;
  EXPECT_NE(gone.err.find(". Is the helper installed and running?\n"), std::string::npos) << gone.err;
}

// A stand-in for OpenVPN in a directory only root can change: reports the tunnel up, writes its
// pid and waits (or, with a name other than "openvpn", ends at once on its own).
std::string fake_openvpn(const std::string& name = "openvpn") {
  const std::string dir = "/run/vantory-fake-openvpn";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  std::ofstream(dir + "/lab.ovpn") << "client\n";
  if (name == "openvpn")
    return install_fake_openvpn(dir, name,
                                "#!/bin/sh\necho $$ > " + dir +
                                    "/pid\necho \"$(date +%s).000000 1 Initialization Sequence Completed\"\n"
                                    "exec sleep 600\n");
  return install_fake_openvpn(dir, name,
                              "#!/bin/sh\necho 'SIGTERM[soft,exit-with-notification] received' >&2\nexit 0\n");
}

pid_t read_pid(const std::string& path, std::chrono::milliseconds limit) {
  auto deadline = clock::now() + limit;
  while (clock::now() < deadline) {
    auto text = read_file(path);
    if (!text.empty() && text.back() == '\n') return std::stoi(text);
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

TEST(HelperSandboxTest, WatchdogStopsTheTunnelWithoutContact) {
  Daemon d({"VANTORY_TEST_TIMINGS=helper_watchdog_interval_ms=200,helper_heartbeat_limit_ms=1500,"
            "helper_sigterm_grace_ms=1000"});
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  const auto program = fake_openvpn();
  auto connect = exchange("{\"Connect\":{\"openvpn_path\":\"" + program +
                          "\",\"config_path\":\"/run/vantory-fake-openvpn/lab.ovpn\"}}\n");
  ASSERT_EQ(connect.reply, "\"Success\"\n") << d.stderr_text();
  const pid_t pid = read_pid("/run/vantory-fake-openvpn/pid", 5s);
  ASSERT_GT(pid, 0);

  // Requests more often than the limit keep it running.
  for (auto until = clock::now() + 3s; clock::now() < until; std::this_thread::sleep_for(300ms))
    EXPECT_EQ(exchange("\"Ping\"\n").reply, "\"Pong\"\n");
  EXPECT_TRUE(alive(pid));

  // Silence past the limit: stopped within the limit plus a watchdog period or so.
  auto deadline = clock::now() + 1500ms + 200ms * 3 + 2s;
  while (alive(pid) && clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(exchange("\"Status\"\n").reply, "{\"ConnectionState\":\"Disconnected\"}\n");
  EXPECT_NE(d.stderr_text().find("(heartbeat timeout)"), std::string::npos);
}

// The client's words against a running tunnel, as the desktop user with its own configuration.
TEST(HelperSandboxTest, CommandLineClientAgainstATunnel) {
  const auto user = user_named("vantory-user");
  record_user(user.uid);
  Daemon d;
  ASSERT_TRUE(d.wait_ready()) << d.stderr_text();
  const auto program = fake_openvpn();
  const std::string config = "/run/vantory-fake-openvpn/user.ovpn";
  std::ofstream(config) << "client\n";
  ASSERT_EQ(::chown(config.c_str(), user.uid, user.gid), 0);

  auto connect = cli({"connect", program, config}, user);
  ASSERT_EQ(connect.exit_code, 0) << connect.err << d.stderr_text();
  EXPECT_EQ(connect.out, "OK\n");
  const pid_t pid = read_pid("/run/vantory-fake-openvpn/pid", 5s);
  ASSERT_GT(pid, 0);
  auto again = cli({"connect", program, config}, user);
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_EQ(again.err, "Error: VPN already connected\n");
  auto deadline = clock::now() + 5s;
  while (cli({"status"}, user).out != "State: connected\n" && clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(cli({"status"}, user).out, "State: connected\n");
  EXPECT_EQ(cli({"disconnect"}, user).out, "OK\n");
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(cli({"status"}, user).out, "State: disconnected\n");

  // An OpenVPN that has just ended on its own: status polls it first.
  const auto exiting = fake_openvpn("exiting-openvpn");
  EXPECT_EQ(cli({"connect", exiting, config}, user).out, "OK\n");
  deadline = clock::now() + 5s;
  std::string state;
  while ((state = cli({"status"}, user).out) != "State: disconnected\n" && clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(state, "State: disconnected\n");
}

}  // namespace
}  // namespace vantory::test

int main(int argc, char** argv) { return vantory::test::sandbox_main(argc, argv); }
