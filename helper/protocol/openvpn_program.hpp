#pragma once
// Which OpenVPN program the helper agrees to start, for a Connect's program path. The helper
// judges every request by it, and the application by the same rule, so that it never calls a
// program usable that the helper will refuse: the path, every link followed, must be a file
// that it and every directory above it are owned by root and not writable by group or others,
// and OpenVPN's program: an executable (ELF) file named openvpn. The snap package's launcher
// (/snap/bin/openvpn, a link to the snap program) is therefore refused.
#include <expected>
#include <filesystem>
#include <optional>

#include <sys/types.h>
#include <string>
#include <string_view>

namespace vantory::protocol {

struct ProgramRefusal {
  enum class Kind {
    Missing,  // nothing to inspect there (the message is empty)
    Refused,  // inspected and refused: the message is the whole sentence
  };
  Kind kind;
  std::string message;
};

// What the asking user's own look-up of the path found: the file it reached and whether that
// user may read it. The helper judges a path only as far as the asking user can see it.
struct SeenByUser {
  dev_t dev;
  ino_t ino;
  bool readable;
};

// The resolved file the helper would start for this program path, or why not. Sentences read
// "The OpenVPN program {path} was refused: {why}". With `seen`, a resolved file other than the
// one the user reached reads as missing (the path changed meanwhile), and the file's first bytes
// are looked at only when the user may read them.
std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(
    const std::string& program_path, const std::optional<SeenByUser>& seen = std::nullopt);

// As above for a program named `program_path` that lies at `at` (test builds lay the system's
// places under a test root; the sentence and the snap rule go by the name).
std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(
    const std::string& program_path, const std::filesystem::path& at,
    const std::optional<SeenByUser>& seen = std::nullopt);

}  // namespace vantory::protocol
