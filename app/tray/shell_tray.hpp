#pragma once
// The tray logic on the window shell's tray: the menu as the shell builds it, the shell's tray
// behind the menu interface, and Quit's request to the helper.
#include <functional>
#include <memory>
#include <vector>

#include "app/tray/tray_menu.hpp"
#include "helper/protocol/helper_client.hpp"
#include "shell/shell.hpp"

namespace vantory::app::tray {

// The shell's tray behind the tray logic's menu interface; holds the two pictures.
class ShellTrayMenu final : public TrayMenu {
 public:
  ShellTrayMenu(std::shared_ptr<shell::Tray> tray, shell::Image idle, shell::Image active);
  TrayResult set_text(ItemId item, std::string_view text) override;
  TrayResult set_enabled(ItemId item, bool enabled) override;
  TrayResult set_icon(Icon icon) override;
  bool shown() const override;

 private:
  std::shared_ptr<shell::Tray> tray_;
  shell::Image idle_;
  shell::Image active_;
};

// Quit's request to the helper: Disconnect, bounded by the client's limits, outcome ignored.
std::function<void()> helper_disconnect(protocol::HelperClient client);

// The menu as the shell builds it.
std::vector<shell::TrayMenuItem> tray_menu_items();

}  // namespace vantory::app::tray
