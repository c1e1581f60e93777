#pragma once

// A mutual-exclusion lock over a value that remembers a fault. C++ mutexes do not poison: this
// one marks itself when a fault (any exception other than the ordinary Failure refusal) unwinds
// out of a holder, and every later user gets the caller's fixed "unavailable" text instead.

#include "support/failure.h"

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace vexul {

template <typename T = std::monostate>
class PoisonableMutex {
 public:
  template <typename... Args>
  explicit PoisonableMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableMutex(const PoisonableMutex&) = delete;
  PoisonableMutex& operator=(const PoisonableMutex&) = delete;

  // Waits for the lock and runs fn(value). A poisoned lock throws Failure(poisoned_text) without
  // running fn. A Failure thrown by fn passes through; any other exception poisons the lock first.
  template <typename F>
  decltype(auto) with_lock(std::string_view poisoned_text, F&& fn) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (poisoned_) throw Failure(std::string(poisoned_text));
    try {
      return std::forward<F>(fn)(value_);
    } catch (const Failure&) {
      throw;
    } catch (...) {
      poisoned_ = true;
      throw;
    }
  }

  bool poisoned() {
    std::lock_guard<std::mutex> hold(mutex_);
    return poisoned_;
  }

  // Marks the lock as if a holder had failed (tests, and callers that detect a fault themselves).
  void poison() {
    std::lock_guard<std::mutex> hold(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vexul
