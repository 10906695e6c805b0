/*
 * Checks the state that belongs to one open library and the application state that holds the
 * current session. Item sources are read from the database once, kept in a store with a byte
 * budget and read again after they drop out; a bookmark's source can be its cover image instead.
 * Network folders are matched by path, and a switch replaces the session, stops the old one's
 * watchers and makes the old handle fail the guard. The tests work on a temporary library, often
 * changing rows directly by SQL to tell a stored answer from a fresh one.
 */
#include "app/runtime/state.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {

using marlun::testing::test_session;
using marlun::testing::TestApp;
using marlun::testing::TestLibrary;

namespace {

FolderRow folder(std::string path, std::string volume_kind) {
  FolderRow f;
  f.path = std::move(path);
  f.volume_kind = std::move(volume_kind);
  return f;
}

// Inserts an item whose name and path key both equal its relative path. Without an id SQLite picks
// one; a given id lets a test ask for an item before it exists. A failed insert is reported and
// gives 0.
std::int64_t add_item(TestLibrary& lib, std::int64_t folder_id, const std::string& rel, std::int64_t size,
                      std::int64_t mtime_ms, const std::string& ext = "jpg", std::optional<std::int64_t> id = {}) {
  auto r = lib.db->write([&](db::Connection& c) -> Result<std::int64_t> {
    if (id)
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,?,?,?,?,?,?)",
                    *id, folder_id, rel, rel, ext, size, mtime_ms, 0, rel));
    else
      TRY(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                    "VALUES(?,?,?,?,?,?,?,?)",
                    folder_id, rel, rel, ext, size, mtime_ms, 0, rel));
    // Read inside the write, on the connection that did the insert, so it is the id of this very
    // row.
    return c.last_insert_rowid();
  });
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : 0;
}

// Builds a row in memory only, with no database behind it, for the tests of item_source_from_row.
ItemRow row(std::string path, std::string ext, std::int64_t size, std::int64_t mtime_ms) {
  ItemRow r;
  r.id = 1;
  r.path = std::move(path);
  r.ext = std::move(ext);
  r.size = size;
  r.mtime_ms = mtime_ms;
  return r;
}

// Makes the end of a watcher visible: the destructor sets the caller's flag, which can be read
// when the watcher itself is gone.
struct StopFlagWatcher : WatcherHandle {
  explicit StopFlagWatcher(bool& stopped) : stopped(stopped) {}
  ~StopFlagWatcher() override { stopped = true; }
  bool& stopped;
};

// What the fake bookmark store answers; a finder is a plain function.
std::filesystem::path g_cover;
// Ignores the bookmark's path and answers with g_cover; an empty g_cover stands for a bookmark
// without a cover.
std::optional<std::filesystem::path> fake_cover(const std::filesystem::path&) {
  if (g_cover.empty()) return std::nullopt;
  return g_cover;
}

// Resets the global when the test ends, also when an ASSERT returns early, so no cover leaks into
// the next test.
struct CoverScope {
  ~CoverScope() { g_cover.clear(); }
};

}  // namespace

TEST(LibrarySession, KeepsItsIdentity) {
  TestLibrary lib;
  auto s = test_session(lib.db, "0123456789abcdef");
  EXPECT_EQ(s->key(), "0123456789abcdef");
  EXPECT_EQ(s->name(), "Test");
  EXPECT_EQ(s->path(), lib.path());
  // Compares addresses: the session works on the very database object it was given, not on a
  // second one.
  EXPECT_EQ(&s->db(), lib.db.get());
}

TEST(LibrarySession, NetworkRootsComeOnlyFromExactlyNetworkFolders) {
  TestLibrary lib;
  auto s = test_session(lib.db);
  // Only the first folder counts as a network root. "Network" and "network " differ by case and by
  // a trailing space, and neither is accepted.
  refresh_network_roots(*s, {folder("/mnt/nas/photos", "network"), folder("/home/u/Pictures", "local"),
                             folder("/mnt/other", "Network"), folder("/mnt/third", "network ")});
  struct Case {
    const char* path;
    bool under;
  };
  // Matching goes by whole path components, so /mnt/nas/photos2 is not under /mnt/nas/photos
  // although the text starts alike. The root itself counts as under, and "//" and "/./" are evened
  // out before the comparison.
  for (auto c :
       {Case{"/mnt/nas/photos/2024/a.jpg", true}, Case{"/mnt/nas/photos", true}, Case{"/mnt/nas/photos2/a.jpg", false},
        Case{"/mnt/nas/a.jpg", false}, Case{"/home/u/Pictures/a.jpg", false}, Case{"/mnt/other/a.jpg", false},
        Case{"/mnt/third/a.jpg", false}, Case{"/mnt/nas//photos/./b.jpg", true}})
    EXPECT_EQ(is_under_network_root(*s, c.path), c.under) << c.path;

  // A refresh replaces the list, also by an empty one.
  refresh_network_roots(*s, {});
  EXPECT_FALSE(is_under_network_root(*s, "/mnt/nas/photos/2024/a.jpg"));
}

TEST(LibrarySession, ItemSourceIsCachedAfterFirstRead) {
  TestLibrary lib;
  auto s = test_session(lib.db);
  auto fid = lib.folder("/photos");
  auto id = add_item(lib, fid, "a.jpg", 1000, 5000);

  auto first = cached_item_source(*s, id);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, (ItemSource{"/photos/a.jpg", 1000, 5000}));

  // Changes the row behind the session's back. The stored source must still say 1000, which shows
  // that the second call did not read the database.
  lib.sql("UPDATE items SET size=2000");
  EXPECT_EQ(cached_item_source(*s, id), first);  // served from the cache

  // A store from a newer read replaces the entry.
  auto fresh = get_item_row(*lib.db, id);
  ASSERT_TRUE(fresh && *fresh);
  cache_item_sources(*s, {**fresh});
  EXPECT_EQ(cached_item_source(*s, id)->size, 2000u);
}

TEST(LibrarySession, UnknownItemGivesNothingAndIsNotRemembered) {
  TestLibrary lib;
  auto s = test_session(lib.db);
  auto fid = lib.folder("/photos");
  // A miss must not be stored: item 77 is added right after it and has to be found by the next
  // call.
  EXPECT_FALSE(cached_item_source(*s, 77));
  add_item(lib, fid, "late.jpg", 10, 20, "jpg", 77);
  auto later = cached_item_source(*s, 77);
  ASSERT_TRUE(later);
  EXPECT_EQ(later->path, "/photos/late.jpg");
}

// A window that pages through a large library stores a source for every row
// it lists; the store keeps to its budget and to the sources read last.
TEST(ItemSourceStore, KeepsToItsBudgetAndToTheNewestSources) {
  // The number is padded to six digits, so all paths have equal length and all entries cost the
  // same. The budget below is then exactly 100 entries.
  const auto source = [](std::int64_t id) {
    return ItemSource{fmt::format("/photos/a long folder name of a shoot/IMG_{:06}.jpg", id), 1000, id};
  };
  const std::size_t each = ItemSourceStore::entry_bytes(source(1));
  const std::size_t budget = 100 * each;
  ItemSourceStore store(budget);
  for (std::int64_t id = 1; id <= 1000; ++id) {
    store.put(id, source(id));
    // The store may pass its budget by at most one entry.
    ASSERT_LE(store.bytes(), budget + each) << "after " << id;
  }
  // The last half-budget's worth is always there; the first ones went.
  for (std::int64_t id = 951; id <= 1000; ++id) EXPECT_TRUE(store.find(id)) << id;
  EXPECT_FALSE(store.find(1));
  EXPECT_FALSE(store.find(500));

  // A source stored again counts once and holds its newer value.
  const std::size_t before = store.bytes();
  ItemSource changed = source(1000);
  changed.size = 2000;
  store.put(1000, changed);
  // Only the size value differs and the path is the same, so the replaced entry must cost what the
  // old one did. A larger total would mean it was counted twice.
  EXPECT_EQ(store.bytes(), before);
  EXPECT_EQ(store.find(1000)->size, 2000u);
}

TEST(LibrarySession, SourceThatLeftTheStoreIsReadAgain) {
  TestLibrary lib;
  auto s = test_session(lib.db);
  auto fid = lib.folder("/photos");
  auto id = add_item(lib, fid, "kept.jpg", 10, 20);
  ASSERT_TRUE(cached_item_source(*s, id));
  // Far more than the budget of other items' rows, as paging through a large library stores.
  std::vector<ItemRow> rows;
  for (std::int64_t i = 0; i < 1000; ++i) rows.push_back(row(fmt::format("/photos/{:0200}.jpg", i), "jpg", 1, 1));
  // 200 rounds of 1000 rows store 200,000 different ids, from 1,000,000 to 1,199,999, each with a
  // path of 212 characters. That is over 42 MB of path text alone. The rows are built once and
  // only get new ids.
  for (std::int64_t round = 0; round < 200; ++round) {
    for (std::int64_t i = 0; i < 1000; ++i) rows[i].id = 1'000'000 + round * 1000 + i;
    cache_item_sources(*s, rows);
  }
  // The peek looks only into the store. cached_item_source would load the item again and hide that
  // it had gone.
  EXPECT_FALSE(peek_item_source(*s, id));
  // The new size tells the two sources of an answer apart: 10 would be the old entry, 30 is a
  // fresh read.
  lib.sql("UPDATE items SET size=30");
  auto again = cached_item_source(*s, id);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, (ItemSource{"/photos/kept.jpg", 30, 20}));
}

TEST(LibrarySession, FailedReadGivesNothing) {
  TestLibrary lib;
  auto s = test_session(lib.db);
  // With the table gone the query itself fails; the caller gets an empty result, the same as for
  // an unknown item.
  lib.sql("DROP TABLE items");
  EXPECT_FALSE(cached_item_source(*s, 1));
}

TEST(ItemSource, NegativeSizeCountsAsZero) {
  // The size is held unsigned, where a plain conversion of -5 would give a huge number.
  EXPECT_EQ(item_source_from_row(row("/p/a.jpg", "jpg", -5, 9)), (ItemSource{"/p/a.jpg", 0, 9}));
}

TEST(ItemSource, BookmarkUsesItsCoverWhenOneCanBeRead) {
  marlun::testing::TempDir dir;
  CoverScope scope;
  const auto cover = dir / "cover.jpg";
  marlun::testing::write_file(cover, std::string(123, 'x'));
  // The odd 123 ms at the end show that the cover's time is kept to the millisecond and not cut to
  // seconds.
  const auto when = std::chrono::file_clock::from_sys(
      std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(1'700'000'000'123)));
  std::filesystem::last_write_time(cover, when);

  const auto bookmark = row("/b/site.url", "url", 50, 7);
  g_cover = cover;
  // Path, size and time all come from the cover: 123 bytes instead of the row's 50, and the file's
  // time instead of 7.
  EXPECT_EQ(item_source_from_row(bookmark, fake_cover), (ItemSource{cover, 123, 1'700'000'000'123}));
  // Without a finder a bookmark stands for its own file.
  EXPECT_EQ(item_source_from_row(bookmark), (ItemSource{"/b/site.url", 50, 7}));

  // A cover dated before 1970 keeps the row's time.
  std::filesystem::last_write_time(
      cover, std::chrono::file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(-100))));
  // The fallback touches the time alone: path and size are still the cover's, while 7 is the
  // row's.
  EXPECT_EQ(item_source_from_row(bookmark, fake_cover), (ItemSource{cover, 123, 7}));

  // No cover, or one whose metadata cannot be read: the row's own file.
  g_cover = dir / "missing.jpg";
  EXPECT_EQ(item_source_from_row(bookmark, fake_cover), (ItemSource{"/b/site.url", 50, 7}));
  g_cover.clear();
  EXPECT_EQ(item_source_from_row(bookmark, fake_cover), (ItemSource{"/b/site.url", 50, 7}));

  // Only the exact extension "url" is a bookmark.
  g_cover = cover;
  EXPECT_EQ(item_source_from_row(row("/b/site.URL", "URL", 50, 7), fake_cover), (ItemSource{"/b/site.URL", 50, 7}));
}

TEST(LibrarySession, BookmarksOfASessionUseItsCoverFinder) {
  marlun::testing::TempDir dir;
  CoverScope scope;
  g_cover = dir / "cover.jpg";
  marlun::testing::write_file(g_cover, std::string(123, 'x'));
  TestLibrary lib;
  auto fid = lib.folder("/b");
  auto id = add_item(lib, fid, "site.url", 50, 7, "url");
  auto with = open_library_session(lib.db, "Test", lib.path(), "00000000000000aa", fake_cover);
  EXPECT_EQ(cached_item_source(*with, id)->path, g_cover);
  auto row = get_item_row(*lib.db, id);
  ASSERT_TRUE(row && *row);
  // A second session is needed: the first already holds this item's source, so it could not show
  // that cache_item_sources asks the finder as well.
  auto stored = open_library_session(lib.db, "Test", lib.path(), "00000000000000ab", fake_cover);
  cache_item_sources(*stored, {**row});
  EXPECT_EQ(cached_item_source(*stored, id)->path, g_cover);
  EXPECT_EQ(cached_item_source(*test_session(lib.db), id)->path, "/b/site.url");
}

TEST(AppState, IdentityGuardFollowsTheOpenSessionNotTheFile) {
  TestLibrary lib;
  TestApp app;
  auto first = test_session(lib.db);
  EXPECT_FALSE(is_open_library(app, first));  // no AppState yet
  EXPECT_EQ(current_session(app).error(), "library not open");

  app.register_state(first);
  EXPECT_TRUE(is_open_library(app, first));
  EXPECT_EQ(current_session(app).value(), first);
  EXPECT_TRUE(require_open_library(app, first));

  // The same file opened again is another library session.
  auto again = test_session(lib.db);
  auto old = app.state()->replace_session(again);
  EXPECT_EQ(old, first);
  EXPECT_FALSE(is_open_library(app, first));
  EXPECT_TRUE(is_open_library(app, again));
  EXPECT_EQ(require_open_library(app, first).error(), "library switched");
  EXPECT_FALSE(is_open_library(app, nullptr));
}

TEST(AppState, SwitchStopsTheOldSessionsWatchers) {
  TestLibrary lib;
  TestApp app;
  auto first = test_session(lib.db);
  app.register_state(first);
  bool folder_stopped = false, import_stopped = false, new_stopped = false;
  // The test keeps its own handle to this session through the switch. The watchers must therefore
  // be stopped by replace_session, not by the session being destroyed.
  first->folder_watchers.with([&](auto& m) { m[1] = std::make_unique<StopFlagWatcher>(folder_stopped); });
  first->auto_import.with([&](auto& slot) { slot = std::make_unique<StopFlagWatcher>(import_stopped); });
  first->running_scans.with([](auto& m) { m[1] = false; });

  auto next = test_session(lib.db);
  next->folder_watchers.with([&](auto& m) { m[1] = std::make_unique<StopFlagWatcher>(new_stopped); });
  app.state()->replace_session(next);

  EXPECT_TRUE(folder_stopped);
  EXPECT_TRUE(import_stopped);
  EXPECT_FALSE(new_stopped);
  // The slots are emptied too, so the old session holds no watcher any more.
  EXPECT_TRUE(first->folder_watchers.with([](auto& m) { return m.empty(); }));
  EXPECT_FALSE(first->auto_import.with([](auto& slot) { return slot != nullptr; }));
}

TEST(AppState, RefusesAnEmptySession) {
  AppStateParts parts;
  // Default parts carry no session. The constructor throws, so an AppState without an open library
  // cannot come into being.
  EXPECT_THROW(AppState{std::move(parts)}, std::invalid_argument);
}

}  // namespace marlun::app
