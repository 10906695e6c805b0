/*
 * Converts system clock readings to whole Unix milliseconds, dropping the fraction: 1.9 ms after
 * the epoch gives 1.
 */
#include "core/base/wall_clock.hpp"

namespace marlun {

std::int64_t unix_ms_of(std::chrono::system_clock::time_point t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::int64_t system_unix_ms() { return unix_ms_of(std::chrono::system_clock::now()); }

}  // namespace marlun
