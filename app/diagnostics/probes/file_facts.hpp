#pragma once
// What the checks ask of the file system about a path, links followed: whether something is
// there, whether it is a folder, whether a device node opens, its permission bits.
#include <expected>
#include <string>
#include <string_view>

namespace vantory::app::diagnostics::probes {

// True when something exists at path. False for a path holding a NUL byte.
bool path_exists(std::string_view path);

// True when path is a folder.
bool is_directory(const std::string& path);

// True when the node opens for reading and writing (without blocking, not as our terminal); it
// is closed at once. A device node opens only when its driver serves it.
bool opens_read_write(const std::string& path);

// The permission bits (mode & 0777), or the system's description of why they could not be read
// ("No such file or directory (os error 2)").
std::expected<unsigned, std::string> permission_bits(const std::string& path);

}  // namespace vantory::app::diagnostics::probes
