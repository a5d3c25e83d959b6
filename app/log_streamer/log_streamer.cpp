#include "app/log_streamer/log_streamer.hpp"

#include <system_error>

#include <pthread.h>

#include "app/events/event_names.hpp"
#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::log_streamer {
namespace {
constexpr const char* kTarget = "vantory_vpn::log_streamer";
}

nlohmann::ordered_json vpn_logs_payload(const std::vector<protocol::LogEntry>& entries) {
  auto payload = nlohmann::ordered_json::array();
  for (const auto& entry : entries) payload.push_back(protocol::to_json(entry));
  return payload;
}

std::expected<void, std::string> start_log_streamer(std::shared_ptr<EventSink> events,
                                                    std::shared_ptr<LogStreamer> streamer, protocol::HelperClient client) {
  streamer->running = true;
  try {
    auto* raw = streamer.get();
    raw->thread_ = std::thread([events = std::move(events), streamer = std::move(streamer), client = std::move(client)] {
      ::pthread_setname_np(::pthread_self(), "log-streamer");
      streamer->run(*events, client);
    });
  } catch (const std::system_error&) {
    return std::unexpected(std::string("Failed to spawn log streamer thread"));
  }
  return {};
}

void LogStreamer::stop() {
  running = false;
  wake();
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool LogStreamer::stop_within(std::chrono::milliseconds limit) {
  running = false;
  wake();
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return !thread_.joinable();
  {
    std::unique_lock lock(mutex_);
    if (!wakeup_.wait_for(lock, limit, [&] { return finished_; })) return false;
  }
  thread_.join();
  return true;
}

void LogStreamer::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wakeup_.notify_all();
}

void LogStreamer::run(EventSink& events, const protocol::HelperClient& client) {
  log::info(kTarget, "Log streamer thread started");
  while (running) {
    cycle(events, client);
    std::unique_lock lock(mutex_);
    wakeup_.wait_for(lock, timing::ms(timing::Key::log_streamer_interval_ms), [&] { return woken_; });
    woken_ = false;
  }
  std::lock_guard lock(mutex_);
  finished_ = true;
  wakeup_.notify_all();
}

void LogStreamer::cycle(EventSink& events, const protocol::HelperClient& client) {
  if (!client.is_helper_running()) {
    log::debug(kTarget, "Helper is not running, skipping log streaming");
    helper_seen_down_ = true;
    return;
  }
  log::debug(kTarget, "Helper is running, polling for logs");
  // A helper that was down may have restarted, and a restarted helper counts its ids from 1
  // again: ask for everything it keeps (the page keeps each entry once by its id).
  if (helper_seen_down_) {
    last_id = 0;
    last_entry_.reset();
    helper_seen_down_ = false;
  }
  // An id alone cannot tell whether this is still the helper run that sent the last entry: a
  // helper restarted between two cycles counts from 1 again and may already be past that id.
  // So the one request starts one earlier: the last entry must come back first, unchanged,
  // followed by everything newer.
  const auto since = last_id.load();
  const bool check_held = since > 0 && last_entry_.has_value();
  auto reply = client.send_command(protocol::cmd::GetLogsSince{check_held ? since - 1 : since});
  if (!reply) {
    log::debug(kTarget, "Helper communication error: {}", reply.error());
    helper_seen_down_ = true;
    return;
  }
  const auto* logs = std::get_if<protocol::resp::Logs>(&*reply);
  if (logs == nullptr) return;
  if (!check_held) {
    if (!logs->entries.empty()) deliver(events, logs->entries);
    return;
  }
  if (!logs->entries.empty() && logs->entries.front() == *last_entry_) {
    if (logs->entries.size() > 1)
      deliver(events, std::vector<protocol::LogEntry>(logs->entries.begin() + 1, logs->entries.end()));
    return;
  }
  // The last entry is gone but the ids went on past it: the helper emptied its ring for a new
  // connection (a restarted one that dropped its early entries alike). The ring is one run of
  // ids, so it holds nothing at or below the last id: every entry is new, and delivered now.
  if (!logs->entries.empty() && logs->entries.front().id > since) {
    deliver(events, logs->entries);
    return;
  }

  // Gone, and the ids started again: the helper restarted. The next cycle reads everything it
  // keeps.
  log::debug(kTarget, "The helper no longer holds log entry {}, reading its log from the start", since);
  last_id = 0;
  last_entry_.reset();
}

void LogStreamer::deliver(EventSink& events, const std::vector<protocol::LogEntry>& entries) {
  // The last entry of the list, as the helper sends them oldest first.
  last_id = entries.back().id;
  last_entry_ = entries.back();
  if (auto sent = events.try_emit(app::events::kVpnLogs, vpn_logs_payload(entries)); !sent) {
    log::warn(kTarget, "Failed to emit vpn-logs event: {}", sent.error());
    return;
  }
  log::debug(kTarget, "Emitted {} new log entries", entries.size());
}

}  // namespace vantory::app::log_streamer
