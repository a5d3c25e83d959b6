/*
 * Cuts text into views and folds ASCII case, working on bytes rather than decoded characters.
 * Trimming and word splitting both rest on space_at, which measures the white-space character at
 * the front of a view, so the chosen set is applied in one place. The pieces are views into the
 * caller's text and own nothing, so that text must outlive them; the case functions return new
 * strings.
 */
#include "common/text/words.hpp"

#include <algorithm>
#include <array>

namespace vantory::text {
namespace {

// The multi-byte White_Space characters in UTF-8.
constexpr std::array<std::string_view, 19> kWideSpaces = {
    "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81",
    "\xe2\x80\x82", "\xe2\x80\x83", "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86",
    "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a", "\xe2\x80\xa8",
    "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};

// Length of the white-space character at the start of text, or 0.
std::size_t space_at(std::string_view text, Spaces spaces) {
  if (text.empty()) return 0;
  const auto c = static_cast<unsigned char>(text[0]);
  if (spaces == Spaces::Blanks) return c == ' ' || c == '\t' ? 1 : 0;
  if (is_ascii_space(static_cast<char>(c))) return 1;
  // Bytes below 0x80 are settled by now, so the table is searched only for a possible multi-byte
  // space.
  if (c < 0x80 || spaces == Spaces::Ascii) return 0;
  for (auto s : kWideSpaces)
    if (text.starts_with(s)) return s.size();
  return 0;
}

// Length of the white-space character that ends text, or 0.
std::size_t space_before_end(std::string_view text, Spaces spaces) {
  // Three tries are enough because the longest table entry has three bytes. The length must equal
  // n so that the space reaches the very end: for "a\xc2\xa0", n = 1 sees a lone \xa0 and gets 0,
  // and n = 2 matches the whole character.
  for (std::size_t n = 1; n <= 3 && n <= text.size(); ++n)
    if (space_at(text.substr(text.size() - n), spaces) == n) return n;
  return 0;
}

std::string map_bytes(std::string_view text, char from, char to, int shift) {
  std::string out(text);
  // The bytes of a multi-byte UTF-8 character lie outside both letter ranges, whether char is
  // signed or not, so they pass through unchanged.
  std::transform(out.begin(), out.end(), out.begin(),
                 [=](char c) { return c >= from && c <= to ? static_cast<char>(c + shift) : c; });
  return out;
}

}  // namespace

std::string_view trim(std::string_view text, Spaces spaces) {
  while (std::size_t n = space_at(text, spaces)) text.remove_prefix(n);
  while (std::size_t n = space_before_end(text, spaces)) text.remove_suffix(n);
  return text;
}

std::vector<std::string_view> split_words(std::string_view text, Spaces spaces) {
  std::vector<std::string_view> words;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    if (std::size_t n = space_at(text.substr(i), spaces)) {
      if (i > start) words.push_back(text.substr(start, i - start));
      i += n;
      start = i;
    } else {
      // This may step into a multi-byte character, but no table entry starts with a continuation
      // byte, so none can match there.
      ++i;
    }
  }
  if (start < text.size()) words.push_back(text.substr(start));
  return words;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    // Without a line feed, end is npos and substr takes the rest.
    auto line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    auto at = text.find(separator);
    // For "a," the second round searches an empty rest and still pushes it, giving "a" and "".
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string ascii_lower(std::string_view text) { return map_bytes(text, 'A', 'Z', 'a' - 'A'); }

std::string ascii_upper(std::string_view text) { return map_bytes(text, 'a', 'z', 'A' - 'a'); }

std::string lower_for_match(std::string_view text) {
  static constexpr std::string_view kKelvin = "\xE2\x84\xAA";
  std::string lower;
  lower.reserve(text.size());
  for (;;) {
    auto at = text.find(kKelvin);
    lower += ascii_lower(text.substr(0, at));
    if (at == std::string_view::npos) return lower;
    // Three bytes become one, so offsets in the result need not fit the original text.
    lower += 'k';
    text.remove_prefix(at + kKelvin.size());
  }
}

bool visible_ascii_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u == '\t' || (u >= 0x20 && u <= 0x7E);
  });
}

}  // namespace vantory::text
