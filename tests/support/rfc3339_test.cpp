/*
 * Checks timestamps rewritten as whole UTC seconds against a table in which an empty optional
 * means the text is refused, then two texts read as seconds since 1970. The table's cases share
 * one loop, and a failing one prints the text it was given.
 */
#include "support/rfc3339.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace vexul {
namespace {

TEST(Rfc3339, TimesAreWrittenAgainAsWholeUtcSeconds) {
  struct Case {
    const char* given;
    std::optional<std::string> utc;
  };
  const Case cases[] = {
      {"2026-03-10T12:00:00Z", "2026-03-10T12:00:00Z"},
      {"2026-03-10t12:00:00.999999z", "2026-03-10T12:00:00Z"},  // a fraction is dropped, never rounded up
      {"2026-03-10T09:00:00-03:00", "2026-03-10T12:00:00Z"},
      {"2026-03-10T12:00:00.5+00:00", "2026-03-10T12:00:00Z"},
      {"2026-01-01T01:30:00+05:30", "2025-12-31T20:00:00Z"},  // across a year
      {"2024-02-29T23:59:59-00:01", "2024-03-01T00:00:59Z"},
      {"1969-12-31T23:59:59Z", "1969-12-31T23:59:59Z"},
      {"2026-06-30T23:59:60Z", "2026-07-01T00:00:00Z"},  // a leap second
      {"0000-01-01T00:00:00+00:01", std::nullopt},       // before year 0 in UTC
      {"2025-02-29T12:00:00Z", std::nullopt},
      {"2026-13-10T12:00:00Z", std::nullopt},
      {"2026-03-10T24:00:00Z", std::nullopt},
      {"2026-03-10 12:00:00Z", std::nullopt},
      {"2026-03-10T12:00:00", std::nullopt},
      {"2026-03-10T12:00:00.Z", std::nullopt},
      {"2026-03-10T12:00:00+3:00", std::nullopt},
      {"2026-03-10T12:00:00+03:60", std::nullopt},
      {"2026-3-10T12:00:00Z", std::nullopt},
      {"2026-03-10T12:00:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339::utc_whole_seconds(c.given), c.utc) << c.given;
  }
  EXPECT_EQ(rfc3339::unix_seconds("1970-01-01T00:00:00Z"), 0);
  // 09:00 at three hours behind UTC is 12:00 UTC, and 2026-03-10 is day 20522 counted from
  // 1970-01-01, so the result is 20522 * 86400 + 43200 = 1773144000.
  EXPECT_EQ(rfc3339::unix_seconds("2026-03-10T09:00:00-03:00"), 1'773'144'000);
}

}  // namespace
}  // namespace vexul
