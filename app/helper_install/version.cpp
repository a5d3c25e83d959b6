#include "app/helper_install/version.hpp"

#include <charconv>
#include <optional>

namespace vantory::app::helper_install {
namespace {

std::optional<std::uint32_t> read_number(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  for (char c : part)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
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
