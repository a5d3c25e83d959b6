// Outside text written into a log line or a one-line answer: control characters are shown, never
// written, so a line feed cannot forge a line of its own.
#include "common/text/escape.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EscapeControls, ControlCharactersAreShownAndEverythingElseIsKept) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"/home/user/My Profile.ovpn", "/home/user/My Profile.ovpn"},
      {"caf\xC3\xA9 \\ back", "caf\xC3\xA9 \\ back"},
      {"a.ovpn\n2026-12-17 INFO forged", "a.ovpn\\n2026-12-17 INFO forged"},
      {"cr\rtab\t", "cr\\rtab\\t"},
      {std::string("nul\0esc\x1b del\x7f", 13), "nul\\x00esc\\x1b del\\x7f"},
  };
  for (const auto& c : cases) EXPECT_EQ(vantory::text::escape_controls(c.in), c.out);
}

}  // namespace
