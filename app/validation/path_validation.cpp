/*
 * Tests whether a path exists and resolves it to canonical form, returning failures as text.
 */
#include "app/validation/path_validation.hpp"

#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace vantory::app::validation {

bool path_exists(std::string_view path) {
  // c_str() would end at the NUL, so stat would test "a" when given "a\0b".
  if (path.find('\0') != std::string_view::npos) return false;
  struct stat info {};
  return ::stat(std::string(path).c_str(), &info) == 0;
}

std::expected<std::string, std::string> validate_path(std::string_view path, bool must_exist) {
  if (must_exist && !path_exists(path)) return std::unexpected("Path does not exist: " + std::string(path));
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected(std::string("Failed to canonicalize path: the path contains a NUL byte"));
  std::error_code ec;
  // canonical itself needs an existing path, so a missing one fails even when must_exist is false,
  // just with this other message.
  auto canonical = std::filesystem::canonical(std::filesystem::path(std::string(path)), ec);
  if (ec) return std::unexpected("Failed to canonicalize path: " + ec.message());
  return canonical.string();
}

}  // namespace vantory::app::validation
