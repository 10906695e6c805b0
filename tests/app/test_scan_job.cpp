// The folder scan job: what the pages hear of a scan in each outcome, the
// library identity guard, the passes after a scan (with fake readers and a
// fake thumbnail cache) and the network re-watch.

#include <pthread.h>

#include <array>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/items/item_services.hpp"
#include "app/commands/libraries/volume_watch.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scan_job.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/runtime/warm_pool.hpp"
#include "app/runtime/window_events.hpp"
#include "core/database/folders.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/app/item_fixture.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using testing::NewItem;
using testing::TestApp;

// Reads the calling thread's own name, so a fake can tell which pool ran it. The 16 bytes hold the
// longest Linux thread name, 15 characters, and its closing zero. The array starts zeroed, so a
// failed lookup gives an empty string, which the prefix checks below reject.
std::string thread_name() {
  std::array<char, 16> name{};
  pthread_getname_np(pthread_self(), name.data(), name.size());
  return name.data();
}

// Cuts each event at its first space, leaving the name without the payload: "library-changed null"
// becomes "library-changed". An event with no space is kept whole, because find then returns npos.
// Order and duplicates are kept, so a comparison also checks the sequence.
std::vector<std::string> names_of(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.substr(0, e.find(' ')));
  return out;
}

// The lambda owns a copy of the result, so it outlives the argument and can be returned on
// repeated calls. It never calls the progress callback, so a scan made with it has no progress to
// report.
RescanFolder rescan_giving(Result<ScanStats> result) {
  return [result](LibraryDb&, std::int64_t, const ScanProgress&) { return result; };
}

// Fixture for running scans and passes against a real AppState. Tests fill services_, and thumbs_
// if they need a cache, before start_app, because that is where both are handed over.
class ScanJobTest : public testing::ItemAppTest {
 protected:
  // As set-up builds it: the session and both warm-up pools.
  void start_app() {
    app_ = std::make_unique<TestApp>(services_);
    AppStateParts parts;
    parts.data_dir = tmp_ / "data";
    parts.library = testing::test_session(db_);
    // Two workers for local folders and one for network folders; the pass tests tell the pools
    // apart by their thread names.
    parts.warm = *WarmPool::create(kWarmPoolName, 2);
    parts.warm_net = *WarmPool::create(kWarmNetPoolName, 1);
    parts.thumbs = thumbs_;
    app_->app.states().manage(std::make_shared<AppState>(std::move(parts)));
    app_->open();
    folder_ = insert_folder(photos_.string());
  }
  Application& app() { return app_->app; }
  // Reads the current session on each call. After a library switch this is the new one, so a test
  // that needs the old session must take its handle before switching.
  SessionHandle session() { return state().session(); }
  // Runs the scan body directly with a substitute rescan, so callers can look at events() straight
  // afterwards without waiting for jobs.
  void scan(const RescanFolder& rescan) { run_folder_scan_with(app(), session(), folder_, rescan); }
  // Doubled braces are fmt escapes: folder 1 gives folders-status [{"id":1, and the rest of the
  // list is left open, since only the start is compared.
  std::string folder_prefix() { return fmt::format("folders-status [{{\"id\":{},", folder_); }
  std::shared_ptr<decode::ImageCache> thumbs_;  // none unless a test makes one
};

// Feeds four ready-made results through one app and checks the event names in order, then the
// exact text of the closing scan-done or scan-error.
TEST_F(ScanJobTest, EachOutcomeTellsThePagesWhatHappened) {
  start_app();
  struct Case {
    const char* what;
    Result<ScanStats> result;
    std::vector<std::string> names;
    std::string payload;  // of the scan's own closing event
  };
  // The path is part of the expected message, which says in Vietnamese that the folder could not
  // be read, that a drive may not be mounted, and that photos, stars and labels are kept.
  const std::string offline_path = (photos_ / "gone").string();
  // ScanStats is listed as seen, added, updated, removed, elapsed milliseconds: {3, 2, 1, 0, 42}
  // is three files seen, two added and one updated. The first two cases differ in library-changed,
  // which is expected only when something was added, updated or removed. Both failures expect no
  // warm-progress, and an unknown folder no folders-status either.
  const std::vector<Case> cases = {
      {"changes",
       ScanStats{3, 2, 1, 0, 42},
       {"folders-status", "scan-done", "library-changed", "warm-progress"},
       fmt::format(R"(scan-done {{"folderId":{},"stats":{{"filesSeen":3,"added":2,"updated":1,"removed":0}},)"
                   R"("elapsedMs":42}})",
                   folder_)},
      {"nothing changed",
       ScanStats{7, 0, 0, 0, 5},
       {"folders-status", "scan-done", "warm-progress"},
       fmt::format(R"(scan-done {{"folderId":{},"stats":{{"filesSeen":7,"added":0,"updated":0,"removed":0}},)"
                   R"("elapsedMs":5}})",
                   folder_)},
      {"offline",
       fail(CoreError::folder_offline(offline_path)),
       {"folders-status", "scan-error"},
       "scan-error \"Không đọc được thư mục " + offline_path +
           " (ổ ngoài hoặc ổ mạng chưa gắn?). Ảnh, sao và nhãn vẫn giữ nguyên.\""},
      {"unknown folder",
       fail(CoreError::not_found("folder 99")),
       {"scan-error"},
       "scan-error \"not found: folder 99\""},
  };
  for (const Case& c : cases) {
    // The cases share one app, so events left from the previous case would otherwise be compared
    // with this one.
    clear_events();
    scan(rescan_giving(c.result));
    const auto got = events();
    EXPECT_EQ(names_of(got), c.names) << c.what;
    // The name check has already failed in this case; going on would call front() on an empty
    // vector.
    if (got.empty()) continue;
    if (c.names.front() == "folders-status") {
      EXPECT_TRUE(got.front().starts_with(folder_prefix())) << got.front();
    }
    // The first event starting with "scan-" is the closing one here, because rescan_giving reports
    // no progress that could come before it.
    const auto closing = std::ranges::find_if(got, [](const std::string& e) { return e.starts_with("scan-"); });
    ASSERT_NE(closing, got.end()) << c.what;
    EXPECT_EQ(*closing, c.payload) << c.what;
    // No items were added to the folder, so the warm-up has nothing to do and reports 0 of 0.
    if (c.names.back() == "warm-progress") {
      EXPECT_EQ(got.back(), fmt::format(R"(warm-progress {{"folderId":{},"done":0,"total":0}})", folder_));
    }
  }
}

TEST_F(ScanJobTest, ProgressComesFromTheRescanThrottled) {
  // Time stands still unless the rescan below moves it, so the throttle sees exact gaps instead of
  // real delays.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  services_.clock = [&] { return now; };
  start_app();
  // 500 arrives 0 ms after the start and is dropped, 1000 arrives at 120 ms and is sent, and 1200
  // comes 50 ms after that one and is dropped. Exactly one scan-progress must remain, carrying
  // 1000.
  scan([&](LibraryDb&, std::int64_t, const ScanProgress& progress) -> Result<ScanStats> {
    progress(500);  // too soon after the start
    now += std::chrono::milliseconds(120);
    progress(1000);
    now += std::chrono::milliseconds(50);
    progress(1200);
    return ScanStats{1200, 0, 0, 0, 170};
  });
  const auto got = events();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), fmt::format(R"(scan-progress {{"folderId":{},"seen":1000}})", folder_));
  EXPECT_EQ(std::ranges::count(names_of(got), "scan-progress"), 1);
}

TEST_F(ScanJobTest, AScanRefreshesTheNetworkRoots) {
  start_app();
  sql(fmt::format("UPDATE folders SET volume_kind='network' WHERE id={}", folder_));
  const fs::path inside = photos_ / "a.jpg";
  // The session answers from roots it holds, not from the folder row: the row already says network
  // here, yet the answer is still no. The scan brings the roots up to date, even when its stats
  // show no change.
  EXPECT_FALSE(is_under_network_root(*session(), inside));
  scan(rescan_giving(ScanStats{}));
  EXPECT_TRUE(is_under_network_root(*session(), inside));
}

TEST_F(ScanJobTest, SwitchingTheLibraryDuringAScanSilencesItAndDropsThePendingRequest) {
  // Atomic because the hook runs in a background job while the test thread waits and then reads
  // the count.
  std::atomic<int> runs{0};
  auto other_db = open_library(tmp_ / "other.sqlite");
  ASSERT_TRUE(other_db);
  // The hook asks for the same folder again while its own run is in progress, then switches the
  // library from inside the rescan. The second request must be dropped with the old session: runs
  // stays at 1, and other_db, which is moved from here, is used once.
  services_.scanning.run_folder_scan = [&](Application& a, const SessionHandle& s, std::int64_t id) {
    ++runs;
    start_folder_scan(a, s, id);  // asked for again while this one runs
    run_folder_scan_with(a, s, id, [&](LibraryDb&, std::int64_t, const ScanProgress&) -> Result<ScanStats> {
      (void)a.app_state()->replace_session(testing::test_session(std::move(*other_db), "00000000000000bb"));
      return ScanStats{4, 4, 0, 0, 1};
    });
  };
  start_app();
  // Held across the switch, since session() would return the new library afterwards and the check
  // on running_scans has to look at the old one.
  const SessionHandle first = session();
  start_folder_scan(app(), first, folder_);
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(runs.load(), 1);
  // The rescan returned four added files, but its session was no longer current, so neither
  // scan-done nor library-changed may reach the pages.
  EXPECT_EQ(events(), std::vector<std::string>{});
  // A leftover entry would mean the old session still counts the folder as being scanned or
  // waiting.
  EXPECT_TRUE(first->running_scans.with([](auto& m) { return m.empty(); }));
}

// Readers that know three files: a photo, one that crashes its decoder, a clip.
struct FakeReaders : MediaReaders {
  // Covers both ways a reader can fail: b.jpg throws, c.mov returns an error. Other names get the
  // same facts. The model already starts with the make, so the stored camera is "Canon EOS 5D",
  // not "Canon Canon EOS 5D".
  std::expected<MediaMeta, std::string> read_media_meta(const fs::path& path) override {
    const std::string name = path.filename().string();
    if (name == "b.jpg") throw std::runtime_error("decoder crashed");
    if (name == "c.mov") return std::unexpected("unsupported: mov");
    MediaMeta m;
    m.width = 640;
    m.height = 480;
    m.make = "Canon";
    m.model = "Canon EOS 5D";
    m.iso = 200;
    return m;
  }
  std::expected<FontInfo, std::string> read_font_info(const fs::path&) override { return std::unexpected("no"); }
  // Complements the header reader: c.mov, refused there, gets its size and 5000 ms duration here,
  // while a.jpg succeeds with empty facts that must not wipe its 640 x 480. b.jpg throws in both.
  std::expected<MediaFacts, std::string> probe_media_info(const fs::path& path) override {
    const std::string name = path.filename().string();
    if (name == "b.jpg") throw std::runtime_error("probe crashed");
    if (name == "a.jpg") return MediaFacts{};  // nothing to store
    if (name == "c.mov") return MediaFacts{1920, 1080, 5000, std::nullopt};
    return std::unexpected("unsupported");
  }
};

// Records what the warm-up asks for. The local pool has two workers, so the sets are changed under
// the mutex; tests read them after the passes have returned.
struct FakeThumbs : ThumbnailService {
  std::optional<std::vector<PaletteColor>> compute_item_palette(AppState&, const fs::path&) override { return {}; }
  void evict_cached_images(AppState&, const fs::path&) override {}
  std::expected<std::string, std::string> load_thumbnail_jpeg(AppState&, const fs::path& path, std::uint64_t,
                                                              std::int64_t, std::uint32_t side) override {
    std::lock_guard lock(mutex);
    // Recorded before the throw below, so b.jpg appears in warmed although its render fails.
    warmed.insert(path.filename().string());
    sides.insert(side);
    threads.insert(thread_name());
    if (path.filename() == "b.jpg") throw std::runtime_error("render crashed");
    return "jpeg";
  }
  std::mutex mutex;
  std::set<std::string> warmed;
  std::set<std::uint32_t> sides;
  std::set<std::string> threads;
};

// Runs the passes once for a local and once for a network folder, each with its own database, app
// and fakes. Besides the stored facts it checks that one crashing file neither stops the others
// nor stays queued.
TEST_F(ScanJobTest, PassesFillInWhatTheScanLeftEmptyOnThePoolOfTheFolder) {
  struct Case {
    const char* volume_kind;
    std::string thread_prefix;
  };
  for (const Case& c : {Case{"local", "warm-"}, Case{"network", "warm-net"}}) {
    SCOPED_TRACE(c.volume_kind);
    auto thumbs = std::make_shared<FakeThumbs>();
    services_ = {};
    services_.media_readers = std::make_shared<FakeReaders>();
    services_.thumbnails = thumbs;
    db_ = *open_library(tmp_ / fmt::format("{}.sqlite", c.volume_kind));
    start_app();
    sql(fmt::format("UPDATE folders SET volume_kind='{}' WHERE id={}", c.volume_kind, folder_));
    // The volume kind was changed by SQL after the session was set up, and no scan runs here to
    // refresh its roots. Without this step the network folder would still be treated as local and
    // warmed on the wrong pool.
    if (auto all = list_source_folders(db())) refresh_network_roots(*session(), *all);
    const auto a = add_item(NewItem{"a.jpg", "jpg"});
    const auto b = add_item(NewItem{"b.jpg", "jpg"});
    const auto m = add_item(NewItem{"c.mov", "mov"});

    // The passes finish before this returns, so rows, thumbnails and events can be checked without
    // waiting for jobs.
    run_post_scan_passes(app(), session(), folder_);

    EXPECT_EQ(scalar<std::string>(fmt::format("SELECT printf('%d x %d', width, height) FROM items WHERE id={}", a)),
              "640 x 480");
    // Both readers threw for b.jpg, so its width stays NULL.
    EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT width IS NULL FROM items WHERE id={}", b)), 1);
    EXPECT_EQ(scalar<std::string>(fmt::format("SELECT camera FROM items WHERE id={}", a)), "Canon EOS 5D");
    EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT duration_ms FROM items WHERE id={}", m)), 5000);
    // Every item leaves both queues, the broken one included.
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE media_checked=0 OR exif_checked=0"), 0);
    // The hash does not depend on the readers, so b.jpg must have one as well.
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE quick_hash IS NULL"), 0);

    EXPECT_EQ(thumbs->warmed, (std::set<std::string>{"a.jpg", "b.jpg", "c.mov"}));
    EXPECT_EQ(thumbs->sides, std::set<std::uint32_t>{kWarmThumbnailSide});
    for (const auto& t : thumbs->threads) EXPECT_TRUE(t.starts_with(c.thread_prefix)) << t;
    // The network pool has a single thread, so the whole set must be that one name.
    if (std::string(c.volume_kind) == "network") {
      EXPECT_EQ(thumbs->threads, std::set<std::string>{"warm-net"});
    }

    const auto got = events();
    ASSERT_FALSE(got.empty());
    // The failed render of b.jpg still counts as done; otherwise progress would stop at 2 of 3.
    const std::string all_done = fmt::format(R"(warm-progress {{"folderId":{},"done":3,"total":3}})", folder_);
    EXPECT_NE(std::ranges::find(got, all_done), got.end());
    // library-changed comes after the last progress event, once the new facts are stored.
    EXPECT_EQ(got.back(), "library-changed null");
    // The app goes before the next round replaces services_ and db_, which it was built from.
    app_.reset();
  }
}

// Headers whose facts name their file ("p17.jpg": ISO 17), read from any thread.
struct NumberedReaders : MediaReaders {
  // Derives the facts from the file name, so a result stored on the wrong row shows up. The inner
  // block releases the lock before the parsing, letting reads on different workers overlap.
  // substr(1) drops the leading letter, "p17" giving 17; stoul would throw for a stem without
  // digits there.
  std::expected<MediaMeta, std::string> read_media_meta(const fs::path& path) override {
    {
      std::lock_guard lock(mutex);
      threads.insert(thread_name());
    }
    const std::string stem = path.stem().string();
    MediaMeta m;
    m.iso = static_cast<std::uint32_t>(std::stoul(stem.substr(1)));
    m.model = "Body " + stem;
    return m;
  }
  std::expected<FontInfo, std::string> read_font_info(const fs::path&) override { return std::unexpected("no"); }
  std::expected<MediaFacts, std::string> probe_media_info(const fs::path&) override {
    return std::unexpected("unsupported");
  }
  std::mutex mutex;
  std::set<std::string> threads;
};

TEST_F(ScanJobTest, TheExifPassReadsOnThePoolAndStoresEachItemsOwnFacts) {
  auto readers = std::make_shared<NumberedReaders>();
  services_.media_readers = readers;
  services_.thumbnails = std::make_shared<FakeThumbs>();
  start_app();
  // More than a batch; sizes known, so only the EXIF pass reads the headers.
  constexpr int kItems = 2 * static_cast<int>(kPassBatch) + 37;
  // Two full batches and a last one of 37, so both the batch boundaries and a partly filled batch
  // are covered.
  for (int i = 0; i < kItems; ++i) add_item(NewItem{fmt::format("p{}.jpg", i), "jpg"});
  sql("UPDATE items SET width=10, height=10");

  run_post_scan_passes(app(), session(), folder_);

  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=1"), kItems);
  // Counts rows whose facts belong to another file. For ISO 17 the path must be p17.jpg and the
  // camera "Body p17", the model alone since no make is given. NULL is tested separately, because
  // comparing with NULL is never true and such a row would go uncounted.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE iso IS NULL OR "
                                 "'p' || iso || '.jpg' != rel_path OR camera != 'Body p' || iso"),
            0);
  // The test thread's own name would fail this check, so the headers must have been read on pool
  // workers.
  for (const auto& t : readers->threads) EXPECT_TRUE(t.starts_with("warm-")) << t;
}

// The library's row may be behind its file (changed since it was scanned):
// the warm-up then renders the file as it is now and keeps the thumbnail
// under the file's own size and time, where the next look at the file finds
// it, not under the row's old ones.
TEST_F(ScanJobTest, TheWarmUpKeepsAChangedFilesThumbnailUnderWhatTheFileIsNow) {
  auto made = decode::prepare_cache_dirs(tmp_ / "thumbs");
  ASSERT_TRUE(made.has_value());
  // Set before start_app, which passes it into the AppState; left null, there would be no disk
  // cache to keep the thumbnail in.
  thumbs_ = *made;
  std::atomic<int> renders{0};
  // Counts real renders. The same renderer serves the warm-up and the lookup at the end, so the
  // count shows whether that lookup was answered from the cache.
  const decode::PreviewRenderer render = [&](const fs::path&, std::uint32_t side, decode::RenderMode) {
    ++renders;
    return decode::ThumbResult<decode::RenderedImage>(
        decode::RenderedImage{marlun::testing::flat_jpeg(side, side / 2, {200, 90, 30, 255}), {}, side, side / 2});
  };
  services_.media_readers = std::make_shared<FakeReaders>();
  services_.thumbnails = make_thumbnail_service(render);
  start_app();
  // The row says 1000 ms; the file on disk was written just now.
  add_item(NewItem{"a.jpg", "jpg"});
  sql("UPDATE items SET width=10, height=10");

  run_post_scan_passes(app(), session(), folder_);
  ASSERT_EQ(renders.load(), 1);

  const auto stamp = decode::file_stamp(photos_ / "a.jpg");
  ASSERT_TRUE(stamp);
  // Guards the premise: if the file's time were also 1000 ms, the row's key and the file's key
  // could not be told apart by time.
  ASSERT_NE(stamp->mtime_ms, 1000);
  // Asks the way a later look at the file would, with the size and time from disk and the
  // warm-up's side. Had the thumbnail been kept under the row's 1000 ms, this request would miss
  // and raise renders to 2.
  const decode::CachedJpegRequest now{
      photos_ / "a.jpg", stamp->size, stamp->mtime_ms, kWarmThumbnailSide, decode::CacheKind::Thumbnail, true};
  EXPECT_TRUE(decode::load_or_render_cached_jpeg(*thumbs_, now, render).has_value());
  EXPECT_EQ(renders.load(), 1) << "the warmed thumbnail is found under the file's own size and time";
}

TEST_F(ScanJobTest, ASwitchedLibraryGetsNoPassWork) {
  auto thumbs = std::make_shared<FakeThumbs>();
  services_.media_readers = std::make_shared<FakeReaders>();
  services_.thumbnails = thumbs;
  start_app();
  add_item(NewItem{"a.jpg", "jpg"});
  // Taken before the switch, so the passes start with a session that is no longer current.
  const SessionHandle old = session();
  (void)state().replace_session(testing::test_session(*open_library(tmp_ / "other.sqlite"), "00000000000000cc"));
  run_post_scan_passes(app(), old, folder_);
  EXPECT_TRUE(thumbs->warmed.empty());
  EXPECT_EQ(events(), std::vector<std::string>{});
  // The single item must have both flags at 0, so their sum is 0. A failed read gives -1 and
  // cannot pass for untouched.
  EXPECT_EQ(old->db()
                .read([](db::Connection& c) {
                  return c.query_scalar<std::int64_t>("SELECT media_checked + exif_checked FROM items");
                })
                .value_or(-1),
            0);
}

// A model that begins with the make stands alone; otherwise the two are joined with a space, so
// "NIKON CORPORATION" and "NIKON D850" give both in full. The comparison is case-sensitive.
// Without a make the model is used as it is, and without a model there is no camera text even if
// the make is known.
TEST(ScanJob, CameraTextJoinsMakeAndModelOnce) {
  struct Case {
    std::optional<std::string> make, model, want;
  };
  const std::vector<Case> cases = {
      {"Canon", "Canon EOS 5D", "Canon EOS 5D"},
      {"NIKON CORPORATION", "NIKON D850", "NIKON CORPORATION NIKON D850"},
      {std::nullopt, "iPhone 12", "iPhone 12"},
      {"Apple", std::nullopt, std::nullopt},
      {"canon", "Canon EOS R", "canon Canon EOS R"},  // bytes, not letters
  };
  for (const Case& c : cases) EXPECT_EQ(camera_text(c.make, c.model), c.want) << c.make.value_or("-");
}

// Adds folders of different volume kinds and a hook that notes which ids get scanned. The hook
// runs in background jobs, so scanned_ is reached through mutex_.
class NetworkRewatchTest : public ScanJobTest {
 protected:
  // One folder of each kind that must not be scanned, and one that must.
  void add_folders() {
    sql(fmt::format("UPDATE folders SET volume_kind='local' WHERE id={}", folder_));
    offline_ = insert_folder((tmp_ / "offline-share").string());
    online_ = insert_folder((tmp_ / "share").string());
    removable_ = insert_folder((tmp_ / "card").string());
    sql(fmt::format("UPDATE folders SET volume_kind='network' WHERE id IN ({},{})", offline_, online_));
    sql(fmt::format("UPDATE folders SET volume_kind='removable' WHERE id={}", removable_));
    // This folder is network too, so its online flag is the one thing that should keep it from
    // being scanned.
    set_folder_online(db(), offline_, false);
  }
  // Call before start_app, which hands services_ to the app. It replaces the real scan, so no
  // folder is read and no scan events follow.
  void record_scans() {
    services_.scanning.run_folder_scan = [this](Application&, const SessionHandle&, std::int64_t id) {
      std::lock_guard lock(mutex_);
      scanned_.push_back(id);
    };
  }
  // Returns a copy made under the lock, so the caller can compare it while jobs may still be
  // adding ids.
  std::vector<std::int64_t> scanned() {
    std::lock_guard lock(mutex_);
    return scanned_;
  }
  std::mutex mutex_;
  std::vector<std::int64_t> scanned_;
  std::int64_t offline_ = 0, online_ = 0, removable_ = 0;
};

TEST_F(NetworkRewatchTest, ScansOnlyOnlineNetworkFolders) {
  record_scans();
  start_app();
  add_folders();
  // Of the four folders only online_ qualifies: folder_ is local, removable_ is a card and
  // offline_ is not reachable.
  rewatch_network_folders(app(), session());
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(scanned(), std::vector<std::int64_t>{online_});
  EXPECT_EQ(events(), std::vector<std::string>{});
}

TEST_F(NetworkRewatchTest, TheFocusRouteListsOffTheCallingThread) {
  record_scans();
  set_network_rewatch(services_);
  start_app();
  add_folders();
  // Stops here if the hook was not installed, since calling an empty std::function throws.
  ASSERT_TRUE(app().services().network_rewatch);
  app().services().network_rewatch(app(), session());
  // The listing is done in a job as well as the scan, so nothing need have been recorded when the
  // call above returns.
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(scanned(), std::vector<std::int64_t>{online_});
}

// Ticks on demand; every check answers at once with no change.
class TickTimer final : public VolumeLoopTimer {
 public:
  explicit TickTimer(int ticks) : left_(ticks) {}
  // Returns true exactly as many times as there are ticks, then false, which ends the loop: 2
  // gives true, true, false. No real time passes.
  bool sleep(std::chrono::milliseconds) override { return left_-- > 0; }
  // Ignores the loop's own timeout and waits up to an hour for the answer, so a slow machine
  // cannot turn a check into a timeout.
  std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds) override {
    return channel.receive(std::chrono::hours(1));
  }

 private:
  int left_;
};

TEST_F(NetworkRewatchTest, TheVolumeLoopRescansNetworkFoldersEveryNinthTick) {
  std::atomic<int> network_scans{0};
  services_.scanning.run_folder_scan = [&](Application&, const SessionHandle&, std::int64_t id) {
    if (id == online_) ++network_scans;
  };
  start_app();
  add_folders();
  struct Case {
    int ticks;
    int scans;
  };
  // Eight ticks fall just short of a rescan, nine reach the first and eighteen the second.
  for (const Case& c : {Case{8, 0}, Case{9, 1}, Case{18, 2}}) {
    network_scans = 0;
    TickTimer timer(c.ticks);
    watch_volumes(app(), timer, [](LibraryDb&) -> VolumeCheckResult { return std::vector<FolderRow>{}; });
    // The rescans run as jobs; without this wait the count could be read too early, or a late scan
    // could be counted in the next case.
    ASSERT_TRUE(wait_for_jobs());
    EXPECT_EQ(network_scans.load(), c.scans) << c.ticks << " ticks";
  }
}

TEST(ScanningServices, HooksAlreadySetAreKept) {
  Services s;
  bool mine = false;
  s.scanning.run_folder_scan = [&](Application&, const SessionHandle&, std::int64_t) { mine = true; };
  // Fills the hooks that are still empty and leaves the scan hook set above alone.
  install_scanning(s);
  ASSERT_TRUE(s.scanning.run_folder_scan);
  EXPECT_TRUE(s.scanning.open_folder_watcher);
  EXPECT_TRUE(s.network_rewatch);
  EXPECT_NE(s.bookmark_cover, nullptr);
  testing::TestApp app;
  // The null session is harmless because the test's own hook ignores its arguments and merely sets
  // the flag.
  s.scanning.run_folder_scan(app.app, nullptr, 1);
  EXPECT_TRUE(mine);
}

TEST(ScanningServices, TheSidecarReadBackIsSkippedWithoutAnXmpService) {
  // Without a service the result is an empty function, which a caller can test before using it.
  EXPECT_FALSE(xmp_folder_sync(nullptr));
  // Notes which of the two sync calls was made and with which ids; the other methods are there to
  // satisfy the interface.
  struct Recording : XmpServices {
    Result<XmpWriteCounts> write_item_xmp_sidecars(LibraryDb&, std::span<const std::int64_t>) override {
      return XmpWriteCounts{};
    }
    bool iptc_pass_on() override { return false; }
    Status mark_iptc_pending(LibraryDb&, std::span<const std::int64_t>) override { return {}; }
    Result<XmpSyncStats> sync_folder_from_xmp(LibraryDb&, std::int64_t folder) override {
      calls.push_back(fmt::format("folder {}", folder));
      return XmpSyncStats{};
    }
    Status sync_item_from_xmp(LibraryDb&, std::int64_t folder, std::int64_t item) override {
      calls.push_back(fmt::format("item {} of {}", item, folder));
      // Fails on purpose, to show that the error reaches the caller of the sync function.
      return fail(CoreError::not_found("item"));
    }
    std::vector<std::string> calls;
  };
  auto xmp = std::make_shared<Recording>();
  auto sync = xmp_folder_sync(xmp);
  ASSERT_TRUE(sync);
  testing::TestLibrary lib;
  // Without an item the whole folder is synced; with item 9 just that item is, and its failure
  // comes back as a false result.
  EXPECT_TRUE(sync(*lib.db, 3, std::nullopt));
  EXPECT_FALSE(sync(*lib.db, 3, 9));
  EXPECT_EQ(xmp->calls, (std::vector<std::string>{"folder 3", "item 9 of 3"}));
}

}  // namespace
}  // namespace marlun::app
