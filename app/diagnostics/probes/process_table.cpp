/*
 * Splits ps output into rows, from which the plain name lists are taken. A line that does not fit
 * the expected form is kept as a name without ids, so no process drops out of the list.
 */
#include "app/diagnostics/probes/process_table.hpp"

#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::app::diagnostics::probes {
namespace {

// ps writes process ids as plain decimal numbers.
std::optional<std::uint64_t> read_id(std::string_view word) { return text::parse_unsigned<std::uint64_t>(word); }

}  // namespace

std::vector<ProcessRow> parse_process_table(std::string_view ps_output) {
  std::vector<ProcessRow> rows;
  for (auto line : text::split_lines(ps_output)) {
    line = text::trim(line);
    if (line.empty()) continue;
    auto words = text::split_words(line);
    if (words.size() >= 3) {
      auto pid = read_id(words[0]), ppid = read_id(words[1]);
      if (pid && ppid) {
        // Relies on the words being views into line: in "12 1 Google Chrome" words[2] starts at
        // offset 5, and cutting there keeps "Google Chrome" whole.
        auto name = text::trim(line.substr(static_cast<std::size_t>(words[2].data() - line.data())));
        rows.push_back({pid, ppid, std::string(name)});
        continue;
      }
    }
    // Also reached by "12 1", which has ids but no name and is kept whole as the name.
    rows.push_back({std::nullopt, std::nullopt, std::string(line)});
  }
  return rows;
}

std::vector<std::string> process_names(const std::vector<ProcessRow>& rows) {
  std::vector<std::string> names;
  names.reserve(rows.size());
  for (const auto& row : rows) names.push_back(row.name);
  return names;
}

std::vector<std::string> parse_process_list(std::string_view ps_output) {
  return process_names(parse_process_table(ps_output));
}

}  // namespace vantory::app::diagnostics::probes
