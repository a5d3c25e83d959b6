/*
 * Reduces version strings to three numbers and orders them by those numbers, so that 1.10.0 counts
 * as newer than 1.9.0.
 */
#include "app/helper_install/version.hpp"

#include <optional>

#include "common/text/number.hpp"
#include "common/text/words.hpp"

namespace vantory::app::helper_install {
namespace {

std::optional<std::uint32_t> read_number(std::string_view part) {
  return text::parse_unsigned<std::uint32_t>(part, text::PlusSign::Accepted);
}

}  // namespace

std::array<std::uint32_t, 3> version_triple(std::string_view version) {
  std::array<std::uint32_t, 3> triple{0, 0, 0};
  std::size_t filled = 0;
  for (auto part : text::split_at(version, '.')) {
    if (filled == triple.size()) break;
    // A part that does not parse takes no slot, so later numbers move up: "1.x.4" gives {1, 4, 0}.
    if (auto number = read_number(part)) triple[filled++] = *number;
  }
  return triple;
}

bool is_version_outdated(std::string_view current, std::string_view expected) {
  return version_triple(current) < version_triple(expected);
}

}  // namespace vantory::app::helper_install
