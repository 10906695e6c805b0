/*
 * Checks the similar-picture scan at two levels: run_similar_scan called directly, and the
 * similar_groups command called with JSON arguments. ScanLibrary supplies real files, their
 * database rows and a thumbnail cache, while FakeRenderer stands in for decoding and turns a
 * file's stem into a repeatable picture. A scan lists the items without a current hash, renders
 * and hashes them, stores the results, then groups items whose hashes lie close together. Tests
 * about hashing start from bare items and read back the stored rows; tests about grouping write
 * chosen hashes first, so that exact bit distances decide the answer.
 */
#include "app/commands/maintenance/similar_scan.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/state.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "decode/thumbs/phash.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/diag_lines.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::write_file;

// The picture a file stands for: 8 × 8 cells of black and white picked by
// its stem, so different stems give far-apart hashes.
std::vector<std::uint8_t> picture_of(const fs::path& path) {
  // Only the stem counts, so "1/p1.jpg" and "8/p1.jpg" yield the same picture, and a test can
  // recompute the expected hash from a bare name. The multiplication and the shift below spread
  // the string hash over all 64 bits, one bit for each cell.
  std::uint64_t cells = std::hash<std::string>{}(path.stem().string()) * 0x9E3779B97F4A7C15ULL;
  cells ^= cells >> 29;
  std::vector<std::uint8_t> grey(64 * 64);
  // Each cell covers 8 × 8 pixels. The pixel at x = 17, y = 9 reads bit (9 / 8) * 8 + 17 / 8 = 10,
  // and is white when that bit is set.
  for (std::uint32_t y = 0; y < 64; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) grey[y * 64 + x] = (cells >> ((y / 8) * 8 + x / 8)) & 1 ? 255 : 0;
  marlun::testing::JpegEncodeSpec spec;
  spec.width = spec.height = 64;
  spec.components = 1;
  return marlun::testing::encode_jpeg(spec, &grey);
}

// Renders every file as its picture; a file named "throws.jpg" throws and
// "broken.jpg" fails. Counts its calls.
struct FakeRenderer {
  // Shared with the lambdas that fn() returns, so a test still sees the count after the renderer
  // has been copied into a scan or the services. It is atomic because renders may run on several
  // pool threads.
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  // Runs first in every call; may be set after fn() was taken.
  std::shared_ptr<std::function<void()>> on_call = std::make_shared<std::function<void()>>();

  decode::PreviewRenderer fn() const {
    // The two pointers are captured by value, so the returned renderer stays valid even if this
    // object is gone.
    return [calls = calls, on_call = on_call](const fs::path& path, std::uint32_t side,
                                              decode::RenderMode mode) -> decode::ThumbResult<decode::RenderedImage> {
      calls->fetch_add(1);
      // An empty std::function throws when called, so the hook is tested first; it is empty unless
      // a test fills it.
      if (*on_call) (*on_call)();
      EXPECT_EQ(side, kSimilarThumbnailSide);
      EXPECT_EQ(mode, decode::RenderMode::Thumbnail);
      // The two failures take different routes, one as an exception and one as an error value. The
      // scan has to count both as failed items and carry on with the rest.
      if (path.filename() == "throws.jpg") throw std::runtime_error("decoder crashed");
      if (path.filename() == "broken.jpg") return std::unexpected(decode::ThumbError::decode("bad data"));
      decode::RenderedImage out;
      out.jpeg = picture_of(path);
      out.width = 64;
      out.height = 48;
      return out;
    };
  }
};

// A hash with the lowest n bits set, so it lies exactly n bits from 0: bits(3) is 7. Two such
// values differ by the difference of their counts, as bits(12) and bits(6) differ in 6 bits.
// Shifting a 64-bit value by 64 is undefined, hence the separate case for n >= 64.
std::uint64_t bits(int n) { return n >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1; }

// A library whose one source folder is a real folder, and a thumbnail cache.
struct ScanLibrary {
  // Declared before thumbs so that it is destroyed after it; the cache directories lie inside this
  // one.
  TempDir dir;
  marlun::testing::TestLibrary lib;
  std::shared_ptr<decode::ImageCache> thumbs;
  std::int64_t folder_id = 0;

  ScanLibrary() {
    auto cache = decode::prepare_cache_dirs(dir / "thumbs");
    EXPECT_TRUE(cache);
    thumbs = *cache;
    fs::create_directories(dir / "photos");
    folder_id = lib.folder((dir / "photos").string());
  }

  // With `file` the file is written too.
  std::int64_t item(const std::string& name, bool file = true, std::int64_t mtime_ms = 1000,
                    std::optional<int> width = 64, std::optional<int> height = 48) {
    // Without a file the row is still inserted and looks like any other, which gives the scan an
    // item whose source cannot be read.
    if (file) write_file(dir / "photos" / name, "bytes of " + name);
    // Drops the leading dot and keeps the case, so "clip.MP4" is stored with "MP4". The name must
    // have an extension, since substr(1) on an empty string throws.
    std::string ext = fs::path(name).extension().string().substr(1);
    auto id = lib.db->write([&](db::Connection& c) -> Result<std::int64_t> {
      // The size matches the written text: "bytes of " has 9 characters, so "a.jpg" gives 14. The
      // name also serves as the relative path, which lets names such as "3/p3.jpg" place equal
      // stems in separate folders.
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,width,height,added_at_ms) "
                    "VALUES(?,?,?,?,?,?,?,?,0)",
                    folder_id, name, name, ext, 9 + static_cast<std::int64_t>(name.size()), mtime_ms, width, height));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id);
    return *id;
  }

  // Plants a hash as if an earlier scan had stored it. It counts as current when mtime_ms equals
  // the item's own; both default to 1000, so a planted hash keeps the item from being rendered
  // unless a test gives another time.
  void hash(std::int64_t id, std::uint64_t h, std::int64_t mtime_ms = 1000) {
    // SQLite integers are signed, so the hash goes in as the same 64 bits read as signed: bits(64)
    // is written as -1. stored() casts it back.
    lib.sql(fmt::format("INSERT OR REPLACE INTO item_phash(item_id,hash,mtime_ms) VALUES({},{},{})", id,
                        static_cast<std::int64_t>(h), mtime_ms));
  }

  std::map<std::int64_t, std::pair<std::uint64_t, std::int64_t>> stored() {
    struct Row {
      std::int64_t id;
      std::int64_t hash;
      std::int64_t mtime_ms;
    };
    auto rows = lib.db->read([&](db::Connection& c) -> Result<std::vector<Row>> {
      auto st = TRY(c.prepare("SELECT item_id, hash, mtime_ms FROM item_phash"));
      return st.collect([](db::Row r) -> Result<Row> { return Row{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.i64(2))}; });
    });
    EXPECT_TRUE(rows) << rows.error().display();
    std::map<std::int64_t, std::pair<std::uint64_t, std::int64_t>> out;
    if (rows)
      for (const Row& r : *rows) out[r.id] = {static_cast<std::uint64_t>(r.hash), r.mtime_ms};
    return out;
  }
};

// Collects the progress reports of one scan. The hooks capture this object by pointer, so it must
// outlive the scan that uses them.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> events;
  DataParallel parallel;
  SimilarScanHooks hooks(bool own_pool = true) {
    SimilarScanHooks h;
    h.progress = [this](std::uint64_t d, std::uint64_t t) {
      // Guards against reports arriving from several threads at once. The tests read events
      // without the lock, after the scan has returned.
      std::lock_guard lock(mutex);
      events.emplace_back(d, t);
    };
    h.keep_going = [] { return true; };
    // Left empty when own_pool is false, so the scan has to do its work without a pool from the
    // caller.
    if (own_pool)
      h.own_pool = [this](unsigned threads, const std::function<void()>& body) {
        parallel.run("similar", threads, body);
      };
    return h;
  }
};

TEST(SimilarScan, HashesWhatLacksACurrentHashAndStoresIt) {
  ScanLibrary s;
  const std::int64_t a = s.item("a.jpg");
  const std::int64_t b = s.item("b.jpg", true, 2000);
  const std::int64_t gone = s.item("gone.jpg", false);
  const std::int64_t throws = s.item("throws.jpg");
  const std::int64_t broken = s.item("broken.jpg");
  const std::int64_t stale = s.item("stale.jpg", true, 3000);
  // One millisecond older than the item's time of 3000, which is enough to make the hash out of
  // date and the item due again.
  s.hash(stale, 42, 2999);
  const std::int64_t current = s.item("current.jpg");
  s.hash(current, 7);
  // None of these may be listed: three have extensions that are not hashed as pictures, in mixed
  // case, and the other three are flagged by the updates below.
  for (const char* skipped : {"clip.MP4", "song.flac", "font.Woff2", "trashed.jpg", "missing.jpg", "companion.jpg"})
    s.item(skipped);
  s.lib.sql("UPDATE items SET trashed_at_ms=1 WHERE name='trashed.jpg'");
  s.lib.sql("UPDATE items SET missing=1 WHERE name='missing.jpg'");
  s.lib.sql(fmt::format("UPDATE items SET companion_of={} WHERE name='companion.jpg'", a));

  FakeRenderer render;
  Recorded rec;
  auto result = run_similar_scan(*s.lib.db, *s.thumbs, render.fn(), std::nullopt, 0.9f, rec.hooks());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->total, 6u);  // a, b, gone, throws, broken, stale
  // The failures are gone, throws and broken. They count towards the total and the final progress,
  // but leave no row behind.
  EXPECT_EQ(result->failed, 3u);
  EXPECT_EQ(render.calls->load(), 5);  // the missing file never reaches the renderer
  auto stored = s.stored();
  auto hash_of = [&](const char* name) { return decode::compute_phash(picture_of(s.dir / "photos" / name)).value(); };
  // Four rows: a, b, the refreshed stale one and the untouched current one. The size is checked
  // before the lookups because operator[] on a map adds an entry for an absent key.
  EXPECT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored[a], std::pair(hash_of("a.jpg"), std::int64_t{1000}));
  EXPECT_EQ(stored[b], std::pair(hash_of("b.jpg"), std::int64_t{2000}));
  EXPECT_EQ(stored[stale], std::pair(hash_of("stale.jpg"), std::int64_t{3000}));
  // Still the planted 7 and not the hash of its picture, which shows that the item was not
  // rendered again.
  EXPECT_EQ(stored[current], std::pair(std::uint64_t{7}, std::int64_t{1000}));
  EXPECT_FALSE(stored.contains(gone) || stored.contains(throws) || stored.contains(broken));
  ASSERT_GE(rec.events.size(), 2u);
  EXPECT_EQ(rec.events.front(), std::pair(std::uint64_t{0}, std::uint64_t{6}));
  EXPECT_EQ(rec.events.back(), std::pair(std::uint64_t{6}, std::uint64_t{6}));

  // The failed items are tried again by every later scan; the rest are not listed.
  FakeRenderer again;
  Recorded rec2;
  auto second = run_similar_scan(*s.lib.db, *s.thumbs, again.fn(), std::nullopt, 0.9f, rec2.hooks());
  ASSERT_TRUE(second);
  EXPECT_EQ(second->total, 3u);
  EXPECT_EQ(second->failed, 3u);
}

TEST(SimilarScan, ManyItemsOnEitherPool) {
  for (bool own_pool : {true, false}) {
    // A fresh library for each pool; otherwise the second pass would find all hashes in place and
    // render nothing.
    ScanLibrary s;
    constexpr int kItems = 450;  // two full batches and a rest
    // Seven pictures, each behind many files.
    std::set<std::uint64_t> hashes;
    for (int k = 0; k < 7; ++k) hashes.insert(decode::compute_phash(picture_of(fmt::format("p{}.jpg", k))).value());
    // Guards the premise of the test: if two of the pictures shared a hash, seven groups could not
    // be expected.
    ASSERT_EQ(hashes.size(), 7u);
    for (int i = 0; i < kItems; ++i) s.item(fmt::format("{}/p{}.jpg", i, i % 7));
    FakeRenderer render;
    Recorded rec;
    auto result = run_similar_scan(*s.lib.db, *s.thumbs, render.fn(), std::nullopt, 1.0f, rec.hooks(own_pool));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->total, static_cast<std::uint64_t>(kItems));
    EXPECT_EQ(result->failed, 0u);
    EXPECT_EQ(s.stored().size(), static_cast<std::size_t>(kItems)) << own_pool;
    // Seven pictures: seven groups of identical hashes, by their first items.
    ASSERT_EQ(result->groups.size(), 7u) << own_pool;
    for (std::size_t g = 0; g < 7; ++g) {
      // Item ids start at 1 and file i holds picture i % 7, so picture g first appears in item g +
      // 1.
      EXPECT_EQ(result->groups[g].front(), static_cast<std::int64_t>(g + 1));
      // 450 / 7 is 64 with 2 left over, so the first two groups have 65 items and the other five
      // 64: 130 + 320 = 450.
      EXPECT_EQ(result->groups[g].size(), kItems / 7 + (g < kItems % 7 ? 1u : 0u));
    }
    EXPECT_EQ(rec.events.back(), std::pair(std::uint64_t{kItems}, std::uint64_t{kItems}));
  }
}

TEST(SimilarScan, AnEmptyRestrictionHashesNothing) {
  ScanLibrary s;
  s.item("a.jpg");
  FakeRenderer render;
  Recorded rec;
  // An empty list restricts the scan to no items, unlike std::nullopt, which leaves the whole
  // library in. The opening and closing reports are still sent, both as 0 of 0.
  auto result = run_similar_scan(*s.lib.db, *s.thumbs, render.fn(), std::vector<std::int64_t>{}, 0.8f, rec.hooks());
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->groups.empty());
  EXPECT_EQ(render.calls->load(), 0);
  using P = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(rec.events, (std::vector<P>{{0, 0}, {0, 0}}));
}

TEST(SimilarScan, AStoppedScanSkipsItsRowsButStillGroups) {
  ScanLibrary s;
  const std::int64_t x = s.item("x.jpg");
  const std::int64_t y = s.item("y.jpg");
  s.hash(x, 0);
  s.hash(y, 1);
  for (int i = 0; i < 5; ++i) s.item(fmt::format("new{}.jpg", i));
  FakeRenderer render;
  Recorded rec;
  SimilarScanHooks hooks = rec.hooks();
  // Refuses from the very start. The five new items still count in the total but are neither
  // rendered nor counted as failed, and grouping goes ahead on the two stored hashes, which differ
  // by one bit.
  hooks.keep_going = [] { return false; };
  auto result = run_similar_scan(*s.lib.db, *s.thumbs, render.fn(), std::nullopt, 0.9f, hooks);
  ASSERT_TRUE(result);
  EXPECT_EQ(render.calls->load(), 0);
  EXPECT_EQ(result->total, 5u);
  EXPECT_EQ(result->failed, 0u);
  EXPECT_EQ(s.stored().size(), 2u);
  EXPECT_EQ(result->groups, (std::vector<PhashGroup>{{x, y}}));
}

TEST(SimilarScan, DurationsInTheLargestUnitThatFits) {
  // Seconds are the largest unit, so 61 s does not become minutes. A value just below a unit stays
  // in the smaller one, as 999'999 ns does, and fractions keep all their digits without trailing
  // zeros.
  const struct {
    std::int64_t ns;
    const char* text;
  } cases[] = {{0, "0ns"},
               {800, "800ns"},
               {1000, "1µs"},
               {12'500, "12.5µs"},
               {250'000'000, "250ms"},
               {1'500'000'000, "1.5s"},
               {61'000'000'000, "61s"},
               {1'000'000'001, "1.000000001s"},
               {999'999, "999.999µs"}};
  for (const auto& c : cases) EXPECT_EQ(format_scan_duration(std::chrono::nanoseconds(c.ns)), c.text) << c.ns;
}

// ---- Through the command ----

class SimilarCommand : public ::testing::Test {
 protected:
  // Runs before SetUp(), so the renderer is handed over before a test can set its hook; the shared
  // pointers in FakeRenderer make the later change visible.
  SimilarCommand() : test_(services()) {}

  void SetUp() override {
    AppStateParts parts;
    parts.data_dir = data_.path();
    // The session and the cache come from s_, so what a test writes through s_ is what the command
    // reads.
    session_ = marlun::testing::test_session(s_.lib.db);
    parts.library = session_;
    parts.thumbs = s_.thumbs;
    test_.app.states().manage(std::make_shared<AppState>(std::move(parts)));
    test_.open();
  }

  Services services() {
    Services out;
    out.preview_renderer = render_.fn();
    return out;
  }

  // Events pile up over the whole test, so a test that makes several calls must compare against
  // the earlier count.
  std::vector<std::string> progress() const {
    std::vector<std::string> out;
    for (const auto& e : test_.events())
      if (e.name == "similar-progress") out.push_back(e.payload);
    return out;
  }

  std::string call(const std::string& args) { return test_.call("similar_groups", args); }

  TempDir data_;
  ScanLibrary s_;
  FakeRenderer render_;
  SessionHandle session_;
  // Declared last: its constructor calls services(), which needs render_ to exist already, and it
  // is destroyed before the library and the session it works on.
  TestApp test_;
};

TEST_F(SimilarCommand, TheLargestDistanceThatStillGroups) {
  const std::int64_t anchor = s_.item("anchor.jpg");
  s_.hash(anchor, 0);
  std::map<int, std::int64_t> at;  // differing bits -> item
  // Holds both sides of the limits, such as 12 and 13 or 32 and 33, so a limit that is off by one
  // shows up.
  for (int d : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 32, 33, 64}) {
    at[d] = s_.item(fmt::format("d{}.jpg", d));
    s_.hash(at[d], bits(d));
  }
  // The expected limit is the whole part of (1 - similarity) * 64, with similarity held to the
  // range 0 to 1. For 0.9 that is 6.4, so 6 bits still group and 7 do not; 7 acts like 1, and -3
  // like 0.
  const struct {
    const char* similarity;
    int most;
  } cases[] = {{"0.8", 12}, {"0.82", 11}, {"0.84", 10}, {"0.86", 8}, {"0.88", 7}, {"0.9", 6},  {"0.92", 5}, {"0.94", 3},
               {"0.96", 2}, {"0.98", 1},  {"1.0", 0},   {"1", 0},    {"7", 0},    {"0.5", 32}, {"0", 64},   {"-3", 64}};
  for (const auto& c : cases) {
    for (const auto& [d, id] : at) {
      // Restricting the call to the anchor and one other item judges each distance by itself; with
      // all items in play, the near ones would join a single group.
      const std::string got = call(fmt::format(R"({{"restrict":[{},{}],"similarity":{}}})", anchor, id, c.similarity));
      const std::string want =
          d <= c.most ? fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1}]}}])", anchor, id) : "ok []";
      EXPECT_EQ(got, want) << "similarity " << c.similarity << ", " << d << " bits";
    }
  }
  EXPECT_EQ(render_.calls->load(), 0);  // every hash was in place
}

TEST_F(SimilarCommand, GroupsFormAroundTheirFirstItem) {
  // b and c each lie 6 bits from a, 12 from each other; e lies 6 from d, 12 from a.
  const std::int64_t a = s_.item("a.jpg"), b = s_.item("b.jpg"), c = s_.item("c.jpg");
  s_.hash(a, 0);
  s_.hash(b, bits(6));
  // Sets bits 6 to 11: six bits from a, but twelve from b, whose bits are 0 to 5. All three still
  // form one group, since b and c need to be near the first item and not near each other.
  s_.hash(c, bits(12) ^ bits(6));
  EXPECT_EQ(call(R"({"similarity":0.9})"),
            fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1},{2}]}}])", a, b, c));
  // Takes c out while the next items are added; it gets a new hash below, far from a and 3 bits
  // from f. Its id stays lower than f's, so it leads that pair.
  s_.lib.sql(fmt::format("DELETE FROM item_phash WHERE item_id={}", c));
  const std::int64_t d = s_.item("d.jpg"), e = s_.item("e.jpg"), f = s_.item("f.jpg");
  s_.hash(d, bits(6));
  s_.hash(e, bits(12));
  s_.hash(f, bits(40));
  s_.hash(c, bits(40) ^ bits(3));
  // a takes b and d; e, near d but far from a, has no anchor left; f and c make a pair.
  EXPECT_EQ(call(R"({"similarity":0.9,"restrict":null})"),
            fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1},{2}]}},)"
                        R"({{"hash":"similar-{3}","itemIds":[{3},{4}]}}])",
                        a, b, d, c, f));
}

TEST_F(SimilarCommand, AspectRatiosLocksAndKindsKeepItemsApart) {
  const std::int64_t wide = s_.item("wide.jpg", true, 1000, 150, 100);
  const std::int64_t wider = s_.item("wider.jpg", true, 1000, 165, 100);
  // Has no width, so no ratio can be formed. It joins wide all the same: an unknown ratio does not
  // keep items apart.
  const std::int64_t unknown = s_.item("unknown.jpg", true, 1000, std::nullopt, 100);
  const std::int64_t clip = s_.item("clip.MOV");
  const std::int64_t locked = s_.item("locked.jpg", true, 1000, 150, 100);
  const std::int64_t below = s_.item("below.jpg", true, 1000, 150, 100);
  for (std::int64_t id : {wide, wider, unknown, clip, locked, below}) s_.hash(id, 0);
  // The lock sits on folder 1 alone, and folder 2 lies inside it. The item in folder 2 must be
  // left out as well, so a lock has to reach the folders below.
  s_.lib.sql(
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Private',0),(2,1,'Inner',0);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(1,'h','',0);");
  s_.lib.sql(fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{}),(2,{})", locked, below));
  // 1.5 and 1.65 differ by more than 0.1; an item without a height has no ratio.
  EXPECT_EQ(call(R"({"similarity":1})"),
            fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1}]}}])", wide, unknown));
  // The same call now returns both items, which shows that the lock alone had kept them out.
  marlun::testing::open_all_folder_locks(*s_.lib.db);
  EXPECT_EQ(call(R"({"similarity":1})"),
            fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1},{2},{3}]}}])", wide, unknown, locked, below));
  EXPECT_EQ(render_.calls->load(), 0);  // the video was never listed for hashing
}

TEST_F(SimilarCommand, ProgressEventsAndTheLogLine) {
  s_.item("a.jpg");
  s_.item("broken.jpg");
  // Must exist before the call so that it captures the line the scan logs.
  marlun::testing::DiagLines lines;
  const std::string got = call(R"({"similarity":0.8})");
  const std::string err = lines.stderr_text();
  EXPECT_EQ(got, "ok []");
  const std::vector<std::string> events = progress();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), R"({"done":0,"total":2})");
  EXPECT_EQ(events.back(), R"({"done":2,"total":2})");
  // The count of 2 includes the failed item. The duration varies from run to run, so the text
  // before and after it is matched separately.
  EXPECT_NE(err.find("similar: hashed 2 item(s) (1 failed) in "), std::string::npos) << err;
  EXPECT_NE(err.find(": 0 group(s)\n"), std::string::npos) << err;

  EXPECT_EQ(call(R"({"similarity":0.8,"restrict":[]})"), "ok []");
  const std::vector<std::string> more = progress();
  ASSERT_EQ(more.size(), events.size() + 2);
  EXPECT_EQ(more[events.size()], R"({"done":0,"total":0})");
  EXPECT_EQ(more.back(), R"({"done":0,"total":0})");
}

TEST_F(SimilarCommand, ArgumentsOfTheWrongShapeAreRefused) {
  // In order: no similarity, a string for it, a fraction as an id, an id one above the largest
  // signed 64-bit value, and a number where a list belongs.
  for (const char* args :
       {R"({})", R"({"similarity":"0.8"})", R"({"similarity":0.8,"restrict":[1.5]})",
        R"({"similarity":0.8,"restrict":[9223372036854775808]})", R"({"similarity":0.8,"restrict":3})"}) {
    const std::string got = call(args);
    EXPECT_TRUE(got.starts_with("err ")) << args << " -> " << got;
  }
  // Not even the opening report was sent, so the arguments are refused before a scan begins.
  EXPECT_TRUE(progress().empty());
}

TEST_F(SimilarCommand, NoLibraryKeyIsChecked) {
  EXPECT_EQ(call(R"({"similarity":0.8,"lib":"0000000000000000"})"), "ok []");
}

TEST_F(SimilarCommand, ASwitchDuringTheScanSilencesItButTheCallAnswers) {
  // Their renderings fail, so what the scan groups is known.
  for (int i = 0; i < 40; ++i) s_.item(fmt::format("{}/broken.jpg", i));
  const std::int64_t x = s_.item("x.jpg"), y = s_.item("y.jpg");
  s_.hash(x, 5);
  s_.hash(y, 5);
  marlun::testing::TestLibrary other("other.db");
  SessionHandle next = marlun::testing::test_session(other.db, "00000000000000bb");
  // Several pool threads can reach the hook at the same time, and the session must be replaced
  // just once.
  std::once_flag switched;
  AppState* state = test_.state();
  *render_.calls = 0;
  // The renderer is the one the services were given; its hook switches on the first render.
  *render_.on_call = [&] { std::call_once(switched, [&] { state->replace_session(next); }); };
  const std::string got = call(R"({"similarity":1})");
  // The answer still comes from the library the scan started on; the failed renders store no
  // hashes, so x and y are its only candidates.
  EXPECT_EQ(got, fmt::format(R"(ok [{{"hash":"similar-{0}","itemIds":[{0},{1}]}}])", x, y));
  // Rows already begun when the switch came finish; no more start.
  EXPECT_LE(render_.calls->load(), static_cast<int>(kSimilarPoolThreads));
  // The opening report went out before the first render triggered the switch; nothing may follow
  // it, not even the closing one.
  EXPECT_EQ(progress(), (std::vector<std::string>{R"({"done":0,"total":40})"}));
}

}  // namespace
}  // namespace marlun::app
