// The one escaping rule for outside text in log and reply lines.
#include <gtest/gtest.h>

#include "common/text/escape.hpp"

namespace {

using vantory::text::escape_controls;

TEST(EscapeControls, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"/tmp/vantory/lab.ovpn", "/tmp/vantory/lab.ovpn"},
      {"a\nINFO forged", "a\\nINFO forged"},
      {"\r\t", "\\r\\t"},
      {"\x1b[31mred", "\\x1b[31mred"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"\x7f", "\\x7f"},
      {"back\\slash", "back\\\\slash"},  // so an escaped line feed cannot be faked
      {"\u0085\u009b", "\\u0085\\u009b"},
      {"é ü ═ \u00a0", "é ü ═ \u00a0"},  // printable UTF-8, U+00A0 included, kept
      {"\xc2", "\xc2"},                  // a broken sequence is not a control
  };
  for (const auto& c : cases) EXPECT_EQ(escape_controls(c.in), c.out) << testing::PrintToString(c.in);
}

TEST(EscapeControls, NoLineEndsSurvive) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const auto escaped = escape_controls(all);
  for (char c : escaped) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f) << int(c);
}

}  // namespace
