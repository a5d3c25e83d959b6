#pragma once
// The system's description of an error number, as every error text of ours shows it.
#include <string>

namespace vantory::text {

// "No such file or directory (os error 2)".
std::string os_error(int error);

}  // namespace vantory::text
