#pragma once
// The long-token rule of the support bundle's redaction: a run of 24 or more of A-Z, a-z, 0-9,
// "+" and "/", with up to two "=" after it, that begins and ends at a word boundary, where a
// word character is one of Unicode's (letters, marks, digits, connector punctuation), not only
// ASCII's. Matches are taken as a backtracking engine takes \b([A-Za-z0-9+/]{24,}={0,2})\b:
// leftmost first, then the longest end at a boundary; the scan goes on after each match.
#include <string>
#include <string_view>

namespace vantory::app::diagnostics::bundle {

// Every such match in text replaced by replacement (taken literally).
std::string replace_long_tokens(std::string_view text, std::string_view replacement);

// A word character in Unicode's sense: letters, marks, decimal digits, letter numbers,
// connector punctuation, the joiners and the other alphabetic symbols (circled letters).
bool unicode_word_character(char32_t code_point);

}  // namespace vantory::app::diagnostics::bundle
