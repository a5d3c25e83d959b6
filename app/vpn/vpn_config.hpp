#pragma once
// The request to connect: a configuration's name and path, as the page sends it.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantory::app::vpn {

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

// The final name of a path, as a UTF-8 text with replacement characters; empty when the path
// ends in ".." or has no name at all (the root, "", ".").
std::string final_component(std::string_view path);

}  // namespace vantory::app::vpn
