/*
 * Accepts connections one after another, checks the peer's uid against the policy, and answers
 * request lines while holding the daemon lock. The loop waits on the listener, takes the
 * connection, reads its credentials and only then lets serve_connection read requests. There each
 * line is parsed, logged, answered by the daemon and sent back as one line from a buffer reused by
 * the thread. Refused connections go through a RefusalLog, whose summaries are also written while
 * no client connects.
 */
#include "helper/program/socket_server.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "common/log/log.hpp"
#include "common/text/escape.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"
#include "common/variant/overloaded.hpp"
#include "helper/program/listener.hpp"
#include "helper/program/refusal_log.hpp"
#include "helper/program/request_reader.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

// One buffer for the reply lines of this thread: a full log ring is over 100 KB, which would
// otherwise be mapped and faulted in afresh for every request. A rare larger one is let go.
std::string& reply_line() {
  // Clearing keeps the capacity, which is what gets reused. Each call on a thread gives the same
  // string, so text from an earlier call must have been sent before the next one.
  thread_local std::string line;
  line.clear();
  return line;
}

std::expected<void, std::string> send_line(int fd, std::string& line) {
  constexpr std::size_t kKeptReplyBytes = 2 * 1024 * 1024;
  line.push_back('\n');
  auto sent = write_all(fd, line);
  // Done whether or not the write succeeded. clear() would keep the memory, while swapping with an
  // empty string gives it up.
  if (line.capacity() > kKeptReplyBytes) std::string().swap(line);
  if (!sent) return std::unexpected("Failed to write response: " + sent.error());
  return {};
}

std::expected<void, std::string> send_reply(int fd, const protocol::HelperResponse& response) {
  auto& line = reply_line();
  protocol::append_response(line, response);
  return send_line(fd, line);
}

void log_logs_returned(std::size_t count) { log::debug(kProgramTarget, "Returning {} log entries", count); }

// The daemon's answer to `command`, or none when the answer is already written into `line`:
// the Logs replies are written from the log ring while it is locked, never copied out of it.
std::optional<protocol::HelperResponse> answer(daemon::HelperDaemon& daemon, protocol::HelperCommand command,
                                               std::string& line) {
  // On success the reply text is already in line, so none is returned. A failure comes back as a
  // response that the caller still has to append.
  auto written_from_ring = [&](const auto& request) -> std::optional<protocol::HelperResponse> {
    auto written = daemon.write_logs_reply(request, line);
    if (!written) return written.error();
    log_logs_returned(*written);
    return std::nullopt;
  };
  if (auto* request = std::get_if<protocol::cmd::GetLogs>(&command)) return written_from_ring(*request);
  if (auto* request = std::get_if<protocol::cmd::GetLogsSince>(&command)) return written_from_ring(*request);
  return daemon.handle_command(std::move(command));
}

// A reply that the client does not read must not hold the daemon either.
void limit_send_time(int fd, std::chrono::milliseconds limit) {
  limit = std::max(limit, std::chrono::milliseconds(1));  // 0 would mean no limit
  timeval tv{};
  // timeval wants whole seconds and the rest in microseconds: 1500 ms becomes 1 s and 500000 µs.
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Must run before the command is moved into answer. The paths of Connect and ForceReconnect appear
// only at debug level, while the fact that such a command came is logged at info.
void log_request(const protocol::HelperCommand& command) {
  using namespace protocol::cmd;
  std::visit(overloaded{
                 [](const Connect& c) {
                   log::info(kProgramTarget, "Received command: Connect");
                   log::debug(kProgramTarget, "OpenVPN path: {}", c.openvpn_path);
                   log::debug(kProgramTarget, "Config path: {}", c.config_path);
                 },
                 [](const ForceReconnect& c) {
                   log::info(kProgramTarget, "Received command: ForceReconnect");
                   log::debug(kProgramTarget, "OpenVPN path: {}", c.openvpn_path);
                   log::debug(kProgramTarget, "Config path: {}", c.config_path);
                 },
                 [](const GetLogs& c) {
                   if (c.limit)
                     log::debug(kProgramTarget, "Received command: GetLogs (limit: Some({}))", *c.limit);
                   else
                     log::debug(kProgramTarget, "Received command: GetLogs (limit: None)");
                 },
                 [](const GetLogsSince& c) {
                   log::debug(kProgramTarget, "Received command: GetLogsSince (since_id: {})", c.since_id);
                 },
                 [&](const auto&) {
                   // This arm takes the commands without an arm of their own, so it asks the
                   // variant itself which one it holds. The four named here stay at debug level;
                   // others, including a command type added later, are logged at info.
                   const bool quiet = std::holds_alternative<Status>(command) ||
                                      std::holds_alternative<ValidateConnection>(command) ||
                                      std::holds_alternative<GetVersion>(command) ||
                                      std::holds_alternative<Ping>(command);
                   if (quiet)
                     log::debug(kProgramTarget, "Received command: {}", protocol::variant_name(command));
                   else
                     log::info(kProgramTarget, "Received command: {}", protocol::variant_name(command));
                 },
             },
             command);
}

// Has no generic arm, so a new response type does not compile until it is given a log line here.
// Logs replies written straight from the ring do not pass through here; answer logs their count
// with the same helper function.
void log_response(const protocol::HelperResponse& response) {
  using namespace protocol::resp;
  std::visit(overloaded{
                 [](const Success&) { log::debug(kProgramTarget, "Command succeeded"); },
                 [](const Error& e) { log::error(kProgramTarget, "Command failed: {}", e.message); },
                 [](const Status& s) { log::debug(kProgramTarget, "Status response: {}", s.text); },
                 [](const ConnectionState& s) {
                   log::debug(kProgramTarget, "Connection state: {}", protocol::to_string(s.state));
                 },
                 [](const Logs& l) { log_logs_returned(l.entries.size()); },
                 [](const ValidationResult& v) {
                   log::debug(kProgramTarget, "Validation result: connected={}, interface={}, routes={}",
                              v.result.is_connected, v.result.has_vpn_interface, v.result.has_vpn_routes);
                 },
                 [](const Version& v) { log::debug(kProgramTarget, "Version: {}", v.info.version); },
                 [](const Pong&) { log::debug(kProgramTarget, "Ping successful (Pong)"); },
             },
             response);
}

std::expected<void, std::string> serve_connection(int fd, daemon::HelperDaemon& daemon,
                                                  std::chrono::milliseconds idle_limit,
                                                  std::chrono::milliseconds whole_limit) {
  // Fixed once, before the first read, and shared by the reader and send_within. Neither a new
  // line nor a reply moves it.
  const auto ends = std::chrono::steady_clock::now() + whole_limit;
  RequestReader reader(fd, idle_limit, kMaxRequestLine, ends);
  // Every write may take the idle limit, but none goes past the connection's end.
  auto send_within = [&](auto&& send) -> std::expected<void, std::string> {
    // Measured anew for each reply, because reading and running the command have used up part of
    // the time. With an idle limit of 5000 ms and 1200 ms left, the socket gets 1200 ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return std::unexpected(fmt::format("Failed to write response: connection held longer than {} ms", whole_limit.count()));
    limit_send_time(fd, std::min(idle_limit, left));
    return send();
  };
  for (;;) {
    auto line = reader.next_line();
    if (!line) return std::unexpected(line.error());
    // An empty optional is the end of the stream, the one way this function succeeds.
    if (!*line) return {};
    // A request line is read over bytes: only ASCII white space around it is dropped.
    auto text = text::trim(**line, text::Spaces::Ascii);
    // A blank line gets no reply, so a client must not count on one reply for every line feed.
    if (text.empty()) continue;
    auto command = protocol::read_command(text);
    // A line that cannot be parsed is answered with an Error and the connection goes on; only read
    // and write failures end it early.
    if (!command) {
      log::error(kProgramTarget, "Invalid command received: {}", command.error());
      if (auto sent = send_within([&] {
            return send_reply(fd, protocol::resp::Error{"Invalid command: " + text::escape_controls(command.error())});
          });
          !sent)
        return sent;
      continue;
    }
    log_request(*command);
    // Refers to the thread's shared buffer. Calling send_reply between here and send_line would
    // clear the answer being built.
    auto& reply = reply_line();
    if (auto response = answer(daemon, std::move(*command), reply)) {
      // Error texts may carry the request's own paths or a profile's words: answered escaped,
      // so the client never prints a line the helper did not write.
      if (auto* error = std::get_if<protocol::resp::Error>(&*response))
        error->message = text::escape_controls(error->message);
      // Runs after the escaping, so the log also gets the error text without raw control
      // characters.
      log_response(*response);
      protocol::append_response(reply, *response);
    }
    if (auto sent = send_within([&] { return send_line(fd, reply); }); !sent) return sent;
  }
}

namespace {

void log_summaries(const std::vector<std::string>& lines) {
  for (const auto& line : lines) log::warn(kProgramTarget, "{}", line);
}

// Waits until the listener has a connection (true) or the earliest refusal window ends.
bool wait_for_listener(int listener, const RefusalLog& refusals) {
  // With no refusal window open, poll waits without limit, since there is nothing to flush.
  int timeout = -1;
  if (auto deadline = refusals.next_deadline()) {
    // Rounded up so that poll does not wake before the window ends: 0.4 ms left gives 1, where
    // truncation would give 0 and make the loop spin until the deadline.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - RefusalLog::Clock::now()).count();
    // A deadline already past gives 0, an immediate return, because a negative value would wait
    // forever. The upper bound of one hour (3600000 ms) keeps the value within int; waking early
    // only leads to another wait.
    timeout = static_cast<int>(std::clamp<std::int64_t>(left, 0, 60 * 60 * 1000));
  }
  pollfd waiting{listener, POLLIN, 0};
  // A poll error, such as an interrupting signal, also gives false, and the loop simply waits
  // again.
  return ::poll(&waiting, 1, timeout) > 0;
}

}  // namespace

void run_connection_loop(int listener, const DaemonHandle& daemon, const PeerPolicy& policy) {
  RefusalLog refusals(timing::ms(timing::Key::helper_refusal_log_window_ms));
  for (;;) {
    const bool ready = wait_for_listener(listener, refusals);
    // Placed before the ready check so that summaries that are due come out both when a window
    // ends quietly and when connections keep arriving.
    log_summaries(refusals.flush(RefusalLog::Clock::now()));
    if (!ready) continue;
    UniqueFd connection(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) {
      // Saved at once, since logging and other calls may change errno.
      int error = errno;
      if (error == EINTR || error == EAGAIN || error == EWOULDBLOCK) continue;
      log::error(kProgramTarget, "Connection error: {}", text::os_error(error));
      // Out of descriptors or memory: give it a moment rather than spin.
      if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    auto peer = peer_credentials(connection.get());
    if (!peer) {
      std::vector<std::string> summaries;
      // refused both fills in summaries to be written first and tells whether this refusal gets a
      // line of its own. Without readable credentials there is no uid, so it is recorded under
      // none.
      const bool logged = refusals.refused(std::nullopt, RefusalLog::Clock::now(), summaries);
      log_summaries(summaries);
      if (logged) log::warn(kProgramTarget, "Refused a connection whose credentials cannot be read: {}", peer.error());
      continue;
    }
    auto decision = policy.decide(peer->uid);
    if (!decision.allowed) {
      std::vector<std::string> summaries;
      const bool logged = refusals.refused(peer->uid, RefusalLog::Clock::now(), summaries);
      log_summaries(summaries);
      if (!logged) continue;
      if (decision.note.empty())
        log::warn(kProgramTarget, "Refused connection from uid {} (pid {}): only root and the desktop user the helper was installed for are served",
                  peer->uid, peer->pid);
      else
        log::warn(kProgramTarget, "Refused connection from uid {} (pid {}): {}", peer->uid, peer->pid, decision.note);
      continue;
    }
    // Held for the whole connection, so the watchdog, which takes the same lock, waits until this
    // client is done. Refused peers never get this far and so do not take the lock.
    auto guard = daemon->lock();
    if (!guard) {
      log::error(kProgramTarget, "Failed to lock daemon mutex: {}", guard.error().message());
      continue;
    }
    (*guard)->peer = daemon::Peer{peer->uid, peer->gid};
    auto served = serve_connection(connection.get(), **guard, timing::ms(timing::Key::helper_connection_idle_ms),
                                   timing::ms(timing::Key::helper_connection_limit_ms));
    (*guard)->peer.reset();
    if (!served) log::error(kProgramTarget, "Error handling client: {}", served.error());
    // The explicit reset is needed for that order: guard is declared after connection, so at the
    // end of the scope it would be destroyed first and the lock released while the socket was
    // still open.
    connection.reset();  // closed before the daemon lock is released
  }
}

}  // namespace vantory::helper
