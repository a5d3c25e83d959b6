#pragma once
// Pieces of the shell shared between its own source files; not part of the public interface.
#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

inline constexpr const char* kLog = "vantory_shell";

// A new pixbuf holding a copy of the image (caller owns the reference).
GdkPixbuf* pixbuf_from_image(const Image& image);

// Builds the tray on the main thread; the icon files go into a private directory.
Result<std::shared_ptr<Tray>> make_tray(TraySpec spec);

// Calls the tray's activation callback as a click on the item would (tests).
void activate_tray_item(Tray& tray, const std::string& id);

}  // namespace vantory::shell::detail
