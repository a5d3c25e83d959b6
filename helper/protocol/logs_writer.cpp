#include "helper/protocol/logs_writer.hpp"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "common/text/utf8.hpp"

namespace vantory::protocol {

namespace {

// The escape of each byte below 0x20 and of '"' and '\\'; empty for bytes written as they are.
constexpr std::string_view escape_of(unsigned char byte) {
  switch (byte) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: return {};
  }
}

constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighs = 0x8080808080808080u;

// True when any of the eight bytes needs a look of its own: below 0x20, '"', '\\' or not ASCII.
constexpr bool any_special(std::uint64_t bytes) {
  auto has_zero = [](std::uint64_t x) { return ((x - kOnes) & ~x & kHighs) != 0; };
  return (bytes & kHighs) != 0 || ((bytes - 0x20 * kOnes) & ~bytes & kHighs) != 0 ||
         has_zero(bytes ^ ('"' * kOnes)) || has_zero(bytes ^ ('\\' * kOnes));
}

// Appends the text escaped; false (with `out` as it was) when the text is not UTF-8.
bool append_escaped(std::string& out, std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  const std::size_t kept = out.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    if (i + 8 <= text.size()) {
      std::uint64_t bytes;
      std::memcpy(&bytes, text.data() + i, sizeof bytes);
      if (!any_special(bytes)) {
        i += 8;
        continue;
      }
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const std::size_t length = text::utf8_sequence(text, i);
      if (length == 0) {
        out.resize(kept);
        return false;
      }
      i += length;
      continue;
    }
    if (byte >= 0x20 && byte != '"' && byte != '\\') {
      ++i;
      continue;
    }
    out.append(text.data() + run, i - run);
    run = ++i;
    if (auto escape = escape_of(byte); !escape.empty()) {
      out.append(escape);
    } else {
      const char unicode[] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 0xF]};
      out.append(unicode, sizeof unicode);
    }
  }
  out.append(text.data() + run, text.size() - run);
  return true;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  if (!append_escaped(out, text)) append_escaped(out, text::utf8_lossy(text));
  out.push_back('"');
}

void append_log_entry(std::string& out, const LogEntry& entry, bool first) {
  if (!first) out.push_back(',');
  out.append(R"({"id":)");
  char digits[24];
  auto written = std::to_chars(digits, digits + sizeof digits, entry.id);
  out.append(digits, written.ptr);
  out.append(R"(,"timestamp":)");
  append_json_string(out, entry.timestamp);
  out.append(R"(,"level":)");
  append_json_string(out, entry.level);
  out.append(R"(,"message":)");
  append_json_string(out, entry.message);
  out.push_back('}');
}

}  // namespace vantory::protocol
