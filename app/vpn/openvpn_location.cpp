#include "app/vpn/openvpn_location.hpp"

#include "app/helper_install/system_programs.hpp"
#include "app/vpn/vpn_log.hpp"
#include "common/log/log.hpp"
#include "common/process/run_program.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"
#include "helper/protocol/openvpn_program.hpp"

namespace vantory::app::vpn {
namespace {

// which's answer, trimmed of the C locale's white space, then its first line.
std::string first_line_trimmed(std::string_view text) {
  text = text::trim(text, text::Spaces::Ascii);
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

enum class Verdict { Usable, Refused, Missing };

// One place, judged as the helper will judge the path it is named: `named` is what a connect
// sends, `at` where the file lies (they differ only for fixed places under a test root).
// The first refusal is kept, so that a machine with only refused programs can be told which.
Verdict judge(const std::string& named, const std::string& at, OpenVpnLookup& found) {
  auto judged = protocol::judge_openvpn_program(named, at);
  if (judged) return Verdict::Usable;
  if (judged.error().kind == protocol::ProgramRefusal::Kind::Missing) return Verdict::Missing;
  log::info(kTarget, "OpenVPN at {} is not usable: {}", named, judged.error().message);
  if (!found.first_refused) found.first_refused = RefusedOpenVpn{named, judged.error().message};
  return Verdict::Refused;
}

}  // namespace

OpenVpnLookup look_up_openvpn(const std::optional<std::string>& override_path,
                              std::span<const std::string_view> places) {
  OpenVpnLookup found;
  if (override_path) {
    switch (judge(*override_path, *override_path, found)) {
      case Verdict::Usable:
        log::info(kTarget, "Using custom OpenVPN path override: {}", *override_path);
        found.program = *override_path;
        return found;
      case Verdict::Refused:
        found.refused_override = found.first_refused;
        log::warn(kTarget, "Custom OpenVPN path '{}' cannot be used, falling back to auto-detection: {}",
                  *override_path, found.refused_override->sentence);
        break;
      case Verdict::Missing:
        log::warn(kTarget, "Custom OpenVPN path '{}' does not exist, falling back to auto-detection",
                  *override_path);
        break;
    }
  }
  log::debug(kTarget, "Bundled OpenVPN binary not found, checking system-installed versions");
  for (std::string_view place : places) {
    const std::string at = helper_install::system_program(place);
    if (judge(std::string(place), at, found) == Verdict::Usable) {
      found.program = at;
      return found;
    }
  }
  // Judged where it lies now; a connect names its absolute form, the very file judged.
  const std::string in_working_dir(kOpenVpnCandidates.back());
  if (judge(in_working_dir, in_working_dir, found) == Verdict::Usable) {
    found.program = in_working_dir;
    return found;
  }
  // On a snap-only machine `which` names the refused launcher once more: judged once.
  auto which = which_openvpn();
  if (which && !(found.first_refused && found.first_refused->path == *which) &&
      judge(*which, *which, found) == Verdict::Usable)
    found.program = *which;
  return found;
}

std::expected<std::string, VpnError> locate_openvpn(const std::optional<std::string>& override_path) {
  auto found = look_up_openvpn(override_path);
  if (!found.program) return std::unexpected(VpnError::openvpn_not_found());
  return *found.program;
}

std::optional<std::string> which_openvpn() {
  process::RunOptions options;
  options.limit = timing::ms(timing::Key::program_probe_limit_ms);
  auto which = process::run_program({"which", "openvpn"}, options);
  if (!which || !which->success) return std::nullopt;
  auto line = first_line_trimmed(which->stdout_text);
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace vantory::app::vpn
