/*
 * Turns a command word into one request, sends it through the client and prints the reply. Help,
 * an unknown word and a connect without both paths are settled here, before anything is sent.
 * Results go to out and errors to err, and the returned number is meant as the exit status.
 */
#include "helper/program/cli.hpp"

#include "common/text/number.hpp"
#include "common/variant/overloaded.hpp"

namespace vantory::helper {
namespace {

std::string_view lower_state(protocol::ConnectionState state) {
  switch (state) {
    case protocol::ConnectionState::Disconnected: return "disconnected";
    case protocol::ConnectionState::Connecting: return "connecting";
    case protocol::ConnectionState::Connected: return "connected";
    case protocol::ConnectionState::Error: return "error";
  }
  // Reached only for a value outside the four enumerators; the switch has no default.
  return "unknown";
}

const char* yes_no(bool value) { return value ? "true" : "false"; }

}  // namespace

std::optional<std::uint64_t> parse_log_count(std::string_view text) {
  return text::parse_unsigned<std::uint64_t>(text, text::PlusSign::Accepted);
}

void print_help(std::ostream& out) {
  out << "Vantory VPN Helper \u2013 CLI client\n"
         "\n"
         "Usage: vantory-helper <command> [args]\n"
         "\n"
         "Commands:\n"
         "  ping         Check if the helper daemon is running\n"
         "  status       Show VPN connection state\n"
         "  version      Show helper version and build info\n"
         "  logs [n]     Show last n log lines (default 100)\n"
         "  connect <openvpn_path> <config_path>  Start VPN connection\n"
         "  disconnect   Disconnect VPN\n"
         "  validate     Run connection validation (interfaces, routes)\n"
         "  shutdown     Ask the daemon to exit (use after stopping VPN)\n"
         "  help         Show this help\n"
         "\n"
         "Note: Run the daemon with sudo first: sudo vantory-helper\n"
         "      Then run these commands without sudo.\n";
}

int print_reply(const protocol::HelperResponse& reply, std::ostream& out, std::ostream& err) {
  using namespace protocol::resp;
  // Each reply type needs its own lambda, and all of them return int because std::visit wants one
  // result type. A new reply type must be given a lambda here.
  return std::visit(
      overloaded{
          [&](const Success&) {
            out << "OK\n";
            return 0;
          },
          [&](const Error& e) {
            err << "Error: " << e.message << "\n";
            return 1;
          },
          [&](const Status& s) {
            out << s.text << "\n";
            return 0;
          },
          [&](const ConnectionState& s) {
            out << "State: " << lower_state(s.state) << "\n";
            return 0;
          },
          [&](const Logs& logs) {
            // An empty list prints nothing and still returns 0.
            for (const auto& e : logs.entries)
              out << "[" << e.id << "] " << e.timestamp << " " << e.level << " " << e.message << "\n";
            return 0;
          },
          [&](const ValidationResult& v) {
            // The status is 0 whatever the findings are, so a script has to read the printed lines
            // to learn whether the tunnel is up. Values that are absent lose their whole line.
            const auto& r = v.result;
            out << "Connected:       " << yes_no(r.is_connected) << "\n";
            out << "VPN interface:   " << yes_no(r.has_vpn_interface) << "\n";
            out << "VPN routes:      " << yes_no(r.has_vpn_routes) << "\n";
            if (r.vpn_ip) out << "VPN IP:          " << *r.vpn_ip << "\n";
            if (r.default_route_interface) out << "Default route:   " << *r.default_route_interface << "\n";
            if (!r.details.empty()) {
              out << "Details:\n";
              for (const auto& d : r.details) out << "  - " << d << "\n";
            }
            return 0;
          },
          [&](const Version& v) {
            out << "Version: " << v.info.version << "\n";
            out << "Features: ";
            // The separator goes before every feature but the first, giving "a, b"; with no
            // features the line ends after its label.
            for (std::size_t i = 0; i < v.info.features.size(); ++i)
              out << (i == 0 ? "" : ", ") << v.info.features[i];
            out << "\n";
            return 0;
          },
          [&](const Pong&) {
            out << "OK (daemon is running)\n";
            return 0;
          },
      },
      reply);
}

int run_cli(const std::vector<std::string>& args, const protocol::HelperClient& client, std::ostream& out,
            std::ostream& err) {
  using namespace protocol::cmd;
  // The word is at index 0 because the program name is not in args. An empty args makes at() throw
  // std::out_of_range.
  const std::string& word = args.at(0);
  protocol::HelperCommand command;
  if (word == "ping") {
    command = Ping{};
  } else if (word == "status") {
    command = Status{};
  } else if (word == "version" || word == "ver") {
    command = GetVersion{};
  } else if (word == "logs") {
    // A count that does not parse is sent as no count, so "logs abc" makes the same request as
    // plain "logs", and "logs +20" asks for 20.
    command = GetLogs{args.size() > 1 ? parse_log_count(args[1]) : std::nullopt};
  } else if (word == "connect") {
    // Three counts the command word and the two paths; further arguments are ignored.
    if (args.size() < 3) {
      err << "Usage: vantory-helper connect <openvpn_path> <config_path>\n";
      return 1;
    }
    // The paths are sent as typed: a relative one is not made absolute here.
    command = Connect{args[1], args[2]};
  } else if (word == "disconnect") {
    command = Disconnect{};
  } else if (word == "validate") {
    command = ValidateConnection{};
  } else if (word == "shutdown") {
    command = Shutdown{};
  } else if (word == "reinstall-tap") {
    command = ReinstallTapAdapter{};
  } else if (word == "help" || word == "-h" || word == "--help") {
    print_help(out);
    return 0;
  } else {
    err << "Unknown command: " << word << "\n";
    err << "Run 'vantory-helper help' for usage.\n";
    return 1;
  }
  // Two kinds of failure end in status 1: no reply at all, reported just below with the client's
  // own text, and an Error reply, which arrives as a normal value and is reported by print_reply.
  auto reply = client.send_command(command);
  if (!reply) {
    err << "Error: " << reply.error() << "\n";
    return 1;
  }
  return print_reply(*reply, out, err);
}

}  // namespace vantory::helper
