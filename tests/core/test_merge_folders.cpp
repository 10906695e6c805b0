// What a merge makes of the source's folders, tags, virtual folders with
// their locks and what those hide, smart folders and tag groups.
#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/merge/merge_steps.hpp"
#include "tests/core/merge_fixture.hpp"

namespace marlun {
namespace {

using namespace merge_test;

// ---- Folders ----

TEST_F(MergeTest, FolderStepMatchesByComponents) {
  // want_map names the target folder by its path, not its id, because the ids differ from case to
  // case.
  struct Case {
    std::vector<std::string> target;
    std::vector<MergeFolderRow> source;
    std::optional<std::string> legacy;
    std::vector<std::pair<std::int64_t, std::string>> want_map;  // source id -> (target path, prefix) as "path|prefix"
    std::vector<std::string> want_errors;
    std::size_t want_created;
  };
  auto row = [](std::int64_t id, std::string path, std::string kind = "dir") {
    return MergeFolderRow{id, path, "n", kind, std::nullopt, "local", std::nullopt};
  };
  // A source folder at or below a target folder maps to it with the rest of the path as prefix,
  // ending in a slash: /p//Photos/./2020/Jan/ loses its empty and dot parts and gives 2020/Jan/
  // under /p/Photos. One that contains a folder already there is skipped, so order counts: /e/A
  // then /e/A/B makes one folder, the reverse makes /e/A/B and an error. Comparing whole
  // components keeps /p/Pho from taking in /p/Photos.
  const Case cases[] = {
      {{"/p/Photos"}, {row(1, "/p/Photos/2020")}, {}, {{1, "/p/Photos|2020/"}}, {}, 0},
      {{"/p/Photos"}, {row(1, "/p//Photos/./2020/Jan/")}, {}, {{1, "/p/Photos|2020/Jan/"}}, {}, 0},
      {{"/p/Photos/2020"},
       {row(1, "/p/Photos")},
       {},
       {},
       {"folder /p/Photos: contains /p/Photos/2020 already in this library, skipped"},
       0},
      {{}, {row(1, "/e/A"), row(2, "/e/A/B")}, {}, {{1, "/e/A|"}, {2, "/e/A|B/"}}, {}, 1},
      {{},
       {row(1, "/e/A/B"), row(2, "/e/A")},
       {},
       {{1, "/e/A/B|"}},
       {"folder /e/A: contains /e/A/B already in this library, skipped"},
       1},
      {{},
       {row(1, "Photos"), row(2, "/p/Photos/../Other")},
       {},
       {},
       {"folder Photos: unsafe path, skipped", "folder /p/Photos/../Other: unsafe path, skipped"},
       0},
      // Letter case makes another folder; a backslash is a name character.
      {{"/p/Photos"},
       {row(1, "/p/photos/2020"), row(2, "/p/Photos\\2020")},
       {},
       {{1, "/p/photos/2020|"}, {2, "/p/Photos\\2020|"}},
       {},
       2},
      {{"/p/Photos"}, {row(1, "/p/Photos")}, {}, {{1, "/p/Photos|"}}, {}, 0},
      {{"/p/Pho"}, {row(1, "/p/Photos")}, {}, {{1, "/p/Photos|"}}, {}, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(n++);
    // All cases share one target, so its folders are cleared and the merge state starts empty each
    // time; leftovers would change what the next case matches.
    exec(target(), "DELETE FROM folders;");
    for (const auto& p : c.target)
      exec(target(), fmt::format("INSERT INTO folders(path,name,added_at_ms) VALUES('{}','x',1);", p));
    MergeState state;
    ASSERT_TRUE(merge_source_folders(target(), c.source, c.legacy, state));
    EXPECT_EQ(state.report.errors, c.want_errors);
    EXPECT_EQ(state.report.source_folders.size(), c.want_created);
    EXPECT_EQ(state.folders.size(), c.want_map.size());
    for (const auto& [id, want] : c.want_map) {
      ASSERT_TRUE(state.folders.contains(id)) << id;
      const auto& m = state.folders.at(id);
      const auto path = texts(target(), fmt::format("SELECT path FROM folders WHERE id={}", m.id));
      ASSERT_EQ(path.size(), 1u);
      EXPECT_EQ(path[0] + "|" + m.prefix, want);
    }
  }
}

TEST_F(MergeTest, FolderKinds) {
  // Source kind, then the kind it gets. The step is told that legacy is a second name for import;
  // a kind that is neither becomes dir, so bookmarks and other lose theirs.
  const std::pair<const char*, const char*> cases[] = {
      {"import", "import"}, {"legacy", "import"}, {"bookmarks", "dir"}, {"dir", "dir"}, {"other", "dir"}};
  std::vector<MergeFolderRow> rows;
  for (std::size_t i = 0; i < std::size(cases); ++i)
    rows.push_back(MergeFolderRow{static_cast<std::int64_t>(i + 1), fmt::format("/k/{}", i), "n", cases[i].first, "vk",
                                  "usb", "V"});
  MergeState state;
  ASSERT_TRUE(merge_source_folders(target(), rows, std::string("legacy"), state));
  std::vector<std::string> want;
  for (const auto& c : cases) want.push_back(c.second);
  EXPECT_EQ(texts(target(), "SELECT kind FROM folders ORDER BY id"), want);
  EXPECT_EQ(texts(target(), "SELECT volume_key || volume_kind || volume_name FROM folders LIMIT 1"),
            std::vector<std::string>{"vkusbV"});
}

TEST_F(MergeTest, TagsAreMatchedWithoutLetterCaseAndOnlyGainStars) {
  // kept is starred here and not in the source, beach the other way round: a star may be added by
  // the merge but not taken away.
  exec(target(), "INSERT INTO tags(name,starred) VALUES('beach',0),('kept',1);");
  make_source(source(), kSchemaVersion, "INSERT INTO tags(name,starred) VALUES('Beach',1),('Sunset',0),('Kept',0);");
  auto r = merge();
  ASSERT_TRUE(r);
  // Only Sunset counts as added; Beach and Kept meet tags that exist, which keep the target's
  // spelling.
  EXPECT_EQ(r->tags, 1u);
  EXPECT_EQ(texts(target(), "SELECT name || starred FROM tags ORDER BY id"),
            (std::vector<std::string>{"beach1", "kept1", "Sunset0"}));
}

// ---- Virtual folders, smart folders, tag groups ----

TEST_F(MergeTest, VirtualFoldersOrdersParentsAndImportIds) {
  // Ids 1 to 5 and sort orders 0 to 4 are taken, so what the merge adds starts at id 6 and order
  // 5.
  exec(target(),
       "INSERT INTO vfolders(name,sort_order,created_ms,import_id) VALUES('t0',0,1,'taken'),('t1',1,1,NULL),"
       "('t2',2,1,NULL),('t3',3,1,NULL),('t4',4,1,NULL);");
  // orphan names a parent that does not exist, cyc1 and cyc2 name each other, and below orphan and
  // below cycle hang from them: none can be reached from a top folder, so all five are skipped.
  // Foreign keys are off so that such rows can be written.
  make_source(source(), kSchemaVersion,
              "INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms,import_id) VALUES"
              "(1,NULL,'a',0,1,'taken'),(2,NULL,'b',1,1,'free'),(3,NULL,'c',-3,1,'other'),"
              "(4,1,'child',9,1,NULL);\n"
              "PRAGMA foreign_keys=OFF;\n"
              "INSERT INTO vfolders(id,parent_id,name,sort_order,created_ms) VALUES(10,99,'orphan',0,1),"
              "(11,10,'below orphan',0,1),(12,13,'cyc1',0,1),(13,12,'cyc2',0,1),(14,13,'below cycle',0,1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->vfolders, 3u);
  EXPECT_EQ(r->errors, (std::vector<std::string>{"virtual folder orphan: parent missing or cyclic, skipped",
                                                 "virtual folder below orphan: parent missing or cyclic, skipped",
                                                 "virtual folder cyc1: parent missing or cyclic, skipped",
                                                 "virtual folder cyc2: parent missing or cyclic, skipped",
                                                 "virtual folder below cycle: parent missing or cyclic, skipped"}));
  // A top folder's order is added to the first free one, 5: b has 1 and gets 6, while c has -3,
  // which counts as 0, and gets 5. child lies inside another folder and keeps its 9. Having no
  // import id, it gets a mark made by the merge that ends in its source id, 4.
  EXPECT_EQ(texts(target(),
                  "SELECT name || ':' || sort_order || ':' || COALESCE(import_id,'-') FROM vfolders "
                  "WHERE id>5 ORDER BY id"),
            (std::vector<std::string>{"b:6:free", "c:5:other", "child:9:merge:1:4"}));
  // "a" carries the mark of the target's "t0": it is that folder, and its child goes there.
  EXPECT_EQ(scalar(target(),
                   "SELECT p.name='t0' FROM vfolders c JOIN vfolders p ON p.id=c.parent_id "
                   "WHERE c.name='child'"),
            1);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolders WHERE name='a'"), 0);
}

TEST_F(MergeTest, ALockedVirtualFolderArrivesLockedWithWhatItHides) {
  // secret.jpg is in the locked Vault, deep.jpg in Inner below it and both.jpg in Vault and Public
  // at once. The lock is stored as unlocked in the source, yet must arrive closed, as the 0 at the
  // end of the expected row shows.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "open.jpg") +
                  item_sql(2, 1, "secret.jpg", "note", "'private'") + item_sql(3, 1, "deep.jpg") +
                  item_sql(4, 1, "both.jpg") +
                  "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),(2,1,'Inner',1),"
                  "(3,NULL,'Public',1);\n"
                  "INSERT INTO vfolder_items VALUES(1,2),(2,3),(3,1),(3,4),(1,4);\n"
                  "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(1,'$argon2id$x','the hint',1);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 4u);
  EXPECT_EQ(texts(target(),
                  "SELECT v.name || '|' || l.hash || '|' || l.hint || '|' || l.unlocked FROM vfolder_locks l "
                  "JOIN vfolders v ON v.id=l.vfolder_id"),
            std::vector<std::string>{"Vault|$argon2id$x|the hint|0"});
  // LOCK_EXCLUSION_SQL is a condition on the item of the query around it, and the queries here
  // that use it all alias items as i.
  const std::string visible =
      "SELECT rel_path FROM items i WHERE " + std::string(LOCK_EXCLUSION_SQL) + " ORDER BY rel_path";
  // One locked folder is enough to hide an item: both.jpg stays hidden although Public has it too.
  EXPECT_EQ(texts(target(), visible), std::vector<std::string>{"open.jpg"});
  EXPECT_EQ(texts(target(),
                  "SELECT v.name FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id "
                  "JOIN items i ON i.id=vi.item_id WHERE i.rel_path='deep.jpg'"),
            std::vector<std::string>{"Inner"});
}

// A photo both libraries index, hidden in the source by a closed lock: the
// target's visible item must not take anything of it, and stays visible.
TEST_F(MergeTest, AHiddenSourceItemAddsNothingToTheTargetsItem) {
  struct Case {
    std::string rel, cols, vals;
    std::string check;  // on the target item, after the merge
    std::string want;
  };
  // Two rows use a rel that came before, with no columns, to check the same item from another
  // side. The row that fills the columns has to come first, as only the first for a rel makes the
  // item.
  const Case cases[] = {
      {"note.jpg", "note", "'secret note'", "note", ""},
      {"title.jpg", "title", "'secret title'", "COALESCE(title,'')", ""},
      {"url.jpg", "url", "'https://secret'", "url", ""},
      {"rating.jpg", "rating", "5", "rating", "0"},
      {"label.jpg", "label", "'red'", "COALESCE(label,'')", ""},
      {"tagged.jpg", "", "", "(SELECT COUNT(*) FROM item_tags WHERE item_id=i.id)", "0"},
      {"commented.jpg", "", "", "(SELECT COUNT(*) FROM comments WHERE item_id=i.id)", "0"},
      {"tagged.jpg", "", "", "(SELECT COUNT(*) FROM vfolder_items WHERE item_id=i.id)", "0"},
      {"note.jpg", "", "", "(SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'secret' AND rowid=i.id)", "0"},
  };
  std::string target_sql = "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n";
  std::string source_sql = target_sql;
  std::set<std::string> rels;
  for (const Case& c : cases) {
    if (!rels.insert(c.rel).second) continue;
    // The count after the insert serves as the id, so each item has the same id in both libraries
    // and in the Vault's member list.
    const int id = static_cast<int>(rels.size());
    target_sql += item_sql(id, 1, c.rel);
    source_sql += item_sql(id, 1, c.rel, c.cols, c.vals) +
                  fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", id);
  }
  exec(target(), target_sql);
  source_sql +=
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n"
      "INSERT INTO tags(id,name) VALUES(1,'secret');\n"
      "INSERT INTO item_tags(item_id,tag_id) SELECT id,1 FROM items WHERE rel_path='tagged.jpg';\n"
      "INSERT INTO comments(item_id,text,created_ms) SELECT id,'secret words',5 FROM items "
      "WHERE rel_path='commented.jpg';\n";
  make_source(source(), kSchemaVersion, source_sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), static_cast<std::int64_t>(rels.size()));
  for (const Case& c : cases) {
    // The lock condition in the query also checks that the item is still visible: a hidden one
    // would return no row and differ from the single wanted value.
    const auto got = texts(target(), fmt::format("SELECT {} FROM items i WHERE rel_path='{}' AND {}", c.check, c.rel,
                                                 std::string(LOCK_EXCLUSION_SQL)));
    EXPECT_EQ(got, std::vector<std::string>{c.want}) << c.rel << ": " << c.check;
  }
  // The lock still arrives, over an empty folder.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolder_locks"), 1);
}

TEST_F(MergeTest, HiddenItemsWhoseLockCannotComeAreLeftOut) {
  // The locked folder's parent is missing: the folder is skipped, and its
  // items must not arrive without it.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "h.jpg") +
                  "PRAGMA foreign_keys=OFF;\n"
                  "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,77,'Vault',1);\n"
                  "INSERT INTO vfolder_items VALUES(1,1);\n"
                  "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n");
  // A folder that cannot come does not fail the merge; it is the counts below that show h.jpg was
  // held back.
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 0);
}

// Each page is read while the one before it is written: what a lock hides
// is gathered from every page, with its tags and comments.
TEST_F(MergeTest, HiddenItemsOfEveryPageArriveWithTheirLock) {
  constexpr int kItems = 1300, kEvery = 97;  // three pages, hidden items in each
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n"
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n"
      "INSERT INTO tags(id,name) VALUES(1,'kept'),(2,'secret');\n";
  // Counts the multiples of 97 up to 1300, which are 13, from 97 to 1261: five on each of the
  // first two pages of 500 and three on the last.
  int hidden = 0;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
    const bool locked = i % kEvery == 0;
    sql += fmt::format("INSERT INTO item_tags(item_id,tag_id) VALUES({},{});\n", i, locked ? 2 : 1);
    // Every tenth item and every hidden one has a comment. 970 is both, so the total is 130 + 13 -
    // 1 = 142, which the formula below works out with kItems / (10 * kEvery) = 1.
    if (i % 10 == 0 || locked)
      sql += fmt::format("INSERT INTO comments(item_id,text,created_ms) VALUES({},'words {}',{});\n", i, i, i);
    if (locked) {
      sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", i);
      ++hidden;
    }
  }
  make_source(source(), kSchemaVersion, sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems));
  const std::string in_vault =
      "FROM items i JOIN vfolder_items vi ON vi.item_id=i.id JOIN vfolders v ON v.id=vi.vfolder_id "
      "WHERE v.name='Vault'";
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) " + in_vault), hidden);
  // The number is cut from the path: p97.jpg from its second character is 97.jpg, which SQLite
  // casts to 97 by its leading digits.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) " + in_vault + " AND CAST(substr(i.rel_path,2) AS INTEGER) % 97 = 0"),
            hidden);
  // Each hidden item with its own tag and comment, nothing of it on another.
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                   "JOIN items i ON i.id=it.item_id WHERE t.name='secret' AND i.id IN (SELECT i.id " +
                       in_vault + ")"),
            hidden);
  // Same count without the Vault condition: together with the one above it shows that no visible
  // item has the secret tag.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE t.name='secret'"),
            hidden);
  // For p970.jpg, 8 characters long, substr takes 3 from the second one, 970, and the comment must
  // read words 970. The total that follows rules out comments on the wrong item.
  EXPECT_EQ(scalar(target(),
                   "SELECT COUNT(*) FROM comments c JOIN items i ON i.id=c.item_id "
                   "WHERE c.text = 'words ' || substr(i.rel_path, 2, length(i.rel_path) - 5)"),
            kItems / 10 + hidden - kItems / (10 * kEvery));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM comments"), kItems / 10 + hidden - kItems / (10 * kEvery));
  const std::string visible = "SELECT COUNT(*) FROM items i WHERE " + std::string(LOCK_EXCLUSION_SQL);
  EXPECT_EQ(scalar(target(), visible), kItems - hidden);
  // Hidden items have their search rows as well, so this counts all 1300.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), kItems);
}

// What a lock hides arrives with the folders in one transaction: a hidden
// row that fails to write costs only itself there, as on a page of its own.
TEST_F(MergeTest, AHiddenRowThatFailsToWriteCostsOnlyItself) {
  constexpr int kItems = 1200, kHidden = 700;  // the hidden ones fill two pages
  std::string sql =
      "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n"
      "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Vault',1),(2,NULL,'Open',1);\n"
      "INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(1,'h','');\n";
  // Will hold 3, 501 and 699: one on the first page of 500 and two on the second, at its start and
  // near its end.
  std::set<int> bad;
  for (int i = 1; i <= kItems; ++i) {
    sql += item_sql(i, 1, fmt::format("p{}.jpg", i));
    if (i <= kHidden) sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(1,{});\n", i);
    if (i % 3 == 0) sql += fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(2,{});\n", i);
    if (i == 3 || i == 501 || i == 699) bad.insert(i);  // each hidden and in the open folder too
  }
  const FailingRows failing = failing_rows(bad, "p{}.jpg");
  make_source(source(), kSchemaVersion, sql + loosen_items(false) + failing.sql);
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // A fatal check inside a helper ends only the helper; the wrapper stops the test as well.
  ASSERT_NO_FATAL_FAILURE(expect_errors_starting(r->errors, failing.errors));
  EXPECT_EQ(r->vfolders, 2u);
  EXPECT_EQ(r->items_added, static_cast<std::uint64_t>(kItems - bad.size()));
  const auto members_of = [&](const char* name) {
    return scalar(target(), fmt::format("SELECT COUNT(*) FROM vfolder_items vi JOIN vfolders v ON v.id=vi.vfolder_id "
                                        "WHERE v.name='{}'",
                                        name));
  };
  // 700 - 3 = 697 in Vault and 1200 / 3 - 3 = 397 in Open: a failed row takes its memberships in
  // both folders with it and nothing more.
  EXPECT_EQ(members_of("Vault"), static_cast<std::int64_t>(kHidden - bad.size()));
  EXPECT_EQ(members_of("Open"), static_cast<std::int64_t>(kItems / 3 - bad.size()));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT (" + std::string(LOCK_EXCLUSION_SQL) + ")"),
            static_cast<std::int64_t>(kHidden - bad.size()));
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items_fts"), static_cast<std::int64_t>(kItems - bad.size()));
}

// Each copy of a virtual folder carries its source's mark, so a library
// merged twice finds its copies and adds none: the one copy of each folder
// holds its members, also those a lock hides, which the second merge finds
// already in the target.
TEST_F(MergeTest, MergedTwiceEveryVirtualFolderHasOneCopyWithItsMembers) {
  constexpr int kItems = 700;
  const LockedTrees source_trees = locked_trees(kItems);
  const auto& want = source_trees.want;
  make_source(source(), kSchemaVersion, source_trees.sql);
  const auto folders = static_cast<std::uint64_t>(source_trees.folders);

  auto first = merge();
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->items_added, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(first->vfolders, folders);
  // The highest id after the first merge fixes the range of copies, so the second check reads the
  // same folders again; the total count in between shows that none was added beyond it.
  const std::int64_t first_last = scalar(target(), "SELECT MAX(id) FROM vfolders");
  EXPECT_EQ(vfolder_copies(target(), 0, first_last), want);

  auto second = merge();
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->errors, std::vector<std::string>{});
  EXPECT_EQ(second->items_added, 0u);
  // Every item, hidden ones too, is found again, so all 700 count as merged and none as added.
  EXPECT_EQ(second->items_merged, static_cast<std::uint64_t>(kItems));
  EXPECT_EQ(second->vfolders, 0u);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolders"), static_cast<std::int64_t>(folders));
  // Equal counts mean that no folder has more than one lock.
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM vfolder_locks"),
            scalar(target(), "SELECT COUNT(DISTINCT vfolder_id) FROM vfolder_locks"));
  // The copies are as they were, and what the locks hide stays hidden.
  EXPECT_EQ(vfolder_copies(target(), 0, first_last), want);
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items i WHERE NOT (" + std::string(LOCK_EXCLUSION_SQL) + ")"),
            static_cast<std::int64_t>(source_trees.hidden.size()));
}

TEST(SmartRules, FolderRulesPointAtTheCopiedFolders) {
  const std::unordered_map<std::int64_t, std::int64_t> map{{12, 40}, {3, 4}};
  struct Case {
    const char* in;
    const char* out;
    std::uint64_t lost;
  };
  // A folders rule is changed for is and isNot, not for contains. 12 becomes 40; an id not in the
  // map, such as 7 or -5, or one given as text becomes -1 and counts as lost. A rule inside a
  // nested group is reached as well, and a value without rules is left as it is.
  const Case cases[] = {
      {R"({"kind":"rule","field":"folders","op":"is","value":12})",
       R"({"field":"folders","kind":"rule","op":"is","value":40})", 0},
      {R"({"kind":"rule","field":"folders","op":"isNot","value":7})",
       R"({"field":"folders","kind":"rule","op":"isNot","value":-1})", 1},
      {R"({"kind":"rule","field":"folders","op":"is","value":"12"})",
       R"({"field":"folders","kind":"rule","op":"is","value":-1})", 1},
      {R"({"kind":"rule","field":"folders","op":"contains","value":12})",
       R"({"field":"folders","kind":"rule","op":"contains","value":12})", 0},
      {R"({"kind":"rule","field":"rating","op":"is","value":3})",
       R"({"field":"rating","kind":"rule","op":"is","value":3})", 0},
      {R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":3},)"
       R"({"kind":"group","children":[{"kind":"rule","field":"folders","op":"is","value":-5}]}]})",
       R"({"children":[{"field":"folders","kind":"rule","op":"is","value":4},)"
       R"({"children":[{"field":"folders","kind":"rule","op":"is","value":-1}],"kind":"group"}],"kind":"group"})",
       1},
      {R"({"kind":"group"})", R"({"kind":"group"})", 0},
      {R"([1,2])", R"([1,2])", 0},
  };
  for (const Case& c : cases) {
    auto v = json::parse_value(c.in);
    ASSERT_TRUE(v) << c.in;
    // The rules are changed in place, so this has to run before the text is written. The writer
    // puts keys in alphabetical order, hence the different order in the expected text.
    EXPECT_EQ(remap_smart_rule_folders(*v, map), c.lost) << c.in;
    EXPECT_EQ(json::to_text(*v), c.out) << c.in;
  }
}

TEST_F(MergeTest, SmartFoldersAndTagGroups) {
  // Clients has no colour, to be filled from the source's blue; Colored has one, which must win
  // over green.
  exec(target(),
       "INSERT INTO tag_groups(name,color,sort_order) VALUES('Clients',NULL,0),('Colored','red',1);\n"
       "INSERT INTO smart_folders(name,created_ms,sort_order) VALUES('mine',1,2);");
  // The groups match without letter case. Of the smart folders, one points to a folder that is
  // copied, one to 7, which does not exist, and one holds text that is not JSON.
  make_source(source(), kSchemaVersion,
              "INSERT INTO vfolders(id,name,created_ms) VALUES(12,'v',1);\n"
              "INSERT INTO smart_folders(id,parent_id,name,is_group,rules_json,sort_order,created_ms) VALUES"
              "(1,NULL,'grp',1,NULL,0,1),"
              "(2,1,'to v',0,'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":12}',3,1),"
              "(3,NULL,'lost',0,'{\"kind\":\"rule\",\"field\":\"folders\",\"op\":\"is\",\"value\":7}',0,1),"
              "(4,NULL,'bad json',0,'{not json',0,1);\n"
              "INSERT INTO tags(id,name) VALUES(1,'a'),(2,'b');\n"
              "INSERT INTO tag_groups(id,name,color,sort_order) VALUES(1,'clients','blue',0),(2,'colored','green',0),"
              "(3,'Fresh',NULL,2);\n"
              "INSERT INTO tag_group_members VALUES(1,1),(3,2);\n");
  auto r = merge();
  ASSERT_TRUE(r) << r.error().display();
  // lost and bad json are copied too: a lost rule is reported, and rules that do not parse are
  // taken over as they stand, without an error.
  EXPECT_EQ(r->smart_folders, 4u);
  EXPECT_EQ(r->errors,
            std::vector<std::string>{"smart folder lost: 1 rule(s) pointed at a virtual folder that was not copied"});
  // The copied folder's id is looked up, since the rule of to v must now name it instead of 12.
  const std::int64_t v = scalar(target(), "SELECT id FROM vfolders WHERE name='v'");
  // The top folders have order 0 and are placed after mine at 2, so all three get 3; to v lies
  // inside grp and keeps its own 3.
  EXPECT_EQ(
      texts(target(),
            "SELECT name || ':' || sort_order || ':' || COALESCE(rules_json,'-') FROM smart_folders "
            "ORDER BY id"),
      (std::vector<std::string>{
          "mine:2:-", "grp:3:-",
          fmt::format("to v:3:{{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"is\",\"value\":{}}}", v),
          "lost:3:{\"field\":\"folders\",\"kind\":\"rule\",\"op\":\"is\",\"value\":-1}", "bad json:3:{not json"}));
  // Fresh had order 2 and the first free one is 2, which makes 4. Matched groups keep their order
  // and spelling.
  EXPECT_EQ(
      texts(target(), "SELECT name || ':' || COALESCE(color,'-') || ':' || sort_order FROM tag_groups ORDER BY id"),
      (std::vector<std::string>{"Clients:blue:0", "Colored:red:1", "Fresh:-:4"}));
  EXPECT_EQ(texts(target(),
                  "SELECT g.name || '=' || t.name FROM tag_group_members m JOIN tag_groups g ON "
                  "g.id=m.group_id JOIN tags t ON t.id=m.tag_id ORDER BY g.id"),
            (std::vector<std::string>{"Clients=a", "Fresh=b"}));
}

TEST_F(MergeTest, FailingTagGroupStepKeepsEverythingBefore) {
  // Dropping the table makes the read of the tag group members fail, after the items were written.
  make_source(source(), kSchemaVersion,
              "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1);\n" + item_sql(1, 1, "a.jpg") +
                  "DROP TABLE tag_group_members;\n");
  auto r = merge();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().display().starts_with("sqlite: ")) << r.error().display();
  EXPECT_EQ(scalar(target(), "SELECT COUNT(*) FROM items"), 1);
  // The merge reports the failure but does not undo the earlier steps, and the one backup file is
  // left in place.
  EXPECT_EQ(files_starting(tmp_ / "t", "backup-merge-").size(), 1u);
}

}  // namespace
}  // namespace marlun
