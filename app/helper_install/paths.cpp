/*
 * Builds the helper's systemd unit text and locates the helper program the application ships. The
 * search starts from the running program's own path, settles on a resource directory, and the
 * lookup then picks the helper inside it; both steps use the same two candidate names in the same
 * order, so a directory chosen for holding the helper also satisfies the lookup.
 */
#include "app/helper_install/paths.hpp"

#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace vantory::app::helper_install {
namespace {

// stat follows links, so a dangling link counts as absent, as does a path that can't be reached; a
// directory would count as present.
bool metadata_readable(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::array<std::filesystem::path, 2> candidates(const std::filesystem::path& resource_dir) {
  return {resource_dir / "resources/vantory-helper", resource_dir / "vantory-helper"};
}

}  // namespace

std::string unit_text(std::string_view program_path) {
  return fmt::format(
      "[Unit]\n"
      "Description=Vantory VPN Privileged Helper\n"
      "After=network.target\n"
      "\n"
      "[Service]\n"
      "Type=simple\n"
      "ExecStart={}\n"
      "Restart=always\n"
      "RestartSec=5\n"
      "User=root\n"
      "StandardOutput=journal\n"
      "StandardError=journal\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n",
      program_path);
}

// For /b/app/x with the helper at /b/helper/program/vantory-helper, both names under /b/app fail
// first, then /b/helper/program is returned.
std::filesystem::path resource_dir_for_program(const std::filesystem::path& program) {
  auto own_dir = program.parent_path();
  for (const auto& candidate : candidates(own_dir))
    if (metadata_readable(candidate)) return own_dir;
  // In the build tree the program sits in <build>/app and the helper in <build>/helper/program.
  for (const auto& build_dir : {own_dir.parent_path() / "helper" / "program", own_dir.parent_path() / "helper"})
    for (const auto& candidate : candidates(build_dir))
      if (metadata_readable(candidate)) return build_dir;
  return own_dir;
}

// The kernel's link names the running program whatever the working directory or argv[0]; the
// working directory is only the fallback when the link can't be read.
std::filesystem::path application_resource_dir() {
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path(ec);
  return resource_dir_for_program(program);
}

std::expected<std::filesystem::path, std::string> get_helper_source_bin_path(
    const std::filesystem::path& resource_dir) {
  auto searched = candidates(resource_dir);
  for (const auto& candidate : searched)
    if (metadata_readable(candidate)) return candidate;
  // The list as a bracketed, comma-separated list of quoted, escaped paths.
  std::string list = "[";
  for (std::size_t i = 0; i < searched.size(); ++i) {
    if (i > 0) list += ", ";
    list += nlohmann::json(searched[i].string()).dump();
  }
  list += "]";
  return std::unexpected(fmt::format("Helper binary not found in app bundle. Searched: {}", list));
}

}  // namespace vantory::app::helper_install
