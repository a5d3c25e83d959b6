#pragma once
// Keeps the log lines about refused connections few: any local user can connect to the socket,
// and each refusal would otherwise add a line. Per peer user, the first refusal of a window is
// logged; the rest of that window are only counted, and the count is logged as one line when the
// window ends (or, at the latest, with that user's next logged refusal).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vantory::helper {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  // A peer: its uid, or nothing when its credentials could not be read.
  using Peer = std::optional<uid_t>;

  // Users beyond max_tracked at one time share one count.
  explicit RefusalLog(std::chrono::milliseconds window, std::size_t max_tracked = 64)
      : window_(window), max_tracked_(max_tracked) {}

  // One refused connection at now: whether its own line is to be logged. The counts of windows
  // that have ended come first in *summaries.
  bool refused(Peer peer, Clock::time_point now, std::vector<std::string>& summaries);

  // The count lines of every window that has ended by now (windows are forgotten then).
  std::vector<std::string> flush(Clock::time_point now);

  // When the earliest open window ends, if any is open.
  std::optional<Clock::time_point> next_deadline() const;

 private:
  struct Key {
    int kind;  // 0 a user, 1 unreadable credentials, 2 the shared count of the users beyond the cap
    uid_t uid;
    auto operator<=>(const Key&) const = default;
  };
  struct Window {
    Clock::time_point ends;
    std::uint64_t left_out = 0;
  };
  static std::string summary(const Key& key, std::uint64_t left_out);

  std::chrono::milliseconds window_;
  std::size_t max_tracked_;
  std::map<Key, Window> windows_;
};

}  // namespace vantory::helper
