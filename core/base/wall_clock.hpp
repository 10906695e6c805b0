#pragma once
// Wall-clock time as Unix milliseconds, and the injectable clock that reads it.

#include <chrono>
#include <cstdint>
#include <functional>

namespace marlun {

// Handed to whatever stamps times, so tests can pin or step the time it reads.
using WallClock = std::function<std::int64_t()>;

// Milliseconds since 1970 (0 before 1970).
std::int64_t unix_ms_of(std::chrono::system_clock::time_point t);
// The system clock now; the default WallClock.
std::int64_t system_unix_ms();

}  // namespace marlun
