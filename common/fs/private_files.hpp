#pragma once
// Files and directories we create: private, created exclusively, never through a link.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace vantory::fs {

// Writes content to a fresh file beside target (created exclusively, not following links, with
// the given mode) and renames it over target, so readers see the old or the new file, never half.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target,
                                                   std::string_view content, mode_t mode = 0600);

// Where an atomic write failed, with the system's error number, for callers that word the
// failure themselves.
struct AtomicWriteError {
  enum class Step { CreateTemporary, Write } step;
  int error;
  std::filesystem::path temporary;  // the fresh file beside the target
};

// write_file_atomic, the failure as the step and the error number.
std::expected<void, AtomicWriteError> replace_file_atomic(const std::filesystem::path& target,
                                                          std::string_view content, mode_t mode = 0600);

// Makes sure dir exists as a real directory (not a link) owned by the effective user with no
// group or other permission bits, creating it with mode 0700 (and missing parents with 0700)
// when absent.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir);

// Reads a whole regular file, not following a link at the last component, up to max_bytes.
std::expected<std::string, std::string> read_file_nofollow(const std::filesystem::path& path,
                                                           std::size_t max_bytes = 1 << 20);

}  // namespace vantory::fs
