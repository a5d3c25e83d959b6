#pragma once
// Reading the process table `ps ax -o pid=,ppid=,comm=` prints. Its output is outside input of
// any size and shape; these only split and compare.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantory::app::diagnostics::probes {

struct ProcessRow {
  std::optional<std::uint64_t> pid;  // absent on a line that does not start with two numbers
  std::optional<std::uint64_t> ppid;
  std::string name;  // the rest of the line (names may hold spaces)
};

// Every non-empty line, trimmed: "pid ppid name" when it starts with two decimal numbers and
// has a name after them, otherwise the whole line as the name.
std::vector<ProcessRow> parse_process_table(std::string_view ps_output);

// The names of a table, in output order.
std::vector<std::string> process_names(const std::vector<ProcessRow>& rows);

// The names of the running processes in ps output, trimmed, empty lines dropped.
std::vector<std::string> parse_process_list(std::string_view ps_output);

}  // namespace vantory::app::diagnostics::probes
