/*
 * Checks how stored items are read back: single rows, sorted pages, text search, totals, name
 * lists and lookup by file path. Each test builds its own library, inserts items through ItemsLib,
 * and then uses raw SQL to put rows into states the helper does not set, such as missing, trashed
 * or companion. The ids returned by the inserts go into that SQL and into the expected results, so
 * insertion order matters wherever ties are broken by id. Lookup tests that need real directories
 * use DiskLib, which adds a resolved root folder on disk.
 */
#include <algorithm>
#include <numeric>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/paths/paths.hpp"
#include "core/query/item_pages.hpp"
#include "core/query/query.hpp"
#include "core/text/text_fold.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

namespace {

// Filled by position in the tests, so the field order matters: {"b.png", 300, 50, 10} is size 300,
// modified at 50, added at 10.
struct NewItem {
  std::string rel_path;
  std::int64_t size = 100;
  std::int64_t mtime_ms = 1000;
  std::int64_t added_at_ms = 1000;
};

// A fresh library in a private folder, filled with plain SQL.
struct ItemsLib : marlun::testing::TestLibrary {
  // rel_path, name (last component), ext, path_key and the search index row.
  std::int64_t item(std::int64_t folder_id, const NewItem& s) {
    const auto slash = s.rel_path.rfind('/');
    const std::string name = slash == std::string::npos ? s.rel_path : s.rel_path.substr(slash + 1);
    // The dot is looked for in the last component, not in the whole path, so a dot in a directory
    // name gives no extension. "2024/May/IMG_1.JPG" yields the name IMG_1.JPG and the extension
    // JPG, letter case kept.
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    // Both inserts run inside one write call, and a failure in either ends it early with the
    // error.
    auto id = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY_VOID(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) VALUES(?,?,?,?,?,?,?,?)",
          folder_id, s.rel_path, name, ext, s.size, s.mtime_ms, s.added_at_ms, make_path_key(s.rel_path)));
      // Read before the search row goes in, because that second insert may change the connection's
      // last rowid.
      const std::int64_t id = c.last_insert_rowid();
      // The search row shares the item's id as its rowid, which ties the two tables together. The
      // name is stored folded, so that a folded search word can match it.
      TRY_VOID(c.execute("INSERT INTO items_fts(rowid,name_folded) VALUES(?,?)", id, fold_search_text(name)));
      return id;
    });
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  std::int64_t item(std::int64_t folder_id, const std::string& rel_path) { return item(folder_id, NewItem{rel_path}); }

  // Reduces a page to its ids, which is enough to check order and membership. No folder means all
  // folders, and the default limit of 1000 is far above what the tests insert. A failed read marks
  // the test as failed and returns an empty list.
  std::vector<std::int64_t> page_ids(std::optional<std::int64_t> folder, SortField sort, bool asc,
                                     std::int64_t offset = 0, std::int64_t limit = 1000) {
    auto rows = list_item_rows_page(*db, folder, sort, asc, offset, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    std::vector<std::int64_t> ids;
    if (rows)
      for (const auto& r : *rows) ids.push_back(r.id);
    return ids;
  }
};

using marlun::testing::ids_of;

}  // namespace

TEST(ItemRows, GetItemRowMapsEveryField) {
  ItemsLib lib;
  const auto f = lib.folder("/photos");
  const auto id = lib.item(f, NewItem{"2024/May/IMG_1.JPG", 4096, 1700, 1800});
  // Gives these columns values that differ from an unset field, so a column that is skipped or
  // swapped shows up in the comparison.
  lib.sql(fmt::format(
      "UPDATE items SET width=40, height=30, rating=4, label='red', file_id='fid', title='Sea', duration_ms=1234, "
      "quick_hash='qh' WHERE id={}",
      id));

  auto row = get_item_row(*lib.db, id);
  ASSERT_TRUE(row) << row.error().display();
  ASSERT_TRUE(*row);
  // Starts from a default row: a field not assigned below, such as companion_of, is expected to
  // keep its default.
  ItemRow want;
  want.id = id;
  want.folder_id = f;
  want.path = "/photos/2024/May/IMG_1.JPG";
  want.name = "IMG_1.JPG";
  want.ext = "JPG";
  want.size = 4096;
  want.mtime_ms = 1700;
  want.width = 40;
  want.height = 30;
  want.rating = 4;
  want.label = "red";
  want.file_id = "fid";
  want.missing = false;
  want.title = "Sea";
  want.added_at_ms = 1800;
  want.trashed = false;
  want.duration_ms = 1234;
  want.quick_hash = "qh";
  // Compares the whole struct at once, so one wrong field is enough to fail.
  EXPECT_EQ(**row, want);
}

// Lookup by id does not filter on visibility: missing, trashed and companion items come back with
// their state filled in, while the pages leave them out.
TEST(ItemRows, GetItemRowSeesHiddenItemsAndAbsentIds) {
  ItemsLib lib;
  const auto f = lib.folder("/photos");
  const auto main = lib.item(f, "a.jpg");
  const auto gone = lib.item(f, "b.jpg");
  const auto binned = lib.item(f, "c.jpg");
  const auto sidecar = lib.item(f, "a.xmp");
  lib.sql(
      fmt::format("UPDATE items SET missing=1 WHERE id={}; UPDATE items SET trashed_at_ms=5 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={}",
                  gone, binned, main, sidecar));

  EXPECT_TRUE((*get_item_row(*lib.db, gone))->missing);
  EXPECT_TRUE((*get_item_row(*lib.db, binned))->trashed);
  EXPECT_EQ((*get_item_row(*lib.db, sidecar))->companion_of, main);
  // An unknown id is a successful read with an empty optional, which callers can tell apart from a
  // database error.
  auto none = get_item_row(*lib.db, 999);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// A folder path that already ends in a slash, like "/" itself, must not get a second one: "/" and
// "a/b.jpg" give "/a/b.jpg", not "//a/b.jpg".
TEST(ItemRows, PathJoinAddsOneSeparator) {
  ItemsLib lib;
  const auto root = lib.folder("/");
  const auto plain = lib.folder("/mnt/card");
  EXPECT_EQ((*get_item_row(*lib.db, lib.item(root, "a/b.jpg")))->path, "/a/b.jpg");
  EXPECT_EQ((*get_item_row(*lib.db, lib.item(plain, "a/b.jpg")))->path, "/mnt/card/a/b.jpg");
  EXPECT_EQ(join_item_path("/x/", "y"), "/x/y");
}

// SQLite lets a column hold a value of another type, so the reader has to check each one. A
// mismatch is reported as an error with the column's position instead of being converted.
TEST(ItemRows, ColumnOfWrongTypeFailsTheWholeRead) {
  struct Case {
    const char* update;
    const char* detail;
  };
  // The indexes are positions in the row query's select list, so moving a column there changes
  // these texts. The last case is text by type but holds the byte FF, which cannot occur in UTF-8,
  // so reading the name fails at index 4.
  const Case cases[] = {
      {"width=3.5", "Invalid column type Real at index: 8, name: width"},
      {"size='big'", "Invalid column type Text at index: 6, name: size"},
      {"rating='x'", "Invalid column type Text at index: 10, name: rating"},
      {"label=X'41'", "Invalid column type Blob at index: 11, name: label"},
      {"name=CAST(X'61FF' AS TEXT)", "at index 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.update);
    ItemsLib lib;
    const auto f = lib.folder("/p");
    lib.item(f, "a.jpg");
    const auto bad = lib.item(f, "b.jpg");
    lib.item(f, "c.jpg");
    lib.sql(fmt::format("UPDATE items SET {} WHERE id={}", c.update, bad));
    auto one = get_item_row(*lib.db, bad);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().kind(), CoreError::Kind::Sqlite);
    EXPECT_NE(one.error().sqlite_error().message.find(c.detail), std::string::npos)
        << one.error().sqlite_error().message;
    // The bad row sits between two good ones, and the page must fail as a whole rather than drop
    // it. The random field orders by id, so the sort does not depend on the damaged value.
    auto page = list_item_rows_page(*lib.db, std::nullopt, SortField::random, true, 0, 100);
    ASSERT_FALSE(page);
    EXPECT_EQ(page.error().kind(), CoreError::Kind::Sqlite);
  }
}

TEST(ItemPage, EverySortFieldInBothDirections) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  // Five items whose keys differ per field; a tie on each field is broken by id.
  const auto a = lib.item(f, NewItem{"b.png", 300, 50, 10});
  // Shares size 100 and added time 30 with the fourth item, and below also rating 1, so these
  // fields show the tie rule.
  const auto b = lib.item(f, NewItem{"A.jpg", 100, 40, 30});
  const auto c = lib.item(f, NewItem{"c.gif", 200, 10, 20});
  const auto d = lib.item(f, NewItem{"a.tif", 100, 30, 30});
  const auto e = lib.item(f, NewItem{"D.bmp", 500, 20, 5});
  // Only two of the items get a created_ms; the other three are left to the fallback.
  lib.sql(fmt::format(
      "UPDATE items SET rating=3, width=10, height=10, title='zz', created_ms=100, duration_ms=7 WHERE id={a};"
      "UPDATE items SET rating=1, width=NULL, height=5, title='', duration_ms=NULL WHERE id={b};"
      "UPDATE items SET rating=5, width=2, height=3, title=NULL, created_ms=1, duration_ms=9 WHERE id={c};"
      "UPDATE items SET rating=1, width=1, height=1, title='b', duration_ms=3 WHERE id={d};"
      "UPDATE items SET rating=0, width=20, height=20, title='Y', duration_ms=0 WHERE id={e};",
      fmt::arg("a", a), fmt::arg("b", b), fmt::arg("c", c), fmt::arg("d", d), fmt::arg("e", e)));

  struct Case {
    SortField field;
    std::vector<std::int64_t> asc;
  };
  const Case cases[] = {
      // names ignore ASCII case
      {SortField::name, {b, d, a, c, e}},
      {SortField::dateAdded, {e, a, c, b, d}},
      {SortField::dateModified, {c, e, d, b, a}},
      // created_ms falls back to mtime_ms: a=100 b=40 c=1 d=30 e=20
      {SortField::dateCreated, {c, e, d, b, a}},
      {SortField::size, {b, d, c, a, e}},
      {SortField::rating, {e, b, d, a, c}},
      {SortField::extension, {e, c, b, a, d}},
      // a missing width counts as 0: b=0 d=1 c=6 a=100 e=400
      {SortField::dimensions, {b, d, c, a, e}},
      // empty or NULL titles fall back to the name: a=zz b=A.jpg c=c.gif d=b e=Y
      {SortField::title, {b, d, c, e, a}},
      // NULL duration is 0: b=0 e=0 d=3 a=7 c=9
      {SortField::duration, {b, e, d, a, c}},
      {SortField::random, {a, b, c, d, e}},
  };
  for (const auto& cs : cases) {
    SCOPED_TRACE(static_cast<int>(cs.field));
    EXPECT_EQ(lib.page_ids(std::nullopt, cs.field, true), cs.asc);
    // The descending order is the exact mirror, ties included: by size, b and d come as b, d when
    // ascending and as d, b when descending.
    std::vector<std::int64_t> desc(cs.asc.rbegin(), cs.asc.rend());
    EXPECT_EQ(lib.page_ids(std::nullopt, cs.field, false), desc);
  }
}

// The names are equal once case is ignored, and the folder or subfolder plays no part in the
// order. What remains is the id, which turns around with the sort direction.
TEST(ItemPage, EqualNamesFollowIdInTheSortDirection) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  const auto g = lib.folder("/q");
  const auto x = lib.item(f, "same.jpg");
  const auto y = lib.item(g, "SAME.jpg");
  const auto z = lib.item(f, "sub/same.jpg");
  EXPECT_EQ(lib.page_ids(std::nullopt, SortField::name, true), (std::vector<std::int64_t>{x, y, z}));
  EXPECT_EQ(lib.page_ids(std::nullopt, SortField::name, false), (std::vector<std::int64_t>{z, y, x}));
}

TEST(ItemPage, OnlyVisibleItemsOfTheChosenFolder) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  const auto g = lib.folder("/q");
  const auto empty = lib.folder("/r");
  const auto shown = lib.item(f, "a.jpg");
  const auto gone = lib.item(f, "b.jpg");
  const auto binned = lib.item(f, "c.jpg");
  const auto sidecar = lib.item(f, "a.xmp");
  const auto other = lib.item(g, "d.jpg");
  // One item for each reason to be hidden: missing, trashed, and companion of another item.
  lib.sql(
      fmt::format("UPDATE items SET missing=1 WHERE id={}; UPDATE items SET trashed_at_ms=5 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={}",
                  gone, binned, shown, sidecar));

  EXPECT_EQ(lib.page_ids(f, SortField::random, true), (std::vector<std::int64_t>{shown}));
  EXPECT_EQ(lib.page_ids(std::nullopt, SortField::random, true), (std::vector<std::int64_t>{shown, other}));
  EXPECT_TRUE(lib.page_ids(empty, SortField::random, true).empty());
  // A folder id that does not exist gives an empty page, not an error.
  EXPECT_TRUE(lib.page_ids(12345, SortField::random, true).empty());
  // The count has to follow the same visibility rule as the pages above: one item in this folder,
  // two over all folders.
  EXPECT_EQ(*count_visible_items(*lib.db, f), 1);
  EXPECT_EQ(*count_visible_items(*lib.db, std::nullopt), 2);
  EXPECT_EQ(*count_visible_items(*lib.db, empty), 0);
}

TEST(ItemPage, OffsetAndLimit) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  std::vector<std::int64_t> all;
  // Names i0.jpg to i6.jpg sort in the order they are inserted, so all[k] is the k-th item of the
  // full list.
  for (int k = 0; k < 7; ++k) all.push_back(lib.item(f, fmt::format("i{}.jpg", k)));

  struct Case {
    std::int64_t offset, limit;
    std::vector<std::int64_t> want;
  };
  // A negative limit means no limit in SQLite, yet here it must give an empty page. An offset of
  // -5 counts as 0, an offset of 7 is just past the last item, and offset 2 with limit 3 gives
  // items 2, 3 and 4.
  const Case cases[] = {
      {0, 0, {}},  {0, -1, {}},   {-5, 2, {all[0], all[1]}},        {5, 10, {all[5], all[6]}},
      {7, 10, {}}, {100, 10, {}}, {2, 3, {all[2], all[3], all[4]}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("offset {} limit {}", c.offset, c.limit));
    EXPECT_EQ(lib.page_ids(std::nullopt, SortField::name, true, c.offset, c.limit), c.want);
  }
}

// Guards the speed of large libraries: for the orders that have an index, rows must come out
// already sorted. Changing a sort expression or an index definition on one side alone makes SQLite
// fall back to sorting.
TEST(ItemPage, IndexedSortsReadInIndexOrder) {
  ItemsLib lib;
  struct Case {
    SortField field;
    const char* index;  // nullptr: the schema has no index for this order
  };
  const Case cases[] = {
      {SortField::name, "idx_items_name"},
      {SortField::dateAdded, "idx_items_added"},
      {SortField::dateModified, "idx_items_mtime"},
      {SortField::dateCreated, nullptr},
      {SortField::size, "idx_items_size"},
      {SortField::rating, "idx_items_rating"},
      {SortField::extension, "idx_items_ext"},
      {SortField::dimensions, nullptr},
      {SortField::title, "idx_items_title"},
      {SortField::duration, nullptr},
      {SortField::random, ""},  // rowid order of the table itself
  };
  for (const auto& c : cases) {
    for (bool asc : {true, false}) {
      SCOPED_TRACE(fmt::format("field {} asc {}", static_cast<int>(c.field), asc));
      auto plan = lib.db->read([&](db::Connection& conn) -> Result<std::string> {
        // Explains the very text that item_page_sql builds, for both directions, since each index
        // has to serve backward reading too.
        auto st = TRY(conn.prepare(fmt::format("EXPLAIN QUERY PLAN {}", item_page_sql(c.field, asc))));
        TRY_VOID(st.bind_args(nullptr, 10, 0));
        // Column 3 of EXPLAIN QUERY PLAN is the readable detail of a step; the columns before it
        // are numbers.
        auto details = TRY(st.collect([](db::Row r) { return r.text(3); }));
        std::string all;
        for (auto& d : details) all += d + "\n";
        return all;
      });
      ASSERT_TRUE(plan) << plan.error().display();
      // Fields without an index only have to give a statement that prepares; a sort step is
      // accepted for them.
      if (c.index) {
        // SQLite names a temporary B-tree in the plan when it has to sort the rows itself.
        EXPECT_EQ(plan->find("TEMP B-TREE"), std::string::npos) << *plan;
        // The i is the name the page query gives the items table, so renaming it there breaks this
        // match.
        EXPECT_NE(plan->find(fmt::format("SCAN i{}", *c.index ? " USING INDEX " : "")), std::string::npos) << *plan;
        EXPECT_NE(plan->find(c.index), std::string::npos) << *plan;
      }
    }
  }
}

// The same page read three times must leave one prepared statement behind: 3 would mean a new one
// for each call, 0 that none was kept.
TEST(ItemPage, PageStatementsAreCached) {
  ItemsLib lib;
  lib.item(lib.folder("/p"), "a.jpg");
  for (int k = 0; k < 3; ++k) ASSERT_TRUE(list_item_rows_page(*lib.db, std::nullopt, SortField::size, true, 0, 5));
  auto cached = lib.db->read([](db::Connection& c) -> Result<std::size_t> { return c.cached_statement_count(); });
  EXPECT_EQ(*cached, 1u);
}

TEST(ItemSearch, TextWithoutLettersOrDigitsNeverQueries) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  lib.item(f, "holiday.jpg");
  // Without the search table any query would fail, so an empty answer proves none ran.
  lib.sql("DROP TABLE items_fts");
  for (const char* text : {"", "   ", "!?-_ ...", "\xE2\x80\x94"}) {
    SCOPED_TRACE(text);
    auto rows = search_item_rows(*lib.db, text, 50);
    ASSERT_TRUE(rows) << rows.error().display();
    EXPECT_TRUE(rows->empty());
  }
  // The counterpart: a single letter is enough to reach the missing table and fail, which shows
  // that the empty answers above came without a query.
  auto real = search_item_rows(*lib.db, "h", 50);
  ASSERT_FALSE(real);
  EXPECT_EQ(real.error().kind(), CoreError::Kind::Sqlite);
}

// Search text and names are folded alike, so "ÉTÉ" becomes "ete" and matches words starting with
// it, in "Été plage" as well as "etendue". Missing and trashed items stay out although their names
// match.
TEST(ItemSearch, PrefixesOfFoldedWordsInNameOrder) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  const auto beach = lib.item(f, "Été plage.jpg");
  const auto early = lib.item(f, "etendue.jpg");
  lib.item(f, "mountain.jpg");
  const auto gone = lib.item(f, "ete-old.jpg");
  const auto binned = lib.item(f, "ete trash.jpg");
  lib.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}; UPDATE items SET trashed_at_ms=1 WHERE id={}", gone,
                      binned));

  auto rows = search_item_rows(*lib.db, "ÉTÉ", 50);
  ASSERT_TRUE(rows) << rows.error().display();
  // The order follows the name as stored, not its folded form. Folded, "ete plage" would come
  // before "etendue", because a space sorts before n; as stored, the accented first letter puts it
  // last.
  EXPECT_EQ(ids_of(*rows), (std::vector<std::int64_t>{early, beach}));
  // Each word has to match: "etendue" begins with "ete" but has no word beginning with "pla".
  EXPECT_EQ(ids_of(*search_item_rows(*lib.db, "ete pla", 50)), (std::vector<std::int64_t>{beach}));
  EXPECT_EQ(search_item_rows(*lib.db, "ete", 1)->size(), 1u);
  // As with pages, a negative limit gives nothing rather than everything.
  EXPECT_TRUE(search_item_rows(*lib.db, "ete", -3)->empty());
}

TEST(ItemSearch, LeavesOutItemsOfClosedLocks) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  const auto open = lib.item(f, "tree one.jpg");
  const auto hidden = lib.item(f, "tree two.jpg");
  // Hiding takes all three rows: the virtual folder, the item's membership in it and a lock on
  // that folder. The test never opens the lock, so it counts as closed.
  lib.sql(
      fmt::format("INSERT INTO vfolders(id,name,created_ms) VALUES(1,'secret',0);"
                  "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});"
                  "INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(1,'$argon2id$x')",
                  hidden));
  EXPECT_EQ(ids_of(*search_item_rows(*lib.db, "tree", 50)), (std::vector<std::int64_t>{open}));
}

TEST(ItemTotals, BytesCountEverythingButMissingFiles) {
  ItemsLib lib;
  // A SQL sum over no rows is NULL, and an empty library must still report 0.
  EXPECT_EQ(*total_item_bytes(*lib.db), 0u);
  const auto f = lib.folder("/p");
  const auto a = lib.item(f, NewItem{"a.jpg", 10});
  const auto b = lib.item(f, NewItem{"b.jpg", 200});
  const auto c = lib.item(f, NewItem{"c.jpg", 3000});
  const auto d = lib.item(f, NewItem{"a.xmp", 40000});
  lib.sql(
      fmt::format("UPDATE items SET missing=1 WHERE id={}; UPDATE items SET trashed_at_ms=1 WHERE id={};"
                  "UPDATE items SET companion_of={} WHERE id={}",
                  b, c, a, d));
  // 10 + 3000 + 40000: trashed and companion files still count, and the 200 bytes of the missing
  // one do not. Each size has its own decimal digit, so a wrong total shows which item was added
  // or left out.
  EXPECT_EQ(*total_item_bytes(*lib.db), 43010u);
}

TEST(ItemTotals, LensAndCameraListsOfVisibleItems) {
  ItemsLib lib;
  const auto f = lib.folder("/p");
  std::vector<std::int64_t> ids;
  for (int k = 0; k < 7; ++k) ids.push_back(lib.item(f, fmt::format("{}.jpg", k)));
  // Items 0 to 3 are visible; 4 is missing, 5 trashed and 6 a companion of item 0, each with a
  // name that must not turn up in the lists.
  lib.sql(
      fmt::format("UPDATE items SET lens='zeiss', camera='Nikon' WHERE id={};"
                  "UPDATE items SET lens='Zeiss', camera='canon' WHERE id={};"
                  "UPDATE items SET lens='Apo', camera='nikon' WHERE id={};"
                  "UPDATE items SET lens='Apo', camera='Canon' WHERE id={};"
                  "UPDATE items SET lens='gone', camera='gone', missing=1 WHERE id={};"
                  "UPDATE items SET lens='binned', camera='binned', trashed_at_ms=1 WHERE id={};"
                  "UPDATE items SET lens='side', camera='side', companion_of={} WHERE id={};",
                  ids[0], ids[1], ids[2], ids[3], ids[4], ids[5], ids[0], ids[6]));
  auto lenses = list_lens_names(*lib.db);
  ASSERT_TRUE(lenses) << lenses.error().display();
  // DISTINCT is exact while the order ignores case: both spellings, side by side
  ASSERT_EQ(lenses->size(), 3u);
  EXPECT_EQ((*lenses)[0], "Apo");
  // Compared as a set, because the two spellings are equal in the sort order and either may come
  // first. "Apo" is set on two items and listed once.
  EXPECT_EQ(std::set<std::string>(lenses->begin() + 1, lenses->end()), (std::set<std::string>{"zeiss", "Zeiss"}));
  auto cameras = list_camera_names(*lib.db);
  ASSERT_TRUE(cameras) << cameras.error().display();
  ASSERT_EQ(cameras->size(), 4u);
  // Folded before comparing for the same reason: the order inside each pair of spellings is open,
  // but the canon pair has to come before the nikon pair.
  EXPECT_EQ(fold_search_text((*cameras)[0]), "canon");
  EXPECT_EQ(fold_search_text((*cameras)[1]), "canon");
  EXPECT_EQ(fold_search_text((*cameras)[2]), "nikon");
  EXPECT_EQ(fold_search_text((*cameras)[3]), "nikon");
}

TEST(ItemRowReaders, TextCountRowsAndTheirErrors) {
  ItemsLib lib;
  auto ok = lib.db->read([](db::Connection& c) -> Result<std::vector<std::pair<std::string, std::int64_t>>> {
    // The rows are literals in the query, so the reader is tested without depending on a table.
    auto st = TRY(c.prepare("SELECT 'a', 1 UNION ALL SELECT 'b', 2"));
    return collect_rows(st, next_text_count_row);
  });
  ASSERT_TRUE(ok) << ok.error().display();
  EXPECT_EQ(*ok, (std::vector<std::pair<std::string, std::int64_t>>{{"a", 1}, {"b", 2}}));
  auto bad = lib.db->read([](db::Connection& c) -> Result<std::vector<std::pair<std::string, std::int64_t>>> {
    // A compound query takes its column names from the first SELECT, so the n named there is what
    // the error reports for the second row. The first row reads well, but the result is still an
    // error and not a partial list.
    auto st = TRY(c.prepare("SELECT 'a' AS t, 1 AS n UNION ALL SELECT 'b', 2.5"));
    return collect_rows(st, next_text_count_row);
  });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().sqlite_error().message, "Invalid column type Real at index: 1, name: n");
}

// ---- Lookup by file path ----

namespace {

// A library whose folders also exist on disk, for lookups that resolve links and dots in a path.
struct DiskLib : ItemsLib {
  std::filesystem::path root;
  // The temporary directory may itself be reached through a link. Folders are registered under the
  // resolved path, because a lookup resolves its argument and would not match an unresolved one.
  DiskLib() { root = std::filesystem::canonical(dir.path()); }
  // Creates the directory and registers it under the same path. The added time decides the
  // folder's place in the list.
  std::int64_t disk_folder(const std::string& name, std::int64_t added_at_ms = 0) {
    std::filesystem::create_directories(root / name);
    return folder((root / name).string(), added_at_ms);
  }
  // Keeps two outcomes apart: a lookup error fails the test, while a path without an item is a
  // plain nullopt for the caller to compare.
  std::optional<std::int64_t> find(const std::filesystem::path& p) {
    auto r = find_item_by_file_path(*db, p);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::nullopt;
  }
};

}  // namespace

TEST(FindItemByPath, ExistingAndVanishedFiles) {
  DiskLib lib;
  const auto f = lib.disk_folder("photos");
  const auto there = lib.item(f, "2024/a.jpg");
  const auto vanished = lib.item(f, "2024/b.jpg");
  // Only a.jpg is written; b.jpg exists as a row alone, in a directory that is there.
  marlun::testing::write_file(lib.root / "photos/2024/a.jpg", "x");

  EXPECT_EQ(lib.find(lib.root / "photos/2024/a.jpg"), there);
  EXPECT_EQ(lib.find(lib.root / "photos/2024/b.jpg"), vanished);  // parent still resolves
  // Dot and dot-dot parts are resolved before the path is compared with the stored one.
  EXPECT_EQ(lib.find(lib.root / "photos/./2024/../2024/a.jpg"), there);
  EXPECT_EQ(lib.find(lib.root / "photos/2024/c.jpg"), std::nullopt);
  EXPECT_EQ(lib.find(lib.root / "elsewhere/a.jpg"), std::nullopt);
  EXPECT_EQ(lib.find(lib.root / "photos"), std::nullopt);  // the folder itself is no item
}

TEST(FindItemByPath, ThroughALinkedFolder) {
  DiskLib lib;
  const auto f = lib.disk_folder("photos");
  const auto id = lib.item(f, "a.jpg");
  marlun::testing::write_file(lib.root / "photos/a.jpg", "x");
  std::filesystem::create_directory_symlink(lib.root / "photos", lib.root / "link");
  // No folder is registered under the link's path, so the item is found only if the link is
  // resolved to the real folder first.
  EXPECT_EQ(lib.find(lib.root / "link/a.jpg"), id);
}

TEST(FindItemByPath, FolderMatchesOnlyAtASeparator) {
  DiskLib lib;
  const auto short_folder = lib.disk_folder("photos", 1);
  // "photos" + "2/x.jpg" spells the same text as "photos2/x.jpg".
  const auto decoy = lib.item(short_folder, "2/x.jpg");
  EXPECT_EQ(lib.find(lib.root / "photos2/x.jpg"), std::nullopt);
  EXPECT_EQ(lib.find(lib.root / "photos/2/x.jpg"), decoy);

  // Now both folder paths are a textual prefix of the file's path, and the shorter one was added
  // earlier. The lookup must pass it over, because the next character is a 2 and not a slash.
  const auto long_folder = lib.disk_folder("photos2", 2);
  const auto real = lib.item(long_folder, "x.jpg");
  EXPECT_EQ(lib.find(lib.root / "photos2/x.jpg"), real);
}

// Uses the plain library because nothing here exists on disk: a path whose parent directories are
// absent still has to match by its text, with a doubled slash reduced to one.
TEST(FindItemByPath, RootFolderAndAbsentPaths) {
  ItemsLib lib;
  const auto root = lib.folder("/");
  const auto id = lib.item(root, "no-such-dir-marlun/deeper/x.jpg");
  EXPECT_EQ(*find_item_by_file_path(*lib.db, "/no-such-dir-marlun/deeper/x.jpg"), id);
  EXPECT_EQ(*find_item_by_file_path(*lib.db, "/no-such-dir-marlun//deeper/x.jpg"), id);
  // The path equals the folder, which leaves no relative part to look up.
  EXPECT_EQ(*find_item_by_file_path(*lib.db, "/"), std::nullopt);
}

TEST(FindItemByPath, PresentItemWinsThenLowestId) {
  DiskLib lib;
  const auto f = lib.disk_folder("p");
  // Two rows with the same key: one stale (missing) spelling, one present.
  const auto stale = lib.item(f, "A.jpg");
  const auto present = lib.item(f, "a.jpg");
  // The rows are inserted under two spellings and then given one shared key, so that a single
  // lookup finds both.
  lib.sql(
      fmt::format("UPDATE items SET path_key='a.jpg', missing=1 WHERE id={}; "
                  "UPDATE items SET path_key='a.jpg' WHERE id={}",
                  stale, present));
  EXPECT_EQ(lib.find(lib.root / "p/a.jpg"), present);
  // With both rows present the id decides, so the answer moves to the row inserted first.
  lib.sql(fmt::format("UPDATE items SET missing=0 WHERE id={}", stale));
  EXPECT_EQ(lib.find(lib.root / "p/a.jpg"), stale);
}

// The folder registered second has the earlier added time and must be listed first, so the list
// follows that time and not the id.
TEST(FindItemByPath, FoldersAreProbedInListOrder) {
  DiskLib lib;
  const auto late = lib.disk_folder("p", 20);
  const auto early = lib.disk_folder("q", 10);
  const auto in_p = lib.item(late, "a.jpg");
  const auto in_q = lib.item(early, "a.jpg");
  // Both folders hold an item with the same relative path, so the folder part of the path has to
  // decide between them.
  EXPECT_EQ(lib.find(lib.root / "p/a.jpg"), in_p);
  EXPECT_EQ(lib.find(lib.root / "q/a.jpg"), in_q);
  auto paths = list_folder_paths(*lib.db);
  ASSERT_TRUE(paths);
  ASSERT_EQ(paths->size(), 2u);
  EXPECT_EQ((*paths)[0].first, early);
  EXPECT_EQ((*paths)[1].first, late);
}
