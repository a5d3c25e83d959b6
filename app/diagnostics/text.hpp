#pragma once
// Text helpers the diagnostics share: white space as Unicode defines it (a configuration line or
// an error text may carry a no-break space), line splitting and case folding of ASCII letters.
#include <string>
#include <string_view>
#include <vector>

namespace vantory::app::diagnostics {

// The text without white space (ASCII and Unicode White_Space) at either end.
std::string_view trim(std::string_view text);

// The words of a text, split at runs of white space; empty words are skipped.
std::vector<std::string_view> split_words(std::string_view text);

// The lines of a text split at line feeds, a carriage return that ends a line removed. A text
// that ends with a line feed has no empty last line.
std::vector<std::string_view> split_lines(std::string_view text);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);

// Lower case for matching ASCII keywords: ASCII letters folded, and the one non-ASCII letter
// whose lower case is ASCII (KELVIN SIGN, lower case "k").
std::string lower_for_match(std::string_view text);

}  // namespace vantory::app::diagnostics
