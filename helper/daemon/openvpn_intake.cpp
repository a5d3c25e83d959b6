#include "helper/daemon/openvpn_intake.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fs/private_files.hpp"
#include "helper/daemon/openvpn_config_check.hpp"
#include "common/fd/unique_fd.hpp"

namespace vantory::daemon {
namespace {

PathFailure missing() { return PathFailure{PathFailure::Kind::Missing, {}}; }
PathFailure refused(std::string message) { return PathFailure{PathFailure::Kind::Refused, std::move(message)}; }

bool root_only(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

}  // namespace

std::expected<std::filesystem::path, PathFailure> resolve_trusted_program(const std::string& program_path) {
  if (program_path.empty()) return std::unexpected(missing());
  char resolved_text[PATH_MAX];
  if (::realpath(program_path.c_str(), resolved_text) == nullptr) return std::unexpected(missing());
  std::filesystem::path resolved(resolved_text);

  struct stat info {};
  if (::stat(resolved.c_str(), &info) != 0) return std::unexpected(missing());
  if (!S_ISREG(info.st_mode))
    return std::unexpected(refused(fmt::format("The OpenVPN program {} was refused: {} is not a regular file.",
                                               program_path, resolved.string())));
  if (!root_only(info))
    return std::unexpected(refused(fmt::format(
        "The OpenVPN program {} was refused: {} must be owned by root and not writable by group or others.",
        program_path, resolved.string())));
  // Whoever can write a directory above the program can swap the program.
  for (auto dir = resolved.parent_path();; dir = dir.parent_path()) {
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !root_only(info))
      return std::unexpected(refused(fmt::format(
          "The OpenVPN program {} was refused: the directory {} must be owned by root and not writable by group or "
          "others.",
          program_path, dir.string())));
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  return resolved;
}

std::expected<std::string, PathFailure> read_untrusted_config(const std::string& config_path, uid_t peer_uid) {
  struct stat info {};
  if (config_path.empty() || ::lstat(config_path.c_str(), &info) != 0) return std::unexpected(missing());
  if (S_ISLNK(info.st_mode))
    return std::unexpected(
        refused(fmt::format("The configuration {} was refused: it is a symbolic link.", config_path)));

  // Non-blocking, so a FIFO put in its place cannot hold the helper; no link at the last step.
  UniqueFd fd(::open(config_path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) {
    int error = errno;
    if (error == ELOOP)
      return std::unexpected(
          refused(fmt::format("The configuration {} was refused: it is a symbolic link.", config_path)));
    if (error == ENOENT || error == ENOTDIR) return std::unexpected(missing());
    return std::unexpected(
        refused(fmt::format("The configuration {} cannot be opened: {}.", config_path, std::strerror(error))));
  }
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected(
        refused(fmt::format("The configuration {} cannot be inspected: {}.", config_path, std::strerror(errno))));
  if (!S_ISREG(info.st_mode))
    return std::unexpected(refused(fmt::format("The configuration {} was refused: it is not a regular file.", config_path)));
  if (info.st_uid != peer_uid)
    return std::unexpected(refused(fmt::format(
        "The configuration {} was refused: it does not belong to the user who asked for the connection.", config_path)));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(refused(
        fmt::format("The configuration {} was refused: it is writable by group or others.", config_path)));
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxConfigBytes)
    return std::unexpected(refused(fmt::format("The configuration {} was refused: it is larger than {} bytes.",
                                               config_path, kMaxConfigBytes)));

  std::string text;
  char buffer[8192];
  while (true) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0)
      return std::unexpected(
          refused(fmt::format("The configuration {} cannot be read: {}.", config_path, std::strerror(errno))));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxConfigBytes)
      return std::unexpected(refused(fmt::format("The configuration {} was refused: it is larger than {} bytes.",
                                                 config_path, kMaxConfigBytes)));
  }

  if (auto verdict = check_openvpn_config(text); !verdict) {
    // Name the file in the checker's sentence.
    std::string sentence = verdict.error();
    constexpr std::string_view kPrefix = "The configuration was refused: ";
    if (sentence.starts_with(kPrefix))
      sentence = fmt::format("The configuration {} was refused: {}", config_path, sentence.substr(kPrefix.size()));
    return std::unexpected(refused(std::move(sentence)));
  }
  return text;
}

std::filesystem::path private_config_dir() { return "/var/run/vantory-vpn-helper"; }

std::expected<std::filesystem::path, std::string> write_private_config(const std::string& text, std::uint64_t run) {
  const auto dir = private_config_dir();
  if (auto made = fs::ensure_private_dir(dir); !made)
    return std::unexpected(fmt::format("Cannot prepare the private configuration directory: {}", made.error()));

  // Copies of this process's earlier runs, or of helpers that are gone.
  std::error_code ec;
  const pid_t self = ::getpid();
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    unsigned long pid = 0;
    unsigned long long number = 0;
    if (std::sscanf(name.c_str(), "openvpn-%lu-%llu.conf", &pid, &number) != 2) continue;
    if (static_cast<pid_t>(pid) == self || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      std::filesystem::remove(entry.path(), ec);
  }

  const auto path = dir / fmt::format("openvpn-{}-{}.conf", self, run);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(fmt::format("Cannot create {}: {}", path.string(), std::strerror(errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("Cannot write {}: {}", path.string(), std::strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  return path;
}

void remove_private_config(const std::filesystem::path& path) {
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vantory::daemon
