#include "app/vpn/openvpn_location.hpp"

#include "app/vpn/vpn_log.hpp"
#include "common/process/run_program.hpp"
#include "app/validation/path_validation.hpp"
#include "common/log/log.hpp"
#include "common/text/words.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::vpn {
namespace {

// which's answer, trimmed of the C locale's white space, then its first line.
std::string first_line_trimmed(std::string_view text) {
  text = text::trim(text, text::Spaces::Ascii);
  auto line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

}  // namespace

std::expected<std::string, VpnError> locate_openvpn(const std::optional<std::string>& override_path) {
  if (override_path) {
    if (validation::path_exists(*override_path)) {
      log::info(kTarget, "Using custom OpenVPN path override: {}", *override_path);
      return *override_path;
    }
    log::warn(kTarget, "Custom OpenVPN path '{}' does not exist, falling back to auto-detection", *override_path);
  }
  log::debug(kTarget, "Bundled OpenVPN binary not found, checking system-installed versions");
  for (std::string_view candidate : kOpenVpnCandidates)
    if (validation::path_exists(candidate)) return std::string(candidate);

  auto found = which_openvpn();
  if (!found) return std::unexpected(VpnError::openvpn_not_found());
  return *found;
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
