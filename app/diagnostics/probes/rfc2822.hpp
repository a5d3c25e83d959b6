#pragma once
// Reading the date and time of an HTTP Date header in the RFC 2822 form ("Wed, 16 Dec 2026
// 13:20:12 GMT", "1 Jul 2003 10:52:37 +0200"), with the obsolete zone names and two-digit
// years that form allows, and writing a moment back in RFC 3339 form with its own offset.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vantory::app::diagnostics::probes {

struct ZonedTime {
  std::int64_t unix_seconds = 0;  // the moment, seconds since 1970-01-01T00:00:00Z
  int offset_minutes = 0;         // east of UTC, as written in the text
};

// Error: what was wrong and where ("expected a month name at position 8").
std::expected<ZonedTime, std::string> parse_rfc2822(std::string_view text);

// "2003-07-01T10:52:37+02:00": the local time of the offset, then the offset.
std::string to_rfc3339(const ZonedTime& moment);

}  // namespace vantory::app::diagnostics::probes
