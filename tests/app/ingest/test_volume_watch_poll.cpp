// One poll of the volume watcher: a failed check is reported and still lets
// the network folders be rescanned; a check that does not answer in time
// does not.
#include <atomic>
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "app/commands/libraries/volume_watch.hpp"
#include "tests/app/answer_or_give_up.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;

// Both polls share one application and one counter, so the count after the second shows whether it
// added a scan to the first.
TEST(VolumePoll, FailedCheckIsReportedAndTimedOutPollSkipsTheNetworkRescan) {
  std::atomic<int> scans{0};
  Services services;
  // Must be set before `services` is moved into the application below. The counter is atomic
  // because scans run as background jobs, and it is declared first so that it outlives them.
  services.scanning.run_folder_scan = [&](Application&, const SessionHandle&, std::int64_t) { ++scans; };
  TestLibrary lib;
  TempDir data;
  TestApp test(std::move(services));
  test.register_state(marlun::testing::test_session(lib.db), data.path());
  // The one folder a rescan can pick up; without it the count would stay 0 in both polls.
  lib.folder("/net/share", 0, "network");
  AnswerOrGiveUp timer;

  const CoreError failure = CoreError::sqlite(1, "disk image is malformed");
  marlun::testing::DiagLines lines;
  volume_watch_cycle(
      test.app, timer, [&](LibraryDb&) -> VolumeCheckResult { return fail(failure); }, true);
  EXPECT_EQ(lines.stderr_text(), "[volumes] " + failure.display() + "\n");
  // The scan is queued as a job, so the count is settled only once the jobs are idle.
  ASSERT_TRUE(test.app.jobs().wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(scans.load(), 1);

  // From here the timer reports no answer in time, whatever the check would return.
  timer.give_up = true;
  lines.clear();
  volume_watch_cycle(
      test.app, timer, [](LibraryDb&) -> VolumeCheckResult { return std::vector<FolderRow>{}; }, true);
  EXPECT_EQ(lines.stderr_text(), "[volumes] " + std::string(kVolumeTimeoutText) + "\n");
  ASSERT_TRUE(test.app.jobs().wait_idle(std::chrono::seconds(30)));
  EXPECT_EQ(scans.load(), 1);
}

}  // namespace
}  // namespace marlun::app
