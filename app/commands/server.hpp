#pragma once
// The page's server commands: the VPN server lists and one server's OpenVPN configuration.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/bkm_client/bkm_client.hpp"

namespace vantory::app::commands::server {

// Command get_vpn_servers: {"machines": [...], "networks": [...]}.
std::expected<nlohmann::ordered_json, std::string> get_vpn_servers(bkm::BKMClient& client);

// Command get_vpn_config: {"config_path", "config_content", "filename"}.
std::expected<nlohmann::ordered_json, std::string> get_vpn_config(bkm::BKMClient& client, const std::string& server_name,
                                                                  const std::string& server_type,
                                                                  const std::optional<std::string>& protocol);

}  // namespace vantory::app::commands::server
