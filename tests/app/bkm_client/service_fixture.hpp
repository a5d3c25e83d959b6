#pragma once
// What the service tests share: the fake platform service as a child process, a capture of
// every log line, an event recorder, and a per-test environment (own keyring, data directory
// and fake browser log).
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/base_sink.h>

#include "app/events/event_sink.hpp"

namespace vantory::test {

using json = nlohmann::ordered_json;

class FakeService {
 public:
  FakeService();
  ~FakeService();
  int port() const { return port_; }
  std::string base_url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::string ca_path() const { return (dir_ / "ca.pem").string(); }

  json call(const std::string& method, const std::string& path, const json& body = json::object());
  void set_state(const json& patch) { call("POST", "/__fake/state", patch); }
  void route(const json& spec) { call("POST", "/__fake/route", spec); }
  json requests() { return call("GET", "/__fake/requests"); }
  void clear_requests() { call("DELETE", "/__fake/requests"); }
  // Requests to one path (query left aside), in order.
  std::vector<json> requests_to(const std::string& method, const std::string& path);
  // A signed-in session's cookie value.
  std::string new_session() { return call("POST", "/__fake/session")["value"].get<std::string>(); }

 private:
  std::filesystem::path dir_;
  int pid_ = -1;
  int port_ = 0;
};

// Every log line of the process, at every level.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  std::size_t count(const std::string& needle) const;
  bool contains(const std::string& needle) const { return count(needle) > 0; }
  std::string all() const;

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

class RecordingSink : public app::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, json>> events_;
};

// A fresh temporary directory, removed at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Text as one word of a shell command line.
std::string shell_quoted(const std::string& text);
// The start of a shell command that runs program as uid (no groups), bounded, through the
// sandbox, which lets that user reach the build wherever the checkout lives.
std::string as_user_through_sandbox(const std::string& uid, const std::string& program);

// The environment of one service test: the fake service, its CA, the process keyring, a
// private data directory, the fake browser first on PATH and shortened limits.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The saved key-store text, or nullopt when there is no entry.
  std::optional<std::string> stored_cookies();
  void store_cookies(const std::string& text);
  // The fake browser's record: the addresses it was asked to open.
  std::vector<std::string> browser_calls();
  bool wait_for_browser(std::chrono::milliseconds limit);
  std::string browser_page();

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<LogCapture> logs;
  std::unique_ptr<TempDir> temp;
  RecordingSink events;
};

}  // namespace vantory::test
