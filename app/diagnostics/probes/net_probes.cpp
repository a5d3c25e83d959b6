/*
 * Turns address text into socket addresses, tries TCP connects against them, and looks up names.
 * Literal addresses go through SocketAddress::parse, which never asks a resolver, while resolve
 * hands host names to getaddrinfo; both yield the SocketAddress that connect_probe takes. Connect
 * errors pass through outcome_of, so the same errno gives the same outcome whether it came at once
 * or later. No state is shared between calls.
 */
#include "app/diagnostics/probes/net_probes.hpp"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fd/unique_fd.hpp"
#include "common/text/number.hpp"
#include "common/text/os_error.hpp"

namespace vantory::app::diagnostics::probes {
namespace {

using Clock = std::chrono::steady_clock;

// Takes an errno value, with 0 for success. The system's text is filled in only for errors that
// have no outcome of their own.
ConnectResult outcome_of(int error) {
  switch (error) {
    case 0: return {ConnectOutcome::Connected, {}};
    case ECONNREFUSED: return {ConnectOutcome::Refused, {}};
    case ENETUNREACH: return {ConnectOutcome::NetworkUnreachable, {}};
    case EHOSTUNREACH: return {ConnectOutcome::HostUnreachable, {}};
    case ETIMEDOUT: return {ConnectOutcome::TimedOut, {}};
    default: return {ConnectOutcome::Failed, text::os_error(error)};
  }
}

// At most five digits (a port written "000053" is no socket address), then no overflow.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.size() > 5) return std::nullopt;
  return text::parse_unsigned<std::uint16_t>(text);
}

}  // namespace

// The address is written straight into the zeroed storage; family, port and length are set only
// once both parts have parsed, and a failure discards the whole object.
std::optional<SocketAddress> SocketAddress::parse(std::string_view text) {
  SocketAddress out;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // For "[::1]:53" close is 4, text[5] must be the colon and the port starts at 6. The size test
    // comes first so that text[close + 1] is never read past the end.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    auto port = parse_port(text.substr(close + 2));
    std::string host(text.substr(1, close - 1));
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
    if (!port || ::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) != 1) return std::nullopt;
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(*port);
    out.length = sizeof(sockaddr_in6);
    return out;
  }
  // An unbracketed IPv6 text such as "::1:53" splits into "::1" and "53", and inet_pton then
  // refuses "::1" as IPv4.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto port = parse_port(text.substr(colon + 1));
  std::string host(text.substr(0, colon));
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
  if (!port || ::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) != 1) return std::nullopt;
  v4->sin_family = AF_INET;
  v4->sin_port = htons(*port);
  out.length = sizeof(sockaddr_in);
  return out;
}

// Gives an empty string for any other family, such as a default-constructed address.
std::string SocketAddress::ip() const {
  char buffer[INET6_ADDRSTRLEN] = {0};
  if (storage.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, buffer, sizeof buffer);
  } else if (storage.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, buffer, sizeof buffer);
  }
  return buffer;
}

ConnectResult connect_probe(const SocketAddress& address, std::chrono::milliseconds timeout) {
  UniqueFd sock{::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)};
  if (!sock) return outcome_of(errno);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
    return outcome_of(0);
  // On a non-blocking socket EINPROGRESS means the connect is under way; any other error is final.
  if (errno != EINPROGRESS) return outcome_of(errno);

  // Fixed once, so that polls interrupted by signals do not stretch the total wait.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // The cast drops fractions, so less than a millisecond left counts as timed out. The test also
    // keeps a negative value from poll, which would wait without limit.
    if (left.count() <= 0) return {ConnectOutcome::TimedOut, {}};
    pollfd wait{sock.get(), POLLOUT, 0};
    int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return outcome_of(errno);
    }
    if (ready == 0) continue;  // the loop's deadline test ends it
    int error = 0;
    socklen_t size = sizeof error;
    // The socket becomes ready when the connect fails as well as when it succeeds; SO_ERROR tells
    // which, with 0 for connected.
    if (::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0) return outcome_of(errno);
    return outcome_of(error);
  }
}

std::expected<std::vector<SocketAddress>, std::string> resolve(std::string_view host_port) {
  auto colon = host_port.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected("invalid socket address");
  std::string host(host_port.substr(0, colon));
  std::string port(host_port.substr(colon + 1));
  // getaddrinfo wants an IPv6 literal bare, so "[::1]" becomes "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // The parsed number is only a check; getaddrinfo gets the port as text.
  if (!parse_port(port)) return std::unexpected("invalid port value");

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type the resolver may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    // EAI_SYSTEM means the real reason is in errno, so it must be read before another call changes
    // it.
    std::string reason = rc == EAI_SYSTEM ? text::os_error(errno) : ::gai_strerror(rc);
    return std::unexpected(fmt::format("failed to look up address information: {}", reason));
  }
  std::vector<SocketAddress> out;
  for (addrinfo* at = found; at != nullptr; at = at->ai_next) {
    // Keeps the memcpy below within the fixed storage.
    if (at->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (at->ai_family != AF_INET && at->ai_family != AF_INET6) continue;
    SocketAddress address;
    std::memcpy(&address.storage, at->ai_addr, at->ai_addrlen);
    address.length = at->ai_addrlen;
    out.push_back(address);
  }
  ::freeaddrinfo(found);
  return out;
}

std::string host_port(std::string_view host, std::uint16_t port) {
  // "::1" with 443 gives "[::1]:443"; a host that already has its brackets is left as it is.
  if (host.find(':') != std::string_view::npos && !host.starts_with('[')) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string describe_limit(std::chrono::milliseconds limit) {
  auto count = limit.count();
  // Whole seconds only: 5000 gives "5 seconds", 1500 gives "1500 milliseconds", 0 gives "0
  // seconds".
  if (count % 1000 == 0) return fmt::format("{} second{}", count / 1000, count == 1000 ? "" : "s");
  return fmt::format("{} millisecond{}", count, count == 1 ? "" : "s");
}

}  // namespace vantory::app::diagnostics::probes
