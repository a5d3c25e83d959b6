#include "app/diagnostics/bundle/long_tokens.hpp"

#include <optional>

#include <re2/re2.h>

#include "common/text/utf8.hpp"

namespace vantory::app::diagnostics::bundle {
namespace {

constexpr std::size_t kMinimumRun = 24;

bool token_byte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// The code point that starts at `at` (none at the end, and none for a byte that starts no
// well-formed sequence: such a byte is no word character).
std::optional<char32_t> code_point_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  char32_t point = 0;
  if (text::utf8_sequence(text, at, &point) == 0) return std::nullopt;
  return point;
}

// The code point that ends just before `at`.
std::optional<char32_t> code_point_before(std::string_view text, std::size_t at) {
  if (at == 0) return std::nullopt;
  std::size_t start = at - 1;
  while (start > 0 && at - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  char32_t point = 0;
  if (text::utf8_sequence(text, start, &point) != at - start) return std::nullopt;
  return point;
}

bool word(std::optional<char32_t> point) { return point && unicode_word_character(*point); }

bool boundary(std::string_view text, std::size_t at) {
  return word(code_point_before(text, at)) != word(code_point_at(text, at));
}

}  // namespace

bool unicode_word_character(char32_t point) {
  if (point < 0x80)
    return (point >= 'A' && point <= 'Z') || (point >= 'a' && point <= 'z') || (point >= '0' && point <= '9') ||
           point == '_';
  static const RE2 word_class(
      R"(^[\p{L}\p{M}\p{Nd}\p{Nl}\p{Pc}\x{200C}\x{200D}\x{24B6}-\x{24E9}\x{1F130}-\x{1F149}\x{1F150}-\x{1F169})"
      R"(\x{1F170}-\x{1F189}]$)");
  char bytes[4];
  std::size_t length = 0;
  if (point < 0x800) {
    bytes[length++] = static_cast<char>(0xC0 | (point >> 6));
  } else if (point < 0x10000) {
    bytes[length++] = static_cast<char>(0xE0 | (point >> 12));
    bytes[length++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  } else {
    bytes[length++] = static_cast<char>(0xF0 | (point >> 18));
    bytes[length++] = static_cast<char>(0x80 | ((point >> 12) & 0x3F));
    bytes[length++] = static_cast<char>(0x80 | ((point >> 6) & 0x3F));
  }
  bytes[length++] = static_cast<char>(0x80 | (point & 0x3F));
  return RE2::FullMatch(re2::StringPiece(bytes, length), word_class);
}

std::string replace_long_tokens(std::string_view text, std::string_view replacement) {
  std::string out;
  std::size_t copied = 0;  // text before this is in out
  std::size_t at = 0;
  while (at < text.size()) {
    if (!token_byte(text[at])) {
      ++at;
      continue;
    }
    // One maximal run [run, end) of token bytes, then the "=" after it.
    const std::size_t run = at;
    std::size_t end = run;
    while (end < text.size() && token_byte(text[end])) ++end;
    at = end;
    if (end - run < kMinimumRun) continue;
    std::size_t equals = 0;
    while (equals < 2 && end + equals < text.size() && text[end + equals] == '=') ++equals;

    // The longest end first: the "=" taken greedily, then the run given back one byte at a time.
    // An end inside the run is the same for every start, so it is found once.
    std::optional<std::size_t> after_equals;
    for (std::size_t taken = equals; taken > 0 && !after_equals; --taken)
      if (boundary(text, end + taken)) after_equals = end + taken;
    std::optional<std::size_t> inside;
    if (!after_equals)
      for (std::size_t q = end; q >= run + kMinimumRun && !inside; --q)
        if (boundary(text, q)) inside = q;
    if (!after_equals && !inside) continue;

    // The leftmost start at a boundary that leaves a long enough match.
    for (std::size_t p = run; p + kMinimumRun <= end; ++p) {
      const std::size_t q = after_equals ? *after_equals : *inside;
      if (!after_equals && q < p + kMinimumRun) break;
      if (!boundary(text, p)) continue;
      out.append(text.substr(copied, p - copied));
      out.append(replacement);
      copied = q;
      at = q;
      break;
    }
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace vantory::app::diagnostics::bundle
