/*
 * Works out the per-user data directory from the environment, the password database and the
 * configured identifier, and creates it on request.
 */
#include "app/paths/data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include <pwd.h>
#include <unistd.h>

#include "config/context.hpp"

namespace vantory::app {

std::expected<std::filesystem::path, std::string> app_data_dir() {
  const std::string& identifier = config::identifier();
  if (identifier.empty())
    return std::unexpected(std::string("The embedded application configuration names no identifier."));
  // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / identifier;
  const char* home = std::getenv("HOME");
  // An unset, empty or relative HOME counts as missing, which leads to the password entry of the
  // effective user.
  std::string home_dir = home != nullptr && home[0] == '/' ? home : "";
  if (home_dir.empty()) {
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
      home_dir = entry->pw_dir;
  }
  if (home_dir.empty()) return std::unexpected(std::string("Could not determine the application data directory."));
  return std::filesystem::path(home_dir) / ".local" / "share" / identifier;
}

std::expected<std::filesystem::path, std::string> ensure_app_data_dir() {
  auto dir = app_data_dir();
  if (!dir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return std::unexpected("Failed to create " + dir->string() + ": " + ec.message());
  // create_directories leaves the mode of an existing directory alone and gives a new one a mode
  // cut by the umask, so 0700 is set here in both cases.
  std::filesystem::permissions(*dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
  return dir;
}

}  // namespace vantory::app
