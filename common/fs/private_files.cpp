/*
 * Writes files by building a complete temporary beside the target and renaming it into place, and
 * reads them through a descriptor that is checked before its content is used. The string-returning
 * writer is a wrapper that turns the step and error number of the atomic one into a message.
 * Directories are inspected without following a link, created when absent, and then held to one
 * set of checks whether they are new or old. Failures come back as values, with errno taken before
 * any cleanup call can change it.
 */
#include "common/fs/private_files.hpp"

#include <cerrno>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/text/os_error.hpp"

namespace vantory::fs {
namespace {

// Two 32-bit draws, zero-padded to eight hex digits apiece, make 16 characters.
std::string random_suffix() {
  std::random_device device;
  return fmt::format("{:08x}{:08x}", device(), device());
}

// Staying in the target's directory keeps the rename within one file system, where it can be
// atomic. A target /a/b.conf gives /a/.b.conf.<16 hex digits>.tmp.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  return target.parent_path() / fmt::format(".{}.{}.tmp", target.filename().string(), random_suffix());
}

}  // namespace

std::expected<void, AtomicWriteError> replace_file_atomic(const std::filesystem::path& target,
                                                          std::string_view content, mode_t mode) {
  using Step = AtomicWriteError::Step;
  const auto temp = temporary_beside(target);
  // O_EXCL makes an existing name an error, so a file or link already there is not opened. On
  // failure there is nothing to remove.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(AtomicWriteError{Step::CreateTemporary, errno, temp});
  // The umask may have narrowed the mode; set exactly what was asked for.
  (void)::fchmod(fd, mode);
  // The error number arrives by value, before close and unlink can overwrite errno. Pass open as
  // false once close has been called, since the descriptor must not be closed twice.
  auto fail = [&](int error, bool open) {
    if (open) ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(AtomicWriteError{Step::Write, error, temp});
  };
  std::size_t written = 0;
  // write may accept fewer bytes than offered, so the loop continues from where it stopped. Empty
  // content skips it and yields an empty file.
  while (written < content.size()) {
    ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno, true);
    }
    written += static_cast<std::size_t>(n);
  }
  // The data is flushed before the rename, so a crash does not leave the target's name on content
  // that had not reached the disk.
  if (::fsync(fd) != 0) return fail(errno, true);
  if (::close(fd) != 0) return fail(errno, false);
  // rename replaces whatever now stands at target without following it.
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno, false);
  return {};
}

std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content, mode_t mode) {
  auto written = replace_file_atomic(target, content, mode);
  if (written) return {};
  // Only a creation failure names the temporary; write, flush, close and rename failures all carry
  // Step::Write and name the target.
  if (written.error().step == AtomicWriteError::Step::CreateTemporary)
    return std::unexpected(
        fmt::format("Failed to create {}: {}", written.error().temporary.string(), text::os_error(written.error().error)));
  return std::unexpected(fmt::format("Failed to write {}: {}", target.string(), text::os_error(written.error().error)));
}

std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    // Absence alone leads to creation; an unreadable path or any other error is reported.
    if (errno != ENOENT) return std::unexpected(fmt::format("Cannot inspect {}: {}", dir.string(), text::os_error(errno)));
    // The root is its own parent and a bare relative name has none, so the recursion ends at both.
    // Parents that exist are taken as they are.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
      std::error_code ec;
      if (!std::filesystem::exists(dir.parent_path(), ec)) {
        auto parent = ensure_private_dir(dir.parent_path());
        if (!parent) return parent;
      }
    }
    // Another process may create the directory first. EEXIST is therefore accepted, and the second
    // lstat lets the checks below judge whatever now stands there.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(fmt::format("Failed to create {}: {}", dir.string(), text::os_error(errno)));
    if (::lstat(dir.c_str(), &info) != 0)
      return std::unexpected(fmt::format("Cannot inspect {}: {}", dir.string(), text::os_error(errno)));
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode))
    return std::unexpected(fmt::format("{} is not a directory", dir.string()));
  if (info.st_uid != ::geteuid())
    return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
  // Mode 0755 has 055 in these bits and becomes 0700, while 0500 has none and stays unchanged.
  if ((info.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(fmt::format("Failed to protect {}: {}", dir.string(), text::os_error(errno)));
  return {};
}

std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path,
                                                           std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer; fstat then checks the very
  // file that was opened and refuses anything but a regular one.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(fmt::format("Cannot open {}: {}", path.string(), text::os_error(errno)));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{} is not a regular file", path.string()));
  }
  std::string data;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      int error = errno;
      ::close(fd);
      return std::unexpected(fmt::format("Cannot read {}: {}", path.string(), text::os_error(error)));
    }
    if (n == 0) break;
    // Counts the bytes actually read, so a file that grows meanwhile is still bounded. Exactly
    // max_bytes is accepted, one more is refused.
    if (data.size() + static_cast<std::size_t>(n) > max_bytes) {
      ::close(fd);
      return std::unexpected(fmt::format("{} is too large", path.string()));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

}  // namespace vantory::fs
