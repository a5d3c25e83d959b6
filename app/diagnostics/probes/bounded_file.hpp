#pragma once
// Reading a file that someone else named (the page's configuration path): opened without
// blocking so that a FIFO or a device cannot hold us up, accepted only when it is a regular
// file, and read up to a cap.
#include <cstddef>
#include <expected>
#include <string>

namespace vantory::app::diagnostics::probes {

// The whole file, links followed. Errors are the operating system's description ("No such file
// or directory (os error 2)"), or a sentence for a file that is not regular or exceeds cap.
std::expected<std::string, std::string> read_regular_file(const std::string& path, std::size_t cap);

}  // namespace vantory::app::diagnostics::probes
