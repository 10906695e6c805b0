#pragma once
// The `heap-rest` job: the freed memory the allocator keeps after a burst of
// work (previews, exports, scans) goes back to the system within seconds, and
// so does whatever is left when the program rests. Nothing is released while
// the resident size has not grown since the last release, so a quiet program
// costs one read of its size per period.

#include <chrono>
#include <cstdint>

#include "app/runtime/application.hpp"

namespace marlun::app {

inline constexpr std::chrono::seconds kHeapRestPeriod{10};
// Growth of the resident size since the last release that is worth a walk of the heap.
inline constexpr std::uint64_t kHeapRestGrowthBytes = 16ull << 20;

// Starts the loop as a job of the application; it ends when the application
// stops its jobs. A loop that cannot start is reported on standard error.
void start_heap_rest(Application& app);

}  // namespace marlun::app
