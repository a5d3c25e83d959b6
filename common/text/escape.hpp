#pragma once
// Text that came from outside, made safe to write into a log line or a one-line answer: a line
// feed or another control character in it could otherwise forge a line of its own.
#include <string>
#include <string_view>

namespace vantory::text {

// Control characters (below U+0020, and U+007F) become \n, \r, \t or \xNN; everything else,
// a backslash too, is kept as it is (a path shown keeps its ordinary spelling).
std::string escape_controls(std::string_view text);

}  // namespace vantory::text
