#pragma once
// The page's three commands that mirror its choices into the tray. None touches the menu: the
// tray's synchronisation loop shows the change on its next pass.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "app/tray/tray_selection.hpp"

namespace vantory::app::commands::tray {

using CommandOutcome = std::expected<nlohmann::ordered_json, std::string>;

// Replaces the cached selection; null.
CommandOutcome tray_set_selection(app::tray::TraySelectionState& state, app::tray::TraySelection selection);
// Empties the cached selection; null.
CommandOutcome tray_clear_selection(app::tray::TraySelectionState& state);
// Stores "udp" or "tcp" (exactly, lower case); any other text is refused and changes nothing.
CommandOutcome tray_set_protocol(app::tray::TraySelectionState& state, const std::string& protocol);

}  // namespace vantory::app::commands::tray
