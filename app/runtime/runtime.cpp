/*
 * Starts the task threads on one shared io_context and, at shutdown, ends them before the blocking
 * pool is stopped and joined.
 */
#include "app/runtime/runtime.hpp"

namespace vantory::app {

Runtime::Runtime(std::size_t task_threads, std::size_t blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_pool_(blocking_threads) {
  // guard_ keeps run() from returning while nothing is queued.
  for (std::size_t i = 0; i < task_threads; ++i) task_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  guard_.reset();
  io_.stop();
  for (auto& thread : task_threads_)
    if (thread.joinable()) thread.join();
  blocking_pool_.stop();
  blocking_pool_.join();
}

}  // namespace vantory::app
