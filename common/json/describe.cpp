/*
 * Builds the error texts for JSON values of the wrong type, range, length or name, and reads
 * single values with those texts as their failures. A reader such as as_u64 tests the stored type
 * first; on a mismatch json_value words what was found, and invalid_type or invalid_value joins it
 * to what was expected. Numbers and strings are shown with their content, arrays and objects by
 * kind alone. The functions share no state, so they can be called in any order.
 */
#include "common/json/describe.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "common/text/utf8.hpp"

namespace vantory::json {

namespace {

// Shortest round-trip digits of a finite, non-zero double, laid out the way our error texts
// show floating point numbers: 1.5, 100000.0, 0.001, 1e20, 1.5e-7.
std::string format_float(double value) {
  // Zero has no leading digit to lay out, so it is answered here; signbit tells -0.0 from 0.0,
  // which compare equal.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double:
  // 1.5e-7 comes out as 1.5e-07. The sign is left off here and put back below.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  auto e = sci.find('e');
  // Splits that text into bare digits and an exponent: 1.5e-07 becomes 15 and -7.
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  auto length = static_cast<long>(digits.size());
  long kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  // The value equals digits times 10^k. For 100000 the digits are 1 and exp10 is 5, so kk is 6 and
  // k is 5.
  long k = kk - length;
  std::string out = value < 0 ? "-" : "";
  // Whole numbers of up to 16 digits: 1e15 has kk 16 and is written out with .0, while 1e16 has kk
  // 17 and falls through to the exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // The point falls inside the digits: 1.5 has digits 15 and kk 1, so one digit goes before it.
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Small fractions: 0.001 has kk -2 and gets two zeros after the point. The limit lets 1e-5 (kk
    // -4) through and sends 1e-6 (kk -5) to the exponent form.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    // A single digit needs no point, as in 1e20.
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    // The exponent belongs to the first digit, hence kk - 1: for 1.5e-7, kk is -6 and the text
    // ends in e-7.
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
    char32_t cp = 0;
    auto len = text::utf8_sequence(s, i, &cp);
    if (len == 0) {  // not UTF-8: show the byte
      // A byte 0xff shows as \xff. Moving on by one byte lets decoding resume at the next valid
      // sequence.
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
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        else
          out.append(s.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

}  // namespace

namespace describe {

std::string unexpected_unsigned(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_signed(std::int64_t value) { return fmt::format("integer `{}`", value); }
std::string unexpected_float(double value) { return fmt::format("floating point `{}`", format_float(value)); }
std::string unexpected_string(std::string_view value) { return "string " + debug_quoted(value); }
std::string unexpected_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }

// Signed and unsigned integers get the same wording, so a message does not reveal how the number
// was stored. The default covers the library's binary and discarded values.
std::string json_value(const nlohmann::ordered_json& value) {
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

// For a value of the wrong kind; invalid_value below is for the right kind with content that does
// not fit.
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

// Three names a, b, c give: one of `a`, `b`, `c`. An empty list would leave the phrase without
// names, so unknown_variant answers that case before calling.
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
  return std::unexpected(Error{describe::invalid_type(describe::json_value(value), "a string"), {}});
}

Result<std::uint64_t> as_u64(const nlohmann::ordered_json& value) {
  // Tested first because is_number_integer is also true for unsigned numbers, and values above the
  // signed range must not pass through int64_t.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // A signed number can still be non-negative, for example when code built the value from an
    // int. For -1 the text is: invalid value: integer `-1`, expected u64.
    if (v >= 0) return static_cast<std::uint64_t>(v);
    return std::unexpected(Error{describe::invalid_value(describe::unexpected_signed(v), "u64"), {}});
  }
  // Floating point numbers end here even when whole, so 3.0 is refused as a wrong type.
  return std::unexpected(Error{describe::invalid_type(describe::json_value(value), "u64"), {}});
}

Result<bool> as_bool(const nlohmann::ordered_json& value) {
  // No conversion takes place: 0, 1 and the string "true" are all refused.
  if (value.is_boolean()) return value.get<bool>();
  return std::unexpected(Error{describe::invalid_type(describe::json_value(value), "a boolean"), {}});
}

}  // namespace vantory::json
