/*
 * Converts both ways by splitting a count into a 400-year era and a remainder, so that the
 * leap-year arithmetic inside an era sees only non-negative numbers.
 */
#include "core/base/civil_date.hpp"

namespace marlun {

namespace {

// Years run from March, so that the leap day ends a year; a 400-year era holds
// 146097 days, and 1970-01-01 is day 719468 counted from 0000-03-01.
constexpr std::int64_t kDaysPerEra = 146097;
constexpr std::int64_t kEpochFromMarchZero = 719468;

// Division rounded down, where C++ rounds toward zero: year -1 gives era -1 and year-of-era 399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = month > 2 ? month - 3 : month + 9;
  // (153 * mp + 2) / 5 is the days before month mp, with March as 0: 31 for April, 61 for May.
  const std::int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * kDaysPerEra + doe - kEpochFromMarchZero;
}

CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + kEpochFromMarchZero;
  const std::int64_t era = floor_div(z, kDaysPerEra);
  const std::int64_t doe = z - era * kDaysPerEra;
  // The corrections take out leap days before dividing: day 1460, the fourth year's leap day,
  // gives 1459 / 365 = 3, not 4.
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace marlun
