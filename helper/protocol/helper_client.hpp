#pragma once
// The client side of the helper socket: one request line and one reply line on a fresh
// connection per call. Safe to call from any thread, the GTK main thread included: the whole
// exchange is bounded by the timing key helper_exchange_limit_ms (or the limit a caller chose
// with with_exchange_limit) and the reply by kMaxReplyBytes, and every failure is one of these
// sentences:
//   "Failed to connect to helper: {}. Is the helper installed and running?"
//   "Failed to serialize command: {}"
//   "Failed to send command: {}"
//   "Failed to read response: {}"
//   "Failed to parse response: {}"
// An Error reply from the daemon is a successful exchange and comes back as resp::Error.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "helper/protocol/protocol.hpp"

namespace vantory::protocol {

class HelperClient {
 public:
  // Longest reply line accepted. The largest real reply is GetLogs with the whole ring.
  static constexpr std::size_t kMaxReplyBytes = 8u << 20;
  static_assert(kMaxLogsReplyBytes <= kMaxReplyBytes, "a reply with the whole log ring must fit under the cap");

  explicit HelperClient(std::string socket_path = std::string(kHelperSocketPath));

  std::expected<HelperResponse, std::string> send_command(const HelperCommand& command) const;

  // True only when the daemon answers Ping with Pong.
  bool is_helper_running() const;

  // True when the socket accepts a connection and the daemon then closes it without any reply
  // to Ping: a daemon that does not serve this user. False when nothing listens, when it
  // answers, or when it does not finish within the exchange limit.
  bool closes_without_reply() const;

  const std::string& socket_path() const { return socket_path_; }

  // The same daemon with each exchange bounded by limit instead of helper_exchange_limit_ms, for
  // a caller that must not wait the full bound on a helper that accepts and never answers.
  HelperClient with_exchange_limit(std::chrono::milliseconds limit) const;
  // The bound of one whole exchange in force.
  std::chrono::milliseconds exchange_limit() const;

 private:
  std::string socket_path_;
  std::optional<std::chrono::milliseconds> exchange_limit_;  // none: the timing key
};

}  // namespace vantory::protocol
