/*
 * Checks the quick hash from a single file up to the whole library. Digests of real temporary
 * files are compared with an independent one-shot reference, and the same digests then serve to
 * check the parallel run, the backfill into the items table and the search among candidates. The
 * database tests build their rows through one fixture and change visibility, read failures or
 * folder state with plain SQL before calling the code. Failed files show up as captured warnings,
 * so the number of warning lines tells which items were really tried.
 */
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include "core/base/diag.hpp"
#include "core/database/library_db.hpp"
#include "core/hashes/quick_hash.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

using marlun::testing::WarningLog;

using namespace marlun;
using marlun::testing::TempDir;
using marlun::testing::write_file;
namespace fs = std::filesystem;

namespace {

// The standard fixes the output of mt19937 for a given seed, so the same size and seed give the
// same bytes on each run. Only the low eight bits of a draw are used.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& ch : s) ch = static_cast<char>(gen() & 0xFF);
  return s;
}

// The digest of the bytes the quick hash is defined to feed, in one shot.
std::string reference_hash(const std::string& content) {
  // Worked sizes: 65537 bytes feed a head of 65536, a tail of 1 and 8 size bytes, 65545 in all.
  // 131073 bytes feed 65536 + 65536 + 8, and the byte at offset 65536 is left out.
  const std::size_t n = content.size();
  std::string fed = content.substr(0, std::min<std::size_t>(n, 65536));
  if (n > 65536) {
    // The cap by n - 65536 keeps the tail from overlapping the head, so no byte of a file under
    // 128 KiB is fed twice.
    std::size_t tail = std::min<std::size_t>(n - 65536, 65536);
    fed += content.substr(n - tail);
  }
  // The size goes in low byte first whatever the host's byte order: 65537 becomes 01 00 01 00 00
  // 00 00 00.
  for (int i = 0; i < 8; ++i) fed += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
  // Padding to 16 digits keeps leading zeros, so each digest has the same length.
  return fmt::format("{:016x}", static_cast<std::uint64_t>(XXH3_64bits(fed.data(), fed.size())));
}

// A file whose size says more than a read delivers (sysfs attributes report 4096).
const char* kShortFile = "/sys/devices/system/cpu/online";
// The size must be above 64 so that stat promises clearly more than a short line of text. Where
// this is false, tests skip or leave out the short-file part.
bool have_short_file() {
  struct stat st {};
  return ::stat(kShortFile, &st) == 0 && st.st_size > 64;
}

// Adds item rows with or without a real file behind them, which lets a test choose between a hash
// that succeeds and one that fails.
struct HashLibrary : marlun::testing::TestLibrary {
  HashLibrary() : TestLibrary("library.db") {}
  std::int64_t add_folder(const std::string& path, std::int64_t added_at = 0) { return folder(path, added_at); }
  // The relative path doubles as the name, and ext is 'jpg' whatever the path ends in. No
  // quick_hash is given, so a new item starts as a candidate for the backfill. The default mtime
  // of 1 is what later edits have to differ from.
  std::int64_t add_item(std::int64_t folder, const std::string& rel, std::int64_t size = 0, std::int64_t mtime = 1) {
    return *db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY_VOID(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,?,?,'jpg',?,?,0)", folder,
          rel, rel, size, mtime));
      // Read inside the same write call as the insert, so the id is that of this row.
      return c.last_insert_rowid();
    });
  }
  // A real file in the folder and its item, with the file's size.
  std::int64_t add_file_item(std::int64_t folder, const fs::path& folder_path, const std::string& rel,
                             const std::string& content) {
    write_file(folder_path / rel, content);
    return add_item(folder, rel, static_cast<std::int64_t>(content.size()));
  }
  // An empty optional means a NULL hash, while an empty string is a stored value. The two must
  // stay apart because only NULL makes an item a candidate.
  std::optional<std::string> hash_of(std::int64_t item) {
    return *db->read([&](db::Connection& c) {
      return c.query_scalar<std::optional<std::string>>("SELECT quick_hash FROM items WHERE id=?", item);
    });
  }
};

}  // namespace

TEST(ComputeQuickHash, FeedsHeadTailAndSize) {
  TempDir dir;
  // The sizes sit on both sides of each boundary: up to 65536 there is no tail, 65537 has a tail
  // of one byte, at 131072 head and tail just meet, and 131073 is the first size with an unread
  // byte.
  for (std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536}, std::size_t{65537},
                        std::size_t{131072}, std::size_t{131073}, std::size_t{10'000'000}}) {
    auto content = random_bytes(n, static_cast<unsigned>(n));
    auto p = dir / fmt::format("f{}", n);
    write_file(p, content);
    auto h = compute_quick_hash(p);
    ASSERT_TRUE(h) << h.error().display();
    EXPECT_EQ(*h, reference_hash(content)) << n;
    // Checked apart from the reference, since stored hashes are compared as text and a change to
    // upper case or to shorter output would break matches.
    EXPECT_TRUE(std::regex_match(*h, std::regex("^[0-9a-f]{16}$"))) << *h;
  }
  // Empty file: only the eight zero bytes of its size.
  const unsigned char zero[8] = {};
  write_file(dir / "empty", "");
  EXPECT_EQ(*compute_quick_hash(dir / "empty"), fmt::format("{:016x}", XXH3_64bits(zero, 8)));
}

TEST(ComputeQuickHash, SameEndsDifferentSizeDiffer) {
  TempDir dir;
  auto head = random_bytes(65536, 1), tail = random_bytes(65536, 2);
  // The sizes are 2 * 65536 + 70000 = 201072 and one more, 201073. Heads and tails are equal, so
  // the size bytes alone can make the digests differ.
  write_file(dir / "a", head + std::string(70000, 'x') + tail);
  write_file(dir / "b", head + std::string(70001, 'y') + tail);
  auto a = compute_quick_hash(dir / "a"), b = compute_quick_hash(dir / "b");
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The middle is never read: same size, same ends, same hash.
  write_file(dir / "c", head + std::string(70000, 'z') + tail);
  EXPECT_EQ(*compute_quick_hash(dir / "c"), *a);
}

TEST(ComputeQuickHash, Failures) {
  TempDir dir;
  auto missing = compute_quick_hash(dir / "nope");
  ASSERT_FALSE(missing);
  ASSERT_TRUE(missing.error().is(CoreError::Kind::Io));
  EXPECT_EQ(missing.error().display(), "io: No such file or directory (os error 2)");

  // A directory exists but has no content to read. Only the error kind is checked here, not the
  // text.
  auto folder = compute_quick_hash(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().is(CoreError::Kind::Io));

  // The skip returns from the test at this point, so the two failures above are checked on systems
  // without the attribute too.
  if (!have_short_file()) GTEST_SKIP() << "no sysfs attribute to read";
  auto shorter = compute_quick_hash(kShortFile);
  ASSERT_FALSE(shorter);
  ASSERT_TRUE(shorter.error().is(CoreError::Kind::Io));
  // Getting fewer bytes than stat reported is an error of its own kind. Hashing what did arrive
  // would pair the content with a size it does not have.
  EXPECT_EQ(shorter.error().io_error().kind, IoError::Kind::UnexpectedEof);
  EXPECT_EQ(shorter.error().display(), "io: failed to fill whole buffer");
}

TEST(ReadFileIdentity, TimesAndIds) {
  TempDir dir;
  write_file(dir / "a", "abc");
  // Nanoseconds are cut to milliseconds, not rounded: 987'654'321 gives 987, and a creation time
  // of 1 s + 999'999'999 ns gives 1999, not 2000.
  FileMetadata meta{3, {1'700'000'000, 987'654'321}, FileTimestamp{1, 999'999'999}};
  // With the last argument false both ids stay 0, although the file exists and could be asked.
  auto plain = read_file_identity(dir / "a", meta, false);
  EXPECT_EQ(plain, (FileIdentity{3, 1'700'000'000'987, 0, 0, 1'999}));

  struct stat st {};
  ASSERT_EQ(::stat((dir / "a").c_str(), &st), 0);
  // With true the ids are the inode and device numbers, the same that stat reports. The times
  // still come from the metadata passed in.
  auto ids = read_file_identity(dir / "a", meta, true);
  EXPECT_EQ(ids.file_index, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(ids.volume_serial, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(ids.mtime_ms, plain.mtime_ms);

  // Before 1970 and unknown creation give 0; an unreadable path leaves the ids at 0.
  EXPECT_EQ(unix_ms_from_timestamp({std::numeric_limits<std::int64_t>::max(), 999'999'999}),
            std::numeric_limits<std::int64_t>::max());
  // -1 s plus 500'000'000 ns is half a second before 1970, or -500 ms, and is raised to 0. The
  // path does not exist, which leaves the ids at 0 without an error.
  FileMetadata old{0, {-1, 500'000'000}, std::nullopt};
  EXPECT_EQ(read_file_identity(dir / "gone", old, true), (FileIdentity{0, 0, 0, 0, 0}));
}

TEST(QuickHashCandidateRow, JoinsPathsAndChecksColumns) {
  auto c = *db::Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // Columns are read by position: item id, folder path, relative path, size, mtime. The folder '/'
  // already ends in a separator, and the join must give /a/b.jpg.
  auto st = *c.prepare("SELECT 5, '/', 'a/b.jpg', 10, 20 UNION ALL SELECT 6, '/x', 'c d.jpg', 11, 21");
  RowError err;
  auto a = next_quick_hash_candidate_row(st, err);
  auto b = next_quick_hash_candidate_row(st, err);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->path, fs::path("/a/b.jpg"));
  EXPECT_EQ(b->path, fs::path("/x/c d.jpg"));
  EXPECT_EQ(b->item_id, 6);
  EXPECT_EQ(b->size, 11);
  EXPECT_EQ(b->mtime_ms, 21);
  // An empty result means either the end of the rows or a bad row. The caller tells them apart by
  // err, which is left unset at the end.
  EXPECT_FALSE(next_quick_hash_candidate_row(st, err));
  EXPECT_FALSE(err);

  // The fourth column is NULL where an integer is needed. The message counts columns from 0, hence
  // index 3, and takes the name from the alias.
  auto bad = *c.prepare("SELECT 5, '/x', 'y', NULL AS size, 1");
  EXPECT_FALSE(next_quick_hash_candidate_row(bad, err));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->display(), "sqlite: Invalid column type Null at index: 3, name: size");
}

TEST(QuickHashItemsParallel, KeepsOrderWarnsAndDrops) {
  TempDir dir;
  std::vector<QuickHashCandidate> cands;
  // Sizes run from 0 to 195000 bytes, so there are files with a head only, with a tail, and from i
  // = 27 (135000 bytes) with an unread middle.
  for (int i = 0; i < 40; ++i) {
    auto p = dir / fmt::format("f{}", i);
    // Six files are left out: 3, 10, 17, 24, 31 and 38.
    if (i % 7 != 3) write_file(p, random_bytes(static_cast<std::size_t>(i) * 5000, static_cast<unsigned>(i)));
    // The size and mtime are made up and do not match the files. The results must carry them
    // through unchanged, not replace them with fresh values.
    cands.push_back({i + 100, p, i * 2, i * 3});
  }
  // The byte 0xff is not valid UTF-8 and no such file is written, so this candidate fails and its
  // warning has to print a name that is not proper text.
  const std::string bad_name = std::string("bad\xff") + "name";
  cands.push_back({999, dir.path() / bad_name, 0, 0});
  if (have_short_file()) cands.push_back({1000, kShortFile, 7, 8});

  WarningLog log;
  auto results = quick_hash_items_parallel(cands);
  std::vector<QuickHashResult> want;
  for (const auto& c : cands) {
    // A short file is the one failure that still gives a result, with an empty hash. Other
    // failures drop the candidate from the results.
    if (c.item_id == 1000) {
      want.push_back({"", 1000, 7, 8});
      continue;
    }
    auto h = compute_quick_hash(c.path);
    if (h) want.push_back({*h, c.item_id, c.size, c.mtime_ms});
  }
  // Vector equality also compares order, so results must follow the candidates and not the order
  // in which threads finish.
  EXPECT_EQ(results, want);

  auto lines = log.lines();
  // Six unwritten files, the badly named one and, where present, the short one. The direct calls
  // in the loop above fail on the same files while the log is active, so the count also shows that
  // compute_quick_hash does not warn by itself.
  EXPECT_EQ(lines.size(), 6u + 1u + (have_short_file() ? 1u : 0u));
  // In the warning the invalid byte is replaced by U+FFFD, which is EF BF BD in UTF-8.
  const std::string lossy = (dir.path() / "bad\xEF\xBF\xBDname").string();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      fmt::format("quick_hash {}: io: No such file or directory (os error 2)", lossy)),
            lines.end());
  if (have_short_file()) {
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        fmt::format("quick_hash {}: io: failed to fill whole buffer", kShortFile)),
              lines.end());
  }
}

TEST(FillMissingQuickHashes, CandidatesAndStoredHashes) {
  HashLibrary lib;
  auto root = lib.dir / "photos";
  auto other = lib.dir / "offline";
  auto f = lib.add_folder(root.string());
  auto off = lib.add_folder(other.string());
  auto same1 = lib.add_file_item(f, root, "a.jpg", "same content");
  auto same2 = lib.add_file_item(f, root, "sub/b.jpg", "same content");
  auto trashed = lib.add_file_item(f, root, "t.jpg", "trashed");
  auto companion = lib.add_file_item(f, root, "c.xmp", "companion");
  auto failing = lib.add_file_item(f, root, "fail.jpg", "failing");
  auto failing2 = lib.add_file_item(f, root, "fail2.jpg", "failing2");
  auto missing = lib.add_file_item(f, root, "m.jpg", "missing");
  auto offline_item = lib.add_file_item(off, other, "o.jpg", "offline");
  // Has a row but no file, so it is picked as a candidate and then fails.
  auto no_file = lib.add_item(f, "gone.jpg");
  // The two read_failures values mark the limit: an item with 3 is no longer tried, one with 2
  // still is.
  lib.sql(
      fmt::format("UPDATE items SET trashed_at_ms=5 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={};"
                  "UPDATE items SET read_failures=3 WHERE id={};"
                  "UPDATE items SET read_failures=2 WHERE id={};"
                  "UPDATE items SET missing=1 WHERE id={};",
                  trashed, same1, companion, failing, failing2, missing));
  lib.db->set_folder_online(off, false);

  // The six are same1, same2, failing, failing2, offline_item and no_file. Trashed, companion and
  // missing items are not counted, yet the backfill does hash the first two kinds, so this count
  // and the number stored need not agree.
  EXPECT_EQ(*count_unhashed_items(*lib.db), 6);  // visible and unhashed, offline included
  // A limit of zero or below stores nothing and is not an error.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 0), 0u);
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, -5), 0u);
  EXPECT_FALSE(lib.hash_of(same1));

  WarningLog log;
  auto stored = fill_missing_quick_hashes(*lib.db, 100);
  ASSERT_TRUE(stored) << stored.error().display();
  EXPECT_EQ(*stored, 5u);  // same1, same2, trashed, companion, failing2
  EXPECT_EQ(lib.hash_of(same1), compute_quick_hash(root / "a.jpg").value());
  EXPECT_EQ(lib.hash_of(same2), lib.hash_of(same1));
  EXPECT_TRUE(lib.hash_of(trashed));
  EXPECT_TRUE(lib.hash_of(companion));
  EXPECT_TRUE(lib.hash_of(failing2));
  EXPECT_FALSE(lib.hash_of(failing));
  EXPECT_FALSE(lib.hash_of(missing));
  EXPECT_FALSE(lib.hash_of(offline_item));
  EXPECT_FALSE(lib.hash_of(no_file));  // stays a candidate
  // A single warning shows that the failing, missing and offline items were passed over before any
  // read. Their files exist, so trying them would have stored a hash instead.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0],
            fmt::format("quick_hash {}: io: No such file or directory (os error 2)", (root / "gone.jpg").string()));
  EXPECT_EQ(*count_unhashed_items(*lib.db), 3);  // too many read failures, offline, no file

  // Back online its item is tried; the limit takes the lowest ids first.
  lib.db->set_folder_online(off, true);
  // The next check relies on this order: with a limit of 1 the offline item must come before the
  // one without a file.
  ASSERT_LT(offline_item, no_file);
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 1), 1u);
  EXPECT_TRUE(lib.hash_of(offline_item));
  EXPECT_EQ(log.lines().size(), 1u);  // "gone.jpg" was not tried
  // The count is of hashes stored, not items tried. gone.jpg is tried again here and fails, which
  // adds the second warning.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 10), 0u);
  EXPECT_EQ(log.lines().size(), 2u);
}

TEST(FillMissingQuickHashes, ShortFileGetsEmptyHashAndIsLeftAlone) {
  if (!have_short_file()) GTEST_SKIP() << "no sysfs attribute to read";
  HashLibrary lib;
  auto sys = lib.add_folder("/sys/devices/system/cpu");
  auto item = lib.add_item(sys, "online", 4096);
  // Another spelling of the same path gives a second row for the same file.
  auto twin = lib.add_item(sys, "./online", 4096);
  WarningLog log;
  // Empty hashes count as stored.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 10), 2u);
  EXPECT_EQ(lib.hash_of(item), "");
  EXPECT_EQ(lib.hash_of(twin), "");
  EXPECT_EQ(*count_unhashed_items(*lib.db), 0);
  EXPECT_TRUE(find_duplicate_groups(*lib.db, 10)->empty());  // two "" hashes are no group
  EXPECT_EQ(log.lines().size(), 2u);
  // The empty string is not NULL, so the items have left the candidates. Without that marker each
  // run would read them and warn again.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 10), 0u);
  EXPECT_EQ(log.lines().size(), 2u);  // never tried again
}

TEST(FillMissingQuickHashes, ItemChangedMeanwhileIsNotStored) {
  HashLibrary lib;
  auto root = lib.dir / "photos";
  auto f = lib.add_folder(root.string());
  // This failure is the hook for the test: its warning comes after the candidates were read and
  // before any hash is stored, and the callback below uses that gap.
  lib.add_item(f, "gone.jpg");  // its failure warns while the others are being hashed
  auto changed = lib.add_file_item(f, root, "a.jpg", "aaa");
  auto hashed_elsewhere = lib.add_file_item(f, root, "b.jpg", "bbb");
  auto kept = lib.add_file_item(f, root, "c.jpg", "ccc");

  // A separate connection to the same database file plays the other writer, so the callback does
  // not have to go through lib.db in the middle of the backfill.
  auto other = *db::Connection::open((lib.dir / "library.db").string(), kWriterOpenFlags);
  // Waits up to ten seconds for a lock where SQLite would otherwise report busy at once.
  ASSERT_TRUE(other.set_busy_timeout(10000));
  // Limits the edits to the first warning, however many arrive and on whichever thread.
  std::once_flag once;
  WarningLog log([&](std::string_view) {
    std::call_once(once, [&] {
      // A rescan and a second backfill get in between the candidate read and the store.
      EXPECT_TRUE(other.execute("UPDATE items SET mtime_ms=999 WHERE id=?", changed));
      EXPECT_TRUE(other.execute("UPDATE items SET quick_hash='0123456789abcdef' WHERE id=?", hashed_elsewhere));
    });
  });
  // Only c.jpg is stored. The mtime of a.jpg went from 1 to 999, so its digest may belong to older
  // content, and b.jpg already has a hash that must not be overwritten.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 10), 1u);
  EXPECT_FALSE(lib.hash_of(changed));
  EXPECT_EQ(lib.hash_of(hashed_elsewhere), "0123456789abcdef");
  EXPECT_TRUE(lib.hash_of(kept));
  // Left over are gone.jpg and the changed a.jpg, which a later run can pick up with its new
  // mtime.
  EXPECT_EQ(*count_unhashed_items(*lib.db), 2);
}

TEST(FillMissingQuickHashes, StoresInBatchesOfAThousand) {
  HashLibrary lib;
  auto root = lib.dir / "photos";
  auto f = lib.add_folder(root.string());
  std::vector<std::int64_t> ids;
  // One transaction around the 1002 inserts spares a commit for each.
  lib.sql("BEGIN");
  for (int i = 0; i < 1002; ++i) ids.push_back(lib.add_file_item(f, root, fmt::format("{}.jpg", i), std::to_string(i)));
  lib.sql("COMMIT");
  // The 1001st store fails: the first batch stays, the second is rolled back.
  lib.sql(
      fmt::format("CREATE TRIGGER boom BEFORE UPDATE OF quick_hash ON items WHEN new.id={} "
                  "BEGIN SELECT RAISE(ABORT, 'boom'); END;",
                  ids[1000]));
  auto r = fill_missing_quick_hashes(*lib.db, 5000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "sqlite: boom");
  // ids[999] is the last of the first thousand, whose transaction was already committed. ids[1000]
  // raises the error, and ids[1001] shares its batch.
  EXPECT_TRUE(lib.hash_of(ids[999]));
  EXPECT_FALSE(lib.hash_of(ids[1000]));
  EXPECT_FALSE(lib.hash_of(ids[1001]));
  EXPECT_EQ(*count_unhashed_items(*lib.db), 2);
  // The failed batch must not leave its transaction open, or later writes on this connection would
  // land inside it.
  EXPECT_FALSE(*lib.db->write([](db::Connection& c) -> Result<bool> { return c.in_transaction(); }));

  lib.sql("DROP TRIGGER boom");
  // The two rolled back items still have NULL hashes, so a plain second run completes the work.
  EXPECT_EQ(*fill_missing_quick_hashes(*lib.db, 5000), 2u);
}

TEST(FindDuplicateGroups, VisibleGroupsLargestFirst) {
  HashLibrary lib;
  auto f = lib.add_folder("/photos");
  auto off = lib.add_folder("/offline");
  int n = 0;
  // Folder 0 stands for the default folder f, and the counter keeps the names distinct. Hashes are
  // written straight into the row, so no files are needed.
  auto item = [&](const char* hash, std::int64_t folder = 0) {
    auto id = lib.add_item(folder ? folder : f, fmt::format("{}.jpg", n++));
    lib.sql(fmt::format("UPDATE items SET quick_hash='{}' WHERE id={}", hash, id));
    return id;
  };
  // Group b: three visible, one trashed, one missing, one companion.
  auto b1 = item("bbbb"), b2 = item("bbbb"), b3 = item("bbbb", off);
  // These three carry the same hash as the group but must not appear in it.
  auto bt = item("bbbb"), bm = item("bbbb"), bc = item("bbbb");
  lib.sql(
      fmt::format("UPDATE items SET trashed_at_ms=1 WHERE id={}; UPDATE items SET missing=1 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={};",
                  bt, bm, b1, bc));
  // Groups a and c of two each; a wins the tie by hash text.
  auto c1 = item("cccc"), c2 = item("cccc");
  auto a1 = item("aaaa"), a2 = item("aaaa");
  // One item alone makes no group, and neither do the two empty hashes that follow.
  item("dddd");
  item("");
  item("");
  lib.db->set_folder_online(off, false);  // offline items with a stored hash still count

  auto groups = find_duplicate_groups(*lib.db, 100);
  ASSERT_TRUE(groups) << groups.error().display();
  std::vector<DuplicateGroup> want{{"bbbb", {b1, b2, b3}}, {"aaaa", {a1, a2}}, {"cccc", {c1, c2}}};
  EXPECT_EQ(*groups, want);
  // The limit cuts the list after sorting, so the largest group is the one kept.
  EXPECT_EQ(*find_duplicate_groups(*lib.db, 1), std::vector<DuplicateGroup>{want[0]});
  EXPECT_EQ(*find_duplicate_groups(*lib.db, 2), (std::vector<DuplicateGroup>{want[0], want[1]}));
  EXPECT_TRUE(find_duplicate_groups(*lib.db, 0)->empty());
  EXPECT_TRUE(find_duplicate_groups(*lib.db, -3)->empty());

  // A closed lock hides a1 and a2 (a2 through the locked parent); opening it shows them again.
  lib.sql(fmt::format(
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'p',0),(2,1,'child',0),(3,NULL,'open',0);"
      "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{}),(2,{}),(3,{}),(3,{});"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(1,'$argon2id$x','',0);",
      a1, a2, a1, c1));
  // a1 is hidden although it is also in the unlocked folder 3, since one locked folder is enough.
  // With both its items hidden the group disappears, while c1, which is only in folder 3, stays.
  EXPECT_EQ(*find_duplicate_groups(*lib.db, 100), (std::vector<DuplicateGroup>{want[0], want[2]}));
  marlun::testing::open_all_folder_locks(*lib.db);
  EXPECT_EQ(*find_duplicate_groups(*lib.db, 100), want);
}

TEST(FindByComputedQuickHash, CandidatesAreHashedOnlyAsFarAsNeeded) {
  TempDir dir;
  write_file(dir / "a", "one");
  write_file(dir / "b", "two");
  write_file(dir / "c", "two");
  struct Candidate {
    std::int64_t id;
    fs::path path;
  };
  const std::vector<Candidate> candidates{{1, dir / "gone"}, {2, dir / "a"}, {3, dir / "b"}, {4, dir / "c"}};
  const std::string wanted = *compute_quick_hash(dir / "b");
  std::vector<std::int64_t> looked_at;
  // Records each id as its path is asked for, which shows how far the search went.
  const auto path_of = [&](const Candidate& c) {
    looked_at.push_back(c.id);
    return c.path;
  };
  const Candidate* hit = find_by_computed_quick_hash(wanted, candidates, path_of);
  // b and c have the same content, so both would match. The earlier one must be returned.
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->id, 3);
  EXPECT_EQ(looked_at, (std::vector<std::int64_t>{1, 2, 3}));  // c is never read
  looked_at.clear();
  // The first two candidates are the missing file and the one with other content, so both are
  // looked at and none matches.
  EXPECT_EQ(find_by_computed_quick_hash(wanted, std::span(candidates).first(2), path_of), nullptr);
  EXPECT_EQ(looked_at.size(), 2u);
}

TEST(FindByComputedQuickHash, FirstMatchSkippingFailures) {
  TempDir dir;
  write_file(dir / "x", "wanted");
  write_file(dir / "y", "other!");
  write_file(dir / "z", "wanted");
  auto wanted = *compute_quick_hash(dir / "x");
  // z and x both hold the wanted content, and z must win by its place in the list. The missing
  // file in front must not end the search.
  std::vector<fs::path> cands{dir / "missing", dir / "y", dir / "z", dir / "x"};
  auto hit = find_by_computed_quick_hash(wanted, cands);
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(*hit, dir / "z");

  struct File {
    std::string name;
    fs::path path;
  };
  std::vector<File> files{{"y", dir / "y"}, {"x", dir / "x"}};
  // A pointer to a member serves to get the path, just as the lambda does in the test above.
  auto f = find_by_computed_quick_hash(wanted, files, &File::path);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->name, "x");
  EXPECT_EQ(find_by_computed_quick_hash(std::string(wanted.size(), '0'), files, &File::path), nullptr);
  // Fifteen of the sixteen digits: the hashes must be equal as a whole, and a matching ending is
  // not enough.
  EXPECT_EQ(find_by_computed_quick_hash(wanted.substr(1), files, &File::path), nullptr);
}
