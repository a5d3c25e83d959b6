#pragma once
// Readers of what the outside programs print for one check each: the other-VPN check's view of
// the process table and lsmod's module list. Their output is outside input of any size and
// shape; these only split and compare.
#include <string>
#include <string_view>
#include <vector>

#include "app/diagnostics/probes/process_table.hpp"

namespace vantory::app::diagnostics::checks {

// The names of the processes that have ids (the name is the rest of the line), without the
// OpenVPN processes whose parent is our own helper; lines that do not start with two numbers
// are skipped.
std::vector<std::string> processes_except_our_tunnel(const std::vector<probes::ProcessRow>& rows);
// The same over `ps ax -o pid=,ppid=,comm=` output.
std::vector<std::string> processes_except_our_tunnel(std::string_view ps_output);

// Whether lsmod's output lists the module tun (the first word of a line).
bool lsmod_lists_tun(std::string_view output);

}  // namespace vantory::app::diagnostics::checks
