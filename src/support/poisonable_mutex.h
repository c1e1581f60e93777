#pragma once

// A mutual-exclusion lock over a value that remembers a fault. C++ mutexes do not poison: this
// one marks itself when a fault (any exception other than the ordinary Failure refusal) unwinds
// out of a holder, and every later user gets the caller's fixed "unavailable" text instead.
//
// Waiters are served in the order they asked (a ticket lock): a long task that takes the lock
// again and again, one unit of work at a time, can never keep a waiting command out.
//
// A value with a member `drop_on_poison()` (what the lock guards may be half changed by the fault)
// has it called once the lock is poisoned, by the holder that poisons it or by the next one that
// finds it poisoned, always with the lock held.

#include "support/failure.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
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

  // The lock held by one owner until it is destroyed or released. A holder that detects a fault
  // while holding marks the lock with poison() before letting go.
  class Hold {
   public:
    Hold(Hold&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Hold& operator=(Hold&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
      }
      return *this;
    }
    ~Hold() { release(); }
    T& value() const { return owner_->value_; }
    void poison() const {
      owner_->mark_poisoned();
      owner_->drop_value();
    }
    bool held() const { return owner_ != nullptr; }
    void release() {
      if (owner_) std::exchange(owner_, nullptr)->unlock();
    }

   private:
    friend class PoisonableMutex;
    explicit Hold(PoisonableMutex* owner) : owner_(owner) {}
    PoisonableMutex* owner_;
  };

  // Waits for the lock, in arrival order. A poisoned lock is released at once and throws
  // Failure(poisoned_text).
  Hold hold(std::string_view poisoned_text) {
    lock();
    Hold held(this);
    if (is_poisoned()) {
      drop_value();
      held.release();
      throw Failure(std::string(poisoned_text));
    }
    return held;
  }

  // Takes the lock only when it is free now: nobody holds it and nobody waits for it, so a try
  // never jumps the line. Nothing when it is taken; a poisoned lock is released at once and throws
  // Failure(poisoned_text).
  std::optional<Hold> try_hold(std::string_view poisoned_text) {
    {
      std::lock_guard<std::mutex> guard(state_);
      if (next_ticket_ != serving_) return std::nullopt;
      ++next_ticket_;
    }
    Hold held(this);
    if (is_poisoned()) {
      drop_value();
      held.release();
      throw Failure(std::string(poisoned_text));
    }
    return held;
  }

  // Waits for the lock and runs fn(value). A poisoned lock throws Failure(poisoned_text) without
  // running fn. A Failure thrown by fn passes through; any other exception poisons the lock first.
  template <typename F>
  decltype(auto) with_lock(std::string_view poisoned_text, F&& fn) {
    Hold held = hold(poisoned_text);
    try {
      return std::forward<F>(fn)(value_);
    } catch (const Failure&) {
      throw;
    } catch (...) {
      held.poison();
      throw;
    }
  }

  bool poisoned() { return is_poisoned(); }

  // Marks the lock as if a holder had failed (tests, and callers that detect a fault themselves).
  void poison() { mark_poisoned(); }

  // How many callers are waiting for the lock now, besides its holder (tests observe a waiter
  // without sleeping).
  std::uint64_t waiting() {
    std::lock_guard<std::mutex> guard(state_);
    const std::uint64_t in_line = next_ticket_ - serving_;
    return in_line == 0 ? 0 : in_line - 1;
  }

 private:
  void lock() {
    std::unique_lock<std::mutex> guard(state_);
    const std::uint64_t ticket = next_ticket_++;
    turn_.wait(guard, [&] { return serving_ == ticket; });
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> guard(state_);
      ++serving_;
    }
    turn_.notify_all();
  }
  bool is_poisoned() {
    std::lock_guard<std::mutex> guard(state_);
    return poisoned_;
  }
  void mark_poisoned() {
    std::lock_guard<std::mutex> guard(state_);
    poisoned_ = true;
  }
  // With the lock held.
  void drop_value() {
    if constexpr (requires(T & value) { value.drop_on_poison(); }) value_.drop_on_poison();
  }

  std::mutex state_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  bool poisoned_ = false;
  T value_;
};

}  // namespace vexul
