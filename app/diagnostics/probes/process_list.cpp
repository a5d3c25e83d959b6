/*
 * Reads the process table through run_probe and the table parser, and keeps one reading per
 * snapshot.
 */
#include "app/diagnostics/probes/process_list.hpp"

#include "app/diagnostics/probes/outside_program.hpp"

namespace vantory::app::diagnostics::probes {

std::vector<ProcessRow> read_process_table() {
  // The '=' after each column name suppresses the header line.
  auto output = run_probe({"ps", "ax", "-o", "pid=,ppid=,comm="}, kProcessListOutputCap);
  if (!output) return {};
  return parse_process_table(output->stdout_text);
}

std::vector<std::string> get_process_list() { return process_names(read_process_table()); }

const std::vector<ProcessRow>& ProcessSnapshot::rows() const {
  // Both lists are filled in the same call, so they match row for row; a failed read is kept as
  // empty lists and not retried.
  std::call_once(once_, [this] {
    rows_ = read_process_table();
    names_ = process_names(rows_);
  });
  return rows_;
}

const std::vector<std::string>& ProcessSnapshot::names() const {
  rows();
  return names_;
}

}  // namespace vantory::app::diagnostics::probes
