/*
 * Judges whether a named OpenVPN program may be started by inspecting the file it resolves to.
 * Links are resolved first and the later checks work on the resolved path, while messages and the
 * snap rule use the name as given. The checks run in a fixed order, from existence through
 * ownership and file name to the first bytes, so the first one that fails decides the answer. An
 * absent or changed file gives an empty Missing refusal; a broken rule gives a Refused one with a
 * sentence.
 */
#include "helper/protocol/openvpn_program.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fd/unique_fd.hpp"

namespace vantory::protocol {
namespace {

ProgramRefusal missing() { return ProgramRefusal{ProgramRefusal::Kind::Missing, {}}; }

// Mode 0755 passes and 0775 does not, as the group write bit alone is enough to fail.
bool root_only(const struct stat& info) { return info.st_uid == 0 && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0; }

// An ELF executable: the four bytes every Linux program file starts with.
bool is_elf_program(const std::filesystem::path& file) {
  // O_NONBLOCK keeps the open from waiting should the path name a FIFO, and O_NOFOLLOW makes it
  // fail on a link.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!fd) return false;
  char magic[4];
  ssize_t n;
  do {
    n = ::read(fd.get(), magic, sizeof magic);
  } while (n < 0 && errno == EINTR);
  // A file shorter than four bytes fails on n before the unfilled part of the buffer is compared.
  // The literal is split because the E would otherwise be read as another hex digit.
  return n == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

}  // namespace

std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(const std::string& program_path,
                                                                           const std::optional<SeenByUser>& seen) {
  return judge_openvpn_program(program_path, program_path, seen);
}

std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(const std::string& program_path,
                                                                           const std::filesystem::path& at,
                                                                           const std::optional<SeenByUser>& seen) {
  // A NUL byte would cut the path short: the file judged would not be the one named.
  if (program_path.empty() || at.empty() || program_path.find('\0') != std::string::npos ||
      at.native().find('\0') != std::string::npos)
    return std::unexpected(missing());
  char resolved_text[PATH_MAX];
  if (::realpath(at.c_str(), resolved_text) == nullptr) return std::unexpected(missing());
  std::filesystem::path resolved(resolved_text);
  auto refuse = [&](std::string_view why) {
    return std::unexpected(ProgramRefusal{ProgramRefusal::Kind::Refused,
                                          fmt::format("The OpenVPN program {} was refused: {}", program_path, why)});
  };

  struct stat file {};
  if (::stat(resolved.c_str(), &file) != 0) return std::unexpected(missing());
  // Device and inode together identify a file, so a path that now leads elsewhere is noticed even
  // if its text is unchanged.
  if (seen && (file.st_dev != seen->dev || file.st_ino != seen->ino)) return std::unexpected(missing());
  if (!S_ISREG(file.st_mode)) return refuse(fmt::format("{} is not a regular file.", resolved.string()));
  if (!root_only(file))
    return refuse(
        fmt::format("{} must be owned by root and not writable by group or others.", resolved.string()));
  // Whoever can write a directory above the program can swap the program.
  struct stat info {};
  // For /usr/sbin/openvpn this checks /usr/sbin, /usr and then /, the root included because the
  // stop test comes after the check.
  for (auto dir = resolved.parent_path();; dir = dir.parent_path()) {
    if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || !root_only(info))
      return refuse(fmt::format("the directory {} must be owned by root and not writable by group or others.",
                                dir.string()));
    if (dir == dir.root_path() || dir.parent_path() == dir) break;
  }
  // Root-owned is not enough: many root programs run whatever their arguments or a file name
  // (cmake, env, a shell script named openvpn). Only OpenVPN's own program is started.
  if (program_path.starts_with("/snap/") && resolved.filename() != "openvpn")
    return refuse("it is the snap launcher, which the helper does not run; install OpenVPN from the "
                  "distribution's packages.");
  if (resolved.filename() != "openvpn")
    return refuse(fmt::format("{} is not OpenVPN (its file name is not openvpn).", resolved.string()));
  // Comes before is_elf_program, so the file is not opened on behalf of a user who cannot read it.
  if (seen && !seen->readable) return refuse("the user who asked cannot read it.");
  if ((file.st_mode & S_IXUSR) == 0 || !is_elf_program(resolved))
    return refuse(fmt::format("{} is not an executable program (a script or another kind of file).",
                              resolved.string()));
  return resolved;
}

}  // namespace vantory::protocol
