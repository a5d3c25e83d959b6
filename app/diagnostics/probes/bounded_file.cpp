/*
 * Reads a whole regular file into memory up to a byte limit, returning either its contents or a
 * text saying why not.
 */
#include "app/diagnostics/probes/bounded_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/fd/unique_fd.hpp"
#include "common/text/os_error.hpp"

namespace vantory::app::diagnostics::probes {

namespace {
using text::os_error;
}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::string& path, std::size_t cap) {
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer; the file's type is tested
  // only afterwards, on the open descriptor.
  UniqueFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
  if (!file) return std::unexpected(os_error(errno));
  const int fd = file.get();
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(os_error(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("The file is not a regular file."));
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    // Tested before appending: with a cap of 10, ten bytes pass and an eleventh fails the whole
    // read.
    if (data.size() + static_cast<std::size_t>(n) > cap)
      return std::unexpected(fmt::format("The file is larger than {} bytes.", cap));
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

}  // namespace vantory::app::diagnostics::probes
