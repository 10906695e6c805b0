// marlun-invoke killed with SIGKILL at seeded moments of an ingest: after each
// kill the library is sound, no destination holds a partial or a wrong copy,
// the settings file parses, and a run to the end leaves the card safe.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

// All ten trials and the final run share one data folder, card and pair of destinations. What a
// killed run leaves behind is therefore the next run's starting point, and damage adds up instead
// of being reset.
TEST(IngestKillInvoke, KilledRunsLeaveNothingBroken) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path card = tmp / "cards" / "CARD";
  const fs::path d1 = tmp / "d1";
  const fs::path d2 = tmp / "d2";
  fs::create_directories(d1);
  fs::create_directories(d2);
  std::map<std::string, std::string> originals;
  // Shade and fill byte both follow `i`, so no two photos have equal bytes and a copy stored under
  // another photo's name fails the comparison. The highest shade is 15 * 9 = 135, which fits in a
  // byte.
  for (int i = 0; i < 16; ++i) {
    const marlun::testing::Bytes jpeg =
        marlun::testing::flat_jpeg(40, 30, {static_cast<std::uint8_t>(i * 9), 60, 90, 255});
    std::string bytes(jpeg.begin(), jpeg.end());
    bytes.resize(bytes.size() + 400000, static_cast<char>(i));
    const std::string name = "DSC_" + std::to_string(100 + i) + ".JPG";
    write_file(card / "DCIM" / name, bytes);
    originals[name] = bytes;
  }
  const std::string root = card.string();
  // Two commands, one per line. The scan has to come first, because a start is refused for a card
  // that has not been read.
  write_file(tmp / "in", R"({"cmd":"ingest_scan_card","args":{"root":")" + root +
                             R"("}})"
                             "\n"
                             R"({"cmd":"ingest_start","args":{"req":{"root":")" +
                             root + R"(","show":"Show","dests":[")" + d1.string() + R"(",")" + d2.string() +
                             R"("],"folderTemplate":"{show}","fileTemplate":"{original}","verify":true}}})"
                             "\n");
  const std::vector<std::string> argv = {MARLUN_INVOKE, "--data",  (tmp / "data").string(), "--events",
                                         "--no-scan",   "--cards", (tmp / "cards").string()};
  const auto env = marlun::testing::home_environment(tmp / "home");

  // An ASSERT inside this lambda returns from the lambda only, so a failed check is recorded and
  // the trial loop goes on. The trial number in each message tells which kill it belongs to.
  const auto check = [&](int trial) {
    auto db = open_library(tmp / "data" / "library.sqlite");
    ASSERT_TRUE(db) << trial << ": " << db.error().display();
    auto verdict = (*db)->read([](db::Connection& c) { return c.query_scalar<std::string>("PRAGMA integrity_check"); });
    ASSERT_TRUE(verdict) << trial;
    EXPECT_EQ(*verdict, "ok") << trial;
    // The partial files are allowed on disk after a kill, but none may have been registered in the
    // library as an item.
    auto partial_items = (*db)->read([](db::Connection& c) {
      return c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE name LIKE '%.marlun-part%'");
    });
    ASSERT_TRUE(partial_items) << trial;
    EXPECT_EQ(*partial_items, 0) << trial;
    for (const fs::path& dest : {d1, d2}) {
      for (const auto& e : fs::recursive_directory_iterator(dest)) {
        if (!e.is_regular_file()) continue;
        const std::string name = e.path().filename().string();
        // A copy cut short stays a hidden partial file, never a photo.
        if (name.find(".marlun-part") != std::string::npos) continue;
        if (e.path().extension() != ".JPG") continue;  // the run's reports
        // This has to come before the lookup below, since `originals[name]` would insert an empty
        // entry for an unknown name.
        ASSERT_TRUE(originals.contains(name)) << trial << ": " << e.path();
        EXPECT_EQ(read_file(e.path()), originals[name]) << trial << ": " << e.path();
      }
    }
    const fs::path settings = tmp / "data" / "ingest" / "settings.json";
    // A run killed early may not have written the settings yet, so a missing file passes.
    if (fs::exists(settings)) {
      EXPECT_TRUE(json::parse_value(read_file(settings))) << trial;
    }
  };

  std::mt19937 rng(20261218);
  for (int trial = 0; trial < 10; ++trial) {
    const pid_t pid = marlun::testing::spawn_with_files(argv, env, tmp / "in", tmp / "out");
    ASSERT_GT(pid, 0);
    // The unreaped child keeps its pid even if it has already ended, so the kill cannot hit
    // another process. The wait comes before the check, so that the library is not opened while
    // the run still uses it.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2500)(rng)));
    ::kill(pid, SIGKILL);
    (void)marlun::testing::wait_exit_code(pid);
    check(trial);
  }

  // A run to the end finds what the killed runs left and makes the card safe.
  const pid_t pid = marlun::testing::spawn_with_files(argv, env, tmp / "in", tmp / "out");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(marlun::testing::wait_exit_code(pid), 0) << read_file(tmp / "out.stderr");
  const std::string out = read_file(tmp / "out");
  const auto at = out.find(R"({"event":"ingest-done")");
  ASSERT_NE(at, std::string::npos) << out;
  // Cuts out the one output line of the event, so the two searches below cannot match text from
  // another event.
  const std::string done = out.substr(at, out.find('\n', at) - at);
  // The total is still 16 although earlier runs may have finished some copies: photos already in
  // place count towards a safe card.
  EXPECT_NE(done.find(R"("status":{"state":"safe","total":16,)"), std::string::npos) << done;
  EXPECT_NE(done.find(R"("errors":[],)"), std::string::npos) << done;
  check(10);
}

#endif

}  // namespace
}  // namespace marlun::app
