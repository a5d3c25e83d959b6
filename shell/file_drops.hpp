#pragma once
// Files dragged from other programs onto a window go to the shell, not to its page.
#include <filesystem>
#include <vector>

namespace vantory::shell::detail {

class WindowImpl;

// Main thread: the window's web view hands drops of files from other programs to the shell
// (delivered_files), so the page never sees them and WebKit never opens them in its place.
// Drags that start inside the page stay the page's.
void deliver_file_drops_to_shell(WindowImpl& window);

// The local files named by a drop's URI list (file: URIs only, in order).
std::vector<std::filesystem::path> dropped_files(const char* const* uris);

// Main thread: the application's window-event handler gets the dropped files.
void delivered_files(WindowImpl& window, std::vector<std::filesystem::path> paths);

}  // namespace vantory::shell::detail
