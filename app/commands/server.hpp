#pragma once
// The VPN server lists and the download of one server's OpenVPN configuration.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::app::commands::server {

inline constexpr const char* kLogTarget = "vantory_vpn::commands::server";

struct VpnServer {
  std::string vpn_key;
  std::string label;
  std::string region;
  std::optional<std::string> status;
  std::optional<std::string> room_code;
  std::optional<std::string> room_title;
  std::optional<bool> has_tcp;
};
// The page's form: optional texts as null, has_tcp left out when absent.
nlohmann::ordered_json to_json(const VpnServer& server);

VpnServer machine_server(const nlohmann::ordered_json& element);
VpnServer network_server(const nlohmann::ordered_json& element);

struct VpnConfigResult {
  std::string config_path;
  std::string config_content;
  std::string filename;
};
nlohmann::ordered_json to_json(const VpnConfigResult& result);

// Command get_vpn_servers: {"machines": [...], "networks": [...]}.
std::expected<nlohmann::ordered_json, std::string> get_vpn_servers(bkm::BKMClient& client);

// Command get_vpn_config.
std::expected<nlohmann::ordered_json, std::string> get_vpn_config(bkm::BKMClient& client, const std::string& server_name,
                                                                  const std::string& server_type,
                                                                  const std::optional<std::string>& protocol);

// Where downloaded configurations are written: a private directory of this user (mode 0700),
// $XDG_RUNTIME_DIR/vantory-vpn when that is set, else vantory-vpn-<uid> in the temporary
// directory. Root's OpenVPN reads these files, so nobody else may be able to plant or change one.
std::filesystem::path config_directory();

// Letters and digits of any script, "-", "." and "_"; nothing else.
std::string clean_file_name(const std::string& name);

// Strict standard base64 (RFC 4648 alphabet, canonical padding).
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace vantory::app::commands::server
