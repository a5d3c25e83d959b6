/*
 * Pulls JSON values out of a byte string, building a tree only when one is asked for. The typed
 * reads skip whitespace, choose a path by the next byte, and either consume the value or return an
 * Error. Containers hand their elements to callbacks that read from the same Reader, so the index
 * and the remaining depth are shared across nested reads. An Error returned without a position
 * gets one from the surrounding read. After the outermost value, end() has to be called to reject
 * leftover text.
 */
#include "common/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace vantory::json {

namespace {

// Which end-of-input text is used depends on what was due: `[1` stops where a comma or bracket
// should come and gives kEofList, while `[1,` stops where a value should start and gives
// kEofValue.
constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kNumberOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingCharacters = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursionLimit = "recursion limit exceeded";

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Appends one code point as one to four bytes: 0xE9 gives 0xC3 0xA9. Surrogates are not checked
// here, so the caller must have paired or refused them first, as parse_escape does.
void push_utf8(std::uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

Reader::Reader(std::string_view input, std::size_t depth_limit) : input_(input), remaining_depth_(depth_limit) {}

Position Reader::position() const {
  auto at = [&](std::size_t i) {
    auto before = input_.substr(0, i);
    auto nl = before.rfind('\n');
    std::size_t start_of_line = nl == std::string_view::npos ? 0 : nl + 1;
    auto line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.begin() + start_of_line, '\n'));
    return Position{line, i - start_of_line};
  };
  return at(std::min(index_, input_.size()));
}

// Gives the position as if the next byte had been consumed, so a fault about a byte that was only
// peeked points at that byte. The probe is a separate Reader, which leaves this one's index alone.
Position Reader::peek_position() const {
  Reader probe(input_);
  probe.index_ = std::min(input_.size(), index_ + 1);
  return probe.position();
}

Error Reader::fix(Error e) const {
  if (e.position.line == 0) e.position = position();
  return e;
}

// Skips the four JSON whitespace bytes for good but leaves the byte it returns unconsumed, so a
// caller must eat() it before reading on.
std::optional<unsigned char> Reader::peek_nonspace() {
  while (index_ < input_.size()) {
    auto c = static_cast<unsigned char>(input_[index_]);
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return c;
    ++index_;
  }
  return std::nullopt;
}

// Entering a container uses up one level: the limit's own depth is still allowed, one more is
// not.
Result<void> Reader::enter() {
  if (remaining_depth_ == 0) return std::unexpected(peek_error(std::string(kRecursionLimit)));
  --remaining_depth_;
  return {};
}

// Takes the rest of a literal whose first letter the caller has eaten. What follows the literal is
// not looked at: `nullx` passes here, and the x is left for whatever is read next.
Result<void> Reader::parse_ident(std::string_view rest) {
  for (char expected : rest) {
    if (index_ >= input_.size()) return std::unexpected(error(std::string(kEofValue)));
    char next = input_[index_++];
    if (next != expected) return std::unexpected(error(std::string(kExpectedIdent)));
  }
  return {};
}

std::string Reader::Number::unexpected() const {
  switch (kind) {
    case Kind::Unsigned: return describe::unexpected_unsigned(u);
    case Kind::Signed: return describe::unexpected_signed(i);
    case Kind::Float: return describe::unexpected_float(f);
  }
  return {};
}

// Called with the reader at the first digit (positive) or just after the minus sign.
Result<Reader::Number> Reader::parse_number(bool positive) {
  const std::size_t start = positive ? index_ : index_ - 1;
  const auto n = input_.size();
  if (index_ >= n) return std::unexpected(error(std::string(kEofValue)));
  auto c = static_cast<unsigned char>(input_[index_++]);
  std::uint64_t significand = 0;
  bool overflow = false;
  bool is_float = false;
  if (c == '0') {
    if (index_ < n && is_digit(static_cast<unsigned char>(input_[index_])))
      return std::unexpected(peek_error(std::string(kInvalidNumber)));
  } else if (c >= '1' && c <= '9') {
    significand = c - '0';
    while (index_ < n && is_digit(static_cast<unsigned char>(input_[index_]))) {
      auto digit = static_cast<std::uint64_t>(input_[index_] - '0');
      // Tests whether the digit still fits before multiplying, since unsigned arithmetic would
      // wrap silently. With 1844674407370955161 so far, a digit 5 reaches exactly the 64-bit
      // maximum, while a 6 lowers the bound to 1844674407370955160 and sets overflow. Later digits
      // are then only skipped.
      if (!overflow && significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
        overflow = true;
      else if (!overflow)
        significand = significand * 10 + digit;
      ++index_;
    }
  } else {
    return std::unexpected(error(std::string(kInvalidNumber)));
  }
  bool nonzero = significand != 0 || overflow;
  if (index_ < n && input_[index_] == '.') {
    ++index_;
    is_float = true;
    std::size_t digits = 0;
    while (index_ < n && is_digit(static_cast<unsigned char>(input_[index_]))) {
      if (input_[index_] != '0') nonzero = true;
      ++index_;
      ++digits;
    }
    if (digits == 0) {
      if (index_ < n) return std::unexpected(peek_error(std::string(kInvalidNumber)));
      return std::unexpected(peek_error(std::string(kEofValue)));
    }
  }
  if (index_ < n && (input_[index_] == 'e' || input_[index_] == 'E')) {
    ++index_;
    is_float = true;
    bool positive_exp = true;
    if (index_ < n && (input_[index_] == '+' || input_[index_] == '-')) positive_exp = input_[index_++] == '+';
    if (index_ >= n) return std::unexpected(error(std::string(kEofValue)));
    auto d = static_cast<unsigned char>(input_[index_++]);
    if (!is_digit(d)) return std::unexpected(error(std::string(kInvalidNumber)));
    // This running exponent serves the range test below; the value itself comes from strtod.
    // Testing after each added digit stops it near ten times the 32-bit maximum, well inside 64
    // bits.
    std::int64_t exp = d - '0';
    while (index_ < n && is_digit(static_cast<unsigned char>(input_[index_]))) {
      exp = exp * 10 + (input_[index_] - '0');
      ++index_;
      if (exp > std::numeric_limits<std::int32_t>::max()) {
        // A huge positive exponent on a nonzero number cannot be represented. `0e9999999999` and
        // `1e-9999999999` are accepted instead: their remaining digits are skipped and strtod
        // gives zero.
        if (positive_exp && nonzero) return std::unexpected(error(std::string(kNumberOutOfRange)));
        while (index_ < n && is_digit(static_cast<unsigned char>(input_[index_]))) ++index_;
        break;
      }
    }
  }
  Number number;
  if (!is_float && !overflow) {
    if (positive) {
      number.kind = Number::Kind::Unsigned;
      number.u = significand;
      return number;
    }
    // Negative integers down to -2^63 stay exact: for that lowest value 0 - significand is 2^63,
    // which converts to the int64 minimum. `-0` falls through to Float, where its sign survives,
    // as does anything below -2^63.
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      number.kind = Number::Kind::Signed;
      number.i = static_cast<std::int64_t>(0 - significand);
      return number;
    }
  }
  // strtod needs a terminated string, which a view into the input does not promise, hence the
  // copy. Integers that overflowed land here too, so 18446744073709551616 becomes a Float of about
  // 1.8e19.
  std::string text(input_.substr(start, index_ - start));
  number.kind = Number::Kind::Float;
  number.f = std::strtod(text.c_str(), nullptr);
  // `1e400` passes the exponent test above but overflows a double, which strtod reports as
  // infinity. Results too small for a double are accepted.
  if (std::isinf(number.f)) return std::unexpected(error(std::string(kNumberOutOfRange)));
  return number;
}

Result<std::uint16_t> Reader::decode_hex_escape() {
  if (input_.size() - index_ < 4) {
    index_ = input_.size();
    return std::unexpected(error(std::string(kEofString)));
  }
  std::uint16_t value = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    auto c = static_cast<unsigned char>(input_[index_ + k]);
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else {
      ok = false;
      digit = 0;
    }
    value = static_cast<std::uint16_t>(value * 16 + digit);
  }
  index_ += 4;
  if (!ok) return std::unexpected(error(std::string(kInvalidEscape)));
  return value;
}

// Called just after the backslash.
Result<void> Reader::parse_escape(std::string& out) {
  if (index_ >= input_.size()) return std::unexpected(error(std::string(kEofString)));
  char c = input_[index_++];
  switch (c) {
    case '"': out.push_back('"'); return {};
    case '\\': out.push_back('\\'); return {};
    case '/': out.push_back('/'); return {};
    case 'b': out.push_back('\b'); return {};
    case 'f': out.push_back('\f'); return {};
    case 'n': out.push_back('\n'); return {};
    case 'r': out.push_back('\r'); return {};
    case 't': out.push_back('\t'); return {};
    case 'u': break;
    default: return std::unexpected(error(std::string(kInvalidEscape)));
  }
  auto first = decode_hex_escape();
  if (!first) return std::unexpected(first.error());
  std::uint32_t n = *first;
  if (n >= 0xDC00 && n <= 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  if (n < 0xD800 || n > 0xDBFF) {
    push_utf8(n, out);
    return {};
  }
  for (char expected : {'\\', 'u'}) {
    if (index_ >= input_.size()) return std::unexpected(error(std::string(kEofString)));
    char next = input_[index_++];
    if (next != expected) return std::unexpected(error(std::string(kEndOfHexEscape)));
  }
  auto second = decode_hex_escape();
  if (!second) return std::unexpected(second.error());
  std::uint32_t n2 = *second;
  if (n2 < 0xDC00 || n2 > 0xDFFF) return std::unexpected(error(std::string(kLoneSurrogate)));
  // Each half carries ten bits. For D83D DE00 that is 0x3D << 10 | 0x200 = 0xF600, and adding
  // 0x10000 gives 0x1F600; the largest pair gives 0x10FFFF.
  push_utf8((((n - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000, out);
  return {};
}

// Called just after the opening quotation mark.
Result<std::string> Reader::parse_string_body() {
  std::string out;
  bool raw_non_ascii = false;
  while (true) {
    if (index_ >= input_.size()) {
      index_ = input_.size();
      return std::unexpected(error(std::string(kEofString)));
    }
    auto c = static_cast<unsigned char>(input_[index_]);
    if (c == '"') {
      ++index_;
      // Escapes append well-formed UTF-8 by construction, so the check is run only if raw bytes
      // from 0x80 up were copied. It covers the whole decoded string, after the closing quotation
      // mark is consumed.
      if (raw_non_ascii && !text::valid_utf8(out)) return std::unexpected(error(std::string(kInvalidCodePoint)));
      return out;
    }
    if (c == '\\') {
      ++index_;
      if (auto escape = parse_escape(out); !escape) return std::unexpected(escape.error());
    } else if (c < 0x20) {
      ++index_;
      return std::unexpected(error(std::string(kControlCharacter)));
    } else {
      if (c >= 0x80) raw_non_ascii = true;
      out.push_back(static_cast<char>(c));
      ++index_;
    }
  }
}

// Names the value found where another type was expected. To quote a scalar it has to consume it,
// and one that is itself malformed yields its own error in place of the type mismatch. Arrays and
// objects are named by their bracket and left unread.
Error Reader::peek_invalid_type(std::string_view expected) {
  auto next = peek_nonspace();
  std::string found;
  switch (next.value_or(0)) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r.error();
      found = "null";
      break;
    case 't':
      eat();
      if (auto r = parse_ident("rue"); !r) return r.error();
      found = describe::unexpected_bool(true);
      break;
    case 'f':
      eat();
      if (auto r = parse_ident("alse"); !r) return r.error();
      found = describe::unexpected_bool(false);
      break;
    case '-': {
      eat();
      auto number = parse_number(false);
      if (!number) return number.error();
      found = number->unexpected();
      break;
    }
    case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
      auto number = parse_number(true);
      if (!number) return number.error();
      found = number->unexpected();
      break;
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return s.error();
      found = describe::unexpected_string(*s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return peek_error(std::string(kExpectedValue));
  }
  return fix(Error{describe::invalid_type(found, expected), {}});
}

Result<std::string> Reader::read_string(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '"') return std::unexpected(peek_invalid_type(expected));
  eat();
  return parse_string_body();
}

// Tells a wrong value from a wrong type: `-5` is an integer and gives an invalid value, while
// `1.5`, `-0` and integers too large for 64 bits arrive as Float and give an invalid type.
Result<std::uint64_t> Reader::read_u64(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_invalid_type(expected));
  bool positive = *next != '-';
  if (!positive) eat();
  auto number = parse_number(positive);
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned: return number->u;
    case Number::Kind::Signed:
      return std::unexpected(fix(Error{describe::invalid_value(number->unexpected(), expected), {}}));
    case Number::Kind::Float: break;
  }
  return std::unexpected(fix(Error{describe::invalid_type(number->unexpected(), expected), {}}));
}

Result<bool> Reader::read_bool(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == 't') {
    eat();
    if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
    return true;
  }
  if (*next == 'f') {
    eat();
    if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
    return false;
  }
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> Reader::read_unit(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == 'n') {
    eat();
    return parse_ident("ull");
  }
  return std::unexpected(peek_invalid_type(expected));
}

Result<void> Reader::parse_object_colon() {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*next != ':') return std::unexpected(peek_error(std::string(kExpectedColon)));
  eat();
  return {};
}

// Consumes the closing bracket once the elements are done. read_struct stops after its last field
// without looking further, so surplus shows up here: for two fields, `[1,2,]` is a trailing comma
// and `[1,2,3]` trailing characters.
Result<void> Reader::end_seq() {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofList)));
  if (*next == ']') {
    eat();
    return {};
  }
  if (*next == ',') {
    eat();
    auto after = peek_nonspace();
    if (after && *after == ']') return std::unexpected(peek_error(std::string(kTrailingComma)));
  }
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

// Expects the brace at which map_next_key stopped. The other branches are reached after a body
// that failed midway, whose own error read_struct reports first.
Result<void> Reader::end_map() {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofObject)));
  if (*next == '}') {
    eat();
    return {};
  }
  if (*next == ',') return std::unexpected(peek_error(std::string(kTrailingComma)));
  return std::unexpected(peek_error(std::string(kTrailingCharacters)));
}

namespace {

// The next element of an array: true when one follows (reader at it), false at the end.
// Without name_trailing_comma, a comma before the closing bracket is left for the element's
// read, which names it as the value that is missing there.
Result<bool> seq_next(Reader& r, bool& first, bool name_trailing_comma = true) {
  auto next = r.peek_nonspace();
  if (!next) return std::unexpected(r.peek_error(std::string(kEofList)));
  if (*next == ']') return false;
  // A comma is taken only between elements. In `[,1]` it stays in place, so this reports an
  // element and the element's read meets the comma.
  if (*next == ',' && !first) {
    r.eat();
    next = r.peek_nonspace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(r.peek_error(std::string(kExpectedListCommaOrEnd)));
  }
  if (!next) return std::unexpected(r.peek_error(std::string(kEofValue)));
  if (*next == ']' && name_trailing_comma) return std::unexpected(r.peek_error(std::string(kTrailingComma)));
  return true;
}

// The next key of an object (reader just past it), or nullopt at the closing brace. Without
// name_trailing_comma, a comma before the closing brace is named as the key missing there.
Result<std::optional<std::string>> map_next_key(Reader& r, bool& first,
                                                const std::function<Result<std::string>()>& read_key,
                                                bool name_trailing_comma = true) {
  auto next = r.peek_nonspace();
  if (!next) return std::unexpected(r.peek_error(std::string(kEofObject)));
  if (*next == '}') return std::optional<std::string>{};
  if (*next == ',' && !first) {
    r.eat();
    next = r.peek_nonspace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(r.peek_error(std::string(kExpectedObjectCommaOrEnd)));
  }
  if (!next) return std::unexpected(r.peek_error(std::string(kEofValue)));
  // read_key is called with the reader still at the opening quotation mark, which it must consume
  // itself.
  if (*next == '"') {
    auto key = read_key();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (*next == '}' && name_trailing_comma) return std::unexpected(r.peek_error(std::string(kTrailingComma)));
  return std::unexpected(r.peek_error(std::string(kKeyMustBeString)));
}

}  // namespace

Result<void> Reader::read_array(const std::function<Result<void>(Reader&)>& element, std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '[') return std::unexpected(peek_invalid_type(expected));
  if (auto depth = enter(); !depth) return depth;
  eat();
  // The loop's outcome is held back so that leave() and end_seq() run on both paths. An element
  // error without a position is placed by fix() only after end_seq() has run, and it takes
  // precedence over an error from there.
  Result<void> ret = [&]() -> Result<void> {
    bool first = true;
    while (true) {
      auto more = seq_next(*this, first);
      if (!more) return std::unexpected(more.error());
      if (!*more) return {};
      if (auto r = element(*this); !r) return r;
    }
  }();
  leave();
  auto end = end_seq();
  if (!ret) return std::unexpected(fix(ret.error()));
  if (!end) return std::unexpected(fix(end.error()));
  return {};
}

// Reads a struct from an object, with keys in any order, or from an array that gives the fields by
// position. The array form does not consult the optional flag, so a short array fails even if the
// absent fields are optional.
Result<void> Reader::read_struct(std::string_view expected, std::span<const Field> fields) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  Result<void> ret;
  Result<void> end;
  if (*next == '[') {
    if (auto depth = enter(); !depth) return depth;
    eat();
    auto with_length = fmt::format("{} with {} element{}", expected, fields.size(), fields.size() == 1 ? "" : "s");
    ret = [&]() -> Result<void> {
      bool first = true;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        auto more = seq_next(*this, first);
        if (!more) return std::unexpected(more.error());
        // i is the number of elements read so far: `[1]` for two fields gives a length of 1. The
        // error gets its position below, once the closing bracket is consumed, at column 3 here.
        if (!*more) return std::unexpected(Error{describe::invalid_length(i, with_length), {}});
        if (auto r = fields[i].read(*this); !r) return r;
      }
      return {};
    }();
    leave();
    end = end_seq();
  } else if (*next == '{') {
    if (auto depth = enter(); !depth) return depth;
    eat();
    ret = [&]() -> Result<void> {
      std::vector<bool> seen(fields.size(), false);
      bool first = true;
      while (true) {
        auto key = map_next_key(*this, first, [&]() -> Result<std::string> {
          eat();
          return parse_string_body();
        });
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        auto it = std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.name == **key; });
        // Unknown keys are skipped, but their values must still be valid JSON; a repeated unknown
        // key is not noticed.
        if (it == fields.end()) {
          if (auto colon = parse_object_colon(); !colon) return colon;
          if (auto skipped = ignore_value(); !skipped) return skipped;
          continue;
        }
        auto index = static_cast<std::size_t>(it - fields.begin());
        // Tested before the value is read, so the first value stays in its target.
        if (seen[index]) return std::unexpected(Error{describe::duplicate_field(it->name), {}});
        seen[index] = true;
        if (auto colon = parse_object_colon(); !colon) return colon;
        if (auto r = it->read(*this); !r) return r;
      }
      // The first absent required field, in the order of fields, is the one named. For `{}` the
      // error is placed at column 2, since end_map() consumes the brace before fix() looks at the
      // index.
      for (std::size_t i = 0; i < fields.size(); ++i)
        if (!seen[i] && !fields[i].optional)
          return std::unexpected(Error{describe::missing_field(fields[i].name), {}});
      return {};
    }();
    leave();
    end = end_map();
  } else {
    return std::unexpected(peek_invalid_type(expected));
  }
  if (!ret) return std::unexpected(fix(ret.error()));
  if (!end) return std::unexpected(fix(end.error()));
  return {};
}

// Returns the variant's index in variants. A bare string can name a unit variant only; the object
// form `{"A": ...}` holds one key, whose value goes to read_content, or must be `null` for a unit
// variant.
Result<std::size_t> Reader::read_enum(std::span<const Variant> variants,
                                      const std::function<Result<void>(std::size_t, Reader&)>& read_content,
                                      std::string_view expected) {
  std::vector<std::string_view> names;
  names.reserve(variants.size());
  for (const auto& v : variants) names.push_back(v.name);
  auto identifier = [&]() -> Result<std::size_t> {
    auto name = read_string("variant identifier");
    if (!name) return std::unexpected(name.error());
    for (std::size_t i = 0; i < variants.size(); ++i)
      if (variants[i].name == *name) return i;
    return std::unexpected(fix(Error{describe::unknown_variant(*name, names), {}}));
  };

  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next == '"') {
    auto index = identifier();
    if (!index) return index;
    switch (variants[*index].kind) {
      case VariantKind::Unit: return index;
      case VariantKind::Newtype:
        return std::unexpected(fix(Error{describe::invalid_type("unit variant", "newtype variant"), {}}));
      case VariantKind::Struct:
        return std::unexpected(fix(Error{describe::invalid_type("unit variant", "struct variant"), {}}));
    }
    return index;
  }
  if (*next != '{') return std::unexpected(peek_invalid_type(expected));
  if (auto depth = enter(); !depth) return std::unexpected(depth.error());
  eat();
  auto index = identifier();
  if (!index) return index;
  if (auto colon = parse_object_colon(); !colon) return std::unexpected(colon.error());
  // read_content must consume exactly the variant's value, since the code after it expects the
  // closing brace. An error it returns without a position is placed where it stopped.
  auto content = variants[*index].kind == VariantKind::Unit ? read_unit() : read_content(*index, *this);
  if (!content) return std::unexpected(fix(content.error()));
  leave();
  auto close = peek_nonspace();
  if (!close) return std::unexpected(error(std::string(kEofObject)));
  // One key is the limit: in `{"A":null,"B":null}` the comma fails here.
  if (*close != '}') return std::unexpected(error(std::string(kExpectedValue)));
  eat();
  return index;
}

// Checks the value by the same grammar as a read, without keeping it, so an ignored field holding
// `1e400` or a bad escape still fails.
Result<void> Reader::ignore_value() { return walk(nullptr); }

Result<Node> Reader::read_node() {
  Node node;
  if (auto walked = walk(&node); !walked) return std::unexpected(walked.error());
  return node;
}

// The one walk of the grammar for a value of any shape: it fills node when given one and only
// checks the text when not. A skipped value has always named a comma before a closing bracket
// as the value or key missing there, a read one as a trailing comma; both stay so.
Result<void> Reader::walk(Node* node) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  // Start counts the first byte as consumed and end stops at the last, so on one line both columns
  // are inclusive from 1: a lone `"ab"` runs from column 1 to 4.
  if (node != nullptr) node->start = peek_position();
  auto finish = [&]() -> Result<void> {
    if (node != nullptr) node->end = position();
    return {};
  };
  const bool building = node != nullptr;
  switch (*next) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return r;
      // The kind is not assigned for null, so the node keeps the kind a new Node has.
      return finish();
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      if (building) {
        node->kind = Node::Kind::Bool;
        node->boolean = *b;
      }
      return finish();
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      if (building) {
        node->kind = Node::Kind::String;
        node->string = std::move(*s);
      }
      return finish();
    }
    case '[': {
      if (auto depth = enter(); !depth) return depth;
      eat();
      bool first = true;
      while (true) {
        auto more = seq_next(*this, first, building);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        // The recursion grows the item's own lists and not this one, so the pointer holds while
        // the item is walked. It must not be kept past the next emplace_back, which may move the
        // elements.
        Node* item = building ? &node->items.emplace_back() : nullptr;
        if (auto r = walk(item); !r) return r;
      }
      leave();
      if (auto end = end_seq(); !end) return end;
      if (building) node->kind = Node::Kind::Array;
      return finish();
    }
    case '{': {
      if (auto depth = enter(); !depth) return depth;
      eat();
      bool first = true;
      while (true) {
        auto key = map_next_key(
            *this, first,
            [&]() -> Result<std::string> {
              eat();
              return parse_string_body();
            },
            building);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto colon = parse_object_colon(); !colon) return colon;
        // Members are appended in text order with no test for repeats, so `{"a":1,"a":2}` keeps
        // both.
        Node* value = building ? &node->members.emplace_back(Member{std::move(**key), Node{}}).value : nullptr;
        if (auto r = walk(value); !r) return r;
      }
      leave();
      if (auto end = end_map(); !end) return end;
      if (building) node->kind = Node::Kind::Object;
      return finish();
    }
    default: break;
  }
  // The other starts were handled above. The sign is eaten before the call because
  // parse_number(false) expects to stand just after it.
  if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_error(std::string(kExpectedValue)));
  bool positive = *next != '-';
  if (!positive) eat();
  auto number = parse_number(positive);
  if (!number) return std::unexpected(number.error());
  if (building) {
    switch (number->kind) {
      case Number::Kind::Unsigned:
        node->kind = Node::Kind::Unsigned;
        node->unsigned_value = number->u;
        break;
      case Number::Kind::Signed:
        node->kind = Node::Kind::Signed;
        node->signed_value = number->i;
        break;
      case Number::Kind::Float:
        node->kind = Node::Kind::Float;
        node->float_value = number->f;
        break;
    }
  }
  return finish();
}

// Skips trailing whitespace and accepts only the end of input, so `1 2` fails here though its
// first value reads well.
Result<void> Reader::end() {
  if (peek_nonspace()) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

namespace {
// Makes a field reader out of a typed read. The target is captured by reference and must outlive
// the returned function; it is assigned only when the read succeeds, so a failed read leaves its
// earlier value.
template <class T, class Read>
std::function<Result<void>(Reader&)> store(T& target, Read read) {
  return [&target, read](Reader& r) -> Result<void> {
    auto value = read(r);
    if (!value) return std::unexpected(value.error());
    target = std::move(*value);
    return {};
  };
}
}  // namespace

// The into overloads fit both a Field's read and the element callback of read_array, and the
// target's type selects the typed read.
std::function<Result<void>(Reader&)> into(std::string& target) {
  return store(target, [](Reader& r) { return r.read_string(); });
}
std::function<Result<void>(Reader&)> into(std::uint64_t& target) {
  return store(target, [](Reader& r) { return r.read_u64(); });
}
std::function<Result<void>(Reader&)> into(bool& target) {
  return store(target, [](Reader& r) { return r.read_bool(); });
}
// The whole optional is handed to store, so a successful read replaces whatever the target held.
std::function<Result<void>(Reader&)> into(std::optional<std::string>& target) {
  return store(target, [](Reader& r) {
    return r.read_optional<std::string>([](Reader& x) { return x.read_string(); });
  });
}
std::function<Result<void>(Reader&)> into(std::optional<std::uint64_t>& target) {
  return store(target, [](Reader& r) {
    return r.read_optional<std::uint64_t>([](Reader& x) { return x.read_u64(); });
  });
}
// Replaces the vector as a whole instead of appending, and leaves it as it was if the read fails.
std::function<Result<void>(Reader&)> into(std::vector<std::string>& target) {
  return store(target, [](Reader& r) {
    return r.read_seq<std::string>([](Reader& x) { return x.read_string(); });
  });
}

// The strings and keys in the tree are decoded copies, so escapes are already resolved in them.
Result<Node> parse(std::string_view input) {
  return read_all(input, [](Reader& r) { return r.read_node(); });
}

}  // namespace vantory::json
