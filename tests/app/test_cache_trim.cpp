/*
 * Runs the cache trimming against real image caches in a temporary folder and checks which files
 * go and what text comes back. The fixture opens a library, prepares a thumbnail cache and a large
 * cache, and hands them to the application as its state; the tests then plant backdated sparse
 * files and call a single pass, the loop or the background job. A pass returns its report line, or
 * nothing when it had no work. The loop and the job accept a timer from outside, which lets a test
 * decide how many passes run without waiting a minute.
 */
#include "app/commands/schemes/cache_trim.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/state.hpp"
#include "core/database/library_db.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::write_file;

constexpr std::uint64_t kMiB = 1024 * 1024;

// An application whose state holds a library and the two caches.
class CacheTrimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_library(tmp_ / "lib.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    db_ = *db;
    auto thumbs = decode::prepare_cache_dirs(tmp_ / "cache/thumbs");
    auto large = decode::open_image_cache(tmp_ / "cache/large");
    ASSERT_TRUE(thumbs && large);
    AppStateParts parts;
    parts.data_dir = tmp_ / "data";
    parts.library = marlun::testing::test_session(db_);
    parts.thumbs = *thumbs;
    parts.large = *large;
    app_.app.states().manage(std::make_shared<AppState>(std::move(parts)));
  }
  // Ends a trim job that a test left running while the state, the caches and the temporary folder
  // still exist.
  void TearDown() override { app_.app.jobs().drain(); }

  void sql(std::string_view text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }

  // A sparse entry of `mib` MiB written `age_hours` ago: big to the budget, free on disk.
  fs::path entry(decode::ImageCache& cache, const std::string& sub, std::uint64_t mib, int age_hours) {
    const fs::path p = cache.root() / sub / (sub + "00000000000000-00000000.jpg");
    write_file(p, "\xFF\xD8\xFF");
    fs::resize_file(p, mib * kMiB);
    const auto t = std::chrono::system_clock::now() - std::chrono::hours(age_hours);
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    const timespec times[2] = {{s, 0}, {s, 0}};
    // The times are set last because writing and resizing both move the modification time to now.
    // Access and modification time get the same value.
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p;
  }

  AppState& state() { return *app_.state(); }

  // Declared first so that it is destroyed last, after the database and the application that keep
  // files in it.
  TempDir tmp_;
  std::shared_ptr<LibraryDb> db_;
  TestApp app_;
};

TEST_F(CacheTrimTest, PassTrimsOnlyTheLargeCacheToTheMinimumBudget) {
  // 300 MiB against 128 MiB: down to 115 MiB (90 %) from the oldest.
  const fs::path oldest = entry(*state().large, "10", 100, 3);
  const fs::path older = entry(*state().large, "20", 100, 2);
  const fs::path newest = entry(*state().large, "30", 100, 1);
  const fs::path thumb = entry(*state().thumbs, "40", 300, 9);

  EXPECT_EQ(cache_trim_pass(app_), "[cache] large: 300 → 100 MB (trần 128 MB), xoá 2 file\n");
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_FALSE(fs::exists(older));
  EXPECT_TRUE(fs::exists(newest));
  EXPECT_TRUE(fs::exists(thumb));

  // Under budget: nothing deleted, nothing written.
  EXPECT_EQ(cache_trim_pass(app_), std::nullopt);
}

// Here the budget rises above the 128 MiB minimum: 60 GB plus 40 GB present gives 0.15 % of that.
// Of 209,715,200 bytes in the cache, deleting the older file leaves 104,857,600, which is under
// the target, so the trim stops there.
TEST_F(CacheTrimTest, BudgetFollowsThePresentItemsOfTheOpenLibrary) {
  // 100 GB present (one trashed item counts), 900 GB missing: 150,000,000 bytes.
  sql("INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0);"
      "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, trashed_at_ms) VALUES"
      " (1, 'a.jpg', 'a.jpg', 'jpg', 60000000000, 0, 0, NULL),"
      " (1, 'b.jpg', 'b.jpg', 'jpg', 40000000000, 0, 0, 5);"
      "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing) VALUES"
      " (1, 'c.jpg', 'c.jpg', 'jpg', 900000000000, 0, 0, 1);");
  entry(*state().large, "10", 100, 2);
  entry(*state().large, "20", 100, 1);
  // 150,000,000 is 143 MiB; its target 135,000,000 keeps the newer 100 MiB.
  EXPECT_EQ(cache_trim_pass(app_), "[cache] large: 200 → 100 MB (trần 143 MB), xoá 1 file\n");
}

TEST_F(CacheTrimTest, ListingErrorIsReported) {
  // A plain file takes the place of a cache subfolder, so that listing it fails with ENOTDIR. The
  // pass returns that error as text and does not throw.
  fs::remove_all(state().large->root() / "05");
  write_file(state().large->root() / "05", "in the way");
  EXPECT_EQ(cache_trim_pass(app_), "[cache] trim: Not a directory (os error 20)\n");
}

TEST(CacheTrimWithoutState, PassIsAProgrammingError) {
  TestApp app;
  EXPECT_THROW(cache_trim_pass(app), std::logic_error);
}

// Lets `passes` sleeps through at once, then waits for the stop like the real one.
class SteppedTimer final : public TrimTimer {
 public:
  SteppedTimer(int passes, std::stop_token stop, std::promise<void>* idle)
      : passes_(passes), stop_(std::move(stop)), idle_(idle) {}
  bool sleep(std::chrono::milliseconds d) override {
    periods.push_back(d);
    // With a count of 1 the first call returns true and the second falls through to the wait.
    if (passes_-- > 0) return true;
    // The pointer is cleared on first use because setting a promise twice throws.
    if (idle_) std::exchange(idle_, nullptr)->set_value();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is never true, so this returns only when a stop is requested. With an empty
    // stop token it would wait for ever.
    wake.wait(lock, stop_, [] { return false; });
    return false;
  }
  std::vector<std::chrono::milliseconds> periods;

 private:
  int passes_;
  std::stop_token stop_;
  std::promise<void>* idle_;
};

TEST_F(CacheTrimTest, LoopSleepsAMinuteBeforeEachPass) {
  const fs::path old = entry(*state().large, "10", 200, 2);
  SteppedTimer timer(1, {}, nullptr);
  struct Ends final : TrimTimer {
    TrimTimer& inner;
    int left;
    Ends(TrimTimer& i, int n) : inner(i), left(n) {}
    // The count is tested first, so the second call returns false without reaching the inner
    // timer, whose empty stop token would block the loop. That is also why just one period is
    // recorded.
    bool sleep(std::chrono::milliseconds d) override { return left-- > 0 && inner.sleep(d); }
  } ends(timer, 1);
  marlun::testing::DiagLines lines;
  cache_trim_loop(app_, ends);
  const std::string err = lines.stderr_text();
  EXPECT_EQ(err, "[cache] large: 200 → 0 MB (trần 128 MB), xoá 1 file\n");
  EXPECT_FALSE(fs::exists(old));
  EXPECT_EQ(timer.periods, std::vector<std::chrono::milliseconds>{std::chrono::seconds(60)});
}

TEST_F(CacheTrimTest, ThreadRunsAsAJobAndEndsWhenDrained) {
  const fs::path old = entry(*state().large, "10", 200, 2);
  std::promise<void> idle;
  auto waited = idle.get_future();
  start_cache_trim(app_, [&](std::stop_token stop) { return std::make_unique<SteppedTimer>(1, stop, &idle); });
  waited.wait();  // one pass done, now sleeping
  EXPECT_EQ(app_.app.jobs().running(), std::vector<std::string>{"cache-trim"});
  EXPECT_FALSE(fs::exists(old));
  app_.app.jobs().drain();
  EXPECT_TRUE(app_.app.jobs().running().empty());
}

TEST_F(CacheTrimTest, RealSleepEndsOnTheStop) {
  start_cache_trim(app_);
  EXPECT_EQ(app_.app.jobs().running(), std::vector<std::string>{"cache-trim"});
  app_.app.jobs().drain();  // would wait a minute if the sleep ignored the stop
  EXPECT_TRUE(app_.app.jobs().running().empty());
}

}  // namespace
}  // namespace marlun::app
