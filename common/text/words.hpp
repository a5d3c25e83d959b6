#pragma once
// Cutting text into pieces: trimming, words, lines and separated lists, and ASCII case. White
// space is Unicode's White_Space set by default (ASCII space and \t \n \v \f \r, and the
// multi-byte spaces such as the no-break space a configuration line or an error text may carry);
// a caller whose format names its own set passes it.
#include <string>
#include <string_view>
#include <vector>

namespace vantory::text {

enum class Spaces {
  Unicode,  // Unicode White_Space, in UTF-8
  Blanks,   // space and horizontal tab only (HTTP's optional white space, cookie attributes)
  Ascii,    // space and \t \n \v \f \r, bytes only: the C locale's set, as OpenVPN and the
            // helper's socket lines read it (no byte above 0x7f is white space)
};

// Whether c is white space in the Ascii set.
constexpr bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The text without white space at either end.
std::string_view trim(std::string_view text, Spaces spaces = Spaces::Unicode);

// The words of a text, split at runs of white space; empty words are skipped.
std::vector<std::string_view> split_words(std::string_view text, Spaces spaces = Spaces::Unicode);

// The lines of a text split at line feeds, a carriage return that ends a line removed. A text
// that ends with a line feed has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

// The pieces between the separators, empty ones kept: "a,,b" gives "a", "", "b"; a text without
// the separator (an empty one too) is one piece.
std::vector<std::string_view> split_at(std::string_view text, char separator);

// Whether every byte is printable ASCII or a horizontal tab (an HTTP header's value).
bool visible_ascii_or_tab(std::string_view text);

// A to Z and a to z changed; every other byte (UTF-8 included) left as it is.
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Lower case for matching ASCII keywords: ASCII letters folded, and the one non-ASCII letter
// whose lower case is ASCII (KELVIN SIGN, lower case "k").
std::string lower_for_match(std::string_view text);

}  // namespace vantory::text
