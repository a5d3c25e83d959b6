/*
 * Connects the page's calls to the connection manager and the saved configurations, and gives
 * their outcomes one common form. Commands with nothing to report answer null, and failures become
 * plain text. Setting the program path is the one command with several steps: check, hand to the
 * manager, store, then log.
 */
#include "app/commands/vpn.hpp"

#include <fmt/format.h>

#include "app/paths/openvpn_setting.hpp"
#include "app/validation/path_validation.hpp"
#include "common/log/log.hpp"

namespace vantory::app::commands::vpn {
namespace {

constexpr const char* kTarget = "vantory_vpn::commands::vpn";

// Some("path") or None, the way the override is written in the log.
std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  std::string out = "Some(\"";
  for (char c : *value) {
    // Quotes, backslashes and control characters are escaped so that the path stays on one log
    // line and its end remains visible.
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else
          out += c;
    }
  }
  return out + "\")";
}

}  // namespace

Result connect_vpn(app::vpn::VpnManager& manager, app::vpn::VpnConfig config) {
  auto connected = manager.connect(std::move(config));
  // A connect error is a structured value, so display() makes the sentence; the disconnect error
  // below is already text.
  if (!connected) return std::unexpected(connected.error().display());
  return nullptr;
}

Result disconnect_vpn(app::vpn::VpnManager& manager) {
  auto done = manager.disconnect();
  if (!done) return std::unexpected(done.error());
  return nullptr;
}

Result get_vpn_status(app::vpn::VpnManager& manager) { return app::vpn::to_json(manager.get_status()); }

Result list_configs(app::vpn::SavedConfigs& configs) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& config : configs.list()) out.push_back(app::vpn::to_json(config));
  return out;
}

Result save_config(app::vpn::SavedConfigs& configs, app::vpn::VpnConfig config) {
  configs.save(std::move(config));
  return nullptr;
}

Result remove_config(app::vpn::SavedConfigs& configs, const std::string& config_path) {
  configs.remove(config_path);
  return nullptr;
}

Result get_openvpn_path(app::vpn::VpnManager& manager) {
  auto path = manager.detect_openvpn();
  // Finding no program is a successful answer, not an error.
  if (!path) return nullptr;
  return *path;
}

Result set_openvpn_path(app::vpn::VpnManager& manager, std::optional<std::string> path) {
  // An absent path skips this check, because it clears the override. A path that does not exist
  // returns here, before the manager or the stored setting is changed.
  if (path && !validation::path_exists(*path)) return std::unexpected("OpenVPN binary not found at: " + *path);
  manager.set_openvpn_path(path);
  // The manager has already been given the path at this point, so an error from here concerns only
  // the storing.
  if (auto stored = persist_openvpn_path(path); !stored) return std::unexpected(stored.error());
  log::info(kTarget, "OpenVPN path override set to: {}", debug_optional(path));
  return nullptr;
}

}  // namespace vantory::app::commands::vpn
