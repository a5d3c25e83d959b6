#pragma once
// Start-up of the desktop application: logging, the process environment, the managed states,
// the set-up step run inside the window shell and the close-to-tray handling of the window
// "main". main() only calls run().
#include <string>

#include "shell/shell.hpp"

namespace vantory::app::startup {

inline constexpr const char* kTarget = "vantory_vpn";

// One line per event on standard output; the level filter comes from VANTORY_LOG, "info" when it
// is unset or not a level.
void init_logging();

// Sets WEBKIT_DISABLE_DMABUF_RENDERER and NO_AT_BRIDGE to "1" unless already set (to anything
// valid UTF-8).
void prepare_environment();

// Runs once on the main thread after the window "main" exists and before the event loop.
shell::Result<> setup_application(shell::AppHandle& app);

// Called for every event of every window: a close request on "main" only hides it.
void on_main_window_event(shell::Window& window, shell::WindowEvent& event);

// Builds the application context on a thread with an 8 MiB stack and waits for it. Writes a
// message to standard error and exits with status 101 when the context cannot be built.
shell::Context build_context_on_large_stack();

// The whole entry point; returns the process's exit status.
int run();

}  // namespace vantory::app::startup
