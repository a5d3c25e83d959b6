#pragma once
// Enumerations spelled by one switch with no default: the build stops (-Werror=switch) at an
// enumerator that has no case, so no enumerator falls back to another one's text. The lookups
// and name lists that go the other way are derived from, or checked against, that one switch.
// The enumerators count from 0 in declaration order without gaps; past the last one the
// spelling function answers an empty text.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace vantory::text {

// How many enumerators the spelling function spells.
template <class E, class Spell>
constexpr std::size_t enumerator_count(Spell spell) {
  std::size_t n = 0;
  while (!spell(static_cast<E>(n)).empty()) ++n;
  return n;
}

// The enumerator spelled exactly so (byte for byte), or none.
template <class E, class Spell>
constexpr std::optional<E> enumerator_spelled(std::string_view text, Spell spell) {
  for (std::size_t i = 0;; ++i) {
    const auto name = spell(static_cast<E>(i));
    if (name.empty()) return std::nullopt;
    if (name == text) return static_cast<E>(i);
  }
}

// True when names holds exactly the spellings, in enumerator order (for a static_assert).
template <class E, std::size_t N, class Spell>
constexpr bool spells_in_order(const std::array<std::string_view, N>& names, Spell spell) {
  if (enumerator_count<E>(spell) != N) return false;
  for (std::size_t i = 0; i < N; ++i)
    if (names[i] != spell(static_cast<E>(i))) return false;
  return true;
}

}  // namespace vantory::text
