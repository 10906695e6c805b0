/*
 * Checks facet, query and sidebar counts against a small library with known rows. Each test builds
 * its own FacetLib, so all start from the same data. An ItemQuery narrows the items and a
 * FacetKind picks what they are grouped by, with the facet's own conditions left out. Expected
 * lists are compared in order: larger counts come first and ties follow the bytes of the key,
 * which puts "Beach" before "apple" and "14" before "9".
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/query/facets.hpp"
#include "core/query/query.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

// An empty query lists items 1 to 7. Item 8 is missing, 9 is trashed and 10 is a companion of 2,
// so their rating of 3 must not turn up in any count.
struct FacetLib : marlun::testing::TestLibrary {
  FacetLib() {
    // Folders 13 and 14 lie under 12, which shows subfolder content. Item 2 is in both yet counts
    // once for 12, giving 2 with item 3. Of the comments, those with source 'proof' count: a null
    // x makes a note, a set x a region.
    sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,label,camera,lens,
                  missing,trashed_at_ms,companion_of,viewed_at_ms) VALUES
 (1,1,'a','a','jpg',1,0,0,105,100,5,'red','Canon',NULL,0,NULL,NULL,1),
 (2,1,'b','b','jpg',1,0,0,106,100,4,'red','Canon','50mm',0,NULL,NULL,NULL),
 (3,1,'c','c','png',1,0,0,199,100,0,NULL,NULL,NULL,0,NULL,NULL,NULL),
 (4,1,'d','d','cr3',1,0,0,200,100,0,'blue',NULL,NULL,0,NULL,NULL,NULL),
 (5,1,'e','e','jpg',1,0,0,100,200,4,NULL,NULL,NULL,0,NULL,NULL,NULL),
 (6,1,'f','f','jpg',1,0,0,95,100,0,NULL,NULL,NULL,0,NULL,NULL,NULL),
 (7,1,'g','g','jpg',1,0,0,NULL,NULL,0,NULL,NULL,NULL,0,NULL,NULL,NULL),
 (8,1,'h','h','jpg',1,0,0,10,10,3,NULL,NULL,NULL,1,NULL,NULL,NULL),
 (9,1,'i','i','jpg',1,0,0,10,10,3,NULL,NULL,NULL,0,5,NULL,NULL),
 (10,1,'j','j','jpg',1,0,0,10,10,3,NULL,NULL,NULL,0,NULL,2,NULL);
INSERT INTO tags(id,name) VALUES(1,'apple'),(2,'Beach'),(3,'unused'),(4,'trashed only');
INSERT INTO item_tags(item_id,tag_id) VALUES(1,1),(2,2),(9,4);
INSERT INTO vfolders(id,parent_id,name,created_ms,show_subfolder_content) VALUES
 (9,NULL,'nine',0,0),(12,NULL,'twelve',0,1),(13,12,'a',0,1),(14,12,'b',0,1);
INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(9,1),(13,2),(14,2),(13,3);
INSERT INTO comments(item_id,text,x,created_ms,source) VALUES(1,'r',0.1,0,'proof'),(1,'n',NULL,0,'proof'),
 (2,'n',NULL,0,'proof'),(3,'local',NULL,0,'local');
)SQL");
  }
  FacetCounts facet(const ItemQuery& q, FacetKind k) {
    auto r = count_facet_values(*db, q, k);
    EXPECT_TRUE(r) << r.error().display();
    // A failed count is already recorded above; the empty list lets the test go on without reading
    // a result that isn't there.
    return r ? *r : FacetCounts{};
  }
};

TEST(FacetCounts, EachFacetOverTheListedItems) {
  FacetLib lib;
  const ItemQuery all;
  struct Case {
    FacetKind kind;
    FacetCounts want;
  };
  const Case cases[] = {
      {FacetKind::rating, {{"0", 4}, {"4", 2}, {"5", 1}}},
      {FacetKind::label, {{"red", 2}, {"blue", 1}}},
      {FacetKind::ext, {{"jpg", 5}, {"cr3", 1}, {"png", 1}}},
      {FacetKind::shape, {{"landscape", 2}, {"square", 2}, {"panoramaH", 1}, {"panoramaV", 1}, {"portrait", 1}}},
      {FacetKind::tag, {{"Beach", 1}, {"apple", 1}}},
      {FacetKind::vFolder, {{"12", 2}, {"13", 2}, {"14", 1}, {"9", 1}}},
      {FacetKind::camera, {{"Canon", 2}}},
      {FacetKind::lens, {{"50mm", 1}}},
      {FacetKind::clientMark, {{"notes", 2}, {"regions", 1}}},
  };
  for (const auto& c : cases) {
    // The enum value serves as the index, so the names must stay in the order of FacetKind.
    SCOPED_TRACE(records::kFacetKindNames[static_cast<std::size_t>(c.kind)]);
    EXPECT_EQ(lib.facet(all, c.kind), c.want);
  }
}

TEST(FacetCounts, OwnConditionsAreLeftOutOthersApply) {
  FacetLib lib;
  ItemQuery q;
  q.filter.ratings = {4, 5};
  EXPECT_EQ(lib.facet(q, FacetKind::rating), (FacetCounts{{"0", 4}, {"4", 2}, {"5", 1}}));
  // Ratings 4 and 5 leave items 1, 2 and 5, all jpg. The rating facet ignores the same condition
  // and still offers "0".
  EXPECT_EQ(lib.facet(q, FacetKind::ext), (FacetCounts{{"jpg", 3}}));
  q.filter.exclude_ratings = {4};
  // Excluded ratings are the facet's own conditions too, so excluding 4 leaves its count of 2 in
  // place.
  EXPECT_EQ(lib.facet(q, FacetKind::rating), (FacetCounts{{"0", 4}, {"4", 2}, {"5", 1}}));

  // A facet click filters what the facet counted.
  ItemQuery marks;
  for (const auto& [key, count] : lib.facet(marks, FacetKind::clientMark)) {
    ItemQuery clicked;
    clicked.filter.client_marks = {key};
    EXPECT_EQ(*count_query_items(*lib.db, clicked), count) << key;
  }
  ItemQuery none;
  // A list that is set but empty means no items at all, unlike an unset one, which sets no limit.
  none.filter.only_ids = std::vector<std::int64_t>{};
  for (std::size_t k = 0; k < records::kFacetKindNames.size(); ++k)
    EXPECT_TRUE(lib.facet(none, static_cast<FacetKind>(k)).empty()) << k;
}

TEST(FacetCounts, StatementOfTheTagFacet) {
  FacetLib lib;
  ItemQuery q;
  q.filter.tags = {"Beach"};
  q.filter.exts = {"jpg"};
  auto compiled =
      lib.db->read([&](db::Connection& c) { return compile_facet_query(c, q, lib.db->now_ms(), FacetKind::tag); });
  ASSERT_TRUE(compiled);
  // The tag condition is gone while the ext condition stays as a bound parameter. The line break
  // and run of spaces are part of the text compared.
  EXPECT_EQ(compiled->sql,
            "SELECT t.name, COUNT(*) FROM items i JOIN item_tags it ON it.item_id=i.id\n"
            "             JOIN tags t ON t.id=it.tag_id WHERE i.missing=0 AND i.companion_of IS NULL AND "
            "i.trashed_at_ms IS NULL AND i.ext IN (?) GROUP BY t.id");
  EXPECT_EQ(compiled->params, (std::vector<db::SqlValue>{db::SqlValue{std::string("jpg")}}));
}

TEST(FacetCounts, ClosedLocksHideFromFacetsAndSidebar) {
  FacetLib lib;
  auto sidebar = count_sidebar_entries(*lib.db);
  // The second and third numbers count what is left over: 7 less the 3 items in folders is 4, and
  // 7 less the 2 tagged is 5.
  ASSERT_TRUE(sidebar) << sidebar.error().display();
  // all 7; in folders 1,2,3; tagged 1,2; viewed 1; trashed 9; tags used: apple, Beach, trashed only
  EXPECT_EQ(*sidebar, (SidebarCounts{7, 4, 5, 1, 1, 3}));

  // The lock sits on 12 alone, but items in its children 13 and 14 are hidden with it. Item 9 goes
  // into 14 so that the trash count drops as well.
  lib.sql(
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(12,'$argon2id$x',0);"
      "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(14,9)");
  sidebar = count_sidebar_entries(*lib.db);
  ASSERT_TRUE(sidebar);
  // items 2, 3 (and trashed 9) are hidden
  EXPECT_EQ(*sidebar, (SidebarCounts{5, 4, 4, 1, 0, 3}));
  EXPECT_EQ(lib.facet(ItemQuery{}, FacetKind::vFolder), (FacetCounts{{"9", 1}}));
  EXPECT_EQ(lib.facet(ItemQuery{}, FacetKind::tag), (FacetCounts{{"apple", 1}}));
}

}  // namespace
