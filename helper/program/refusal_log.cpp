/*
 * Groups refusals into time windows, kept in one map by kind and uid. Each new refusal first
 * closes the windows that have ended, then either opens a window or raises a counter. Between
 * refusals, next_deadline tells when flush will next have a window to close.
 */
#include "helper/program/refusal_log.hpp"

#include <fmt/format.h>

namespace vantory::helper {

std::string RefusalLog::summary(const Key& key, std::uint64_t left_out) {
  const char* connections = left_out == 1 ? "connection" : "connections";
  switch (key.kind) {
    case 0:
      return fmt::format("... and {} more refused {} from uid {}", left_out, connections, key.uid);
    case 1:
      return fmt::format("... and {} more refused {} whose credentials cannot be read", left_out, connections);
    default:
      return fmt::format("... and {} more refused {} from other users", left_out, connections);
  }
}

std::vector<std::string> RefusalLog::flush(Clock::time_point now) {
  std::vector<std::string> lines;
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (it->second.ends > now) {
      ++it;
      continue;
    }
    if (it->second.left_out > 0) lines.push_back(summary(it->first, it->second.left_out));
    it = windows_.erase(it);
  }
  return lines;
}

bool RefusalLog::refused(Peer peer, Clock::time_point now, std::vector<std::string>& summaries) {
  auto ended = flush(now);
  summaries.insert(summaries.end(), ended.begin(), ended.end());
  Key key = peer ? Key{0, *peer} : Key{1, 0};
  // Ended windows were flushed above, so their places are free again. With a cap of 64, a 65th
  // user falls under the shared key, whose own entry may bring the map to 65.
  if (!windows_.contains(key) && windows_.size() >= max_tracked_) key = Key{2, 0};
  auto it = windows_.find(key);
  if (it == windows_.end()) {
    // The count starts at 0 because this refusal gets its own line: three refusals in one window
    // leave a count of 2. Later ones do not extend the window.
    windows_.emplace(key, Window{now + window_, 0});
    return true;
  }
  ++it->second.left_out;
  return false;
}

std::optional<RefusalLog::Clock::time_point> RefusalLog::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [key, window] : windows_)
    if (!earliest || window.ends < *earliest) earliest = window.ends;
  return earliest;
}

}  // namespace vantory::helper
