#include "app/log_streamer/log_streamer.hpp"

#include <system_error>

#include <pthread.h>

#include "common/log/log.hpp"
#include "common/timing/timing.hpp"

namespace vantory::app::log_streamer {
namespace {
constexpr const char* kTarget = "vantory_vpn::log_streamer";
}

std::expected<void, std::string> start_log_streamer(std::shared_ptr<EventSink> events,
                                                    std::shared_ptr<LogStreamer> streamer, daemon::HelperClient client) {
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

void LogStreamer::wake() {
  std::lock_guard lock(mutex_);
  woken_ = true;
  wakeup_.notify_all();
}

void LogStreamer::run(EventSink& events, const daemon::HelperClient& client) {
  log::info(kTarget, "Log streamer thread started");
  while (running) {
    cycle(events, client);
    std::unique_lock lock(mutex_);
    wakeup_.wait_for(lock, timing::ms(timing::Key::log_streamer_interval_ms), [&] { return woken_; });
    woken_ = false;
  }
}

void LogStreamer::cycle(EventSink& events, const daemon::HelperClient& client) {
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
    helper_seen_down_ = false;
  }
  auto since = last_id.load();
  auto reply = client.send_command(daemon::cmd::GetLogsSince{since});
  if (!reply) {
    log::debug(kTarget, "Helper communication error: {}", reply.error());
    helper_seen_down_ = true;
    return;
  }
  const auto* logs = std::get_if<daemon::resp::Logs>(&*reply);
  if (logs == nullptr) return;
  if (!logs->entries.empty()) return deliver(events, logs->entries);
  if (since == 0) return;

  // Nothing new: make sure the helper's ids have not started again below the last one seen,
  // which would hide every new entry until the ids climbed past it.
  auto newest = client.send_command(daemon::cmd::GetLogs{1});
  if (!newest) return;
  const auto* newest_logs = std::get_if<daemon::resp::Logs>(&*newest);
  if (newest_logs == nullptr) return;
  if (!newest_logs->entries.empty() && newest_logs->entries.front().id >= since) return;
  last_id = 0;
  auto again = client.send_command(daemon::cmd::GetLogsSince{0});
  if (!again) return;
  if (const auto* fresh = std::get_if<daemon::resp::Logs>(&*again); fresh != nullptr && !fresh->entries.empty())
    deliver(events, fresh->entries);
}

void LogStreamer::deliver(EventSink& events, const std::vector<daemon::LogEntry>& entries) {
  // The last entry of the list, as the helper sends them oldest first.
  last_id = entries.back().id;
  auto payload = nlohmann::ordered_json::array();
  for (const auto& entry : entries) payload.push_back(daemon::to_json(entry));
  if (auto sent = events.try_emit("vpn-logs", payload); !sent) {
    log::warn(kTarget, "Failed to emit vpn-logs event: {}", sent.error());
    return;
  }
  log::debug(kTarget, "Emitted {} new log entries", entries.size());
}

}  // namespace vantory::app::log_streamer
