#pragma once
// Times of the ingest tests written as a calendar date and a time of day (UTC).

#include <cstdint>

#include "core/base/civil_date.hpp"

namespace marlun::testing {

// Milliseconds since 1970 of y-mo-d h:mi:s.
inline std::int64_t ms_of(std::int64_t y, unsigned mo, unsigned d, int h, int mi, int s) {
  return (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000;
}

}  // namespace marlun::testing
