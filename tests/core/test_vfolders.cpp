/*
 * Exercises the virtual folder edits on a TestLibrary that belongs to one test: creating,
 * renaming, placing, sorting, duplicating and deleting folders, and changing their props, locks
 * and membership. A test builds its tree through the edit functions, adds special states with raw
 * SQL, runs the edit in question and reads the tables back as short strings. Refusals are compared
 * by their full display text, so a reworded message fails here as well. Many steps build on the
 * state left by the step before, so their order within a test matters.
 */
#include "core/editing/vfolders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/edit.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::status_of;
using testing::TestLibrary;

using Names = std::vector<std::string>;

// The helpers report a failed call through EXPECT and then return 0, so a test runs on after a
// failure and later mismatches may only be consequences of the first one.
class VFolders : public ::testing::Test {
 protected:
  // The tests name these six items by the ids 1 to 6 and count on 99 being no item at all.
  void SetUp() override { lib_.plain_items(6); }
  template <class T>
  T scalar(std::string_view sql) {
    return lib_.scalar<T>(sql);
  }
  std::string text(std::string_view sql) { return lib_.text(sql); }
  // "name:order" of a parent's children in sibling order.
  std::string children(std::string_view parent = "IS NULL") {
    // The inner query orders the rows before group_concat joins them, and COALESCE turns the NULL
    // of a childless parent into an empty string. The parent text is pasted in as SQL straight
    // after parent_id, so it has to be a whole condition such as "IS NULL", "=5" or "IN (...)",
    // not a bare id.
    return text(fmt::format(
        "SELECT COALESCE(group_concat(name || ':' || sort_order, ','), '') FROM (SELECT name, sort_order FROM "
        "vfolders WHERE parent_id {} ORDER BY sort_order, id)",
        parent));
  }
  // Gives the id of the new folder. A nullopt parent puts the folder at the top level.
  std::int64_t make(std::optional<std::int64_t> parent, std::string_view name) {
    auto row = insert_vfolder(*lib_.db, parent, name);
    EXPECT_TRUE(row) << row.error().display();
    return row ? row->id : 0;
  }
  // Writes the lock row directly with unlocked 0, which makes the folder closed from this moment
  // on, with no step that sets or asks for a password.
  void lock(std::int64_t id) {
    lib_.sql(fmt::format("INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES({},'$argon2id$x',0)", id));
  }
  // Gives the number of items whose membership really changed, which can be lower than the number
  // passed in. A 0 also comes back from a failed call, and only the EXPECT tells the two apart.
  std::uint64_t members(std::int64_t id, std::vector<std::int64_t> items, bool add) {
    auto r = set_vfolder_membership(*lib_.db, id, items, add);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }
  // Keyed by name, so it suits only trees whose folder names are all different: a second folder of
  // the same name would overwrite the first one's count.
  std::map<std::string, std::int64_t> counts() {
    std::map<std::string, std::int64_t> out;
    // Held in a named vector because the result of the call is a temporary; looping over a
    // reference into it would outlive it.
    const std::vector<VFolderRow> rows = load_vfolder_tree(*lib_.db).value();
    for (const auto& row : rows) out[row.name] = row.item_count;
    return out;
  }

  // Googletest constructs the fixture anew for each test, so folders and locks made in one test do
  // not show up in the next.
  TestLibrary lib_;
};

// A new folder takes the highest order among its siblings plus one, and its name loses the white
// space around it.
TEST_F(VFolders, NewFoldersGoLastWithTrimmedNames) {
  const std::int64_t a = make(std::nullopt, "A");
  // The orders 0 and 4 leave a gap on purpose: the next folder must get 4 + 1 = 5, while counting
  // the two siblings would give 2.
  lib_.sql(
      fmt::format("INSERT INTO vfolders(parent_id,name,sort_order,created_ms) VALUES({0},'x',0,0),({0},'y',4,0)", a));
  auto row = insert_vfolder(*lib_.db, a, "  Trips \t");
  ASSERT_TRUE(row);
  EXPECT_EQ(row->name, "Trips");
  EXPECT_EQ(row->sort_order, 5);
  EXPECT_EQ(row->parent_id, a);
  EXPECT_TRUE(row->show_subfolder_content);
  // The ids a+1 to a+3 went to x, y and Trips, so B is the fourth folder after A. It counts only
  // its own siblings, hence order 1 beside A and not 6.
  EXPECT_EQ(make(std::nullopt, "B"), a + 4);
  EXPECT_EQ(children(), "A:0,B:1");
  EXPECT_EQ(insert_vfolder(*lib_.db, 99, "x").error().display(), "not found: vfolder 99");
  // A name of blanks alone is empty once trimmed, and is refused rather than stored.
  EXPECT_EQ(insert_vfolder(*lib_.db, std::nullopt, " ").error().display(), "invalid argument: name is empty");
  EXPECT_EQ(set_vfolder_name(*lib_.db, 99, "x").error().display(), "not found: vfolder 99");
  // Giving a folder the name it already has succeeds; it is not taken for a missing folder or a
  // clash.
  EXPECT_TRUE(set_vfolder_name(*lib_.db, a, "A"));
}

// A closed lock guards its own folder and what lies below it. Deleting and duplicating also look
// downwards, because they take in the whole subtree, so the lock on mid stops them at top too.
TEST_F(VFolders, ClosedLocksRefuseEveryChangeUnderThem) {
  // top > mid > leaf, the lock on mid; other stays open.
  const std::int64_t top = make(std::nullopt, "top");
  const std::int64_t mid = make(top, "mid");
  const std::int64_t leaf = make(mid, "leaf");
  const std::int64_t other = make(std::nullopt, "other");
  // Has to come before the lock, which would refuse this addition.
  members(leaf, {1}, true);
  lock(mid);
  const std::int64_t ids[] = {2};
  struct Case {
    const char* what;
    // Called only in the loop below, one after another on the same database, so whatever an
    // accepted case changes is seen by the later ones.
    std::function<Status()> run;
    bool refused;
  };
  // A move is checked at both ends: leaf cannot leave the locked subtree and other cannot enter
  // it. Renaming top passes since its lock lies below, and sorting the children of mid passes
  // although mid itself is closed.
  const Case cases[] = {
      {"rename the locked folder", [&] { return set_vfolder_name(*lib_.db, mid, "x"); }, true},
      {"rename below it", [&] { return set_vfolder_name(*lib_.db, leaf, "x"); }, true},
      {"rename above it", [&] { return set_vfolder_name(*lib_.db, top, "top"); }, false},
      {"props of the locked folder", [&] { return update_vfolder_props(*lib_.db, mid, VFolderProps{}); }, true},
      {"props below it", [&] { return update_vfolder_props(*lib_.db, leaf, VFolderProps{}); }, true},
      {"add items below it", [&] { return status_of(set_vfolder_membership(*lib_.db, leaf, ids, true)); }, true},
      {"remove items below it", [&] { return status_of(set_vfolder_membership(*lib_.db, leaf, ids, false)); }, true},
      {"move the locked folder", [&] { return place_vfolder(*lib_.db, mid, std::nullopt, 0); }, true},
      {"move below it", [&] { return place_vfolder(*lib_.db, leaf, other, 0); }, true},
      {"move into it", [&] { return place_vfolder(*lib_.db, other, mid, 0); }, true},
      {"move into below it", [&] { return place_vfolder(*lib_.db, other, leaf, 0); }, true},
      {"delete above it", [&] { return remove_vfolder(*lib_.db, top); }, true},
      {"duplicate above it", [&] { return status_of(duplicate_vfolder_tree(*lib_.db, top)); }, true},
      {"sort below it", [&] { return sort_vfolder_children(*lib_.db, mid, true, true); }, false},
      {"add to the open folder", [&] { return status_of(set_vfolder_membership(*lib_.db, other, ids, true)); }, false},
  };
  for (const auto& c : cases) {
    Status r = c.run();
    // An edit that wrongly succeeds shows up as "ok" in the message, and error() is read only when
    // there is an error.
    if (c.refused)
      EXPECT_EQ(r ? std::string("ok") : r.error().display(), "invalid argument: folderLocked") << c.what;
    else
      EXPECT_TRUE(r) << c.what << ": " << r.error().display();
  }
  EXPECT_EQ(text("SELECT name FROM vfolders WHERE id=" + std::to_string(leaf)), "leaf");
  // One row is item 1 in leaf from the setup, the other is item 2 in other from the last case. A
  // refused addition that had still written its row would make it 3.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items"), 2);
  // The same kinds of edit must go through once the locks are open, which shows that the lock
  // alone caused the refusals.
  marlun::testing::open_all_folder_locks(*lib_.db);
  EXPECT_TRUE(set_vfolder_name(*lib_.db, leaf, "leaf2"));
  // Brings other under mid, so that deleting top takes all four folders with it and the count
  // below reaches 0.
  EXPECT_TRUE(place_vfolder(*lib_.db, other, mid, 0));
  EXPECT_TRUE(remove_vfolder(*lib_.db, top));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolders"), 0);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items"), 6) << "deleting folders keeps their items";
}

// Checks the rule itself without an edit around it, in the tree a > b > c with the lock on b. A
// lock above the folder counts even with both flags off, as for c. The folder's own lock counts
// only with own, as for b, and a lock further down only with below, as for a.
TEST_F(VFolders, TheLockRuleLooksWhereItIsAsked) {
  const std::int64_t a = make(std::nullopt, "a");
  const std::int64_t b = make(a, "b");
  const std::int64_t c = make(b, "c");
  lock(b);
  struct Case {
    std::int64_t id;
    bool own, below, applies;
  };
  const Case cases[] = {{c, false, false, true}, {b, false, false, false}, {b, true, false, true},
                        {a, true, false, false}, {a, false, true, true},   {a, true, true, true}};
  for (const auto& k : cases) {
    // The check takes a connection, so it runs inside a read and its result is passed out through
    // the lambda.
    auto r = lib_.db->read([&](db::Connection& conn) { return vfolder_lock_applies(conn, k.id, k.own, k.below); });
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(*r, k.applies) << k.id << " own " << k.own << " below " << k.below;
  }
}

// The tags of C and of its ancestors are merged without regard to case. C comes first, so "Sea"
// from C wins over "sea" from B, and the merged list is Sea, Trip.
TEST_F(VFolders, AddingAppliesAutoTagsOfTheFolderAndItsAncestorsOnce) {
  const std::int64_t a = make(std::nullopt, "A");
  const std::int64_t b = make(a, "B");
  const std::int64_t c = make(b, "C");
  lib_.sql(fmt::format(
      "UPDATE vfolders SET auto_tags='[\"Sea\"]' WHERE id={}; UPDATE vfolders SET auto_tags='[\"sea\",\"Trip\"]' "
      "WHERE id={}; INSERT INTO tags(id,name) VALUES(1,'trip'); INSERT INTO item_tags VALUES(2,1);",
      c, b));
  // Item 3 is in C beforehand and so must get neither an event nor tags below.
  lib_.sql(fmt::format("INSERT INTO vfolder_items VALUES({},3)", c));
  // Only items 1 and 2 count: 3 is a member already, 99 does not exist and the second 1 is a
  // repeat.
  EXPECT_EQ(members(c, {1, 2, 3, 99, 1}, true), 2u);
  // Item 2 already carries trip, so its tags_added event lists Sea alone. An event names just what
  // was new for that item.
  EXPECT_EQ(text("SELECT group_concat(item_id || ' ' || kind || ' ' || payload_json, '; ') FROM (SELECT * FROM "
                 "events ORDER BY id)"),
            fmt::format("1 vfolder_added {{\"name\":\"C\",\"vfolderId\":{0}}}; 1 tags_added {{\"tags\":[\"Sea\","
                        "\"Trip\"]}}; 2 vfolder_added {{\"name\":\"C\",\"vfolderId\":{0}}}; 2 tags_added "
                        "{{\"tags\":[\"Sea\"]}}",
                        c));
  // Trip is matched to the existing tag trip, which keeps its spelling, so only Sea is added as a
  // new tag.
  EXPECT_EQ(text("SELECT group_concat(name, ',') FROM (SELECT name FROM tags ORDER BY id)"), "trip,Sea");
  // The events of one call share a single timestamp.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(DISTINCT at_ms) FROM events"), 1);
  // A broken auto-tag text adds no tags.
  lib_.sql(fmt::format("UPDATE vfolders SET auto_tags='{{not json' WHERE id IN ({},{})", c, b));
  EXPECT_EQ(members(c, {4}, true), 1u);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags WHERE item_id=4"), 0);
  // Taking out items that are not members is no error, it changes 0; an item listed twice, as in
  // the next line, is counted once.
  EXPECT_EQ(members(c, {5, 6}, false), 0u);
  EXPECT_EQ(members(c, {4, 4}, false), 1u);
  // The folder is looked up even when the item list is empty.
  EXPECT_EQ(set_vfolder_membership(*lib_.db, 99, {}, true).error().display(), "not found: vfolder 99");
}

// A folder counts different items, its own and those of its subfolders as far as the switches let
// them through. B is off, so C's item 1 reaches neither B nor A.
TEST_F(VFolders, CountsFollowTheSubfolderSwitchAndLeaveHiddenItemsOut) {
  // A (on) > B (off) > C (on); D on its own.
  const std::int64_t a = make(std::nullopt, "A");
  const std::int64_t b = make(a, "B");
  const std::int64_t c = make(b, "C");
  const std::int64_t d = make(std::nullopt, "D");
  lib_.sql(
      fmt::format("UPDATE vfolders SET show_subfolder_content=0 WHERE id={1};"
                  "INSERT INTO vfolder_items VALUES({2},1),({1},2),({0},3),({1},3),({1},4),({3},5),({3},6);"
                  "UPDATE items SET trashed_at_ms=1 WHERE id=4;",
                  a, b, c, d));
  // A holds 3 and sees 2 and 3 through B, which makes 2 because item 3 counts once. B holds 2, 3
  // and 4, but 4 is in the trash, so it has 2 as well.
  EXPECT_EQ(counts(), (std::map<std::string, std::int64_t>{{"A", 2}, {"B", 2}, {"C", 1}, {"D", 2}}));
  lock(d);
  // Item 5 now lies both in the open C and in the closed D. C stays at 1, since being in one
  // closed folder hides an item in the other folders too.
  lib_.sql(fmt::format("INSERT INTO vfolder_items VALUES({},5)", c));
  EXPECT_EQ(counts(), (std::map<std::string, std::int64_t>{{"A", 2}, {"B", 2}, {"C", 1}, {"D", 0}}))
      << "items of a closed folder count nowhere";
}

TEST_F(VFolders, PropsValidateFirstAndTellClearingFromLeaving) {
  const std::int64_t a = make(std::nullopt, "A");
  VFolderProps props;
  // The first member says whether the field is given at all, the second holds its value. A given
  // field without a value clears it, and one that is not given is left alone.
  props.color = {true, "red"};
  props.icon = {true, "star_1-x"};
  props.description = "  keep blanks ";
  // Auto tags are trimmed, repeats that differ only in case are dropped and so are blanks, leaving
  // Sea. The description above keeps its blanks as typed.
  props.auto_tags = Names{" Sea ", "sea", ""};
  props.quick_access = true;
  props.show_subfolder_content = false;
  ASSERT_TRUE(update_vfolder_props(*lib_.db, a, props));
  auto row = load_vfolder_tree(*lib_.db).value().at(0);
  EXPECT_EQ(row.color, "red");
  EXPECT_EQ(row.icon, "star_1-x");
  EXPECT_EQ(row.description, "  keep blanks ");
  EXPECT_EQ(row.auto_tags, Names{"Sea"});
  EXPECT_TRUE(row.quick_access);
  EXPECT_FALSE(row.show_subfolder_content);
  EXPECT_EQ(text("SELECT auto_tags FROM vfolders"), "[\"Sea\"]");
  VFolderProps clear;
  // Given but empty, so the colour goes back to none while the untouched icon survives.
  clear.color = {true, std::nullopt};
  ASSERT_TRUE(update_vfolder_props(*lib_.db, a, clear));
  row = load_vfolder_tree(*lib_.db).value().at(0);
  EXPECT_EQ(row.color, std::nullopt);
  EXPECT_EQ(row.icon, "star_1-x") << "an icon not given stays";
  // Makes fresh props with one field changed by the setter, so that each bad row can fail for only
  // one reason.
  const auto with = [](auto set) {
    VFolderProps p;
    set(p);
    return p;
  };
  struct Bad {
    VFolderProps props;
    std::string error;
  };
  const Bad bad[] = {
      {with([](VFolderProps& p) {
         p.color = {true, "Red"};
       }),
       "invalid argument: unknown colour Red"},
      {with([](VFolderProps& p) {
         p.icon = {true, std::string(65, 'a')};
       }),
       "invalid argument: bad icon name " + std::string(65, 'a')},
      {with([](VFolderProps& p) {
         p.icon = {true, "a b"};
       }),
       "invalid argument: bad icon name a b"},
  };
  // The colour check minds case, as "Red" fails where "red" passed above. An icon name fails for a
  // blank in it or for a length of 65.
  for (const auto& b : bad) EXPECT_EQ(update_vfolder_props(*lib_.db, a, b.props).error().display(), b.error);
  EXPECT_EQ(update_vfolder_props(*lib_.db, 42, VFolderProps{}).error().display(), "not found: vfolder 42");
}

// The index is the place among the siblings once the moved folder has been taken out, clamped to
// the ends of that list.
TEST_F(VFolders, MovesClampTheIndexAndRefuseCycles) {
  const std::int64_t p = make(std::nullopt, "P");
  for (const char* n : {"a", "b", "c", "d"}) make(p, n);
  const std::int64_t q = make(std::nullopt, "Q");
  const std::string under_p = "=" + std::to_string(p);
  // Looking folders up by name works because no name occurs twice in this test.
  const auto id_of = [&](const char* n) {
    return scalar<std::int64_t>(fmt::format("SELECT id FROM vfolders WHERE name='{}'", n));
  };
  struct Case {
    const char* name;
    std::int64_t index;
    const char* after;
  };
  const Case cases[] = {
      {"a", 2, "b:0,c:1,a:2,d:3"},
      {"d", -5, "d:0,b:1,c:2,a:3"},
      {"d", 1000, "b:0,c:1,a:2,d:3"},
  };
  // Each case starts from the result of the one before. In the first, taking a out leaves b, c, d,
  // and index 2 puts it between c and d.
  for (const auto& c : cases) {
    ASSERT_TRUE(place_vfolder(*lib_.db, id_of(c.name), p, c.index));
    EXPECT_EQ(children(under_p), c.after) << c.name << " to " << c.index;
  }
  // Moving c away leaves a gap at order 1 under P, since only the folder's new siblings are
  // renumbered.
  ASSERT_TRUE(place_vfolder(*lib_.db, id_of("c"), q, 0));
  EXPECT_EQ(children(under_p), "b:0,a:2,d:3") << "the old siblings keep their orders";
  EXPECT_EQ(place_vfolder(*lib_.db, p, id_of("a"), 0).error().display(),
            "invalid argument: cannot move a folder into itself or its descendant");
  EXPECT_EQ(place_vfolder(*lib_.db, p, p, 0).error().display(),
            "invalid argument: cannot move a folder into itself or its descendant");
  EXPECT_EQ(place_vfolder(*lib_.db, p, 777, 0).error().display(), "not found: vfolder 777");
  EXPECT_EQ(place_vfolder(*lib_.db, 778, std::nullopt, 0).error().display(), "not found: vfolder 778");
  // Entering the top level at 1 pushes Q from 1 to 2.
  ASSERT_TRUE(place_vfolder(*lib_.db, id_of("a"), std::nullopt, 1));
  EXPECT_EQ(children(), "P:0,a:1,Q:2");
}

// The flags are recursive, then ascending. Names compare without case or accents and with digit
// runs as numbers, so Img2 comes before img10 and "ảnh 1" sorts under a.
TEST_F(VFolders, SortingIsNaturalOnFoldedNamesAndKeepsTiesInManualOrder) {
  const std::int64_t p = make(std::nullopt, "P");
  for (const char* n : {"img10", "Img2", "ảnh 1", "b", "B"}) make(p, n);
  const std::int64_t sub = scalar<std::int64_t>("SELECT id FROM vfolders WHERE name='b'");
  for (const char* n : {"x10", "x9"}) make(sub, n);
  const std::string under_p = "=" + std::to_string(p);
  const std::string under_sub = "=" + std::to_string(sub);
  ASSERT_TRUE(sort_vfolder_children(*lib_.db, p, false, true));
  // b and B are equal once folded, so they keep the order in which they were made.
  EXPECT_EQ(children(under_p), "ảnh 1:0,b:1,B:2,Img2:3,img10:4");
  EXPECT_EQ(children(under_sub), "x10:0,x9:1") << "not recursive";
  ASSERT_TRUE(sort_vfolder_children(*lib_.db, p, true, false));
  // Descending is the exact reverse of the list above, ties included: b:1,B:2 turns into B:2,b:3.
  EXPECT_EQ(children(under_p), "img10:0,Img2:1,B:2,b:3,ảnh 1:4");
  // This call is recursive, but x10 before x9 is already the descending order.
  EXPECT_EQ(children(under_sub), "x10:0,x9:1");
  // Without a parent the sort starts at the top level and reaches the children of b through P,
  // where 9 now comes before 10.
  ASSERT_TRUE(sort_vfolder_children(*lib_.db, std::nullopt, true, true));
  EXPECT_EQ(children(under_sub), "x9:0,x10:1");
  EXPECT_EQ(sort_vfolder_children(*lib_.db, 404, false, true).error().display(), "not found: vfolder 404");
}

// The copy takes the folder settings and the whole subtree, but neither the items nor the quick
// access entry.
TEST_F(VFolders, DuplicatesCopyTheSubtreeWithoutItemsRightAfterTheSource) {
  const std::int64_t a = make(std::nullopt, "A");
  const std::int64_t b = make(std::nullopt, "B");
  const std::int64_t child = make(a, "child");
  make(child, "grandchild");
  lib_.sql(fmt::format(
      "UPDATE vfolders SET color='blue', icon='i', description='d', auto_tags='[\"t\"]', show_subfolder_content=0 "
      "WHERE id={0}; INSERT INTO vfolder_items VALUES({0},1),({1},2); INSERT INTO quick_access(kind,target_id,"
      "sort_order) VALUES('vfolder',{0},0)",
      a, child));
  auto copy = duplicate_vfolder_tree(*lib_.db, a);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(copy->name, "A");
  // The copy goes in at order 1, directly behind A at 0, and B moves from 1 to 2 to make room.
  EXPECT_EQ(copy->sort_order, 1);
  EXPECT_EQ(copy->color, "blue");
  EXPECT_EQ(copy->auto_tags, Names{"t"});
  EXPECT_FALSE(copy->show_subfolder_content);
  EXPECT_FALSE(copy->quick_access);
  EXPECT_EQ(copy->item_count, 0);
  EXPECT_EQ(children(), "A:0,A:1,B:2");
  EXPECT_EQ(scalar<std::int64_t>(fmt::format("SELECT sort_order FROM vfolders WHERE id={}", b)), 2);
  // A, B, child and grandchild plus copies of the three folders in A's subtree.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolders"), 7);
  // Goes two levels down from the copy, which shows that the nesting was rebuilt under the new
  // ids.
  EXPECT_EQ(children("IN (SELECT id FROM vfolders WHERE parent_id=" + std::to_string(copy->id) + ")"), "grandchild:0");
  // Still only the two rows of the originals; the quick access row below is likewise the one from
  // the setup.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items"), 2);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM quick_access"), 1);
  EXPECT_EQ(duplicate_vfolder_tree(*lib_.db, 999).error().display(), "not found: vfolder 999");
}

TEST_F(VFolders, MembershipRecordsTheScopesActor) {
  const std::int64_t a = make(std::nullopt, "A");
  {
    // Needs a name to live until the closing brace. Edits made while it lives are recorded under
    // its actor, and after it they are recorded as local again.
    EditActorScope scope("ai:mcp");
    members(a, {1}, true);
  }
  members(a, {1}, false);
  EXPECT_EQ(text("SELECT group_concat(kind || '/' || actor, ',') FROM (SELECT * FROM events ORDER BY id)"),
            "vfolder_added/ai:mcp,vfolder_removed/local");
}

}  // namespace
}  // namespace marlun
