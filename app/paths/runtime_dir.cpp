/*
 * Accepts the directory named by XDG_RUNTIME_DIR only after checking its type, owner and mode.
 */
#include "app/paths/runtime_dir.hpp"

#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace vantory::app {

std::optional<std::filesystem::path> usable_runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || value[0] != '/') return std::nullopt;
  struct stat info {};
  if (::lstat(value, &info) != 0 || !S_ISDIR(info.st_mode)) return std::nullopt;
  // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so 01700 is refused
  // just like 0750.
  if (info.st_uid != ::geteuid() || (info.st_mode & 07777) != 0700) return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace vantory::app
