// Items brought into the target by a merge: the rules of an item the target
// has, new items with their tags, comments and search rows, rows that fail
// alone, companion links, and a folder that goes while the pages run.
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/item_edits.hpp"
#include "core/merge/item_merge.hpp"
#include "tests/core/merge_fixture.hpp"

namespace marlun {
namespace {

using namespace merge_test;

// The merge rules of an item the target already has, one item per case.
TEST_F(MergeTest, MergeRulesFillOnlyWhatTheTargetLacks) {
  struct Case {
    std::string target_cols, target_vals, source_cols, source_vals;
    std::string column, want;
  };
  const Case cases[] = {
      {"rating", "3", "rating", "5", "rating", "3"},
      {"rating", "0", "rating", "4", "rating", "4"},
      {"rating", "0", "rating", "0", "rating", "0"},
      {"rating", "0", "rating", "7", "rating", "0"},
      {"label", "NULL", "label", "'Red'", "label", "NULL"},
      {"label", "NULL", "label", "'red'", "label", "red"},
      {"label", "'blue'", "label", "'red'", "label", "blue"},
      {"note", "'A'", "note", "'  B  '", "note", "A\nB"},
      {"note", "'A\nB'", "note", "'B'", "note", "A\nB"},
      {"note", "'   '", "note", "'B'", "note", "B"},
      {"url", "'x'", "url", "'y'", "url", "x"},
      {"url", "' '", "url", "' y '", "url", "y"},
      {"title", "NULL", "title", "'  T '", "title", "T"},
      {"title", "'Kept'", "title", "'T'", "title", "Kept"},
      {"title", "' '", "title", "'T'", "title", "T"},
  };
  std::string tsql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n";
  std::string ssql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(5,'/p/Photos','Photos',1);\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const std::string rel = fmt::format("case{}.jpg", i);
    tsql += item_sql(static_cast<int>(i + 1), 1, rel, c.target_cols + ",path_key", c.target_vals + ",'" + rel + "'");
    ssql += item_sql(static_cast<int>(i + 100), 5, rel, c.source_cols, c.source_vals);
  }
  exec(target(), tsql);
  make_source(source(), kSchemaVersion, ssql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_merged, std::size(cases));
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_TRUE(r->source_folders.empty());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto got = texts(target(), fmt::format("SELECT {} FROM items WHERE id={}", cases[i].column, i + 1));
    EXPECT_EQ(got, std::vector<std::string>{cases[i].want}) << "case " << i;
  }
  // Merging the same source again changes nothing.
  auto again = merge();
  ASSERT_TRUE(again);
  EXPECT_EQ(texts(target(), "SELECT note FROM items WHERE id=8"), std::vector<std::string>{"A\nB"});
}

TEST_F(MergeTest, ItemsTagsCommentsAndCompanions) {
  exec(target(),
       "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
       "INSERT INTO tags(id,name) VALUES(1,'travel');\n" +
           item_sql(1, 1, "Same.jpg", "path_key", "'Same.jpg'") +
           "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5);\n"
           "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,import_id) "
           "VALUES(2,1,'other.jpg','other.jpg','jpg',1,1,1,'IMP');\n");
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
              "INSERT INTO tags(id,name) VALUES(7,'Travel'),(8,'New');\n" +
                  item_sql(1, 1, "Same.jpg") + item_sql(2, 1, "same.jpg") +
                  item_sql(3, 1, "r.jpg", "companion_of", "4") + item_sql(4, 1, "r.raw") + item_sql(5, 1, "../up.jpg") +
                  item_sql(6, 1, "n.jpg", "import_id", "'IMP'") +
                  "INSERT INTO item_tags VALUES(1,7),(1,8),(3,7);\n"
                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'hello',6),(1,'new',1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // Letter case makes another file here: "same.jpg" is new.
  EXPECT_EQ(r->items_merged, 1u);
  EXPECT_EQ(r->items_added, 4u);
  EXPECT_EQ(r->errors, std::vector<std::string>{"item ../up.jpg: invalid argument: unsafe file path"});
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(), "SELECT name FROM tags ORDER BY id"), (std::vector<std::string>{"travel", "New"}));
  EXPECT_EQ(texts(target(),
                  "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=1 "
                  "ORDER BY t.id"),
            (std::vector<std::string>{"travel", "New"}));
  EXPECT_EQ(texts(target(), "SELECT text || created_ms FROM comments WHERE item_id=1 ORDER BY id"),
            (std::vector<std::string>{"hello5", "hello6", "new1"}));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'hello' AND rowid=1"), 1);
  // The JPEG is linked to its RAW, which came after it.
  EXPECT_EQ(scalar(target(),
                   "SELECT c.rel_path='r.raw' FROM items j JOIN items c ON c.id=j.companion_of "
                   "WHERE j.rel_path='r.jpg'"),
            1);
  EXPECT_EQ(texts(target(), "SELECT import_id FROM items WHERE rel_path='n.jpg'"), std::vector<std::string>{"NULL"});
}

TEST_F(MergeTest, ATagThatDiedWithItsItemIsNotHandedOutAgain) {
  // The first item creates tag "fresh" and then fails on a constraint of the
  // target (its size is NULL); the second uses the same tag and must be given
  // a tag that exists.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
              "INSERT INTO tags(id,name) VALUES(1,'fresh');\n"
              "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES"
              "(1,1,'a.jpg','a.jpg','jpg',1,1,1),(2,1,'b.jpg','b.jpg','jpg',1,1,1);\n" +
                  loosen_items(false) +
                  "UPDATE items SET size=NULL WHERE id=1;\n"
                  "INSERT INTO item_tags VALUES(1,1),(2,1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->errors.size(), 1u) << fmt::format("{}", fmt::join(r->errors, "; "));
  EXPECT_TRUE(r->errors[0].starts_with("item a.jpg: sqlite: ")) << r->errors[0];
  EXPECT_EQ(r->items_added, 1u);
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path || '=' || t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                  "JOIN items i ON i.id=it.item_id"),
            std::vector<std::string>{"b.jpg=fresh"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), 1);
}

// Pages of which some rows fail to write: the others of the same page still
// arrive whole, with their tags and search rows, and each failure is one line.
TEST_F(MergeTest, RowsThatFailToWriteCostOnlyThemselves) {
  constexpr int kItems = 1200;  // three pages
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
      "INSERT INTO tags(id,name) VALUES(1,'kept');\n";
  std::set<int> bad;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("f{}.jpg", i), "note", fmt::format("'word{}'", i));
    sql += fmt::format("INSERT INTO item_tags VALUES({},1);\n", i);
    if (i % 97 == 0 || i == 500 || i == 501) bad.insert(i);
  }
  const FailingRows failing = failing_rows(bad, "f{}.jpg");
  make_source(source(), kSchemaVersion, sql + loosen_items(false) + failing.sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_NO_FATAL_FAILURE(expect_errors_starting(r->errors, failing.errors));
  const auto good = static_cast<std::int64_t>(kItems - bad.size());
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(good));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), good);
  for (int i : {1, 96, 98, 499, 502, kItems}) {
    EXPECT_EQ(scalar(target(), fmt::format("SELECT COUNT(*) FROM items_fts f JOIN items i ON i.id=f.rowid "
                                           "WHERE items_fts MATCH 'word{0}' AND i.rel_path='f{0}.jpg'",
                                           i)),
              1)
        << i;
  }
  // Merged again, every row is matched and nothing doubles.
  auto again = merge();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(again->items_merged, static_cast<std::uint64_t>(good));
  EXPECT_EQ(again->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), good);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags"), good);
}

// The search rows of new items are written from what the page wrote; they
// must be the rows that a rebuild from the stored item gives.
TEST_F(MergeTest, NewItemsGetTheSearchRowsARebuildWouldGive) {
  exec(target(),
       "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
       "INSERT INTO tags(id,name) VALUES(1,'travel'),(2,'Ẩm thực');\n");
  struct Case {
    const char *rel, *name, *title, *note, *url;  // SQL literals but the path
  };
  // Tags whose target ids run against the source's order, a tag new to the
  // target, a comment twice with one time, a name that is not text, and a
  // second row for one file, which merges into the item the page just added.
  const Case cases[] = {
      {"a.jpg", "'a.jpg'", "NULL", "''", "''"},
      {"b.jpg", "'Bún bò.jpg'", "'Đám cưới Huế'", "'  ghi chú '", "'http://x.example/ẢNH'"},
      {"c.jpg", "'c.jpg'", "''", "'x'", "''"},
      {"d.jpg", "42", "NULL", "''", "''"},
      {"e.jpg", "'e.jpg'", "'Trùng'", "''", "''"},
      {"e-twin.jpg", "'e.jpg'", "'bỏ qua'", "'thêm vào'", "''"},
  };
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n"
      "INSERT INTO tags(id,name) VALUES(5,'Zeta'),(6,'TRAVEL'),(7,'Ẩm thực'),(8,'Mới');\n";
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    sql += fmt::format(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,title,note,url) "
        "VALUES({},1,'{}',{},'jpg',10,20,30,{},{},{});\n",
        id, c.rel, c.name, c.title, c.note, c.url);
    sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({0},5),({0},6),({0},7);\n", id);
    if (id % 2 == 0) sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},8);\n", id);
    sql += fmt::format(
        "INSERT INTO comments(item_id,text,created_ms) VALUES({0},'Lời {0}',5),({0},'Lời {0}',5),({0},'sau',6);\n", id);
  }
  // A copy of the items table without its unique pair, so that one file can have two rows.
  sql += loosen_items(false) + "UPDATE items SET rel_path='e.jpg' WHERE rel_path='e-twin.jpg';\n";
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->errors, std::vector<std::string>{});
  EXPECT_EQ(r->items_added, 5u);
  EXPECT_EQ(r->items_merged, 1u);

  const std::string rows_sql =
      "SELECT rowid || '|' || name_folded || '|' || title_folded || '|' || note_folded || '|' || tags_folded || '|' "
      "|| url_folded || '|' || comments_folded FROM items_fts ORDER BY rowid";
  const auto written = texts(target(), rows_sql);
  ASSERT_EQ(written.size(), 5u);
  auto rebuilt = target().write_transaction([&](db::Connection& c) -> Status {
    auto ids = TRY(c.prepare("SELECT id FROM items"));
    for (std::int64_t item : TRY(ids.collect([](db::Row row) { return row.i64(0); })))
      TRY_VOID(refresh_item_search_row(c, item));
    return {};
  });
  ASSERT_TRUE(rebuilt) << rebuilt.error().display();
  EXPECT_EQ(written, texts(target(), rows_sql));
  // Spot checks of what the rows hold: tags by target id under the target's
  // names, a comment given twice once, a name that was a number.
  EXPECT_EQ(texts(target(),
                  "SELECT tags_folded || '/' || comments_folded FROM items_fts f JOIN items i ON "
                  "i.id=f.rowid WHERE i.rel_path='a.jpg'"),
            std::vector<std::string>{"travel am thuc zeta/loi 1 sau"});
  EXPECT_EQ(
      texts(target(), "SELECT name_folded FROM items_fts f JOIN items i ON i.id=f.rowid WHERE i.rel_path='d.jpg'"),
      std::vector<std::string>{"42"});
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM items_fts f JOIN items i ON i.id=f.rowid "
                   "WHERE items_fts MATCH 'them' AND i.rel_path='e.jpg'"),
            1);
}

// Rows that go to one file of a folder the merge made meet on later pages,
// and meet a file that another write put there between pages.
TEST_F(MergeTest, RowsMeetOnLaterPagesInTheFoldersTheMergeMade) {
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/new','new',1),(2,'/s/new/sub','sub',1);\n";
  for (int i = 1; i <= 1199; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
  sql +=
      "UPDATE items SET rel_path='sub/q.jpg', name='q.jpg' WHERE id=601;\n"
      "UPDATE items SET rel_path='sub/r.jpg', name='r.jpg' WHERE id=602;\n" +
      item_sql(1200, 2, "./q.jpg", "note", "'from the sub folder'") + item_sql(1201, 2, ".//r.jpg");
  make_source(source(), kSchemaVersion, sql);
  for (const bool other_write : {false, true}) {
    SCOPED_TRACE(other_write ? "with another write after the first page" : "alone");
    exec(target(), "DELETE FROM items_fts; DELETE FROM items; DELETE FROM folders;");
    // After the first page, another write puts a file of the second page there.
    bool put = false;
    auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
      if (!other_write || done != kMergePageSize || put) return;
      put = true;
      exec(target(),
           "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
           "SELECT id,'./p700.jpg','p700.jpg','jpg',1,1,1,'p700.jpg' FROM folders WHERE path='/s/new'");
    });
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(put, other_write);
    EXPECT_EQ(r->errors, std::vector<std::string>{});
    EXPECT_EQ(r->items_added, other_write ? 1198u : 1199u);
    EXPECT_EQ(r->items_merged, other_write ? 3u : 2u);
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1199);
    EXPECT_EQ(texts(target(),
                    "SELECT rel_path || '|' || note FROM items WHERE rel_path LIKE 'sub/%' OR rel_path "
                    "LIKE '%p700.jpg' ORDER BY rel_path"),
              (std::vector<std::string>{other_write ? "./p700.jpg|" : "p700.jpg|", "sub/q.jpg|from the sub folder",
                                        "sub/r.jpg|"}));
    // One search row each, that of the merged item with what it gained.
    EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1199);
    EXPECT_EQ(texts(target(),
                    "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                    "WHERE items_fts MATCH 'folder'"),
              std::vector<std::string>{"sub/q.jpg"});
  }
}

// A new item edited by another write between pages keeps the search row of
// its edit, and every other new item gets its own.
TEST_F(MergeTest, SearchRowsFollowAnEditBetweenPages) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/new','new',1);\n";
  for (int i = 1; i <= 1300; ++i) sql += item_sql(i, 1, fmt::format("p{}.jpg", i), "note", fmt::format("'n{}'", i));
  make_source(source(), kSchemaVersion, sql);
  bool edited = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done != kMergePageSize || edited) return;
    edited = true;
    const std::int64_t id = scalar(target(), "SELECT id FROM items WHERE rel_path='p5.jpg'");
    auto titled = set_item_title(target(), id, "Giữa chừng");
    EXPECT_TRUE(titled) << titled.error().display();
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(edited);
  EXPECT_EQ(r->items_added, 1300u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1300);
  EXPECT_EQ(
      scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT EXISTS(SELECT 1 FROM items_fts f WHERE f.rowid=i.id)"),
      0);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                  "WHERE items_fts MATCH 'giua'"),
            std::vector<std::string>{"p5.jpg"});
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid WHERE items_fts MATCH "
                  "'n1299'"),
            std::vector<std::string>{"p1299.jpg"});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM settings WHERE key LIKE '%search%'"), 0);
}

// Companion links wherever the primary sits: the same page, an earlier or a
// later one, or nowhere.
TEST_F(MergeTest, CompanionsAreLinkedAcrossPages) {
  struct Case {
    int item, primary;
    std::string want;  // the primary's path in the target, or "-"
  };
  const Case cases[] = {
      {600, 601, "f601.jpg"},  // same page, after it
      {602, 599, "f599.jpg"},  // same page, before it
      {2, 1050, "f1050.jpg"},  // a later page
      {1020, 3, "f3.jpg"},     // an earlier page
      {700, 99999, "-"},       // no such item
      {800, 800, "-"},         // itself
  };
  std::map<int, int> primary_of;
  for (const Case& c : cases) primary_of[c.item] = c.primary;
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n";
  for (int i = 1; i <= 1100; ++i) sql += item_sql(i, 1, fmt::format("f{}.jpg", i));
  sql += "PRAGMA foreign_keys=OFF;\n";
  for (const auto& [item, primary] : primary_of)
    sql += fmt::format("UPDATE items SET companion_of={} WHERE id={};\n", primary, item);
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 1100u);
  for (const Case& c : cases)
    EXPECT_EQ(texts(target(), fmt::format("SELECT COALESCE(p.rel_path,'-') FROM items i LEFT JOIN items p "
                                          "ON p.id=i.companion_of WHERE i.rel_path='f{}.jpg'",
                                          c.item)),
              std::vector<std::string>{c.want})
        << c.item;
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE companion_of IS NOT NULL"), 4);
}

// A matched item takes the source's link only when it has no primary, so
// that a merge run again links what a cut-short one added; a primary it has
// stays.
TEST_F(MergeTest, AMatchedItemWithoutAPrimaryTakesTheSourcesLink) {
  exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n" +
                     item_sql(1, 1, "a.jpg", "path_key", "'a.jpg'") +
                     item_sql(2, 1, "RAW/a.cr3", "path_key", "'RAW/a.cr3'") +
                     item_sql(3, 1, "b.raw", "path_key", "'b.raw'") +
                     item_sql(4, 1, "b.jpg", "path_key,companion_of", "'b.jpg',3"));
  make_source(
      source(), kSchemaVersion,
      "PRAGMA foreign_keys=OFF;\nINSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n" +
          item_sql(1, 1, "a.jpg", "companion_of", "2") + item_sql(2, 1, "RAW/a.cr3") +
          item_sql(3, 1, "b.jpg", "companion_of", "4") + item_sql(4, 1, "b.dng"));
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_merged, 3u);
  EXPECT_EQ(texts(target(),
                  "SELECT i.rel_path || ' -> ' || p.rel_path FROM items i JOIN items p ON p.id=i.companion_of "
                  "ORDER BY i.rel_path"),
            (std::vector<std::string>{"a.jpg -> RAW/a.cr3", "b.jpg -> b.raw"}));
}

// Another program removes a folder while the merge runs: after the first
// page (one of the merge's folders, with what it holds), or after the last
// (before the companions and virtual folders). The merge ends naming the
// cause, and its report says what it had written until then.
TEST_F(MergeTest, AFolderRemovedDuringTheMergeEndsItWithWhatItWrote) {
  constexpr int kItems = 1300;  // three pages: folder a holds the first 700, b the rest
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/a','a',1),(2,'/s/b','b',1);\n"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Album',1);\n";
  for (int i = 1; i <= kItems; ++i)
    sql += item_sql(i, i <= 700 ? 1 : 2, fmt::format("p{}.jpg", i), "companion_of", i % 100 == 0 ? "1" : "NULL") +
           (i % 50 == 0 ? fmt::format("INSERT INTO vfolder_items VALUES(1,{});\n", i) : "");
  struct Case {
    const char* what;
    std::uint64_t removed_at;  // the progress call after which a folder goes
    const char* folder;
    std::uint64_t added;      // what the report says was written
    std::int64_t items_left;  // what the library holds after
  };
  const Case cases[] = {
      {"after the first page", 500, "/s/a", 500, 0},
      {"after the last page", kItems, "/s/b", kItems, 700},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir / "t");
    const fs::path path = dir / "t" / "target.sqlite";
    auto lib = open_library(path, kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const fs::path src = dir / "src.sqlite";
    make_source(src, kSchemaVersion, sql);
    bool removed = false;
    const MergeOutcome out = merge_library_reporting(threads_, **lib, src, [&](std::uint64_t done, std::uint64_t) {
      if (removed || done != c.removed_at) return;
      removed = true;
      auto other = writer_connection(path);
      exec(other, "PRAGMA foreign_keys=ON; DELETE FROM folders WHERE path='" + std::string(c.folder) + "'");
    });
    ASSERT_TRUE(removed);
    ASSERT_TRUE(out.failed) << out.report.items_added << " added, " << out.report.errors.size() << " lines";
    EXPECT_EQ(out.failed->display(), "not found: a folder was removed during the merge");
    EXPECT_EQ(out.report.items_added, c.added);
    EXPECT_EQ(out.report.source_folders.size(), 2u);
    EXPECT_EQ(out.report.vfolders, 0u);
    EXPECT_EQ(out.report.errors, std::vector<std::string>{});
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM items"), c.items_left);
    EXPECT_EQ(scalar(**lib, "SELECT COUNT(*) FROM folders"), 1);
  }
}

}  // namespace
}  // namespace marlun
