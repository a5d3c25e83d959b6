/*
 * Asks the system about a path through stat or a trial open and keeps no descriptor, so an answer
 * may be outdated by the time it is used.
 */
#include "app/diagnostics/probes/file_facts.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/validation/path_validation.hpp"
#include "common/text/os_error.hpp"

namespace vantory::app::diagnostics::probes {

bool path_exists(std::string_view path) { return validation::path_exists(path); }

bool is_directory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool opens_read_write(const std::string& path) {
  // O_CLOEXEC keeps the descriptor from leaking into a program that another thread starts before
  // the close.
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

std::expected<unsigned, std::string> permission_bits(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(text::os_error(errno));
  // The mask drops the file type and the set-id and sticky bits: 0100644 becomes 0644.
  return static_cast<unsigned>(info.st_mode & 0777);
}

}  // namespace vantory::app::diagnostics::probes
