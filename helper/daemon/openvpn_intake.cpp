/*
 * Turns the two paths of a connect request into a program path that may be started and a private
 * copy of the configuration. connect_openvpn resolves the program, reads and checks the
 * configuration, then writes the copy, and a failure at one step ends the connect before the next.
 * The profile check runs twice over the same text: first in the reading child, which parses the
 * <pkcs12> bodies and sends back one byte for each, then in the daemon, which replays those bytes
 * by position. The two passes therefore have to meet the blocks in the same order.
 */
#include "helper/daemon/openvpn_intake.hpp"

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "common/fs/private_files.hpp"
#include "common/timing/timing.hpp"
#include "helper/daemon/openvpn_config_check.hpp"
#include "helper/daemon/openvpn_pkcs12.hpp"
#include "helper/protocol/openvpn_program.hpp"
#include "common/fd/unique_fd.hpp"
#include "common/text/os_error.hpp"

namespace vantory::daemon {
namespace {

PathFailure missing() { return PathFailure{PathFailure::Kind::Missing, {}}; }
PathFailure refused(std::string message) { return PathFailure{PathFailure::Kind::Refused, std::move(message)}; }

// Run in the reading child, as the user: the whole profile check with the <pkcs12> bodies read
// by OpenSSL, each verdict said as one byte the moment it is known.
void read_pkcs12_blocks(std::string_view text, const std::function<void(std::string_view)>& say) {
  (void)check_openvpn_config(text, [&](std::string_view body) {
    const Pkcs12Reading reading = read_inline_pkcs12(body);
    // The enumerator's value is the whole wire format, so it has to fit one byte and mean the same
    // in verdicts_of.
    const char verdict = static_cast<char>(reading);
    say(std::string_view(&verdict, 1));
    // The child's check carries on from the real reading, as the daemon's will from the replayed
    // one. Only these bytes count: the child's own overall result is dropped.
    return reading;
  });
}

// In the daemon: the child's verdicts in the order the same check meets the blocks again; a
// block it gave no verdict for was never read to the end.
Pkcs12Reader verdicts_of(const UserFile& file) {
  // The closure holds its own copy of the findings and a cursor that only moves forward, so each
  // check needs a fresh reader. The body is ignored, because the position alone picks the verdict.
  return [findings = file.findings, next = std::size_t{0}](std::string_view) mutable {
    if (next >= findings.size()) return Pkcs12Reading::Unread;
    // Unsigned, so that a byte 0xFF compares as 255 and fails the bound below; as a signed char it
    // would be -1 and pass.
    const auto verdict = static_cast<unsigned char>(findings[next++]);
    // Unread has to stay the highest enumerator: a value above it is turned into Unread here.
    if (verdict > static_cast<unsigned char>(Pkcs12Reading::Unread)) return Pkcs12Reading::Unread;
    return static_cast<Pkcs12Reading>(verdict);
  };
}

}  // namespace

std::expected<std::filesystem::path, PathFailure> resolve_trusted_program(const std::string& program_path,
                                                                         const UserIdentity& peer) {
  if (program_path.empty()) return std::unexpected(missing());
  // Looked up with the asking user's rights first: a path that user cannot reach reads as
  // missing, so no answer tells what lies in folders the user cannot read.
  auto seen = look_up_as(peer, program_path, timing::ms(timing::Key::helper_config_read_limit_ms));
  if (!seen) {
    // Only this kind is reported as missing; the other failures become a refusal that carries
    // their reason.
    if (seen.error().kind == UserReadFailure::Kind::Missing) return std::unexpected(missing());
    return std::unexpected(refused(fmt::format("The OpenVPN program {} cannot be looked up: {}.", program_path,
                                               seen.error().message)));
  }
  // Device, inode and readability come from the lookup made with the user's rights, so the
  // judgement has that result beside the path.
  auto judged = protocol::judge_openvpn_program(program_path, protocol::SeenByUser{seen->dev, seen->ino, seen->readable});
  if (judged) return std::move(*judged);
  if (judged.error().kind == protocol::ProgramRefusal::Kind::Missing) return std::unexpected(missing());
  return std::unexpected(refused(std::move(judged.error().message)));
}

std::expected<std::string, PathFailure> read_untrusted_config(const std::string& config_path,
                                                              const UserIdentity& peer) {
  const std::string shown = config_path;
  // The callback runs in the child, and what it says comes back as the findings beside the text.
  auto read = read_file_as(peer, config_path, kMaxConfigBytes, timing::ms(timing::Key::helper_config_read_limit_ms),
                           read_pkcs12_blocks);
  if (!read) {
    // Each case returns, so the code below can dereference the result. A new kind needs its own
    // case, or it would fall through to an expected that holds no value.
    switch (read.error().kind) {
      case UserReadFailure::Kind::Missing:
        return std::unexpected(missing());
      case UserReadFailure::Kind::Link:
        return std::unexpected(refused(fmt::format("The configuration {} was refused: it is a symbolic link.", shown)));
      case UserReadFailure::Kind::NotRegular:
        return std::unexpected(
            refused(fmt::format("The configuration {} was refused: it is not a regular file.", shown)));
      case UserReadFailure::Kind::NotOwned:
        return std::unexpected(refused(fmt::format(
            "The configuration {} was refused: it does not belong to the user who asked for the connection.", shown)));
      case UserReadFailure::Kind::Failed:
        return std::unexpected(
            refused(fmt::format("The configuration {} cannot be read: {}.", shown, read.error().message)));
    }
  }
  // Reading by others is accepted, writing is not: 0644 passes, while 0664 has the group write bit
  // and is refused.
  if ((read->mode & (S_IWGRP | S_IWOTH)) != 0)
    return std::unexpected(
        refused(fmt::format("The configuration {} was refused: it is writable by group or others.", shown)));
  // A text of exactly 1048576 bytes still passes.
  if (read->text.size() > kMaxConfigBytes)
    return std::unexpected(refused(
        fmt::format("The configuration {} was refused: it is larger than {} bytes.", shown, kMaxConfigBytes)));

  auto verdict = check_openvpn_config(read->text, verdicts_of(*read));
  if (!verdict) {
    // Name the file in the checker's sentence.
    std::string sentence = verdict.error();
    // Has to match the start of the checker's sentence word for word; a sentence that begins
    // otherwise is passed on unchanged, without the file's path.
    constexpr std::string_view kPrefix = "The configuration was refused: ";
    if (sentence.starts_with(kPrefix))
      sentence = fmt::format("The configuration {} was refused: {}", shown, sentence.substr(kPrefix.size()));
    return std::unexpected(refused(std::move(sentence)));
  }
  return std::move(read->text);
}

std::filesystem::path private_config_dir() { return "/var/run/vantory-vpn-helper"; }

std::expected<std::filesystem::path, std::string> write_private_config(const std::string& text, std::uint64_t run) {
  const auto dir = private_config_dir();
  if (auto made = fs::ensure_private_dir(dir); !made)
    return std::unexpected(fmt::format("Cannot prepare the private configuration directory: {}", made.error()));

  // Copies of this process's earlier runs, or of helpers that are gone.
  std::error_code ec;
  const pid_t self = ::getpid();
  // If the directory cannot be opened, ec is set and the loop has no entries, so the sweep is
  // skipped and the new copy is still attempted.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    unsigned long pid = 0;
    unsigned long long number = 0;
    // For example, openvpn-812-3.conf gives pid 812 and number 3. A name that does not yield both
    // numbers is left alone.
    if (std::sscanf(name.c_str(), "openvpn-%lu-%llu.conf", &pid, &number) != 2) continue;
    // Signal 0 only probes, and just ESRCH counts as gone: a process that exists but may not be
    // signalled keeps its file. Matching the own pid also clears a file from a dead helper whose
    // pid was reused, which O_EXCL below would trip over. Earlier runs of this process must be
    // finished by now, which connect_openvpn ensures before it begins a run.
    if (static_cast<pid_t>(pid) == self || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
      std::filesystem::remove(entry.path(), ec);
  }

  const auto path = dir / fmt::format("openvpn-{}-{}.conf", self, run);
  // O_EXCL makes an existing name, even a link, an error instead of a target. The mode applies
  // from creation, so the text is never readable by others, and O_CLOEXEC keeps the descriptor out
  // of the program started later.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return std::unexpected(fmt::format("Cannot create {}: {}", path.string(), text::os_error(errno)));
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may take only part: of 5000 bytes the first call might take 4096, and the next then
    // starts at offset 4096 with 904 left.
    ssize_t n = ::write(fd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because unlink may overwrite errno. The partial file goes, so no truncated
      // configuration stays behind.
      int error = errno;
      ::unlink(path.c_str());
      return std::unexpected(fmt::format("Cannot write {}: {}", path.string(), text::os_error(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  // From here the caller owns the file and has to remove it, as connect_openvpn does when the
  // start fails.
  return path;
}

void remove_private_config(const std::filesystem::path& path) {
  // An empty path stands for no copy.
  if (!path.empty()) ::unlink(path.c_str());
}

}  // namespace vantory::daemon
