/*
 * Adapts the shell's tray to the tray logic's menu interface: item ids become text identifiers,
 * and the shell's results are passed back unchanged. The menu is built with those same
 * identifiers, which is how a later update finds its item.
 */
#include "app/tray/shell_tray.hpp"

#include <utility>

#include "helper/protocol/protocol.hpp"

namespace vantory::app::tray {

ShellTrayMenu::ShellTrayMenu(std::shared_ptr<shell::Tray> tray, shell::Image idle, shell::Image active)
    : tray_(std::move(tray)), idle_(std::move(idle)), active_(std::move(active)) {}

TrayResult ShellTrayMenu::set_text(ItemId item, std::string_view text) {
  return tray_->set_item_label(item_identifier(item), text);
}

TrayResult ShellTrayMenu::set_enabled(ItemId item, bool enabled) {
  return tray_->set_item_enabled(item_identifier(item), enabled);
}

TrayResult ShellTrayMenu::set_icon(Icon icon) { return tray_->set_icon(icon == Icon::active ? active_ : idle_); }

bool ShellTrayMenu::shown() const { return tray_->shown(); }

std::function<void()> helper_disconnect(protocol::HelperClient client) {
  // The closure owns its client, so it can run after this function has returned, as it does on
  // Quit's own thread.
  return [client = std::move(client)] {
    // Whatever the helper answers, or if it cannot be reached, Quit goes on.
    (void)client.send_command(protocol::HelperCommand{protocol::cmd::Disconnect{}});
  };
}

std::vector<shell::TrayMenuItem> tray_menu_items() {
  std::vector<shell::TrayMenuItem> items;
  for (const auto& entry : kMenuEntries) {
    shell::TrayMenuItem item;
    if (entry.item) {
      item.id = std::string(item_identifier(*entry.item));
      item.label = std::string(entry.text);
      item.enabled = entry.enabled;
    } else {
      // Id and label keep their defaults here: no ItemId stands for a separator, so no update or
      // choice refers to one.
      item.separator = true;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vantory::app::tray
