// Days from 1970-01-01 and the dates they name, both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/base/civil_date.hpp"

namespace marlun {
namespace {

TEST(CivilDate, KnownDaysBothWays) {
  struct Case {
    CivilDate date;
    std::int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},
      {{1969, 12, 31}, -1},
      {{2000, 2, 29}, 11016},
      {{2000, 3, 1}, 11017},
      {{1900, 3, 1}, -25508},
      {{2024, 2, 29}, 19782},
      {{1600, 1, 1}, -135140},
      {{0, 3, 1}, -719468},
      {{-1, 12, 31}, -719529},
      {{9999, 12, 31}, 2932896},
      // Past the year at which std::chrono's calendar ends.
      {{40000, 1, 1}, 13890172},
  };
  // Checking both directions on one row catches an error that a round trip would cancel out. The
  // rows for years 0 and -1 show that a year 0 exists and is a leap year: from -1-12-31 to 0-03-01
  // is 1 + 31 + 29 = 61 days, and -719529 + 61 = -719468.
  for (const Case& c : cases) {
    EXPECT_EQ(days_from_civil(c.date.year, c.date.month, c.date.day), c.days) << c.date.year;
    EXPECT_EQ(civil_from_days(c.days), c.date) << c.days;
  }
}

TEST(CivilDate, ADayPastTheMonthsEndCountsIntoTheNext) {
  EXPECT_EQ(days_from_civil(2024, 2, 30), days_from_civil(2024, 3, 1));
  EXPECT_EQ(days_from_civil(2023, 2, 29), days_from_civil(2023, 3, 1));
  EXPECT_EQ(days_from_civil(2024, 4, 31), days_from_civil(2024, 5, 1));
}

TEST(CivilDate, EveryDayOfFourCenturiesRoundTripsInOrder) {
  const std::int64_t first = days_from_civil(1801, 1, 1);
  // Seeded with 1800-12-31, so that the first step already has to pass as a change of year.
  CivilDate before = civil_from_days(first - 1);
  // 146097 is 400 * 365 + 97 leap days, so the loop ends on 2200-12-31, having met 1900, 2100 and
  // 2200 without a 29 February and 2000 with one.
  for (std::int64_t d = first; d < first + 146097; ++d) {
    const CivilDate date = civil_from_days(d);
    ASSERT_EQ(days_from_civil(date.year, date.month, date.day), d);
    const bool next_day = date.year == before.year && date.month == before.month && date.day == before.day + 1;
    const bool next_month = date.year == before.year && date.month == before.month + 1 && date.day == 1;
    const bool next_year = date.year == before.year + 1 && date.month == 1 && date.day == 1;
    ASSERT_TRUE(next_day || next_month || next_year) << d;
    before = date;
  }
}

TEST(CivilDate, TheFarthestDaysOfMillisecondTimes) {
  for (const std::int64_t ms : {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
    // Division truncates towards zero. The lowest time lies about a third of a day before day
    // -106751991167, so the day tested is 17 May, not the 16th on which that instant falls.
    const std::int64_t days = ms / 86'400'000;
    const CivilDate date = civil_from_days(days);
    EXPECT_EQ(days_from_civil(date.year, date.month, date.day), days) << ms;
  }
  EXPECT_EQ(civil_from_days(std::numeric_limits<std::int64_t>::max() / 86'400'000), (CivilDate{292278994, 8, 17}));
  EXPECT_EQ(civil_from_days(std::numeric_limits<std::int64_t>::min() / 86'400'000), (CivilDate{-292275055, 5, 17}));
}

}  // namespace
}  // namespace marlun
