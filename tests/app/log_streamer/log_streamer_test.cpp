// The log streamer against a scripted helper, with its pause shortened (see CMakeLists.txt).
#include "app/log_streamer/log_streamer.hpp"

#include <gtest/gtest.h>

#include "tests/support/helper/fake_helper.hpp"

using namespace vantory;
using vantory::app::log_streamer::LogStreamer;
using vantory::testing::eventually;
using vantory::testing::FakeHelper;
namespace resp = vantory::protocol::resp;
namespace cmd = vantory::protocol::cmd;

namespace {

// Keeps a copy of each emitted payload. The streamer emits while the test is still polling, so the
// mutex guards both sides and readers get a snapshot they can walk without holding the lock.
class RecordingSink : public app::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  // Every delivered id, in delivery order.
  std::vector<std::uint64_t> ids() const {
    // Takes no lock here: events() locks the same non-recursive mutex, so holding it around the
    // loop would deadlock. Entries are flattened across events, so a test can check order and
    // duplicates however the lines were batched.
    std::vector<std::uint64_t> out;
    for (const auto& [name, payload] : events())
      for (const auto& entry : payload) out.push_back(entry["id"].get<std::uint64_t>());
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, nlohmann::ordered_json>> events_;
};

// A helper with a log ring; ids from first_id.
struct Ring {
  // Guards all the fields below, which the handler reads while a test changes them. A test that
  // sets a field directly has to take it first.
  std::mutex mutex;
  std::vector<protocol::LogEntry> entries;
  // Makes log requests fail while Ping is still answered, so the helper looks alive but gives no
  // entries.
  bool error_reply = false;
  // GetLogsSince answers that held the entry with this id, counted.
  std::uint64_t count_from = UINT64_MAX;
  // Grows by at most one per answer as long as ids in the ring are unique. With count_from at its
  // default no test entry matches, so it stays 0.
  int counted = 0;

  void add(std::uint64_t id, std::string message = "line") {
    std::lock_guard lock(mutex);
    entries.push_back({id, "2026-01-01 10:00:00", "INFO", std::move(message)});
  }
  void reset() {
    std::lock_guard lock(mutex);
    entries.clear();
  }
  // The whole ring at once, as a helper that restarted between two requests holds it.
  void replace(std::vector<protocol::LogEntry> fresh) {
    // One lock covers the whole exchange, so no request can find the ring empty or half filled, as
    // it could between reset() and a series of add() calls.
    std::lock_guard lock(mutex);
    entries = std::move(fresh);
  }

  FakeHelper::Handler handler() {
    // The handler captures this Ring by pointer, so the Ring must outlive the FakeHelper that uses
    // it. The lock is held for the whole answer, which makes each reply a consistent view of the
    // ring.
    return [this](const protocol::HelperCommand& c) -> std::optional<protocol::HelperResponse> {
      std::lock_guard lock(mutex);
      if (std::holds_alternative<cmd::Ping>(c)) return resp::Pong{};
      if (error_reply) return resp::Error{"Internal error: mutex poisoned (this should never happen)"};
      if (const auto* since = std::get_if<cmd::GetLogsSince>(&c)) {
        resp::Logs out;
        // Strictly greater: with ids 1 to 7, a request since 6 returns entry 7 alone, and a
        // request since 7 returns nothing.
        for (const auto& e : entries)
          if (e.id > since->since_id) out.entries.push_back(e);
        for (const auto& e : out.entries) counted += e.id == count_from ? 1 : 0;
        return out;
      }
      if (const auto* get = std::get_if<cmd::GetLogs>(&c)) {
        resp::Logs out;
        // Walks backwards, so this reply is newest first, unlike GetLogsSince, which keeps ring
        // order. Without a limit it stops at 100 entries.
        for (auto it = entries.rbegin(); it != entries.rend() && out.entries.size() < get->limit.value_or(100); ++it)
          out.entries.push_back(*it);
        return out;
      }
      return resp::Error{"unexpected"};
    };
  }
};

class LogStreamerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The streamer stops while the helper still exists, and the helper goes before ring_, which
    // its handler points into.
    streamer_->stop();
    helper_.reset();
  }
  void start() {
    // A failed assertion here only leaves start(), not the test that called it.
    ASSERT_TRUE(app::log_streamer::start_log_streamer(sink_, streamer_, protocol::HelperClient(helper_->socket_path())));
  }
  std::vector<std::uint64_t> since_ids() const {
    std::vector<std::uint64_t> out;
    // Keeps the order of the recorded commands and skips other kinds, so index n is the nth
    // GetLogsSince request.
    for (const auto& c : helper_->commands())
      if (const auto* s = std::get_if<cmd::GetLogsSince>(&c)) out.push_back(s->since_id);
    return out;
  }

  // Must stay declared before helper_, whose initializer takes the handler from it. Members are
  // destroyed in reverse order, so the ring also outlives the helper.
  Ring ring_;
  std::unique_ptr<FakeHelper> helper_ = std::make_unique<FakeHelper>(ring_.handler());
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<LogStreamer> streamer_ = std::make_shared<LogStreamer>();
};

TEST_F(LogStreamerTest, FirstCycleDeliversEverythingOnceOldestFirst) {
  for (std::uint64_t id = 1; id <= 7; ++id) ring_.add(id, "line " + std::to_string(id));
  start();
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 1; }, std::chrono::milliseconds(150)))
      << "the first cycle runs without the pause";
  auto [name, payload] = sink_->events().front();
  EXPECT_EQ(name, "vpn-logs");
  EXPECT_EQ(payload.size(), 7u);
  EXPECT_EQ(payload[0].dump(), R"({"id":1,"timestamp":"2026-01-01 10:00:00","level":"INFO","message":"line 1"})");
  EXPECT_EQ(streamer_->last_id.load(), 7u);
  ASSERT_TRUE(eventually([&] { return since_ids().size() >= 3; }));
  // One request a cycle, from one before the last entry delivered: that entry must come back
  // unchanged (still the same helper run) ahead of anything newer.
  EXPECT_EQ(since_ids()[0], 0u);
  EXPECT_EQ(since_ids()[1], 6u);
  EXPECT_EQ(since_ids()[2], 6u);

  // The next request since 6 can return 7, 8 and 9. Entry 7 was already delivered and must be
  // dropped, and the sleep below leaves time for a repeat to show up in ids().
  ring_.add(8);
  ring_.add(9);
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_->ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(LogStreamerTest, StoppedHelperEmitsNothingAndKeepsPolling) {
  // Stopped before the streamer starts, so start() must succeed with no helper to talk to.
  helper_->stop();
  start();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(sink_->events().empty());
  helper_->start();
  ring_.add(1);
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 1; }));
}

TEST_F(LogStreamerTest, EmptyAndErrorRepliesChangeNothing) {
  ring_.add(1);
  start();
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 1; }));
  {
    std::lock_guard lock(ring_.mutex);
    ring_.error_reply = true;
  }
  // Long enough for several cycles to meet the error. Neither a new event nor a reset of last_id
  // may result.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink_->events().size(), 1u);
  EXPECT_EQ(streamer_->last_id.load(), 1u);
}

TEST_F(LogStreamerTest, RestartedHelperIsFollowedFromItsFirstId) {
  for (std::uint64_t id = 1; id <= 40; ++id) ring_.add(id);
  start();
  ASSERT_TRUE(eventually([&] { return streamer_->last_id.load() == 40; }));

  // A restart the streamer sees: the helper is down for a cycle.
  helper_->stop();
  ring_.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  // The ring is filled before the helper comes back, so the first answer holds all three lines and
  // they arrive as one event. last_id then falls from 40 to 3: it follows the current run and is
  // not a maximum.
  for (std::uint64_t id = 1; id <= 3; ++id) ring_.add(id, "after restart " + std::to_string(id));
  helper_->start();
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 2; }));
  EXPECT_EQ(sink_->events()[1].second.size(), 3u);
  EXPECT_EQ(streamer_->last_id.load(), 3u);

  // A restart between two cycles: the ids simply start again.
  ring_.reset();
  // The last id is 3, so a request since 2 would not return this entry with id 1. The streamer has
  // to notice that its last entry is gone and read from the start again.
  ring_.add(1, "second restart");
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 3; }));
  EXPECT_EQ(sink_->events()[2].second[0]["message"], "second restart");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink_->events().size(), 3u);
}

// A helper that restarts between two cycles, unseen (it answers every Ping), may hold fewer,
// as many or more entries than the last id delivered: every line of its new run arrives, once,
// whatever the ids say. A ring emptied for a new connection (ids going on) loses nothing either.
TEST(LogStreamerRestart, NoticedByContentLosesNoLine) {
  auto entries = [](std::uint64_t first, std::uint64_t last, const std::string& text) {
    std::vector<protocol::LogEntry> out;
    // The timestamp is the same for every entry, so an old and a new entry with equal ids differ
    // only in their message.
    for (auto id = first; id <= last; ++id)
      out.push_back({id, "2026-01-01 10:00:05", "INFO", text + " " + std::to_string(id)});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<protocol::LogEntry> after;
  };
  const Case cases[] = {
      {"new run past the last id", entries(1, 8, "new run")},
      {"new run exactly at the last id", entries(1, 5, "new run")},
      {"new run below the last id", entries(1, 2, "new run")},
      {"ring emptied for a new connection", entries(6, 7, "same run")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ring ring;
    ring.replace(entries(1, 5, "old run"));
    FakeHelper helper(ring.handler());
    auto sink = std::make_shared<RecordingSink>();
    auto streamer = std::make_shared<LogStreamer>();
    ASSERT_TRUE(app::log_streamer::start_log_streamer(sink, streamer, protocol::HelperClient(helper.socket_path())));
    ASSERT_TRUE(eventually([&] { return streamer->last_id.load() == 5; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));  // a few quiet cycles: nothing more
    ASSERT_EQ(sink->events().size(), 1u);

    ring.replace(c.after);
    ASSERT_TRUE(eventually([&] { return sink->events().size() >= 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    streamer->stop();
    const auto events = sink->events();
    std::vector<std::string> delivered;
    // Event 0 is the old run. The rest are joined because the new lines may come in more than one
    // event.
    for (std::size_t i = 1; i < events.size(); ++i)
      for (const auto& entry : events[i].second) delivered.push_back(entry["message"].get<std::string>());
    std::vector<std::string> expected;
    for (const auto& entry : c.after) expected.push_back(entry.message);
    EXPECT_EQ(delivered, expected);
    // In the third case this means going down from 5 to 2.
    EXPECT_EQ(streamer->last_id.load(), c.after.back().id);
  }
}

// A connect empties the helper's ring and its ids go on: the first cycle that finds the new
// connection's lines delivers them, not the one after it.
TEST_F(LogStreamerTest, ANewConnectionsLinesArriveInTheCycleThatFindsThem) {
  for (std::uint64_t id = 1; id <= 5; ++id) ring_.add(id, "old connection " + std::to_string(id));
  start();
  ASSERT_TRUE(eventually([&] { return streamer_->last_id.load() == 5; }));
  ASSERT_EQ(sink_->events().size(), 1u);
  {
    // Counting and the new contents are set under one lock, so the first answer holding entry 6 is
    // counted. The entries are edited directly because add() and replace() would lock the same
    // mutex again.
    std::lock_guard lock(ring_.mutex);
    ring_.count_from = 6;
    ring_.entries.clear();
    ring_.entries.push_back({6, "2026-01-01 10:00:05", "INFO", "Starting OpenVPN with config: /tmp/new.ovpn"});
    ring_.entries.push_back({7, "2026-01-01 10:00:05", "INFO", "OpenVPN process started (PID: 42)"});
  }
  ASSERT_TRUE(eventually([&] { return sink_->events().size() == 2; }));
  {
    std::lock_guard lock(ring_.mutex);
    // The request since 4 returns 6 and 7, which counts once. After delivery the requests are
    // since 6 and return only 7, so the count stays at 1. Asking again before delivering would
    // have made it 2.
    EXPECT_EQ(ring_.counted, 1) << "delivered a cycle late";
  }
  EXPECT_EQ(sink_->ids(), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(streamer_->last_id.load(), 7u);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink_->events().size(), 2u);
}

}  // namespace

namespace {

// Refuses every payload offered through try_emit. Only that path counts, so an emission through
// emit would leave attempts at 0 and fail the test.
class FailingSink : public app::EventSink {
 public:
  void emit(std::string_view, const nlohmann::ordered_json&) override {}
  std::expected<void, std::string> try_emit(std::string_view, const nlohmann::ordered_json&) override {
    ++attempts;
    return std::unexpected(std::string("window gone"));
  }
  // Atomic because it is raised during the streamer's emission while the test polls it.
  std::atomic<int> attempts{0};
};

TEST(LogStreamerEmit, AFailedEmissionIsNotOfferedAgain) {
  Ring ring;
  ring.add(1);
  ring.add(2);
  FakeHelper helper(ring.handler());
  auto sink = std::make_shared<FailingSink>();
  auto streamer = std::make_shared<LogStreamer>();
  ASSERT_TRUE(app::log_streamer::start_log_streamer(sink, streamer, protocol::HelperClient(helper.socket_path())));
  ASSERT_TRUE(eventually([&] { return sink->attempts == 1; }));
  // Gives later cycles time to offer the lines again. Both entries went out in the single attempt,
  // and last_id moves to 2 although it failed, so lines the sink refuses are dropped, not queued.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(sink->attempts, 1);
  EXPECT_EQ(streamer->last_id.load(), 2u);
  streamer->stop();
}

}  // namespace
