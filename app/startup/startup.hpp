#pragma once
// Start-up of the desktop application: logging, the process environment, the managed states,
// the set-up step run inside the window shell, the close-to-tray handling of the window "main"
// and the end of the process. main() only calls run().
#include <string>

#include "app/tray/tray.hpp"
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

// Called for every event of every window: a close request on "main" hides it; when the tray's
// icon is not shown (no indicator library, or no tray host), it then quits the way the tray's
// Quit does. tray is the managed tray (null before set-up has built it).
void on_main_window_event(shell::Window& window, shell::WindowEvent& event, tray::Tray* tray);

// After the event loop: stops the tray's loop and the log streamer (bounded), flushes the log
// and ends the process with status, without destructors (worker threads may still run).
[[noreturn]] void end_process(int status, shell::StateRegistry& states);

// Builds the application context on a thread with an 8 MiB stack and waits for it. Writes a
// message to standard error and exits with status 101 when the context cannot be built.
shell::Context build_context_on_large_stack();

// The whole entry point; ends the process with the application's exit status.
[[noreturn]] void run();

}  // namespace vantory::app::startup
