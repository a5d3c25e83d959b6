#pragma once
// Which OpenVPN program the helper agrees to start, for a Connect's program path. The helper
// judges every request by it, and the application by the same rule, so that it never calls a
// program usable that the helper will refuse: the path, every link followed, must be a file
// that it and every directory above it are owned by root and not writable by group or others,
// and OpenVPN's program: an executable (ELF) file named openvpn. The snap package's launcher
// (/snap/bin/openvpn, a link to the snap program) is therefore refused.
#include <expected>
#include <filesystem>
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

// The resolved file the helper would start for this program path, or why not. Sentences read
// "The OpenVPN program {path} was refused: {why}".
std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(const std::string& program_path);

// As above for a program named `program_path` that lies at `at` (test builds lay the system's
// places under a test root; the sentence and the snap rule go by the name).
std::expected<std::filesystem::path, ProgramRefusal> judge_openvpn_program(const std::string& program_path,
                                                                           const std::filesystem::path& at);

}  // namespace vantory::protocol
