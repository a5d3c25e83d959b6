#pragma once
// Where the helper is installed on the machine, its service unit, and where the application
// finds the helper program it ships.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vantory::app::helper_install {

inline constexpr std::string_view kInstalledHelperPath = "/usr/local/bin/vantory-helper";
inline constexpr std::string_view kInstallDirectory = "/usr/local/bin";
// The copy is verified under this root-owned name before it is moved into place.
inline constexpr std::string_view kTemporaryCopyPath = "/usr/local/bin/vantory-helper.tmp";
inline constexpr std::string_view kServiceName = "vantory-vpn-helper.service";
inline constexpr std::string_view kUnitFilePath = "/etc/systemd/system/vantory-vpn-helper.service";
inline constexpr std::string_view kHelperSocketPath = "/var/run/vantory-vpn-helper.sock";
// The installing desktop user's uid, which the helper admits besides root.
inline constexpr std::string_view kHelperUserDirectory = "/etc/vantory-vpn";
inline constexpr std::string_view kHelperUserFile = "/etc/vantory-vpn/helper-user";
// Root writes these first and renames them into place.
inline constexpr std::string_view kHelperUserTemporaryPath = "/etc/vantory-vpn/helper-user.tmp";
inline constexpr std::string_view kUnitTemporaryPath = "/etc/systemd/system/vantory-vpn-helper.service.tmp";

// The service unit's lines for the installed program, each ended by a line feed (root's write
// of the unit file adds one empty line after them).
std::string unit_text(std::string_view program_path);

// The application's resource directory: the directory of the running program when it holds
// the helper ("resources/vantory-helper" or "vantory-helper"); otherwise, in the build tree,
// the helper's build directory beside the program's (../helper/program, then ../helper) when
// that holds it; otherwise the program's directory (the lookup then names what it searched).
std::filesystem::path application_resource_dir();
// The same rule for a given program path.
std::filesystem::path resource_dir_for_program(const std::filesystem::path& program);

// The helper program shipped in the resource directory: "resources/vantory-helper", then
// "vantory-helper". Error: "Helper binary not found in app bundle. Searched: [...]".
std::expected<std::filesystem::path, std::string> get_helper_source_bin_path(
    const std::filesystem::path& resource_dir);

}  // namespace vantory::app::helper_install
