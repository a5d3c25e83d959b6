#pragma once
// The messages of the helper socket: requests (HelperCommand) from the application and the
// helper's command-line mode, replies (HelperResponse) from the daemon. One compact JSON value
// per line in each direction; both programs link this one definition.
//
// Written forms: a variant without content is a JSON string ("Ping"); any other variant is a
// one-member object named after it ({"GetLogs":{"limit":200}}, {"Error":"..."}). Absent
// optional values are written as null. Readers also accept {"Ping":null} and the array form of
// records ({"Connect":["/usr/sbin/openvpn","/tmp/x.ovpn"]}); every reading error is one text
// ending in " at line {} column {}".
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "helper/protocol/log_entry.hpp"
#include "helper/protocol/version.hpp"

namespace vantory::protocol {

// The socket the daemon binds and the client connects to.
inline constexpr std::string_view kHelperSocketPath = "/var/run/vantory-vpn-helper.sock";
inline std::string_view get_socket_path() { return kHelperSocketPath; }

// GetLogs without a limit.
inline constexpr std::uint64_t kDefaultLogLimit = 100;

// The daemon's view of the tunnel; written as its name.
enum class ConnectionState { Disconnected, Connecting, Connected, Error };
std::string_view to_string(ConnectionState state);

struct VersionInfo {
  std::string version;
  std::vector<std::string> features;
  bool operator==(const VersionInfo&) const = default;
};

struct ValidationResult {
  bool is_connected = false;
  bool has_vpn_interface = false;
  bool has_vpn_routes = false;
  std::optional<std::string> vpn_ip;
  std::optional<std::string> default_route_interface;
  std::vector<std::string> details;
  bool operator==(const ValidationResult&) const = default;
};

// Requests, in wire index order.
namespace cmd {
struct Connect {
  std::string openvpn_path;
  std::string config_path;
  bool operator==(const Connect&) const = default;
};
struct ForceReconnect {
  std::string openvpn_path;
  std::string config_path;
  bool operator==(const ForceReconnect&) const = default;
};
struct Disconnect {
  bool operator==(const Disconnect&) const = default;
};
struct Status {
  bool operator==(const Status&) const = default;
};
struct GetLogs {
  std::optional<std::uint64_t> limit;  // absent: kDefaultLogLimit
  bool operator==(const GetLogs&) const = default;
};
struct GetLogsSince {
  std::uint64_t since_id = 0;
  bool operator==(const GetLogsSince&) const = default;
};
struct ValidateConnection {
  bool operator==(const ValidateConnection&) const = default;
};
struct GetVersion {
  bool operator==(const GetVersion&) const = default;
};
struct Ping {
  bool operator==(const Ping&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
struct EnsureTapAdapter {
  bool operator==(const EnsureTapAdapter&) const = default;
};
struct ReinstallTapAdapter {
  bool operator==(const ReinstallTapAdapter&) const = default;
};
}  // namespace cmd

using HelperCommand =
    std::variant<cmd::Connect, cmd::ForceReconnect, cmd::Disconnect, cmd::Status, cmd::GetLogs, cmd::GetLogsSince,
                 cmd::ValidateConnection, cmd::GetVersion, cmd::Ping, cmd::Shutdown, cmd::EnsureTapAdapter,
                 cmd::ReinstallTapAdapter>;

// Replies, in wire index order.
namespace resp {
struct Success {
  bool operator==(const Success&) const = default;
};
struct Error {
  std::string message;  // one sentence
  bool operator==(const Error&) const = default;
};
// Never sent by the daemon; readers accept it.
struct Status {
  std::string text;
  bool operator==(const Status&) const = default;
};
struct ConnectionState {
  protocol::ConnectionState state = protocol::ConnectionState::Disconnected;
  bool operator==(const ConnectionState&) const = default;
};
struct Logs {
  std::vector<LogEntry> entries;
  bool operator==(const Logs&) const = default;
};
struct ValidationResult {
  protocol::ValidationResult result;
  bool operator==(const ValidationResult&) const = default;
};
struct Version {
  VersionInfo info;
  bool operator==(const Version&) const = default;
};
struct Pong {
  bool operator==(const Pong&) const = default;
};
}  // namespace resp

using HelperResponse = std::variant<resp::Success, resp::Error, resp::Status, resp::ConnectionState, resp::Logs,
                                    resp::ValidationResult, resp::Version, resp::Pong>;

// The variant's wire name ("GetLogs", "Pong").
std::string_view variant_name(const HelperCommand& command);
std::string_view variant_name(const HelperResponse& response);

// The compact written form, without the line feed that frames it on the socket. Text that is
// not UTF-8 is written with U+FFFD in place of the bad bytes.
std::string write_command(const HelperCommand& command);
std::string write_response(const HelperResponse& response);
// As write_response, appended to `out` (the daemon writes its reply line into one buffer).
void append_response(std::string& out, const HelperResponse& response);
// As write_command, but text that is not UTF-8 is an error instead (a path must reach the
// daemon exactly as given).
std::expected<std::string, std::string> try_write_command(const HelperCommand& command);

// Strict readers: the error is one text ending in " at line {} column {}".
std::expected<HelperCommand, std::string> read_command(std::string_view text);
std::expected<HelperResponse, std::string> read_response(std::string_view text);

// The written forms as JSON values (the application forwards these records to the page).
nlohmann::ordered_json to_json(const LogEntry& entry);
nlohmann::ordered_json to_json(const VersionInfo& info);
nlohmann::ordered_json to_json(const ValidationResult& result);
nlohmann::ordered_json to_json(const HelperCommand& command);
nlohmann::ordered_json to_json(const HelperResponse& response);

}  // namespace vantory::protocol
