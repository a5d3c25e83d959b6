// The shared text pieces: one idea of white space (Unicode's, or blanks or the C locale's bytes
// where a format says so), words, lines and separated lists, ASCII case, unsigned numbers,
// optional texts and the system's error wording.
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text/number.hpp"
#include "common/text/optional_text.hpp"
#include "common/text/os_error.hpp"
#include "common/text/words.hpp"

namespace {

using namespace vantory::text;

// The UTF-8 bytes of U+00A0. As macros, these join with neighbouring literals, and because escapes
// are read before joining, a following "a" is not taken as another hex digit.
#define NBSP "\xC2\xA0"
// U+3000, a three-byte space.
#define IDEOGRAPHIC_SPACE "\xE3\x80\x80"
// U+0085, a control character that Unicode counts as white space.
#define NEL "\xC2\x85"

struct SpaceCase {
  std::string text;
  Spaces spaces;
  // Trimming touches the ends and leaves inner runs alone, so "one  two" keeps both spaces here,
  // while words treats a run as a single gap.
  std::string trimmed;
  std::vector<std::string> words;
};

const SpaceCase kSpaceCases[] = {
    {"", Spaces::Unicode, "", {}},
    {" \t\n\v\f\r", Spaces::Unicode, "", {}},
    {"  one  two\tthree \n", Spaces::Unicode, "one  two\tthree", {"one", "two", "three"}},
    {NBSP "remote" NBSP "host" IDEOGRAPHIC_SPACE, Spaces::Unicode, "remote" NBSP "host", {"remote", "host"}},
    {NEL "x" NEL, Spaces::Unicode, "x", {"x"}},
    // A lone lead byte or a letter that merely starts like a space stays.
    {"\xC2" "a\xE2\x80", Spaces::Unicode, "\xC2" "a\xE2\x80", {"\xC2" "a\xE2\x80"}},
    {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", Spaces::Unicode, "caf\xC3\xA9 \xC3\xA9t\xC3\xA9", {"caf\xC3\xA9", "\xC3\xA9t\xC3\xA9"}},
    // Blanks: space and tab only; a no-break space or a line feed is part of the text.
    {" \tvalue\t ", Spaces::Blanks, "value", {"value"}},
    {"\nvalue\r", Spaces::Blanks, "\nvalue\r", {"\nvalue\r"}},
    {NBSP "a b" NBSP, Spaces::Blanks, NBSP "a b" NBSP, {NBSP "a", "b" NBSP}},
    // Ascii: the six C-locale bytes; a multi-byte space is text.
    {" \t\n\v\f\rvalue\r\n", Spaces::Ascii, "value", {"value"}},
    {"verb\v4\fx", Spaces::Ascii, "verb\v4\fx", {"verb", "4", "x"}},
    {NBSP "a b" NEL, Spaces::Ascii, NBSP "a b" NEL, {NBSP "a", "b" NEL}},
};

TEST(Text, TrimAndWordsFollowTheChosenWhiteSpace) {
  for (const auto& c : kSpaceCases) {
    // PrintToString shows control and non-ASCII bytes in a readable form, without which many of
    // these rows would look alike in a failure.
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(trim(c.text, c.spaces), c.trimmed);
    std::vector<std::string> words;
    // Copies the pieces into strings so that the whole list can be compared at once.
    for (auto w : split_words(c.text, c.spaces)) words.emplace_back(w);
    EXPECT_EQ(words, c.words);
  }
}

TEST(Text, LinesSplitAtLineFeedsWithoutAnEmptyLast) {
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  // A carriage return is dropped just before a line feed; alone, as in "a\rb", it is text. A final
  // line feed closes the last line without opening another, and the empty text has no lines.
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n", {"one"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"\n\nx", {"", "", "x"}},
      {"a\rb\n", {"a\rb"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    for (auto l : split_lines(c.text)) lines.emplace_back(l);
    EXPECT_EQ(lines, c.lines) << testing::PrintToString(c.text);
  }
}

TEST(Text, SeparatedPiecesKeepTheEmptyOnes) {
  struct Case {
    std::string text;
    char separator;
    std::vector<std::string> pieces;
  };
  // There is one piece more than there are separators: "a,,b," has three commas and gives four
  // pieces, two of them empty. So the empty text gives one empty piece, unlike the line splitter,
  // which gives none.
  const Case cases[] = {
      {"", ',', {""}},
      {"a", ',', {"a"}},
      {"a=1,b=2", ',', {"a=1", "b=2"}},
      {"a,,b,", ',', {"a", "", "b", ""}},
      {"2.6_rc2", '.', {"2", "6_rc2"}},
      {"..", '.', {"", "", ""}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> pieces;
    for (auto p : split_at(c.text, c.separator)) pieces.emplace_back(p);
    EXPECT_EQ(pieces, c.pieces) << testing::PrintToString(c.text);
  }
  for (char c : std::string(" \t\n\v\f\r")) EXPECT_TRUE(is_ascii_space(c)) << int(c);
  // 0x85 and 0xA0 are spaces in some single-byte character sets, but here they may be parts of a
  // UTF-8 sequence. They are also negative where char is signed, so the check must cope with such
  // values.
  for (char c : std::string("a\x1c\x85\xa0")) EXPECT_FALSE(is_ascii_space(c)) << int(c);
}

TEST(Text, CaseChangesAsciiLettersOnly) {
  // The bytes C3 89 pass through unchanged, so a multi-byte letter keeps its case and stays
  // well-formed.
  EXPECT_EQ(ascii_lower("OpenVPN-2.6 \xC3\x89T\xC3\x89"), "openvpn-2.6 \xC3\x89t\xC3\x89");
  EXPECT_EQ(ascii_upper("fix-dns \xC3\xA9"), "FIX-DNS \xC3\xA9");
  // These characters sit right beside the letter ranges. Setting bit 0x20 without a range check
  // would turn "[" into "{" and "@" into a backquote.
  EXPECT_EQ(ascii_lower("[\\]^_`@"), "[\\]^_`@");
}

TEST(Text, UnsignedNumbersAreWholeTextsOfDigits) {
  struct Case {
    std::string text;
    PlusSign plus;
    std::optional<std::uint16_t> value;
  };
  // 65535 is the largest 16-bit value; 65536 gives nullopt instead of wrapping to 0. Signs, blanks
  // and trailing letters spoil the whole text, leading zeros do not mean octal, and
  // PlusSign::Accepted allows a single plus that digits must follow.
  const Case cases[] = {
      {"0", PlusSign::Refused, 0},
      {"1194", PlusSign::Refused, 1194},
      {"65535", PlusSign::Refused, 65535},
      {"65536", PlusSign::Refused, std::nullopt},
      {"", PlusSign::Refused, std::nullopt},
      {"-1", PlusSign::Refused, std::nullopt},
      {" 1", PlusSign::Refused, std::nullopt},
      {"1 ", PlusSign::Refused, std::nullopt},
      {"12a", PlusSign::Refused, std::nullopt},
      {"0x10", PlusSign::Refused, std::nullopt},
      {"+1", PlusSign::Refused, std::nullopt},
      {"+1", PlusSign::Accepted, 1},
      {"+", PlusSign::Accepted, std::nullopt},
      {"++1", PlusSign::Accepted, std::nullopt},
      {"+-1", PlusSign::Accepted, std::nullopt},
      {"007", PlusSign::Accepted, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_unsigned<std::uint16_t>(c.text, c.plus), c.value) << testing::PrintToString(c.text);
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551615"), UINT64_MAX);
  // One above the 64-bit maximum is refused as well, so the bound follows the type asked for.
  EXPECT_EQ(parse_unsigned<std::uint64_t>("18446744073709551616"), std::nullopt);
}

TEST(Text, OptionalTextIsTheTextOrNull) {
  EXPECT_EQ(optional_text(std::optional<std::string>("tun0")).dump(), "\"tun0\"");
  EXPECT_EQ(optional_text(std::optional<std::string>()).dump(), "null");
  // An empty text is still a text and must not turn into null.
  EXPECT_EQ(optional_text(std::optional<std::string>("")).dump(), "\"\"");
}

TEST(Text, OsErrorNamesTheDescriptionAndTheNumber) {
  // The words come from the system's error table and the number is the errno value itself, 2 for
  // ENOENT and 21 for EISDIR.
  EXPECT_EQ(os_error(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EISDIR), "Is a directory (os error 21)");
}

}  // namespace
