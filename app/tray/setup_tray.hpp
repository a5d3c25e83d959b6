#pragma once
// Builds the tray once, from the application's set-up step, on the main thread.
#include <memory>

#include "app/runtime/runtime.hpp"
#include "app/tray/tray.hpp"
#include "shell/shell.hpp"

namespace vantory::app::tray {

// Decodes the icon, builds the menu and the tray icon, shows the current state and starts the
// synchronisation loop. Needs VpnManager and TraySelectionState in the managed state; the tray
// is kept there too, so it lives as long as the application.
shell::Result<std::shared_ptr<Tray>> setup_tray(shell::AppHandle& app, Runtime& runtime);

}  // namespace vantory::app::tray
