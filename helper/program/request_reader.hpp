#pragma once
// Reads request lines from one client connection. Each line must arrive whole within the idle
// limit and stay under the length cap, so a stalled or flooding client cannot keep the daemon
// (which serves one connection at a time) from everybody else.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantory::helper {

inline constexpr std::size_t kReadBufferSize = 8192;
inline constexpr std::size_t kMaxRequestLine = 64 * 1024;

class RequestReader {
 public:
  // `ends`: the connection's own end, which no line may pass however briskly lines come.
  RequestReader(int fd, std::chrono::milliseconds idle_limit, std::size_t max_line = kMaxRequestLine,
                std::chrono::steady_clock::time_point ends = std::chrono::steady_clock::time_point::max())
      : fd_(fd), idle_limit_(idle_limit), max_line_(max_line), ends_(ends) {}

  // The next line without its line feed (a last line without one included); nothing at the end
  // of the stream; an error text beginning "Read error: " otherwise.
  std::expected<std::optional<std::string>, std::string> next_line();

 private:
  std::expected<std::string, std::string> take(std::size_t length, std::size_t consumed);

  int fd_;
  std::chrono::milliseconds idle_limit_;
  std::size_t max_line_;
  std::chrono::steady_clock::time_point ends_;
  std::string pending_;
  bool ended_ = false;
};

}  // namespace vantory::helper
