#pragma once
// A value behind its own mutex that becomes unusable ("poisoned") when a holder leaves by an
// exception: the value may then be half-changed, so later users must not trust it. Callers
// answer or skip instead of crashing.
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace vantory::daemon {

struct PoisonError {
  std::string message() const { return "poisoned lock: another task failed inside"; }
};

template <class T>
class Locked {
 public:
  explicit Locked(T initial = T{}) : value_(std::move(initial)) {}
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), lock_(std::move(other.lock_)),
          exceptions_(other.exceptions_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }
    T& operator*() { return owner_->value_; }
    T* operator->() { return &owner_->value_; }

   private:
    friend class Locked;
    Guard(Locked* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), exceptions_(std::uncaught_exceptions()) {}
    Locked* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // The guard, or PoisonError once a holder has left by an exception.
  std::expected<Guard, PoisonError> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(PoisonError{});
    return Guard(this, std::move(lock));
  }

  bool poisoned() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return poisoned_;
  }

  // What a failing holder does; lets tests reach the unusable-lock answers.
  void poison() {
    std::lock_guard<std::mutex> lock(mutex_);
    poisoned_ = true;
  }

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;  // written only with mutex_ held
  T value_;
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T>
Shared<T> make_shared_locked(T initial = T{}) {
  return std::make_shared<Locked<T>>(std::move(initial));
}

}  // namespace vantory::daemon
