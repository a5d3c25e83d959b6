#include "app/runtime/blocking_pool.hpp"

#include <system_error>
#include <utility>

namespace vantory::app {

BlockingPool::BlockingPool(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

BlockingPool::~BlockingPool() {
  stop();
  join();
}

void BlockingPool::post(Task task) {
  std::lock_guard lock(mutex_);
  if (stopped_) return;
  tasks_.push_back(std::move(task));
  if (!idle_.empty()) {
    Idle* idle = idle_.back();
    idle_.pop_back();
    idle->woken = true;
    idle->wake.notify_one();
    return;
  }
  if (threads_.size() >= limit_) return;  // a running thread takes it when it is done
  try {
    threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // No thread to be had now: the task waits for one that runs already (with none at all it
    // waits for the next post that can start one).
  }
}

void BlockingPool::work() {
  Idle self;
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopped_) return;
    if (!tasks_.empty()) {
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // what it holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    self.woken = false;
    idle_.push_back(&self);
    // Whoever wakes it has taken it off the idle list; stop clears the list itself.
    self.wake.wait(lock, [&] { return self.woken || stopped_; });
  }
}

void BlockingPool::stop() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
    for (Idle* idle : idle_) idle->wake.notify_one();
    idle_.clear();
  }
}

void BlockingPool::join() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(threads_);
  }
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
}

std::size_t BlockingPool::threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

std::size_t BlockingPool::idle_threads() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace vantory::app
