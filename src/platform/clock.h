#pragma once

// The one clock of the program. Everything that reads the time goes through here, so tests can
// set the time (lock-outs, the 24-hour standing) without waiting for it.

#include <chrono>
#include <cstdint>
#include <functional>

namespace vexul::clock {

using TimePoint = std::chrono::system_clock::time_point;
using Source = std::function<TimePoint()>;

// The current time: the installed source, else the system clock.
TimePoint now();

// Installs a source for the whole process; an empty source goes back to the system clock.
void set_source(Source source);

// True when the clock reads 1970-01-01 UTC or later.
bool time_valid();

// Whole seconds since 1970-01-01 UTC (fraction dropped), or Failure "Relógio inválido" when the
// clock reads before 1970.
std::int64_t unix_seconds_now();

// Installs a source for one scope and puts the system clock back afterwards (tests).
class ScopedSource {
 public:
  explicit ScopedSource(Source source) { set_source(std::move(source)); }
  ~ScopedSource() { set_source({}); }
  ScopedSource(const ScopedSource&) = delete;
  ScopedSource& operator=(const ScopedSource&) = delete;
};

// A settable time in whole Unix seconds, for tests: `FixedTime t{1000}; t.set(1300);`.
class FixedTime {
 public:
  explicit FixedTime(std::int64_t seconds) : seconds_(seconds), scope_([this] { return point(); }) {}
  void set(std::int64_t seconds) { seconds_ = seconds; }
  void advance(std::int64_t seconds) { seconds_ += seconds; }

 private:
  TimePoint point() const { return TimePoint(std::chrono::seconds(seconds_)); }
  std::int64_t seconds_;
  ScopedSource scope_;
};

}  // namespace vexul::clock
