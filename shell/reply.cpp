/*
 * Copies of a Reply share one State, whose flag lets a single answer reach the sink; ok() and
 * fail() both go through answer().
 */
#include <atomic>

#include "shell/shell.hpp"

namespace vantory::shell {

struct Reply::State {
  explicit State(Sink s) : sink(std::move(s)) {}
  ~State() {
    // Nobody answered: the page's promise must still settle.
    if (!done.exchange(true) && sink) sink(std::unexpected(std::string("The command ended without an answer.")));
  }
  Sink sink;
  std::atomic<bool> done{false};
};

Reply::Reply(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::answer(Result<Json> result) const {
  // exchange() sets the flag and returns its old value in one step, so two threads can't both get
  // past.
  if (state_->done.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(result));
}

void Reply::ok(Json value) const { answer(std::move(value)); }

void Reply::fail(std::string message) const { answer(std::unexpected(std::move(message))); }

bool Reply::answered() const { return state_->done.load(); }

}  // namespace vantory::shell
