/*
 * Registers real files from a temporary library and checks the rows, ids, errors and warnings that
 * come back. Most tests add a source folder, put a file on disk through ScanLibrary, register it
 * with register_ok or error_of, then compare the returned ItemRow with what SQL reads from the
 * items table. The folder has to be added before the registration, because a path outside the
 * source folders is refused. Later tests call upsert_item_row, find_library_folder_for_dir and
 * load_local_edit_times directly. Each test builds its own ScanLibrary, so row counts cover that
 * test's rows alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/threads.hpp"
#include "core/database/items.hpp"
#include "core/scan/item_upsert.hpp"
#include "core/scan/register_file.hpp"
#include "tests/core/scan_library.hpp"
#include "tests/support/other_thread.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::ScanLibrary;
using marlun::testing::WarningLog;

namespace {

// A failed registration is recorded without ending the test, and the caller goes on with an empty
// ItemRow. The streamed r.error() is evaluated on failure alone, so a success never reads an error
// it does not hold.
ItemRow register_ok(ScanLibrary& lib, const fs::path& p, const XmpFolderSync& xmp = {}) {
  auto r = register_file_path(*lib.db, p, xmp);
  EXPECT_TRUE(r) << p << ": " << r.error().display();
  return r ? *r : ItemRow{};
}

// A success comes back as "<ok>", so a case that should have been refused shows up as a plain text
// mismatch.
std::string error_of(ScanLibrary& lib, const fs::path& p) {
  auto r = register_file_path(*lib.db, p);
  return r ? std::string("<ok>") : r.error().display();
}

}  // namespace

TEST(RegisterFile, NewFileInASubfolder) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  const auto file = lib.file("photos/2024/trip/IMG_1.JPG", "12345");
  const auto row = register_ok(lib, file);
  EXPECT_GT(row.id, 0);
  EXPECT_EQ(row.folder_id, folder.id);
  EXPECT_EQ(row.path, file.string());
  EXPECT_EQ(row.name, "IMG_1.JPG");
  // The extension is stored in lower case and without its dot, while the name keeps its spelling.
  EXPECT_EQ(row.ext, "jpg");
  EXPECT_EQ(row.size, 5);
  EXPECT_FALSE(row.missing);
  // The path is relative to the source folder "photos", with its subfolders kept in it.
  EXPECT_EQ(lib.scalar<std::string>("SELECT rel_path FROM items"), "2024/trip/IMG_1.JPG");
  EXPECT_EQ(lib.scalar<std::string>("SELECT path_key FROM items"), "2024/trip/IMG_1.JPG");
  // The new item can be found by its name.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'img'"), 1);

  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(row.file_id, fmt::format("{}:{}", st.st_dev, st.st_ino));
  // Nanoseconds are cut to whole milliseconds, not rounded: 12 s and 345999999 ns give 12345.
  EXPECT_EQ(row.mtime_ms, std::int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000);
}

// A file registered on its own (a copy into the library, a conversion's
// output) carries its name's key, written again with the row.
TEST(RegisterFile, TheItemCarriesItsNameKey) {
  ScanLibrary lib;
  lib.add_folder("photos");
  const auto file = lib.file("photos/Shoot/Cô Dâu-edit-2.JPG", "12345");
  const auto row = register_ok(lib, file);
  // The key comes from the name without its extension, in lower case, without accents and without
  // the "-edit-2" ending.
  EXPECT_EQ(lib.scalar<std::string>("SELECT name_key FROM items"), "co dau");
  // The file itself does not change, so the second registration has to write the key even when
  // size and time match the row.
  lib.sql(fmt::format("UPDATE items SET name_key='stale' WHERE id={}", row.id));
  register_ok(lib, file);
  EXPECT_EQ(lib.scalar<std::string>("SELECT name_key FROM items"), "co dau");
}

TEST(RegisterFile, AgainKeepsTheItemAndItsUserData) {
  ScanLibrary lib;
  lib.add_folder("photos");
  const auto file = lib.file("photos/a.jpg", "one");
  const auto first = register_ok(lib, file);
  // Sets user data (rating), facts derived from the content (width, quick_hash, exif_checked) and
  // the missing flag together, so the two registrations below can show which of them survive.
  lib.sql(fmt::format("UPDATE items SET rating=4, width=640, quick_hash='abc', exif_checked=1, missing=1 WHERE id={}",
                      first.id));

  // Unchanged: the facts read from the content stay.
  const auto same = register_ok(lib, file);
  EXPECT_EQ(same.id, first.id);
  EXPECT_FALSE(same.missing);
  EXPECT_EQ(same.width, 640);
  EXPECT_EQ(same.rating, 4);

  // Grown: read again later, the rating stays.
  lib.file("photos/a.jpg", "one and more");
  // The size goes from 3 to 12 bytes, so the change is seen even if both writes fall in the same
  // millisecond.
  const auto grown = register_ok(lib, file);
  EXPECT_EQ(grown.id, first.id);
  EXPECT_EQ(grown.size, 12);
  EXPECT_EQ(grown.rating, 4);
  // Values derived from the old content are emptied, since they may no longer describe the file.
  EXPECT_EQ(grown.width, std::nullopt);
  EXPECT_EQ(grown.quick_hash, std::nullopt);
  EXPECT_EQ(lib.count("SELECT exif_checked FROM items"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 1);
}

TEST(RegisterFile, PresentRowWinsOverAMissingOne) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  const auto file = lib.file("photos/a.jpg");
  // An older row written before path keys existed, and the present one.
  lib.sql(
      fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing) "
                  "VALUES(5,{0},'./a.jpg','a.jpg','jpg',1,1,1,1);"
                  "INSERT INTO items(id,folder_id,rel_path,path_key,name,ext,size,mtime_ms,added_at_ms) "
                  "VALUES(9,{0},'a.jpg','a.jpg','a.jpg','jpg',1,1,1);"
                  "UPDATE items SET path_key='a.jpg' WHERE id=5",
                  folder.id));
  // Both rows carry the path key "a.jpg". Row 5 has the lower id, so taking the first match by id
  // would give the wrong item; the missing flag decides.
  EXPECT_EQ(register_ok(lib, file).id, 9);
  EXPECT_EQ(lib.count("SELECT missing FROM items WHERE id=5"), 1);
}

TEST(RegisterFile, MovieLinksToItsStill) {
  ScanLibrary lib;
  lib.add_folder("photos");
  // The still is registered first, so its row exists when the movie with the same stem looks for
  // it.
  const auto still = register_ok(lib, lib.file("photos/shot.HEIC"));
  const auto movie = register_ok(lib, lib.file("photos/shot.MOV"));
  EXPECT_NE(movie.id, still.id);
  EXPECT_EQ(movie.ext, "mov");
  EXPECT_EQ(movie.companion_of, still.id);
}

TEST(RegisterFile, RefusalsWriteNothing) {
  ScanLibrary lib;
  lib.add_folder("photos");
  // The kind turns the accepted extensions round: in this folder page.url is taken and a.jpg is
  // refused.
  lib.add_folder("marks", "bookmarks");
  const auto outside = lib.file("elsewhere/a.jpg");
  const auto text = lib.file("photos/notes.txt");
  // The directory's name ends in .jpg, so it gets past the extension check and is refused for not
  // being a file.
  const auto dir = lib.dir("photos/album.jpg");
  const auto url_in_photos = lib.file("photos/page.url");
  const auto jpg_in_marks = lib.file("marks/a.jpg");
  // The byte 0xff cannot occur in UTF-8, yet Linux accepts it in a file name, so such a file can
  // really exist on disk.
  const std::string bad_name = (lib.dir("photos") / "bad\xff.jpg").string();
  lib.file("photos/bad\xff.jpg");

  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {text, "invalid argument: not a media file: notes.txt"},
      {outside, "invalid argument: not inside a source folder: " + outside.string()},
      {dir, "invalid argument: not a file: " + dir.string()},
      {url_in_photos, "invalid argument: not a media file: page.url"},
      {jpg_in_marks, "invalid argument: not a media file: a.jpg"},
      {bad_name, "invalid argument: file name is not valid UTF-8"},
      {lib.tmp / "photos/none.jpg", "io: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(lib, c.path), c.error) << c.path;
  // Counted after all the refusals, so a row left behind by any one of them would show here.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 0);

  // A ".url" file belongs in the bookmarks folder.
  EXPECT_EQ(register_ok(lib, lib.file("marks/page.url")).ext, "url");
}

TEST(RegisterFile, NestedFoldersTakeTheDeepest) {
  ScanLibrary lib;
  lib.add_folder("a");
  // A folder inside another can only be there by hand or from an older version.
  lib.sql(fmt::format("INSERT INTO folders(path,name,added_at_ms) VALUES('{}','b',0)", lib.dir("a/b").string()));
  // The row just inserted by hand has the highest id. The outer folder "a" has a lower one, so
  // picking the first folder that contains the file would fail the check below.
  const auto inner = lib.scalar<std::int64_t>("SELECT MAX(id) FROM folders");
  const auto row = register_ok(lib, lib.file("a/b/c.png"));
  EXPECT_EQ(row.folder_id, inner);
  // The path is relative to the inner folder: "c.png", not "b/c.png".
  EXPECT_EQ(lib.scalar<std::string>("SELECT rel_path FROM items"), "c.png");
}

TEST(RegisterFile, NetworkFolderKeepsNoFileIds) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("nas");
  // The kind is changed before the file is registered, so no device or inode number has been
  // stored by then.
  lib.sql(fmt::format("UPDATE folders SET volume_kind='network' WHERE id={}", folder.id));
  const auto row = register_ok(lib, lib.file("nas/a.jpg"));
  EXPECT_EQ(row.file_id, "");
  EXPECT_EQ(lib.count("SELECT dev + inode FROM items"), 0);
}

TEST(RegisterFile, SidecarReadUnderTheScanLockAndFailureOnlyWarned) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  const auto file = lib.file("photos/a.jpg");
  WarningLog warnings;
  // Collects the folder id and the item id of each hook call. A registration passes its own item,
  // so one file needs one sidecar look-up and not a sync of the whole folder.
  std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> calls;
  bool lock_was_held = false;
  Threads threads;
  XmpFolderSync xmp = [&](LibraryDb& db, std::int64_t folder_id, std::optional<std::int64_t> item) -> Status {
    calls.emplace_back(folder_id, item);
    // Another thread must not get the scan lock while the registration runs.
    marlun::testing::on_other_thread(threads, [&] {
      // The attempt has to come from another thread: a try-lock by the owning thread is undefined
      // for a std::mutex and succeeds on a recursive one, so it would prove nothing. If the
      // attempt does get the lock, it is released at the end of this lambda.
      std::unique_lock lock(db.folder_work_lock(), std::try_to_lock);
      lock_was_held = !lock.owns_lock();
    });
    return fail(CoreError::invalid_argument("bad sidecar"));
  };
  // The hook returns an error, yet register_ok expects success: the item stays registered and the
  // error ends up in the warning log.
  const auto row = register_ok(lib, file, xmp);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, folder.id);
  EXPECT_EQ(calls[0].second, row.id);
  EXPECT_TRUE(lock_was_held);
  EXPECT_EQ(warnings.lines(),
            std::vector<std::string>{fmt::format("xmp sync item {}: invalid argument: bad sidecar", row.id)});
  // Released on return.
  std::unique_lock lock(lib.db->folder_work_lock(), std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
}

TEST(RegisterFile, ConcurrentCallsMakeOneItem) {
  ScanLibrary lib;
  lib.add_folder("photos");
  const auto file = lib.file("photos/a.jpg");
  // Sized before the threads start and not resized afterwards, so each caller can write its own
  // slot without a lock.
  std::vector<std::int64_t> ids(8);
  Threads threads;
  WorkerGroup callers(threads);
  for (std::size_t i = 0; i < ids.size(); ++i)
    callers.start("test-register", [&, i] {
      auto r = register_file_path(*lib.db, file);
      ids[i] = r ? r->id : -1;
    });
  callers.wait();
  // Had every call failed, all slots would hold -1 and compare equal; the row count below rules
  // that out.
  for (auto id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM items"), 1);
}

TEST(RegisterFile, UpsertStoresIdentityAsGiven) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  // The first identity has file index 0, which gives an empty file_id even though its device is 7.
  // Creation times of 0 and -5 are stored as NULL. The last case takes the numbers to the top of
  // the unsigned range.
  struct Case {
    FileIdentity identity;
    std::string file_id;
    std::optional<std::int64_t> created;
  } cases[] = {
      {{10, 1000, 7, 0, 0}, "", std::nullopt},
      {{10, 1000, 7, 42, 1234}, "7:42", 1234},
      {{UINT64_MAX, 1000, UINT64_MAX, UINT64_MAX, -5}, "18446744073709551615:18446744073709551615", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string rel = fmt::format("f{}.jpg", ++n);
    // The same text serves as relative path, path key and name, since these files sit at the top
    // of the folder.
    auto id = upsert_item_row(*lib.db, folder.id, rel, rel, rel, "jpg", c.identity);
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(lib.scalar<std::string>("SELECT file_id FROM items WHERE id=?", *id), c.file_id);
    EXPECT_EQ(lib.scalar<std::optional<std::int64_t>>("SELECT created_ms FROM items WHERE id=?", *id), c.created);
    // SQLite integers are signed 64-bit, so UINT64_MAX is stored as -1; the cast back to unsigned
    // gives the original number again.
    EXPECT_EQ(static_cast<std::uint64_t>(lib.scalar<std::int64_t>("SELECT size FROM items WHERE id=?", *id)),
              c.identity.size);
    EXPECT_EQ(static_cast<std::uint64_t>(lib.scalar<std::int64_t>("SELECT inode FROM items WHERE id=?", *id)),
              c.identity.file_index);
  }
}

TEST(RegisterFile, UpsertFailureLeavesTheRowAlone) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  const auto row = register_ok(lib, lib.file("photos/a.jpg", "old"));
  lib.sql(fmt::format("UPDATE items SET width=10 WHERE id={}", row.id));
  // The reset of the derived columns comes after the path and size are
  // written; its failure must undo those too.
  lib.sql("CREATE TEMP TRIGGER no_reset BEFORE UPDATE OF quick_hash ON items BEGIN SELECT RAISE(ABORT, 'x'); END");
  // Size 99 differs from the stored 3, so the row counts as changed and its quick_hash is reset,
  // which fires the trigger.
  auto r = upsert_item_row(*lib.db, folder.id, "a.jpg", "a.jpg", "a.jpg", "jpg", FileIdentity{99, 5, 0, 0, 0});
  ASSERT_FALSE(r);
  // 3 is the length of "old": the new size 99 was rolled back with the rest.
  EXPECT_EQ(lib.count("SELECT size FROM items"), 3);
  EXPECT_EQ(lib.count("SELECT width FROM items"), 10);
}

TEST(RegisterFiles, DistinctIdsInInputOrderAndWarnings) {
  ScanLibrary lib;
  lib.add_folder("photos");
  const auto a = lib.file("photos/a.jpg");
  const auto b = lib.file("photos/b.jpg");
  const auto text = lib.file("photos/notes.txt");
  WarningLog warnings;
  // The second b yields an id that is already in the list, and notes.txt yields none, so four
  // paths give two ids.
  const std::vector<fs::path> paths{b, a, text, b};
  const auto ids = register_file_paths(*lib.db, paths, {});
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(lib.scalar<std::string>("SELECT name FROM items WHERE id=?", ids[0]), "b.jpg");
  EXPECT_EQ(lib.scalar<std::string>("SELECT name FROM items WHERE id=?", ids[1]), "a.jpg");
  EXPECT_EQ(warnings.lines(), std::vector<std::string>{"auto-import " + text.string() +
                                                       ": invalid argument: not a media file: notes.txt"});
  // An empty list gives an empty result.
  EXPECT_TRUE(register_file_paths(*lib.db, {}, {}).empty());

  // The given registration is the one used.
  std::vector<fs::path> seen;
  const auto none = register_file_paths(*lib.db, paths, [&](LibraryDb&, const fs::path& p) -> Result<ItemRow> {
    seen.push_back(p);
    return fail(CoreError::not_found("no"));
  });
  EXPECT_TRUE(none.empty());
  // The second b is passed on too: duplicates are dropped by item id after registering, not by
  // path beforehand.
  EXPECT_EQ(seen, paths);
}

TEST(FolderForDir, FindsOrAddsTheFolder) {
  ScanLibrary lib;
  const auto photos = lib.add_folder("Photos");
  // "Photos2" begins with the same text as "Photos", so a plain prefix comparison could mix the
  // two up.
  lib.add_folder("Photos2");

  // The result pairs the folder with a flag that is true when the folder was added by this call.
  auto inside = find_library_folder_for_dir(*lib.db, lib.volumes, lib.dir("Photos/Auto"));
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_EQ(inside->first.id, photos.id);
  EXPECT_FALSE(inside->second);
  auto itself = find_library_folder_for_dir(*lib.db, lib.volumes, lib.dir("Photos"));
  ASSERT_TRUE(itself);
  EXPECT_EQ(itself->first.id, photos.id);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 2);

  // "Photo" is no folder of "Photos": whole components count.
  auto added = find_library_folder_for_dir(*lib.db, lib.volumes, lib.dir("Photo"));
  ASSERT_TRUE(added) << added.error().display();
  EXPECT_TRUE(added->second);
  EXPECT_EQ(added->first.name, "Photo");
  EXPECT_EQ(added->first.kind, "dir");
  EXPECT_EQ(added->first.path, lib.dir("Photo").string());
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 3);
}

TEST(FolderForDir, Refusals) {
  ScanLibrary lib;
  // The source folder lies one level below "root", so adding "root" later would enclose it.
  lib.add_folder("root/inner");
  const auto file = lib.file("a.jpg");
  auto not_dir = find_library_folder_for_dir(*lib.db, lib.volumes, file);
  ASSERT_FALSE(not_dir);
  EXPECT_EQ(not_dir.error().display(), "invalid argument: not a directory: " + file.string());
  auto gone = find_library_folder_for_dir(*lib.db, lib.volumes, lib.tmp / "nowhere");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().is(CoreError::Kind::Io));
  // A folder that would hold a source folder is refused by the folder add.
  auto outer = find_library_folder_for_dir(*lib.db, lib.volumes, lib.dir("root"));
  ASSERT_FALSE(outer);
  EXPECT_NE(outer.error().display().find("overlaps a folder already in the library"), std::string::npos);
  // None of the three refusals left a folder row behind.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM folders"), 1);
}

TEST(LocalEditTimes, NewestLocalRatingLabelOrTagEditPerItem) {
  ScanLibrary lib;
  const auto folder = lib.add_folder("photos");
  const auto other = lib.add_folder("other");
  // Item 1 gets 300: its later label edit at 900 came from xmp, not from a local edit. Item 2 gets
  // 50, because title and note edits do not count here. Item 3 has an xmp edit alone, and item 4
  // lies in the other folder. The doubled braces are fmt's escape for a literal {}.
  lib.sql(fmt::format(
      "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
      "(1,{0},'a.jpg','a.jpg','jpg',1,1,1),(2,{0},'b.jpg','b.jpg','jpg',1,1,1),(3,{0},'c.jpg','c.jpg','jpg',1,1,1),"
      "(4,{1},'d.jpg','d.jpg','jpg',1,1,1);"
      "INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES"
      "(1,'rating','{{}}',100,'local'),(1,'tags_added','{{}}',300,'local'),(1,'label','{{}}',900,'xmp'),"
      "(2,'title','{{}}',500,'local'),(2,'note','{{}}',600,'local'),(2,'tag_renamed','{{}}',50,'local'),"
      "(3,'rating','{{}}',700,'xmp'),(4,'rating','{{}}',800,'local')",
      folder.id, other.id));
  // The map is filled beforehand to show how results are merged. Item 2's 9999 is replaced by 50
  // although 50 is smaller, and the entry for 7, which has no events, is left in place.
  std::unordered_map<std::int64_t, std::int64_t> times{{2, 9999}, {7, 1}};
  ASSERT_TRUE(load_local_edit_times(*lib.db, folder.id, times));
  EXPECT_EQ(times, (std::unordered_map<std::int64_t, std::int64_t>{{1, 300}, {2, 50}, {7, 1}}));
}
