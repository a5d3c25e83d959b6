#pragma once
// Files dragged from other programs onto a window go to the shell, not to its page.
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <vector>

namespace vantory::shell::detail {

// Main thread: called with the local files of each drop.
using FilesDropped = std::function<void(std::vector<std::filesystem::path>)>;

// Main thread: the web view hands drops of files from other programs to on_files, so the page
// never sees them and WebKit never opens them in its place. Drags that start inside the page
// stay the page's. on_files lives as long as the view.
void deliver_file_drops_to_shell(GtkWidget* view, FilesDropped on_files);

// The local files named by a drop's URI list (file: URIs only, in order).
std::vector<std::filesystem::path> dropped_files(const char* const* uris);

}  // namespace vantory::shell::detail
