#pragma once
// The helper's stop of an OpenVPN and its process group, for the child it started and for one an
// earlier helper left: SIGTERM to the group; again once `repeat_after` has passed (OpenVPN answers
// the first one by notifying its peer for as long as the profile or the server asked, and a second
// one by cleaning up at once, so its routes are removed inside the grace); SIGKILL to the group
// once `grace` has passed or a question about its end failed.
#include <chrono>
#include <csignal>
#include <thread>

namespace vantory::daemon {

enum class GroupStop { Ended, Killed, SignalFailed };
struct GroupStopped {
  GroupStop how = GroupStop::Ended;
  int error = 0;  // the errno of the failed SIGTERM
};

// Target: send_signal(int) -> std::expected<void, int> (to the whole group), try_wait() ->
// std::expected<std::optional<...>, ...> (a value once it has ended), kill_and_wait().
template <class Target>
GroupStopped stop_process_group(Target& target, std::chrono::milliseconds grace, std::chrono::milliseconds repeat_after) {
  constexpr auto kPoll = std::chrono::milliseconds(20);
  if (auto sent = target.send_signal(SIGTERM); !sent) {
    target.kill_and_wait();
    return {GroupStop::SignalFailed, sent.error()};
  }
  const auto sent_at = std::chrono::steady_clock::now();
  bool repeated = false;
  for (;;) {
    auto ended = target.try_wait();
    if (ended && *ended) return {GroupStop::Ended, 0};
    const auto waited = std::chrono::steady_clock::now() - sent_at;
    if (!ended || waited >= grace) break;
    if (!repeated && waited >= repeat_after) {
      repeated = true;
      (void)target.send_signal(SIGTERM);
    }
    std::this_thread::sleep_for(kPoll);
  }
  target.kill_and_wait();
  return {GroupStop::Killed, 0};
}

}  // namespace vantory::daemon
