#include "common/text/utf8.hpp"

namespace vantory::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Sequence {
  std::size_t length;  // bytes taken: the whole sequence, or its maximal broken part (at least 1)
  bool valid;
  char32_t code_point;
};

// The sequence at bytes[at]. The allowed range of the second byte depends on the lead byte;
// that is what rules out overlong forms, surrogates and values past U+10FFFF.
Sequence read_sequence(std::string_view bytes, std::size_t at) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, true, lead};
  std::size_t length = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    cp = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  std::size_t k = at + 1;
  for (; k < at + length && k < bytes.size(); ++k) {
    const unsigned char b = byte(k);
    const bool fits = k == at + 1 ? (b >= lo && b <= hi) : (b & 0xC0) == 0x80;
    if (!fits) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (k == at + length) return {length, true, cp};
  return {k - at, false, 0};
}

}  // namespace

std::size_t utf8_sequence(std::string_view bytes, std::size_t at, char32_t* code_point) {
  if (at >= bytes.size()) return 0;
  const Sequence s = read_sequence(bytes, at);
  if (!s.valid) return 0;
  if (code_point != nullptr) *code_point = s.code_point;
  return s.length;
}

bool valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = read_sequence(bytes, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence s = read_sequence(bytes, i);
    if (s.valid)
      out.append(bytes.substr(i, s.length));
    else
      out += kReplacement;
    i += s.length;
  }
  return out;
}

}  // namespace vantory::text
