#pragma once
// The application's asynchronous runtime: a small pool that runs short tasks and timers, and a
// separate, larger pool for blocking work (helper exchanges, outside programs, sudo prompts that
// wait for a person), so that blocking work can never starve the short tasks.
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <type_traits>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/runtime/blocking_pool.hpp"

namespace vantory::app {

class Runtime {
 public:
  explicit Runtime(std::size_t task_threads = 4, std::size_t blocking_threads = 64);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The task pool's context, for timers (asio::steady_timer) and strands.
  asio::io_context& io() { return io_; }

  // Runs a short task on the task pool.
  template <class F>
  void spawn(F&& f) {
    asio::post(io_, std::forward<F>(f));
  }

  // Runs blocking work on the blocking pool; the future holds its result.
  template <class F>
  auto blocking(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
    using Result = std::invoke_result_t<std::decay_t<F>>;
    auto task = std::make_shared<std::packaged_task<Result()>>(std::forward<F>(f));
    auto future = task->get_future();
    blocking_pool_.post([task] { (*task)(); });
    return future;
  }

  // Runs blocking work on the blocking pool without waiting for it.
  template <class F>
  void spawn_blocking(F&& f) {
    blocking_pool_.post(std::forward<F>(f));
  }

  // Stops both pools and joins their threads; idempotent.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> task_threads_;
  BlockingPool blocking_pool_;
  bool stopped_ = false;
};

}  // namespace vantory::app
