#pragma once
// When the page's first commands arrived and were answered, for the start-up benchmark (test
// builds; a release build records nothing and its calls cost nothing).
#include <cstddef>
#include <string_view>

#include "shell/shell.hpp"

namespace vantory::shell::detail::command_trace {

#ifdef VANTORY_TESTING
// Records a command's arrival; the number to give `answered`.
std::size_t received(std::string_view name);
void answered(std::size_t number);
// [{name, received_ms, answered_ms|null}] on the monotonic clock, oldest first.
Json entries();
#else
inline std::size_t received(std::string_view) { return 0; }
inline void answered(std::size_t) {}
#endif

}  // namespace vantory::shell::detail::command_trace
