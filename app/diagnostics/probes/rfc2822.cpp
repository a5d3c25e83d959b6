/*
 * Parses a date text into a moment in UTC plus its zone offset, and formats such a moment as RFC
 * 3339. A cursor moves over the text from left to right, handing out blanks, words and numbers,
 * and the parser asks for them in the order of the grammar, stopping at the first part that does
 * not fit. Ranges and the day of the week are checked only after the whole text is read, because
 * they need the complete date. Both directions go through a count of days since 1970-01-01,
 * computed here without the system's calendar functions or time zone.
 */
#include "app/diagnostics/probes/rfc2822.hpp"

#include <array>
#include <cctype>
#include <optional>

#include <fmt/format.h>

#include "common/text/words.hpp"

namespace vantory::app::diagnostics::probes {
namespace {

// Sunday has index 0; the check of the weekday in parse_rfc2822 counts on that.
constexpr std::array<std::string_view, 7> kWeekdays{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is taken to start in March, so that a leap day falls at its end; January and February
  // therefore belong to the year before.
  y -= m <= 2;
  // Integer division rounds toward zero, so a negative year is shifted first to round down: year
  // -1 gives era -1 and year 399 of that era.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months count from March as 0. The -3 becomes unsigned and wraps round to the right result:
  // July gives 4, and July 1 is day (153 * 4 + 2) / 5 = 122 of the year.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
  // 2003-07-01: 5 * 146097 + 1217 - 719468 = 12234.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of days_from_civil, by the same eras and March-based years. Day 12234 becomes
// 731702, which is era 5 and day 1217 in it, then year 3 and day 122, and so 2003-07-01.
Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. Without the last one, the final
  // day of an era, 146096, would give 146000 / 365 = 400 instead of year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

// The month must be 1 to 12, since it indexes the table directly; the parser refuses an unknown
// month name before it gets here.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A cursor that only moves forward and never passes the end of the text. It holds a view, so the
// text must outlive it. Its reads do not report errors themselves: the parser judges the result
// and then asks for an error at the current position.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Blanks, folded line ends and comments in parentheses may stand between the parts.
  void skip_space() {
    for (;;) {
      while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\r' ||
                                     text_[pos_] == '\n'))
        ++pos_;
      if (pos_ >= text_.size() || text_[pos_] != '(') return;
      int depth = 0;
      while (pos_ < text_.size()) {
        char c = text_[pos_++];
        // A backslash quotes the next character, so the parenthesis in "(a\)b)" does not close the
        // comment. A comment left open runs to the end of the text.
        if (c == '\\' && pos_ < text_.size()) {
          ++pos_;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && --depth == 0) {
          break;
        }
      }
    }
  }
  bool at_end() const { return pos_ >= text_.size(); }
  std::size_t pos() const { return pos_; }
  bool accept(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  // Letters, in lower case.
  std::string word() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::isalpha(static_cast<unsigned char>(text_[pos_]))) ++pos_;
    return text::ascii_lower(text_.substr(start, pos_ - start));
  }
  // Digits; the count of them goes to width.
  std::optional<std::int64_t> number(std::size_t& width) {
    std::int64_t value = 0;
    width = 0;
    // Stopping at nine digits keeps the value below 1000000000, so neither it nor the seconds
    // computed from a year can overflow; further digits stay unread.
    while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])) && width < 9) {
      value = value * 10 + (text_[pos_++] - '0');
      ++width;
    }
    if (width == 0) return std::nullopt;
    return value;
  }
  // Positions count from 1 and name where the cursor stands after the failed read: for "1 Foo
  // 2003" the month error says position 6, the blank after "Foo".
  std::string error(std::string_view what) const {
    if (at_end()) return fmt::format("premature end of input: expected {}", what);
    return fmt::format("expected {} at position {}", what, pos_ + 1);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gives minutes east of UTC. Names must be in lower case, as Reader::word returns them.
std::optional<int> named_zone(std::string_view name) {
  if (name == "ut" || name == "gmt" || name == "z") return 0;
  if (name == "edt") return -4 * 60;
  if (name == "est" || name == "cdt") return -5 * 60;
  if (name == "cst" || name == "mdt") return -6 * 60;
  if (name == "mst" || name == "pdt") return -7 * 60;
  if (name == "pst") return -8 * 60;
  // Military zones are too ambiguous to trust; RFC 2822 reads them as an unknown offset (0).
  if (name.size() == 1 && name != "j") return 0;
  return std::nullopt;
}

}  // namespace

std::expected<ZonedTime, std::string> parse_rfc2822(std::string_view text) {
  Reader in(text);
  in.skip_space();

  std::optional<int> weekday;
  std::size_t width = 0;
  // The day of the week is optional, and a leading letter is what announces it. The end is tested
  // first so that the text is not indexed past its last character.
  if (!in.at_end() && std::isalpha(static_cast<unsigned char>(text[in.pos()]))) {
    auto name = in.word();
    for (std::size_t i = 0; i < kWeekdays.size(); ++i)
      if (name == kWeekdays[i]) weekday = static_cast<int>(i);
    if (!weekday) return std::unexpected(in.error("a day of the week"));
    in.skip_space();
    if (!in.accept(',')) return std::unexpected(in.error("',' after the day of the week"));
    in.skip_space();
  }

  auto day = in.number(width);
  if (!day || width > 2) return std::unexpected(in.error("a day of the month"));
  in.skip_space();

  auto month_name = in.word();
  unsigned month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i)
    if (month_name == kMonths[i]) month = static_cast<unsigned>(i + 1);
  if (month == 0) return std::unexpected(in.error("a month name"));
  in.skip_space();

  auto year = in.number(width);
  if (!year || width < 2) return std::unexpected(in.error("a year"));
  // The number of digits decides, not the value: "49" is 2049, "50" is 1950 and "103" is 2003,
  // while "0003" stays year 3.
  if (width == 2) *year += *year < 50 ? 2000 : 1900;
  if (width == 3) *year += 1900;
  in.skip_space();

  auto hour = in.number(width);
  if (!hour || width != 2) return std::unexpected(in.error("an hour"));
  in.skip_space();
  if (!in.accept(':')) return std::unexpected(in.error("':' after the hour"));
  in.skip_space();
  auto minute = in.number(width);
  if (!minute || width != 2) return std::unexpected(in.error("minutes"));
  in.skip_space();
  std::int64_t second = 0;
  if (in.accept(':')) {
    in.skip_space();
    auto value = in.number(width);
    if (!value || width != 2) return std::unexpected(in.error("seconds"));
    second = *value;
    in.skip_space();
  }

  int offset = 0;
  // A '+' is consumed by this test but a '-' is only looked at, so that the accept below can take
  // it and record the sign.
  if (in.accept('+') || (!in.at_end() && text[in.pos()] == '-')) {
    bool negative = in.accept('-');
    auto zone = in.number(width);
    if (!zone || width != 4 || *zone % 100 > 59) return std::unexpected(in.error("a zone offset of four digits"));
    // The four digits are hours and minutes, not one number: 0530 is 5 * 60 + 30 = 330 minutes.
    offset = static_cast<int>(*zone / 100 * 60 + *zone % 100);
    if (negative) offset = -offset;
  } else {
    auto name = in.word();
    auto known = named_zone(name);
    if (name.empty() || !known) return std::unexpected(in.error("a time zone"));
    offset = *known;
  }
  in.skip_space();
  if (!in.at_end()) return std::unexpected(fmt::format("trailing input at position {}", in.pos() + 1));

  // This must come before the day count, which does not check its input. Second 60 is let through
  // for a leap second and counts as the first second of the next minute.
  if (*day < 1 || *day > static_cast<std::int64_t>(days_in_month(*year, month)) || *hour > 23 || *minute > 59 ||
      second > 60)
    return std::unexpected(std::string("input is out of range"));

  const std::int64_t days = days_from_civil(*year, month, static_cast<unsigned>(*day));
  // Days before 1970 give a negative remainder, which the added 7 corrects. For day 12234 the
  // remainder is 5, and (5 + 7 + 4) % 7 = 2, a Tuesday.
  if (weekday) {
    // 1970-01-01 was a Thursday.
    std::int64_t actual = ((days % 7) + 7 + 4) % 7;
    if (actual != *weekday) return std::unexpected(std::string("the day of the week does not match the date"));
  }
  ZonedTime out;
  out.offset_minutes = offset;
  // The text gives local time, so the offset is subtracted: 2003-07-01 10:52:37 +0200 is 12234 *
  // 86400 + 39157 - 7200 = 1057049557.
  out.unix_seconds = days * 86400 + *hour * 3600 + *minute * 60 + second - static_cast<std::int64_t>(offset) * 60;
  return out;
}

std::string to_rfc3339(const ZonedTime& moment) {
  const std::int64_t local = moment.unix_seconds + static_cast<std::int64_t>(moment.offset_minutes) * 60;
  std::int64_t days = local / 86400;
  std::int64_t rest = local % 86400;
  // Division rounds toward zero, so a time before 1970 needs a step back to the day before: -1
  // becomes day -1 with 86399 seconds, 1969-12-31T23:59:59.
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  auto date = civil_from_days(days);
  int offset = moment.offset_minutes;
  char sign = offset < 0 ? '-' : '+';
  // The sign is already kept apart; left negative, both the hours and the minutes would print a
  // minus. An offset of -330 comes out as "-05:30".
  if (offset < 0) offset = -offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}", date.year, date.month, date.day, rest / 3600,
                     rest % 3600 / 60, rest % 60, sign, offset / 60, offset % 60);
}

}  // namespace vantory::app::diagnostics::probes
