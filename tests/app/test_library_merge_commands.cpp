/*
 * Drives the merge_library_preview and merge_library commands through the fixture's call() and
 * compares their answers, error texts and events as exact strings. Several tests put a fake body
 * into merging() so that a merge can be held, made to throw or made to fail on demand, while one
 * merges a real library file. An accepted merge_library call returns before the merge ends, so
 * each test then runs the shell loop until the expected events are in events_, which is read under
 * mutex_. The last two tests call the progress and payload functions directly.
 */
#include "app/commands/libraries/merge_commands.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/app/library_commands_fixture.hpp"

namespace marlun::app::library_test {
namespace {

TEST_F(LibraryCommandsTest, MergePreviewRefusals) {
  const fs::path own = tmp_ / "library.sqlite";
  // The path names the open library with an extra "./" in it, so the refusal can't come from
  // comparing the raw path texts.
  EXPECT_EQ(error_of(call("merge_library_preview", R"({"path":)" + quoted(tmp_ / "./library.sqlite") + "}")),
            "invalid argument: same library");
  EXPECT_TRUE(error_of(call("merge_library_preview", R"({"path":"/no/such.sqlite"})")).starts_with("io: "));
  // One version for each refusal: 0 is a file with a table but no version set, 2 is too old to
  // merge, and 9 is newer than the app supports.
  for (auto [version, want] : std::vector<std::pair<int, std::string>>{
           {0, "invalid argument: not a Marlun Studio library"},
           {2, "invalid argument: source library schema v2 is too old, open it once in this app to upgrade it first"},
           {9, "database schema version 9 is newer than this app supports"}}) {
    const fs::path other = photos_ / ("v" + std::to_string(version) + ".sqlite");
    {
      // The inner block closes this connection before the preview opens the same file.
      auto c = db::Connection::open(other.string(), kWriterOpenFlags);
      ASSERT_TRUE(c);
      ASSERT_TRUE(c->execute_batch("CREATE TABLE x(a); PRAGMA user_version=" + std::to_string(version) + ";"));
    }
    EXPECT_EQ(error_of(call("merge_library_preview", R"({"path":)" + quoted(other) + "}")), want);
  }
  {
    // The one item is marked missing, and the preview still counts it: the answer below has items
    // 1.
    auto other = open_library(photos_ / "other.sqlite");
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->write([](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0);"
          "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing) "
          "VALUES(1, 'a.jpg', 'a.jpg', 'jpg', 1, 0, 0, 1);");
    }));
  }
  EXPECT_EQ(*call("merge_library_preview", R"({"path":)" + quoted(photos_ / "other.sqlite") + "}"),
            R"({"folders":1,"vfolders":0,"items":1})");
  EXPECT_EQ(state().session()->path(), own);
}

TEST_F(LibraryCommandsTest, MergeRunsOnItsOwnThreadOneAtATime) {
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // The lambda holds references to m, cv and release and runs on the merge's thread, so these
  // locals have to outlive it; waiting for the final events below ensures that.
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress& progress) -> MergeOutcome {
                 progress(0, 3);
                 std::unique_lock lock(m);
                 // Holding the merge here keeps it running while the second merge_library call is
                 // made, so that refusal doesn't depend on timing.
                 cv.wait(lock, [&] { return release; });
                 progress(3, 3);
                 MergeReport r;
                 r.items_added = 3;
                 r.source_folders = {7, 8};
                 r.errors = {"tag x: skipped"};
                 return MergeOutcome{r, std::nullopt};
               },
               {}};
  // A lib argument has to match the open session's key. The calls further down leave it out and
  // are not refused for that.
  const std::string key = state().session()->key();
  EXPECT_EQ(error_of(call("merge_library", R"({"lib":"","path":"/x.sqlite"})")), "Kho ảnh vừa đổi, thao tác bị huỷ");
  ASSERT_TRUE(call("merge_library", R"({"lib":")" + key + R"(","path":"/x.sqlite"})"));
  EXPECT_EQ(error_of(call("merge_library", R"({"path":"/x.sqlite"})")), "a merge is already running");
  {
    // Setting release under m closes the gap between the body's test of the flag and its sleep;
    // without the lock the notification could fall into that gap and the merge would wait forever.
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 3;
  });
  // (0, 3) is below the first step and stays silent.
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{
                R"({"event":"merge-progress","payload":{"done":3,"total":3}})",
                R"({"event":"merge-done","payload":{"errors":["tag x: skipped"],"itemsAdded":3,"itemsMerged":0,)"
                R"("smartFolders":0,"sourceFolders":2,"tags":0,"vfolders":0}})",
                R"({"event":"library-changed","payload":null})"}));
  // The flag is clear again; without a merge body the failure arrives as "merge-done".
  merging() = {};
  ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})"));
  // Waiting for two events also guarantees that index 0 exists, although only the first event is
  // compared.
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 2;
  });
  EXPECT_EQ(take_events()[0],
            R"({"event":"merge-done","payload":{"errors":[],"failed":"invalid argument: merge is not available",)"
            R"("itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0}})");
}

TEST_F(LibraryCommandsTest, AMergeThatThrowsStillEndsWithMergeDone) {
  // The return type must be spelled out: a body that only throws would be deduced as returning
  // void. The exception has to be caught on the merge's thread, since one that escapes a thread
  // ends the process; its text arrives after "merge: " in the failed field.
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress&) -> MergeOutcome {
                 throw std::runtime_error("out of memory");
               },
               {}};
  // take_events() empties the list, so the second round again starts from zero and waits for its
  // own two events.
  for (int round = 0; round < 2; ++round) {
    // The flag was cleared: the second merge is not refused.
    ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})")) << round;
    app_.shell().run_until([&] {
      std::lock_guard lock(mutex_);
      return events_.size() >= 2;
    });
    EXPECT_EQ(take_events(),
              (std::vector<std::string>{
                  R"({"event":"merge-done","payload":{"errors":[],"failed":"merge: out of memory","itemsAdded":0,)"
                  R"("itemsMerged":0,"smartFolders":0,"sourceFolders":0,"tags":0,"vfolders":0}})",
                  R"({"event":"library-changed","payload":null})"}));
  }
}

// A merge that fails says why and what it had written, and starts no scan
// of the folders it added.
TEST_F(LibraryCommandsTest, AFailedMergeSaysWhatItWrote) {
  merging() = {[&](LibraryDb&, const fs::path&, const MergeProgress&) {
                 MergeReport written;
                 written.items_added = 500;
                 written.source_folders = {7, 8};
                 // The outcome carries a report and an error together, so the counts survive the
                 // failure: 500 items stay 500, and the ids 7 and 8 are reported as sourceFolders
                 // 2.
                 return MergeOutcome{written, CoreError::not_found("a folder was removed during the merge")};
               },
               {}};
  ASSERT_TRUE(call("merge_library", R"({"path":"/x.sqlite"})"));
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return events_.size() >= 2;
  });
  EXPECT_EQ(take_events(),
            (std::vector<std::string>{
                R"({"event":"merge-done","payload":{"errors":[],"failed":"not found: a folder was removed during )"
                R"(the merge","itemsAdded":500,"itemsMerged":0,"smartFolders":0,"sourceFolders":2,"tags":0,)"
                R"("vfolders":0}})",
                R"({"event":"library-changed","payload":null})"}));
}

// merging() is not replaced here, so the rows and the backup counted below come from the real
// merge.
TEST_F(LibraryCommandsTest, MergeAndPreviewOfARealLibraryFile) {
  const fs::path other = photos_ / "other.sqlite";
  {
    auto lib = open_library(other);
    ASSERT_TRUE(lib) << lib.error().display();
    // The folder gets the explicit id 1 because both items refer to it by that number.
    auto r = (*lib)->write([&](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/nowhere/trip','trip',1);"
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
          "(1,'a.jpg','a.jpg','jpg',1,1,1),(1,'b.jpg','b.jpg','jpg',1,1,1);"
          "INSERT INTO vfolders(name,created_ms) VALUES('Album',1);");
    });
    ASSERT_TRUE(r) << r.error().display();
  }
  auto preview = call("merge_library_preview", R"({"path":)" + quoted(other) + "}");
  ASSERT_TRUE(preview) << error_of(preview);
  EXPECT_EQ(*preview, R"({"folders":1,"vfolders":1,"items":2})");
  ASSERT_TRUE(call("merge_library", R"({"path":)" + quoted(other) + "}"));
  // A real merge may send progress events as well, so this waits for the event by name instead of
  // for a count, and merge-done is then searched for in the list.
  app_.shell().run_until([&] {
    std::lock_guard lock(mutex_);
    return std::ranges::any_of(events_, [](const std::string& e) { return e.find("library-changed") != e.npos; });
  });
  const auto events = take_events();
  EXPECT_NE(std::ranges::find(events, R"({"event":"merge-done","payload":{"errors":[],"itemsAdded":2,"itemsMerged":0,)"
                                      R"("smartFolders":0,"sourceFolders":1,"tags":0,"vfolders":1}})"),
            events.end())
      << events.size();
  // Each matching name adds 1, so the total shows that the merge left exactly one backup entry
  // beside the open library.
  std::size_t backups = 0;
  for (const auto& e : fs::directory_iterator(tmp_.path()))
    backups += e.path().filename().string().starts_with("backup-merge-");
  EXPECT_EQ(backups, 1u);
}

// ---- Single functions ----

TEST(MergeProgress, StepsOfAHundredthAndTheEnd) {
  TestApp app;
  std::uint64_t last = 0;
  // A hundredth of 250 is 2 in whole numbers, so 0 and 1 are silent and events come at 2, 4 and so
  // on up to 250, which makes 125. The function remembers the last value sent through the
  // reference to last.
  for (std::uint64_t d = 0; d <= 250; ++d) emit_merge_progress(app.app, last, d, 250);
  const auto events = app.events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().payload, R"({"done":2,"total":250})");
  EXPECT_EQ(events.back().payload, R"({"done":250,"total":250})");
  EXPECT_EQ(events.size(), 125u);
  app.sink->clear();
  // last is reset because it still holds 250 from the loop. With a total of 0, done already equals
  // the total, and both calls send an event although nothing has moved.
  last = 0;
  emit_merge_progress(app.app, last, 0, 0);
  emit_merge_progress(app.app, last, 0, 0);
  EXPECT_EQ(app.events().size(), 2u);
}

TEST(MergeReportJson, FailedAndCounted) {
  // With no report the counts are all 0, and the failed key appears only when there is an error
  // text.
  EXPECT_EQ(json::to_json(merge_done_payload(std::nullopt, std::string("io: x"))),
            R"({"errors":[],"failed":"io: x","itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":0,)"
            R"("tags":0,"vfolders":0})");
  MergeReport r;
  // The ids are reported as their number, so {1, 2, 3} gives 3, while vfolders is already a count
  // and passes through as 4.
  r.source_folders = {1, 2, 3};
  r.vfolders = 4;
  EXPECT_EQ(json::to_json(merge_done_payload(r, std::nullopt)),
            R"({"errors":[],"itemsAdded":0,"itemsMerged":0,"smartFolders":0,"sourceFolders":3,"tags":0,"vfolders":4})");
}

}  // namespace
}  // namespace marlun::app::library_test
