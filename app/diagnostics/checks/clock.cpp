/*
 * Compares the local clock with the time a remote server puts in its HTTP answer. run fetches the
 * header, judge_date_header turns its text into a time, and judge_clock turns the distance between
 * the two into a result. A stage that lacks usable input ends in a skipped result, so a failed
 * request or an unreadable date is not counted as a clock fault. The judging functions take the
 * local time as a parameter and read no clock themselves.
 */
#include "app/diagnostics/checks/clock.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "app/diagnostics/probes/http_probe.hpp"
#include "app/diagnostics/probes/probe_settings.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::diagnostics::checks {
namespace {

CheckResult skipped(std::string message) { return ClockSkewCheck::kIdentity.skipped(std::move(message)); }

// Tab and printable ASCII pass; other control characters and bytes from 0x7F up fail. An empty
// value passes here and is left to the date parser.
bool header_text_ok(std::string_view value) {
  return std::ranges::all_of(value, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
  });
}

}  // namespace

std::int64_t clock_skew_seconds(std::chrono::system_clock::time_point now, const probes::ZonedTime& remote) {
  using namespace std::chrono;
  const auto remote_point = system_clock::time_point(duration_cast<system_clock::duration>(seconds(remote.unix_seconds)));
  // The fraction is dropped before the sign, so 299.9 seconds apart in either direction counts as
  // 299.
  const auto seconds_apart = duration_cast<seconds>(now - remote_point).count();  // truncates toward zero
  return seconds_apart < 0 ? -seconds_apart : seconds_apart;
}

CheckResult judge_clock(std::chrono::system_clock::time_point now, const probes::ZonedTime& remote) {
  const auto skew = clock_skew_seconds(now, remote);
  // The limit itself already warns: a skew of 299 passes, 300 does not. Clocks running ahead and
  // behind are judged alike, since the sign is gone by now.
  if (skew < kClockSkewLimitSeconds)
    return ClockSkewCheck::kIdentity.passed("System time is close to internet time.")
        .with_evidence("Clock skew (seconds)", std::to_string(skew), false);
  return ClockSkewCheck::kIdentity
      .warning(Severity::High, Confidence::Likely,
               "Your system clock differs noticeably from internet time. TLS certificate validation "
               "can fail when the clock is wrong.")
      .with_detail(
          "OpenVPN and HTTPS both rely on correct time for certificate validation. Large clock drift can "
          "surface as TLS or certificate errors.")
      .with_evidence("Clock skew (seconds)", std::to_string(skew), false)
      .with_evidence("Remote time", probes::to_rfc3339(remote), false)
      .with_evidence("Local time", rfc3339_utc(now), false)
      .with_remediation(Remediation::user_action(
          "Sync your system clock",
          "Enable automatic date and time synchronization in your operating system, then retry the VPN connection."));
}

CheckResult judge_date_header(std::chrono::system_clock::time_point now, const std::optional<std::string>& date) {
  // A header with forbidden bytes is treated like a missing one, so its text never reaches the
  // parser or the message built from the parser's error.
  if (!date || !header_text_ok(*date)) return skipped("The remote time source did not provide a Date header.");
  auto remote = probes::parse_rfc2822(*date);
  if (!remote) return skipped(fmt::format("Could not parse the remote Date header: {}", remote.error()));
  return judge_clock(now, *remote);
}

CheckResult ClockSkewCheck::run(const DiagnosticContext&, const CheckServices& services) const {
  // Redirects followed (at most ten, on https only).
  auto response = probes::http_probe(
      services.pool(), {.method = "HEAD",
                        .url = probes::clock_reference_url(),
                        .follow_redirects = true,
                        .limit = std::min(timing::ms(timing::Key::diag_clock_request_limit_ms), services.remaining())});
  // Both kinds of failure skip the check; only the wording differs, by whether the request could
  // be set up at all.
  if (!response && response.error().set_up)
    return skipped(fmt::format("Could not create HTTP client for clock check: {}", response.error().text));
  if (!response)
    return skipped(fmt::format("Could not compare the system clock to a trusted remote source: {}", response.error().text));
  // The status code does not matter: any answer carries the server's time.
  return judge_date_header(std::chrono::system_clock::now(), response->header("Date"));
}

}  // namespace vantory::app::diagnostics::checks
