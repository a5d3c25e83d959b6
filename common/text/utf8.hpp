#pragma once
// UTF-8 for both programs: one validity check and one lossy rule, so the helper and the
// application turn the same bytes into the same text.
#include <cstddef>
#include <string>
#include <string_view>

namespace vantory::text {

// The length (1 to 4) of the well-formed sequence at bytes[at], its code point in *code_point;
// 0 when none starts there (overlong forms, surrogates and values past U+10FFFF are not UTF-8).
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t* code_point = nullptr);

// True when all of the bytes are well-formed UTF-8.
bool valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text: each maximal part of an ill-formed sequence (the longest start of a
// well-formed one, or else a single byte) becomes one U+FFFD, so "\xE2\x82" "A" gives
// U+FFFD "A". Valid text comes back unchanged.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vantory::text
