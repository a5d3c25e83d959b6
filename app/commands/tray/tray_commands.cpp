/*
 * Writes the page's choices into the shared tray state, answering null on success; only the
 * protocol is checked first.
 */
#include "app/commands/tray/tray_commands.hpp"

#include <utility>

#include <fmt/format.h>

namespace vantory::app::commands::tray {

CommandOutcome tray_set_selection(app::tray::TraySelectionState& state, app::tray::TraySelection selection) {
  state.set_selection(std::move(selection));
  return nullptr;
}

CommandOutcome tray_clear_selection(app::tray::TraySelectionState& state) {
  state.clear_selection();
  return nullptr;
}

CommandOutcome tray_set_protocol(app::tray::TraySelectionState& state, const std::string& protocol) {
  // The check comes before the state is touched: "UDP" is refused with a message quoting it, and
  // the stored protocol stays.
  if (protocol != "udp" && protocol != "tcp")
    return std::unexpected(fmt::format("Invalid protocol: expected 'udp' or 'tcp', got '{}'", protocol));
  state.set_protocol(protocol);
  return nullptr;
}

}  // namespace vantory::app::commands::tray
