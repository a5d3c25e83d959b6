// Reading HTTP Date headers and writing RFC 3339 times.
#include <gtest/gtest.h>

#include "app/diagnostics/probes/rfc2822.hpp"

using vantory::app::diagnostics::probes::parse_rfc2822;
using vantory::app::diagnostics::probes::to_rfc3339;
using vantory::app::diagnostics::probes::ZonedTime;

TEST(Rfc2822, ReadsTheFormsServersSend) {
  struct Row {
    const char* text;
    std::int64_t unix_seconds;
    int offset;
  };
  const Row rows[] = {
      {"Wed, 16 Dec 2026 13:20:12 GMT", 1797427212, 0},
      {"Thu, 01 Jan 1970 00:00:00 +0000", 0, 0},
      {"Tue, 1 Jul 2003 10:52:37 +0200", 1057049557, 120},
      {"1 Jul 2003 10:52:37 -0130", 1057062157, -90},
      {"  Tue,  1 Jul 2003 10:52 (a comment) UT  ", 1057056720, 0},
      {"Tue, 01 Jul 03 10:52:37 EDT", 1057071157, -240},
      {"Sat, 29 Feb 2020 23:59:59 Z", 1583020799, 0},
      {"wed, 16 dec 2026 13:20:12 gmt", 1797427212, 0},
  };
  for (const auto& row : rows) {
    auto parsed = parse_rfc2822(row.text);
    ASSERT_TRUE(parsed.has_value()) << row.text << ": " << parsed.error();
    EXPECT_EQ(parsed->unix_seconds, row.unix_seconds) << row.text;
    EXPECT_EQ(parsed->offset_minutes, row.offset) << row.text;
  }
}

TEST(Rfc2822, RefusesWhatIsNotOneWithAReason) {
  const char* rows[] = {
      "",                                  // nothing
      "2026-12-16T13:20:12Z",              // ISO 8601
      "Wed, 16 Dec 2026 13:20:12",         // no zone
      "Wed, 16 Foo 2026 13:20:12 GMT",     // no such month
      "Wed, 31 Feb 2026 13:20:12 GMT",     // no such day
      "Wed, 16 Dec 2026 25:20:12 GMT",     // no such hour
      "Mon, 16 Dec 2026 13:20:12 GMT",     // the 16th is a Wednesday
      "Wed, 16 Dec 2026 13:20:12 +02",     // short offset
      "Wed, 16 Dec 2026 13:20:12 GMT xx",  // trailing words
      "Wed, 16 Dec 2026 13:20:12 XYZ",     // unknown zone
  };
  for (const char* text : rows) {
    auto parsed = parse_rfc2822(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_FALSE(parsed.error().empty()) << text;
  }
}

TEST(Rfc2822, WritesRfc3339WithTheOwnOffset) {
  EXPECT_EQ(to_rfc3339(ZonedTime{1057049557, 120}), "2003-07-01T10:52:37+02:00");
  EXPECT_EQ(to_rfc3339(ZonedTime{1057062157, -90}), "2003-07-01T10:52:37-01:30");
  EXPECT_EQ(to_rfc3339(ZonedTime{0, 0}), "1970-01-01T00:00:00+00:00");
  EXPECT_EQ(to_rfc3339(ZonedTime{-1, 0}), "1969-12-31T23:59:59+00:00");
}
