#pragma once
// Outside text made safe for one log line or one reply line: control characters cannot end the
// line, forge another one or steer a terminal.
#include <string>
#include <string_view>

namespace vantory::text {

// The text with line feed, carriage return and tab as \n, \r, \t, a backslash doubled, other
// C0 controls and DEL as \xNN and the C1 controls (U+0080 to U+009F) as \uNNNN. Everything
// else is kept byte for byte.
std::string escape_controls(std::string_view text);

}  // namespace vantory::text
