#pragma once
// Which local port a profile makes OpenVPN 2.6 bind, so that root OpenVPN never holds a port
// below 1024 for a profile (a DNS or web service started later could not bind it, and traffic
// from it would pass for a privileged service's). The remote port is free: "remote host 443",
// "rport 53" or "port 443" with "nobind" only say where to connect.
//
// OpenVPN binds the local port of a connection entry when "bind", "lport" or "local" is given;
// otherwise it binds unless "nobind" is given or the profile pulls its settings ("client",
// "pull"), connects over TCP ("proto tcp-client", a remote's own tcp protocol) or through a
// proxy. "port" sets both ports; the local one defaults to 1194. A <connection> block starts from
// the options read before it; without blocks every remote is an entry of the top level, with
// its own protocol when it names one. Port names ("domain") and numbers above 65535 (OpenVPN
// takes 65589 as 53) are local ports like any other, so only a plain number from 1024 to 65535
// passes when OpenVPN binds.
//
// "ignore-unknown-option", "setenv FORWARD_COMPATIBLE 1" and "setenv opt" make OpenVPN skip a
// line it cannot parse (a known option with the wrong arguments too) instead of stopping, so only
// a well-formed line, spelt as OpenVPN spells it, counts towards not binding. A line of "lport",
// "port", "local" or "bind" that OpenVPN would not apply as written (another case, a "--" after
// "setenv opt", the wrong number of arguments) is refused wherever it stands: skipped, it would
// leave an earlier port in force that the rule took as replaced.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::daemon {

class LocalPortRule {
 public:
  // What one scope (the top level, or one <connection> body) has said so far.
  struct Scope {
    std::optional<std::string> port;  // the local port as written (unset: 1194)
    std::size_t port_line = 0;
    std::string port_option;  // the option that set it
    bool binds = false;       // "bind", "lport" or "local"
    bool nobind = false;
    bool proxy = false;
    std::optional<std::string> protocol;  // as written (unset: udp)
    // Top level only: the protocol each remote names (an empty text: none).
    std::vector<std::string> remote_protocols;
  };

  struct Refusal {
    std::size_t line;
    std::string option;
    std::string reason;  // starts with "which"
  };

  // One directive, name first (a leading "--" still on it, "setenv opt" already taken off), of
  // the top level or of a connection body; after_setenv_opt when it stood after "setenv opt".
  // A port line OpenVPN would not apply as written is refused at once.
  std::optional<Refusal> directive(Scope& scope, const std::vector<std::string>& words, std::size_t line, bool top,
                                   bool after_setenv_opt);

  // A connection body has ended: it is one connection entry.
  void connection_closed(const Scope& body);

  // After the whole profile: the first line that makes OpenVPN bind a port it must not.
  std::optional<Refusal> verdict(const Scope& top) const;

 private:
  std::optional<Refusal> judge_entry(const Scope& entry, std::string_view protocol) const;

  bool pulls_ = false;
  std::vector<Scope> connections_;
};

}  // namespace vantory::daemon
