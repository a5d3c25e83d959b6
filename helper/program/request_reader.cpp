/*
 * Turns the byte stream of a descriptor into request lines, one for each next_line call. Bytes
 * that arrive after a line feed stay in pending_, so lines sent together come out one by one
 * without another read. One wait loop keeps both the idle limit and the connection's end, and take
 * cuts a line out of the buffer and checks its length and encoding.
 */
#include "helper/program/request_reader.hpp"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {

std::expected<std::string, std::string> RequestReader::take(std::size_t length, std::size_t consumed) {
  // The size check in next_line sees only data still without a line feed. With the default cap of
  // 65536, 65000 bytes may be held when a chunk brings the line feed 2000 bytes in; that line of
  // 67000 bytes is refused here.
  if (length > max_line_)
    return std::unexpected(fmt::format("Read error: request line longer than {} bytes", max_line_));
  std::string line = pending_.substr(0, length);
  pending_.erase(0, consumed);
  if (!text::valid_utf8(line)) return std::unexpected(std::string("Read error: stream did not contain valid UTF-8"));
  return line;
}

std::expected<std::optional<std::string>, std::string> RequestReader::next_line() {
  using clock = std::chrono::steady_clock;
  const auto idle_deadline = clock::now() + idle_limit_;
  // Remembers which limit comes first, so that the time-out below reports the right one.
  const bool connection_first = ends_ < idle_deadline;
  const auto deadline = connection_first ? ends_ : idle_deadline;
  char buffer[kReadBufferSize];
  for (;;) {
    // Searched before the deadline is checked: a line already held is returned even when time has
    // run out.
    if (auto newline = pending_.find('\n'); newline != std::string::npos) {
      auto line = take(newline, newline + 1);
      if (!line) return std::unexpected(line.error());
      return std::optional<std::string>(std::move(*line));
    }
    if (pending_.size() > max_line_)
      return std::unexpected(fmt::format("Read error: request line longer than {} bytes", max_line_));
    if (ended_) {
      if (pending_.empty()) return std::optional<std::string>{};
      auto line = take(pending_.size(), pending_.size());
      if (!line) return std::unexpected(line.error());
      return std::optional<std::string>(std::move(*line));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) {
      if (connection_first) return std::unexpected(std::string("Read error: connection held past its time limit"));
      return std::unexpected(
          fmt::format("Read error: no complete request line within {} ms", idle_limit_.count()));
    }
    pollfd waiting{fd_, POLLIN, 0};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Read error: {}", text::os_error(errno)));
    }
    if (ready == 0) continue;  // the deadline check above ends it
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::unexpected(fmt::format("Read error: {}", text::os_error(errno)));
    }
    if (n == 0) {
      ended_ = true;
      continue;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace vantory::helper
