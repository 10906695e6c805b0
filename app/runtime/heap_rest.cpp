#include "app/runtime/heap_rest.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "app/runtime/jobs.hpp"
#include "core/base/diag.hpp"
#include "core/base/process_heap.hpp"

namespace marlun::app {

namespace {

bool release_due(std::uint64_t resident_now, std::uint64_t resident_after_last) {
  return resident_now >= resident_after_last + kHeapRestGrowthBytes;
}

}  // namespace

void start_heap_rest(Application& app) {
  auto started = app.jobs().spawn("heap-rest", [](std::stop_token stop) {
    std::uint64_t after_last = resident_bytes();
    unsigned quiet = 0;
    bool rested = true;
    while (sleep_unless_stopped(stop, kHeapRestPeriod)) {
      const std::uint64_t now = resident_bytes();
      if (release_due(now, after_last)) {
        release_freed_memory();
        after_last = resident_bytes();
        quiet = 0;
        rested = false;
        continue;
      }
      // A size that fell on its own (a large block unmapped) is the new floor.
      after_last = std::min(after_last, now);
      // What the work freed after the last release does not grow the size:
      // once the program has rested a while, that goes back too, once.
      if (!rested && ++quiet >= kHeapRestQuietPeriods) {
        release_freed_memory();
        after_last = resident_bytes();
        rested = true;
      }
    }
  });
  if (!started) diag::warn("[heap]", started.error());
}

}  // namespace marlun::app
