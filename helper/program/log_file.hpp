#pragma once
// The helper's log file: opened safely (no link followed, nothing but a regular file with one
// name, never blocking on a planted FIFO, mode 0640 with the group adm, or root's group where
// there is no adm) and kept under a size cap with one older copy beside it ("NAME.1"), so
// nobody who can make the helper log can fill the disk.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "common/fd/unique_fd.hpp"

namespace vantory::helper {

// Writable by root only, readable by the group that reads the system's logs.
inline constexpr mode_t kLogFileMode = 0640;

// The cap in force: 10 MiB, shortened only by a test build's override.
std::uint64_t log_file_cap();

class LogFile {
 public:
  // What to do with a file that is already there.
  enum class Existing {
    Append,  // in a directory only root can change: an earlier run's file
    Refuse,  // anywhere else: it may be someone else's, with a history of their making
  };

  // Opens path for appending, creating it when missing. Its directory is held open, so rotation
  // keeps working after the daemon has changed its working directory (a bare name is taken in
  // the working directory itself, never through a path that could be swapped meanwhile). shown,
  // when given, is the name the messages use. Error: the system's error text (or why the file
  // there is refused).
  static std::expected<LogFile, std::string> open(const std::filesystem::path& path, std::uint64_t cap,
                                                  std::filesystem::path shown = {},
                                                  Existing existing = Existing::Append);

  // Appends text. When that would take a non-empty file past the cap, the file is first renamed
  // to NAME.1 (replacing an older copy) and a new one is opened the same safe way, so the file
  // holds at most the cap, or one longer text alone. Error: why the file cannot be used any
  // more (the caller stops writing to it).
  std::expected<void, std::string> append(std::string_view text);

  const std::filesystem::path& path() const { return path_; }
  std::uint64_t size() const { return size_; }

 private:
  LogFile() = default;
  std::expected<void, std::string> rotate();

  std::filesystem::path path_;
  std::string name_;
  UniqueFd dir_;
  UniqueFd fd_;
  std::uint64_t size_ = 0;
  std::uint64_t cap_ = 0;
};

}  // namespace vantory::helper
