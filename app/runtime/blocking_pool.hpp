#pragma once
// The pool for blocking work. It starts a thread only when a task finds every running one busy
// (up to its limit), and the thread that went idle last takes the next task. A quiet
// application (a heartbeat, a watcher's look, the account refresh once a minute) so keeps its
// work on one or two threads, instead of handing each task to the next of many idle threads in
// turn, each with a stack and a malloc arena of its own to fault in: the process would grow for
// as long as there were threads it had not yet warmed.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantory::app {

class BlockingPool {
 public:
  using Task = std::move_only_function<void()>;

  explicit BlockingPool(std::size_t limit);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs the task on the thread that went idle last, else on a new thread while fewer than the
  // limit run, else after the tasks queued before it. Ignored once stopped.
  void post(Task task);

  // Tasks not yet started are dropped, running ones finish; idempotent. join then waits for the
  // threads (never call it from one of them).
  void stop();
  void join();

  // The threads started so far, and those of them waiting for work.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  struct Idle {
    std::condition_variable wake;
    bool woken = false;
  };
  void work();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  std::deque<Task> tasks_;
  std::vector<Idle*> idle_;  // the thread that went idle last at the back
  std::vector<std::thread> threads_;
  bool stopped_ = false;
};

}  // namespace vantory::app
