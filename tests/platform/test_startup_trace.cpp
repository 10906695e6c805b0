/*
 * Checks startup_trace_wanted against a short table of values: a null pointer and "0" leave the
 * trace off, while "1" and "yes" turn it on.
 */
#include "platform/os/startup_trace.hpp"

#include <gtest/gtest.h>

namespace marlun::platform {
namespace {

TEST(StartupTrace, OnlyAValueThatAsksForItTurnsTheTraceOn) {
  struct Case {
    const char* value;
    bool on;
  };
  for (const Case& c : {Case{nullptr, false}, Case{"", false}, Case{"0", false}, Case{"1", true}, Case{"yes", true}}) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    EXPECT_EQ(startup_trace_wanted(c.value), c.on);
  }
}

}  // namespace
}  // namespace marlun::platform
