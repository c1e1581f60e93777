#pragma once

// The time slice between the pages of a sync run's long pulls: once at least five seconds have
// passed since its clock was last set, it runs the push phase and the priority heads pull again,
// on a connection of its own, so queued work does not wait for the end of a long pull; otherwise it
// returns at once. It is the sync engine's only timer and lives for the rest of one run, on the
// run's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace vexul::sqlite {
class Connection;
}

namespace vexul::time_slice {

inline constexpr std::chrono::seconds slice_interval{5};

using Clock = std::chrono::steady_clock;

// The two steps of a slice, handed in by the sync run with everything else they need (gate,
// session, snapshot, cloud connection, progress, the run's shared cells). Each takes the slice's
// own connection.
struct SliceSteps {
  // The push phase: how many operations it delivered, or a Failure that fails the calling pull.
  std::function<std::uint64_t(sqlite::Connection&)> push_pending_operations;
  // The priority heads pull: a failure is logged and passed over.
  std::function<void(sqlite::Connection&)> pull_priority_heads;
};

class SyncTimeSlice {
 public:
  // The clock is first set now. `now` reads the monotonic clock (tests set their own).
  SyncTimeSlice(
      std::filesystem::path database, SliceSteps steps,
      std::function<Clock::time_point()> now = [] { return Clock::now(); });

  // Nothing before the interval; then the database opened (its error's text on failure), the push
  // phase (its failure returned, the clock kept), the heads pull (a failure logged as "priority
  // heads: snapshot unavailable; queues preserved"), the clock restarted. Throws Failure.
  void refresh_priority_heads_if_due();

  // Operations delivered by every slice of the run so far.
  std::uint64_t delivered() const { return delivered_; }

  // The slice as a callable for the pulls that call it between pages.
  std::function<void()> between_pages() {
    return [this] { refresh_priority_heads_if_due(); };
  }

 private:
  std::filesystem::path database_;
  SliceSteps steps_;
  std::function<Clock::time_point()> now_;
  Clock::time_point clock_;
  std::uint64_t delivered_ = 0;
};

}  // namespace vexul::time_slice
