/*
 * Checks how the image cache is trimmed to a byte budget, and the arithmetic and text around it.
 * The fixture makes a cache in a temporary folder, writes files of chosen size and age, and prunes
 * with a fixed clock, so ages come out exact. The tests then compare both the report and the files
 * left on disk, since either alone could hide a wrong deletion. The last tests need no files: they
 * check the budget, the target and the report line as plain functions.
 */
#include "decode/thumbs/cache_prune.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;
using std::chrono::system_clock;

// A fixed "now" well after every file time the tests set.
const system_clock::time_point kNow = system_clock::time_point(std::chrono::seconds(1'800'000'000));

// Splits the time into whole seconds and left-over nanoseconds: kNow less 60.999 s becomes
// 1,799,999,939 s and 1,000,000 ns. A fractional time before 1970 would leave a negative
// remainder, which utimensat refuses. A link's own time is set, not its target's.
void set_mtime(const fs::path& p, system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  const timespec times[2] = {{ns / 1'000'000'000, ns % 1'000'000'000}, {ns / 1'000'000'000, ns % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// GoogleTest makes a new fixture for each test, so the tests start from separate empty caches.
// cache_ is declared after tmp_ and so is destroyed before it.
class PruneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = prepare_cache_dirs(tmp_ / "thumbs");
    ASSERT_TRUE(c);
    cache_ = *c;
  }
  // An entry of `size` bytes written `age` seconds before kNow, in sub-folder `sub`.
  fs::path entry(const std::string& name, std::size_t size, int age, const std::string& sub = "3c") {
    const fs::path p = cache_->root() / sub / (name + ".jpg");
    write_file(p, std::string(size, 'x'));
    set_mtime(p, kNow - std::chrono::seconds(age));
    return p;
  }
  std::expected<PruneReport, IoError> prune(std::uint64_t budget) { return prune_image_cache(*cache_, budget, kNow); }

  TempDir tmp_;
  CacheHandle cache_;
};

// Two limits are at work: deleting starts only when the total exceeds the budget, then goes on
// until it is at or below the target. 500 bytes under a budget of 500 stay, though the target is
// 450.
TEST_F(PruneTest, DeletesOldestFirstDownToNinetyPercent) {
  struct Case {
    const char* label;
    std::uint64_t budget;
    std::vector<bool> left;  // per entry, oldest first
    // In order: entries found, bytes found, bytes left, entries deleted.
    PruneReport report;
  };
  // Five entries of 100 bytes, oldest first: a..e (500 bytes).
  const Case cases[] = {
      {"budget above", 1000, {true, true, true, true, true}, {5, 500, 500, 0}},
      {"budget equal", 500, {true, true, true, true, true}, {5, 500, 500, 0}},
      // 499 -> target 441: one entry gives 400.
      {"one byte over", 499, {false, true, true, true, true}, {5, 500, 400, 1}},
      // 300 -> target 270: three go, 200 left.
      {"well over", 300, {false, false, false, true, true}, {5, 500, 200, 3}},
      {"zero", 0, {false, false, false, false, false}, {5, 500, 0, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<fs::path> paths;
    // Written newest first, spread over sub-folders, so neither the order of
    // writing nor of listing is the order of age.
    const char* subs[] = {"ff", "00", "80", "3c", "01"};
    // Counts down from e (600 s old, in 01) to a (1000 s old, in ff); inserting at the front puts
    // the oldest at paths[0], matching `left`.
    for (int i = 4; i >= 0; --i)
      paths.insert(paths.begin(), entry(std::string(1, char('a' + i)), 100, 1000 - i * 100, subs[i]));
    auto report = prune(c.budget);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(*report, c.report);
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), c.left[i]) << paths[i];
    // Clears the survivors, which would otherwise add to the next case's total; removing a file
    // already gone is no error.
    for (const auto& p : paths) fs::remove(p);
  }
}

TEST_F(PruneTest, BudgetZeroStopsOnceNothingIsLeftToFree) {
  const fs::path full = entry("full", 10, 300);
  const fs::path empty_older = entry("empty-old", 0, 400);
  const fs::path empty_newer = entry("empty-new", 0, 100);
  auto report = prune(0);
  ASSERT_TRUE(report);
  // By age the order is 0, 10, 0 bytes. The first deletion frees nothing, the second reaches the
  // target of 0, and the walk stops before the newest.
  EXPECT_EQ(*report, (PruneReport{3, 10, 0, 2}));
  EXPECT_FALSE(fs::exists(full));
  EXPECT_FALSE(fs::exists(empty_older));  // older than the last full one: walked over and deleted
  EXPECT_TRUE(fs::exists(empty_newer));
}

TEST_F(PruneTest, StaleTemporaryFilesGoAndAreNeverCounted) {
  struct Case {
    const char* label;
    std::chrono::milliseconds age;
    bool stays;
  };
  // The age counts in whole seconds and must exceed 60, so 60.999 s still stays. A negative age,
  // from a time ahead of the clock, counts as recent.
  const Case cases[] = {
      {"60 s", std::chrono::seconds(60), true},
      {"60.999 s", std::chrono::milliseconds(60'999), true},
      {"61 s", std::chrono::seconds(61), false},
      {"an hour", std::chrono::hours(1), false},
      {"in the future", -std::chrono::seconds(3600), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path temp = cache_->root() / "5a" / ".5a00000000000000-00000000.jpg.99.0.tmp";
    write_file(temp, std::string(1000, 't'));
    set_mtime(temp, kNow - c.age);
    // A budget far above the content: stale temporary files go even when no entry has to.
    auto report = prune(1'000'000);
    ASSERT_TRUE(report);
    EXPECT_EQ(*report, (PruneReport{0, 0, 0, 0}));
    EXPECT_EQ(fs::exists(temp), c.stays);
    fs::remove(temp);
  }
}

TEST_F(PruneTest, OnlyRegularEntryFilesInSubFoldersCount) {
  const fs::path counted = entry("counted", 7, 100);
  write_file(cache_->root() / "3c/readme.txt", "other files stay");
  write_file(cache_->root() / "stray.jpg", "files in the root are not looked at");
  fs::create_directories(cache_->root() / "3c/folder.jpg");
  fs::create_symlink(counted, cache_->root() / "3c/link.jpg");
  write_file(cache_->root() / "3c/.jpg", "four bytes of name are enough");
  write_file(cache_->root() / "3c/\xff\xfe.jpg", "not UTF-8");
  // Budget 0 deletes the counted entries, so a file that survives was not counted.
  auto report = prune(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->entries_found, 2u);  // counted.jpg and .jpg
  EXPECT_EQ(report->entries_deleted, 2u);
  EXPECT_TRUE(fs::exists(cache_->root() / "3c/readme.txt"));
  EXPECT_TRUE(fs::exists(cache_->root() / "stray.jpg"));
  EXPECT_TRUE(fs::exists(cache_->root() / "3c/folder.jpg"));
  // The link's target has just been deleted, so fs::exists, which follows links, would say false
  // here.
  EXPECT_TRUE(fs::is_symlink(cache_->root() / "3c/link.jpg"));
  EXPECT_TRUE(fs::exists(cache_->root() / "3c/\xff\xfe.jpg"));
  EXPECT_TRUE(fs::exists(cache_->root() / "layout-2"));
}

TEST_F(PruneTest, MissingSubFoldersAreSkippedAndOtherListingErrorsEndTheRun) {
  entry("kept", 5, 10, "a0");
  fs::remove_all(cache_->root() / "00");
  auto report = prune(100);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, (PruneReport{1, 5, 5, 0}));

  // A root without any sub-folder holds nothing.
  const ImageCache bare(tmp_ / "bare", false);
  fs::create_directories(bare.root());
  auto none = prune_image_cache(bare, 0, kNow);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, (PruneReport{}));

  // A file in a sub-folder's place cannot be listed.
  const fs::path temp = cache_->root() / "01" / ".x.jpg.1.1.tmp";
  // 01 is walked before the blocked 02, so this file is deleted before the listing error ends the
  // run.
  write_file(temp, "stale");
  set_mtime(temp, kNow - std::chrono::hours(1));
  fs::remove_all(cache_->root() / "02");
  write_file(cache_->root() / "02", "in the way");
  auto failed = prune(0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOTDIR);
  EXPECT_FALSE(fs::exists(temp));  // what went before the error stays gone
}

// A sub-folder replaced by a link (to a folder of photos, say) is not the
// cache's: neither emptying nor the periodic trim looks inside it, whatever
// its files are called and however old they are.
TEST_F(PruneTest, SubFolderReplacedByALinkIsNotWalked) {
  struct Case {
    const char* label;
    std::uint64_t budget;
    PruneReport report;
  };
  const Case cases[] = {
      {"emptying", 0, {1, 200, 0, 1}},
      // 150 -> target 135: the cache's own entry goes; the photos would have gone first.
      {"trim", 150, {1, 200, 0, 1}},
  };
  const fs::path photos = tmp_ / "photos";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(photos);
    write_file(photos / "holiday.jpg", std::string(100, 'p'));
    set_mtime(photos / "holiday.jpg", kNow - std::chrono::hours(24 * 365));
    write_file(photos / ".holiday.jpg.7.1.tmp", "someone else's");
    set_mtime(photos / ".holiday.jpg.7.1.tmp", kNow - std::chrono::hours(1));
    // remove_all deletes a link itself and not what it points to, so from the second round on the
    // photos are untouched here.
    fs::remove_all(cache_->root() / "00");
    fs::create_directory_symlink(photos, cache_->root() / "00");
    const fs::path own = entry("own", 200, 100);

    auto report = prune(c.budget);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(*report, c.report);
    EXPECT_FALSE(fs::exists(own));
    EXPECT_TRUE(fs::exists(photos / "holiday.jpg"));
    EXPECT_TRUE(fs::exists(photos / ".holiday.jpg.7.1.tmp"));
    EXPECT_TRUE(fs::is_symlink(cache_->root() / "00"));
  }
}

TEST_F(PruneTest, RecentlyReadEntryOfTheLargeCacheGoesLast) {
  auto large = open_image_cache(tmp_ / "large");
  ASSERT_TRUE(large);
  const fs::path old = (*large)->root() / "10/1000000000000000-00000000.jpg";
  const fs::path newer = (*large)->root() / "20/2000000000000000-00000000.jpg";
  write_file(old, "\xFF\xD8" + std::string(98, 'x'));
  write_file(newer, "\xFF\xD8" + std::string(98, 'x'));
  // Reading stamps the entry with the real clock, so kNow cannot serve here. 200 bytes exceed 150
  // and the target is 135, so one deletion is enough, and it falls on the entry that was not read.
  const auto now = system_clock::now();
  set_mtime(old, now - std::chrono::hours(2));
  set_mtime(newer, now - std::chrono::hours(1));
  ASSERT_TRUE(read_cache_entry(**large, old));  // viewed: its time becomes now
  auto report = prune_image_cache(**large, 150, now + std::chrono::hours(1));
  ASSERT_TRUE(report);
  EXPECT_EQ(report->entries_deleted, 1u);
  EXPECT_TRUE(fs::exists(old));
  EXPECT_FALSE(fs::exists(newer));
}

// ---- the trim budget and its report ----

TEST(TrimBudget, FollowsTheLibraryWithAFloor) {
  struct Case {
    std::optional<std::uint64_t> library;
    std::uint64_t budget;
  };
  // The budget is 0.15 % of the library's bytes, with a floor of 128 MiB: 100,000,000,000 gives
  // 150,000,000. In the last row the exact product ends in 327.42; doubles of that size lie 4
  // apart, and the nearest ends in 328.
  const Case cases[] = {
      {std::nullopt, 134'217'728},           // the library could not be asked
      {0, 134'217'728},                      // an empty library
      {89'478'485'333, 134'217'728},         // 134,217,727.9995: truncated, then the floor
      {100'000'000'000, 150'000'000},        // 100 GB
      {1'000'000'000'000, 1'500'000'000},    // 1,000 GB
      {UINT64_MAX, 27'670'116'110'564'328},  // no overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library ? std::to_string(*c.library) : "none");
    EXPECT_EQ(trim_budget(c.library), c.budget);
  }
}

// Division comes before multiplication: 134,217,728 / 10 = 13,421,772, times 9 = 120,795,948. This
// order cannot overflow, and it makes the target 0 for budgets below 10.
TEST(TrimBudget, TargetIsNineTenthsInIntegers) {
  EXPECT_EQ(prune_target(134'217'728), 120'795'948u);
  EXPECT_EQ(prune_target(9), 0u);
  EXPECT_EQ(prune_target(0), 0u);
  EXPECT_EQ(prune_target(UINT64_MAX), UINT64_MAX / 10 * 9);
}

TEST(TrimBudget, ReportLines) {
  // Sizes are cut to whole units of 2^20 bytes, so one byte less than 3 of them prints as 2. A run
  // that deleted nothing gives no line.
  EXPECT_EQ(trim_report_text(PruneReport{10, 300u << 20, 120u << 20, 4}, 134'217'728),
            "large: 300 → 120 MB (trần 128 MB), xoá 4 file");
  EXPECT_EQ(trim_report_text(PruneReport{10, (3u << 20) - 1, 0, 1}, 0), "large: 2 → 0 MB (trần 0 MB), xoá 1 file");
  EXPECT_EQ(trim_report_text(PruneReport{10, 300, 300, 0}, 0), std::nullopt);
  EXPECT_EQ(trim_error_text(IoError::from_errno(EACCES)), "trim: Permission denied (os error 13)");
}

}  // namespace
}  // namespace marlun::decode
