// The one UTF-8 rule of both programs: what is well-formed, and how broken bytes are repaired
// (one U+FFFD per maximal broken part).
#include "common/text/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vantory::text::utf8_lossy;
using vantory::text::utf8_sequence;
using vantory::text::valid_utf8;

#define FFFD "\xEF\xBF\xBD"

struct Case {
  std::string bytes;
  bool valid;
  std::string lossy;
};

const Case kCases[] = {
    {"", true, ""},
    {"plain", true, "plain"},
    {"caf\xC3\xA9", true, "caf\xC3\xA9"},
    {"\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"\xF0\x9F\x94\x92", true, "\xF0\x9F\x94\x92"},
    {"\xEF\xBF\xBF", true, "\xEF\xBF\xBF"},
    {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last code point
    {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"\xFF", false, FFFD},
    {"\x80", false, FFFD},
    {"\x80\xBF", false, FFFD FFFD},  // lone continuation bytes: one each
    {"\xC3", false, FFFD},           // cut at the end
    {"\xE2\x82", false, FFFD},       // a cut start is one part
    {"\xE2\x82\x41", false, FFFD "A"},
    {"\xF0\x9F\x94", false, FFFD},
    {"\xC0\xAF", false, FFFD FFFD},                    // overlong: C0 never starts a sequence
    {"\xE0\x80\xAF", false, FFFD FFFD FFFD},           // overlong three-byte form
    {"\xF0\x80\x80\xAF", false, FFFD FFFD FFFD FFFD},  // overlong four-byte form
    {"\xED\xA0\x80", false, FFFD FFFD FFFD},           // surrogate
    {"\xF4\x90\x80\x80", false, FFFD FFFD FFFD FFFD},  // past U+10FFFF
    {"\xF5\x80", false, FFFD FFFD},
    {"\xE2\x28\xA1", false, FFFD "(" FFFD},
    {"\xE2\x82\xAC\xE2(", false, "\xE2\x82\xAC" FFFD "("},
    // Unicode's own example of U+FFFD substitution by maximal parts.
    {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
     "a" FFFD FFFD FFFD "b" FFFD "c" FFFD FFFD "d"},
};

TEST(Utf8, ValidityAndRepairTable) {
  for (const auto& c : kCases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    const std::string repaired = utf8_lossy(c.bytes);
    EXPECT_EQ(repaired, c.lossy) << testing::PrintToString(c.bytes);
    EXPECT_TRUE(valid_utf8(repaired));
    EXPECT_EQ(utf8_lossy(repaired), repaired);
  }
}

TEST(Utf8, SequenceGivesLengthAndCodePoint) {
  struct {
    std::string bytes;
    std::size_t at;
    std::size_t length;
    char32_t code_point;
  } cases[] = {
      {"A", 0, 1, U'A'},
      {"x\xC3\xA9", 1, 2, U'\u00E9'},
      {"\xE2\x82\xAC", 0, 3, U'\u20AC'},
      {"\xF0\x9F\x94\x92", 0, 4, U'\U0001F512'},
      {"\xE2\x82", 0, 0, 0},
      {"\xC3\xA9", 1, 0, 0},
      {"ab", 2, 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(utf8_sequence(c.bytes, c.at, &cp), c.length) << testing::PrintToString(c.bytes);
    if (c.length > 0) {
      EXPECT_EQ(cp, c.code_point);
    }
  }
}

}  // namespace
