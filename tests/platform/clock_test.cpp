/*
 * Runs the clock on injected times to check whole-second reading, the return to system time and
 * the refusal of negative times. An injected source holds only while its object lives, so scope
 * decides which time is read.
 */
#include "platform/clock.h"

#include "support/failure.h"

#include <gtest/gtest.h>

namespace vexul {
namespace {

TEST(Clock, InjectedTimeIsReadInWholeSecondsAndTheSystemClockComesBack) {
  {
    // 1,700,000,000,999 ms is 1,700,000,000.999 s; the fraction is dropped, not rounded up.
    clock::ScopedSource source([] { return clock::TimePoint(std::chrono::milliseconds(1'700'000'000'999)); });
    EXPECT_EQ(clock::unix_seconds_now(), 1'700'000'000);
    EXPECT_TRUE(clock::time_valid());
  }
  const auto system =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_NEAR(static_cast<double>(clock::unix_seconds_now()), static_cast<double>(system), 5.0);
}

TEST(Clock, ATimeBefore1970IsRefused) {
  clock::FixedTime time{0};
  EXPECT_EQ(clock::unix_seconds_now(), 0);
  time.set(-1);
  EXPECT_FALSE(clock::time_valid());
  try {
    clock::unix_seconds_now();
    FAIL() << "accepted a time before 1970";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "Relógio inválido");
  }
  // Advancing is relative to the refused time: -1 + 301 gives 300, and reading works again.
  time.advance(301);
  EXPECT_EQ(clock::unix_seconds_now(), 300);
}

}  // namespace
}  // namespace vexul
