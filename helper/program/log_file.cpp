#include "helper/program/log_file.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/timing/timing.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

std::string system_error() { return text::os_error(errno); }

struct Opened {
  UniqueFd fd;
  std::uint64_t size = 0;
};

// The group that may read the daemons' logs (Debian's adm), or root's when the system has none.
gid_t log_group() {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrnam_r("adm", &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->gr_gid;
  return 0;
}

std::expected<Opened, std::string> open_in(int dir, const std::string& name, bool exclusive) {
  // Without blocking: opening a FIFO planted at the path for writing would otherwise wait for
  // a reader forever, and the daemon would never start.
  UniqueFd fd(::openat(dir, name.c_str(),
                       O_WRONLY | O_APPEND | O_CREAT | (exclusive ? O_EXCL : 0) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY |
                           O_NONBLOCK,
                       kLogFileMode));
  if (!fd && exclusive && errno == EEXIST)
    return std::unexpected(std::string("it exists already, and the helper writes only to a log file it made there"));
  if (!fd) return std::unexpected(system_error());
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("not a regular file"));
  // A second name would be another file's (a hard link planted where a user may write).
  if (info.st_nlink != 1) return std::unexpected(std::string("the file has other hard links"));
  // A regular file never blocks; clear the flag all the same so writes behave as usual.
  if (int flags = ::fcntl(fd.get(), F_GETFL); flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  // Our own file stays writable by its owner only and readable by the log readers' group, as
  // Debian keeps its daemons' logs, whatever the umask or an earlier mode (0644 showed the served
  // user's VPN activity to every local user).
  if (info.st_uid == ::geteuid()) {
    const gid_t group = ::geteuid() == 0 ? log_group() : info.st_gid;
    if (info.st_gid != group) (void)::fchown(fd.get(), static_cast<uid_t>(-1), group);
    if ((info.st_mode & 07777) != kLogFileMode) (void)::fchmod(fd.get(), kLogFileMode);
  }
  return Opened{std::move(fd), static_cast<std::uint64_t>(info.st_size)};
}

}  // namespace

std::uint64_t log_file_cap() { return static_cast<std::uint64_t>(timing::value(timing::Key::helper_log_file_cap_bytes)); }

std::expected<LogFile, std::string> LogFile::open(const std::filesystem::path& path, std::uint64_t cap,
                                                  std::filesystem::path shown, Existing existing) {
  LogFile file;
  file.path_ = shown.empty() ? path : std::move(shown);
  file.name_ = path.filename().string();
  file.cap_ = cap;
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  file.dir_ = UniqueFd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.dir_) return std::unexpected(system_error());
  auto opened = open_in(file.dir_.get(), file.name_, existing == Existing::Refuse);
  if (!opened) return std::unexpected(opened.error());
  file.fd_ = std::move(opened->fd);
  file.size_ = opened->size;
  return file;
}

std::expected<void, std::string> LogFile::rotate() {
  const std::string older = name_ + ".1";
  // rename replaces whatever holds the older name (a planted link included) without following it.
  if (::renameat(dir_.get(), name_.c_str(), dir_.get(), older.c_str()) != 0)
    return std::unexpected("Cannot rename " + path_.string() + " to " + older + ": " + system_error());
  // The name was just freed: whatever holds it now was put there by someone else.
  auto opened = open_in(dir_.get(), name_, true);
  if (!opened) return std::unexpected("Cannot open a new " + path_.string() + ": " + opened.error());
  fd_ = std::move(opened->fd);
  size_ = opened->size;
  return {};
}

std::expected<void, std::string> LogFile::append(std::string_view text) {
  if (!fd_) return std::unexpected(std::string("the file is closed"));
  if (size_ > 0 && size_ + text.size() > cap_) {
    if (auto rotated = rotate(); !rotated) {
      fd_.reset();
      return rotated;
    }
  }
  while (!text.empty()) {
    ssize_t n = ::write(fd_.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // A full disk must not stop the daemon; the line is lost, the file stays in use.
      return {};
    }
    size_ += static_cast<std::uint64_t>(n);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace vantory::helper
