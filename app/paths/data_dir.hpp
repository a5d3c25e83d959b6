#pragma once
// The per-user application data directory: $XDG_DATA_HOME (else ~/.local/share) followed by the
// application identifier of the embedded configuration. It holds "config.json" and "install.json".
#include <expected>
#include <filesystem>
#include <string>

namespace vantory::app {

// Where the directory is; an error when neither XDG_DATA_HOME nor HOME is usable.
std::expected<std::filesystem::path, std::string> app_data_dir();

// The directory, created (mode 0700) when missing.
std::expected<std::filesystem::path, std::string> ensure_app_data_dir();

}  // namespace vantory::app
