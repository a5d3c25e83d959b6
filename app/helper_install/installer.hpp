#pragma once
// Installing, starting and removing the privileged helper through sudo.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/events/event_sink.hpp"
#include "app/helper_install/helper_copy.hpp"

namespace vantory::app::helper_install {

inline constexpr const char* kLogTarget = "vantory_vpn::commands::helper";

// What the operations need of the application: where its resources are and where its events
// go (may be null: events are then dropped).
struct InstallContext {
  EventSink* events = nullptr;
  std::filesystem::path resource_dir;
};

// Emits one event whose payload is a JSON string; a failure to emit is ignored.
void emit_text(EventSink* events, std::string_view event, std::string_view text);

// Has root copy the shipped helper to the installed path (checked against the hash compiled
// into the application before it is moved into place), record the installing user for the
// helper's peer check, and install and start the unit.
// Success: "Helper installed successfully to /usr/local/bin/vantory-helper".
std::expected<std::string, std::string> install_helper_internal(const InstallContext& context);

// Starts the installed helper: through systemctl when the unit exists, else directly.
std::expected<void, std::string> start_helper_internal();

// Polls Ping every 250 ms until the helper answers, for at most 10 seconds.
std::expected<void, std::string> wait_for_helper_running();

// start_helper_internal, then wait_for_helper_running.
std::expected<void, std::string> start_helper_and_wait();

// Stops and removes the helper, its unit, socket and user record.
// Success: "Helper uninstalled successfully".
std::expected<std::string, std::string> uninstall_helper_internal();

}  // namespace vantory::app::helper_install
