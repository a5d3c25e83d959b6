#pragma once
// Installing and removing the privileged helper through sudo.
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

// Starting, restarting and waiting for the installed helper: lifecycle.hpp.

// Stops and removes the helper, its unit, socket and user record.
// Success: "Helper uninstalled successfully".
std::expected<std::string, std::string> uninstall_helper_internal();

}  // namespace vantory::app::helper_install
