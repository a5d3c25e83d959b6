#include "helper/daemon/openvpn_local_port.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::daemon {
namespace {

// The protocols over which OpenVPN connects as a TCP client ("tcp" is one in a TLS client and
// an error elsewhere). OpenVPN reads protocol names case-sensitively.
constexpr std::array<std::string_view, 6> kTcpClient{"tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client", "tcp6-client"};

bool tcp_client(std::string_view protocol) {
  return std::find(kTcpClient.begin(), kTcpClient.end(), protocol) != kTcpClient.end();
}

// A protocol that may not be what OpenVPN reads (a line it may skip, or one it refuses).
constexpr std::string_view kUnknownProtocol = "?";

void set_port(LocalPortRule::Scope& scope, const std::string& port, std::size_t line, std::string_view option) {
  scope.port = port;
  scope.port_line = line;
  scope.port_option = std::string(option);
}

// The one form in which OpenVPN 2.6 applies each port option; any other line of it is skipped
// (or stops OpenVPN). OpenVPN takes any word as a port or an address when it reads the line: a
// port is only looked up when the socket is made.
struct PortForm {
  std::string_view name;
  std::size_t least;
  std::size_t most;
  std::string_view shown;
};
constexpr std::array<PortForm, 4> kPortForms{{{"lport", 1, 1, "\"lport PORT\""},
                                              {"port", 1, 1, "\"port PORT\""},
                                              {"local", 1, 1, "\"local ADDRESS\""},
                                              {"bind", 0, 1, "\"bind\" or \"bind ipv6only\""}}};

}  // namespace

std::optional<LocalPortRule::Refusal> LocalPortRule::directive(Scope& scope, const std::vector<std::string>& words,
                                                               std::size_t line, bool top, bool after_setenv_opt) {
  if (words.empty()) return std::nullopt;
  std::string_view raw = words.front();
  // OpenVPN drops a leading "--" from a line's first word, not from the word after "setenv opt".
  const bool dashes = raw.starts_with("--");
  if (dashes) raw.remove_prefix(2);
  const std::string name = text::ascii_lower(raw);
  // Spelt as OpenVPN knows it: only such a line can keep OpenVPN from binding.
  const bool exact = raw == name && !(dashes && after_setenv_opt);
  const std::size_t arguments = words.size() - 1;

  for (const auto& form : kPortForms) {
    if (name != form.name) continue;
    if (exact && arguments >= form.least && arguments <= form.most) break;
    return Refusal{line, name, fmt::format("which is not written as OpenVPN applies it (only {}, in lower case)", form.shown)};
  }

  if (name == "lport") {
    scope.binds = true;
    set_port(scope, words[1], line, name);
  } else if (name == "port") {
    set_port(scope, words[1], line, name);
  } else if (name == "local") {
    scope.binds = true;
  } else if (name == "bind") {
    scope.binds = true;
  } else if (name == "nobind") {
    if (exact && arguments == 0) scope.nobind = true;
  } else if (name == "client" || name == "pull") {
    if (exact && arguments == 0 && top) pulls_ = true;
  } else if (name == "http-proxy") {
    if (exact && arguments >= 2 && arguments <= 4) scope.proxy = true;
  } else if (name == "socks-proxy") {
    if (exact && arguments >= 1 && arguments <= 3) scope.proxy = true;
  } else if (name == "proto") {
    scope.protocol = exact && arguments == 1 ? words[1] : std::string(kUnknownProtocol);
  } else if (name == "remote") {
    // "remote HOST [PORT [PROTOCOL]]": a protocol there is that remote's own.
    std::string protocol;
    if (!exact || arguments > 3) protocol = kUnknownProtocol;
    else if (arguments == 3) protocol = words[3];
    if (top) scope.remote_protocols.push_back(protocol);
    else if (!protocol.empty()) scope.protocol = protocol;  // read in order inside a body
  }
  return std::nullopt;
}

void LocalPortRule::connection_closed(const Scope& body) { connections_.push_back(body); }

std::optional<LocalPortRule::Refusal> LocalPortRule::judge_entry(const Scope& entry, std::string_view protocol) const {
  const bool binds = entry.binds || (!entry.nobind && !(pulls_ || tcp_client(protocol) || entry.proxy));
  if (!binds || !entry.port) return std::nullopt;
  const auto number = text::parse_unsigned<unsigned>(*entry.port);
  if (number && *number >= 1024 && *number <= 65535) return std::nullopt;
  std::string reason = number && *number < 1024
                           ? "which makes OpenVPN bind a local port below 1024"
                           : "which makes OpenVPN bind a local port that is not a number from 1024 to 65535";
  if (entry.port_option == "port") reason += " (with \"nobind\" it sets the remote port only)";
  return Refusal{entry.port_line, entry.port_option, std::move(reason)};
}

std::optional<LocalPortRule::Refusal> LocalPortRule::verdict(const Scope& top) const {
  std::optional<Refusal> first;
  auto consider = [&](std::optional<Refusal> refusal) {
    if (refusal && (!first || refusal->line < first->line)) first = std::move(refusal);
  };
  const std::string top_protocol = top.protocol.value_or("udp");
  // With connection blocks OpenVPN uses those alone; without, each remote of the top level.
  if (!connections_.empty()) {
    for (const auto& body : connections_) consider(judge_entry(body, body.protocol.value_or("udp")));
  } else if (top.remote_protocols.empty()) {
    consider(judge_entry(top, top_protocol));
  } else {
    for (const auto& own : top.remote_protocols) consider(judge_entry(top, own.empty() ? top_protocol : own));
  }
  return first;
}

}  // namespace vantory::daemon
