#pragma once
// The connection status the page polls and the tray mirrors.
#include <cstdint>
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

// The current local time in RFC 3339 form: fraction of 3, 6 or 9 digits as needed (none when
// zero) and a numeric offset, never "Z".
std::string local_time_rfc3339();
// The same for a given instant (seconds and nanoseconds since the epoch).
std::string local_time_rfc3339(std::int64_t seconds, long nanoseconds);

}  // namespace vantory::app::vpn
