#pragma once
// The connection status model of the application: what the page polls and the tray mirrors,
// the request to connect, and the errors of VpnManager's operations.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantory::app::vpn {

// The client-side connection state. Not the helper's protocol::ConnectionState, which has no
// disconnecting value.
enum class ConnectionState { Disconnected, Connecting, Connected, Disconnecting, Error };

// "disconnected", "connecting", ...: the JSON text.
std::string_view json_text(ConnectionState state);
// "Disconnected", "Connecting", ...: for text such as the tray's state signature.
std::string_view display_name(ConnectionState state);

struct VpnStatus {
  ConnectionState state = ConnectionState::Disconnected;
  std::optional<std::string> vpn_server_name;
  std::optional<std::string> config_filename;
  std::optional<std::string> connected_since;  // RFC 3339, local time
  std::uint64_t bytes_sent = 0;                // traffic is not counted
  std::uint64_t bytes_received = 0;
  std::optional<std::string> ip_address;
  std::optional<std::string> last_error;

  bool operator==(const VpnStatus&) const = default;
};

// All eight members in field order; absent texts are null.
nlohmann::ordered_json to_json(const VpnStatus& status);

struct VpnConfig {
  std::string name;
  std::string config_path;
  std::optional<std::string> username;  // carried, never used by connect
  std::optional<std::string> password;  // carried, never used by connect

  bool operator==(const VpnConfig&) const = default;
};

// name and config_path always, username and password only when present.
nlohmann::ordered_json to_json(const VpnConfig& config);

// Reads the object form (members in any order, unknown members ignored, username/password
// missing or null meaning absent) or the array form of exactly four elements. The error is a
// description such as "missing field `config_path`" or "invalid type: integer `5`, expected
// struct VpnConfig".
std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::ordered_json& value);
std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::json& value);

// The failure of a VpnManager operation; callers see only display().
struct VpnError {
  enum class Kind { OpenVpnNotFound, ProcessError, ConfigError };
  Kind kind;
  std::string text;  // empty for OpenVpnNotFound

  static VpnError openvpn_not_found() { return {Kind::OpenVpnNotFound, {}}; }
  static VpnError process(std::string text) { return {Kind::ProcessError, std::move(text)}; }
  static VpnError config(std::string text) { return {Kind::ConfigError, std::move(text)}; }

  std::string display() const;
};

inline constexpr const char* kOpenVpnDownloadPage = "https://openvpn.net/community-downloads/";

// The current local time in RFC 3339 form: fraction of 3, 6 or 9 digits as needed (none when
// zero) and a numeric offset, never "Z".
std::string local_time_rfc3339();
// The same for a given instant (seconds and nanoseconds since the epoch).
std::string local_time_rfc3339(std::int64_t seconds, long nanoseconds);

// The final name of a path, as a UTF-8 text with replacement characters; empty when the path
// ends in ".." or has no name at all (the root, "", ".").
std::string final_component(std::string_view path);

}  // namespace vantory::app::vpn
