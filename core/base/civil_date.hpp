#pragma once
// Dates of the proleptic Gregorian calendar as a count of days from
// 1970-01-01, and back. Every day that a 64-bit count of milliseconds can
// name converts, which std::chrono's calendar, ending at the year 32767, does
// not promise; file times and capture dates from outside reach that far.

#include <cstdint>

namespace marlun {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// Days from 1970-01-01 to the date; negative before it. The month must be
// 1..12; a day past its month's end counts on into the next month
// (2024-02-30 is 2024-03-01).
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);

// The date `days` days after 1970-01-01 (before it when negative).
CivilDate civil_from_days(std::int64_t days);

}  // namespace marlun
