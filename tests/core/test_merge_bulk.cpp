// Pages whose new items are copied inside SQLite from the attached source,
// against pages taken row by row.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/merge/item_merge.hpp"
#include "tests/core/merge_fixture.hpp"

namespace marlun {
namespace {

using namespace merge_test;

// ---- New items copied from the attached source ----

// Pages whose new items are copied inside SQLite end as pages taken row by
// row, whatever a row's outcome: the same items with the same ids, tags,
// comments, companion links, memberships, search rows and report, pages
// that fail or that hold rows which meet one another included.
TEST_F(MergeTest, PagesCopiedFromTheAttachedSourceEndAsPagesTakenRowByRow) {
  const fs::path disk = tmp_ / "disk";
  fs::create_directories(disk);
  testing::write_file(disk / "here.jpg", "x");
  const std::string folders =
      fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1),(2,'{}','disk',1);\n",
                  disk.string());
  // The target's taken.jpg already holds the import id IMP, which n1.jpg in the added and mixed
  // sources also claims. Same.jpg has rating 0 and a note of its own for the source's values to
  // meet.
  const std::string target_base = folders + "INSERT INTO tags(id,name) VALUES(1,'travel');\n" +
                                  item_sql(1, 1, "Same.jpg", "path_key,note,rating", "'Same.jpg','A',0") +
                                  item_sql(2, 1, "taken.jpg", "path_key,import_id", "'taken.jpg','IMP'") +
                                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5);\n";
  // Both scripts default to empty. breakage goes to the source, after loosen_items; target_sql
  // goes to the target after target_base, so its item ids start at 3.
  struct Case {
    const char* what;
    std::string source_sql;
    std::string breakage = "";  // run after the items are loosened
    std::string target_sql = "";
  };
  // Ids 7 to 9 differ from the target's, where travel is tag 1: a copy that took over tag ids
  // unmapped would link items to the wrong tags.
  const std::string tags = "INSERT INTO tags(id,name) VALUES(7,'Travel'),(8,'New'),(9,'Mới');\n";
  const std::string added =
      folders + tags + item_sql(2, 1, "n1.jpg", "import_id,note", "'IMP','từ khoá'") +
      item_sql(3, 1, "n2.jpg", "import_id,title,url", "'FREE','Tiêu đề','https://x'") + item_sql(4, 1, "n3.jpg") +
      "INSERT INTO item_tags VALUES(2,9),(2,8),(3,7),(4,7),(4,8);\n"
      "INSERT INTO comments(item_id,text,created_ms) VALUES(2,'lời',2),(2,'lời',2),(3,'sau',3);\n";
  // Rows 1 and 2 have a counterpart with the usual path key, while the target's bypath.jpg carries
  // a different key and is matched by its path. The comment hello at 5 is one the target has; the
  // one at 6 differs in its time alone.
  const std::string matched = folders + tags +
                              item_sql(1, 1, "Same.jpg", "note,label,title,url", "'  B  ','red','  T ','https://y'") +
                              item_sql(2, 1, "taken.jpg", "note", "'A'") + item_sql(3, 1, "bypath.jpg", "rating", "3") +
                              "INSERT INTO item_tags VALUES(1,7),(1,8),(2,9);\n"
                              "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'hello',6),"
                              "(1,'new',1),(2,'lời',2);\n";
  // The target's lock hides vault.jpg; the source's lock hides Same.jpg,
  // vault.jpg and secret.jpg, and open.jpg is in a folder of its own.
  const std::string target_lock =
      item_sql(3, 1, "vault.jpg", "path_key", "'vault.jpg'") +
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'Két',1);\nINSERT INTO vfolder_items VALUES(1,3);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n";
  // Same.jpg and vault.jpg sit in the locked Vault and secret.jpg in Inner below it, so the lock
  // has to reach down the tree. vault.jpg is also a member of Open, which has no lock.
  const std::string hidden = folders + tags + item_sql(1, 1, "Same.jpg", "rating,note", "5,'hidden note'") +
                             item_sql(2, 1, "vault.jpg", "note", "'v'") + item_sql(3, 1, "secret.jpg", "rating", "2") +
                             item_sql(4, 1, "open.jpg") +
                             "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),"
                             "(2,1,'Inner',1),(3,NULL,'Open',1);\n"
                             "INSERT INTO vfolder_items VALUES(1,1),(1,2),(2,3),(3,4),(3,2);\n"
                             "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h2','hint');\n"
                             "INSERT INTO item_tags VALUES(1,8),(3,9);\n"
                             "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'secret',1),(3,'kín',2);\n";
  // The stored flags say the opposite of the disk: here.jpg exists but is marked missing, gone.jpg
  // does not exist and is marked present. lost.jpg is in the folder rel, whose path is not
  // absolute.
  const std::string missing = folders + "INSERT INTO folders(id,path,name,added_at_ms) VALUES(3,'rel','r',1);\n" +
                              item_sql(1, 2, "here.jpg", "missing", "1") + item_sql(2, 2, "gone.jpg", "missing", "0") +
                              item_sql(3, 1, "../up.jpg") + item_sql(4, 3, "lost.jpg") + item_sql(5, 2, "sub/x.jpg");
  // Links run ahead to a later row (1 to 2), to an item the target already has (3 to 4), to the
  // row itself (5) and to an id that no row has (999). Rows 7 and 8 both exist in the target
  // through this case's target script; of 9 and 10 only taken.jpg does.
  const std::string companion = folders + "PRAGMA foreign_keys=OFF;\n" + item_sql(1, 1, "r.jpg", "companion_of", "2") +
                                item_sql(2, 1, "r.raw") + item_sql(3, 1, "c.jpg", "companion_of", "4") +
                                item_sql(4, 1, "Same.jpg") + item_sql(5, 1, "self.jpg", "companion_of", "5") +
                                item_sql(6, 1, "far.jpg", "companion_of", "999") +
                                item_sql(7, 1, "a.jpg", "companion_of", "8") + item_sql(8, 1, "RAW/a.cr3") +
                                item_sql(9, 1, "taken.jpg", "companion_of", "10") + item_sql(10, 1, "RAW/taken.cr3");
  const std::string rating = folders + item_sql(1, 1, "Same.jpg", "rating,label,title,url", "4,'red','S','https://s'") +
                             item_sql(2, 1, "rated.jpg", "rating,label,title,url", "5,'green','New','https://n'") +
                             item_sql(3, 1, "zero.jpg", "rating", "0");
  const std::string rated_target =
      item_sql(3, 1, "rated.jpg", "path_key,rating,label,title,url", "'rated.jpg',3,'blue','Old','https://o'") +
      item_sql(4, 1, "zero.jpg", "path_key,rating", "'zero.jpg',2") +
      item_sql(5, 1, "Red.jpg", "path_key", "'Red.jpg'");
  std::string mixed = folders + tags + item_sql(1, 1, "Same.jpg", "note,rating,label", "'B',4,'red'") +
                      item_sql(2, 1, "n1.jpg", "import_id,note", "'IMP','từ khoá'") +
                      item_sql(3, 1, "n2.jpg", "import_id,title", "'FREE','Tiêu đề'") +
                      item_sql(4, 1, "r.jpg", "companion_of", "5") + item_sql(5, 1, "r.raw") +
                      item_sql(6, 1, "c.jpg", "companion_of", "1") + item_sql(7, 1, "self.jpg", "companion_of", "7") +
                      item_sql(8, 1, "../up.jpg") + item_sql(9, 2, "here.jpg") + item_sql(10, 2, "gone.jpg") +
                      item_sql(11, 1, "far.jpg", "companion_of", "999") +
                      "INSERT INTO item_tags VALUES(1,7),(1,8),(2,9),(2,8),(3,7),(9,9);\n"
                      "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'hello',5),(1,'new',1),(2,'lời',2),"
                      "(2,'lời',2),(6,'sau',3),(1,'later',9);\n";
  std::string pages =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/theirs','theirs',1);\n"
      "INSERT INTO tags(id,name) VALUES(1,'one'),(2,'two');\n";
  // 1100 items at 500 to a page make three pages. Row 120, on the first, has an unsafe path. Each
  // 50th item names a companion at (i * 7) % 1100 + 1: 50 points to 351 on its own page, 100 to
  // 701 on the next, and 1100 back to 1 on the first.
  for (int i = 1; i <= 1100; ++i) {
    pages += item_sql(i, 1, i == 120 ? "../out.jpg" : fmt::format("t{}.jpg", i), "note,companion_of",
                      fmt::format("'word{}',{}", i, i % 50 == 0 ? std::to_string((i * 7) % 1100 + 1) : "NULL"));
    pages += fmt::format("INSERT INTO item_tags VALUES({},{});\n", i, i % 3 ? 1 : 2);
    if (i % 5 == 0) pages += fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES({},'c{}',1);\n", i, i);
  }
  // Both failing rows, 633 and 844, fall on the second page, so the first and third stay free of
  // them.
  const std::string bad = failing_rows({633, 844}, "t{}.jpg").sql;
  // The third row becomes a second e.jpg only through the case's breakage, with f.jpg between the
  // two; in the same way h.jpg takes over the import id DUP in the next script.
  const std::string twins = folders + item_sql(1, 1, "e.jpg", "title", "'first'") + item_sql(2, 1, "f.jpg") +
                            item_sql(3, 1, "e-twin.jpg", "note", "'second'");
  const std::string one_import = folders + item_sql(1, 1, "g.jpg", "import_id", "'DUP'") + item_sql(2, 1, "f.jpg") +
                                 item_sql(3, 1, "h.jpg", "import_id", "'OTHER'");
  // The fields are filled by position, so a case with target rows but no breakage needs the empty
  // string in third place.
  const Case cases[] = {
      {"added: new items with tags, comments and import ids, one taken", added},
      {"matched: items by their path key and one by its path take what they lack", matched, "",
       item_sql(3, 1, "bypath.jpg", "path_key", "'an older key'")},
      {"lock-hidden: at a visible item, at an item a lock hides here too, and new", hidden, "", target_lock},
      {"missing: files on disk and not, an unsafe path and a folder not merged", missing},
      {"companion: in the page either way, to a matched item, to itself, to nothing, and a matched item without a "
       "primary",
       companion, "",
       item_sql(3, 1, "a.jpg", "path_key", "'a.jpg'") + item_sql(4, 1, "RAW/a.cr3", "path_key", "'RAW/a.cr3'")},
      {"conflicting rating: the target keeps its rating, label, title and link", rating, "", rated_target},
      {"all of these in one page", mixed},
      {"three pages with failing rows and an unsafe path", pages, bad},
      {"two rows for one file", twins, "UPDATE items SET rel_path='e.jpg' WHERE rel_path='e-twin.jpg';\n"},
      {"two new items with one import id", one_import, "UPDATE items SET import_id='DUP' WHERE id=3;\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::vector<std::string>> dumps[2];
    MergeReport reports[2];
    // keyed is both the way taken and the number of sources expected to be attached: 0 for row by
    // row, 1 for the copy inside SQLite. loosen_items gets it and sets the source up for that way.
    for (int keyed = 0; keyed < 2; ++keyed) {
      // Each run gets a fresh directory, target and source and the same fixed clock, so that ids
      // and times in the two dumps can be compared as they are.
      TempDir dir;
      fs::create_directories(dir / "t");
      auto lib = open_library(dir / "t" / "target.sqlite", kFixedClock);
      ASSERT_TRUE(lib) << lib.error().display();
      exec(**lib, target_base + c.target_sql);
      const fs::path src = dir / "src.sqlite";
      make_source(src, kSchemaVersion, c.source_sql + loosen_items(keyed == 1) + c.breakage);
      std::int64_t attached_at_pages = 0;
      // Every call after a page comes while the pages are still taken, but the last.
      auto r = merge_library_into(threads_, **lib, src, [&](std::uint64_t done, std::uint64_t) {
        // A report with done at 0 is ignored. The maximum is kept because the last call may find
        // the source detached and would overwrite the 1 with 0.
        if (done > 0) attached_at_pages = std::max(attached_at_pages, attached_sources(**lib));
      });
      ASSERT_TRUE(r) << r.error().display();
      // Proves that the two runs really went different ways; otherwise the comparison below could
      // set one way against itself and pass.
      EXPECT_EQ(attached_at_pages, keyed);
      EXPECT_EQ(attached_sources(**lib), 0);
      EXPECT_EQ(writer_count(**lib, "SELECT COUNT(*) FROM temp.sqlite_master"), 0);
      reports[keyed] = *r;
      for (const auto& [table, order] :
           std::initializer_list<std::pair<std::string, std::string>>{{"items", "id"},
                                                                      {"item_tags", "item_id, tag_id"},
                                                                      {"tags", "id"},
                                                                      {"comments", "id"},
                                                                      {"folders", "id"},
                                                                      {"vfolders", "id"},
                                                                      {"vfolder_items", "vfolder_id, item_id"},
                                                                      {"vfolder_locks", "vfolder_id"}})
        dumps[keyed].push_back(dump_table(**lib, table, order));
      // The search rows are dump 8, after the eight tables numbered 0 to 7; the number in a
      // failure message follows this order.
      dumps[keyed].push_back(texts(**lib,
                                   "SELECT rowid||'|'||name_folded||'|'||title_folded||'|'||note_folded||'|'||"
                                   "tags_folded||'|'||url_folded||'|'||comments_folded FROM items_fts ORDER BY rowid"));
    }
    EXPECT_EQ(reports[1], reports[0]);
    for (std::size_t t = 0; t < dumps[0].size(); ++t) EXPECT_EQ(dumps[1][t], dumps[0][t]) << "table " << t;
  }
}

// The items a merge adds carry their names' keys, whether copied inside
// SQLite or taken row by row; the source's own keys (an older library has
// none) are not what counts.
TEST_F(MergeTest, MergedItemsCarryTheirNameKeysCopiedOrRowByRow) {
  for (int keyed = 0; keyed < 2; ++keyed) {
    SCOPED_TRACE(keyed);
    TempDir dir;
    fs::create_directories(dir / "t");
    auto lib = open_library(dir / "t" / "target.sqlite", kFixedClock);
    ASSERT_TRUE(lib) << lib.error().display();
    const fs::path src = dir / "src.sqlite";
    // Every source row gets the key stale, which must not turn up in the target: the merge works
    // the keys out from the names.
    make_source(src, kSchemaVersion,
                "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/Photos','Photos',1);\n" +
                    item_sql(1, 1, "IMG_0001-Edit.JPG") + item_sql(2, 1, "Cưới/Cô Dâu copy.jpg") +
                    item_sql(3, 1, "a.b.tif") + "UPDATE items SET name_key='stale';\n" + loosen_items(keyed == 1));
    auto r = merge_library_into(threads_, **lib, src, [](auto, auto) {});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(r->items_added, 3u);
    EXPECT_EQ(texts(**lib, "SELECT name || '=' || name_key FROM items ORDER BY name"),
              (std::vector<std::string>{"Cô Dâu copy.jpg=co dau", "IMG_0001-Edit.JPG=img_0001", "a.b.tif=a.b"}));
  }
}

// A merge that starts while another has its source attached goes row by row
// and leaves the other's attachment to it.
TEST_F(MergeTest, AMergeDuringAnotherLeavesItsAttachmentAlone) {
  std::string sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/a','a',1);\n";
  for (int i = 1; i <= 1100; ++i) sql += item_sql(i, 1, fmt::format("a{}.jpg", i));
  make_source(source(), kSchemaVersion, sql);
  const fs::path other = tmp_ / "other.sqlite";
  make_source(other, kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/b','b',1);\n" + item_sql(1, 1, "b.jpg"));
  // Empty until the inner merge has run, which both stops it from starting twice and lets the
  // check below tell not run from failed.
  std::optional<Result<MergeReport>> inner;
  auto outer = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    if (done == 0 || inner) return;
    // The inner merge runs to its end inside the outer's progress call, on the same target, and
    // must neither leave a second source attached nor detach the first.
    inner = merge_library_into(threads_, target(), other, [](auto, auto) {});
    EXPECT_EQ(attached_sources(target()), 1);
  });
  ASSERT_TRUE(outer) << outer.error().display();
  ASSERT_TRUE(inner && *inner) << (inner ? (*inner).error().display() : "not run");
  EXPECT_EQ(outer->items_added, 1100u);
  EXPECT_EQ((*inner)->items_added, 1u);
  EXPECT_EQ(outer->errors, std::vector<std::string>{});
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1101);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), 1101);
  EXPECT_EQ(attached_sources(target()), 0);
}

// A page's files are looked at while the page before it is written. A
// folder moved between two pages moves the later page's look with it: the
// items there are found at the folder's new place, not where it was.
TEST_F(MergeTest, MissingFlagsFollowAFolderMovedBetweenPages) {
  const fs::path old_place = tmp_ / "old", new_place = tmp_ / "new";
  fs::create_directories(old_place);
  fs::create_directories(new_place);
  std::string sql =
      fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'{}','s',1);\n", old_place.string());
  constexpr int kItems = 1100;  // three pages
  for (int i = 1; i <= kItems; ++i) {
    const std::string rel = fmt::format("p{}.jpg", i);
    sql += item_sql(i, 1, rel, "missing", "0");
    // On disk at the old place: the first page's files; at the new one: every file.
    if (i <= 500) testing::write_file(old_place / rel, "x");
    // Items 501 to 1100 exist at the new place only, so a look that stayed with the old path would
    // mark them missing and lower the count at the end.
    testing::write_file(new_place / rel, "x");
  }
  make_source(source(), kSchemaVersion, sql);
  bool moved = false;
  auto r = merge_library_into(threads_, target(), source(), [&](std::uint64_t done, std::uint64_t) {
    // Acts after the first page of 500, when the files of the second may already have been looked
    // for at the old path. moved keeps a repeated report of 500 from running the update again.
    if (done != 500 || moved) return;
    moved = true;
    auto w = target().write([&](db::Connection& c) {
      return c.execute("UPDATE folders SET path=? WHERE path=?", new_place.string(), old_place.string());
    });
    EXPECT_TRUE(w) << w.error().display();
  });
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_TRUE(moved);
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items WHERE missing=0"), kItems);
}

// What the copied items hold, beyond being alike in both ways, from a source
// attached under a name full of URI syntax.
TEST_F(MergeTest, CopiedItemsTakeTheirPlaceOnDiskImportIdsAndSearchRows) {
  const fs::path disk = tmp_ / "disk";
  fs::create_directories(disk / "sub");
  testing::write_file(disk / "sub" / "here.jpg", "x");
  // x.jpg already owns IMP, so the source item with that import id has to arrive without it, as
  // NULL in the table below.
  exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/elsewhere','e',1);\n" +
                     item_sql(1, 1, "x.jpg", "import_id", "'IMP'"));
  // A name that would read as a query or an escape in a URI.
  const fs::path src = tmp_ / "a?mode=rw#b%41 c.sqlite";
  // Both missing flags contradict the disk, and the merge must go by the disk: here.jpg comes out
  // as 0 and gone.jpg as 1.
  make_source(src, kSchemaVersion,
              fmt::format("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'{}','disk',1);\n", disk.string()) +
                  item_sql(1, 1, "sub/here.jpg", "import_id,missing", "'IMP',1") +
                  item_sql(2, 1, "gone.jpg", "import_id,missing,note", "'OWN',0,'  mùa thu  '") +
                  "INSERT INTO tags(id,name) VALUES(1,'Phố cổ');\nINSERT INTO item_tags VALUES(2,1);\n"
                  "INSERT INTO comments(item_id,text,created_ms) VALUES(1,'bình luận',1);\n");
  std::int64_t attached_at_pages = 0;
  auto r = merge_library_into(threads_, target(), src, [&](std::uint64_t done, std::uint64_t) {
    if (done > 0) attached_at_pages = std::max(attached_at_pages, attached_sources(target()));
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(attached_at_pages, 1);
  EXPECT_EQ(r->items_added, 2u);
  struct Want {
    const char* rel;
    const char* missing;
    const char* import_id;
    const char* match;  // a search that finds the item
  };
  // binh finds the comment "bình luận" typed without accents; mua AND pho needs the note and the
  // tag name in the same search row.
  const Want wants[] = {
      {"sub/here.jpg", "0", "NULL", "binh"},
      {"gone.jpg", "1", "OWN", "mua AND pho"},
  };
  for (const Want& w : wants) {
    SCOPED_TRACE(w.rel);
    // COALESCE is needed because joining NULL with || makes the whole text NULL.
    EXPECT_EQ(texts(target(), fmt::format("SELECT missing || '|' || COALESCE(import_id,'NULL') FROM items "
                                          "WHERE rel_path='{}'",
                                          w.rel)),
              std::vector<std::string>{fmt::format("{}|{}", w.missing, w.import_id)});
    // items_fts in the MATCH names the hidden column that a full-text table has under its own
    // name, so it still resolves though the table is aliased f.
    EXPECT_EQ(texts(target(), fmt::format("SELECT i.rel_path FROM items_fts f JOIN items i ON i.id=f.rowid "
                                          "WHERE items_fts MATCH '{}'",
                                          w.match)),
              std::vector<std::string>{w.rel});
  }
}

}  // namespace
}  // namespace marlun
