/*
 * Checks that a timing override that is not a number leaves the default, and that ms gives a
 * chrono duration.
 */
#include "common/timing/timing.hpp"

#include <gtest/gtest.h>

using vantory::timing::Key;

TEST(Timing, OverridesApplyAndBadEntriesKeepDefaults) {
  EXPECT_EQ(vantory::timing::value(Key::helper_watchdog_interval_ms), 250);
  EXPECT_EQ(vantory::timing::value(Key::watcher_attempts), 70);  // "x" is not a number
  EXPECT_EQ(vantory::timing::ms(Key::helper_heartbeat_limit_ms), std::chrono::seconds(60));
}
