/*
 * Keeps a bounded list of command arrival and answer times in memory. received() appends an entry
 * and returns its index, which the caller hands to answered() to stamp that same entry; entries()
 * turns the list into JSON. One mutex guards the list, and entries are not removed, so an index
 * stays valid.
 */
#include "shell/command_trace.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vantory::shell::detail::command_trace {
namespace {

// The start-up's commands fit many times over; the polls after it are not kept.
constexpr std::size_t kKept = 200;

struct Entry {
  std::string name;
  std::chrono::steady_clock::time_point received;
  std::optional<std::chrono::steady_clock::time_point> answered;
};

std::mutex mutex;
std::vector<Entry> kept;

double ms(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

}  // namespace

std::size_t received(std::string_view name) {
  std::lock_guard lock(mutex);
  // Once 200 entries are kept, the number returned is 200, one past the last index, so answered()
  // ignores it.
  if (kept.size() >= kKept) return kKept;
  kept.push_back({std::string(name), std::chrono::steady_clock::now(), std::nullopt});
  return kept.size() - 1;
}

void answered(std::size_t number) {
  // Read before locking, so a wait for the mutex does not count as answer time.
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex);
  if (number < kept.size() && !kept[number].answered) kept[number].answered = now;
}

Json entries() {
  std::lock_guard lock(mutex);
  Json out = Json::array();
  for (const auto& e : kept)
    out.push_back({{"name", e.name}, {"received_ms", ms(e.received)},
                   {"answered_ms", e.answered ? Json(ms(*e.answered)) : Json()}});
  return out;
}

}  // namespace vantory::shell::detail::command_trace
