#pragma once
// A scripted stand-in for the helper daemon on a Unix socket of its own: every request line is
// recorded and answered by the test's handler (or, when the handler returns nothing, the
// connection is closed without a reply). Connections are served one after another, like the
// real helper; a race test that holds one exchange at a Gate while others go on asks for
// Serving::Concurrent.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "helper/protocol/protocol.hpp"

namespace vantory::testing {

// Holds whoever passes it until the test opens it; the test learns when someone arrived.
class Gate {
 public:
  void pass() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool wait_arrived(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return arrived_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool open_ = false;
};

class FakeHelper {
 public:
  using Handler = std::function<std::optional<protocol::HelperResponse>(const protocol::HelperCommand&)>;
  enum class Serving { OneAtATime, Concurrent };

  explicit FakeHelper(Handler handler, Serving serving = Serving::OneAtATime)
      : handler_(std::move(handler)), serving_(serving) {
    char dir_template[] = "/tmp/vantory-fake-helper-XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    path_ = dir_ + "/helper.sock";
    start();
  }

  ~FakeHelper() {
    stop();
    std::filesystem::remove_all(dir_);
  }

  const std::string& socket_path() const { return path_; }

  void set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  // Stops listening: the socket disappears, as when the helper is not running.
  void stop() {
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
    for (auto& worker : workers_) worker.join();
    workers_.clear();
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }

  // Listens again on the same path, as a restarted helper.
  void start() {
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
    ::unlink(path_.c_str());
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0)
      throw std::runtime_error("fake helper cannot listen");
    running_ = true;
    thread_ = std::thread([this] { serve(); });
  }

  std::vector<protocol::HelperCommand> commands() const {
    std::lock_guard lock(mutex_);
    return commands_;
  }

  // The wire names of the requests received so far.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& c : commands()) out.emplace_back(protocol::variant_name(c));
    return out;
  }

  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& c : commands())
      if (protocol::variant_name(c) == name) ++n;
    return n;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    commands_.clear();
  }

 private:
  void serve() {
    while (running_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      if (serving_ == Serving::Concurrent)
        workers_.emplace_back([this, fd] { answer(fd); });
      else
        answer(fd);
    }
  }

  void answer(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    auto command = protocol::read_command(line);
    std::optional<protocol::HelperResponse> reply;
    if (command) {
      Handler handler;
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(*command);
        handler = handler_;
      }
      reply = handler(*command);
    } else {
      reply = protocol::resp::Error{"Invalid command: " + command.error()};
    }
    if (reply) {
      auto text = protocol::write_response(*reply) + "\n";
      // A client that gave up has closed its end: that must not end the test with SIGPIPE.
      (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }
    ::close(fd);
  }

  mutable std::mutex mutex_;
  Handler handler_;
  Serving serving_;
  std::vector<std::thread> workers_;  // touched only by the serving thread and stop()
  std::vector<protocol::HelperCommand> commands_;
  std::string dir_;
  std::string path_;
  int listen_fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

// Polls until pred holds or the limit passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

}  // namespace vantory::testing
