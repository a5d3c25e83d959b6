#pragma once
// The user's OpenVPN program override, kept in "config.json" of the application data directory:
// {"openvpn_path":"..."} or {}.
#include <expected>
#include <optional>
#include <string>

namespace vantory::app {

// Stores the override (none clears it), replacing the file whole.
std::expected<void, std::string> persist_openvpn_path(const std::optional<std::string>& path);
// The stored override; none when the file is missing, unreadable or not understood.
std::optional<std::string> load_openvpn_path();

}  // namespace vantory::app
