/*
 * Sends single commands to the running helper and turns its replies into values that tests can
 * compare. The state and log queries all go through ask, which opens a new connection each time,
 * so no session is kept between calls. A bad reply is recorded as a non-fatal test failure and a
 * fallback value is returned, so callers carry on. The remaining functions lay out files for the
 * tests and read process details from /proc.
 */
#include "tests/support/helper/helper_session.hpp"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace vantory::test {

using namespace std::chrono_literals;

protocol::HelperResponse ask(const protocol::HelperCommand& command, User user) {
  auto x = exchange(protocol::write_command(command) + "\n", user, true, 30s);
  EXPECT_TRUE(x.connected) << "no connection to the helper";
  // The reply is cut at the first line feed. Without one, find gives npos and substr keeps the
  // whole text.
  auto line = x.reply.substr(0, x.reply.find('\n'));
  auto reply = protocol::read_response(line);
  EXPECT_TRUE(reply.has_value()) << "unreadable reply: " << x.reply;
  if (!reply) return protocol::resp::Error{"no reply"};
  return *reply;
}

std::string error_text(const protocol::HelperResponse& reply) {
  if (auto e = std::get_if<protocol::resp::Error>(&reply)) return e->message;
  return "";
}

protocol::ConnectionState state_now() {
  auto reply = ask(protocol::cmd::Status{});
  if (auto s = std::get_if<protocol::resp::ConnectionState>(&reply)) return s->state;
  ADD_FAILURE() << "Status gave " << protocol::write_response(reply);
  return protocol::ConnectionState::Error;
}

// The condition is tested before the clock, so even a zero limit gets one try. A slow condition is
// not interrupted and can overrun the limit.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
}

// Each poll is a full exchange with the helper, bounded by the 30 seconds in ask and not by limit.
bool wait_for_state(protocol::ConnectionState want, std::chrono::milliseconds limit) {
  return wait_until([&] { return state_now() == want; }, limit);
}

std::vector<protocol::LogEntry> logs_newest_first(std::uint64_t limit) {
  auto reply = ask(protocol::cmd::GetLogs{limit});
  if (auto l = std::get_if<protocol::resp::Logs>(&reply)) return l->entries;
  ADD_FAILURE() << "GetLogs gave " << protocol::write_response(reply);
  return {};
}

std::vector<protocol::LogEntry> logs_since(std::uint64_t since_id) {
  auto reply = ask(protocol::cmd::GetLogsSince{since_id});
  if (auto l = std::get_if<protocol::resp::Logs>(&reply)) return l->entries;
  ADD_FAILURE() << "GetLogsSince gave " << protocol::write_response(reply);
  return {};
}

bool any_log_contains(const std::string& text) {
  for (const auto& e : logs_newest_first())
    if (e.message.find(text) != std::string::npos) return true;
  return false;
}

protocol::HelperCommand force_reconnect(const std::string& program, const std::string& config) {
  return protocol::cmd::ForceReconnect{program, config};
}

protocol::HelperCommand connect(const std::string& program, const std::string& config) {
  return protocol::cmd::Connect{program, config};
}

std::string fresh_root_dir() {
  static std::atomic<int> counter{0};
  // The process id separates parallel test programs and the counter separates calls: the first
  // call in process 4321 gives a name ending in -4321-1.
  std::string dir = "/run/vantory-openvpn-test-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  return dir;
}

std::string write_file(const std::string& path, const std::string& text, uid_t owner, mode_t mode) {
  // Removing the old entry first gives the path a new file, so a symbolic link there is replaced
  // and not written through.
  std::filesystem::remove(path);
  { std::ofstream(path, std::ios::binary) << text; }
  // The stream is closed by now, so the text is on file. The owner comes before the mode because
  // chown can clear set-id bits; a group of -1 leaves the group as it is.
  if (::chown(path.c_str(), owner, static_cast<gid_t>(-1)) != 0) ADD_FAILURE() << "chown " << path;
  ::chmod(path.c_str(), mode);
  return path;
}

std::vector<ChildInfo> children_named(pid_t parent, const std::string& name) {
  std::vector<ChildInfo> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid_text = entry.path().filename().string();
    if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read, so a missing line just skips it.
    if (!std::getline(stat, line)) continue;
    // pid (comm) state ppid ...
    auto open = line.find('(');
    // The name may itself contain parentheses, so the last one ends it: "12 (a) b) S 1" gives "a)
    // b".
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string comm = line.substr(open + 1, close - open - 1);
    // Skipping two characters passes the parenthesis and the space, leaving "S 1 ..." for the
    // state and the parent id.
    std::istringstream rest(line.substr(close + 2));
    char state = '?';
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && comm == name) found.push_back({static_cast<pid_t>(std::stol(pid_text)), state});
  }
  return found;
}

}  // namespace vantory::test
