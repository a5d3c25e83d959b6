/*
 * Reads a connect request from JSON, writes one back, and extracts the file name that connect puts
 * in the status. Both public readers hand over to one template, which accepts an object or a
 * four-element array and returns the first problem as a sentence. The writer leaves out absent
 * credentials, which the reader takes as absent again, so a configuration survives the round trip.
 */
#include "app/vpn/vpn_config.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/json/describe.hpp"
#include "common/text/utf8.hpp"

namespace vantory::app::vpn {

namespace {

// How a JSON value is named in a type error, after the manner of the rest of the command layer.
template <class Json>
std::string unexpected(const Json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return fmt::format("boolean `{}`", value.template get<bool>());
  // Unsigned is tested before integer because the library counts unsigned values as integers too;
  // read as int64, a value above that range would be shown wrongly.
  if (value.is_number_unsigned()) return fmt::format("integer `{}`", value.template get<std::uint64_t>());
  if (value.is_number_integer()) return fmt::format("integer `{}`", value.template get<std::int64_t>());
  if (value.is_number_float()) return fmt::format("floating point `{}`", value.template get<double>());
  if (value.is_string()) return fmt::format("string {}", value.dump());
  if (value.is_array()) return "sequence";
  return "map";
}

template <class Json>
std::expected<std::string, std::string> read_text(const Json& value) {
  if (!value.is_string()) return std::unexpected(fmt::format("invalid type: {}, expected a string", unexpected(value)));
  return value.template get<std::string>();
}

template <class Json>
std::expected<std::optional<std::string>, std::string> read_optional_text(const Json& value) {
  // Null counts as absent and succeeds; anything else must be a string, so false or 0 is an error.
  if (value.is_null()) return std::optional<std::string>{};
  auto text = read_text(value);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

template <class Json>
std::expected<VpnConfig, std::string> read_config(const Json& value) {
  VpnConfig config;
  if (value.is_array()) {
    // Both length checks precede the indexing, since a const array must not be indexed past its
    // end. The order is name, config_path, username, password, with null standing for an absent
    // credential.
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
  bool has_name = false;
  bool has_path = false;
  // These two serve only the check for repeated members; a missing username or password is no
  // error, so they are not looked at after the loop.
  bool has_username = false;
  bool has_password = false;
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    // A member named twice could be read either way: refused, as every reader of ours does.
    bool* seen = key == "name"          ? &has_name
                 : key == "config_path" ? &has_path
                 : key == "username"    ? &has_username
                 : key == "password"    ? &has_password
                                        : nullptr;
    // Tested before the value is read, so a repeat is reported as a repeat whatever its type. A
    // null pointer means an unknown member, which is passed over.
    if (seen != nullptr && *seen) return std::unexpected(json::describe::duplicate_field(key));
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
      // seen is never null in this branch, as both names have a flag above, so it is set without a
      // test.
      auto text = read_optional_text(it.value());
      if (!text) return std::unexpected(text.error());
      (key == "username" ? config.username : config.password) = std::move(*text);
      *seen = true;
    }
  }
  // Runs after the whole object has been read, so members may come in any order; with both
  // missing, name is the one reported.
  if (!has_name) return std::unexpected(std::string("missing field `name`"));
  if (!has_path) return std::unexpected(std::string("missing field `config_path`"));
  return config;
}

}  // namespace

nlohmann::ordered_json to_json(const VpnConfig& config) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["name"] = config.name;
  out["config_path"] = config.config_path;
  // An empty string is still present and is written; only an absent value drops the key.
  if (config.username) out["username"] = *config.username;
  if (config.password) out["password"] = *config.password;
  return out;
}

std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::ordered_json& value) {
  return read_config(value);
}

// Plain json walks its members sorted by key, ordered_json as inserted, so the two overloads may
// name a different member first when several are wrong.
std::expected<VpnConfig, std::string> vpn_config_from_json(const nlohmann::json& value) {
  return read_config(value);
}

std::string final_component(std::string_view path) {
  // Components as the path names them: empty pieces (repeated or trailing slashes) and "."
  // after the first piece say nothing.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  bool first = true;
  // With a trailing slash start reaches the size, where substr is still valid and gives an empty
  // piece. "/etc/vpn/" thus yields "", "etc", "vpn" and "", and the answer is "vpn".
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto piece = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!piece.empty() && (piece != "." || (first && start == 0))) parts.push_back(piece);
    first = false;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (parts.empty()) return {};
  auto last = parts.back();
  if (last == "." || last == "..") return {};
  // Converted only after splitting: '/' never occurs inside a multi-byte UTF-8 character, so
  // cutting at bytes splits none.
  return text::utf8_lossy(last);
}

}  // namespace vantory::app::vpn
