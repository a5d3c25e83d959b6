#pragma once
// Logging of the daemon: standard error (coloured unless NO_COLOR is set to a non-empty value)
// and, when it can be opened, the log file (root writes it, the group adm reads it) under its
// size cap, both behind the VANTORY_LOG filter (default debug) and both with control characters
// escaped.
#include <filesystem>
#include <optional>
#include <string>

namespace vantory::helper {

inline constexpr const char* kLogDirectory = "/var/log/vantory-vpn";
inline constexpr const char* kLogFileName = "vantory-helper.log";
inline constexpr const char* kFallbackLogFileName = "vantory-helper-debug.log";

// Installs the daemon's logger and returns the log file in use, if any. The lines that explain
// a fallback go straight to standard error, as the logger may not be there yet.
std::optional<std::filesystem::path> setup_daemon_logging();

// Creates dir (and missing parents) with mode 0755 and checks that it is a real directory that
// belongs to root and that nobody else can write. The error text when it is not usable.
std::optional<std::string> prepare_log_directory(const std::filesystem::path& dir);

}  // namespace vantory::helper
