#pragma once
// The connection commands of the page: each takes the managed state it needs and its typed
// arguments and yields the JSON result or the sentence the page shows. connect_vpn and
// disconnect_vpn make helper exchanges: run them on the blocking pool.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/vpn/saved_configs.hpp"
#include "app/vpn/vpn_config.hpp"
#include "app/vpn/vpn_manager.hpp"

namespace vantory::app::commands::vpn {

using Result = std::expected<nlohmann::ordered_json, std::string>;

Result connect_vpn(app::vpn::VpnManager& manager, app::vpn::VpnConfig config);
Result disconnect_vpn(app::vpn::VpnManager& manager);
Result get_vpn_status(app::vpn::VpnManager& manager);

Result list_configs(app::vpn::SavedConfigs& configs);
Result save_config(app::vpn::SavedConfigs& configs, app::vpn::VpnConfig config);
Result remove_config(app::vpn::SavedConfigs& configs, const std::string& config_path);

// The OpenVPN program the next connect would use (a text), or null when none is found.
Result get_openvpn_path(app::vpn::VpnManager& manager);
// Sets (or with no path clears) the override and stores it in "config.json".
Result set_openvpn_path(app::vpn::VpnManager& manager, std::optional<std::string> path);

}  // namespace vantory::app::commands::vpn
