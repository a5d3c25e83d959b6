#include "app/helper_install/version.hpp"

#include <optional>

#include "common/text/number.hpp"

namespace vantory::app::helper_install {
namespace {

std::optional<std::uint32_t> read_number(std::string_view part) {
  return text::parse_unsigned<std::uint32_t>(part, text::PlusSign::Accepted);
}

}  // namespace

std::array<std::uint32_t, 3> version_triple(std::string_view version) {
  std::array<std::uint32_t, 3> triple{0, 0, 0};
  std::size_t filled = 0;
  while (filled < triple.size()) {
    auto dot = version.find('.');
    if (auto number = read_number(version.substr(0, dot))) triple[filled++] = *number;
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  return triple;
}

bool is_version_outdated(std::string_view current, std::string_view expected) {
  return version_triple(current) < version_triple(expected);
}

}  // namespace vantory::app::helper_install
