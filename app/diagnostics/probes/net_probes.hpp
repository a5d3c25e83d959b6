#pragma once
// The two network probes of the connectivity checks: a TCP connect with a time limit (nothing is
// sent; the connection is closed at once) and a name resolution with the system resolver. Both
// block; the checks run them on the runtime's pool for blocking work and bound the wait there,
// so a dead resolver is reported as a failed lookup instead of being waited out.
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace vantory::app::diagnostics::probes {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  // "1.1.1.1:53" or "[2001:db8::1]:53"; nothing else (no host names).
  static std::optional<SocketAddress> parse(std::string_view text);
  // The IP address alone: IPv4 dotted, IPv6 compressed without brackets.
  std::string ip() const;
};

enum class ConnectOutcome { Connected, Refused, NetworkUnreachable, HostUnreachable, TimedOut, Failed };

struct ConnectResult {
  ConnectOutcome outcome = ConnectOutcome::Failed;
  std::string error;  // the system's description when outcome is Failed
  bool connected() const { return outcome == ConnectOutcome::Connected; }
};

// Opens a TCP connection to address, waiting at most timeout for it to be established.
ConnectResult connect_probe(const SocketAddress& address, std::chrono::milliseconds timeout);

// Resolves "host:port" (host may be an IP literal, bracketed or not) for stream sockets, in the
// resolver's order. Error: the resolver's description.
std::expected<std::vector<SocketAddress>, std::string> resolve(std::string_view host_port);

// "host:port" for a lookup; an IPv6 literal gets its brackets to keep the port apart.
std::string host_port(std::string_view host, std::uint16_t port);

// "5 seconds", "1 second", "500 milliseconds": a limit as the checks' texts name it.
std::string describe_limit(std::chrono::milliseconds limit);

}  // namespace vantory::app::diagnostics::probes
