#include "app/diagnostics/checks/program_output.hpp"

#include <cstdint>
#include <map>
#include <optional>

#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::app::diagnostics {

using text::lower_for_match;
using text::split_lines;
using text::split_words;
using text::trim;

std::vector<std::string> parse_process_list(std::string_view ps_output) {
  std::vector<std::string> names;
  for (auto line : split_lines(ps_output)) {
    auto name = trim(line);
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

}  // namespace vantory::app::diagnostics

namespace vantory::app::diagnostics::checks {
namespace {

// The helper's process name as the kernel keeps it (at most 15 bytes).
constexpr std::string_view kHelperProcess = "vantory-helper";

struct ProcessRow {
  std::uint64_t pid;
  std::uint64_t ppid;
  std::string name;
};

// ps writes process ids as plain decimal numbers.
std::optional<std::uint64_t> read_id(std::string_view word) { return text::parse_unsigned<std::uint64_t>(word); }

}  // namespace

std::vector<std::string> processes_except_our_tunnel(std::string_view ps_output) {
  std::vector<ProcessRow> rows;
  for (auto line : split_lines(ps_output)) {
    line = trim(line);
    auto words = split_words(line);
    if (words.size() < 3) continue;
    auto pid = read_id(words[0]), ppid = read_id(words[1]);
    if (!pid || !ppid) continue;
    // The name is the rest of the line (it may hold spaces).
    auto name = trim(line.substr(static_cast<std::size_t>(words[2].data() - line.data())));
    rows.push_back({*pid, *ppid, std::string(name)});
  }
  std::map<std::uint64_t, const ProcessRow*> by_pid;
  for (const auto& row : rows) by_pid[row.pid] = &row;
  std::vector<std::string> names;
  for (const auto& row : rows) {
    // The helper starts OpenVPN as its own child for our tunnel: that is not another VPN.
    auto parent = by_pid.find(row.ppid);
    bool ours = parent != by_pid.end() && parent->second->name == kHelperProcess &&
                lower_for_match(row.name).find("openvpn") != std::string::npos;
    if (!ours) names.push_back(row.name);
  }
  return names;
}

bool lsmod_lists_tun(std::string_view output) {
  for (auto line : split_lines(output)) {
    auto words = split_words(line);
    if (!words.empty() && words[0] == "tun") return true;
  }
  return false;
}

}  // namespace vantory::app::diagnostics::checks
