/*
 * Turns the connection status into JSON and instants into local timestamps. The functions share no
 * state: to_json takes its state word from json_text, and the timestamp overload without arguments
 * reads the system clock and passes the instant to the other, which does all the formatting.
 */
#include "app/vpn/vpn_status.hpp"

#include <ctime>

#include <fmt/format.h>

#include "common/text/optional_text.hpp"

namespace vantory::app::vpn {

std::string_view json_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Disconnecting: return "disconnecting";
    case ConnectionState::Error: return "error";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new state has no case.
  return "error";
}

std::string_view display_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "Disconnected";
    case ConnectionState::Connecting: return "Connecting";
    case ConnectionState::Connected: return "Connected";
    case ConnectionState::Disconnecting: return "Disconnecting";
    case ConnectionState::Error: return "Error";
  }
  return "Error";
}

using text::optional_text;

nlohmann::ordered_json to_json(const VpnStatus& status) {
  // The ordered type keeps insertion order, so the assignments below fix the member order of the
  // output.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["state"] = std::string(json_text(status.state));
  out["vpn_server_name"] = optional_text(status.vpn_server_name);
  out["config_filename"] = optional_text(status.config_filename);
  out["connected_since"] = optional_text(status.connected_since);
  out["bytes_sent"] = status.bytes_sent;
  out["bytes_received"] = status.bytes_received;
  out["ip_address"] = optional_text(status.ip_address);
  out["last_error"] = optional_text(status.last_error);
  return out;
}

std::string local_time_rfc3339(std::int64_t seconds, long nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  std::string fraction;
  if (nanoseconds != 0) {
    // The shortest lossless width wins: 250000000 gives ".250", 250000 gives ".000250" and 1500
    // gives ".000001500".
    if (nanoseconds % 1000000 == 0)
      fraction = fmt::format(".{:03}", nanoseconds / 1000000);
    else if (nanoseconds % 1000 == 0)
      fraction = fmt::format(".{:06}", nanoseconds / 1000);
    else
      fraction = fmt::format(".{:09}", nanoseconds);
  }
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  // The sign is taken before this, so division and remainder work on a positive offset: -12600
  // seconds becomes "-03:30".
  if (offset < 0) offset = -offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction, sign, offset / 3600,
                     (offset % 3600) / 60);
}

std::string local_time_rfc3339() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return local_time_rfc3339(now.tv_sec, now.tv_nsec);
}

}  // namespace vantory::app::vpn
