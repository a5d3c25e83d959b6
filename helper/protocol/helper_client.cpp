/*
 * Carries out one request and one reply with the helper over a fresh Unix socket. send_command
 * connects, writes the command as a line, reads up to the first line feed and parses it, with each
 * wait cut to what is left of a single deadline. is_helper_running builds on it, while
 * closes_without_reply runs its own smaller exchange because it must tell a closed connection from
 * a slow one. The client object holds only the path and an optional limit, so calls share no
 * connection.
 */
#include "helper/protocol/helper_client.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/fd/unique_fd.hpp"
#include "common/json/reader.hpp"
#include "common/log/log.hpp"
#include "common/text/os_error.hpp"
#include "common/text/utf8.hpp"
#include "common/timing/timing.hpp"

namespace vantory::protocol {

namespace {

constexpr std::string_view kTarget = "vantory_helper::client";

using Clock = std::chrono::steady_clock;

using text::os_error;

// 5000 ms reads "5 seconds", while 1500 ms reads "1500 milliseconds", so no fraction is lost.
std::string limit_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 == 0) return fmt::format("{} seconds", limit.count() / 1000);
  return fmt::format("{} milliseconds", limit.count());
}

// The time left before the deadline, at least 1 ms so that poll and the socket time-outs
// never turn into "wait forever".
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Gives 0 once less than a whole millisecond is left, and the exchange loops take 0 as expired.
  // The cap of 1 << 30 keeps a very long limit within int.
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

void set_send_timeout(int fd, int ms) {
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  // A zero timeval would switch the time-out off, so an expired deadline becomes 1 ms instead.
  if (tv.tv_sec == 0 && tv.tv_usec == 0) tv.tv_usec = 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A connected socket, or the reason (the text after "Failed to connect to helper: ").
std::expected<UniqueFd, std::string> connect_socket(const std::string& path, Clock::time_point deadline,
                                               std::chrono::milliseconds limit) {
  UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock) return std::unexpected(os_error(errno));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must be shorter than sun_path, so that the zeroed addr leaves a terminating zero
  // after the copy. An embedded zero byte would silently cut the path short and name another
  // socket.
  if (path.size() >= sizeof addr.sun_path || path.find('\0') != std::string::npos)
    return std::unexpected(std::string("socket path too long or not a path"));
  std::memcpy(addr.sun_path, path.data(), path.size());
  // A blocking connect waits for room in the daemon's queue of pending connections for at most
  // the send time-out.
  set_send_timeout(sock.get(), remaining_ms(deadline));
  int rc;
  do {
    rc = ::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR && remaining_ms(deadline) > 0);
  if (rc != 0) {
    int err = errno;
    // On a Unix socket, EAGAIN is what connect gives when the send time-out ends with the queue
    // still full, so it is reported as a time limit and not as a system error.
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINPROGRESS)
      return std::unexpected(fmt::format("the helper did not accept the connection within {}", limit_text(limit)));
    return std::unexpected(os_error(err));
  }
  return sock;
}

}  // namespace

HelperClient::HelperClient(std::string socket_path) : socket_path_(std::move(socket_path)) {}

HelperClient HelperClient::with_exchange_limit(std::chrono::milliseconds limit) const {
  // Works on a copy, so the client it is called on keeps its own limit.
  HelperClient bounded = *this;
  bounded.exchange_limit_ = limit;
  return bounded;
}

std::chrono::milliseconds HelperClient::exchange_limit() const {
  return exchange_limit_.value_or(timing::ms(timing::Key::helper_exchange_limit_ms));
}

std::expected<HelperResponse, std::string> HelperClient::send_command(const HelperCommand& command) const {
  // The tray calls this on the GTK main thread: the whole exchange gets one deadline, well
  // above the slowest request (a Disconnect that waits for OpenVPN to stop).
  const auto limit = exchange_limit();
  // Taken before connecting: time spent waiting to connect is no longer there for sending and
  // reading.
  const auto deadline = Clock::now() + limit;

  // 1. Connect.
  auto connected = connect_socket(socket_path_, deadline, limit);
  if (!connected)
    return std::unexpected(
        fmt::format("Failed to connect to helper: {}. Is the helper installed and running?", connected.error()));
  UniqueFd sock = std::move(*connected);

  // 2. Serialize.
  auto text = try_write_command(command);
  if (!text) return std::unexpected(fmt::format("Failed to serialize command: {}", text.error()));
  text->push_back('\n');

  // 3. Send the line.
  std::size_t sent = 0;
  while (sent < text->size()) {
    int left = remaining_ms(deadline);
    if (left == 0)
      return std::unexpected(fmt::format("Failed to send command: the helper did not take the request within {}",
                                         limit_text(limit)));
    set_send_timeout(sock.get(), left);
    // MSG_NOSIGNAL turns a write to a closed socket into EPIPE; otherwise SIGPIPE could end the
    // calling program. A send may take only part of the line, hence the offset.
    auto n = ::send(sock.get(), text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;  // the deadline decides
      return std::unexpected(fmt::format("Failed to send command: {}", os_error(errno)));
    }
    sent += static_cast<std::size_t>(n);
  }

  // 4. Read up to and including the first line feed, or to the end of the stream.
  std::string reply;
  char buf[16384];
  while (true) {
    int left = remaining_ms(deadline);
    if (left == 0)
      return std::unexpected(
          fmt::format("Failed to read response: the helper did not answer within {}", limit_text(limit)));
    pollfd pfd{sock.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fmt::format("Failed to read response: {}", os_error(errno)));
    }
    if (ready == 0) continue;  // re-check the deadline
    // Does not block even if poll reported data that is no longer there, so the wait stays in
    // poll, where the deadline bounds it.
    auto n = ::recv(sock.get(), buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(fmt::format("Failed to read response: {}", os_error(errno)));
    }
    if (n == 0) break;
    std::string_view chunk(buf, static_cast<std::size_t>(n));
    auto newline = chunk.find('\n');
    // Keeps the line feed and drops whatever follows it: the connection carries a single reply.
    if (newline != std::string_view::npos) chunk = chunk.substr(0, newline + 1);
    // Checked before appending, so reply never grows past the 8 MiB cap.
    if (reply.size() + chunk.size() > kMaxReplyBytes)
      return std::unexpected(
          fmt::format("Failed to read response: the reply is longer than {} bytes", kMaxReplyBytes));
    reply.append(chunk);
    if (newline != std::string_view::npos) break;
  }
  if (!text::valid_utf8(reply)) return std::unexpected("Failed to read response: stream did not contain valid UTF-8");

  // 5. Parse.
  auto response = read_response(reply);
  if (!response) return std::unexpected(fmt::format("Failed to parse response: {}", response.error()));
  return response;
}

// Sends a Ping and looks only at how the connection ends. True needs a close or reset after a
// successful connect; a time-out or a single byte of reply gives false.
bool HelperClient::closes_without_reply() const {
  const auto limit = exchange_limit();
  const auto deadline = Clock::now() + limit;
  auto connected = connect_socket(socket_path_, deadline, limit);
  if (!connected) return false;
  UniqueFd sock = std::move(*connected);
  static constexpr std::string_view kPing = "\"Ping\"\n";
  std::size_t sent = 0;
  while (sent < kPing.size()) {
    if (remaining_ms(deadline) == 0) return false;
    auto n = ::send(sock.get(), kPing.data() + sent, kPing.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      // The peer may close before the Ping is written, which already counts as closing without a
      // reply.
      return errno == EPIPE || errno == ECONNRESET;  // closed before it even read the request
    }
    sent += static_cast<std::size_t>(n);
  }
  while (true) {
    int left = remaining_ms(deadline);
    if (left == 0) return false;  // a busy or stalled helper is not a refusing one
    pollfd pfd{sock.get(), POLLIN, 0};
    int ready = ::poll(&pfd, 1, left);
    if (ready < 0 && errno != EINTR) return false;
    if (ready <= 0) continue;
    char byte;
    auto n = ::recv(sock.get(), &byte, 1, MSG_DONTWAIT);
    if (n > 0) return false;  // it answers
    // An orderly end of stream before any byte arrived.
    if (n == 0) return true;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    // Closed with the request still unread.
    return errno == ECONNRESET;
  }
}

bool HelperClient::is_helper_running() const {
  auto reply = send_command(cmd::Ping{});
  if (!reply) {
    log::debug(kTarget, "Helper ping failed: {}", reply.error());
    return false;
  }
  // A reply of another kind, an Error included, is a successful exchange for send_command, so the
  // type has to be checked here.
  if (std::holds_alternative<resp::Pong>(*reply)) return true;
  log::warn(kTarget, "Helper responded but not with Pong");
  return false;
}

}  // namespace vantory::protocol
