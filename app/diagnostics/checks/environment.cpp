/*
 * Judges what a VPN connection needs on the local machine: a helper service that answers with the
 * expected version, an OpenVPN program that runs and is new enough, and on Linux administrator
 * rights, a password prompt tool and systemd. The helper and OpenVPN checks test their conditions
 * in order and return at the first one that settles the verdict, so later branches rely on what
 * earlier ones ruled out. The Linux check instead gathers issues, evidence and fixes side by side
 * and folds them into one result at the end.
 */
#include "app/diagnostics/checks/environment.hpp"

#include <system_error>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/diagnostics/probes/file_facts.hpp"
#include "app/diagnostics/probes/openvpn_program.hpp"
#include "app/diagnostics/probes/outside_program.hpp"
#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::app::diagnostics::checks {

using text::split_words;
using text::trim;
namespace {

// These are references to the identities declared in the header, so the results built here carry
// the same id and title as the check itself.
constexpr const CheckIdentity& kEnv1 = HelperHealthCheck::kIdentity;
constexpr const CheckIdentity& kEnv2 = OpenvpnBinaryCheck::kIdentity;
constexpr const CheckIdentity& kEnv3 = LinuxPrerequisitesCheck::kIdentity;

using probes::path_exists;

// An unsigned 32-bit decimal: an optional "+", then digits only, no overflow.
std::optional<std::uint32_t> read_u32(std::string_view word) {
  // A value that is not purely digits, such as "9-dev", or one too large, such as 4294967296,
  // gives none. The caller decides whether none means failure or 0.
  return text::parse_unsigned<std::uint32_t>(word, text::PlusSign::Accepted);
}

// Gives the helper check's branches the same fix under the same title; only the description
// varies.
Remediation restart_helper(std::string description) {
  return Remediation::auto_fix_elevated("Restart helper service", std::move(description), FixId::RestartHelper);
}

// Both refusal results of the OpenVPN check use this text, whether the refused program was found
// on the machine or chosen in Settings.
constexpr std::string_view kHelperProgramRule =
    "The helper starts only OpenVPN's own program: an executable file named openvpn, owned by root, in folders "
    "only root can change. The snap package's launcher and scripts are not started.";

// Offered when there is no usable program or the one found cannot be executed. A program that runs
// but is too old gets the upgrade hint instead.
Remediation install_openvpn() { return Remediation::user_action("Install OpenVPN", std::string(kOpenvpnInstallHint)); }

// True when the program started, finished within the limit and exited with status 0.
bool succeeds(const std::vector<std::string>& argv) {
  // The probe holds an error when the program could not be run, so that is tested before success
  // is read. A command that is not installed therefore counts as false, not as an error of the
  // check.
  auto output = probes::run_probe(argv);
  return output && output->success;
}

}  // namespace

// Always prints three numbers, so a version read from "2.6" comes out as "2.6.0".
std::string OpenVpnVersion::text() const { return fmt::format("{}.{}.{}", major, minor, patch); }

// In "OpenVPN 2.6.9 x86_64-pc-linux-gnu" the first word starting with a digit is "2.6.9", which
// gives 2, 6 and 9. Only the major number has to be readable; a minor or patch that is absent or
// unreadable becomes 0.
std::optional<OpenVpnVersion> parse_openvpn_version(std::string_view raw_version) {
  std::optional<std::string_view> word;
  for (auto candidate : split_words(raw_version)) {
    // Reading the first character relies on split_words giving no empty words. "x86_64" does not
    // qualify, because it starts with a letter.
    if (candidate[0] >= '0' && candidate[0] <= '9') {
      word = candidate;
      break;
    }
  }
  if (!word) return std::nullopt;
  auto pieces = text::split_at(*word, '.');
  // The whole first piece must be a number, so "2beta.1" gives none, not 2.
  auto major = read_u32(pieces[0]);
  if (!major) return std::nullopt;
  OpenVpnVersion version{*major, 0, 0};
  if (pieces.size() > 1) version.minor = read_u32(pieces[1]).value_or(0);
  if (pieces.size() > 2) {
    std::string_view digits = pieces[2];
    // Only the leading digits of the third piece count, so a suffix does no harm: for "2.6.12-dev"
    // the piece is "12-dev", n stops at 2 and the patch is 12. Without leading digits the patch
    // falls back to 0, and a fourth piece is ignored.
    std::size_t n = 0;
    while (n < digits.size() && digits[n] >= '0' && digits[n] <= '9') ++n;
    version.patch = read_u32(digits.substr(0, n)).value_or(0);
  }
  return version;
}

std::string raw_version_line(std::string_view output) {
  // Only completely empty output becomes "unknown"; output that begins with a newline gives an
  // empty line.
  if (output.empty()) return "unknown";
  // Without a newline, find returns npos and substr takes the whole output.
  auto line = output.substr(0, output.find('\n'));
  // A carriage return is dropped only if a newline followed it, which is when line is shorter than
  // output. "OpenVPN 2.6.9\r\n" loses it, while output that ends in a bare "\r" keeps it.
  if (line.size() < output.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(line);
}

// Narrows the helper's state step by step: not running, running but silent, answering with a
// version, answering with an error, or answering with something else. Critical is kept for a
// helper that cannot be talked to; once it has replied, a problem is only Medium.
CheckResult HelperHealthCheck::run(const DiagnosticContext&, const CheckServices& services) const {
  if (!services.helper.is_helper_running()) {
    return kEnv1
        .failed(Severity::Critical, Confidence::Confirmed,
                "The Vantory helper service is not running. It's required to establish VPN connections.")
        .with_detail(
            "The helper process runs with elevated privileges and manages the OpenVPN connection. Without it, VPN "
            "connections cannot be started.")
        .with_remediation(restart_helper("We'll restart the helper service. You may be asked for your password."))
        .with_remediation(Remediation::user_action(
            "Reinstall the helper", "If restarting doesn't work, try reinstalling the helper from Settings."));
  }
  // A running process may still be unable to answer, so a real command is sent. The branches below
  // dereference reply and depend on the return for a failed one.
  auto reply = services.helper.send_command(protocol::cmd::GetVersion{});
  if (!reply) {
    return kEnv1
        .failed(Severity::Critical, Confidence::Confirmed,
                "Helper service appears to be running but is not responding to commands.")
        .with_detail(fmt::format("Communication error: {}", reply.error()))
        .with_remediation(restart_helper("We'll restart the helper service. You may be asked for your password."));
  }
  // get_if gives null when the reply holds another alternative, so each kind of reply is tried in
  // turn without an exception.
  if (const auto* version = std::get_if<protocol::resp::Version>(&*reply)) {
    const std::string& installed = version->info.version;
    // The versions are compared as exact text, without any ordering, so every difference leads to
    // the warning below.
    if (installed == kExpectedHelperVersion) {
      return kEnv1.passed("Helper service is running and responsive.")
          .with_evidence("Version", installed, false)
          .with_evidence("Expected", std::string(kExpectedHelperVersion), false);
    }
    return kEnv1
        .warning(Severity::Medium, Confidence::Confirmed,
                 fmt::format("Helper service is running (v{}) but a newer version (v{}) is expected. "
                             "This may cause compatibility issues.",
                             installed, kExpectedHelperVersion))
        .with_evidence("Installed version", installed, false)
        .with_evidence("Expected version", std::string(kExpectedHelperVersion), false)
        .with_remediation(
            restart_helper("Restart the helper so the app can recover from version drift or a stale process."));
  }
  // An error reply shows that the helper can be reached but leaves its version unknown, hence
  // Likely where a version that was read gives Confirmed.
  if (const auto* error = std::get_if<protocol::resp::Error>(&*reply)) {
    return kEnv1.warning(Severity::Medium, Confidence::Likely, "Helper is running but returned an error when queried.")
        .with_detail(fmt::format("Helper error: {}", error->message))
        .with_remediation(restart_helper("Restarting the helper may resolve this issue."));
  }
  return kEnv1
      .warning(Severity::Medium, Confidence::Possible, "Helper returned an unexpected response to version query.")
      .with_remediation(restart_helper("Restarting the helper may resolve this issue."));
}

// Executes a program only after the lookup has accepted one. From there it asks whether the
// program runs, whether its version can be read and whether that version is new enough, so a
// passed result means all three hold.
CheckResult OpenvpnBinaryCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  // The program a connect would name: the first the helper starts.
  const auto found = probes::look_up_openvpn(context.openvpn_override);
  // The sentences stay free of paths (a support bundle keeps a check's sentences as written);
  // the paths and the helper's own sentence go into the evidence, which it masks.
  if (!found.program && found.first_refused) {
    // There is an OpenVPN, but not one the helper starts (the snap package's launcher, a script).
    return kEnv2
        .failed(Severity::Critical, Confidence::Confirmed,
                "The OpenVPN found on this machine cannot be used: the helper does not start it.")
        .with_detail(std::string(kHelperProgramRule))
        .with_evidence("Path", found.first_refused->path, false)
        .with_evidence("Refusal", found.first_refused->sentence, false)
        .with_remediation(install_openvpn());
  }
  // A usable program exists, so a refused choice is a warning and not a failure. The return comes
  // before the version checks, so this result says nothing about the version of the program used
  // instead.
  if (found.program && found.refused_override) {
    // Connections work, but not with the program the user chose.
    return kEnv2
        .warning(Severity::Medium, Confidence::Confirmed,
                 "The OpenVPN program chosen in Settings cannot be used: the helper does not start it.")
        .with_detail(std::string(kHelperProgramRule))
        .with_evidence("Path", found.refused_override->path, false)
        .with_evidence("Refusal", found.refused_override->sentence, false)
        .with_evidence("Used instead", *found.program, false)
        .with_remediation(Remediation::user_action(
            "Choose another OpenVPN program",
            "In Vantory VPN \u2192 Settings \u2192 OpenVPN Binary Path, choose the distribution's OpenVPN program "
            "or Reset to auto-detect."));
  }
  const std::optional<std::string>& path = found.program;
  // A refused program has already returned above, so an empty path here means that no OpenVPN was
  // found at all.
  if (!path) {
    return kEnv2
        .failed(Severity::Critical, Confidence::Confirmed,
                "OpenVPN binary could not be found. It's required to establish VPN connections.")
        .with_detail("On Linux, OpenVPN must be installed via your system package manager.")
        .with_remediation(install_openvpn());
  }
  // A bare name would be looked up on PATH; the located file is the one meant.
  std::string program = path->find('/') == std::string::npos ? "./" + *path : *path;
  // The name passed on always contains a slash: "openvpn" has become "./openvpn". The evidence
  // still shows the path as it was located.
  auto output = probes::run_probe({program, "--version"});
  // Only a failure of the probe itself ends here. The exit status is not tested, and whatever the
  // program printed goes on to be parsed.
  if (!output) {
    return kEnv2.warning(Severity::High, Confidence::Confirmed, "OpenVPN binary was found but could not be executed.")
        .with_detail(fmt::format("Execution error: {}", output.error()))
        .with_evidence("Path", *path, false)
        .with_remediation(install_openvpn());
  }
  std::string raw = raw_version_line(output->stdout_text);
  auto version = parse_openvpn_version(raw);
  // The program did run and may be new enough, so an unreadable version is only a Low warning.
  // Empty output also ends up here, because "unknown" has no word that starts with a digit.
  if (!version) {
    return kEnv2
        .warning(Severity::Low, Confidence::Possible,
                 "OpenVPN version string could not be parsed; unable to verify the minimum required version (2.6).")
        .with_evidence("Path", *path, false)
        .with_evidence("Raw version", raw, false);
  }
  // The minor number counts only when the major numbers are equal. With a minimum of 2.6, versions
  // 1.9.0 and 2.5.9 are too old, while 2.6.0 and 3.0.0 pass. The patch is not compared, which
  // makes no difference as long as the minimum patch is 0.
  if (version->major < kMinOpenvpnVersion.major ||
      (version->major == kMinOpenvpnVersion.major && version->minor < kMinOpenvpnVersion.minor)) {
    return kEnv2
        .failed(Severity::Critical, Confidence::Confirmed,
                fmt::format("OpenVPN {} is installed, but Vantory VPN requires {} or newer.", version->text(),
                            kMinOpenvpnVersion.text()))
        .with_detail(
            "Brackmoor configs rely on ciphers and options only available from OpenVPN 2.6. Older releases will "
            "either fail to connect or silently negotiate a weaker tunnel.")
        .with_evidence("Path", *path, false)
        .with_evidence("Installed version", raw, false)
        .with_evidence("Required version", fmt::format(">= {}", kMinOpenvpnVersion.text()), false)
        .with_remediation(Remediation::user_action("Install OpenVPN 2.6 or newer", std::string(kOpenvpnUpgradeHint)));
  }
  return kEnv2.passed("OpenVPN binary is available and functional.")
      .with_evidence("Path", *path, false)
      .with_evidence("Version", raw, false);
}

// An issue does not end the function, so one result can name several problems. Each issue is added
// together with its fix, while evidence is also recorded for what is in order.
CheckResult linux_prerequisites(std::string_view unit_file) {
  std::vector<std::string> issues;
  std::vector<std::pair<std::string, std::string>> evidence;
  std::vector<Remediation> fixes;

  bool admin = false;
  // `id -Gn` prints the names of the current user's groups. If the probe fails, admin stays false
  // and no "Groups" evidence is added, so unknown membership is reported like missing membership.
  if (auto groups = probes::run_probe({"id", "-Gn"}); groups && groups->success) {
    std::string list(trim(groups->stdout_text));
    evidence.emplace_back("Groups", list);
    admin = list.find("sudo") != std::string::npos || list.find("wheel") != std::string::npos ||
            list.find("root") != std::string::npos;
  }
  if (!admin) {
    // The word "sudo" in this sentence carries meaning: the severity is found below by searching
    // the issue texts for it, so rewording this could turn a Critical result into a Medium one.
    issues.emplace_back(
        "Your user account is not in the sudo or wheel group. The helper cannot be installed or started without "
        "administrator access.");
    fixes.push_back(Remediation::user_action("Grant sudo access",
                                             "Ask an administrator to run:\n"
                                             "  sudo usermod -aG sudo $USER\n"
                                             "Then log out and back in for the change to take effect."));
  }

  // `which` exits with 0 when it finds the program on PATH. Either tool is enough, and zenity is
  // the one named in the evidence when both are present.
  bool zenity = succeeds({"which", "zenity"});
  bool kdialog = succeeds({"which", "kdialog"});
  evidence.emplace_back("GUI askpass", zenity ? "zenity" : kdialog ? "kdialog" : "none");
  if (!zenity && !kdialog) {
    issues.emplace_back(
        "No GUI password prompt tool found (zenity or kdialog). You may not see a password dialog when the helper "
        "needs to be installed or started.");
    fixes.push_back(Remediation::user_action("Install a GUI askpass tool",
                                             "Install zenity (GNOME/GTK) or kdialog (KDE):\n"
                                             "- Debian/Ubuntu: sudo apt install zenity\n"
                                             "- Fedora: sudo dnf install zenity\n"
                                             "- Arch: sudo pacman -S zenity\n"
                                             "- KDE users: sudo apt install kdialog"));
  }

  bool systemd = succeeds({"systemctl", "--version"});
  evidence.emplace_back("systemd", systemd ? "available" : "not found");
  if (!systemd) {
    issues.emplace_back("systemd is not available on this system. The helper service cannot be auto-started on boot.");
    fixes.push_back(Remediation::user_action("Start helper manually",
                                             "Your distribution does not use systemd. Start the helper manually "
                                             "with:\n"
                                             "  sudo vantory-helper\n"
                                             "You will need to do this each time your machine reboots."));
  } else {
    // `systemctl is-active` prints the state but exits with a non-zero status unless the unit is
    // active. The text is therefore read without testing success; otherwise states such as
    // "inactive" or "failed" would be lost.
    auto active = probes::run_probe({"systemctl", "is-active", "vantory-vpn-helper.service"});
    std::string state = active ? std::string(trim(active->stdout_text)) : std::string("unknown");
    evidence.emplace_back("Service state", state);
    // systemctl can also print "inactive" for a unit that does not exist, so the state counts as
    // an issue only when the unit file is there.
    if (path_exists(std::string(unit_file)) && state != "active") {
      issues.push_back(fmt::format("The helper service is installed but not running (state: {}).", state));
      fixes.push_back(Remediation::user_action("Start the helper service",
                                               "Run: sudo systemctl start vantory-vpn-helper.service"));
    }
  }

  // The lambda runs at once and only reads the issues, so the evidence and fixes are still
  // complete for the loops below.
  CheckResult result = [&] {
    if (issues.empty()) return kEnv3.passed("All Linux prerequisites are met.");
    bool critical = false;
    std::string message;
    for (const auto& issue : issues) {
      // Only the issue texts are searched, not the fixes. A missing prompt tool together with
      // missing systemd stays Medium although both fixes mention sudo; the group issue is the one
      // that raises the result to Critical.
      critical = critical || issue.find("sudo") != std::string::npos;
      if (!message.empty()) message += ' ';
      message += issue;
    }
    return kEnv3.warning(critical ? Severity::Critical : Severity::Medium, Confidence::Confirmed, message)
        .with_detail(
            fmt::format("{} issue(s) found that may prevent the helper from working correctly.", issues.size()));
  }();
  result.platform = "linux";
  // Evidence is attached to a passed result too. The fixes are then empty, because none is added
  // without an issue.
  for (auto& [label, value] : evidence) result.with_evidence(label, value, false);
  for (auto& fix : fixes) result.with_remediation(std::move(fix));
  return result;
}

// Needs neither the context nor the services, since the facts are asked from the machine itself.
CheckResult LinuxPrerequisitesCheck::run(const DiagnosticContext&, const CheckServices&) const {
  return linux_prerequisites(kHelperUnitFile);
}

}  // namespace vantory::app::diagnostics::checks
