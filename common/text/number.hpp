#pragma once
// Unsigned decimal numbers read from text: the whole text, digits only, no overflow.
#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace vantory::text {

enum class PlusSign {
  Refused,   // digits only
  Accepted,  // one leading "+" before the digits, as version parts and ports are written
};

template <std::unsigned_integral T>
std::optional<T> parse_unsigned(std::string_view text, PlusSign plus = PlusSign::Refused) {
  if (plus == PlusSign::Accepted && text.starts_with('+')) text.remove_prefix(1);
  // from_chars takes no sign for unsigned types; a leading '-' or blank is refused with the rest.
  if (text.empty()) return std::nullopt;
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace vantory::text
