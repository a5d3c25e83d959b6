/*
 * Passes the page's server requests to the service client's functions and converts what they
 * return to JSON. Errors go back with their text unchanged, and conversion happens only after a
 * success.
 */
#include "app/commands/server.hpp"

#include "app/bkm_client/vpn_servers.hpp"

namespace vantory::app::commands::server {

std::expected<nlohmann::ordered_json, std::string> get_vpn_servers(bkm::BKMClient& client) {
  auto lists = bkm::fetch_vpn_servers(client);
  if (!lists) return std::unexpected(lists.error());
  return bkm::to_json(*lists);
}

std::expected<nlohmann::ordered_json, std::string> get_vpn_config(bkm::BKMClient& client, const std::string& server_name,
                                                                  const std::string& server_type,
                                                                  const std::optional<std::string>& protocol) {
  // An absent protocol is handed on as absent; no default is chosen here.
  auto result = bkm::download_vpn_config(client, server_name, server_type, protocol);
  if (!result) return std::unexpected(result.error());
  return bkm::to_json(*result);
}

}  // namespace vantory::app::commands::server
