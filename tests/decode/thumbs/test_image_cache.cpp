/*
 * Exercises the on-disk JPEG cache from file names to eviction. An entry's name joins a hash of
 * the source path with a hash of size, time, size class and kind, so a changed source gets a new
 * name. A request first tries the entry; on a miss the source is looked at, the renderer called
 * and the result written through a temporary file. A failed read or write of an entry costs a
 * warning, not the picture. The load tests share a fixture with a real source file and a fake
 * renderer whose call count tells a hit from a miss.
 */
#include "decode/thumbs/image_cache.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "core/base/threads.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

using marlun::testing::WarningLog;

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

// A bare literal passed here ends at its first NUL byte, so payloads containing one need a string
// with an explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }
std::string text_of(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// A JPEG-looking payload; the cache looks only at its first two bytes.
std::string jpeg_like(std::string_view tail) { return std::string("\xFF\xD8\xFF\xE0", 4) + std::string(tail); }

using marlun::testing::names_in;

// Whole seconds only, so that mtime_seconds gives back exactly the number set here.
void set_mtime_seconds(const fs::path& p, std::int64_t seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// If stat fails the test is marked failed and the zeroed struct gives 0.
std::int64_t mtime_seconds(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mtim.tv_sec;
}

// ---- names ----

TEST(CacheNames, PathHashIsXxh3OfTheBytesAsGiven) {
  // Reference digests from xxhsum -H3 over the same bytes.
  struct Case {
    const char* path;
    std::uint64_t hash;
  };
  // These digests end up in file names on disk, so a change of hash or seed would turn existing
  // entries into misses.
  const Case cases[] = {
      {"/a/b.jpg", 0xdb31eece1763e321},
      {"", 0x2d06800538d394c2},
      {"/Photos/IMG_0001.CR2", 0xa720df4ad5f7be1e},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(cache_path_hash(c.path), c.hash);
  }
  // No folding of case or separators.
  EXPECT_NE(cache_path_hash("/a/B.jpg"), cache_path_hash("/a/b.jpg"));
  EXPECT_NE(cache_path_hash("/a//b.jpg"), cache_path_hash("/a/b.jpg"));
}

TEST(CacheNames, VariantKeyIsLittleEndianAndItsHashTheUpperHalf) {
  // Reference digests from xxhsum -H3 over the packed record.
  struct Case {
    CacheKind kind;
    std::uint64_t size;
    std::int64_t mtime_ms;
    std::uint32_t size_class;
    const char* key_hex;
    std::uint32_t hash;
  };
  // The record is 22 bytes: a leading 02, the kind, 8 bytes of size, 8 of time and 4 of size
  // class, low byte first. 123456789 is 0x075bcd15 and so appears as 15cd5b07 and four zero bytes;
  // a time of -1 fills its eight bytes with ff.
  const Case cases[] = {
      {CacheKind::Thumbnail, 123456789, 1700000000123, 512, "020115cd5b07000000007b68e5cf8b01000000020000", 0xd332accd},
      {CacheKind::Preview, 0, -1, 2560, "02020000000000000000ffffffffffffffff000a0000", 0x58ba0d31},
      {CacheKind::Thumbnail, UINT64_MAX, 0, 1024, "0201ffffffffffffffff000000000000000000040000", 0x64af9933},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key_hex);
    const auto key = cache_variant_key(c.kind, c.size, c.mtime_ms, c.size_class);
    std::string hex;
    for (std::uint8_t b : key) hex += fmt::format("{:02x}", b);
    EXPECT_EQ(hex, c.key_hex);
    EXPECT_EQ(cache_variant_hash(c.kind, c.size, c.mtime_ms, c.size_class), c.hash);
  }
}

TEST(CacheNames, EntryAndTemporaryNames) {
  // The sub-folder is the hash's top byte as two hex digits. Leading zeros are kept here and in
  // the file name, so names have a fixed width and the 256 folders cover the possible hashes.
  EXPECT_EQ(cache_subfolder_name(0xdb31eece1763e321), "db");
  EXPECT_EQ(cache_subfolder_name(0x0012345678abcdef), "00");
  EXPECT_EQ(cache_entry_file_name(0x0012345678abcdef, 0xab), "0012345678abcdef-000000ab.jpg");
  // Ending in .tmp rather than .jpg keeps a half-written file from being taken for an entry.
  EXPECT_EQ(cache_temp_file_name("0012345678abcdef-000000ab.jpg", 4242, 7),
            ".0012345678abcdef-000000ab.jpg.4242.7.tmp");

  const ImageCache cache("/cache/large", false);
  EXPECT_EQ(cache_entry_path(cache, "/a/b.jpg", 123456789, 1700000000123, 512, CacheKind::Thumbnail),
            fs::path("/cache/large/db/db31eece1763e321-d332accd.jpg"));
}

// Eviction depends on this: with one folder and one prefix per source path, the variants of a file
// can be found without knowing their sizes or times.
TEST(CacheNames, SizesAndKindsOfOneFileShareTheFolderAndPrefix) {
  const ImageCache cache("/c", false);
  const fs::path a = cache_entry_path(cache, "/p/x.jpg", 10, 20, 256, CacheKind::Thumbnail);
  const fs::path b = cache_entry_path(cache, "/p/x.jpg", 10, 20, 512, CacheKind::Thumbnail);
  const fs::path c = cache_entry_path(cache, "/p/x.jpg", 10, 20, 512, CacheKind::Preview);
  const fs::path d = cache_entry_path(cache, "/p/x.jpg", 11, 20, 512, CacheKind::Preview);
  EXPECT_EQ(std::set<fs::path>({a, b, c, d}).size(), 4u);
  for (const auto& p : {b, c, d}) {
    EXPECT_EQ(p.parent_path(), a.parent_path());
    // 17 characters are the 16 digits of the path hash and the dash after them.
    EXPECT_EQ(p.filename().string().substr(0, 17), a.filename().string().substr(0, 17));
  }
}

TEST(CacheNames, ModificationTimeInWholeMilliseconds) {
  // Nanoseconds are cut, not rounded: 999,999,999 ns adds 999 ms, and half a millisecond adds
  // nothing. Times before 1970 become 0.
  EXPECT_EQ(file_mtime_ms(1700000000, 999'999'999), 1700000000999);
  EXPECT_EQ(file_mtime_ms(0, 500'000), 0);
  EXPECT_EQ(file_mtime_ms(-5, 0), 0);  // before 1970
}

TEST(CacheNames, ValidEntryIsFiveBytesBeginningFfD8) {
  // Starts correctly but is one byte short: a JPEG start marker followed directly by the end
  // marker, with no picture between.
  EXPECT_FALSE(is_valid_cache_entry(bytes_of("\xFF\xD8\xFF\xD9")));
  EXPECT_TRUE(is_valid_cache_entry(bytes_of("\xFF\xD8xyz")));
  EXPECT_FALSE(is_valid_cache_entry(bytes_of("\xFF\xD9xyzw")));
  EXPECT_FALSE(is_valid_cache_entry({}));
}

// ---- opening ----

void expect_current_layout(const fs::path& root) {
  // The empty marker file says that the folder has the current layout; while it exists, opening
  // does no clean-up.
  EXPECT_TRUE(fs::is_regular_file(root / "layout-2"));
  EXPECT_EQ(fs::file_size(root / "layout-2"), 0u);
  for (unsigned i = 0; i < 256; ++i) EXPECT_TRUE(fs::is_directory(root / fmt::format("{:02x}", i))) << i;
}

TEST(CacheOpen, NewFolderGetsTheLayoutAndTheFlag) {
  TempDir tmp;
  // The parent folder "deep" does not exist yet either and has to be created on the way.
  auto thumbs = prepare_cache_dirs(tmp / "deep/thumbs");
  ASSERT_TRUE(thumbs) << thumbs.error().display();
  expect_current_layout(tmp / "deep/thumbs");
  EXPECT_FALSE((*thumbs)->touch_on_read());
  EXPECT_EQ((*thumbs)->root(), tmp / "deep/thumbs");

  auto large = open_image_cache(tmp / "large");
  ASSERT_TRUE(large);
  EXPECT_TRUE((*large)->touch_on_read());
  // Opening again changes nothing.
  ASSERT_TRUE(open_image_cache(tmp / "large"));
  expect_current_layout(tmp / "large");
}

TEST(CacheOpen, RootThatIsAFileFails) {
  TempDir tmp;
  write_file(tmp / "thumbs", "x");
  EXPECT_FALSE(prepare_cache_dirs(tmp / "thumbs"));
}

// The earlier layout: 256 folders, entries named by the path hash alone.
struct EarlierCache {
  fs::path root;
  fs::path old_jpeg;       // deleted
  fs::path old_not_jpeg;   // stays: not FF D8 FF
  fs::path wrong_folder;   // stays: lies in another folder than its digits
  fs::path current_entry;  // stays
  fs::path hidden;         // stays

  explicit EarlierCache(fs::path r) : root(std::move(r)) {
    // The clean-up runs only if the 256 folders all exist, so leaving one out here would make the
    // migration test fail.
    for (unsigned i = 0; i < 256; ++i) fs::create_directories(root / fmt::format("{:02x}", i));
    old_jpeg = root / "ab" / "ab0123456789abcd.jpg";
    old_not_jpeg = root / "ab" / "ab0123456789abce.jpg";
    wrong_folder = root / "ac" / "ab0123456789abcd.jpg";
    current_entry = root / "ab" / "ab0123456789abcd-0000beef.jpg";
    hidden = root / ".DS_Store";
    write_file(old_jpeg, jpeg_like("old"));
    write_file(old_not_jpeg, "\xFF\xD8\x00 not a jpeg");
    write_file(wrong_folder, jpeg_like("old"));
    write_file(current_entry, jpeg_like("new"));
    // A .DS_Store file in the root does not count as foreign and must not stop the clean-up,
    // unlike notes.txt in the test further down.
    write_file(hidden, "x");
  }
};

TEST(CacheOpen, EarlierLayoutIsCleanedOnce) {
  TempDir tmp;
  EarlierCache old(tmp / "large");
  ASSERT_TRUE(open_image_cache(old.root));
  EXPECT_FALSE(fs::exists(old.old_jpeg));
  for (const auto& kept : {old.old_not_jpeg, old.wrong_folder, old.current_entry, old.hidden})
    EXPECT_TRUE(fs::exists(kept)) << kept;
  expect_current_layout(old.root);

  // With the marker written, an old-form file put back is left alone.
  write_file(old.old_jpeg, jpeg_like("old"));
  ASSERT_TRUE(open_image_cache(old.root));
  EXPECT_TRUE(fs::exists(old.old_jpeg));
}

TEST(CacheOpen, FolderWithAnythingElseIsNotMigrated) {
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> add;
  };
  // Each case makes one change to a folder that would otherwise be cleaned. One sign that the
  // folder may not be the cache's own is enough to leave its files alone.
  const Case cases[] = {
      {"user file", [](const fs::path& r) { write_file(r / "notes.txt", "mine"); }},
      {"upper-case folder", [](const fs::path& r) { fs::create_directories(r / "AB"); }},
      {"three digits", [](const fs::path& r) { fs::create_directories(r / "abc"); }},
      {"link to a folder", [](const fs::path& r) { fs::create_directory_symlink(r / "00", r / "zz"); }},
      {"a folder missing", [](const fs::path& r) { fs::remove_all(r / "ff"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir tmp;
    EarlierCache old(tmp / "thumbs");
    c.add(old.root);
    // Opening still succeeds and adds the marker and the missing folders; only the deleting is
    // left out.
    ASSERT_TRUE(prepare_cache_dirs(old.root));
    EXPECT_TRUE(fs::exists(old.old_jpeg));
    expect_current_layout(old.root);
  }
}

// ---- reading ----

TEST(CacheRead, MissingDamagedAndValidEntries) {
  TempDir tmp;
  auto cache = prepare_cache_dirs(tmp / "thumbs");
  ASSERT_TRUE(cache);
  const fs::path dir = tmp / "thumbs/00";
  struct Case {
    const char* label;
    std::optional<std::string> content;  // none: no file
    bool valid;
    const char* warning;  // the start of the one warning, or null
  };
  // Lengths are given because a string made from a bare literal stops at the first NUL: the last
  // row would then hold two bytes and count as damaged.
  const Case cases[] = {
      {"missing", std::nullopt, false, nullptr},
      {"four bytes", std::string("\xFF\xD8\xFF\xD9", 4), false, "cache entry damaged, regenerating file="},
      {"not a jpeg", std::string("GIF89a"), false, "cache entry damaged, regenerating file="},
      {"empty", std::string(), false, "cache entry damaged, regenerating file="},
      {"five bytes", std::string("\xFF\xD8\x00\x00\x00", 5), true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path entry = dir / "0000000000000000-00000000.jpg";
    fs::remove(entry);
    if (c.content) write_file(entry, *c.content);
    // Created anew for each case, so a warning from an earlier one is not counted here.
    WarningLog warnings;
    auto got = read_cache_entry(**cache, entry);
    EXPECT_EQ(got.has_value(), c.valid);
    if (c.valid) {
      EXPECT_EQ(text_of(*got), *c.content);
    }
    const auto lines = warnings.lines();
    if (c.warning) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with(c.warning)) << lines[0];
      EXPECT_TRUE(fs::exists(entry));  // stays until overwritten
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(CacheRead, UnreadableEntryWarnsWithTheError) {
  TempDir tmp;
  auto cache = prepare_cache_dirs(tmp / "thumbs");
  ASSERT_TRUE(cache);
  const fs::path entry = tmp / "thumbs/00/0000000000000000-00000000.jpg";
  fs::create_directories(entry);  // reading a folder fails with EISDIR
  WarningLog warnings;
  // The answer is the same as for a missing entry, so a caller simply renders; only the warning
  // tells the two apart.
  EXPECT_FALSE(read_cache_entry(**cache, entry));
  const auto lines = warnings.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("cache read failed, regenerating file=")) << lines[0];
  EXPECT_NE(lines[0].find("e=Is a directory (os error 21)"), std::string::npos) << lines[0];
}

TEST(CacheRead, OnlyTheLargeCacheTouchesWhatItReads) {
  TempDir tmp;
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    const fs::path root = tmp / (large ? "large" : "thumbs");
    auto cache = large ? open_image_cache(root) : prepare_cache_dirs(root);
    ASSERT_TRUE(cache);
    const fs::path entry = root / "01/0100000000000000-00000000.jpg";
    write_file(entry, jpeg_like("x"));
    // A time far in the past, so that a touch shows even when compared in whole seconds. Pruning
    // deletes the oldest first, so the touch is what keeps viewed pictures of the large cache
    // longer.
    set_mtime_seconds(entry, 1'000'000);
    ASSERT_TRUE(read_cache_entry(**cache, entry));
    if (large)
      EXPECT_GT(mtime_seconds(entry), 1'000'000);
    else
      EXPECT_EQ(mtime_seconds(entry), 1'000'000);
  }
}

// ---- load or render ----

// A renderer that counts its calls and answers what it is told.
struct FakeRenderer {
  // Must begin FF D8 and have at least five bytes, or the entry written from it would count as
  // damaged and the next request would render again.
  std::string jpeg = jpeg_like("rendered");
  bool is_source_file = false;
  std::optional<ThumbError> error;
  // Atomic because the concurrency test calls one renderer from several threads; `asked` is
  // guarded by the mutex for the same reason.
  std::atomic<int> calls{0};
  std::vector<std::pair<std::uint32_t, RenderMode>> asked;
  std::mutex mutex;

  // The returned function holds a pointer to this object, so the renderer must outlive it. A call
  // is counted before the error is considered, so failed renderings count too.
  PreviewRenderer fn() {
    return [this](const fs::path&, std::uint32_t side, RenderMode mode) -> ThumbResult<RenderedImage> {
      ++calls;
      {
        std::lock_guard lock(mutex);
        asked.emplace_back(side, mode);
      }
      if (error) return thumb_fail(*error);
      RenderedImage r;
      r.jpeg = bytes_of(jpeg);
      r.width = side;
      r.height = side;
      r.is_source_file = is_source_file;
      return r;
    };
  }
};

// SetUp records the size and time the source really has, so request() describes the file as it is.
// Tests that need an outdated record change the copy they get from it.
class CacheLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_image_cache(tmp_ / "large");
    ASSERT_TRUE(c);
    cache_ = *c;
    source_ = tmp_ / "photos/a.jpg";
    write_file(source_, "source bytes");
    struct stat st {};
    ASSERT_EQ(::stat(source_.c_str(), &st), 0);
    size_ = static_cast<std::uint64_t>(st.st_size);
    mtime_ = file_mtime_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  }
  CachedJpegRequest request(std::uint32_t side = 512, CacheKind kind = CacheKind::Thumbnail) const {
    return CachedJpegRequest{source_, size_, mtime_, side, kind, false};
  }
  // Works out the name from the request's own values without looking at the source, so it also
  // finds where an outdated request would point.
  fs::path entry(const CachedJpegRequest& r) const {
    return cache_entry_path(*cache_, r.source, r.size, r.mtime_ms, r.size_class, r.kind);
  }
  // Temporary files anywhere in the cache.
  std::vector<fs::path> temps() const {
    std::vector<fs::path> found;
    for (const auto& e : fs::recursive_directory_iterator(cache_->root()))
      if (e.path().extension() == ".tmp") found.push_back(e.path());
    return found;
  }

  TempDir tmp_;
  CacheHandle cache_;
  fs::path source_;
  std::uint64_t size_ = 0;
  std::int64_t mtime_ = 0;
};

TEST_F(CacheLoadTest, MissRendersAndWritesThenHitDoesNot) {
  FakeRenderer r;
  for (auto [side, kind, mode] : {std::tuple{512u, CacheKind::Thumbnail, RenderMode::Thumbnail},
                                  std::tuple{2560u, CacheKind::Preview, RenderMode::Preview}}) {
    SCOPED_TRACE(side);
    // The renderer is shared by both rounds, so calls are compared with the count at the start of
    // the round.
    const int before = r.calls;
    auto got = load_or_render_cached_jpeg(*cache_, request(side, kind), r.fn());
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(text_of(*got), r.jpeg);
    EXPECT_EQ(r.calls, before + 1);
    EXPECT_EQ(r.asked.back(), std::pair(side, mode));
    EXPECT_EQ(read_file(entry(request(side, kind))), r.jpeg);

    auto again = load_or_render_cached_jpeg(*cache_, request(side, kind), r.fn());
    ASSERT_TRUE(again);
    EXPECT_EQ(text_of(*again), r.jpeg);
    EXPECT_EQ(r.calls, before + 1);
  }
  EXPECT_TRUE(temps().empty());
}

TEST_F(CacheLoadTest, TheSourceFileItselfIsNotCopied) {
  FakeRenderer r;
  // The bytes are already on disk as the source, so an entry would only duplicate them. With no
  // entry written, a later request calls the renderer again.
  r.is_source_file = true;
  auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), r.jpeg);
  EXPECT_FALSE(fs::exists(entry(request())));
}

TEST_F(CacheLoadTest, RenderingErrorIsTheAnswerAndNothingIsWritten) {
  FakeRenderer r;
  r.error = ThumbError::unsupported("unknown file type");
  auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "unsupported: unknown file type");
  EXPECT_FALSE(fs::exists(entry(request())));
}

TEST_F(CacheLoadTest, DamagedEntryIsRenderedAgainAndReplaced) {
  FakeRenderer r;
  // Four bytes, one too few for a valid entry: the read rejects it, and the new rendering takes
  // its place under the same name.
  write_file(entry(request()), "\xFF\xD8\xFF\xD9");
  WarningLog warnings;
  auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_TRUE(got);
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(read_file(entry(request())), r.jpeg);
}

TEST_F(CacheLoadTest, StaleRecordIsServedOnAHitAndTheFileNamesTheEntryOnAMiss) {
  FakeRenderer r;
  // Size and time both go into the name, so `old` and request() point to different entries. Which
  // one is served or written shows whether the record or the file's real values were used.
  CachedJpegRequest old = request();
  old.size = size_ + 100;  // the row still holds what the file was
  old.mtime_ms = mtime_ - 5000;

  // A hit never looks at the file.
  write_file(entry(old), jpeg_like("old entry"));
  auto hit = load_or_render_cached_jpeg(*cache_, old, r.fn());
  ASSERT_TRUE(hit);
  EXPECT_EQ(text_of(*hit), jpeg_like("old entry"));
  EXPECT_EQ(r.calls, 0);

  // On a miss, an entry under the file's current values is served as it is.
  fs::remove(entry(old));
  write_file(entry(request()), jpeg_like("current entry"));
  auto current = load_or_render_cached_jpeg(*cache_, old, r.fn());
  ASSERT_TRUE(current);
  EXPECT_EQ(text_of(*current), jpeg_like("current entry"));
  EXPECT_EQ(r.calls, 0);

  // Else the rendering is written under the current values, not the row's.
  fs::remove(entry(request()));
  ASSERT_TRUE(load_or_render_cached_jpeg(*cache_, old, r.fn()));
  EXPECT_EQ(r.calls, 1);
  // Filed under the old values, the new picture would be missed by a request that carries the
  // file's current ones.
  EXPECT_FALSE(fs::exists(entry(old)));
  EXPECT_EQ(read_file(entry(request())), r.jpeg);
}

TEST_F(CacheLoadTest, MissingSourceFailsWithIoUnlessTheCallerJustLooked) {
  FakeRenderer r;
  // The renderer fails with the same error as the missing source would, so only the call count
  // shows which step gave the answer.
  r.error = ThumbError::io(IoError::from_errno(ENOENT));
  fs::remove(source_);

  auto checked = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_FALSE(checked);
  EXPECT_TRUE(checked.error().is(ThumbError::Kind::Io));
  EXPECT_EQ(r.calls, 0);  // nothing rendered

  CachedJpegRequest fresh = request();
  // Tells the loader to trust the size and time given and skip its own look at the source.
  fresh.stat_is_fresh = true;
  auto rendered = load_or_render_cached_jpeg(*cache_, fresh, r.fn());
  ASSERT_FALSE(rendered);
  EXPECT_EQ(r.calls, 1);  // straight to rendering; its error is the answer
  EXPECT_EQ(rendered.error().display(), "io: No such file or directory (os error 2)");
}

TEST_F(CacheLoadTest, WriteRecreatesADeletedSubFolder) {
  FakeRenderer r;
  const fs::path e = entry(request());
  fs::remove_all(e.parent_path());
  WarningLog warnings;
  ASSERT_TRUE(load_or_render_cached_jpeg(*cache_, request(), r.fn()));
  EXPECT_EQ(read_file(e), r.jpeg);
  // Neither the failed look-up in the missing folder nor its re-creation is worth a warning.
  EXPECT_TRUE(warnings.lines().empty());
  EXPECT_TRUE(temps().empty());
}

TEST_F(CacheLoadTest, FailedWriteCostsOnlyTheCache) {
  FakeRenderer r;
  const fs::path e = entry(request());
  fs::create_directories(e / "inside");  // a folder in the entry's place: the rename fails
  WarningLog warnings;
  auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), r.jpeg);
  bool warned = false;
  // The folder also makes the earlier read fail with a warning of its own, so the write warning is
  // searched for instead of expected alone.
  for (const auto& line : warnings.lines()) warned |= line.starts_with("cache write failed file=" + e.string() + " e=");
  EXPECT_TRUE(warned);
  EXPECT_TRUE(temps().empty());  // the temporary file went with the failure
}

// Renders and writes the thumbnail of the source args[1] (size args[2],
// modified at args[3]) into the cache at args[0] under a file-size limit,
// which kills the writer (SIGXFSZ) part of the way through.
MARLUN_CHILD_ROLE(write_cache_entry_under_a_size_limit) {
  auto cache = open_image_cache(args.at(0));
  if (!cache) return 2;
  FakeRenderer r;
  // 64 KiB and four bytes, well past the limit of 4096, so the write cannot finish.
  r.jpeg = jpeg_like(std::string(64 * 1024, 'j'));
  // Set only after the cache is open. The kernel lets the file grow to 4096 bytes and sends the
  // signal at the next write beyond that.
  rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const CachedJpegRequest request{args.at(1), std::stoull(args.at(2)), std::stoll(args.at(3)),
                                  512,        CacheKind::Thumbnail,    false};
  (void)load_or_render_cached_jpeg(**cache, request, r.fn());
  // Reached only if the limit did not stop the writer; the parent expects death by signal, so this
  // makes its test fail.
  return 0;
}

TEST_F(CacheLoadTest, WriterKilledMidWayLeavesNoEntryAndItsTempIsNeverServed) {
  FakeRenderer r;
  r.jpeg = jpeg_like(std::string(64 * 1024, 'j'));
  const fs::path e = entry(request());
  // The signal ends the whole process, so the writer has to run in a child.
  testing::Child child = testing::start_child_role(
      "write_cache_entry_under_a_size_limit",
      {cache_->root().string(), source_.string(), std::to_string(size_), std::to_string(mtime_)},
      {.what = "the writer under a 4 KiB file-size limit"});
  auto ended = child.wait(std::chrono::minutes(1));
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_TRUE(ended->killed_by(SIGXFSZ)) << "the writer " << ended->text();

  // The dead writer cannot tidy up, so its file stays until a prune finds it more than 60 seconds
  // old. It lies beside the entry, which keeps the final rename within one folder.
  ASSERT_EQ(temps().size(), 1u);
  EXPECT_EQ(fs::file_size(temps()[0]), 4096u);
  EXPECT_EQ(temps()[0].parent_path(), e.parent_path());
  EXPECT_FALSE(fs::exists(e));

  // The half-written file is never served: the next request renders anew.
  auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
  ASSERT_TRUE(got);
  EXPECT_EQ(text_of(*got), r.jpeg);
  EXPECT_EQ(r.calls, 1);  // this process's own rendering
  EXPECT_EQ(read_file(e), r.jpeg);
}

TEST_F(CacheLoadTest, ConcurrentMissesEachWriteAWholeEntry) {
  FakeRenderer r;
  std::atomic<int> good{0};
  Threads threads;
  WorkerGroup loaders(threads);
  // The eight loaders ask for the same entry at once. Several may miss and render, so the number
  // of calls is not checked; what counts is that each gets the full bytes and the file left behind
  // is whole.
  for (int i = 0; i < 8; ++i) {
    loaders.start("test-load", [&] {
      auto got = load_or_render_cached_jpeg(*cache_, request(), r.fn());
      if (got && text_of(*got) == r.jpeg) ++good;
    });
  }
  // Must come before the checks: the threads use good and r by reference and may still be writing.
  loaders.wait();
  EXPECT_EQ(good, 8);
  EXPECT_EQ(read_file(entry(request())), r.jpeg);
  EXPECT_TRUE(temps().empty());
}

// ---- eviction ----

TEST_F(CacheLoadTest, EvictionRemovesEveryVariantOfTheFileOnly) {
  FakeRenderer r;
  for (auto [side, kind] : {std::pair{256u, CacheKind::Thumbnail}, std::pair{512u, CacheKind::Thumbnail},
                            std::pair{2560u, CacheKind::Preview}})
    ASSERT_TRUE(load_or_render_cached_jpeg(*cache_, request(side, kind), r.fn()));
  CachedJpegRequest older = request();
  // Without this the loader would look at the source and name the entry by its real size of 12
  // bytes, and no entry of another version would exist.
  older.stat_is_fresh = true;
  older.size = 1;  // an entry of an earlier version of the file
  ASSERT_TRUE(load_or_render_cached_jpeg(*cache_, older, r.fn()));

  // Another file whose entries share the sub-folder, and a temporary file.
  const fs::path dir = entry(request()).parent_path();
  const std::string sub = dir.filename().string();
  // Two digits of the sub-folder and fourteen f make a 16-digit hash with the same first byte: the
  // same folder, but another prefix.
  const fs::path neighbour = dir / (sub + "ffffffffffffff-00000001.jpg");
  write_file(neighbour, jpeg_like("n"));
  const fs::path temp = dir / ("." + entry(request()).filename().string() + ".1.0.tmp");
  write_file(temp, "partial");

  // Entries are matched by the path hash, so the one with size 1 goes too. The temporary file
  // begins with a dot, does not match and stays.
  ASSERT_TRUE(evict_cached_images(*cache_, source_));
  EXPECT_EQ(names_in(dir), (std::vector<std::string>{temp.filename().string(), neighbour.filename().string()}));
}

TEST_F(CacheLoadTest, EvictingNothingSucceeds) {
  EXPECT_TRUE(evict_cached_images(*cache_, source_));
  // A missing sub-folder means there is nothing to evict, so this succeeds just like a folder
  // without matching entries.
  fs::remove_all(entry(request()).parent_path());
  EXPECT_TRUE(evict_cached_images(*cache_, source_));

  write_file(cache_->root() / "x", "");
  // Unlike a missing folder, a path that leads through a file is reported to the caller.
  const ImageCache blocked(cache_->root() / "x", false);  // sub-folder under a file: ENOTDIR
  auto failed = evict_cached_images(blocked, source_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ENOTDIR);
}

}  // namespace
}  // namespace marlun::decode
