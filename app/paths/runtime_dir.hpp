#pragma once
// The session's runtime directory ($XDG_RUNTIME_DIR), when it can be trusted with private
// files: after su, or in a stale environment, the variable names a folder that is missing or
// somebody else's.
#include <filesystem>
#include <optional>

namespace vantory::app {

// $XDG_RUNTIME_DIR when it is an absolute path to a real directory (not a link) owned by the
// effective user with mode 0700; nothing otherwise.
std::optional<std::filesystem::path> usable_runtime_dir();

}  // namespace vantory::app
