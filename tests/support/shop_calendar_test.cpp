// The shop's calendar days of instants, as the interface's screens count them: São Paulo's
// midnight, its summer time of past years, any offset a stored time carries, and the texts that
// name no instant.

#include "support/shop_calendar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexul::shop_calendar {
namespace {

TEST(ShopCalendar, TheDayOfAnInstantIsSaoPaulos) {
  struct Case {
    const char* instant;
    std::optional<std::string> day;
  };
  const Case cases[] = {
      {"2026-12-30T02:59:59.999Z", "2026-12-29"},
      {"2026-12-30T03:00:00.000Z", "2026-12-30"},
      {"2026-12-30T00:00:00-03:00", "2026-12-30"},
      {"2026-12-29T23:59:59-03:00", "2026-12-29"},
      {"2026-12-31T01:00:00+05:30", "2026-12-30"},
      {"2026-12-30T12:00:00.123456+00:00", "2026-12-30"},
      {"2027-01-01T02:00:00Z", "2026-12-31"},
      // Summer time of 2018-19 (UTC-2): the same UTC hour falls a day later than in winter.
      {"2018-12-01T02:30:00Z", "2018-12-01"},
      {"2018-06-01T02:30:00Z", "2018-05-31"},
      {"", std::nullopt},
      {"2026-12-30", std::nullopt},
      {"ontem", std::nullopt},
      {"2026-13-01T12:00:00Z", std::nullopt},
  };
  ShopCalendar calendar;
  for (const auto& c : cases) EXPECT_EQ(calendar.day_of(c.instant), c.day) << c.instant;
}

TEST(ShopCalendar, CalendarDaysAndTheirArithmetic) {
  for (const char* day : {"2026-02-28", "2024-02-29", "0001-01-01", "9999-12-31"}) EXPECT_TRUE(is_calendar_day(day));
  for (const char* day : {"2026-02-29", "2026-00-10", "2026-1-10", "26-01-10", "2026-01-10T", "2026/01/10", ""}) {
    EXPECT_FALSE(is_calendar_day(day)) << day;
  }
  EXPECT_EQ(add_days("2026-12-30", 3), "2027-01-02");
  EXPECT_EQ(add_days("2024-03-01", -1), "2024-02-29");
}

}  // namespace
}  // namespace vexul::shop_calendar
