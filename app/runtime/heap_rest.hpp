#pragma once
// The `heap-rest` job: the freed memory the allocator keeps after a burst of
// work (previews, exports, scans) goes back to the system within seconds of
// the resident size growing, and what the work freed after that goes once the
// program has rested for a few periods. A quiet program costs one read of its
// size per period.

#include <chrono>
#include <cstdint>

#include "app/runtime/application.hpp"

namespace marlun::app {

inline constexpr std::chrono::seconds kHeapRestPeriod{10};
// Growth of the resident size since the last release that is worth a walk of the heap.
inline constexpr std::uint64_t kHeapRestGrowthBytes = 16ull << 20;
// Periods without growth after a release that count as rest.
inline constexpr unsigned kHeapRestQuietPeriods = 3;

// Starts the loop as a job of the application; it ends when the application
// stops its jobs. A loop that cannot start is reported on standard error.
void start_heap_rest(Application& app);

}  // namespace marlun::app
