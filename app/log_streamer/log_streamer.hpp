#pragma once
// Pushes the helper's new log entries to the page as the event "vpn-logs", oldest first, from a
// thread of its own that asks the helper every few seconds for the entries after the last one
// delivered. Its requests also count as contact for the helper's watchdog.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/events/event_sink.hpp"
#include "helper/protocol/helper_client.hpp"

namespace vantory::app::log_streamer {

struct LogStreamer {
  // id of the last entry delivered; the next request asks for the entries after it. Set back to
  // 0 when the helper's ids start again (after a restart of the helper).
  std::atomic<std::uint64_t> last_id{0};
  std::atomic<bool> running{false};

  // Ends the thread after its current cycle and waits for it (tests; the application lets it
  // run for the life of the process).
  void stop();

  // Ends the thread after its current cycle and waits at most limit for it (leaving the
  // application). True when the thread has ended and been joined.
  bool stop_within(std::chrono::milliseconds limit);

  // Runs one cycle at once instead of waiting out the pause (tests).
  void wake();

 private:
  friend std::expected<void, std::string> start_log_streamer(std::shared_ptr<EventSink>, std::shared_ptr<LogStreamer>,
                                                             protocol::HelperClient);
  void run(EventSink& events, const protocol::HelperClient& client);
  void cycle(EventSink& events, const protocol::HelperClient& client);
  void deliver(EventSink& events, const std::vector<protocol::LogEntry>& entries);

  std::mutex mutex_;
  std::condition_variable wakeup_;
  bool woken_ = false;
  bool finished_ = false;
  bool helper_seen_down_ = false;
  // The last entry delivered, as the helper sent it (the streamer thread only).
  std::optional<protocol::LogEntry> last_entry_;
  std::thread thread_;
};

// The payload of one "vpn-logs" event: the entries as the helper sent them, each with its id.
nlohmann::ordered_json vpn_logs_payload(const std::vector<protocol::LogEntry>& entries);

// Sets running and starts the thread "log-streamer", which keeps events alive; returns at once.
// Error: "Failed to spawn log streamer thread".
std::expected<void, std::string> start_log_streamer(std::shared_ptr<EventSink> events, std::shared_ptr<LogStreamer> streamer,
                                                    protocol::HelperClient client = protocol::HelperClient());

}  // namespace vantory::app::log_streamer
