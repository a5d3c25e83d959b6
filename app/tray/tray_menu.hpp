#pragma once
// The tray menu as the tray logic sees it: eight fixed entries with stable identifiers, and the
// few operations the logic needs to mirror the connection into them. The window shell supplies
// the real menu (an AppIndicator menu); tests stand in with a recorder.
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vantory::app::tray {

using TrayResult = std::expected<void, std::string>;

enum class ItemId { open, selected, toggle, protocol_udp, protocol_tcp, help, quit };

// The identifier the shell's menu reports when an item is chosen.
std::string_view item_identifier(ItemId id);
std::optional<ItemId> item_from_identifier(std::string_view identifier);

// One entry of the menu, in display order; a separator has no item.
struct MenuEntry {
  std::optional<ItemId> item;
  std::string_view text;
  bool enabled;
};

inline constexpr std::string_view kFilledMark = "\u25CF ";  // the protocol in effect
inline constexpr std::string_view kEmptyMark = "\u25CB ";

// The menu as it is built, before the first update.
inline constexpr std::array<MenuEntry, 8> kMenuEntries{{
    {ItemId::open, "Open", true},
    {ItemId::selected, "Selected: none", false},
    {ItemId::toggle, "Connect", false},
    {ItemId::protocol_udp, "\u25CF Protocol: UDP", true},
    {ItemId::protocol_tcp, "\u25CB Protocol: TCP", true},
    {ItemId::help, "Help", true},
    {std::nullopt, "", true},
    {ItemId::quit, "Quit", true},
}};

// The two pictures of the tray icon: idle while no tunnel is wanted, active otherwise.
enum class Icon { idle, active };

// The changeable parts of the tray. Called on the main thread only; each call reports the
// shell's failure as a text.
class TrayMenu {
 public:
  virtual ~TrayMenu() = default;
  virtual TrayResult set_text(ItemId item, std::string_view text) = 0;
  virtual TrayResult set_enabled(ItemId item, bool enabled) = 0;
  virtual TrayResult set_icon(Icon icon) = 0;
  // Whether the desktop shows the icon, so that its menu can reopen a hidden window.
  virtual bool shown() const { return true; }
};

}  // namespace vantory::app::tray
