#include "app/diagnostics/bundle/save.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace vantory::app::diagnostics::bundle {
namespace {

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

std::string random_suffix() {
  unsigned char bytes[8] = {};
  for (std::size_t got = 0; got < sizeof bytes;) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // O_EXCL still keeps two writers apart
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace

std::expected<void, std::string> save_bundle_file(const std::filesystem::path& path, std::string_view content,
                                                  const std::function<bool(const std::filesystem::path&)>& granted) {
  if (path.empty() || !granted || !granted(path)) return std::unexpected(std::string(kNotChosenInDialog));
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    if (S_ISLNK(info.st_mode))
      return std::unexpected(fmt::format(
          "The support bundle was not saved: {} is a symbolic link. Please choose another file.", path.string()));
    if (S_ISDIR(info.st_mode)) return std::unexpected(os_error(EISDIR));
  } else if (errno != ENOENT) {
    return std::unexpected(os_error(errno));
  }

  const auto temp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error(errno));
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_error(error));
  };
  for (std::size_t written = 0; written < content.size();) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(error));
  }
  // rename replaces whatever now stands at path without following it.
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(error));
  }
  return {};
}

}  // namespace vantory::app::diagnostics::bundle
