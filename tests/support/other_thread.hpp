#pragma once
// A test's work on a thread other than its own, for what must be seen from
// elsewhere: a thread-local value, a lock held by the caller.

#include <gtest/gtest.h>

#include <utility>

#include "core/base/threads.hpp"

namespace marlun::testing {

// Runs `body` on a thread of `threads` and returns once it has ended.
inline void on_other_thread(Workers& threads, ThreadBody body) {
  WorkerGroup group(threads);
  auto started = group.try_start("test-other", std::move(body));
  if (!started) {
    ADD_FAILURE() << "no thread for the test: " << started.error();
    return;
  }
  group.wait();
}

}  // namespace marlun::testing
