// The blocking pool: quiet work stays on the thread that went idle last, busy work gets threads
// up to the limit and then queues, and stopping drops what has not started.
#include "app/runtime/blocking_pool.hpp"

#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantory::app {
namespace {

using namespace std::chrono_literals;
constexpr auto kLimit = 30s;  // a bound on every wait, never reached on a working pool

// Until every thread of the pool waits for work again.
void wait_until_idle(const BlockingPool& pool) {
  const auto end = std::chrono::steady_clock::now() + kLimit;
  while (pool.idle_threads() != pool.threads()) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the pool's threads never all went idle";
    std::this_thread::sleep_for(1ms);
  }
}

// Posts a task once the pool is idle and waits for it; the id of the thread that ran it.
std::thread::id run_one(BlockingPool& pool) {
  wait_until_idle(pool);
  auto done = std::make_shared<std::promise<std::thread::id>>();
  auto ran = done->get_future();
  pool.post([done] { done->set_value(std::this_thread::get_id()); });
  EXPECT_EQ(ran.wait_for(kLimit), std::future_status::ready);
  return ran.get();
}

TEST(BlockingPool, WorkOneAtATimeStaysOnOneThread) {
  BlockingPool pool(64);
  std::set<std::thread::id> seen;
  for (int i = 0; i < 50; ++i) seen.insert(run_one(pool));
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(pool.threads(), 1u);
}

TEST(BlockingPool, BusyThreadsUpToTheLimitThenTheQueue) {
  constexpr std::size_t kThreads = 4;
  BlockingPool pool(kThreads);
  std::latch all_started(kThreads);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (std::size_t i = 0; i < kThreads; ++i)
    pool.post([&all_started, released] {
      all_started.count_down();
      released.wait();
    });
  // Each of them blocks until all have started: only one thread each gets them there.
  auto started = std::async(std::launch::async, [&] { all_started.wait(); });
  ASSERT_EQ(started.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(pool.threads(), kThreads);

  // One more waits for a free thread rather than starting another.
  std::promise<void> extra_ran;
  auto extra = extra_ran.get_future();
  pool.post([&extra_ran] { extra_ran.set_value(); });
  EXPECT_EQ(pool.threads(), kThreads);
  release.set_value();
  EXPECT_EQ(extra.wait_for(kLimit), std::future_status::ready);

  // Then the one that went idle last takes single tasks again.
  const auto first = run_one(pool);
  EXPECT_EQ(run_one(pool), first);
  EXPECT_EQ(pool.threads(), kThreads);
}

TEST(BlockingPool, StopDropsWhatHasNotStartedAndLetsRunningWorkFinish) {
  BlockingPool pool(1);
  std::promise<void> running, release, finished;
  auto is_running = running.get_future();
  auto is_finished = finished.get_future();
  pool.post([&] {
    running.set_value();
    release.get_future().wait();
    finished.set_value();
  });
  ASSERT_EQ(is_running.wait_for(kLimit), std::future_status::ready);
  auto queued = std::make_shared<bool>(false);
  pool.post([queued] { *queued = true; });
  pool.stop();
  pool.post([queued] { *queued = true; });
  release.set_value();
  pool.join();
  EXPECT_EQ(is_finished.wait_for(0s), std::future_status::ready);
  EXPECT_FALSE(*queued);
}

}  // namespace
}  // namespace vantory::app
