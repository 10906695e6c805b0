/*
 * Checks the helpers a library merge leans on: putting folders in an order where parents come
 * first, picking the tag names an item does not have yet, and counting the tags in use. The
 * ordering answers with positions in its input rather than ids, so expected values are indexes
 * into the links given. One test runs the whole path from inserted rows through collected rows and
 * parent links to an order; the others feed the helpers literal values or a small database. Each
 * test that needs a database opens its own, on disk or in memory, so no state passes between
 * tests.
 */
#include <gtest/gtest.h>

#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/database/merge.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using db::Connection;
using db::SqlValue;

namespace {

using Positions = std::vector<std::size_t>;
// A link without a parent. Its full optional type also lets it stand beside a parent id in a
// conditional expression.
constexpr std::optional<std::int64_t> kRoot = std::nullopt;

// Calls next_new_tag_name until it yields nothing, with `pos` carrying the progress from call to
// call. `lowered` must already hold lower-case names, as only the names being looked up are
// lowered.
std::vector<std::string> all_new_names(const std::vector<std::string>& names,
                                       const std::unordered_set<std::string>& lowered) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (auto n = next_new_tag_name(names, pos, lowered)) out.emplace_back(*n);
  // The call that yields nothing must still consume skipped names at the tail, or the position
  // would stop short of the end.
  EXPECT_EQ(pos, names.size());
  return out;
}

}  // namespace

TEST(OrderParentsFirst, Cases) {
  struct Case {
    const char* what;
    std::vector<ParentLink> links;
    Positions placed;
    Positions unplaced;
  };
  // A link is placed once its parent's id has been placed, earlier in the same pass included. In
  // the mixed case the first pass places only position 3 (id 3); the second places 1 (id 4) and
  // then 5 (id 6), whose parent was placed just before it. The last case comes out as 0, 1, 2, 3
  // for the same reason: without it, position 3 would come before position 2. Cycles and absent
  // parents never become ready, and their descendants stay unplaced with them.
  const Case cases[] = {
      {"empty", {}, {}, {}},
      {"parents first stays in input order", {{1, kRoot}, {2, 1}, {3, 2}}, {0, 1, 2}, {}},
      {"children first take one pass per level", {{3, 2}, {2, 1}, {1, kRoot}}, {2, 1, 0}, {}},
      {"own parent", {{5, 5}}, {}, {0}},
      {"two-node cycle", {{6, 7}, {7, 6}}, {}, {0, 1}},
      {"absent parent and its child", {{9, 8}, {8, 99}, {1, kRoot}}, {2}, {0, 1}},
      {"mixed: what is left keeps input order",
       {{9, 8}, {4, 3}, {5, 5}, {3, kRoot}, {8, 99}, {6, 4}},
       {3, 1, 5},
       {0, 2, 4}},
      {"duplicate ids both placed", {{2, 1}, {2, 1}, {1, kRoot}, {3, 2}}, {2, 0, 1, 3}, {}},
      {"id counts as placed from the first duplicate on", {{1, kRoot}, {2, 1}, {1, 2}, {4, 1}}, {0, 1, 2, 3}, {}},
  };
  for (const auto& c : cases) {
    auto got = order_parents_first(c.links);
    EXPECT_EQ(got.placed, c.placed) << c.what;
    EXPECT_EQ(got.unplaced, c.unplaced) << c.what;
  }
}

TEST(OrderParentsFirst, EveryParentIsPlacedBeforeItsChildren) {
  // A deep chain given leaf first, with a side branch at each level.
  std::vector<ParentLink> links;
  const int depth = 40;
  for (int i = depth; i >= 1; --i) {
    links.push_back({i, i == 1 ? kRoot : std::optional<std::int64_t>(i - 1)});
    // Side branches take ids 1001 to 1040, clear of the chain's 1 to 40, so no id occurs twice
    // among the 80 links.
    links.push_back({1000 + i, i});
  }
  auto got = order_parents_first(links);
  EXPECT_TRUE(got.unplaced.empty());
  ASSERT_EQ(got.placed.size(), links.size());
  std::unordered_set<std::int64_t> seen;
  for (std::size_t p : got.placed) {
    if (links[p].parent) {
      EXPECT_TRUE(seen.contains(*links[p].parent)) << links[p].id;
    }
    // Added only after the check above, so a link cannot count as its own parent.
    seen.insert(links[p].id);
  }
}

TEST(MergeLinks, FolderRowsFromALibraryGiveLinksThatOrder) {
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  // Ids run against the tree: the child has the smaller id.
  ASSERT_TRUE((*lib)->write([](Connection& c) {
    return c.execute_batch(
        "INSERT INTO vfolders(id, parent_id, name, created_ms) VALUES(10,NULL,'Top',0),(5,10,'Child',0),"
        "  (3,5,'Grandchild',0);"
        "INSERT INTO smart_folders(id, parent_id, name, is_group, created_ms) VALUES(7,NULL,'G',1,0),(2,7,'S',0,0);");
  }));
  auto vrows = (*lib)->read([](Connection& c) -> Result<std::vector<MergeVFolderRow>> {
    auto st = TRY(
        c.prepare("SELECT id, parent_id, name, sort_order, description, import_id, created_ms, color, icon, auto_tags,"
                  " show_subfolder_content FROM vfolders ORDER BY id"));
    return collect_merge_vfolder_rows(st);
  });
  ASSERT_TRUE(vrows) << vrows.error().display();
  auto vlinks = collect_vfolder_parent_links(*vrows);
  // Reading by id gives 3, 5, 10, the deepest folder first, so the order must be the exact
  // reverse: positions 2, 1, 0.
  EXPECT_EQ(vlinks, (std::vector<ParentLink>{{3, 5}, {5, 10}, {10, kRoot}}));
  EXPECT_EQ(order_parents_first(vlinks).placed, (Positions{2, 1, 0}));

  auto srows = (*lib)->read([](Connection& c) -> Result<std::vector<MergeSmartFolderRow>> {
    auto st = TRY(c.prepare(
        "SELECT id, parent_id, name, is_group, rules_json, sort_order, created_ms FROM smart_folders ORDER BY id"));
    return collect_merge_smart_folder_rows(st);
  });
  ASSERT_TRUE(srows) << srows.error().display();
  EXPECT_EQ(collect_smart_folder_parent_links(*srows), (std::vector<ParentLink>{{2, 7}, {7, kRoot}}));
}

TEST(MergeLinks, FirstIntCells) {
  const std::vector<ValueRow> rows{
      {SqlValue{std::int64_t{42}}, SqlValue{std::string("x")}},
      {SqlValue{}},
      {SqlValue{std::string("7")}},
      {SqlValue{7.0}},
      {SqlValue{db::Blob{1}}},
      {SqlValue{std::int64_t{-1}}},
      {},
  };
  // One number comes out per row, so results stay aligned with their rows. Only an integer cell
  // gives its value: null, the text "7", the real 7.0, a blob and a row without cells all give 0.
  EXPECT_EQ(collect_first_int_cells(rows), (std::vector<std::int64_t>{42, 0, 0, 0, 0, -1, 0}));
  EXPECT_TRUE(collect_first_int_cells({}).empty());
}

TEST(NewTagNames, SkipsNamesTheItemHasIgnoringCase) {
  const std::vector<std::string> names{"Beach", "sun", "BEACH"};
  EXPECT_EQ(all_new_names(names, {"beach"}), (std::vector<std::string>{"sun"}));
  // Names are compared with the item's set, not with each other: "Beach" and "BEACH" both come
  // through when the set is empty.
  EXPECT_EQ(all_new_names(names, {}), names);
  EXPECT_TRUE(all_new_names({}, {"beach"}).empty());

  // The position moves past each name yielded, and past the skipped ones before it.
  std::size_t pos = 0;
  auto first = next_new_tag_name(names, pos, {"beach"});
  EXPECT_EQ(first, "sun");
  EXPECT_EQ(pos, 2u);
  // Only "BEACH" is left and it is skipped, so nothing is yielded, yet the position still reaches
  // 3.
  EXPECT_FALSE(next_new_tag_name(names, pos, {"beach"}));
  EXPECT_EQ(pos, 3u);
}

TEST(NewTagNames, FullUnicodeLowerCase) {
  struct Case {
    std::string name;
    std::string lower;
  };
  // Lowering needs context and may change the length: a sigma ends a word as ς but is σ elsewhere,
  // and the two bytes of U+0130 become three. It is not case folding, so ß stays ß.
  const Case cases[] = {
      {"ÉTÉ", "été"},
      {"ΟΔΟΣ", "οδος"},  // final sigma at the end of a word
      {"ΣΑΣ ΟΔΟΣ", "σας οδος"},
      {"Straße", "straße"},
      {"\xc4\xb0stanbul", "i\xcc\x87stanbul"},  // U+0130 maps to i and a combining dot above
      {"Đà Lạt", "đà lạt"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_tag_name(c.name), c.lower) << c.name;
  // "ΟΔΟΣ" matches the set only through its final ς; mapped letter by letter it would end in σ and
  // pass as new.
  EXPECT_EQ(all_new_names({"ΟΔΟΣ", "Été", "Ville"}, {"οδος", "été"}), (std::vector<std::string>{"Ville"}));
}

TEST(CountUsedTags, CountsTagsOnAnyItemOnce) {
  marlun::testing::TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  // Runs the query afresh on each call, so the same lambda serves before and after the tags are
  // attached.
  auto count = [&] { return (*lib)->read([](Connection& c) { return count_used_tags(c); }); };
  ASSERT_TRUE((*lib)->write([](Connection& c) {
    return c.execute_batch(
        "INSERT INTO tags(id, name) VALUES(1,'a'),(2,'b'),(3,'c');"
        "INSERT INTO folders(id, path, name, added_at_ms) VALUES(1,'/p','p',0);"
        "INSERT INTO items(id, folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, missing, trashed_at_ms)"
        " VALUES(1,1,'x.jpg','x.jpg','jpg',1,1,0,0,NULL),(2,1,'y.jpg','y.jpg','jpg',1,1,0,1,NULL),"
        "       (3,1,'z.jpg','z.jpg','jpg',1,1,0,0,5);");
  }));
  auto none = count();
  ASSERT_TRUE(none) << none.error().display();
  // Three tags exist but no item carries one, so rows in the tags table alone do not count.
  EXPECT_EQ(*none, 0);

  ASSERT_TRUE((*lib)->write([](Connection& c) {
    // Tag 1 on two items; tag 2 only on a missing item; tag 3 only on a trashed one.
    return c.execute_batch("INSERT INTO item_tags(item_id, tag_id) VALUES(1,1),(3,1),(2,2),(3,3);");
  }));
  // Four item_tags rows give three tags: tag 1 counts once for its two items, and tags held only
  // by a missing or a trashed item count too.
  EXPECT_EQ(*count(), 3);
}

TEST(CountUsedTags, DatabaseErrorIsPassedOn) {
  // A bare connection has none of the library's tables, so the count fails inside SQLite and must
  // come back as an error, not as zero.
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  auto r = count_used_tags(*c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
}
