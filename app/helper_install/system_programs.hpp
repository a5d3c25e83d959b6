#pragma once
// The programs the application runs as root, and sudo itself, each named by its absolute path:
// a PATH set by the user (or by anything running as the user) can never choose what root runs.
// Test builds may lay every one of these paths under VANTORY_TEST_SYSTEM_ROOT, so that tests
// can put recording stand-ins there; release builds read no override.
#include <string>
#include <string_view>

namespace vantory::app::helper_install {

inline constexpr std::string_view kSudoProgram = "/usr/bin/sudo";
inline constexpr std::string_view kShellProgram = "/bin/sh";
inline constexpr std::string_view kSystemctlProgram = "/bin/systemctl";
inline constexpr std::string_view kMkdirProgram = "/bin/mkdir";
inline constexpr std::string_view kRmProgram = "/bin/rm";

// The path to run for one of the programs above (or a package manager's fixed path), and where
// to look for a program at a fixed system place (OpenVPN's install places).
std::string system_program(std::string_view absolute_path);

}  // namespace vantory::app::helper_install
