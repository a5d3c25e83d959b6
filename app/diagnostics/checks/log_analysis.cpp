/*
 * Sorts recent helper log lines into known error classes and reports the earliest one as the
 * cause. The check takes a bounded number of lines, puts them in the order they were logged and
 * lowercases them; each row of the pattern table is then searched for its first match, passing
 * over configuration listings and stops that were asked for. The first finding by position
 * supplies the sentence and the remediation, and all findings go into the evidence. Matching
 * relies on the lowercase text, and the search for a later stop entry relies on the order.
 */
#include "app/diagnostics/checks/log_analysis.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/text/words.hpp"

namespace vantory::app::diagnostics::checks {

using text::lower_for_match;
namespace {

constexpr const CheckIdentity& kIdentity = LogErrorClassificationCheck::kIdentity;

// The fatal-error row's own names in the list.
constexpr std::string_view kFatalErrorRow = "Fatal Error";
// Must stay equal to the keyword in the fatal-error row, because find_row compares the two. If
// only one of them changed, a requested stop could be reported as a fatal error.
constexpr std::string_view kProcessExiting = "process exiting";
// OpenVPN's line when a signal stops it ("SIGTERM[hard,] received, process exiting"), and the
// entry the helper adds once the stop it asked for is over.
constexpr std::string_view kSignalStop = "received, process exiting";
// Written in lowercase, like the other phrases searched for here, because the log lines are
// lowercased first.
constexpr std::string_view kHelperStop = "openvpn process stopped by the helper";
// The helper's first entry of every OpenVPN run: a stop entry after it belongs to a later run.
constexpr std::string_view kRunStart = "starting openvpn with config:";

// The first match of one row. The pattern points into the static table, which outlives the run,
// and the offset counts from 0 at the oldest analyzed line.
struct Finding {
  const LogPattern* pattern;
  std::string_view keyword;
  std::size_t offset;
};

// A disconnect the user asked for ends with OpenVPN's signal line and then the helper's own
// stop entry in the same run: that is a normal stop, not a fatal error. A real fatal exit still
// matches through "exiting due to fatal error", and a signal stop nobody asked for still counts,
// even when a later run was stopped by the helper.
bool requested_stop(const std::vector<std::string>& lines, std::size_t offset) {
  // A line without the signal wording is never a requested stop, so "exiting due to fatal error"
  // leaves here with false.
  if (lines[offset].find(kSignalStop) == std::string::npos) return false;
  // The lines must be oldest first for this search. With the signal line at 4, a run start at 5
  // and a stop entry at 9 the answer is false, because the stop belongs to the later run; without
  // the run start at 5 it is true.
  for (std::size_t later = offset + 1; later < lines.size(); ++later) {
    if (lines[later].starts_with(kRunStart)) return false;
    if (lines[later].find(kHelperStop) != std::string::npos) return true;
  }
  // If no stop entry follows within the analyzed lines, the signal line counts as an error.
  return false;
}

// Plain comparisons work for every char value, whereas std::isdigit is undefined for the negative
// values that bytes outside ASCII can have.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// Lowercase letters are enough here and in is_setting_name, since the lines have been lowercased.
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_setting_name(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || c == '_' || c == '[' || c == ']'; }

// The length of a run of characters that pass `test`, from the front of `text`.
template <class Test>
std::size_t run_of(std::string_view text, Test test) {
  // The result is 0 for empty text or when the first character fails the test, which callers use
  // to detect a missing part.
  std::size_t n = 0;
  while (n < text.size() && test(text[n])) ++n;
  return n;
}

// OpenVPN lists its settings when it starts, one "  name = value" line each (after the
// "<seconds>.<micros> <flags> " prefix of its machine-readable output). Those lines describe the
// configuration, not an event, and names in them such as resolve_retry_seconds would otherwise
// match the rows' keywords.
bool setting_line(std::string_view line) {
  // Removes the prefix only if it is complete. In "12.345 41   verb = 3" secs is 2, micros is 3
  // and flags is 2, which leaves "  verb = 3" with the two spaces that mark a setting. If a part
  // is missing, the line stays as it was and is judged whole. The size tests come before the
  // indexing, so a line of digits alone is not read past its end.
  if (auto secs = run_of(line, is_digit); secs > 0 && secs < line.size() && line[secs] == '.') {
    auto rest = line.substr(secs + 1);
    auto micros = run_of(rest, is_digit);
    rest = rest.substr(micros);
    if (micros > 0 && rest.starts_with(' ')) {
      rest.remove_prefix(1);
      auto flags = run_of(rest, is_hex);
      if (flags > 0 && flags < rest.size() && rest[flags] == ' ') line = rest.substr(flags + 1);
    }
  }
  // Without the two leading spaces a line is an event, even if it contains " = ".
  if (!line.starts_with("  ")) return false;
  line.remove_prefix(2);
  // The name must be followed directly by " = ", so "  verb = 3" is a setting and "  resolve:
  // failed" is not.
  auto name = run_of(line, is_setting_name);
  return name > 0 && line.substr(name).starts_with(" = ");
}

// Finds the oldest line that matches the row, and within that line the keyword listed first. Later
// matches are not recorded, so a row gives at most one finding.
std::optional<Finding> find_row(const LogPattern& pattern, const std::vector<std::string>& lines) {
  for (std::size_t offset = 0; offset < lines.size(); ++offset) {
    // A setting line is skipped before any keyword is tried, whichever row is being searched.
    if (setting_line(lines[offset])) continue;
    for (auto keyword : pattern.keywords) {
      if (lines[offset].find(keyword) == std::string::npos) continue;
      // Only this keyword on this line is passed over. The search goes on with the next keyword
      // and the following lines, so a requested stop does not hide a fatal exit logged later.
      if (pattern.name == kFatalErrorRow && keyword == kProcessExiting && requested_stop(lines, offset)) continue;
      return Finding{&pattern, keyword, offset};
    }
  }
  return std::nullopt;
}

}  // namespace

// The table is built on the first call and kept until the program ends, so findings may point to
// its rows. Keywords must be lowercase and match anywhere in a line. Row order matters only when
// two findings agree in offset, severity and confidence, because the sort is stable.
const std::vector<LogPattern>& log_patterns() {
  static const std::vector<LogPattern> patterns = {
      {{"auth_failed", "auth-failure", "authentication failed"},
       "Authentication",
       "The VPN server rejected the login credentials embedded in your config.",
       "AUTH_FAILED typically means the credentials in the .ovpn file are expired or invalid. Re-downloading the "
       "config will refresh them.",
       [] {
         // Each row holds a function for its remediation, and the check calls only that of the row
         // it reports.
         return Remediation::auto_fix("Re-download VPN config", "Get a fresh configuration with updated credentials.",
                                      FixId::RedownloadConfig);
       },
       Severity::High,
       Confidence::Confirmed},
      {{"tls error", "tls_error", "tls handshake failed", "tls key negotiation", "ssl_read", "ssl routines"},
       "TLS / Encryption",
       "A secure connection to the VPN server could not be established. A firewall or network filter may be "
       "inspecting or blocking encrypted traffic.",
       "TLS errors can be caused by deep packet inspection (DPI) firewalls, antivirus software intercepting "
       "connections, or certificate mismatches.",
       [] {
         return Remediation::user_action(
             "Check your firewall and antivirus",
             "If you're on a corporate or restricted network, VPN traffic may be blocked. Try disabling any web "
             "filtering or antivirus SSL inspection temporarily.");
       },
       Severity::High,
       Confidence::Likely},
      {{"resolve", "getaddrinfo"},
       "DNS Resolution",
       "The VPN server hostname could not be resolved. Check your internet connection and DNS settings.",
       "OpenVPN could not look up the server address. This usually means DNS is not working, or the server hostname "
       "is incorrect.",
       [] { return Remediation::auto_fix("Flush DNS cache", "Clear your DNS cache and try again.", FixId::FlushDns); },
       Severity::High,
       Confidence::Confirmed},
      {{"connection refused", "connection timed out", "network is unreachable", "no route to host"},
       "Network Connectivity",
       "Cannot reach the VPN server. Your network may be blocking VPN connections, or the server may be temporarily "
       "unavailable.",
       "The connection was actively refused or timed out. This can happen when a firewall blocks the VPN port, the "
       "server is down, or there's no internet connectivity.",
       [] {
         return Remediation::user_action("Check your network",
                                         "Make sure you have internet access and that your network doesn't block VPN "
                                         "traffic. Try a different VPN server region.");
       },
       Severity::High,
       Confidence::Confirmed},
      {{"cannot allocate", "cannot open tun", "failed to open tun"},
       "Tunnel Device",
       "Could not create the VPN tunnel interface. Another VPN may be using it, or the network driver needs "
       "attention.",
       "OpenVPN could not create or open a TUN/TAP device. This is common when another VPN client is already running.",
       [] {
         return Remediation::user_action("Close other VPN software",
                                         "Make sure no other VPN clients are running, then try again. If the problem "
                                         "persists, try restarting your computer.");
       },
       Severity::High,
       Confidence::Confirmed},
      {{"all tap-windows adapters", "tap adapter", "wintun"},
       "Windows Adapter",
       "The Windows TAP/TUN network adapter is unavailable or in use.",
       "OpenVPN needs a TAP or Wintun adapter to create the VPN tunnel. All available adapters may be in use by "
       "another VPN client.",
       [] {
         return Remediation::auto_fix("Reinstall TAP adapter",
                                      "We'll remove the broken adapter and install a fresh one via the helper "
                                      "service.",
                                      FixId::EnsureTap);
       },
       Severity::High,
       Confidence::Confirmed},
      {{"permission denied", "access denied", "operation not permitted"},
       "Permissions",
       "The VPN process lacks required permissions. The helper service may need to be restarted.",
       "A permission error occurred during the VPN connection. The helper service runs with elevated privileges and "
       "handles this \u2014 restarting it may help.",
       [] {
         // Uses the elevated form, unlike the other automatic fixes in this table.
         return Remediation::auto_fix_elevated("Restart helper service", "Restart the helper with elevated privileges.",
                                               FixId::RestartHelper);
       },
       Severity::High,
       Confidence::Confirmed},
      {{"certificate has expired", "verify error", "certificate is not yet valid"},
       "Certificate",
       "A certificate validation error occurred. This could be a server-side issue or your system clock may be wrong.",
       "Certificate errors can occur when: the server's certificate has expired, your system clock is significantly "
       "wrong, or the CA certificate in your config is outdated.",
       [] {
         return Remediation::user_action("Check your system clock",
                                         "Make sure your computer's date and time are set correctly. If they are, try "
                                         "re-downloading the VPN config.");
       },
       Severity::High,
       Confidence::Confirmed},
      {{"inactivity timeout"},
       "Timeout",
       "The VPN connection was dropped due to inactivity. This can happen on unstable networks.",
       "OpenVPN's keepalive mechanism detected that the connection went silent. This is often caused by network "
       "instability or the device going to sleep.",
       [] {
         return Remediation::auto_fix("Retry connection",
                                      "Try connecting again. If this happens frequently, your network may be unstable.",
                                      FixId::RetryConnection);
       },
       Severity::Medium,
       Confidence::Likely},
      {{"exiting due to fatal error", "process exiting"},
       kFatalErrorRow,
       "OpenVPN encountered a fatal error and exited. Check the logs above for the specific cause.",
       "The OpenVPN process terminated unexpectedly. The root cause is usually indicated by log messages that "
       "appeared before this one.",
       [] {
         // This row gives the headline only when no other row matched an earlier line, which suits
         // its text pointing to the messages before it.
         return Remediation::auto_fix("Retry connection",
                                      "Try connecting again. If the error persists, check the detailed logs.",
                                      FixId::RetryConnection);
       },
       Severity::High,
       Confidence::Confirmed},
  };
  return patterns;
}

CheckResult LogErrorClassificationCheck::run(const DiagnosticContext& context, const CheckServices&) const {
  // Without logs nothing was examined, so the result is skipped and not passed.
  if (context.helper_logs.empty()) return kIdentity.skipped("No recent VPN logs available for analysis.");

  // The helper lists newest first: the most recent lines are the first ones, and reading them
  // from the back gives the order they were logged.
  const std::size_t count = std::min(context.helper_logs.size(), kLogAnalysisLineLimit);
  std::vector<std::string> lines;
  lines.reserve(count);
  // The condition tests i before lowering it, so the body sees count - 1 down to 0 and the
  // unsigned index never wraps inside it. With three entries, helper_logs[2] is the oldest and
  // becomes lines[0].
  for (std::size_t i = count; i-- > 0;) lines.push_back(lower_for_match(context.helper_logs[i].message));
  // Setting lines are included in this number although the search passes over them.
  const std::string analyzed = std::to_string(lines.size());

  std::vector<Finding> findings;
  for (const auto& pattern : log_patterns())
    if (auto finding = find_row(pattern, lines)) findings.push_back(*finding);
  if (findings.empty()) {
    return kIdentity.passed("No known error patterns found in recent logs.")
        .with_evidence("Lines analyzed", analyzed, false);
  }

  // Position comes first: a Medium timeout at offset 3 goes ahead of a High TLS error at offset 7,
  // so the earlier event is reported as the cause. Severity and then confidence decide only
  // between rows that matched the same line.
  std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
    if (a.offset != b.offset) return a.offset < b.offset;
    if (a.pattern->severity != b.pattern->severity) return a.pattern->severity > b.pattern->severity;
    return a.pattern->confidence > b.pattern->confidence;
  });
  // There is at least one finding here, because the empty case returned above, so front() is
  // valid.
  const LogPattern& first = *findings.front().pattern;
  auto result = kIdentity.failed(first.severity, first.confidence, std::string(first.message))
                    .with_detail(std::string(first.detail))
                    .with_remediation(first.remediation());
  // Every finding is listed in sorted order, the one in the headline included, so errors that
  // followed the first remain visible.
  for (const auto& finding : findings) {
    result.with_evidence(fmt::format("Detected: {}", finding.pattern->name),
                         fmt::format("Matched keyword: '{}' (recent log offset {})", finding.keyword, finding.offset),
                         false);
  }
  result.with_evidence("Lines analyzed", analyzed, false);
  return result;
}

}  // namespace vantory::app::diagnostics::checks
