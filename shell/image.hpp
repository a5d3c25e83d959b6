#pragma once
// Images as GDK wants them, for the window's icon and the tray's.
#include <gtk/gtk.h>

#include "shell/shell.hpp"

namespace vantory::shell::detail {

// A new pixbuf holding a copy of the image (caller owns the reference).
GdkPixbuf* pixbuf_from_image(const Image& image);

}  // namespace vantory::shell::detail
