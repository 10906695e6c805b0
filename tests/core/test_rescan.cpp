/*
 * Scans real temporary directories and checks what reaches the items table and its search rows.
 * The Rescan fixture ties one directory to one library folder; a test writes files, scans, changes
 * the disk or the rows, scans again and compares the counts and columns. The RescanWalk tests call
 * walk_scan_folder directly, without a library. A scan that adds many files leaves indexes and
 * search rows for later, so the bulk tests call finish_deferred_scan_writes, or reopen the
 * library, before they expect those to be complete.
 */
#include "core/scan/rescan.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "core/database/migrate.hpp"
#include "core/database/name_keys.hpp"
#include "core/database/search_rows.hpp"
#include "core/editing/item_edits.hpp"
#include "core/paths/paths.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/counting_workers.hpp"
#include "tests/support/descriptor_filler.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

using marlun::testing::WarningLog;

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestLibrary;
using testing::write_file;

// Members are built in the order they are declared: root needs tmp, and folder needs both lib and
// root. Destruction runs the other way, so threads outlives the library and the directory.
struct Rescan : ::testing::Test {
  marlun::Threads threads;
  TestLibrary lib;
  TempDir tmp;
  // Symbolic links in the temporary path are resolved first, so the paths built from root equal
  // those the scan reports in messages and passes to the fault hook.
  fs::path root = fs::canonical(tmp.path());
  platform::FakeVolumeProvider volumes;
  std::int64_t folder = lib.folder(root.string());

  void put(const std::string& rel, const std::string& bytes = "data") { write_file(root / rel, bytes); }

  // The fault hook is asked about a directory and can return an error, which makes the walk treat
  // that directory as unreadable. Tests thus need no changed permissions, which would not stop a
  // process running as root.
  Result<ScanStats> scan(const WalkFaultHook& fault = {}, const XmpFolderSync& xmp = {},
                         const ScanProgress& progress = {}) {
    // The order differs from this helper's own parameters: progress comes before the sidecar hook,
    // and the fault hook is last.
    return rescan_library_folder(threads, *lib.db, volumes, folder, progress, xmp, fault);
  }
  // A failure is recorded and gives zero counts, so the test goes on and its count check usually
  // fails as well.
  ScanStats scan_ok(const WalkFaultHook& fault = {}) {
    auto r = scan(fault);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : ScanStats{};
  }
  // The path is pasted into the SQL text, so it must not contain a single quote.
  std::int64_t id_of(const std::string& rel) {
    return lib.scalar<std::int64_t>(fmt::format("SELECT id FROM items WHERE rel_path='{}'", rel));
  }
  std::int64_t num(const std::string& sql) { return lib.scalar<std::int64_t>(sql); }
  // The commit counter of another connection: it moves only when the library is written.
  std::int64_t data_version(db::Connection& c) { return *c.query_scalar<std::int64_t>("PRAGMA data_version"); }
};

// The fifth field is the elapsed time, left at 0 to match what without_time returns.
ScanStats counts(std::uint64_t seen, std::uint64_t added, std::uint64_t updated, std::uint64_t removed) {
  return ScanStats{seen, added, updated, removed, 0};
}
// The elapsed time differs from run to run, so it has to be cleared before two results can be
// compared.
ScanStats without_time(ScanStats s) {
  s.elapsed_ms = 0;
  return s;
}

TEST_F(Rescan, FirstScanAddsEveryFileWithItsIdentityAndSearchRow) {
  put("a.jpg", "aaaa");
  put("sub/b.CR2", "bbbbbbbb");
  put("sub/deep/c.mp4");
  EXPECT_EQ(without_time(scan_ok()), counts(3, 3, 0, 0));

  struct stat st {};
  ASSERT_EQ(::stat((root / "sub/b.CR2").c_str(), &st), 0);
  const auto id = id_of("sub/b.CR2");
  // Joining the columns compares the whole row at once. In SQL a NULL in any of them makes the
  // joined text NULL, so the check also proves that each column is filled.
  auto row = lib.text(fmt::format(
      "SELECT name||'|'||ext||'|'||size||'|'||mtime_ms||'|'||dev||'|'||inode||'|'||file_id||'|'||path_key||'|'||"
      "missing FROM items WHERE id={}",
      id));
  const auto mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
  EXPECT_EQ(
      row, fmt::format("b.CR2|cr2|8|{}|{}|{}|{}:{}|sub/b.CR2|0", mtime_ms, st.st_dev, st.st_ino, st.st_dev, st.st_ino));
  EXPECT_GT(num(fmt::format("SELECT added_at_ms FROM items WHERE id={}", id)), 0);
  EXPECT_EQ(lib.text(fmt::format("SELECT name_folded FROM items_fts WHERE rowid={}", id)), "b.cr2");
  EXPECT_EQ(lib.db->folder_online(folder), true);
}

// A scan below the bulk size writes a new item's search row itself: every
// column as the library's other writers write it (an empty text, not NULL,
// where the new item holds nothing), so a rebuild leaves the row as it was.
TEST_F(Rescan, ANewItemsSearchRowIsTheOneARebuildWrites) {
  put("Ảnh Cưới.JPG");
  put("sub/b.png", "bb");
  EXPECT_EQ(without_time(scan_ok()), counts(2, 2, 0, 0));
  const auto row_of = [&](const std::string& rel) {
    // quote() writes NULL as the word NULL and an empty text as two quote marks, so the two can be
    // told apart here.
    return lib.text(
        fmt::format("SELECT quote(name_folded)||quote(title_folded)||quote(note_folded)||"
                    "quote(tags_folded)||quote(url_folded)||quote(comments_folded) FROM items_fts "
                    "WHERE rowid={}",
                    id_of(rel)));
  };
  const std::string empty = "''''''''''";  // five empty texts
  // The first pass reads the rows as the scan left them, then rebuilds the index; the second pass
  // expects the same text from the rebuilt rows.
  for (int rebuilt = 0; rebuilt < 2; ++rebuilt) {
    SCOPED_TRACE(rebuilt ? "rebuilt" : "as the scan wrote it");
    EXPECT_EQ(row_of("Ảnh Cưới.JPG"), "'anh cuoi.jpg'" + empty);
    EXPECT_EQ(row_of("sub/b.png"), "'b.png'" + empty);
    ASSERT_TRUE(lib.db->write_transaction([](db::Connection& c) { return rebuild_search_index(c); }));
  }
}

// The folder's items are read on a thread beside the walk; without a thread to
// borrow they are read after it, and the scans come out the same.
TEST_F(Rescan, TheItemsAreReadBesideTheWalkOrAfterItAlike) {
  put("a.jpg", "aaaa");
  put("sub/b.png", "bb");
  put("sub/deep/c.mp4");
  // A second library looks at the same directory, so both scans see the same files and any
  // difference comes from how the items were read.
  TestLibrary other("other.db");
  const std::int64_t other_folder = other.folder(root.string());
  testing::CountingWorkers counting(threads);
  NoThreads none;
  // The inner query sorts by path so that the joined text does not depend on the order in which
  // each library stored its rows.
  const std::string rows =
      "SELECT group_concat(row, ', ') FROM (SELECT rel_path || ' ' || size || ' ' || missing AS row FROM items "
      "ORDER BY rel_path)";
  const auto both = [&] {
    auto lent = rescan_library_folder(counting, *lib.db, volumes, folder, {});
    auto alone = rescan_library_folder(none, *other.db, volumes, other_folder, {});
    ASSERT_TRUE(lent && alone);
    EXPECT_EQ(without_time(*alone), without_time(*lent));
    EXPECT_EQ(other.text(rows), lib.text(rows));
  };
  both();
  // The second round has an addition and a removal, so the stored items matter to the outcome and
  // not just the walk.
  put("d.jpg", "dddddd");
  fs::remove(root / "a.jpg");
  both();
  // Guards against two libraries that agree but are both wrong: d.jpg has 6 bytes and is present.
  EXPECT_NE(lib.text(rows).find("d.jpg 6 0"), std::string::npos) << lib.text(rows);
  // Two scans borrowed one thread each, under the same name. Comparing the whole map also shows
  // that no thread of another name was launched.
  EXPECT_EQ(counting.launched(), (std::map<std::string, int>{{fmt::format("scan-{}-read", folder), 2}}));
}

// Every extension the kind table gives a still-image kind becomes an item; raw
// formats outside that table, multi-picture JPEGs and MPEG-1 clips stay out.
TEST_F(Rescan, StillKindsOfTheKindTableAreIndexed) {
  // Each file holds the same few bytes, so the extension alone decides. The mixed upper and lower
  // case shows that the match ignores case.
  const struct {
    const char* name;
    bool indexed;
  } cases[] = {
      {"scene.exr", true}, {"sky.HDR", true},   {"phone.avif", true},   {"old.CRW", true},    {"kodak.KDC", true},
      {"sony.sr2", true},  {"sony.SRF", true},  {"hb.fff", true},       {"epson.erf", true},  {"mamiya.mef", true},
      {"leaf.mos", true},  {"kodak.dcr", true}, {"minolta.mrw", false}, {"sigma.X3F", false}, {"gopro.GPR", false},
      {"3d.MPO", false},   {"clip.mpg", false}, {"doc.pdf", false},
  };
  for (const auto& c : cases) put(c.name);
  scan_ok();
  for (const auto& c : cases)
    EXPECT_EQ(num(fmt::format("SELECT COUNT(*) FROM items WHERE rel_path='{}'", c.name)), c.indexed ? 1 : 0) << c.name;
}

TEST_F(Rescan, UnchangedFolderWritesNothing) {
  put("a.jpg");
  put("sub/b.png");
  scan_ok();
  // SQLite's data_version does not move for commits made on the connection that asks, so a
  // separate connection is needed to notice writes made by the library.
  auto watcher = *db::Connection::open(lib.path().string(), SQLITE_OPEN_READONLY);
  const auto before = data_version(watcher);
  EXPECT_EQ(without_time(scan_ok()), counts(2, 0, 0, 0));
  // Equal counts would not be enough: a scan could rewrite the same values. The commit counter
  // proves that nothing was written.
  EXPECT_EQ(data_version(watcher), before);
}

TEST_F(Rescan, RewrittenFileLosesDerivedDataButKeepsUserData) {
  put("a.jpg", "1234");
  scan_ok();
  const auto id = id_of("a.jpg");
  lib.sql(fmt::format(
      "UPDATE items SET rating=4, width=10, height=20, quick_hash='ab', camera='X', exif_checked=1, media_checked=1,"
      " read_failures=2 WHERE id={}",
      id));
  // The size changes from 4 to 9 bytes, so the rewrite is noticed whatever the resolution of the
  // file time.
  put("a.jpg", "123456789");
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 1, 0));
  // Read the expected text as rating 4, size 9, then four ones for the columns that are now NULL,
  // then three zeros for the checks and the failure counter.
  EXPECT_EQ(lib.text(fmt::format("SELECT rating||'|'||size||'|'||(width IS NULL)||(height IS NULL)||"
                                 "(quick_hash IS NULL)||(camera IS NULL)||exif_checked||media_checked||read_failures"
                                 " FROM items WHERE id={}",
                                 id)),
            "4|9|1111000");
}

TEST_F(Rescan, MovedFileKeepsItsItemAndUserData) {
  put("a.jpg");
  scan_ok();
  const auto id = id_of("a.jpg");
  lib.sql(fmt::format("UPDATE items SET rating=5, width=10 WHERE id={}", id));
  fs::create_directories(root / "sub");
  // A rename within one file system keeps the inode, and that is how the scan recognises the file
  // under its new path.
  fs::rename(root / "a.jpg", root / "sub/moved.jpg");

  // The move counts as one update, not as a removal and an addition.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 1, 0));
  EXPECT_EQ(num("SELECT count(*) FROM items"), 1);
  // The last digit says that width is now NULL: a move drops derived values although the content
  // is the same, while the rating stays.
  EXPECT_EQ(lib.text(fmt::format("SELECT rel_path||'|'||name||'|'||path_key||'|'||rating||'|'||missing||'|'||"
                                 "(width IS NULL) FROM items WHERE id={}",
                                 id)),
            "sub/moved.jpg|moved.jpg|sub/moved.jpg|5|0|1");
  EXPECT_EQ(lib.text(fmt::format("SELECT name_folded FROM items_fts WHERE rowid={}", id)), "moved.jpg");
}

// Every name a scan writes, by the bulk insert of a first scan, one by one
// beside a larger library, or by a move, carries its key: the finals scan
// finds the items named after a file through it.
TEST_F(Rescan, EveryNameTheScanWritesCarriesItsKey) {
  // Returns the names whose stored key differs from item_name_key, with the key found, so a
  // failure lists the wrong rows. A failed read also returns an empty list, but is recorded by the
  // EXPECT_TRUE.
  const auto keys_match = [&] {
    auto r = lib.db->read([](db::Connection& c) -> Result<std::vector<std::string>> {
      auto st = TRY(c.prepare("SELECT name, name_key FROM items ORDER BY id"));
      return st.collect([](db::Row row) -> Result<std::string> {
        const std::string name = TRY(row.text(0));
        const std::optional<std::string> key = TRY(row.opt_text(1));
        return key == item_name_key(name) ? std::string() : name + " -> " + key.value_or("NULL");
      });
    });
    EXPECT_TRUE(r) << r.error().display();
    std::vector<std::string> wrong;
    if (r) std::ranges::copy_if(*r, std::back_inserter(wrong), [](const std::string& w) { return !w.empty(); });
    return wrong;
  };
  // With the one file below this makes 301 new files in an empty library, enough for the bulk
  // inserts.
  for (int i = 0; i < 300; ++i) put(fmt::format("d{}/IMG_{:04}-Edit.JPG", i % 3, i), "x");
  put("Cô Dâu_HoànThiện.jpg");
  scan_ok();  // an empty library: the bulk inserts
  EXPECT_EQ(num("SELECT count(*) FROM items"), 301);
  EXPECT_EQ(keys_match(), std::vector<std::string>{});
  // Number 1 falls into d1 because 1 % 3 is 1. The key drops the "-Edit" ending along with the
  // extension.
  EXPECT_EQ(lib.text(fmt::format("SELECT name_key FROM items WHERE id={}", id_of("d1/IMG_0001-Edit.JPG"))), "img_0001");

  // The id has to be read before the rename, while the old path is still in the library.
  const auto moved = id_of("Cô Dâu_HoànThiện.jpg");
  fs::rename(root / "Cô Dâu_HoànThiện.jpg", root / "d0/Chú rể copy.jpg");
  put("d2/Bìa.png");
  put("d2/IMG_9999.CR3");
  scan_ok();  // a few beside many: one by one, and a move
  EXPECT_EQ(keys_match(), std::vector<std::string>{});
  // The moved item's key follows its new name: accents and the " copy" ending are gone.
  EXPECT_EQ(lib.text(fmt::format("SELECT name_key FROM items WHERE id={}", moved)), "chu re");
  EXPECT_EQ(lib.text(fmt::format("SELECT name_key FROM items WHERE id={}", id_of("d2/IMG_9999.CR3"))), "img_9999");
}

TEST_F(Rescan, MoveOnNetworkFolderIsARemovalAndAnAddition) {
  // Set before the first scan, so no device or inode number is stored and the rename below leaves
  // nothing to match the file by.
  lib.sql(fmt::format("UPDATE folders SET volume_kind='network' WHERE id={}", folder));
  put("a.jpg");
  scan_ok();
  EXPECT_EQ(num("SELECT dev + inode FROM items"), 0);
  EXPECT_EQ(lib.text("SELECT file_id FROM items"), "");
  const auto id = id_of("a.jpg");
  fs::rename(root / "a.jpg", root / "b.jpg");
  // One file seen, one added and one removed; the same rename in a local folder counts as a single
  // update.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 1, 0, 1));
  EXPECT_EQ(num(fmt::format("SELECT missing FROM items WHERE id={}", id)), 1);
}

TEST_F(Rescan, VanishedFileIsMarkedMissingAndComesBackWithItsData) {
  put("a.jpg", "abc");
  put("b.jpg");
  scan_ok();
  const auto id = id_of("a.jpg");
  lib.sql(fmt::format("UPDATE items SET width=10, rating=3 WHERE id={}", id));
  // The time is kept and put back later, so the returning file matches its row in size and time.
  // Otherwise it would count as rewritten and lose its width.
  const auto mtime = fs::last_write_time(root / "a.jpg");
  fs::remove(root / "a.jpg");

  // b.jpg is still there, which keeps the walk from being empty; an empty walk over present items
  // is refused.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 0, 1));
  EXPECT_EQ(num(fmt::format("SELECT missing FROM items WHERE id={}", id)), 1);
  // A second scan does not count it again.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 0, 0));

  put("a.jpg", "abc");
  fs::last_write_time(root / "a.jpg", mtime);
  // The returning file counts as updated, not added, because its old row is taken up again.
  EXPECT_EQ(without_time(scan_ok()), counts(2, 0, 1, 0));
  EXPECT_EQ(lib.text(fmt::format("SELECT missing||'|'||width||'|'||rating FROM items WHERE id={}", id)), "0|10|3");
}

TEST_F(Rescan, IdentityOnlyChangeIsWrittenButNotCounted) {
  put("a.jpg");
  scan_ok();
  const auto inode = num("SELECT inode FROM items");
  // Puts a false identity in the row while size and time still match the file, so the identity is
  // the sole difference the scan can find.
  lib.sql("UPDATE items SET dev=1, inode=2, file_id='1:2'");
  // The update count stays 0 although the row is written, as the inode check below shows.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 0, 0));
  EXPECT_EQ(num("SELECT inode FROM items"), inode);
}

TEST_F(Rescan, HardLinksTakeTheOldItemOnlyOnce) {
  put("a.jpg");
  scan_ok();
  const auto id = id_of("a.jpg");
  // All three names share one inode. Once a.jpg is gone, both b.jpg and c.jpg match the old item
  // by identity.
  fs::create_hard_link(root / "a.jpg", root / "b.jpg");
  fs::create_hard_link(root / "a.jpg", root / "c.jpg");
  fs::remove(root / "a.jpg");
  // Two files seen: one takes over the old item as an update, and the other becomes a new item.
  EXPECT_EQ(without_time(scan_ok()), counts(2, 1, 1, 0));
  // Either link may be the one that gets the item, so both paths are accepted.
  EXPECT_EQ(num(fmt::format("SELECT count(*) FROM items WHERE id={} AND rel_path IN ('b.jpg','c.jpg')", id)), 1);
  EXPECT_EQ(num("SELECT count(*) FROM items WHERE missing=0"), 2);
}

TEST_F(Rescan, UnreadableDirectoryKeepsItsItems) {
  put("sub/a.jpg");
  put("sub/deeper/b.jpg");
  put("sub2/c.jpg");
  put("d.jpg");
  scan_ok();
  // This file is really gone, while those under sub merely cannot be seen; the scan has to tell
  // the two apart.
  fs::remove(root / "sub2/c.jpg");

  WarningLog warnings;
  const fs::path locked = root / "sub";
  auto fault = [&](const fs::path& dir) -> std::optional<std::error_code> {
    if (dir == locked) return std::make_error_code(std::errc::permission_denied);
    return std::nullopt;
  };
  // sub2 is no part of sub: a plain text prefix test would keep c.jpg present.
  EXPECT_EQ(without_time(scan_ok(fault)), counts(1, 0, 0, 1));
  // The one missing item is c.jpg. Both files under sub stay present, including the one a level
  // deeper in sub/deeper.
  EXPECT_EQ(num("SELECT count(*) FROM items WHERE missing=1"), 1);
  EXPECT_EQ(num("SELECT missing FROM items WHERE rel_path='sub2/c.jpg'"), 1);
  EXPECT_TRUE(warnings.any_starting_with(fmt::format("scan: cannot read {}: ", locked.string())));
}

TEST_F(Rescan, EmptyWalkOverPresentItemsIsRefused) {
  put("a.jpg");
  scan_ok();
  fs::remove(root / "a.jpg");
  // No file is found while the library still holds a present item. Accepting that result would
  // mark the whole folder missing.
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "folder offline or unreadable: " + root.string());
  EXPECT_EQ(num("SELECT missing FROM items"), 0);
  // The refusal leaves the online flag alone, since the folder itself could be reached.
  EXPECT_EQ(lib.db->folder_online(folder), true);

  // The root itself unreadable: the same refusal, items untouched.
  put("a.jpg");
  auto root_fault = [&](const fs::path& dir) -> std::optional<std::error_code> {
    if (dir == root) return std::make_error_code(std::errc::io_error);
    return std::nullopt;
  };
  EXPECT_FALSE(scan(root_fault));
  EXPECT_EQ(num("SELECT missing FROM items"), 0);
}

TEST_F(Rescan, EmptyFolderWithOnlyMissingItemsScansToNothing) {
  put("a.jpg");
  scan_ok();
  // With no present item left, an empty walk has nothing to contradict and is accepted.
  lib.sql("UPDATE items SET missing=1");
  fs::remove(root / "a.jpg");
  EXPECT_EQ(without_time(scan_ok()), counts(0, 0, 0, 0));
}

TEST_F(Rescan, UnreachableFolderGoesOffline) {
  put("a.jpg");
  scan_ok();
  // Here the root itself is gone, unlike the empty root that is refused above, so the folder is
  // also marked offline.
  fs::remove_all(root);
  auto r = scan();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::FolderOffline);
  EXPECT_EQ(lib.db->folder_online(folder), false);
  // Going offline does not touch the items; a.jpg is still counted as present.
  EXPECT_EQ(num("SELECT missing FROM items"), 0);
}

// Another program has taken every descriptor the process may open: the
// folder cannot even be looked at, which says nothing of it. The scan fails
// with the system's own error, the folder keeps its state, online or not,
// and the next scan, with descriptors back, goes on as ever.
// The folder was looked at, then a listing of its tree found no descriptor
// to spare (the doors and the web engine took them meanwhile): the scan
// says so with the system's own error, never that the folder is offline or
// unreadable, and writes nothing, whether the root or a folder below went
// unread; with descriptors back the next scan goes on as ever.
TEST_F(Rescan, AListingLeftUnreadForWantOfDescriptorsFailsWithThatError) {
  put("a.jpg");
  put("sub/b.jpg");
  scan_ok();
  put("sub/c.jpg");
  // Both places matter: without the root nothing is seen at all, while without sub the walk still
  // finds a.jpg and could pass for a usable result.
  for (const fs::path& unread : {root, root / "sub"}) {
    SCOPED_TRACE(unread.string());
    auto fault = [&](const fs::path& dir) -> std::optional<std::error_code> {
      // EMFILE is the error for a process that has reached its limit of open descriptors, number
      // 24 on Linux.
      if (dir == unread) return std::error_code(EMFILE, std::generic_category());
      return std::nullopt;
    };
    auto r = scan(fault);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().kind(), CoreError::Kind::FolderOffline);
    EXPECT_EQ(r.error().display(), "io: Too many open files (os error 24)");
    // c.jpg is on disk but not in the library, so a count of 2 shows that the failed scan added
    // nothing.
    EXPECT_EQ(num("SELECT count(*) FROM items"), 2);
    EXPECT_EQ(num("SELECT missing FROM items"), 0);
    EXPECT_EQ(lib.db->folder_online(folder), true);
  }
  EXPECT_EQ(without_time(scan_ok()), counts(3, 1, 0, 0));
}

TEST_F(Rescan, AFolderThatCannotBeLookedAtForWantOfDescriptorsKeepsItsState) {
  put("a.jpg");
  scan_ok();
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online);
    // The state is set by hand each time, so the check after the failed scan shows that neither
    // value was changed.
    lib.db->set_folder_online(folder, online);
    {
      marlun::testing::DescriptorFiller filler;
      ASSERT_TRUE(filler.full());
      auto r = scan();
      // The descriptors are given back before the checks, so what follows does not run short of
      // them.
      filler.give_back_all();
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().kind(), CoreError::Kind::FolderOffline) << r.error().display();
      EXPECT_NE(r.error().display().find("(os error 24)"), std::string::npos) << r.error().display();
    }
    EXPECT_EQ(lib.db->folder_online(folder), online);
    EXPECT_EQ(num("SELECT missing FROM items"), 0);
  }
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 0, 0));
  // The loop ended with the folder offline, so it is the successful scan that brings it back
  // online.
  EXPECT_EQ(lib.db->folder_online(folder), true);
}

TEST_F(Rescan, UnknownFolderIsNotFound) {
  auto r = rescan_library_folder(threads, *lib.db, volumes, 999, {}, {}, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: folder 999");
}

TEST_F(Rescan, PresentRowWinsOverMissingRowOfTheSameKey) {
  put("a.jpg");
  lib.sql(fmt::format(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing,path_key)"
      " VALUES(7,{0},'./a.jpg','a.jpg','jpg',1,1,1,1,'a.jpg'),(9,{0},'a.jpg','a.jpg','jpg',1,1,1,0,'a.jpg')",
      folder));
  // Row 9 records 1 byte while the file has 4, so it counts as updated. Row 7 was already missing
  // and is not counted as removed.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 1, 0));
  EXPECT_EQ(num("SELECT missing FROM items WHERE id=9"), 0);
  EXPECT_EQ(num("SELECT missing FROM items WHERE id=7"), 1);
}

TEST_F(Rescan, TwoSpellingsOfOnePathDoNotBlockTheScan) {
  put("a.jpg");
  lib.sql(fmt::format(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing,path_key)"
      " VALUES(7,{0},'./a.jpg','a.jpg','jpg',1,1,1,0,'a.jpg'),(9,{0},'a.jpg','a.jpg','jpg',1,1,1,1,'a.jpg')",
      folder));
  // Moving item 7 onto "a.jpg" would collide with item 9, and every later scan would fail the same way.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 1, 1));
  // The missing row 9 already has the spelling found on disk, so it is brought back as the one
  // update, and the present row 7 becomes the one removal.
  EXPECT_EQ(num("SELECT missing FROM items WHERE id=9"), 0);
  EXPECT_EQ(num("SELECT missing FROM items WHERE id=7"), 1);
  // A further scan changes nothing, so the two rows have settled.
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 0, 0));
}

TEST_F(Rescan, RowStoredUnderAnotherSpellingOfItsPathIsRepathed) {
  put("sub/a.jpg", "abc");
  // No path key stored: the row is matched by the normalised form of its rel_path.
  lib.sql(
      fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating)"
                  " VALUES(5,{},'sub//./a.jpg','a.jpg','jpg',3,1,1,2)",
                  folder));
  EXPECT_EQ(without_time(scan_ok()), counts(1, 0, 1, 0));
  EXPECT_EQ(num("SELECT count(*) FROM items"), 1);
  // The stored path changes from "sub//./a.jpg" to "sub/a.jpg", the missing key is filled in, and
  // the rating shows that it is still the same item.
  EXPECT_EQ(lib.text("SELECT rel_path||'|'||path_key||'|'||rating FROM items WHERE id=5"), "sub/a.jpg|sub/a.jpg|2");
}

TEST_F(Rescan, SidecarSyncRunsAfterEveryScanAndItsFailureIsOnlyAWarning) {
  put("a.jpg");
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> calls;
  XmpFolderSync sync = [&](LibraryDb&, std::int64_t f, std::optional<std::int64_t> item) -> Status {
    calls.emplace_back(f, item);
    return fail(CoreError::invalid_argument("broken sidecar"));
  };
  WarningLog warnings;
  auto first = scan({}, sync);
  ASSERT_TRUE(first) << first.error().display();
  // Nothing changed on disk since the first scan, yet the hook has to run again: a sidecar may
  // change without its picture.
  auto second = scan({}, sync);
  ASSERT_TRUE(second);
  // An empty item id stands for the whole folder, whereas registering a single file passes that
  // file's item.
  EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>{{folder, std::nullopt},
                                                                                      {folder, std::nullopt}}));
  EXPECT_TRUE(warnings.any_starting_with("xmp sync after scan: "));
}

TEST_F(Rescan, WritesInBatchesAndKeepsCommittedBatchesOnFailure) {
  // With batches of 2000 the first two bring the library to 4000 items, and the last 500 files
  // meet the trigger.
  for (int i = 0; i < 4500; ++i) put(fmt::format("d{}/f{}.jpg", i % 7, i), "x");
  // The library refuses a write once 4000 items exist: the third batch fails.
  lib.sql(
      "CREATE TRIGGER refuse BEFORE INSERT ON items WHEN (SELECT count(*) FROM items) >= 4000"
      " BEGIN SELECT RAISE(ABORT, 'full'); END");
  std::vector<std::uint64_t> progress;
  auto r = scan({}, {}, [&](std::uint64_t n) { progress.push_back(n); });
  ASSERT_FALSE(r);
  EXPECT_EQ(num("SELECT count(*) FROM items"), 4000);
  // Items and search rows agree in number after the failure, so no item that was kept is left
  // without its search row.
  EXPECT_EQ(num("SELECT count(*) FROM items_fts"), 4000);
  // One report per 500 files and one at the end. As 4500 is itself a multiple of 500, it appears
  // twice. The reports count files walked, so they reach 4500 although just 4000 items are stored.
  EXPECT_EQ(progress, (std::vector<std::uint64_t>{500, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 4500, 4500}));

  lib.sql("DROP TRIGGER refuse");
  // The scan picks up where the failed one stopped: all 4500 files are seen and the 500 left over
  // are added.
  EXPECT_EQ(without_time(scan_ok()), counts(4500, 500, 0, 0));
}

// ---- The walk's filters ----

struct FilterCase {
  const char* name;
  // Three switches in order: leave out thumbnail names, take .url bookmarks in place of media
  // files, and record device and inode numbers.
  ScanWalkOptions options;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(RescanWalk, KeepsOnlyScannableFiles) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  for (const char* rel : {".hidden.jpg", ".thumbs/a.jpg", "CaptureOne/b.jpg", "sub/captureone/c.jpg", "README",
                          "photo.jpg.part", "photo.JPG", "IMG_1_thumbnail.png", "IMG_1_THUMBNAIL.PNG", "IMG_1.png",
                          "Page.url", "sub/PAGE.URL", "sub/cover.jpg", "song.flac", "font.woff2"})
    write_file(root / rel, "x");
  // The links and the pipe below have media extensions on purpose, so it is their file type that
  // keeps them out and not their name.
  fs::create_directory_symlink(root / "sub", root / "linkdir.jpg");
  fs::create_symlink(root / "photo.JPG", root / "link.jpg");
  ASSERT_EQ(::mkfifo((root / "pipe.jpg").c_str(), 0600), 0);

  const std::vector<FilterCase> cases = {
      {"plain",
       {false, false, true},
       {"photo.JPG", "IMG_1_thumbnail.png", "IMG_1_THUMBNAIL.PNG", "IMG_1.png", "sub/cover.jpg", "song.flac",
        "font.woff2"},
       {".hidden.jpg", ".thumbs/a.jpg", "CaptureOne/b.jpg", "sub/captureone/c.jpg", "README", "photo.jpg.part",
        "Page.url", "sub/PAGE.URL", "link.jpg", "linkdir.jpg/cover.jpg", "pipe.jpg"}},
      {"import", {true, false, true}, {"IMG_1.png", "photo.JPG"}, {"IMG_1_thumbnail.png", "IMG_1_THUMBNAIL.PNG"}},
      {"bookmarks", {false, true, true}, {"Page.url", "sub/PAGE.URL"}, {"sub/cover.jpg", "photo.JPG"}},
  };
  for (const auto& c : cases) {
    const auto walk = walk_scan_folder(root, c.options, {});
    std::vector<std::string> found;
    for (const auto& e : walk.entries) found.push_back(e.rel_path);
    // Both lists are partial: a file named in neither is not checked for that case.
    for (const auto& p : c.present) EXPECT_NE(std::ranges::find(found, p), found.end()) << c.name << ": " << p;
    for (const auto& p : c.absent) EXPECT_EQ(std::ranges::find(found, p), found.end()) << c.name << ": " << p;
    EXPECT_TRUE(walk.unreadable.empty()) << c.name;
  }
}

TEST(RescanWalk, EntryFieldsAndFileIndexSwitch) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  write_file(root / "x/IMG.JPEG", "12345");
  write_file(root / "noext.", "1");  // an empty extension is no media extension
  // A single entry comes back: "noext." ends in a dot and is left out.
  const auto with_ids = walk_scan_folder(root, {false, false, true}, {});
  ASSERT_EQ(with_ids.entries.size(), 1u);
  const auto& e = with_ids.entries[0];
  EXPECT_EQ(e.rel_path, "x/IMG.JPEG");
  EXPECT_EQ(e.name, "IMG.JPEG");
  EXPECT_EQ(e.ext, "jpeg");
  EXPECT_EQ(e.size, 5u);
  EXPECT_NE(e.inode, 0u);
  EXPECT_GT(e.mtime_ms, 0);

  const auto without = walk_scan_folder(root, {false, false, false}, {});
  ASSERT_EQ(without.entries.size(), 1u);
  // With the third switch off both numbers stay 0, the value that file_id_text turns into an empty
  // id.
  EXPECT_EQ(without.entries[0].dev, 0u);
  EXPECT_EQ(without.entries[0].inode, 0u);
}

TEST(RescanWalk, NamesThatAreNotUtf8AreSkippedWithAWarning) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  write_file(root / "good.jpg", "x");
  write_file(root / std::string("bad\xff.jpg"), "x");
  // inside.jpg has a valid name itself, but its directory does not, so its relative path could not
  // be stored as UTF-8 and it is left out too.
  write_file(root / std::string("dir\xfe") / "inside.jpg", "x");
  WarningLog warnings;
  const auto walk = walk_scan_folder(root, {}, {});
  ASSERT_EQ(walk.entries.size(), 1u);
  EXPECT_EQ(walk.entries[0].rel_path, "good.jpg");
  EXPECT_TRUE(warnings.any_starting_with("scan: skipped "));
}

TEST(RescanWalk, ReportsProgressEvery500FilesAndAtTheEnd) {
  TempDir tmp;
  const fs::path root = fs::canonical(tmp.path());
  // The files are empty, which does not keep them out of the walk.
  for (int i = 0; i < 1203; ++i) write_file(root / fmt::format("s{}/{}.png", i % 3, i), "");
  std::vector<std::uint64_t> calls;
  const auto walk = walk_scan_folder(root, {}, [&](std::uint64_t n) { calls.push_back(n); });
  EXPECT_EQ(walk.entries.size(), 1203u);
  // 1203 files give reports at 500 and 1000, then the final total; 1500 is not reached.
  EXPECT_EQ(calls, (std::vector<std::uint64_t>{500, 1000, 1203}));
}

TEST(RescanWalk, FileIdText) {
  EXPECT_EQ(file_id_text(2049, 123), "2049:123");
  // Inode 0 means that no identity is known, so the text is empty rather than "2049:0", which
  // would make unrelated files look alike.
  EXPECT_EQ(file_id_text(2049, 0), "");
}

// ---- Large first scans: indexes and search rows made after the writes ----

std::int64_t present_item_indexes(TestLibrary& lib) {
  // Looks up each rebuildable index by name in SQLite's schema table, so an index that a scan has
  // dropped is not counted.
  std::int64_t n = 0;
  for (const ItemIndexDefinition& ix : rebuildable_item_indexes())
    n += lib.scalar<std::int64_t>(
        fmt::format("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='{}'", ix.name));
  return n;
}

// n plain items in a folder of their own, which the scans never touch.
void add_items_elsewhere(TestLibrary& lib, int n) {
  const std::int64_t elsewhere = lib.folder("/elsewhere");
  for (int i = 0; i < n; ++i)
    lib.sql(
        fmt::format("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES({0},'e{1}.jpg','e{1}.jpg','jpg',1,1,1)",
                    elsewhere, i));
}

struct BulkCase {
  const char* name;
  int items_elsewhere;
  int new_files;
  bool deferred;
};

// Joins the fixture and its helpers with a parameter, so each case gets a fresh library and
// directory.
struct RescanBulk : Rescan, ::testing::WithParamInterface<BulkCase> {};

TEST_P(RescanBulk, DefersIndexesAndSearchRowsOnlyForAScanLargeAgainstTheLibrary) {
  const BulkCase& c = GetParam();
  add_items_elsewhere(lib, c.items_elsewhere);
  for (int i = 0; i < c.new_files; ++i) put(fmt::format("d{}/f{}.jpg", i % 3, i), "x");
  // The full number is taken from the table of indexes, so the test still holds when an index is
  // added there.
  const auto all = static_cast<std::int64_t>(std::size(rebuildable_item_indexes()));

  EXPECT_EQ(without_time(scan_ok()).added, static_cast<std::uint64_t>(c.new_files));
  // Limited to the scanned folder, so rows that belong to the items elsewhere cannot affect the
  // count.
  const std::string new_rows = fmt::format(
      "SELECT count(*) FROM items_fts WHERE rowid IN (SELECT id FROM items "
      "WHERE folder_id={})",
      folder);
  EXPECT_EQ(num(new_rows), c.deferred ? 0 : c.new_files);
  // Item tags are never set aside by a scan.
  EXPECT_EQ(present_item_indexes(lib), c.deferred ? 1 : all);

  ASSERT_TRUE(finish_deferred_scan_writes(*lib.db));
  EXPECT_EQ(num(new_rows), c.new_files);
  EXPECT_EQ(present_item_indexes(lib), all);
  // A deferred scan leaves notes in the settings under "scan." keys; they have to be gone once the
  // work is done, or it would be taken up again.
  EXPECT_EQ(num("SELECT count(*) FROM settings WHERE key LIKE 'scan.%'"), 0);
  // The search matches whole words, so "f7" finds f7.jpg but not f70.jpg. It shows that the index
  // can be searched, not just that its rows exist.
  EXPECT_EQ(num("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'f7'"), 1);
}

// Deferring takes at least 256 new files that also number at least half of the items already
// there. 255 is one too few; 300 against 1000 falls short of 500; 300 against 600 is exactly half.
INSTANTIATE_TEST_SUITE_P(Cases, RescanBulk,
                         ::testing::Values(BulkCase{"EmptyLibrary", 0, 300, true},
                                           BulkCase{"TooFewFiles", 0, 255, false},
                                           BulkCase{"SmallAgainstTheLibrary", 1000, 300, false},
                                           BulkCase{"HalfTheLibraryOrMore", 600, 300, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rescan, DeferredSearchRowsHoldWhatTheItemsHoldWhenTheyAreWritten) {
  for (int i = 0; i < 600; ++i) put(fmt::format("f{}.jpg", i), "x");
  scan_ok();
  // The ids are read now because the two items are about to take different ways: one gets a title
  // without a search row, the other gets its search row early.
  const auto titled = id_of("f1.jpg");
  const auto edited = id_of("f2.jpg");
  // An edit before the rows are written: a title in the item, and an edit that wrote its own row.
  lib.sql(fmt::format("UPDATE items SET title='Hoàng hôn' WHERE id={}", titled));
  // This row exists before the deferred ones are written, so the later step has to cope with an
  // item that already has one.
  ASSERT_TRUE(lib.db->write([&](db::Connection& c) { return refresh_item_search_row(c, edited); }));

  ASSERT_TRUE(finish_deferred_scan_writes(*lib.db));
  EXPECT_EQ(lib.text(fmt::format("SELECT title_folded FROM items_fts WHERE rowid={}", titled)), "hoang hon");
  EXPECT_EQ(num(fmt::format("SELECT count(*) FROM items_fts WHERE rowid={}", edited)), 1);
  // One row for each of the 600 files: the early row was neither doubled nor lost.
  EXPECT_EQ(num("SELECT count(*) FROM items_fts"), 600);
  EXPECT_EQ(num("SELECT count(*) FROM items_fts WHERE items_fts MATCH 'hoang'"), 1);
}

TEST_F(Rescan, DeferredSearchRowsAreWrittenByTheNextOpen) {
  for (int i = 0; i < 2500; ++i) put(fmt::format("f{}.jpg", i), "x");
  scan_ok();
  // The scan has finished and the items are stored, but their search rows are still owed.
  EXPECT_EQ(num("SELECT count(*) FROM items_fts"), 0);
  // Opening the library completes the owed work without a call to finish_deferred_scan_writes, so
  // a program that ended early loses no search rows.
  lib.reopen();
  EXPECT_EQ(num("SELECT count(*) FROM items_fts"), 2500);
  EXPECT_EQ(num("SELECT count(*) FROM settings WHERE key LIKE 'scan.%'"), 0);
  EXPECT_EQ(present_item_indexes(lib), static_cast<std::int64_t>(std::size(rebuildable_item_indexes())));
}

TEST_F(Rescan, CallsOnWritingAfterEachBatch) {
  for (int i = 0; i < 4500; ++i) put(fmt::format("d{}/f{}.jpg", i % 7, i), "x");
  std::vector<std::uint64_t> writing;
  auto r = rescan_library_folder(threads, *lib.db, volumes, folder, {}, {}, {},
                                 [&](std::uint64_t n) { writing.push_back(n); });
  ASSERT_TRUE(r) << r.error().display();
  // 4500 files are written as 2000, 2000 and 500, which makes three calls. Each gets the total and
  // not the number written so far.
  EXPECT_EQ(writing, (std::vector<std::uint64_t>{4500, 4500, 4500}));
}

// A scan large against its library writes its inserts many to a statement;
// one beside a larger library writes them one by one. Both write the same
// rows in the same order, between the same moves, refreshes and removals.
struct BulkSameCase {
  const char* name;
  int before;   // files scanned into both libraries first
  // Renamed, deleted and rewritten files are taken one after another from the start of the first
  // set, so the three numbers together must not exceed before. In the case with moves they are
  // files 0 to 19, 20 to 24 and 25 to 29 of 40.
  int renamed;  // of them, renamed before the second scan (moves)
  int deleted;
  int rewritten;
  int added;
};

struct RescanBulkSame : Rescan, ::testing::WithParamInterface<BulkSameCase> {};

TEST_P(RescanBulkSame, WritesWhatOneByOneInsertsWrite) {
  const BulkSameCase& c = GetParam();
  // The other library holds enough items elsewhere that its scan stays one by one.
  TestLibrary other("other.db");
  // Four times the files on disk is far above the point where a scan counts as large. With 40 and
  // 600 files it is 2560 items, and 600 is less than half of that.
  add_items_elsewhere(other, 4 * (c.added + c.before));
  const std::int64_t other_folder = other.folder(root.string());
  // Both scans run with the disk in the same state, so their counts have to agree before the rows
  // are compared at all.
  auto scan_both = [&] {
    const auto bulk = scan_ok();
    auto single = rescan_library_folder(threads, *other.db, volumes, other_folder, {});
    ASSERT_TRUE(single) << single.error().display();
    EXPECT_EQ(without_time(bulk), without_time(*single));
  };
  auto name = [](int i) { return fmt::format("d{}/f{:04}.jpg", i % 5, i); };
  for (int i = 0; i < c.before; ++i) put(name(i), std::string(1 + i % 9, 'x'));
  scan_both();
  for (int i = 0; i < c.renamed; ++i) fs::rename(root / name(i), root / fmt::format("d{}/moved{:04}.jpg", i % 3, i));
  for (int i = c.renamed; i < c.renamed + c.deleted; ++i) fs::remove(root / name(i));
  for (int i = c.renamed + c.deleted; i < c.renamed + c.deleted + c.rewritten; ++i) put(name(i), "rewritten");
  for (int i = c.before; i < c.before + c.added; ++i) put(name(i), std::string(1 + i % 9, 'y'));
  scan_both();
  // Just the item tag index is left, which shows that the inserts really took the bulk way;
  // otherwise the test would compare one-by-one writing with itself.
  EXPECT_EQ(present_item_indexes(lib), 1);  // the bulk path was taken
  // Has to come before the comparison: until then the bulk library has no search rows for the new
  // files, and the name_folded column would differ.
  ASSERT_TRUE(finish_deferred_scan_writes(*lib.db));

  auto rows = [](TestLibrary& l, std::int64_t in) {
    auto r = l.db->read([&](db::Connection& conn) -> Result<std::vector<std::string>> {
      // Ids are compared by their distance from the folder's lowest id, since the items elsewhere
      // push them up in the other library. The time of adding differs between the scans, so it is
      // checked just for being set.
      auto st = TRY(conn.prepare(
          "SELECT printf('%d|%s|%s|%s|%d|%d|%d|%d|%s|%s|%s|%d|%d|%d|%s', "
          "id - (SELECT MIN(id) FROM items WHERE folder_id=?1), rel_path, name, ext, size, mtime_ms, dev, inode, "
          "file_id, created_ms, path_key, missing, added_at_ms > 0, exif_checked + media_checked, "
          "(SELECT name_folded FROM items_fts WHERE rowid=i.id)) FROM items i WHERE folder_id=?1 ORDER BY id"));
      TRY_VOID(st.bind_args(in));
      return st.collect([](db::Row row) { return row.text(0); });
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<std::string>{};
  };
  const auto bulk_rows = rows(lib, folder);
  // Deleted files keep their rows as missing and renamed ones keep their item, so the total is
  // simply both sets together, such as 40 + 600 = 640.
  EXPECT_EQ(bulk_rows.size(), static_cast<std::size_t>(c.before + c.added));
  EXPECT_EQ(bulk_rows, rows(other, other_folder));
}

// 2133 files fill one batch of 2000 and leave 133 for the next, so the rows on both sides of a
// batch border are compared. 256 is the smallest number of new files that takes the bulk way.
INSTANTIATE_TEST_SUITE_P(Cases, RescanBulkSame,
                         ::testing::Values(BulkSameCase{"FirstScanOfTwoBatches", 0, 0, 0, 0, 2133},
                                           BulkSameCase{"MovesAmongTheInserts", 40, 20, 5, 5, 600},
                                           BulkSameCase{"TheLeastABulkScanAdds", 0, 0, 0, 0, 256}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlun
