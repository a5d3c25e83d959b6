#include "app/diagnostics/checks/program_output.hpp"

#include <cstdint>
#include <map>

#include "common/text/words.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

using probes::ProcessRow;

// The helper's process name as the kernel keeps it (at most 15 bytes).
constexpr std::string_view kHelperProcess = "vantory-helper";

}  // namespace

std::vector<std::string> processes_except_our_tunnel(const std::vector<ProcessRow>& rows) {
  std::map<std::uint64_t, const ProcessRow*> by_pid;
  for (const auto& row : rows)
    if (row.pid) by_pid[*row.pid] = &row;
  std::vector<std::string> names;
  for (const auto& row : rows) {
    if (!row.pid) continue;
    // The helper starts OpenVPN as its own child for our tunnel: that is not another VPN.
    auto parent = by_pid.find(*row.ppid);
    bool ours = parent != by_pid.end() && parent->second->name == kHelperProcess &&
                text::lower_for_match(row.name).find("openvpn") != std::string::npos;
    if (!ours) names.push_back(row.name);
  }
  return names;
}

std::vector<std::string> processes_except_our_tunnel(std::string_view ps_output) {
  return processes_except_our_tunnel(probes::parse_process_table(ps_output));
}

bool lsmod_lists_tun(std::string_view output) {
  for (auto line : text::split_lines(output)) {
    auto words = text::split_words(line);
    if (!words.empty() && words[0] == "tun") return true;
  }
  return false;
}

}  // namespace vantory::app::diagnostics::checks
