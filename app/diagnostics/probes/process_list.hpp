#pragma once
// The running processes, read once per run with `ps ax -o pid=,ppid=,comm=` and shared by the
// checks that look for other software (the other-VPN check also needs each process's parent).
#include <mutex>
#include <string>
#include <vector>

#include "app/diagnostics/probes/process_table.hpp"

namespace vantory::app::diagnostics::probes {

// One bounded run of ps; empty when ps cannot be run or is stopped at the probe limit. Its
// output is capped at kProcessListOutputCap.
std::vector<ProcessRow> read_process_table();

// The names of the running processes, trimmed, empty lines dropped.
std::vector<std::string> get_process_list();

// The process table of one run: read by the first check that asks, then kept. Shared by the
// copies of a context, safe to ask from several threads.
class ProcessSnapshot {
 public:
  const std::vector<ProcessRow>& rows() const;
  const std::vector<std::string>& names() const;

 private:
  mutable std::once_flag once_;
  mutable std::vector<ProcessRow> rows_;
  mutable std::vector<std::string> names_;
};

}  // namespace vantory::app::diagnostics::probes
