// The clock check's judgement of a remote time and of a Date header, at a fixed moment.
#include <gtest/gtest.h>

#include "app/diagnostics/checks/clock.hpp"
#include "app/diagnostics/checks/connectivity.hpp"

namespace diag = vantory::app::diagnostics;
namespace checks = vantory::app::diagnostics::checks;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

namespace {
// 2026-12-16T13:20:12Z
const system_clock::time_point kNow{seconds(1797427212)};
}  // namespace

TEST(ClockJudge, SkewTable) {
  struct Row {
    // Printed with a failing expectation, since the loop runs all rows inside one test.
    const char* name;
    system_clock::time_point now;
    std::int64_t remote;
    // The expected skew has no sign: rows with the remote 600 s later and 600 s earlier both give
    // 600.
    std::int64_t skew;
    diag::CheckStatus status;
  };
  // The rows pin the border between passing and warning: 299 passes and 300 warns, in whole
  // seconds. In the third row the local time is kNow + 0.9 s and the remote is kNow - 299 s, so
  // the gap is 299.9 s. It has to be cut down to 299; rounding it to 300 would turn the pass into
  // a warning.
  const Row rows[] = {
      {"same second", kNow, 1797427212, 0, diag::CheckStatus::Passed},
      {"299 s behind the remote", kNow, 1797427212 + 299, 299, diag::CheckStatus::Passed},
      {"299.9 s counts as 299", kNow + milliseconds(900), 1797427212 - 299, 299, diag::CheckStatus::Passed},
      {"300 s", kNow, 1797427212 - 300, 300, diag::CheckStatus::Warning},
      {"10 minutes behind", kNow, 1797427212 + 600, 600, diag::CheckStatus::Warning},
      {"10 minutes ahead", kNow, 1797427212 - 600, 600, diag::CheckStatus::Warning},
  };
  for (const auto& row : rows) {
    auto result = checks::judge_clock(row.now, {row.remote, 0});
    EXPECT_EQ(result.status, row.status) << row.name;
    // An assertion, not an expectation, because the next line indexes the first entry and an empty
    // list must stop the test here.
    ASSERT_FALSE(result.evidence.empty()) << row.name;
    EXPECT_EQ(result.evidence[0], (diag::Evidence{"Clock skew (seconds)", std::to_string(row.skew), false})) << row.name;
    EXPECT_EQ(result.code, "VT-CLK-001");
    EXPECT_EQ(result.category, diag::CheckCategory::Clock);
  }
}

TEST(ClockJudge, WarningCarriesBothTimesAndTheFix) {
  // The second number is the remote's zone offset in minutes. The remote moment is 13:30:12 UTC,
  // shown as 14:30:12+01:00, and the skew stays 600: counting the offset into it would give 4200.
  auto result = checks::judge_clock(kNow, {1797427212 + 600, 60});
  EXPECT_EQ(result.status, diag::CheckStatus::Warning);
  EXPECT_EQ(result.severity, diag::Severity::High);
  EXPECT_EQ(result.confidence, diag::Confidence::Likely);
  EXPECT_EQ(result.message,
            "Your system clock differs noticeably from internet time. TLS certificate validation can fail when the "
            "clock is wrong.");
  EXPECT_EQ(result.detail,
            "OpenVPN and HTTPS both rely on correct time for certificate validation. Large clock drift can surface as "
            "TLS or certificate errors.");
  // The whole list is compared, so the order counts: the skew first, then both times, each written
  // in its own offset.
  std::vector<diag::Evidence> expected{{"Clock skew (seconds)", "600", false},
                                       {"Remote time", "2026-12-16T14:30:12+01:00", false},
                                       {"Local time", "2026-12-16T13:20:12+00:00", false}};
  EXPECT_EQ(result.evidence, expected);
  ASSERT_EQ(result.remediation.size(), 1u);
  EXPECT_EQ(result.remediation[0].label, "Sync your system clock");
  // The advice is for the user to follow by hand, so no fix command is attached to it.
  EXPECT_EQ(result.remediation[0].command_id, std::nullopt);
}

TEST(ClockJudge, PassedIsTheCloseSentence) {
  auto result = checks::judge_clock(kNow, {1797427212, 0});
  EXPECT_EQ(result.message, "System time is close to internet time.");
  // A pass keeps the skew entry alone; the two times are added when the check warns.
  EXPECT_EQ(result.evidence.size(), 1u);
}

TEST(ClockJudge, UnusableDateHeadersSkip) {
  struct Row {
    std::optional<std::string> header;
    std::string message_start;
  };
  // Two kinds of unusable header are told apart. A control byte or bytes outside ASCII make the
  // header count as absent, with the same message as no header. Plain text that is no HTTP date,
  // the empty string included, reaches the parser and reports its error.
  const Row rows[] = {
      {std::nullopt, "The remote time source did not provide a Date header."},
      {"Wed, 16 Dec 2026 13:20:12 GMT\x01", "The remote time source did not provide a Date header."},
      {"Wed, 16 Dec 2026 13:20:12 G\xc3\x9cT", "The remote time source did not provide a Date header."},
      {"2026-12-16T13:20:12Z", "Could not parse the remote Date header: "},
      {"", "Could not parse the remote Date header: "},
  };
  for (const auto& row : rows) {
    auto result = checks::judge_date_header(kNow, row.header);
    EXPECT_EQ(result.status, diag::CheckStatus::Skipped) << row.header.value_or("(none)");
    EXPECT_TRUE(result.message.starts_with(row.message_start)) << result.message;
    if (row.message_start.starts_with("Could not parse")) {
      // The fixed start ends in a colon and a space, so a longer message means that a reason
      // follows.
      EXPECT_GT(result.message.size(), row.message_start.size()) << "the parser's reason is given";
    }
  }
  // A tab is the control character that is let through, and here it also separates the parts of
  // the date. The header names the same second as kNow, so the skew is 0 and the check passes.
  EXPECT_EQ(checks::judge_date_header(kNow, "Wed,\t16 Dec 2026 13:20:12 GMT").status, diag::CheckStatus::Passed);
}

// The first line is taken up to its newline and trimmed, which drops the space and carriage return
// before it. It is not searched further: an empty first line, or one for another route, gives
// nothing even when a default route follows.
TEST(DefaultRoute, FirstLineOnlyWhenItNamesDefault) {
  EXPECT_EQ(checks::default_route_from("default via 10.0.0.1 dev eth0 proto dhcp \r\nother\n"),
            "default via 10.0.0.1 dev eth0 proto dhcp");
  EXPECT_EQ(checks::default_route_from(""), std::nullopt);
  EXPECT_EQ(checks::default_route_from("\ndefault via 10.0.0.1 dev eth0\n"), std::nullopt);
  EXPECT_EQ(checks::default_route_from("10.0.0.0/8 dev eth0\ndefault via 10.0.0.1\n"), std::nullopt);
}
