#pragma once
// A Unix-socket server for client tests that plays a fixed script on each connection it takes:
// read the request line, write bytes (possibly in several pieces), pause, close or hold.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vantory::testing {

struct Step {
  enum class Kind { ReadLine, Write, Pause, Close, Hold } kind;
  std::string bytes;
  std::chrono::milliseconds pause{0};

  static Step read_line() { return {Kind::ReadLine, {}, {}}; }
  static Step write(std::string b) { return {Kind::Write, std::move(b), {}}; }
  static Step sleep(std::chrono::milliseconds ms) { return {Kind::Pause, {}, ms}; }
  static Step close() { return {Kind::Close, {}, {}}; }
  static Step hold() { return {Kind::Hold, {}, {}}; }
};

class ScriptedServer {
 public:
  // listen_backlog < 0: bind only, never listen (connections are refused).
  explicit ScriptedServer(std::vector<Step> script, int listen_backlog = 8, bool accept = true)
      : script_(std::move(script)) {
    char tmpl[] = "/tmp/vantory-proto-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    path_ = dir_ + "/helper.sock";
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path_.copy(addr.sun_path, sizeof addr.sun_path - 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listen_backlog >= 0) ::listen(fd_, listen_backlog);
    if (listen_backlog >= 0 && accept) thread_ = std::thread([this] { serve(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  const std::string& path() const { return path_; }

  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, 50) <= 0) continue;
      int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (conn < 0) continue;
      play(conn);
    }
  }

  void play(int conn) {
    bool open = true;
    for (const auto& step : script_) {
      switch (step.kind) {
        case Step::Kind::ReadLine: {
          std::string line;
          char c;
          while (!stop_) {
            pollfd pfd{conn, POLLIN, 0};
            if (::poll(&pfd, 1, 50) <= 0) continue;
            if (::recv(conn, &c, 1, 0) != 1 || c == '\n') break;
            line.push_back(c);
          }
          std::lock_guard lock(mutex_);
          requests_.push_back(line);
          break;
        }
        case Step::Kind::Write: {
          std::size_t sent = 0;
          while (sent < step.bytes.size()) {
            auto n = ::send(conn, step.bytes.data() + sent, step.bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
          }
          break;
        }
        case Step::Kind::Pause: std::this_thread::sleep_for(step.pause); break;
        case Step::Kind::Close:
          ::close(conn);
          open = false;
          break;
        case Step::Kind::Hold:
          while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          break;
      }
      if (!open) return;
    }
    ::close(conn);
  }

  std::vector<Step> script_;
  std::string dir_;
  std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

}  // namespace vantory::testing
