/*
 * Checks when a new file counts as fully written and which files are considered at all. The first
 * half drives ImportSettler with invented times and probe results: add() announces a file, and
 * each settle() probes the pending ones and returns those unchanged for 800 ms. As the time is
 * passed in, no test has to sleep. The second half uses real files in a temporary folder for the
 * name rule, the probe, the folder walk and the handling of watch changes. The last test joins the
 * two by settling with the real probe.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/scanning/auto_import.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using Kind = ImportProbe::Kind;
using std::chrono::milliseconds;

// An hour from the clock's zero, so a pass at -5000 ms still lies after it.
const ImportSettler::TimePoint kStart{std::chrono::hours(1)};

// The default time stays the same from pass to pass, so two probes differ only where a case
// changes the size or the time. nullopt stands for a file without a last-write time.
ImportProbe ready(std::uint64_t size, std::optional<std::int64_t> mtime = 7) { return {Kind::Ready, size, mtime}; }
// Busy keeps a file pending and makes its wait start over; Gone drops it.
const ImportProbe kBusy{Kind::Busy, 0, std::nullopt};
const ImportProbe kGone{Kind::Gone, 0, std::nullopt};

// One settle pass of a single file: when it runs, what the file looks like
// then, whether the file is (re)announced first, and what comes out.
struct Pass {
  // Counted from kStart, not from the previous pass, and it may go backwards.
  std::int64_t at_ms;
  ImportProbe probe;
  bool imported;
  bool still_pending;
  // Used after a file was released, when it is no longer pending and must be added to be looked at
  // again.
  bool announce = false;
};
struct SettleCase {
  const char* name;
  std::vector<Pass> passes;
};

class SettleTable : public ::testing::TestWithParam<SettleCase> {};

TEST_P(SettleTable, OneFileThroughItsPasses) {
  const fs::path file = "/in/photo.jpg";
  ImportSettler settler;
  settler.add(file);
  int n = 0;
  for (const Pass& p : GetParam().passes) {
    ++n;
    if (p.announce) settler.add(file);
    // Ignores the path, as one file is pending at most.
    const auto out = settler.settle(kStart + milliseconds(p.at_ms), [&](const fs::path&) { return p.probe; });
    // Together with the check for an empty result below, this rules out a pass that releases some
    // other path.
    EXPECT_EQ(out == std::vector<fs::path>{file}, p.imported) << "pass " << n;
    if (!p.imported) {
      EXPECT_TRUE(out.empty()) << "pass " << n;
    }
    EXPECT_EQ(settler.is_pending(file), p.still_pending) << "pass " << n;
  }
}

// The limits are inclusive: 799 ms waits, 800 ms releases. A change seen at 700 moves the release
// to 1500, and a busy file readable again at 1000 is released at 1800. A clock that jumps back
// keeps the first observation, so 800 still releases. A file released at 800 and announced again
// at 2000 has settled by 3000, but with the same size and time it is dropped. The memory of a
// release lasts 60 seconds, so at 60'800 the same file is released once more.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettleTable,
    ::testing::Values(
        SettleCase{"UnchangedForTheSettleTimeIsImported",
                   {{0, ready(10), false, true}, {799, ready(10), false, true}, {800, ready(10), true, false}}},
        SettleCase{"AGrowingFileWaitsFromItsLastChange",
                   {{0, ready(10), false, true},
                    {700, ready(20), false, true},
                    {1400, ready(20), false, true},
                    {1500, ready(20), true, false}}},
        SettleCase{
            "ATouchedFileWaitsFromItsLastChange",
            {{0, ready(10, 1), false, true}, {900, ready(10, 2), false, true}, {1700, ready(10, 2), true, false}}},
        SettleCase{"ALastWriteTimeThatAppearsCountsAsAChange",
                   {{0, ready(10, std::nullopt), false, true},
                    {900, ready(10, 5), false, true},
                    {1700, ready(10, 5), true, false}}},
        SettleCase{"ABusyFileStartsOverOnceReadable",
                   {{0, ready(10), false, true},
                    {900, kBusy, false, true},
                    {1000, ready(10), false, true},
                    {1700, ready(10), false, true},
                    {1800, ready(10), true, false}}},
        SettleCase{"AVanishedFileIsForgotten", {{0, ready(10), false, true}, {100, kGone, false, false}}},
        SettleCase{"AnEmptyFileIsNeverImportedAndGivenUpAfterFiveMinutes",
                   {{0, ready(0), false, true},
                    {5000, ready(0), false, true},
                    {299'999, ready(0), false, true},
                    {300'000, ready(0), false, false}}},
        SettleCase{"AClockThatWentBackwardsCountsAsNoTime",
                   {{0, ready(10), false, true}, {-5000, ready(10), false, true}, {800, ready(10), true, false}}},
        SettleCase{"TheSameFileAgainWithinAMinuteIsNotImportedTwice",
                   {{0, ready(10), false, true},
                    {800, ready(10), true, false},
                    {2000, ready(10), false, true, true},
                    {3000, ready(10), false, false}}},
        SettleCase{"AFileChangedAfterItsImportIsImportedAgain",
                   {{0, ready(10), false, true},
                    {800, ready(10), true, false},
                    {2000, ready(30), false, true, true},
                    {3000, ready(30), true, false}}},
        SettleCase{"TheSameFileAMinuteLaterIsImportedAgain",
                   {{0, ready(10), false, true},
                    {800, ready(10), true, false},
                    {60'000, ready(10), false, true, true},
                    {60'800, ready(10), true, false}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ImportSettler, ABatchComesOutInPathOrderComponentByComponent) {
  ImportSettler settler;
  // As text "a.jpg" sorts before "a/z.jpg"; as paths the folder "a" comes first.
  for (const char* p : {"/in/b.jpg", "/in/a.jpg", "/in/a/z.jpg", "/in/A.jpg"}) settler.add(p);
  auto probe = [](const fs::path&) { return ready(10); };
  EXPECT_TRUE(settler.settle(kStart, probe).empty());
  // Upper case "A" sorts before lower case. In "a/z.jpg" the first component "a" is shorter than
  // "a.jpg" and so comes before it, although "." is less than "/" as text.
  EXPECT_EQ(settler.settle(kStart + milliseconds(800), probe),
            (std::vector<fs::path>{"/in/A.jpg", "/in/a/z.jpg", "/in/a.jpg", "/in/b.jpg"}));
  EXPECT_TRUE(settler.empty());
}

TEST(ImportSettler, AnnouncingAPendingFileAgainKeepsItsObservation) {
  ImportSettler settler;
  settler.add("/in/a.jpg");
  auto probe = [](const fs::path&) { return ready(10); };
  (void)settler.settle(kStart, probe);
  settler.add("/in/a.jpg");  // each write of a copy is reported
  // Observed means probed at least once since it was added; a second add must not reset that.
  EXPECT_TRUE(settler.is_observed("/in/a.jpg"));
  // 800 ms count from the first probe, not from the second add. Otherwise a file reported over and
  // over would never settle.
  EXPECT_EQ(settler.settle(kStart + milliseconds(800), probe).size(), 1u);
}

TEST(ImportSettler, ReleasedEntriesAreDroppedAfterAMinute) {
  ImportSettler settler;
  settler.add("/in/a.jpg");
  auto probe = [](const fs::path&) { return ready(10); };
  (void)settler.settle(kStart, probe);
  (void)settler.settle(kStart + milliseconds(800), probe);
  EXPECT_EQ(settler.recent_count(), 1u);
  // Another pending file for the later passes. It is first seen at 60'799 and just 1 ms old at
  // 60'800, so it is not released and does not add to the count.
  settler.add("/in/other.jpg");
  (void)settler.settle(kStart + milliseconds(60'799), probe);
  // The release was at 800, so this is 59'999 ms later; the next pass completes the 60'000 and
  // drops the entry.
  EXPECT_EQ(settler.recent_count(), 1u);
  (void)settler.settle(kStart + milliseconds(60'800), probe);
  EXPECT_EQ(settler.recent_count(), 0u);
}

struct NameCase {
  const char* name;
  bool imported;
};

// A name needs a dot that is not its first character, and nothing has to follow it, so "x."
// passes. A leading dot or "~" and a trailing "~" each exclude a name whatever its extension.
TEST(ImportFileName, HiddenBackupAndExtensionlessNamesAreNotImported) {
  const NameCase cases[] = {
      {"photo.jpg", true},   {"IMG_0001.CR3", true}, {"a.b", true},         {"x.", true},
      {"~photo.jpg", false}, {".photo.jpg", false},  {"photo.jpg~", false}, {"notes", false},
      {"..", false},         {".jpg", false},        {"~", false},          {"a", false},
  };
  for (const NameCase& c : cases) EXPECT_EQ(is_import_file_name(c.name), c.imported) << c.name;
}

class ImportFilesTest : public ::testing::Test {
 protected:
  // One level below the temporary folder, so a test can also place files outside the watched root.
  fs::path root() const { return tmp_ / "in"; }
  TempDir tmp_;
};

TEST_F(ImportFilesTest, ProbeSeesOnlyRegularFiles) {
  write_file(root() / "a.jpg", "12345");
  fs::create_directories(root() / "dir.jpg");
  // The name ends in .jpg like the others, so it is the file type that decides.
  ASSERT_EQ(::mkfifo((root() / "pipe.jpg").c_str(), 0600), 0);

  const ImportProbe file = probe_import_file(root() / "a.jpg");
  EXPECT_EQ(file.kind, Kind::Ready);
  EXPECT_EQ(file.size, 5u);
  EXPECT_TRUE(file.mtime_ns.has_value());
  EXPECT_EQ(probe_import_file(root() / "missing.jpg").kind, Kind::Gone);
  EXPECT_EQ(probe_import_file(root() / "dir.jpg").kind, Kind::Gone);
  // Opening a FIFO for reading would wait for a writer and stall the thread.
  EXPECT_EQ(probe_import_file(root() / "pipe.jpg").kind, Kind::Gone);
}

// The size goes from 5 to 7 bytes, so the probes differ even if both writes get the same
// last-write time.
TEST_F(ImportFilesTest, ProbeNoticesARewrite) {
  write_file(root() / "a.jpg", "12345");
  const ImportProbe before = probe_import_file(root() / "a.jpg");
  write_file(root() / "a.jpg", "1234567");
  const ImportProbe after = probe_import_file(root() / "a.jpg");
  EXPECT_NE(before, after);
  EXPECT_EQ(after.size, 7u);
}

TEST_F(ImportFilesTest, ASingleChangedFileIsCollectedByItsName) {
  for (const char* name : {"photo.jpg", "~photo.jpg", ".photo.jpg", "photo.jpg~", "notes"})
    write_file(root() / name, "x");
  // The link points to a file that is itself importable, yet it is not collected.
  fs::create_symlink(root() / "photo.jpg", root() / "link.jpg");
  ImportSettler pending;
  // "gone.jpg" was never written: a change may name a file that no longer exists.
  for (const char* name : {"photo.jpg", "~photo.jpg", ".photo.jpg", "photo.jpg~", "notes", "link.jpg", "gone.jpg"})
    collect_import_paths(root(), pending, root() / name);
  EXPECT_TRUE(pending.is_pending(root() / "photo.jpg"));
  for (const char* name : {"~photo.jpg", ".photo.jpg", "photo.jpg~", "notes", "link.jpg", "gone.jpg"})
    EXPECT_FALSE(pending.is_pending(root() / name)) << name;
}

TEST_F(ImportFilesTest, ADroppedFolderIsWalkedForItsMediaFiles) {
  for (const char* name :
       {"drop/x.jpg", "drop/notes", "drop/sub/deep/w.CR3", "drop/.hidden/y.jpg", "drop/CaptureOne/z.jpg",
        "drop/capture/ok.png", "drop/doc.txt", "drop/~t.jpg", "drop/t.jpg~", "drop/.t.jpg"})
    write_file(root() / name, "x");
  fs::create_symlink(root() / "drop" / "x.jpg", root() / "drop" / "link.jpg");
  fs::create_directories(tmp_ / "elsewhere");
  write_file(tmp_ / "elsewhere" / "far.jpg", "x");
  // Leads out of the root; following it would bring in far.jpg.
  fs::create_directory_symlink(tmp_ / "elsewhere", root() / "drop" / "linked");

  ImportSettler pending;
  collect_import_paths(root(), pending, root() / "drop");
  // Files without an extension inside a folder are passed on.
  for (const char* name : {"drop/x.jpg", "drop/notes", "drop/sub/deep/w.CR3", "drop/capture/ok.png"})
    EXPECT_TRUE(pending.is_pending(root() / name)) << name;
  // "CaptureOne" is skipped while "capture" is walked, and doc.txt is left out for its extension.
  // The folders themselves are never pending, just the files in them.
  for (const char* name : {"drop/.hidden/y.jpg", "drop/CaptureOne/z.jpg", "drop/doc.txt", "drop/~t.jpg", "drop/t.jpg~",
                           "drop/.t.jpg", "drop/link.jpg", "drop/linked/far.jpg", "drop/sub", "drop"})
    EXPECT_FALSE(pending.is_pending(root() / name)) << name;
  // x.jpg, notes, w.CR3 and ok.png: the walk returns nothing beyond the four checked above.
  EXPECT_EQ(walk_import_dir(root(), root() / "drop").size(), 4u);
}

TEST_F(ImportFilesTest, ARenameMovesThePendingFileAndForgetsWhatWasSeen) {
  write_file(root() / "a.jpg", "x");
  ImportSettler pending;
  apply_import_change(root(), pending, WatchChange{WatchChange::Created{root() / "a.jpg"}});
  (void)pending.settle(kStart, probe_import_file);
  ASSERT_TRUE(pending.is_observed(root() / "a.jpg"));

  // The file is moved on disk first, as a watcher reports a rename after it has happened.
  fs::rename(root() / "a.jpg", root() / "b.jpg");
  apply_import_change(root(), pending, WatchChange{WatchChange::NameChanged{root() / "a.jpg", root() / "b.jpg"}});
  EXPECT_FALSE(pending.is_pending(root() / "a.jpg"));
  EXPECT_TRUE(pending.is_pending(root() / "b.jpg"));
  // Pending but not yet observed, so the settle time starts again under the new name.
  EXPECT_FALSE(pending.is_observed(root() / "b.jpg"));

  // b.jpg is still on disk. The removal is taken at its word, and the rescan that follows does not
  // bring the file back.
  apply_import_change(root(), pending, WatchChange{WatchChange::Removed{root() / "b.jpg"}});
  apply_import_change(root(), pending, WatchChange{WatchChange::Rescan{}});
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace marlun::app
