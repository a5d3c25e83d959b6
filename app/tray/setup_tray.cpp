/*
 * Assembles the tray step by step on the calling thread: decodes the pictures, fetches the managed
 * connection and selection, creates the shell's icon and joins them in a Tray. A step that fails
 * returns its error text at once, so the synchronisation loop starts only after the first update
 * has gone through.
 */
#include "app/tray/setup_tray.hpp"

#include <utility>

#include "app/tray/shell_tray.hpp"
#include "app/tray/tray_vpn.hpp"
#include "app/vpn/vpn_manager.hpp"
#include "config/context.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::tray {

shell::Result<std::shared_ptr<Tray>> setup_tray(shell::AppHandle& app, Runtime& runtime) {
  // The designed picture from the embedded configuration (config/icons/tray.png).
  const auto png = config::tray_icon_png();
  auto idle = shell::decode_png(png.data(), png.size());
  if (!idle) return std::unexpected(idle.error());
  auto active = shell::decode_png(png.data(), png.size());
  if (!active) return std::unexpected(active.error());

  auto manager = app.state<vpn::VpnManager>();
  auto selection = app.state<TraySelectionState>();
  if (!manager || !selection) return std::unexpected(std::string("The tray cannot start: the connection state is not registered."));

  // The menu's handler needs the tray logic, which needs the menu: the handler reaches it
  // through this slot, filled once both exist.
  auto logic = std::make_shared<std::weak_ptr<Tray>>();
  shell::TraySpec spec;
  spec.id = "vantory-vpn";
  spec.icon = *idle;
  spec.items = tray_menu_items();
  // The handler owns the slot, but the slot holds only a weak pointer, so the menu does not keep
  // the tray alive. A choice made before the slot is filled locks nothing and is dropped.
  spec.on_activate = [logic](const std::string& item_id) {
    if (auto tray = logic->lock()) tray->handle_menu_event(item_id);
  };
  auto icon = app.create_tray(std::move(spec));
  if (!icon) return std::unexpected(icon.error());

  TrayParts parts;
  parts.runtime = &runtime;
  parts.app = &app;
  // The pictures are moved only now, because the spec above still needed to copy the idle one.
  parts.menu = std::make_shared<ShellTrayMenu>(*icon, std::move(*idle), std::move(*active));
  parts.vpn = tray_vpn_for(manager);
  parts.selection = selection;
  parts.disconnect_helper = helper_disconnect(protocol::HelperClient());
  auto tray = Tray::create(std::move(parts));
  *logic = tray;
  app.manage(tray);

  if (auto applied = tray->apply_current_state(); !applied) return std::unexpected(applied.error());
  tray->start_sync();
  return tray;
}

}  // namespace vantory::app::tray
