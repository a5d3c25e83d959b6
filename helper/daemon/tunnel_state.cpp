/*
 * Keeps the tunnel's view and log ring consistent while readers of older runs may still be
 * writing. Runs are numbered upward, and a run's write takes the field's lock first and checks the
 * number second: what was written before a reset is wiped by it, and what comes after is refused.
 * end_state has to come before end_run, which takes away the run's right to write.
 */
#include "helper/daemon/tunnel_state.hpp"

#include <utility>

#include "common/log/log.hpp"
#include "common/text/escape.hpp"
#include "helper/daemon/openvpn_output.hpp"

namespace vantory::daemon {

std::string bounded_log_message(std::string message) {
  if (message.size() <= protocol::kMaxLogMessageBytes) return message;
  // The marker counts towards the limit. With a limit of 10 and a marker of 3, keep starts at 7;
  // if byte 7 is inside a character that began at byte 6, keep drops to 6 and the whole character
  // goes.
  std::size_t keep = protocol::kMaxLogMessageBytes - protocol::kLogMessageCutMarker.size();
  // Never split a character: step back over continuation bytes (10xxxxxx).
  while (keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
  message.resize(keep);
  message.append(protocol::kLogMessageCutMarker);
  return message;
}

protocol::LogEntry create_log_entry(std::atomic<std::uint64_t>& counter, std::string level, std::string message) {
  protocol::LogEntry entry;
  entry.id = counter.fetch_add(1);
  entry.timestamp = local_timestamp();
  entry.level = std::move(level);
  entry.message = bounded_log_message(std::move(message));
  return entry;
}

void append_to_ring(std::deque<protocol::LogEntry>& ring, protocol::LogEntry entry, std::size_t max) {
  ring.push_back(std::move(entry));
  while (ring.size() > max) ring.pop_front();
}

void TunnelState::forget_learned() {
  if (auto device = detected_vpn_device.lock()) (*device)->reset();
  if (auto ip = detected_vpn_ip.lock()) (*ip)->reset();
}

std::uint64_t TunnelState::begin_run(std::string first_message) {
  // The number moves before anything is reset, so older readers are already shut out. The first
  // run is 1, above the 0 that both the stopped and the ended mark start from.
  const std::uint64_t run = run_.fetch_add(1) + 1;
  set_state(protocol::ConnectionState::Connecting);
  if (auto ring = log_buffer.lock()) {
    (*ring)->clear();
    append_to_ring(**ring, create_log_entry(log_counter, "INFO", text::escape_controls(first_message)), max_logs);
  }
  forget_learned();
  return run;
}

bool TunnelState::append(std::string level, std::string message) {
  auto ring = log_buffer.lock();
  if (!ring) return false;
  append_to_ring(**ring, create_log_entry(log_counter, std::move(level), text::escape_controls(message)), max_logs);
  return true;
}

RunAppend TunnelState::append_for_run(std::uint64_t run, std::string level, std::string message) {
  auto ring = log_buffer.lock();
  if (!ring) {
    log::warn(kDaemonTarget, "Failed to lock logs mutex (poisoned)");
    return RunAppend::Unusable;
  }
  // Checked under the ring's lock: begin_run raises the number before it clears the ring, so an
  // older run's line is either cleared with the rest or refused here.
  if (!is_current(run)) return RunAppend::LaterRun;
  append_to_ring(**ring, create_log_entry(log_counter, std::move(level), std::move(message)), max_logs);
  return RunAppend::Kept;
}

void TunnelState::stop_current_run() {
  stopped_run_.store(run_.load());
  set_state(protocol::ConnectionState::Disconnected);
  forget_learned();
}

void TunnelState::end_run(std::uint64_t run) {
  // Only ever forward: an earlier run ending late must not reopen a later one.
  std::uint64_t seen = ended_run_.load();
  // A failed exchange reloads seen, so the loop ends once the mark is at or past run. With the
  // mark at 5, ending run 4 changes nothing.
  while (seen < run && !ended_run_.compare_exchange_weak(seen, run)) {
  }
}

void TunnelState::set_state(protocol::ConnectionState value) {
  if (auto state = connection_state.lock()) **state = value;
}

TunnelState::Move TunnelState::observe(std::uint64_t run, const Held& held, bool connected, bool error) {
  auto state = connection_state.lock();
  if (!state) return Move::Unusable;
  if (!owns_view(run) || !held()) return Move::None;
  if (connected) {
    **state = protocol::ConnectionState::Connected;
    return Move::Connected;
  }
  // An error after the tunnel is up returns None and leaves the state alone, while a later
  // connected line does replace Error.
  if (error && **state != protocol::ConnectionState::Connected) {
    **state = protocol::ConnectionState::Error;
    return Move::Error;
  }
  return Move::None;
}

bool TunnelState::learn_device(std::uint64_t run, const Held& held, const std::string& device) {
  auto field = detected_vpn_device.lock();
  if (!field || !owns_view(run) || !held()) return false;
  **field = device;
  return true;
}

bool TunnelState::learn_address(std::uint64_t run, const Held& held, const std::string& address, bool keep_known) {
  auto field = detected_vpn_ip.lock();
  if (!field || !owns_view(run) || !held() || (keep_known && **field)) return false;
  **field = address;
  return true;
}

void TunnelState::end_state(std::uint64_t run, const Held& held, protocol::ConnectionState value) {
  if (auto state = connection_state.lock(); state && owns_view(run) && held()) **state = value;
}

// The locks are taken one after another, so a run that starts or stops in between can leave old
// and new values side by side.
TunnelView TunnelState::snapshot() {
  TunnelView view;
  if (auto state = connection_state.lock()) view.state = **state;
  if (auto device = detected_vpn_device.lock()) view.device = **device;
  if (auto ip = detected_vpn_ip.lock()) view.address = **ip;
  return view;
}

}  // namespace vantory::daemon
