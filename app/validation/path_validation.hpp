#pragma once
// Checks a path before the application acts on it (for example the helper program it is about
// to copy into place).
#include <expected>
#include <string>
#include <string_view>

namespace vantory::app::validation {

// The canonical form of path (absolute, every link resolved, no "." or ".."). With must_exist,
// a path at which nothing exists fails with "Path does not exist: {path}"; any other failure is
// "Failed to canonicalize path: {reason}". A path holding a NUL byte is refused whole, never cut
// short at the NUL.
std::expected<std::string, std::string> validate_path(std::string_view path, bool must_exist);

// True when something exists at path, following links. False for a path holding a NUL byte.
bool path_exists(std::string_view path);

}  // namespace vantory::app::validation
