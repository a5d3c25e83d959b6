#pragma once
// Building the tray (an AppIndicator loaded by name at run time), for the application.
#include <memory>
#include <string>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

// Builds the tray on the main thread; the icon files go into a private directory.
Result<std::shared_ptr<Tray>> make_tray(TraySpec spec);

// Calls the tray's activation callback as a click on the item would (tests).
void activate_tray_item(Tray& tray, const std::string& id);

}  // namespace vantory::shell::detail
