/*
 * Rewrites control characters as visible backslash sequences in a single pass over the bytes of a
 * text.
 */
#include "common/text/escape.hpp"

namespace vantory::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// High digit first and always two digits: 0x1b gives 1b.
void append_hex(std::string& out, unsigned char c) {
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

}  // namespace

std::string escape_controls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\') {
      // Doubled so that a written backslash and n stay distinct from an escaped line feed.
      out += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      append_hex(out, c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // The C1 controls, U+0080 to U+009F, are two bytes in UTF-8.
      out += "\\u00";
      append_hex(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace vantory::text
