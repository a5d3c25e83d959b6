/*
 * Turns the connection status model into text and JSON and reads a connect request back from JSON.
 * Requests go through one templated reader, which accepts an object or a four-element array and
 * stops at the first problem, returning it as a sentence instead of throwing one. Status and
 * configuration are written in a fixed member order. The rest formats instants as local RFC 3339
 * text and cuts the last name from a path. Nothing here keeps state between calls.
 */
#include "app/vpn/types.hpp"

#include <array>
#include <ctime>
#include <vector>

#include <fmt/format.h>

#include "app/process/run_program.hpp"

namespace vantory::app::vpn {

std::string_view json_text(ConnectionState state) {
  switch (state) {
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Disconnecting: return "disconnecting";
    case ConnectionState::Error: return "error";
  }
  // Reached only by a value that matches no enumerator, which is then reported as an error.
  // Without a default label the compiler can warn when a new state has no case.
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

namespace {

// Absent becomes an explicit null, so the key stays in the output; an empty but present string is
// written as "".
nlohmann::ordered_json optional_text(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// How a JSON value is named in a type error, after the manner of the rest of the command layer.
template <class Json>
std::string unexpected(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.template get<bool>());
  // Must come before the signed test: the library's is_number_integer is also true for unsigned
  // values, and one above the int64 range would then print wrongly. A parsed 5 is taken here, -5
  // by the next line.
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.template get<std::uint64_t>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.template get<std::int64_t>());
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.template get<double>());
  // dump gives the JSON form, so the text appears quoted and escaped in the message.
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "sequence";
  return "map";
}

// The unqualified unexpected is the helper above, which words the value; std::unexpected wraps the
// finished message as the error. There is no conversion: 5 gives "invalid type: integer `5`,
// expected a string".
template <class Json>
std::expected<std::string, std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", unexpected(value)));
  return value.template get<std::string>();
}

template <class Json>
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& value) {
  // Null is a success that holds an empty optional, distinct from the error returned for a number
  // or an object.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_text(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

// Elements and members are checked as they are met, so the first bad one decides the message, and
// a wrong type is reported ahead of a missing field.
template <class Json>
std::expected<VpnConfig, std::string> read_config(const Json& value) {
  VpnConfig config;
  if (value.is_array()) {
    // The length is settled before any element is touched, because indexing a const array past its
    // end is undefined. Three elements give "invalid length 3, expected struct VpnConfig with 4
    // elements", so an absent username or password must be sent as null here.
    if (value.size() < 4)
      return std::unexpected(fmt::format("invalid length {}, expected struct VpnConfig with 4 elements", value.size()));
    if (value.size() > 4)
      return std::unexpected(fmt::format("invalid length {}, expected fewer elements in array", value.size()));
    auto name = read_text(value[0]);
    if (!name) return std::unexpected(name.error());
    auto path = read_text(value[1]);
    if (!path) return std::unexpected(path.error());
    auto user = read_optional_text(value[2]);
    if (!user) return std::unexpected(user.error());
    auto password = read_optional_text(value[3]);
    if (!password) return std::unexpected(password.error());
    return VpnConfig{std::move(*name), std::move(*path), std::move(*user), std::move(*password)};
  }
  if (!value.is_object())
    return std::unexpected(fmt::format("invalid type: {}, expected struct VpnConfig", unexpected(value)));
  // These record that the member was present, not that it has content: an empty name passes, a
  // missing one does not.
  bool has_name = false;
  bool has_path = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    if (key == "name") {
      auto text = read_text(it.value());
      if (!text) return std::unexpected(text.error());
      config.name = std::move(*text);
      has_name = true;
    } else if (key == "config_path") {
      auto text = read_text(it.value());
      if (!text) return std::unexpected(text.error());
      config.config_path = std::move(*text);
      has_path = true;
    } else if (key == "username" || key == "password") {
      auto text = read_optional_text(it.value());
      if (!text) return std::unexpected(text.error());
      (key == "username" ? config.username : config.password) = std::move(*text);
    }
  }
  if (!has_name) return std::unexpected(std::string("missing field `name`"));
  if (!has_path) return std::unexpected(std::string("missing field `config_path`"));
  return config;
}

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of the
// members in the output.
nlohmann::ordered_json to_json(const VpnStatus& status) {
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

nlohmann::ordered_json to_json(const VpnConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = config.name;
  out["config_path"] = config.config_path;
  // Unlike the status above, an absent value leaves the key out altogether; read_config takes a
  // missing key and null alike, so the result reads back equal.
  if (config.username) out["username"] = *config.username;
  if (config.password) out["password"] = *config.password;
  return out;
}

// The two JSON types differ in member order: this one keeps insertion order, plain json sorts by
// key. With both name and config_path of a wrong type, this overload can complain of name first,
// the other complains of config_path.
std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::ordered_json& value) {
  return read_config(value);
}

std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::json& value) {
  return read_config(value);
}

std::string VpnError::display() const {
  switch (kind) {
    case Kind::OpenVpnNotFound:
      return fmt::format(
          "OpenVPN not found. Please install OpenVPN:\n"
          "\u2022 macOS: brew install openvpn\n"
          "\u2022 Ubuntu/Debian: sudo apt-get install openvpn\n"
          "\u2022 Windows: Download from {}",
          kOpenVpnDownloadPage);
    case Kind::ProcessError: return "Failed to start VPN process: " + text;
    case Kind::ConfigError: return "Configuration error: " + text;
  }
  return text;
}

std::string local_time_rfc3339(std::int64_t seconds, long nanoseconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  std::string fraction;
  // The shortest of three widths that loses nothing: 120000000 gives ".120", 1000 gives ".000001"
  // and 1500 gives ".000001500".
  if (nanoseconds != 0) {
    if (nanoseconds % 1000000 == 0)
      fraction = fmt::format(".{:03}", nanoseconds / 1000000);
    else if (nanoseconds % 1000 == 0)
      fraction = fmt::format(".{:06}", nanoseconds / 1000);
    else
      fraction = fmt::format(".{:09}", nanoseconds);
  }
  // tm_gmtoff is seconds east of UTC. The sign is taken off first so that the division below works
  // on a positive number: -12600 becomes '-', 3 hours and 30 minutes, printed "-03:30".
  long offset = local.tm_gmtoff;
  char sign = offset < 0 ? '-' : '+';
  if (offset < 0) offset = -offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction, sign, offset / 3600,
                     (offset % 3600) / 60);
}

std::string local_time_rfc3339() {
  // Both parts come from a single clock reading, so the fraction belongs to its second.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return local_time_rfc3339(now.tv_sec, now.tv_nsec);
}

std::string final_component(std::string_view path) {
  // Components as the path names them: empty pieces (repeated or trailing slashes) and "."
  // after the first piece say nothing.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  // start may equal the size after a trailing slash; substr then yields an empty piece, which is
  // dropped, and the loop ends.
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // "a//b/." leaves "a" and "b", so the answer is "b". A leading "." is kept as a piece, but
    // yields no name if it is also the last.
    if (!piece.empty() && (piece != "." || (first && start == 0))) parts.push_back(piece);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return {};
  auto last = parts.back();
  if (last == "." || last == "..") return {};
  return process::utf8_lossy(last);
}

}  // namespace vantory::app::vpn
