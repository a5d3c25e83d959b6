/*
 * Translates between menu items and their text identifiers. The reverse lookup compares against
 * the forward mapping, so each identifier is written down only once.
 */
#include "app/tray/tray_menu.hpp"

namespace vantory::app::tray {

std::string_view item_identifier(ItemId id) {
  switch (id) {
    case ItemId::open: return "tray_menu_open";
    case ItemId::selected: return "tray_menu_selected";
    case ItemId::toggle: return "tray_menu_toggle";
    case ItemId::protocol_udp: return "tray_menu_protocol_udp";
    case ItemId::protocol_tcp: return "tray_menu_protocol_tcp";
    case ItemId::help: return "tray_menu_help";
    case ItemId::quit: return "tray_menu_quit";
  }
  // Reached only by a value outside the enumeration, since the switch covers each enumerator.
  return "";
}

// Separators are skipped, and an unknown text gives nullopt.
std::optional<ItemId> item_from_identifier(std::string_view identifier) {
  for (const auto& entry : kMenuEntries)
    if (entry.item && item_identifier(*entry.item) == identifier) return entry.item;
  return std::nullopt;
}

}  // namespace vantory::app::tray
