/*
 * Exercises the pass that turns the IPTC and XMP keywords of photos into tags of the library. The
 * switch command writes its state and start time to iptc-tags.json in the data folder; a pass then
 * reads photos added since that time, along with those queued for another reading, and notes
 * finished ones in the table iptc_state. The fixture joins a temporary library, photos built byte
 * by byte and an application whose clock the tests move. Tests call the pass directly and compare
 * its report, while the last ones run it as a background job.
 */
#include "app/commands/xmp/iptc_pass.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <stdexcept>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/assembly/headless_app.hpp"
#include "app/commands/shell/preferences.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "app/runtime/app_lock.hpp"
#include "core/xmp/iptc.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/exiftool.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/keyword_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::Bytes;
using marlun::testing::TempDir;
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

// The photos' times are written as offsets from this value, so each test shows on which side of
// the switch a photo falls.
constexpr std::int64_t kSwitchedOn = 1'700'000'000'000;
// The application's wall clock; tests move it.
std::atomic<std::int64_t> now_ms{kSwitchedOn};
// The variable is read at every call, so a test moves the time of an application already built by
// assigning to now_ms. It is atomic because background jobs may ask for the time on another
// thread.
std::int64_t fixed_clock() { return now_ms.load(); }

Services clocked() {
  Services s;
  s.wall_clock = fixed_clock;
  return s;
}

// Keywords of this kind lie in Photoshop resource 0x0404, the place for IPTC data in a JPEG.
Bytes keyword_jpeg(std::initializer_list<std::string_view> words) {
  return testing::jpeg_with(
      {testing::jpeg_photoshop_segment(testing::photoshop_resource(0x0404, testing::iim_keywords(words)))});
}

class IptcPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is shared by all tests of the program, so a value that an earlier one moved has to
    // be put back.
    now_ms = kSwitchedOn;
    fs::create_directories(tmp_ / "data");
    fs::create_directories(tmp_ / "photos");
    auto db = open_library(tmp_ / "lib.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    db_ = *db;
    // The application gets the same library object that the tests query, so tags written by a pass
    // are visible to them directly.
    app_.register_state(marlun::testing::test_session(db_), tmp_ / "data");
    folder_ = *db_->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", (tmp_ / "photos").string()));
      return c.last_insert_rowid();
    });
  }
  // Jobs still running use the library and the temporary folder, so they are ended before the
  // members are destroyed.
  void TearDown() override { app_.app.jobs().drain(); }

  void sql(std::string_view text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }
  template <class T>
  T scalar(std::string_view query) {
    // A failed query marks the test as failed and yields an empty value, so the test goes on and
    // can report more.
    auto r = db_->read([&](db::Connection& c) { return c.query_scalar<T>(query); });
    EXPECT_TRUE(r) << r.error().display() << "\n" << query;
    return r ? *r : T{};
  }
  bool state_table_exists() {
    return scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name='iptc_state'") == 1;
  }
  // The inner query sorts the names before they are joined, so two tags read as "Sea|Sky"
  // whichever was stored first. For an item without tags the join gives NULL, which coalesce turns
  // into an empty string.
  std::string tags_of(std::int64_t id) {
    return scalar<std::string>(
        fmt::format("SELECT coalesce(group_concat(name, '|'), '') FROM (SELECT t.name FROM item_tags it JOIN tags t ON "
                    "t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name)",
                    id));
  }
  // A photo file and its item, added at `added_at_ms`.
  fs::path photo(std::int64_t id, const std::string& name, const Bytes& bytes, std::int64_t added_at_ms) {
    const fs::path file = tmp_ / "photos" / name;
    testing::write_file(file, std::string(bytes.begin(), bytes.end()));
    // The name goes into the SQL text unescaped, so it must not contain a single quote. The size
    // is that of the file just written, while mtime_ms is a plain 1.
    sql(
        fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES({},{},'{}','{}','jpg',{},1,{})",
                    id, folder_, name, name, bytes.size(), added_at_ms));
    return file;
  }
  void switch_on() { ASSERT_EQ(app_.call("iptc_tags_set", R"({"on":true})"), "ok true"); }
  std::size_t library_changed_events() {
    std::size_t n = 0;
    // The comparison adds 1 for each event that matches in both name and payload.
    for (const auto& e : app_.events()) n += e.name == "library-changed" && e.payload == "null";
    return n;
  }

  // app_ is declared after db_ and tmp_, so it is destroyed before both.
  TempDir tmp_;
  std::shared_ptr<LibraryDb> db_;
  marlun::testing::TestApp app_{clocked()};
  std::int64_t folder_ = 0;
};

TEST_F(IptcPassTest, SwitchedOffThePassReadsNothingAndMakesNoTable) {
  photo(1, "a.jpg", keyword_jpeg({"Sky"}), kSwitchedOn + 1);
  // An empty optional means that the pass did not run at all. A pass that ran and found nothing
  // reports three zeros instead, as in the next test.
  EXPECT_EQ(iptc_tags_pass(app_), std::nullopt);
  EXPECT_FALSE(state_table_exists());
  EXPECT_EQ(tags_of(1), "");
  EXPECT_FALSE(iptc_import_on(app_));
}

TEST_F(IptcPassTest, PhotosAddedAfterTheSwitchGetTheirKeywords) {
  switch_on();
  EXPECT_TRUE(iptc_import_on(app_));
  // One millisecond before the switch is too early, while the photo added at that very moment
  // counts: the start time is included.
  photo(1, "before.jpg", keyword_jpeg({"Old"}), kSwitchedOn - 1);
  photo(2, "after.jpg", keyword_jpeg({"Sky", "Sea"}), kSwitchedOn);
  photo(3, "plain.jpg", testing::jpeg_with({}), kSwitchedOn + 5);

  // The report gives the photos tried, those that got tags, and those given up on. Photos 2 and 3
  // were tried and just photo 2 had keywords, hence 2, 1, 0.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{2, 1, 0}));
  EXPECT_EQ(tags_of(1), "");
  EXPECT_EQ(tags_of(2), "Sea|Sky");
  // The pages are told once for a pass that changed tags.
  EXPECT_EQ(library_changed_events(), 1u);
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(DISTINCT actor) FROM events"), "iptc");
  // Nothing left: the next pass is empty and says nothing.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{0, 0, 0}));
  EXPECT_EQ(library_changed_events(), 1u);

  // Re-analysed, the older photo is read on a later pass.
  ASSERT_TRUE(queue_iptc_reanalysis(*db_, Ids{1}));
  // A queued photo is read whatever its time, so the one from before the switch now gets its tag.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{1, 1, 0}));
  EXPECT_EQ(tags_of(1), "Old");
  EXPECT_EQ(library_changed_events(), 2u);
}

TEST_F(IptcPassTest, TurningOffAndOnMovesTheStartTime) {
  switch_on();
  photo(1, "while-on.jpg", keyword_jpeg({"On"}), kSwitchedOn + 10);
  ASSERT_EQ(app_.call("iptc_tags_set", R"({"on":false})"), "ok false");
  photo(2, "while-off.jpg", keyword_jpeg({"Off"}), kSwitchedOn + 20);
  EXPECT_EQ(iptc_tags_pass(app_), std::nullopt);
  EXPECT_FALSE(state_table_exists());

  // The second start time is +100, so the photos at +10 and +20 stay out although the first was
  // added while the switch was on. Had the repeated call at +200 stored a new time, the photo at
  // +150 would be left out too.
  now_ms = kSwitchedOn + 100;
  switch_on();
  now_ms = kSwitchedOn + 200;
  switch_on();  // already on: the start time stays
  EXPECT_EQ(testing::read_file(tmp_ / "data" / "iptc-tags.json"),
            fmt::format(R"({{"on":true,"sinceMs":{}}})", kSwitchedOn + 100));
  photo(3, "later.jpg", keyword_jpeg({"Later"}), kSwitchedOn + 150);
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{1, 1, 0}));
  EXPECT_EQ(tags_of(1), "");
  EXPECT_EQ(tags_of(2), "");
  EXPECT_EQ(tags_of(3), "Later");
}

TEST_F(IptcPassTest, ALockedApplicationIsLeftAlone) {
  switch_on();
  photo(1, "a.jpg", keyword_jpeg({"Sky"}), kSwitchedOn + 1);
  // The lock is put in place after the switch, so a photo is waiting and the lock alone keeps the
  // pass from running.
  app_.app.states().manage(std::make_shared<AppLock>(tmp_ / "lock.json", AppLock::Fields{}, true));
  EXPECT_EQ(iptc_tags_pass(app_), std::nullopt);
  EXPECT_EQ(tags_of(1), "");
}

TEST_F(IptcPassTest, ReaderAbortsAreGivenUpAndStoreFailuresRetried) {
  switch_on();
  for (int id = 1; id <= 4; ++id) photo(id, fmt::format("{}.jpg", id), keyword_jpeg({"k"}), kSwitchedOn + id);
  std::vector<std::int64_t> seen;
  // This stands in for the import step and fails in two ways: an exception for item 2, as from a
  // crashing reader, and an error result for item 3, as from a busy library. The others go through
  // the real import.
  const IptcItemImport import = [&](LibraryDb& db, std::int64_t id,
                                    const fs::path& file) -> Result<std::vector<std::string>> {
    seen.push_back(id);
    if (id == 2) throw std::runtime_error("reader crashed");
    if (id == 3) return fail(CoreError::invalid_argument("database is locked"));
    return import_item_iptc_keywords(db, id, file);
  };
  // All four were tried, 1 and 4 got tags, and item 2 was given up. The store failure of item 3
  // appears in neither of the last two numbers.
  EXPECT_EQ(iptc_tags_pass(app_, import), (IptcPassReport{4, 2, 1}));
  EXPECT_EQ(seen, (Ids{1, 2, 3, 4}));
  // Item 2 is marked done although it failed, so a file that breaks the reader is not tried at
  // every pass. Item 3 has no row and therefore stays due.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(item_id || ':' || done) FROM iptc_state"), "1:1,2:1,4:1");
  // Only the failed store comes back, first in the next batch.
  seen.clear();
  // Item 3 fails again in the same way: one tried, none tagged, none given up.
  EXPECT_EQ(iptc_tags_pass(app_, import), (IptcPassReport{1, 0, 0}));
  EXPECT_EQ(seen, (Ids{3}));
  EXPECT_EQ(tags_of(2), "");
}

TEST_F(IptcPassTest, OfflineFoldersWaitAndMissingOrTrashedItemsAreNeverRead) {
  switch_on();
  photo(1, "a.jpg", keyword_jpeg({"a"}), kSwitchedOn + 1);
  photo(2, "b.jpg", keyword_jpeg({"b"}), kSwitchedOn + 1);
  photo(3, "c.jpg", keyword_jpeg({"c"}), kSwitchedOn + 1);
  sql("UPDATE items SET missing=1 WHERE id=2; UPDATE items SET trashed_at_ms=1 WHERE id=3");
  db_->set_folder_online(folder_, false);
  // The pass runs but finds nothing to read. The photo is not marked as done while its folder is
  // offline, so it is still due when the folder returns.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{0, 0, 0}));
  db_->set_folder_online(folder_, true);
  // One photo, not three: the missing and the trashed item are left out even with the folder
  // online.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{1, 1, 0}));
  EXPECT_EQ(tags_of(1), "a");
}

TEST_F(IptcPassTest, PhotosAreNeverWritten) {
  switch_on();
  // The JPEG carries one keyword in XMP and another in IPTC, and both become tags. The TIFF keeps
  // its IPTC data in tag 33723.
  const Bytes jpeg = testing::jpeg_with(
      {testing::jpeg_xmp_segment(testing::xmp_subject_packet({"Sky"})),
       testing::jpeg_photoshop_segment(testing::photoshop_resource(0x0404, testing::iim_keywords({"Sea"})))});
  testing::TiffWriter w(true);
  const Bytes tiff = testing::tiff_with(true, {w.undefined(33723, testing::iim_keywords({"Hà Nội"}, true))});
  const fs::path files[] = {photo(1, "a.jpg", jpeg, kSwitchedOn + 1), photo(2, "b.tif", tiff, kSwitchedOn + 1)};
  std::vector<fs::file_time_type> times;
  for (const auto& f : files) {
    // The files are dated two days back, so a rewrite would show as a new time even where the
    // content came out the same.
    fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(48));
    times.push_back(fs::last_write_time(f));
  }
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{2, 2, 0}));
  EXPECT_EQ(tags_of(1), "Sea|Sky");
  EXPECT_EQ(tags_of(2), "Hà Nội");
  EXPECT_EQ(testing::read_file(files[0]), std::string(jpeg.begin(), jpeg.end()));
  EXPECT_EQ(testing::read_file(files[1]), std::string(tiff.begin(), tiff.end()));
  for (std::size_t k = 0; k < 2; ++k) EXPECT_EQ(fs::last_write_time(files[k]), times[k]);
  // No file other than the library's was made beside the photos.
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp_ / "photos"), fs::directory_iterator()), 2);
}

TEST_F(IptcPassTest, ReanalysedItemsAreQueuedThroughTheXmpService) {
  Services services;
  // The service asks the application's switch through this callback each time, so it follows the
  // switch as the test turns it on and off.
  install_xmp_service(services, [this] { return iptc_import_on(app_); });
  XmpServices& xmp = *services.xmp;
  photo(1, "old.jpg", keyword_jpeg({"Old"}), kSwitchedOn - 1000);
  EXPECT_FALSE(xmp.iptc_pass_on());
  switch_on();
  EXPECT_TRUE(xmp.iptc_pass_on());
  // No item has id 404, and it leaves no row behind. Item 1 gets done = 0, which marks it as
  // queued; it is older than the switch and would not be read otherwise.
  ASSERT_TRUE(xmp.mark_iptc_pending(*db_, Ids{1, 404}));
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(item_id || ':' || done) FROM iptc_state"), "1:0");
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{1, 1, 0}));
  EXPECT_EQ(tags_of(1), "Old");
  ASSERT_EQ(app_.call("iptc_tags_set", R"({"on":false})"), "ok false");
  EXPECT_FALSE(xmp.iptc_pass_on());
  // A service made without the switch never queues.
  EXPECT_FALSE(XmpService().iptc_pass_on());
}

TEST_F(IptcPassTest, KeywordsExiftoolWroteBecomeTags) {
  if (!testing::have_exiftool()) GTEST_SKIP() << "exiftool is not installed";
  switch_on();
  const Bytes jpeg = testing::encode_jpeg(testing::JpegEncodeSpec{});
  const Bytes tiff = testing::tiff_with(false, {});
  struct Case {
    std::string name;
    const Bytes* bytes;
    std::vector<std::string> args;
    std::string tags;
  };
  // Without a declared character set, exiftool writes IPTC text in a Latin encoding, so these
  // cases cover both ways of decoding. They also show that outer blanks are dropped and that a
  // keyword present in both blocks in different case gives one tag, in the IPTC spelling.
  const Case cases[] = {
      {"latin.jpg", &jpeg, {"-IPTC:Keywords=Café", "-IPTC:Keywords=Zoë", "-XMP-dc:Subject=Hà Nội"}, "Café|Hà Nội|Zoë"},
      {"utf8.jpg",
       &jpeg,
       {"-IPTC:CodedCharacterSet=UTF8", "-IPTC:Keywords=Phở bò", "-XMP-dc:Subject=Rock & Roll",
        "-XMP-dc:Subject=phở BÒ"},
       "Phở bò|Rock & Roll"},
      {"latin.tif", &tiff, {"-IPTC:Keywords= Beach ", "-XMP-dc:Subject=a|b|c"}, "a|b|c|Beach"},
      {"utf8.tif",
       &tiff,
       {"-IPTC:CodedCharacterSet=UTF8", "-IPTC:Keywords=Đà Lạt", "-IPTC:Keywords=<x> & y"},
       "<x> & y|Đà Lạt"},
      {"none.jpg", &jpeg, {"-XMP-dc:Title=no keywords"}, ""},
  };
  std::int64_t id = 0;
  std::vector<std::pair<fs::path, std::string>> written;
  for (const auto& c : cases) {
    const fs::path file = photo(++id, c.name, *c.bytes, kSwitchedOn + 1);
    // With -overwrite_original exiftool leaves no backup copy beside the photo.
    std::vector<std::string> args = {"-q", "-overwrite_original"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(file.string());
    ASSERT_TRUE(testing::run_exiftool(args)) << c.name;
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    // The bytes are taken after exiftool has finished, so the comparison below covers the pass
    // alone.
    written.emplace_back(file, testing::read_file(file));
  }
  std::vector<fs::file_time_type> times;
  for (const auto& [file, bytes] : written) times.push_back(fs::last_write_time(file));

  // Five photos are read and four get tags; none.jpg has a title but no keywords.
  EXPECT_EQ(iptc_tags_pass(app_), (IptcPassReport{5, 4, 0}));
  // Ids were handed out in the order of the cases, so counting from 0 again pairs each case with
  // its photo.
  id = 0;
  for (const auto& c : cases) EXPECT_EQ(tags_of(++id), c.tags) << c.name;
  for (std::size_t k = 0; k < written.size(); ++k) {
    EXPECT_EQ(testing::read_file(written[k].first), written[k].second) << written[k].first;
    EXPECT_EQ(fs::last_write_time(written[k].first), times[k]) << written[k].first;
  }
}

TEST(IptcSwitchFile, OnlyTheExactRecordCounts) {
  struct Case {
    std::string text;
    std::optional<IptcTagsConfig> read;
  };
  // Field order, unknown fields and trailing white space do not matter, and an array of exactly
  // two values is read as switch and time. Repeated or absent fields, wrong types and other
  // trailing text refuse the whole file. The largest 64-bit number is accepted, and one more is
  // refused instead of wrapping round.
  const Case cases[] = {
      {R"({"on":true,"sinceMs":5})", IptcTagsConfig{5, true}},
      {R"({"sinceMs":-1,"on":false})", IptcTagsConfig{-1, false}},
      {R"({"on":true,"sinceMs":5,"other":[1,{"a":2}]})", IptcTagsConfig{5, true}},
      {"{\"on\":true,\"sinceMs\":5} \n\t", IptcTagsConfig{5, true}},
      {R"({"on":true,"sinceMs":9223372036854775807})", IptcTagsConfig{INT64_MAX, true}},
      {R"([true,5])", IptcTagsConfig{5, true}},
      {R"({"on":true,"sinceMs":1.5})", std::nullopt},
      {R"({"sinceMs":5})", std::nullopt},
      {R"({"on":true,"on":false,"sinceMs":5})", std::nullopt},
      {R"({"on":true,"sinceMs":5,"sinceMs":6})", std::nullopt},
      {R"({"on":1,"sinceMs":5})", std::nullopt},
      {R"({"on":true,"sinceMs":"5"})", std::nullopt},
      {R"({"on":true,"sinceMs":9223372036854775808})", std::nullopt},
      {R"({"on":true,"sinceMs":5}x)", std::nullopt},
      {R"([5,true])", std::nullopt},
      {R"([true,5,6])", std::nullopt},
      {R"([true])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    // Each case has a folder of its own, so no file from the case before can be read by mistake.
    TempDir tmp;
    testing::write_file(tmp / "iptc-tags.json", c.text);
    EXPECT_EQ(read_iptc_tags_file(tmp.path()), c.read) << c.text;
  }
}

TEST_F(IptcPassTest, ABrokenSwitchFileCountsAsOffAndIsReadOnce) {
  testing::write_file(tmp_ / "data" / "iptc-tags.json", R"({"on":true,"sinceMs":1.5})");
  EXPECT_FALSE(iptc_import_on(app_));
  // Read once per process: a good file written later is not seen.
  testing::write_file(tmp_ / "data" / "iptc-tags.json", R"({"on":true,"sinceMs":0})");
  EXPECT_FALSE(iptc_import_on(app_));
  EXPECT_EQ(app_.call("iptc_tags_get"), "ok false");
  photo(1, "a.jpg", keyword_jpeg({"Sky"}), kSwitchedOn);
  EXPECT_EQ(iptc_tags_pass(app_), std::nullopt);
}

TEST(IptcPassWithoutState, NothingHappens) {
  // No library is registered here; the pass answers as if switched off instead of failing.
  marlun::testing::TestApp app;
  EXPECT_EQ(iptc_tags_pass(app), std::nullopt);
  EXPECT_FALSE(iptc_import_on(app));
}

// Lets `passes` sleeps through at once, recording each, then waits for the stop.
class SteppedTimer final : public IptcTimer {
 public:
  SteppedTimer(int passes, std::stop_token stop, std::promise<void>* idle)
      : passes_(passes), stop_(std::move(stop)), idle_(idle) {}
  // True lets the job run its next pass. With two passes, the first two calls return at once, and
  // the third signals the test and then really sleeps until the job is told to stop.
  bool sleep(std::chrono::milliseconds d) override {
    periods.push_back(d);
    if (passes_-- > 0) return true;
    if (idle_ != nullptr) idle_->set_value();
    // A promise can be fulfilled once and throws on a second attempt, so the pointer is cleared
    // after use.
    idle_ = nullptr;
    return sleep_unless_stopped(stop_, std::chrono::hours(1));
  }
  std::vector<std::chrono::milliseconds> periods;

 private:
  int passes_;
  std::stop_token stop_;
  std::promise<void>* idle_;
};

TEST_F(IptcPassTest, TheJobSleepsFourSecondsBeforeEachPassAndEndsWhenDrained) {
  switch_on();
  photo(1, "a.jpg", keyword_jpeg({"Sky"}), kSwitchedOn + 1);
  std::promise<void> idle;
  auto waited = idle.get_future();
  // The job owns the timer, so this pointer is good just while the job lives: the periods are read
  // before the drain.
  SteppedTimer* timer = nullptr;
  // The lambda and the timer refer to locals of this test, which is one more reason to drain the
  // job before the test returns.
  start_iptc_tags(app_, [&](std::stop_token stop) {
    auto t = std::make_unique<SteppedTimer>(2, stop, &idle);
    timer = t.get();
    return t;
  });
  waited.wait();  // two passes done, now sleeping
  EXPECT_EQ(app_.app.jobs().running(), std::vector<std::string>{"iptc-tags"});
  EXPECT_EQ(tags_of(1), "Sky");
  // The second pass found nothing new and sent no event.
  EXPECT_EQ(library_changed_events(), 1u);
  // Three sleeps for two passes: the job sleeps before each pass, the first one included, and is
  // now in its third sleep.
  EXPECT_EQ(timer->periods,
            (std::vector<std::chrono::milliseconds>{kIptcPassPeriod, kIptcPassPeriod, kIptcPassPeriod}));
  EXPECT_EQ(kIptcPassPeriod, std::chrono::seconds(4));
  app_.app.jobs().drain();
  EXPECT_TRUE(app_.app.jobs().running().empty());
}

TEST_F(IptcPassTest, TheRealSleepEndsOnTheStop) {
  // No timer is passed, so the job runs with its own.
  start_iptc_tags(app_);
  EXPECT_EQ(app_.app.jobs().running(), std::vector<std::string>{"iptc-tags"});
  app_.app.jobs().drain();  // would wait for the next pass if the sleep ignored the stop
  EXPECT_TRUE(app_.app.jobs().running().empty());
}

TEST(IptcPassSetup, SetUpStartsTheJob) {
  TempDir tmp;
  // HOME points into the temporary folder while set-up runs, which keeps the test away from the
  // user's own files.
  const marlun::testing::ScopedEnv home("HOME", (tmp / "home").string());
  HeadlessApp app;
  ::testing::internal::CaptureStderr();
  auto started = app.start(SetupOptions{tmp / "data"});
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(started) << started.error();
  const auto running = app.app().jobs().running();
  // Set-up may start other jobs as well, so the name is searched for and the list is not compared
  // as a whole.
  EXPECT_NE(std::find(running.begin(), running.end(), "iptc-tags"), running.end());
  app.app().jobs().drain();
}

}  // namespace
}  // namespace marlun::app
