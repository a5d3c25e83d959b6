// How many lines refused connections cost: one per user per window, then one count.
#include "helper/program/refusal_log.hpp"

#include <gtest/gtest.h>

namespace vantory::helper {
namespace {

using namespace std::chrono_literals;
using Clock = RefusalLog::Clock;
using Lines = std::vector<std::string>;

const Clock::time_point t0 = Clock::time_point{} + 1000h;

TEST(RefusalLog, OneLinePerWindowThenTheCount) {
  RefusalLog log(10s);
  Lines summaries;
  EXPECT_FALSE(log.next_deadline());
  EXPECT_TRUE(log.refused(1001, t0, summaries));
  EXPECT_EQ(log.next_deadline(), t0 + 10s);
  for (int i = 1; i <= 3; ++i) EXPECT_FALSE(log.refused(1001, t0 + i * 1s, summaries));
  EXPECT_TRUE(summaries.empty());
  EXPECT_TRUE(log.flush(t0 + 9999ms).empty());
  EXPECT_EQ(log.flush(t0 + 10s), Lines{"... and 3 more refused connections from uid 1001"});
  EXPECT_FALSE(log.next_deadline());
  // A new window: its first refusal is logged again, with nothing left to count.
  EXPECT_TRUE(log.refused(1001, t0 + 11s, summaries));
  EXPECT_TRUE(summaries.empty());
  EXPECT_TRUE(log.flush(t0 + 30s).empty());
}

TEST(RefusalLog, TheCountComesWithTheNextLoggedRefusalWhenNothingFlushed) {
  RefusalLog log(10s);
  Lines summaries;
  EXPECT_TRUE(log.refused(1001, t0, summaries));
  EXPECT_FALSE(log.refused(1001, t0 + 5s, summaries));
  EXPECT_TRUE(log.refused(1001, t0 + 10s, summaries));
  EXPECT_EQ(summaries, Lines{"... and 1 more refused connection from uid 1001"});
}

TEST(RefusalLog, UsersCountApartAndTheUntrackedShareOneCount) {
  RefusalLog log(10s, 2);
  Lines summaries;
  EXPECT_TRUE(log.refused(1001, t0, summaries));
  EXPECT_TRUE(log.refused(1002, t0, summaries));
  EXPECT_FALSE(log.refused(1001, t0 + 1s, summaries));
  // Beyond two users: the first refusal of the shared window is logged, the rest counted there.
  EXPECT_TRUE(log.refused(1003, t0 + 2s, summaries));
  EXPECT_FALSE(log.refused(1004, t0 + 3s, summaries));
  EXPECT_FALSE(log.refused(1005, t0 + 3s, summaries));
  EXPECT_FALSE(log.refused(std::nullopt, t0 + 4s, summaries));  // no room left for its own window
  EXPECT_TRUE(summaries.empty());
  EXPECT_EQ(log.next_deadline(), t0 + 10s);
  EXPECT_EQ(log.flush(t0 + 10s), Lines{"... and 1 more refused connection from uid 1001"});
  EXPECT_EQ(log.flush(t0 + 12s), Lines{"... and 3 more refused connections from other users"});
}

TEST(RefusalLog, UnreadableCredentialsHaveTheirOwnCount) {
  RefusalLog log(10s);
  Lines summaries;
  EXPECT_TRUE(log.refused(std::nullopt, t0, summaries));
  EXPECT_FALSE(log.refused(std::nullopt, t0, summaries));
  EXPECT_TRUE(log.refused(1001, t0, summaries));
  EXPECT_EQ(log.flush(t0 + 10s), Lines{"... and 1 more refused connection whose credentials cannot be read"});
}

// A flood: however many refusals, the lines stay at two per window.
TEST(RefusalLog, AFloodCostsTwoLinesPerWindow) {
  RefusalLog log(1s);
  Lines summaries;
  std::size_t logged = 0;
  for (int i = 0; i < 100000; ++i)
    if (log.refused(1001, t0 + i * 100us, summaries)) ++logged;
  for (auto& line : log.flush(t0 + 20s)) summaries.push_back(line);
  EXPECT_EQ(logged, 10u);
  EXPECT_EQ(summaries.size(), 10u);
  EXPECT_EQ(summaries.front(), "... and 9999 more refused connections from uid 1001");
}

}  // namespace
}  // namespace vantory::helper
