#pragma once
// Readers of what the outside programs print: the process lists of ps and the module list of
// lsmod. Their output is outside input of any size and shape; these only split and compare.
#include <string>
#include <string_view>
#include <vector>

namespace vantory::app::diagnostics {

// The lines of `ps ax -o comm=`, trimmed, empty lines dropped, in output order.
std::vector<std::string> parse_process_list(std::string_view ps_output);

}  // namespace vantory::app::diagnostics

namespace vantory::app::diagnostics::checks {

// The names of `ps ax -o pid=,ppid=,comm=` (the name is the rest of the line), without the
// OpenVPN processes whose parent is our own helper; lines that do not start with two numbers
// are skipped.
std::vector<std::string> processes_except_our_tunnel(std::string_view ps_output);

// Whether lsmod's output lists the module tun (the first word of a line).
bool lsmod_lists_tun(std::string_view output);

}  // namespace vantory::app::diagnostics::checks
