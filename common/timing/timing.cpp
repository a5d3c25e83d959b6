/*
 * Turns the VANTORY_TIMINGS list into an array and looks values up by key. The Key enum is made
 * from the same list, so a key's number is its index here and both stay in step when an entry is
 * added or moved. A test build reads from a copy, which load_overrides adjusts from the
 * environment on the first call and which then stays fixed.
 */
#include "common/timing/timing.hpp"

#include <array>
#include <string_view>

#ifdef VANTORY_TESTING
#include <cstdlib>
#include <limits>
#include <mutex>

#include "common/text/number.hpp"
#include "common/text/words.hpp"
#endif

namespace vantory::timing {
namespace {

struct Entry {
  std::string_view name;
  std::int64_t value;
};

constexpr std::array kDefaults{
#define VANTORY_TIMING_ENTRY(name, value) Entry{#name, value},
    VANTORY_TIMINGS(VANTORY_TIMING_ENTRY)
#undef VANTORY_TIMING_ENTRY
};

#ifdef VANTORY_TESTING
// Applies VANTORY_TEST_TIMINGS once; unknown names and bad numbers are ignored.
std::array<Entry, kDefaults.size()> load_overrides() {
  auto table = kDefaults;
  const char* raw = std::getenv("VANTORY_TEST_TIMINGS");
  if (raw == nullptr) return table;
  for (auto item : text::split_at(raw, ',')) {
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    auto name = item.substr(0, eq);
    auto number = item.substr(eq + 1);
    auto parsed = text::parse_unsigned<std::uint64_t>(number);
    // Values are stored signed, so a number above the int64_t maximum is skipped instead of
    // wrapping.
    if (!parsed || *parsed > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) continue;
    for (auto& entry : table)
      if (entry.name == name) entry.value = static_cast<std::int64_t>(*parsed);
  }
  return table;
}
#endif

}  // namespace

std::int64_t value(Key key) {
#ifdef VANTORY_TESTING
  static const auto table = load_overrides();
  return table[static_cast<std::size_t>(key)].value;
#else
  return kDefaults[static_cast<std::size_t>(key)].value;
#endif
}

}  // namespace vantory::timing
