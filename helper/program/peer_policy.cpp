/*
 * Decides by uid whether a connected peer is served. Root and the sudo user are matched first,
 * from values already in memory; the record file is read only for other peers. That read checks
 * the directory, then the opened file, then its content. A missing record is a normal result
 * without a value, while an unusable one is an error whose text goes into the decision's note or
 * the start-up line.
 */
#include "helper/program/peer_policy.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text/number.hpp"
#include "common/text/os_error.hpp"

namespace vantory::helper {
namespace {

std::optional<uid_t> parse_uid(std::string_view text) {
  auto value = text::parse_unsigned<std::uint32_t>(text);
  // uid_t is 32 bits and (uid_t)-1 means "no user" to the kernel.
  if (!value || *value == 0xffffffffU) return std::nullopt;
  return static_cast<uid_t>(*value);
}

// Mode 0644 passes; 0664 fails on its group write bit.
bool root_only(const struct stat& info) {
  return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::expected<std::optional<uid_t>, std::string> read_recorded_user(const std::filesystem::path& file) {
  struct stat dir_info {};
  const auto dir = file.parent_path();
  if (::lstat(dir.c_str(), &dir_info) != 0) {
    if (errno == ENOENT) return std::optional<uid_t>{};
    return std::unexpected(fmt::format("Cannot inspect {}: {}", dir.string(), text::os_error(errno)));
  }
  // Whoever can write the directory can replace the file, whatever the file's own mode. Because of
  // lstat, a link to a directory fails here too.
  if (!S_ISDIR(dir_info.st_mode) || !root_only(dir_info))
    return std::unexpected(fmt::format("{} is not a directory that only root can change", dir.string()));

  // O_NONBLOCK keeps a FIFO at this path from holding up the open until a writer comes.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<uid_t>{};
    return std::unexpected(fmt::format("Cannot open {}: {}", file.string(), text::os_error(errno)));
  }
  struct stat info {};
  // fstat looks at the opened file itself, so a later swap of the name cannot change what was
  // checked.
  bool trusted = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && root_only(info);
  char buffer[64];
  ssize_t n = trusted ? ::read(fd, buffer, sizeof buffer) : 0;
  // Saved before close, which may overwrite errno.
  int read_error = errno;
  ::close(fd);
  if (!trusted)
    return std::unexpected(fmt::format("{} is not a regular file that only root can change", file.string()));
  if (n < 0) return std::unexpected(fmt::format("Cannot read {}: {}", file.string(), text::os_error(read_error)));

  std::string_view text(buffer, static_cast<std::size_t>(n));
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  auto uid = parse_uid(text);
  if (!uid) return std::unexpected(fmt::format("{} does not hold a user id", file.string()));
  return uid;
}

std::optional<uid_t> sudo_uid_from_environment() {
  const char* raw = std::getenv("SUDO_UID");
  if (raw == nullptr) return std::nullopt;
  auto uid = parse_uid(raw);
  // Root needs no entry here, as decide accepts uid 0 first.
  if (!uid || *uid == 0) return std::nullopt;
  return uid;
}

PeerDecision PeerPolicy::decide(uid_t peer) const {
  if (peer == 0) return {true, {}};
  if (sudo_uid_ && *sudo_uid_ == peer) return {true, {}};
  auto recorded = read_recorded_user(recorded_file_);
  if (!recorded) return {false, recorded.error()};
  // The first star opens the expected, the second the optional uid inside it.
  if (*recorded && **recorded == peer) return {true, {}};
  return {false, {}};
}

std::string PeerPolicy::describe() const {
  std::string who = "root";
  auto recorded = read_recorded_user(recorded_file_);
  if (recorded && *recorded) who += fmt::format(", uid {} (recorded desktop user)", **recorded);
  if (sudo_uid_) who += fmt::format(", uid {} (started through sudo)", *sudo_uid_);
  std::string line = "Serving connections from " + who;
  if (!recorded) line += fmt::format("; ignoring the recorded user: {}", recorded.error());
  return line;
}

}  // namespace vantory::helper
