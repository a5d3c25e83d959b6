/*
 * Joins the C library's message for an errno value with its number.
 */
#include "common/text/os_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vantory::text {

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

}  // namespace vantory::text
