#pragma once
// The VPN server lists of the service and the download of one server's OpenVPN configuration
// into a private directory.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::bkm {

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

struct VpnServerLists {
  std::vector<VpnServer> machines;
  std::vector<VpnServer> networks;
};
// {"machines": [...], "networks": [...]}.
nlohmann::ordered_json to_json(const VpnServerLists& lists);

// Both lists, asked for at once.
std::expected<VpnServerLists, std::string> fetch_vpn_servers(BKMClient& client);

// Asks the service for the server's configuration (inline or behind a download address),
// checks it and writes it into config_directory().
std::expected<VpnConfigResult, std::string> download_vpn_config(BKMClient& client, const std::string& server_name,
                                                                const std::string& server_type,
                                                                const std::optional<std::string>& protocol);

// Where downloaded configurations are written: a private directory of this user (mode 0700),
// $XDG_RUNTIME_DIR/vantory-vpn when that folder is ours and private (see usable_runtime_dir),
// else vantory-vpn-<uid> in the temporary directory. Root's OpenVPN reads these files, so nobody else may be able to plant or change one.
std::filesystem::path config_directory();

// Letters and digits of any script, "-", "." and "_"; nothing else.
std::string clean_file_name(const std::string& name);

// Strict standard base64 (RFC 4648 alphabet, canonical padding).
std::expected<std::string, std::string> decode_base64(std::string_view text);

}  // namespace vantory::bkm
