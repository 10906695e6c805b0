// The process's own limit of open files: raised towards what is wanted, as
// far as the system's limit allows, and never lowered.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "platform/os/open_files.hpp"

namespace marlun::platform {
namespace {

TEST(OpenFiles, TheLimitRisesTowardsWhatIsWantedUpToTheSystemsAndNeverFalls) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 256) GTEST_SKIP() << "a system limit below 256";
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

  EXPECT_EQ(open_file_limit(), 64u);
  EXPECT_EQ(raise_open_file_limit(32), 64u);
  EXPECT_EQ(raise_open_file_limit(200), 200u);
  rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, 200u);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
  if (saved.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(raise_open_file_limit(saved.rlim_max + 1000), saved.rlim_max);
  }

  ::setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
}  // namespace marlun::platform
