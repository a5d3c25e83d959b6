#pragma once
// The two paths a Connect hands the helper, taken in safely: the OpenVPN program must be a file
// only root can change, and the configuration must be one the asking user could have read
// itself. The configuration is read once and OpenVPN gets a private root-owned copy of exactly
// what was checked, so the file cannot change between the check and the start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <sys/types.h>

#include "helper/daemon/read_as_user.hpp"

namespace vantory::daemon {

struct PathFailure {
  enum class Kind {
    Missing,  // cannot be inspected: the caller answers "... not found: {path}"
    Refused,  // inspected and refused: message is the whole sentence
  };
  Kind kind;
  std::string message;
};

// The file the program path resolves to (every link followed), once it and every directory
// above it are owned by root and not writable by group or others, and it is OpenVPN's program:
// an executable (ELF) file named openvpn. Nothing else is ever started as root. The path is
// looked up with the asking user's rights first: one the user cannot reach reads as missing, so
// the refusals only say what that user could see for itself.
std::expected<std::filesystem::path, PathFailure> resolve_trusted_program(const std::string& program_path,
                                                                         const UserIdentity& peer);

// The configuration's text, read with the asking user's rights (a path that user cannot reach
// reads as missing): a regular file, not a link, of at most kMaxConfigBytes, owned by that user
// and not writable by group or others, with no directive that the helper refuses. An inline
// <pkcs12> is parsed in the child that reads the file, with the user's rights; the daemon takes
// only its verdict.
std::expected<std::string, PathFailure> read_untrusted_config(const std::string& config_path, const UserIdentity& peer);

// Where the private copies live: a root-only directory under /var/run.
std::filesystem::path private_config_dir();

// Writes text as a new root-only file for run number `run` of this process and returns its
// path. Copies left behind by this process or by helpers that no longer run are removed first.
std::expected<std::filesystem::path, std::string> write_private_config(const std::string& text, std::uint64_t run);

// Removes a private copy (nothing when it is already gone).
void remove_private_config(const std::filesystem::path& path);

}  // namespace vantory::daemon
