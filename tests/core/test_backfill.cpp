/*
 * Tests the backfill functions, which list items still waiting for media or EXIF facts and store
 * what was found. `BackfillLib` creates rows with no files behind them, since only the database is
 * involved here. Most tests store or mark something and then compare raw columns as one string.
 * The rest check which items a batch offers, in what order, and how a run of stores behaves as a
 * single transaction when an item is gone, refused or never reached.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/backfill.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

namespace {

// A fresh library in a private folder, filled with plain SQL.
struct BackfillLib : marlun::testing::TestLibrary {
  // Hides the base version of the same name, so tests pass just a path and, where it matters, a
  // volume kind.
  std::int64_t folder(const std::string& path, const std::string& volume_kind = "local") {
    return TestLibrary::folder(path, 0, volume_kind);
  }

  // The extension is 'jpg' for every item, even "a.mp4", and the name is the whole relative path.
  // The check flags are not named here, so they start at their column defaults.
  std::int64_t item(std::int64_t folder_id, const std::string& rel_path) {
    auto id = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY_VOID(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,?,?,'jpg',1,1,1)",
          folder_id, rel_path, rel_path));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // The stored columns of one item, each as SQL would print it ("NULL" for NULL).
  std::string columns(std::int64_t id, std::string_view list) {
    auto r = db->read([&](db::Connection& c) -> Result<std::string> {
      auto st = TRY(c.prepare(fmt::format("SELECT {} FROM items WHERE id=?", list)));
      // Only the id is bound. The column list is pasted into the SQL text, as column names cannot
      // be parameters.
      TRY_VOID(st.bind_args(id));
      return st.query_row([](db::Row row) -> Result<std::string> {
        std::string out;
        for (int k = 0; k < row.column_count(); ++k) {
          if (k) out += '|';
          auto v = TRY(row.value(k));
          // Text is quoted, so an empty string prints as '' and cannot be mistaken for NULL. A
          // whole number held as a double prints without decimals: 50.0 becomes 50. Blobs print as
          // the word alone, without their bytes.
          std::visit(
              [&](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, std::monostate>)
                  out += "NULL";
                else if constexpr (std::is_same_v<T, std::string>)
                  out += "'" + x + "'";
                else if constexpr (std::is_same_v<T, db::Blob>)
                  out += "blob";
                else
                  out += fmt::format("{}", x);
              },
              v.v);
        }
        return out;
      });
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : "";
  }

  // The default limit of 100 is far above the number of items in these tests, so it cuts nothing
  // off.
  std::vector<PendingItem> media_batch(std::int64_t limit = 100) {
    auto r = list_items_needing_media_check(*db, limit);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<PendingItem>{};
  }
};

using marlun::testing::ids_of;

}  // namespace

TEST(Backfill, DimensionsAreStoredWithoutTouchingFlags) {
  BackfillLib lib;
  const auto id = lib.item(lib.folder("/p"), "a.jpg");
  // 4294967295 is the largest unsigned 32-bit value. It must not turn negative on its way into the
  // column. Both flags stay 0, so the item is still offered for both checks.
  ASSERT_TRUE(set_item_dimensions(*lib.db, id, 4294967295u, 3000));
  EXPECT_EQ(lib.columns(id, "width, height, media_checked, exif_checked"), "4294967295|3000|0|0");
}

TEST(Backfill, MediaFactsReplaceFoundValuesAndKeepTheRest) {
  BackfillLib lib;
  const auto id = lib.item(lib.folder("/p"), "a.mp4");
  lib.sql(fmt::format("UPDATE items SET width=10, height=20, duration_ms=30, camera='Old' WHERE id={}", id));

  // Empty facts change no value but still set media_checked, otherwise an item with nothing to
  // find would be offered again and again.
  ASSERT_TRUE(update_item_media_info(*lib.db, id, MediaFacts{}));
  EXPECT_EQ(lib.columns(id, "width, height, duration_ms, camera, media_checked"), "10|20|30|'Old'|1");

  MediaFacts blank_camera;
  blank_camera.width = 1920;
  blank_camera.camera = " \t\xE3\x80\x80 ";  // white space only, ideographic space included
  // Only the width was found, so 10 becomes 1920 while height 20 and duration 30 stay. A blank
  // camera counts as not found and leaves 'Old' in place.
  ASSERT_TRUE(update_item_media_info(*lib.db, id, blank_camera));
  EXPECT_EQ(lib.columns(id, "width, height, duration_ms, camera"), "1920|20|30|'Old'");

  // Here a found camera replaces the stored one, unlike in the EXIF update. It is trimmed at both
  // ends and keeps the space inside: 'New Cam'.
  MediaFacts all{1, 2, 3, std::string("  New Cam\n")};
  ASSERT_TRUE(update_item_media_info(*lib.db, id, all));
  EXPECT_EQ(lib.columns(id, "width, height, duration_ms, camera, exif_checked"), "1|2|3|'New Cam'|0");
}

// Unlike media facts, an EXIF summary describes the whole set: what it lacks is cleared. The
// camera is the exception and is written only where the column is NULL.
TEST(Backfill, ExifReplacesEverythingButAStoredCamera) {
  BackfillLib lib;
  const auto id = lib.item(lib.folder("/p"), "a.jpg");
  ExifSummary full;
  full.camera = "  Canon EOS R5 ";
  full.lens = "RF 50mm";
  full.focal_mm = 50.0;
  full.aperture = 1.8;
  full.shutter = "1/250";
  full.iso = 400;
  full.taken_at = "2024:05:01 10:00:00";
  ASSERT_TRUE(update_item_exif(*lib.db, id, full));
  // The camera loses its outer spaces. Only exif_checked is set, so the media check is still due.
  EXPECT_EQ(lib.columns(id, "camera, lens, focal_mm, aperture, shutter, iso, taken_at, exif_checked, media_checked"),
            "'Canon EOS R5'|'RF 50mm'|50|1.8|'1/250'|400|'2024:05:01 10:00:00'|1|0");

  // Absent facts clear their columns; the camera stays because one is stored.
  ExifSummary sparse;
  sparse.camera = "Other";
  // Blank text is treated as absent, so the stored '1/250' becomes NULL, not three spaces.
  sparse.shutter = "   ";
  ASSERT_TRUE(update_item_exif(*lib.db, id, sparse));
  EXPECT_EQ(lib.columns(id, "camera, lens, focal_mm, aperture, shutter, iso, taken_at"),
            "'Canon EOS R5'|NULL|NULL|NULL|NULL|NULL|NULL");

  // Even an empty stored camera is kept; only NULL is filled in.
  lib.sql(fmt::format("UPDATE items SET camera='' WHERE id={}", id));
  ASSERT_TRUE(update_item_exif(*lib.db, id, sparse));
  EXPECT_EQ(lib.columns(id, "camera"), "''");
  lib.sql(fmt::format("UPDATE items SET camera=NULL WHERE id={}", id));
  ASSERT_TRUE(update_item_exif(*lib.db, id, sparse));
  EXPECT_EQ(lib.columns(id, "camera"), "'Other'");
}

// The two checks run independently, so marking one must not take the item out of the other's
// batch.
TEST(Backfill, MarksSetOnlyTheirFlag) {
  BackfillLib lib;
  const auto id = lib.item(lib.folder("/p"), "a.jpg");
  ASSERT_TRUE(mark_item_media_checked(*lib.db, id));
  EXPECT_EQ(lib.columns(id, "media_checked, exif_checked"), "1|0");
  ASSERT_TRUE(mark_item_exif_checked(*lib.db, id));
  EXPECT_EQ(lib.columns(id, "media_checked, exif_checked"), "1|1");
}

// An UPDATE that matches no row is no error in SQLite, so each function has to notice that nothing
// changed and report it. The library holds one item, and 77 is not its id.
TEST(Backfill, UnknownItemIsNotFound) {
  BackfillLib lib;
  lib.item(lib.folder("/p"), "a.jpg");
  // The calls run while this list is built. The loop below only looks at their results.
  const std::vector<std::pair<const char*, Status>> calls = {
      {"dimensions", set_item_dimensions(*lib.db, 77, 1, 1)},
      {"media", update_item_media_info(*lib.db, 77, MediaFacts{})},
      {"exif", update_item_exif(*lib.db, 77, ExifSummary{})},
      {"mark media", mark_item_media_checked(*lib.db, 77)},
      {"mark exif", mark_item_exif_checked(*lib.db, 77)},
  };
  for (const auto& [name, r] : calls) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::NotFound);
    EXPECT_EQ(r.error().text(), "item 77");
  }
}

// Checked, missing and trashed items are left out. A companion is offered like any other item.
TEST(Backfill, BatchHoldsWaitingPresentItemsWithTheirPaths) {
  BackfillLib lib;
  const auto f = lib.folder("/photos");
  // A folder whose path already ends in a slash: the joined path must be "/e.jpg", not "//e.jpg".
  const auto root = lib.folder("/");
  const auto a = lib.item(f, "2024/a.jpg");
  const auto done = lib.item(f, "b.jpg");
  const auto gone = lib.item(f, "c.jpg");
  const auto binned = lib.item(f, "d.jpg");
  const auto companion = lib.item(f, "a.xmp");
  const auto top = lib.item(root, "e.jpg");
  lib.sql(
      fmt::format("UPDATE items SET media_checked=1 WHERE id={}; UPDATE items SET missing=1 WHERE id={};"
                  "UPDATE items SET trashed_at_ms=1 WHERE id={}; UPDATE items SET companion_of={} WHERE id={}",
                  done, gone, binned, a, companion));

  auto batch = lib.media_batch();
  EXPECT_EQ(batch,
            (std::vector<PendingItem>{{a, "/photos/2024/a.jpg"}, {companion, "/photos/a.xmp"}, {top, "/e.jpg"}}));
  // The EXIF batch reads its own flag.
  auto exif = list_items_needing_exif(*lib.db, 100);
  ASSERT_TRUE(exif);
  // `done` is back in this list because only its media flag was set. The missing and the trashed
  // item stay out here as well.
  EXPECT_EQ(ids_of(*exif), (std::vector<std::int64_t>{a, done, companion, top}));
}

TEST(Backfill, BatchLimit) {
  BackfillLib lib;
  const auto f = lib.folder("/p");
  std::vector<std::int64_t> ids;
  for (int k = 0; k < 5; ++k) ids.push_back(lib.item(f, fmt::format("{}.jpg", k)));
  EXPECT_TRUE(lib.media_batch(0).empty());
  // SQLite reads a negative LIMIT as no limit at all, so passing -1 straight through would return
  // all five items.
  EXPECT_TRUE(lib.media_batch(-1).empty());
  EXPECT_EQ(ids_of(lib.media_batch(2)), (std::vector<std::int64_t>{ids[0], ids[1]}));
  // A handled item never comes back, so successive batches make progress.
  ASSERT_TRUE(mark_item_media_checked(*lib.db, ids[0]));
  // Storing facts takes an item out just as marking does, so the next batch of two starts at
  // ids[2].
  ASSERT_TRUE(update_item_media_info(*lib.db, ids[1], MediaFacts{}));
  EXPECT_EQ(ids_of(lib.media_batch(2)), (std::vector<std::int64_t>{ids[2], ids[3]}));
}

// Items are created in an order that differs from the expected one, so sorting by id alone would
// fail. The folder `local` is never given a state and counts as online.
TEST(Backfill, OfflineFoldersWaitAndNetworkFoldersComeLast) {
  BackfillLib lib;
  const auto net = lib.folder("/mnt/nas", "network");
  const auto usb = lib.folder("/media/usb", "removable");
  const auto local = lib.folder("/home/p");
  const auto off = lib.folder("/media/gone");
  const auto n1 = lib.item(net, "1.jpg");
  const auto u1 = lib.item(usb, "2.jpg");
  const auto o1 = lib.item(off, "3.jpg");
  const auto l1 = lib.item(local, "4.jpg");
  const auto n2 = lib.item(net, "5.jpg");
  lib.db->set_folder_online(off, false);
  lib.db->set_folder_online(usb, true);

  // n1 has the lowest id but lies on the network folder, so it follows u1 and l1. Within each
  // group the ids ascend. The removable folder is treated like the local one.
  EXPECT_EQ(ids_of(lib.media_batch()), (std::vector<std::int64_t>{u1, l1, n1, n2}));
  lib.db->set_folder_online(net, false);
  EXPECT_EQ(ids_of(lib.media_batch()), (std::vector<std::int64_t>{u1, l1}));
  lib.db->set_folder_online(off, true);
  lib.db->set_folder_online(net, true);
  // Once its folder is online again, o1 returns to its place by id, between u1 and l1. The wait
  // left no mark on the item.
  EXPECT_EQ(ids_of(lib.media_batch()), (std::vector<std::int64_t>{u1, o1, l1, n1, n2}));
}

TEST(Backfill, BadRowFailsTheBatch) {
  BackfillLib lib;
  const auto f = lib.folder("/p");
  lib.item(f, "a.jpg");
  const auto bad = lib.item(f, "b.jpg");
  // X'62' is a blob with the byte of the letter b. SQLite keeps a blob as a blob even in a text
  // column, so reading it as text fails.
  lib.sql(fmt::format("UPDATE items SET rel_path=X'62' WHERE id={}", bad));
  auto r = list_items_needing_media_check(*lib.db, 10);
  // The bad row is not skipped and the good a.jpg is not returned alone: the caller gets an error
  // that names the column. Its index counts from zero, so 2 is the third column.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
  EXPECT_EQ(r.error().sqlite_error().message, "Invalid column type Blob at index: 2, name: rel_path");
}

// What one batch of stores leaves: the items stored, the error given back and
// how many commits it cost.
TEST(Backfill, ABatchOfStoresIsOneTransaction) {
  // In the three positions, -1 means that the event never happens, since no item has that index.
  struct Case {
    const char* name;
    int gone_at = -1;     // this item is deleted before the batch: NotFound
    int refused_at = -1;  // a trigger refuses this item's write
    int stop_at = -1;     // keep_going turns false before this item
    std::size_t stored;
    const char* error;
  };
  const Case cases[] = {
      {.name = "all", .stored = 6, .error = ""},
      {.name = "a gone item is passed over", .gone_at = 2, .stored = 5, .error = ""},
      {.name = "a refusal keeps what came before", .refused_at = 3, .stored = 3, .error = "refused"},
      {.name = "refused first", .refused_at = 0, .stored = 0, .error = "refused"},
      {.name = "stopped", .stop_at = 4, .stored = 4, .error = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackfillLib lib;
    const auto f = lib.folder("/p");
    std::vector<std::int64_t> ids;
    for (int k = 0; k < 6; ++k) ids.push_back(lib.item(f, fmt::format("{}.jpg", k)));
    // The id stays in the list, so the store for it reports NotFound. The batch must go on past
    // it, giving 5 stored out of 6.
    if (c.gone_at >= 0) lib.sql(fmt::format("DELETE FROM items WHERE id={}", ids[c.gone_at]));
    // RAISE(ABORT) undoes the refused statement but leaves the transaction open. The stores before
    // it can therefore still be committed: a refusal at index 3 keeps items 0, 1 and 2.
    if (c.refused_at >= 0)
      lib.sql(
          fmt::format("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON items WHEN NEW.id={} "
                      "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                      ids[c.refused_at]));
    int commits = 0;
    // The hook goes on the connection that `write` uses, as SQLite keeps commit hooks per
    // connection. Its result of 0 lets the commit proceed; any other value would turn it into a
    // rollback.
    lib.db->write([&](db::Connection& conn) {
      sqlite3_commit_hook(
          conn.handle(), [](void* n) { return ++*static_cast<int*>(n), 0; }, &commits);
      return 0;
    });
    // Counts the stores begun so far. With stop_at 4, keep_going is true for 0 to 3 and false
    // before the fifth item, so four are stored.
    std::size_t asked = 0;
    auto stored = store_backfill_batch(
        *lib.db, ids.size(), [&] { return static_cast<int>(asked) != c.stop_at; },
        [&](db::Connection& conn, std::size_t i) {
          ++asked;
          // Each item gets its own value, 100 plus its index, so facts written to the wrong row
          // can be detected below.
          return update_item_exif(conn, ids[i], ExifSummary{.iso = static_cast<std::int64_t>(100 + i)});
        });
    // The hook points at the local `commits`, so it is removed before that variable goes out of
    // scope.
    lib.db->write([](db::Connection& conn) { return sqlite3_commit_hook(conn.handle(), nullptr, nullptr), 0; });

    // An empty error text marks a case that must succeed. After a refusal the caller gets the
    // error instead of a count, so what was kept is checked through SQL below.
    if (*c.error) {
      ASSERT_FALSE(stored);
      EXPECT_NE(stored.error().display().find(c.error), std::string::npos) << stored.error().display();
    } else {
      ASSERT_TRUE(stored) << stored.error().display();
      EXPECT_EQ(*stored, c.stored);
    }
    // One commit in every case, including the one refused at its first item, where nothing was
    // stored.
    EXPECT_EQ(commits, 1);
    // Stored items carry their own facts; the others are untouched.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=1"),
              static_cast<std::int64_t>(c.stored));
    // CAST reads the leading digits of the path, so "3.jpg" gives 3 and its iso must be 103. The
    // query counts the rows where this does not hold.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=1 AND iso != 100 + "
                                       "CAST(rel_path AS INTEGER)"),
              0);
    // Items that were refused or not reached must have no iso, which shows that no half-done store
    // was committed.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE exif_checked=0 AND iso IS NOT NULL"), 0);
  }
}
