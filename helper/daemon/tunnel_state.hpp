#pragma once
// What the daemon and one run's output readers share about the tunnel: its state, the device
// and address learned from OpenVPN's output, the log ring with its ids, and which run owns
// them. The daemon keeps one TunnelState; each run's readers hold a reference to the same one.
//
// Every field has its own lock, so readers work without the daemon lock. A run owns the view
// (state, device, address) from begin_run until a later run starts, Disconnect marks it
// stopping, or it ends.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "helper/daemon/locked.hpp"
#include "helper/protocol/protocol.hpp"

namespace vantory::daemon {

inline constexpr std::size_t kMaxLogs = protocol::kMaxLogEntries;
inline constexpr const char* kPoisonedText = "Internal error: mutex poisoned (this should never happen)";
inline constexpr const char* kDaemonTarget = "vantory_helper::daemon";

// The message as an entry keeps it: at most kMaxLogMessageBytes bytes, a longer one cut on a
// character boundary and ending in kLogMessageCutMarker.
std::string bounded_log_message(std::string message);

// A complete entry: the next id from the counter, the local time now and the bounded message.
protocol::LogEntry create_log_entry(std::atomic<std::uint64_t>& counter, std::string level, std::string message);

// Appends at the back and drops from the front while the ring holds more than max entries.
void append_to_ring(std::deque<protocol::LogEntry>& ring, protocol::LogEntry entry, std::size_t max = kMaxLogs);

// What a run's entry met: kept, dropped because a later run owns the ring, or an unusable lock.
enum class RunAppend { Kept, LaterRun, Unusable };

// What validation looks at, copied under each field's lock; a field whose lock is unusable is
// left empty.
struct TunnelView {
  std::optional<protocol::ConnectionState> state;
  std::optional<std::string> device;
  std::optional<std::string> address;
};

class TunnelState {
 public:
  TunnelState() = default;
  TunnelState(const TunnelState&) = delete;
  TunnelState& operator=(const TunnelState&) = delete;

  // A new run: from here on the readers of earlier runs touch nothing of this one. The state
  // becomes Connecting, the ring holds only first_message, the device and address are
  // forgotten. Returns the run's number. The daemon's own entries (this one and append's) may
  // carry a request's paths, so their control characters are escaped; OpenVPN's lines
  // (append_for_run) are kept as read.
  std::uint64_t begin_run(std::string first_message);

  // The daemon's own entry (not tied to a run). False when the ring's lock is unusable.
  bool append(std::string level, std::string message);

  // An entry of `run`: the id is taken and the entry appended under the ring's lock, so ids
  // enter the ring in order.
  RunAppend append_for_run(std::uint64_t run, std::string level, std::string message);

  // Disconnect: first marks the latest run stopping, so a reader still working through its
  // output cannot write Connected, a device or an address back, then clears the view.
  void stop_current_run();

  // The run's readers are done with the view.
  void end_run(std::uint64_t run);

  // Whether `run` is the latest. Its lines still reach the ring.
  bool is_current(std::uint64_t run) const { return run_.load() == run; }
  // Whether `run` may still move the state, the device or the address. Check it with the lock
  // of the field about to be written held, so a Disconnect that marks the run stopping and then
  // clears the field is never overwritten.
  bool owns_view(std::uint64_t run) const {
    return is_current(run) && stopped_run_.load() < run && ended_run_.load() < run;
  }

  void set_state(protocol::ConnectionState value);
  TunnelView snapshot();

  // What a run's output teaches is written only while the run owns the view and `held` (the
  // run's own say, e.g. that the helper has not stopped its child) is true; both are checked
  // with the field's lock held.
  using Held = std::function<bool()>;

  // A line of `run` said the tunnel is up or reported an error. Connected wins; an error
  // counts only while the tunnel is not up.
  enum class Move { Unusable, None, Connected, Error };
  Move observe(std::uint64_t run, const Held& held, bool connected, bool error);
  // The device OpenVPN opened. False when nothing was written.
  bool learn_device(std::uint64_t run, const Held& held, const std::string& device);
  // The tunnel's address: the pushed one replaces what is known, the configured one only
  // fills a gap (when keep_known). False when nothing was written.
  bool learn_address(std::uint64_t run, const Held& held, const std::string& address, bool keep_known);
  // How the run ended.
  void end_state(std::uint64_t run, const Held& held, protocol::ConnectionState state);

  Locked<protocol::ConnectionState> connection_state{protocol::ConnectionState::Disconnected};
  Locked<std::deque<protocol::LogEntry>> log_buffer;
  std::atomic<std::uint64_t> log_counter{1};
  Locked<std::optional<std::string>> detected_vpn_device;
  Locked<std::optional<std::string>> detected_vpn_ip;
  std::size_t max_logs = kMaxLogs;

 private:
  void forget_learned();

  std::atomic<std::uint64_t> run_{0};          // the latest run
  std::atomic<std::uint64_t> stopped_run_{0};  // the latest run Disconnect stopped
  std::atomic<std::uint64_t> ended_run_{0};    // the latest run whose readers are done
};

}  // namespace vantory::daemon
