#include "common/json/reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

namespace vantory::json {

namespace {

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

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::uint32_t* cp_out = nullptr) {
  auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len;
  std::uint32_t cp;
  if (b0 < 0x80) {
    if (cp_out) *cp_out = b0;
    return 1;
  } else if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  if (cp_out) *cp_out = cp;
  return len;
}

}  // namespace

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto len = utf8_sequence(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

namespace {

// Shortest round-trip digits of a finite, non-zero double, laid out the way our error texts
// show floating point numbers: 1.5, 100000.0, 0.001, 1e20, 1.5e-7.
std::string format_float(double value) {
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  auto length = static_cast<long>(digits.size());
  long kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  long k = kk - length;
  std::string out = value < 0 ? "-" : "";
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out += digits.substr(1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// A text quoted and escaped for showing in a description.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    auto len = utf8_sequence(s, i, &cp);
    if (len == 0) {  // not UTF-8: show the byte
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[i]));
      ++i;
      continue;
    }
    switch (cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
          out += fmt::format("\\u{{{:x}}}", cp);
        else
          out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

std::string Error::text() const {
  if (position.line == 0) return message;
  return fmt::format("{} at line {} column {}", message, position.line, position.column);
}

// ---------------------------------------------------------------------------------------------
namespace describe {

std::string unexpected_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_float(double value) { return fmt::format("floating point `{}`", format_float(value)); }
std::string unexpected_string(std::string_view value) { return "string " + debug_quoted(value); }
std::string unexpected_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

std::string unexpected(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return unexpected_bool(value.get<bool>());
    case nlohmann::json::value_t::number_unsigned: return unexpected_unsigned(value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return unexpected_signed(value.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return unexpected_float(value.get<double>());
    case nlohmann::json::value_t::string: return unexpected_string(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "byte array";
  }
}

std::string invalid_type(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", unexpected, expected);
}
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string one_of(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string unknown_variant(std::string_view given, std::span<const std::string_view> names) {
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", given);
  return fmt::format("unknown variant `{}`, expected {}", given, one_of(names));
}

}  // namespace describe

Result<std::string> as_string(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::unexpected(Error{describe::invalid_type(describe::unexpected(value), "a string"), {}});
}

Result<std::uint64_t> as_u64(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::unexpected(Error{describe::invalid_value(describe::unexpected_signed(v), "u64"), {}});
  }
  return std::unexpected(Error{describe::invalid_type(describe::unexpected(value), "u64"), {}});
}

Result<bool> as_bool(const nlohmann::ordered_json& value) {
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(Error{describe::invalid_type(describe::unexpected(value), "a boolean"), {}});
}

// ---------------------------------------------------------------------------------------------
const Node* Node::find(std::string_view name) const {
  for (const auto& [key, value] : members)
    if (key == name) return &value;
  return nullptr;
}

nlohmann::ordered_json Node::to_json() const {
  switch (kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return boolean;
    case Kind::Unsigned: return unsigned_value;
    case Kind::Signed: return signed_value;
    case Kind::Float: return float_value;
    case Kind::String: return string;
    case Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : items) out.push_back(item.to_json());
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::ordered_json::object();
      for (const auto& [key, value] : members) out[key] = value.to_json();
      return out;
    }
  }
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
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

Position Reader::peek_position() const {
  Reader probe(input_);
  probe.index_ = std::min(input_.size(), index_ + 1);
  return probe.position();
}

Error Reader::fix(Error e) const {
  if (e.position.line == 0) e.position = position();
  return e;
}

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
    std::int64_t exp = d - '0';
    while (index_ < n && is_digit(static_cast<unsigned char>(input_[index_]))) {
      exp = exp * 10 + (input_[index_] - '0');
      ++index_;
      if (exp > std::numeric_limits<std::int32_t>::max()) {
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
    if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
      number.kind = Number::Kind::Signed;
      number.i = static_cast<std::int64_t>(0 - significand);
      return number;
    }
  }
  std::string text(input_.substr(start, index_ - start));
  number.kind = Number::Kind::Float;
  number.f = std::strtod(text.c_str(), nullptr);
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
      if (raw_non_ascii && !valid_utf8(out)) return std::unexpected(error(std::string(kInvalidCodePoint)));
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

Result<std::int64_t> Reader::read_i64(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_invalid_type(expected));
  bool positive = *next != '-';
  if (!positive) eat();
  auto number = parse_number(positive);
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned:
      if (number->u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(number->u);
      return std::unexpected(fix(Error{describe::invalid_value(number->unexpected(), expected), {}}));
    case Number::Kind::Signed: return number->i;
    case Number::Kind::Float: break;
  }
  return std::unexpected(fix(Error{describe::invalid_type(number->unexpected(), expected), {}}));
}

Result<double> Reader::read_f64(std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_invalid_type(expected));
  bool positive = *next != '-';
  if (!positive) eat();
  auto number = parse_number(positive);
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned: return static_cast<double>(number->u);
    case Number::Kind::Signed: return static_cast<double>(number->i);
    case Number::Kind::Float: return number->f;
  }
  return 0.0;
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
Result<bool> seq_next(Reader& r, bool& first) {
  auto next = r.peek_nonspace();
  if (!next) return std::unexpected(r.peek_error(std::string(kEofList)));
  if (*next == ']') return false;
  if (*next == ',' && !first) {
    r.eat();
    next = r.peek_nonspace();
  } else if (first) {
    first = false;
  } else {
    return std::unexpected(r.peek_error(std::string(kExpectedListCommaOrEnd)));
  }
  if (!next) return std::unexpected(r.peek_error(std::string(kEofValue)));
  if (*next == ']') return std::unexpected(r.peek_error(std::string(kTrailingComma)));
  return true;
}

// The next key of an object (reader just past it), or nullopt at the closing brace.
Result<std::optional<std::string>> map_next_key(Reader& r, bool& first,
                                                const std::function<Result<std::string>()>& read_key) {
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
  if (*next == '"') {
    auto key = read_key();
    if (!key) return std::unexpected(key.error());
    return std::optional<std::string>(std::move(*key));
  }
  if (*next == '}') return std::unexpected(r.peek_error(std::string(kTrailingComma)));
  return std::unexpected(r.peek_error(std::string(kKeyMustBeString)));
}

}  // namespace

Result<void> Reader::read_array(const std::function<Result<void>(Reader&)>& element, std::string_view expected) {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  if (*next != '[') return std::unexpected(peek_invalid_type(expected));
  if (auto depth = enter(); !depth) return depth;
  eat();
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
        if (it == fields.end()) {
          if (auto colon = parse_object_colon(); !colon) return colon;
          if (auto skipped = ignore_value(); !skipped) return skipped;
          continue;
        }
        auto index = static_cast<std::size_t>(it - fields.begin());
        if (seen[index]) return std::unexpected(Error{describe::duplicate_field(it->name), {}});
        seen[index] = true;
        if (auto colon = parse_object_colon(); !colon) return colon;
        if (auto r = it->read(*this); !r) return r;
      }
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
  auto content = variants[*index].kind == VariantKind::Unit ? read_unit() : read_content(*index, *this);
  if (!content) return std::unexpected(fix(content.error()));
  leave();
  auto close = peek_nonspace();
  if (!close) return std::unexpected(error(std::string(kEofObject)));
  if (*close != '}') return std::unexpected(error(std::string(kExpectedValue)));
  eat();
  return index;
}

Result<void> Reader::ignore_value() {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  switch (*next) {
    case 'n': eat(); return parse_ident("ull");
    case 't': eat(); return parse_ident("rue");
    case 'f': eat(); return parse_ident("alse");
    case '-': {
      eat();
      auto number = parse_number(false);
      if (!number) return std::unexpected(number.error());
      return {};
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      return {};
    }
    case '[': {
      if (auto depth = enter(); !depth) return depth;
      eat();
      bool accept_comma = false;
      while (true) {
        auto p = peek_nonspace();
        if (!p) return std::unexpected(peek_error(std::string(kEofList)));
        if (*p == ']') {
          eat();
          break;
        }
        if (accept_comma) {
          if (*p != ',') return std::unexpected(peek_error(std::string(kExpectedListCommaOrEnd)));
          eat();
        }
        if (auto item = ignore_value(); !item) return item;
        accept_comma = true;
      }
      leave();
      return {};
    }
    case '{': {
      if (auto depth = enter(); !depth) return depth;
      eat();
      bool accept_comma = false;
      while (true) {
        auto p = peek_nonspace();
        if (!p) return std::unexpected(peek_error(std::string(kEofObject)));
        if (*p == '}') {
          eat();
          break;
        }
        if (accept_comma) {
          if (*p != ',') return std::unexpected(peek_error(std::string(kExpectedObjectCommaOrEnd)));
          eat();
        }
        auto q = peek_nonspace();
        if (!q) return std::unexpected(peek_error(std::string(kEofValue)));
        if (*q != '"') return std::unexpected(peek_error(std::string(kKeyMustBeString)));
        eat();
        if (auto key = parse_string_body(); !key) return std::unexpected(key.error());
        if (auto colon = parse_object_colon(); !colon) return colon;
        if (auto value = ignore_value(); !value) return value;
        accept_comma = true;
      }
      leave();
      return {};
    }
    default:
      if (is_digit(*next)) {
        auto number = parse_number(true);
        if (!number) return std::unexpected(number.error());
        return {};
      }
      return std::unexpected(peek_error(std::string(kExpectedValue)));
  }
}

Result<Node> Reader::read_node() { return read_node_at_depth(); }

Result<Node> Reader::read_node_at_depth() {
  auto next = peek_nonspace();
  if (!next) return std::unexpected(peek_error(std::string(kEofValue)));
  Node node;
  node.start = peek_position();
  auto finish = [&]() -> Result<Node> {
    node.end = position();
    return std::move(node);
  };
  switch (*next) {
    case 'n':
      eat();
      if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
      return finish();
    case 't':
    case 'f': {
      auto b = read_bool();
      if (!b) return std::unexpected(b.error());
      node.kind = Node::Kind::Bool;
      node.boolean = *b;
      return finish();
    }
    case '"': {
      eat();
      auto s = parse_string_body();
      if (!s) return std::unexpected(s.error());
      node.kind = Node::Kind::String;
      node.string = std::move(*s);
      return finish();
    }
    case '[': {
      if (auto depth = enter(); !depth) return std::unexpected(depth.error());
      eat();
      bool first = true;
      while (true) {
        auto more = seq_next(*this, first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto item = read_node_at_depth();
        if (!item) return item;
        node.items.push_back(std::move(*item));
      }
      leave();
      if (auto end = end_seq(); !end) return std::unexpected(end.error());
      node.kind = Node::Kind::Array;
      return finish();
    }
    case '{': {
      if (auto depth = enter(); !depth) return std::unexpected(depth.error());
      eat();
      bool first = true;
      while (true) {
        auto key = map_next_key(*this, first, [&]() -> Result<std::string> {
          eat();
          return parse_string_body();
        });
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        if (auto colon = parse_object_colon(); !colon) return std::unexpected(colon.error());
        auto value = read_node_at_depth();
        if (!value) return value;
        node.members.push_back(Member{std::move(**key), std::move(*value)});
      }
      leave();
      if (auto end = end_map(); !end) return std::unexpected(end.error());
      node.kind = Node::Kind::Object;
      return finish();
    }
    default: break;
  }
  if (*next != '-' && !is_digit(*next)) return std::unexpected(peek_error(std::string(kExpectedValue)));
  bool positive = *next != '-';
  if (!positive) eat();
  auto number = parse_number(positive);
  if (!number) return std::unexpected(number.error());
  switch (number->kind) {
    case Number::Kind::Unsigned:
      node.kind = Node::Kind::Unsigned;
      node.unsigned_value = number->u;
      break;
    case Number::Kind::Signed:
      node.kind = Node::Kind::Signed;
      node.signed_value = number->i;
      break;
    case Number::Kind::Float:
      node.kind = Node::Kind::Float;
      node.float_value = number->f;
      break;
  }
  return finish();
}

Result<void> Reader::end() {
  if (peek_nonspace()) return std::unexpected(peek_error(std::string(kTrailingCharacters)));
  return {};
}

namespace {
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

std::function<Result<void>(Reader&)> into(std::string& target) {
  return store(target, [](Reader& r) { return r.read_string(); });
}
std::function<Result<void>(Reader&)> into(std::uint64_t& target) {
  return store(target, [](Reader& r) { return r.read_u64(); });
}
std::function<Result<void>(Reader&)> into(bool& target) {
  return store(target, [](Reader& r) { return r.read_bool(); });
}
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
std::function<Result<void>(Reader&)> into(std::vector<std::string>& target) {
  return store(target, [](Reader& r) {
    return r.read_seq<std::string>([](Reader& x) { return x.read_string(); });
  });
}

Result<Node> parse(std::string_view input) {
  return read_all(input, [](Reader& r) { return r.read_node(); });
}

}  // namespace vantory::json
