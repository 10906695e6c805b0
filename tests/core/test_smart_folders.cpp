/*
 * Runs the calls that create, list, change, move, count and delete smart folders against a small
 * seeded library, and pins their results and exact error texts. Tests that need a database build
 * their own SmartFolderLib, so ids and sort orders start afresh in them. A typical test adds
 * folders through the fixture, makes a change, then loads the list again to see what was really
 * stored. Refused calls are followed in several tests by such a reload, which shows that they left
 * nothing behind.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/diag.hpp"
#include "core/json/value.hpp"
#include "core/query/smart_folders.hpp"
#include "tests/core/smart_rule.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;
using records::GroupMode;

namespace {

using marlun::testing::rule;
// The third argument is JSON text, so a string value carries its own quotes inside the raw
// literal.
const SmartNode kJpg = rule("ext", "is", R"("jpg")");

// The counts in the tests rest on these four items. Item 4 is a jpg rated 5 but trashed, so the
// jpg rule gives 2 (items 1 and 2), no rules give 3, and rating 5 gives 2 (items 1 and 3).
struct SmartFolderLib : marlun::testing::TestLibrary {
  SmartFolderLib() {
    sql(R"SQL(
INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0);
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,trashed_at_ms) VALUES
 (1,1,'a','a','jpg',1,0,0,5,NULL),(2,1,'b','b','jpg',1,0,0,1,NULL),(3,1,'c','c','png',1,0,0,5,NULL),
 (4,1,'d','d','jpg',1,0,0,5,9);
)SQL");
  }
  // A failed insert is recorded with its error text and yields a default row, so the test runs on
  // instead of reading an empty result.
  SmartFolderRow add(std::optional<std::int64_t> parent, const std::string& name, bool group,
                     std::optional<SmartNode> rules = std::nullopt) {
    auto r = insert_smart_folder(*db, parent, name, group, rules);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : SmartFolderRow{};
  }
  // Keeps the order of the listing as well as the stored numbers, so a comparison catches a wrong
  // position and a wrong sort_order alike.
  std::vector<std::pair<std::int64_t, std::int64_t>> orders() {  // (id, sort_order) in listing order
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    auto rows = load_smart_folders(*db);
    EXPECT_TRUE(rows);
    if (rows)
      for (const auto& r : *rows) out.emplace_back(r.id, r.sort_order);
    return out;
  }
};

// Success gives an empty string, so comparing with an expected message also fails when a call that
// should be refused goes through.
std::string err(const Status& s) { return s ? std::string() : s.error().display(); }
template <class T>
std::string err(const Result<T>& r) {
  return r ? std::string() : r.error().display();
}

TEST(SmartFolders, CreateListAndCount) {
  SmartFolderLib lib;
  EXPECT_TRUE(load_smart_folders(*lib.db)->empty());
  auto g = lib.add(std::nullopt, "G", true);
  auto a = lib.add(g.id, "  A  ", false, kJpg);
  auto b = lib.add(g.id, "B", false);
  EXPECT_EQ(a.name, "A");
  EXPECT_EQ(a.item_count, 2);  // the trashed jpg is not counted
  EXPECT_EQ(b.item_count, 3);  // no rules: every listed item
  // Sort orders count from 0 within one parent: B is second in G and gets 1, and T below is second
  // at the top level and also gets 1.
  EXPECT_EQ(b.sort_order, 1);
  auto top = lib.add(std::nullopt, "T", false);
  EXPECT_EQ(top.sort_order, 1);
  auto rows = load_smart_folders(*lib.db);
  ASSERT_TRUE(rows);
  // Top-level folders come before nested ones, even though T was created after A and B.
  EXPECT_EQ(marlun::testing::ids_of(*rows), (std::vector<std::int64_t>{g.id, top.id, a.id, b.id}));
  EXPECT_EQ((*rows)[0].item_count, 0);
  EXPECT_EQ((*rows)[2].rules, kJpg);
  EXPECT_EQ((*rows)[2].parent_id, g.id);

  EXPECT_EQ(err(insert_smart_folder(*lib.db, 99, "x", false, std::nullopt)), "not found: smart folder 99");
  EXPECT_EQ(err(insert_smart_folder(*lib.db, a.id, "x", false, std::nullopt)),
            "invalid argument: parent must be a group");
  EXPECT_EQ(err(insert_smart_folder(*lib.db, std::nullopt, " \t ", false, std::nullopt)),
            "invalid argument: name is empty");
  EXPECT_EQ(err(insert_smart_folder(*lib.db, std::nullopt, "x", true, kJpg)),
            "invalid argument: a group cannot have rules");
  EXPECT_EQ(err(insert_smart_folder(*lib.db, std::nullopt, "x", false, rule("Name", "is", "1"))),
            "invalid argument: unknown field Name");
  // Only g, a, b and top remain, so none of the five refused inserts left a row.
  EXPECT_EQ(load_smart_folders(*lib.db)->size(), 4u);
}

TEST(SmartFolders, TheRecordFoundIsTheFirstWithTheId) {
  // The rows are built by hand because the lookup works on a plain vector; two of them share id 9
  // to show that the earlier one wins.
  std::vector<SmartFolderRow> rows(3);
  rows[0].id = 4;
  rows[1].id = 9;
  rows[1].name = "first";
  rows[2].id = 9;
  rows[2].name = "second";
  auto found = find_smart_folder_record(rows, 9);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "first");
  EXPECT_FALSE(find_smart_folder_record(rows, 5));
  EXPECT_FALSE(find_smart_folder_record({}, 5));
}

TEST(SmartFolders, BrokenStoredRulesAreListedEmptyWithWarnings) {
  SmartFolderLib lib;
  std::vector<std::string> warnings;
  // The receiver captures the local vector by reference, so the previous one must be put back
  // before this test ends.
  auto previous = diag::set_receiver([&](const diag::Line& line) { warnings.push_back(diag::said(line)); });
  // Written with plain SQL because insert_smart_folder refuses a group with rules. The lone brace
  // is unfinished JSON.
  lib.sql(R"SQL(INSERT INTO smart_folders(id,name,is_group,rules_json,created_ms) VALUES
    (1,'broken',0,'{',0),(2,'group with rules',1,'{"kind":"rule","field":"ext","op":"is","value":"jpg"}',0))SQL");
  auto rows = load_smart_folders(*lib.db);
  diag::set_receiver(previous);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 2u);
  // Unreadable rules must not act like absent ones: a folder without rules would count all 3
  // listed items, while this one counts 0.
  EXPECT_FALSE((*rows)[0].rules);
  EXPECT_EQ((*rows)[0].item_count, 0);
  // The group keeps its readable rules in the listing, yet its count stays 0 although the jpg rule
  // matches two items.
  EXPECT_EQ((*rows)[1].rules, kJpg);
  EXPECT_EQ((*rows)[1].item_count, 0);
  // Must be an ASSERT, since the checks after it index both entries. Their order matters too: the
  // text with the folder id comes first.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_TRUE(warnings[0].starts_with("smart folder 1: invalid argument: smart folder 1: broken rules: "))
      << warnings[0];
  EXPECT_TRUE(warnings[1].starts_with("smart folder: broken rules_json: ")) << warnings[1];
}

TEST(SmartFolders, UpdateRenamesAndReplacesRules) {
  SmartFolderLib lib;
  auto g = lib.add(std::nullopt, "G", true);
  auto a = lib.add(std::nullopt, "A", false, kJpg);
  ASSERT_TRUE(update_smart_folder_row(*lib.db, a.id, std::string(" A2 "), rule("rating", "is", "5")));
  auto rows = *load_smart_folders(*lib.db);
  EXPECT_EQ(rows[1].name, "A2");
  // Items 1 and 3 are rated 5. The old jpg rule also gave 2, so it is the comparison of rules
  // further down that proves the replacement.
  EXPECT_EQ(rows[1].item_count, 2);
  // An absent name or absent rules mean "leave as it is", so the rating rule survives this call.
  ASSERT_TRUE(update_smart_folder_row(*lib.db, a.id, std::nullopt, std::nullopt));
  EXPECT_EQ((*load_smart_folders(*lib.db))[1].rules, rule("rating", "is", "5"));
  // The new name is valid but the rules are not allowed on a group, so the whole update is refused
  // and the name stays G.
  EXPECT_EQ(err(update_smart_folder_row(*lib.db, g.id, std::string("New"), kJpg)),
            "invalid argument: a group cannot have rules");
  EXPECT_EQ((*load_smart_folders(*lib.db))[0].name, "G");
  EXPECT_EQ(err(update_smart_folder_row(*lib.db, 77, std::string("x"), std::nullopt)), "not found: smart folder 77");
  // An empty string is a given name and is refused, unlike nullopt, which keeps the old one.
  EXPECT_EQ(err(update_smart_folder_row(*lib.db, a.id, std::string(""), std::nullopt)),
            "invalid argument: name is empty");
}

TEST(SmartFolders, MoveRenumbersTheNewSiblings) {
  SmartFolderLib lib;
  auto g = lib.add(std::nullopt, "G", true);   // 1
  auto x = lib.add(std::nullopt, "X", false);  // 2
  auto y = lib.add(std::nullopt, "Y", false);  // 3
  auto c = lib.add(g.id, "C", true);           // 4
  auto f = lib.add(g.id, "F", false);          // 5
  using V = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // A negative position is clamped to 0: F leaves G, lands first at the top level, and the others
  // shift to 1, 2 and 3.
  ASSERT_TRUE(move_smart_folder_row(*lib.db, f.id, std::nullopt, -3));
  EXPECT_EQ(lib.orders(), (V{{f.id, 0}, {g.id, 1}, {x.id, 2}, {y.id, 3}, {c.id, 0}}));
  // A position past the end is clamped to the last place, here 3 of four siblings.
  ASSERT_TRUE(move_smart_folder_row(*lib.db, f.id, std::nullopt, 1000));
  EXPECT_EQ(lib.orders(), (V{{g.id, 0}, {x.id, 1}, {y.id, 2}, {f.id, 3}, {c.id, 0}}));
  // Only the new parent's children are renumbered. The top level X has left keeps its gap: 0, 2,
  // 3.
  ASSERT_TRUE(move_smart_folder_row(*lib.db, x.id, c.id, 0));
  EXPECT_EQ(lib.orders(), (V{{g.id, 0}, {y.id, 2}, {f.id, 3}, {c.id, 0}, {x.id, 0}}));

  // C is a child of G, so this move would close a loop that no longer hangs from the top level.
  EXPECT_EQ(err(move_smart_folder_row(*lib.db, g.id, c.id, 0)),
            "invalid argument: cannot move a folder into itself or its descendant");
  EXPECT_EQ(err(move_smart_folder_row(*lib.db, g.id, g.id, 0)),
            "invalid argument: cannot move a folder into itself or its descendant");
  EXPECT_EQ(err(move_smart_folder_row(*lib.db, y.id, f.id, 0)), "invalid argument: parent must be a group");
  EXPECT_EQ(err(move_smart_folder_row(*lib.db, 42, std::nullopt, 0)), "not found: smart folder 42");
  EXPECT_EQ(err(move_smart_folder_row(*lib.db, y.id, 42, 0)), "not found: smart folder 42");
  // The same list as before the refused moves, so none of them renumbered anything.
  EXPECT_EQ(lib.orders(), (V{{g.id, 0}, {y.id, 2}, {f.id, 3}, {c.id, 0}, {x.id, 0}}));
}

TEST(SmartFolders, DeleteTakesTheSubtreeAndQuickAccess) {
  SmartFolderLib lib;
  auto g = lib.add(std::nullopt, "G", true);
  auto c = lib.add(g.id, "C", true);
  auto leaf = lib.add(c.id, "L", false);
  auto other = lib.add(std::nullopt, "O", false);
  // One entry points at the deleted folder, one at a leaf two levels below it, and one at a folder
  // that stays.
  lib.sql(fmt::format(
      "INSERT INTO quick_access(kind,target_id,sort_order) VALUES('smart',{},0),('smart',{},1),('smart',{},2)", g.id,
      leaf.id, other.id));
  ASSERT_TRUE(delete_smart_folder_row(*lib.db, g.id));
  EXPECT_EQ(marlun::testing::ids_of(*load_smart_folders(*lib.db)), (std::vector<std::int64_t>{other.id}));
  auto left = lib.db->read(
      [](db::Connection& conn) { return conn.query_scalar<std::int64_t>("SELECT COUNT(*) FROM quick_access"); });
  // Only the entry for O is left, so the clean-up reaches entries of nested folders and not just
  // of the folder named in the call.
  EXPECT_EQ(*left, 1);
  EXPECT_EQ(err(delete_smart_folder_row(*lib.db, 7)), "not found: smart folder 7");
}

TEST(SmartFolders, CountingRulesBeforeSaving) {
  SmartFolderLib lib;
  EXPECT_EQ(*count_smart_rule_matches(*lib.db, kJpg), 2);
  // A default node matches everything listed, which is three items without the trashed one.
  EXPECT_EQ(*count_smart_rule_matches(*lib.db, SmartNode{}), 3);
  EXPECT_EQ(err(count_smart_rule_matches(*lib.db, rule("label", "is", R"("Red")"))),
            "invalid argument: label: unknown colour Red");
  // Hidden items stay uncounted, as in lists.
  lib.sql(
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'v',0); INSERT INTO vfolder_items(vfolder_id,item_id) "
      "VALUES(1,1);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0)");
  // Item 1 now sits in a virtual folder whose lock has unlocked=0, so of the two jpg items only
  // item 2 counts.
  EXPECT_EQ(*count_smart_rule_matches(*lib.db, kJpg), 1);
}

}  // namespace

// The form that runs inside a caller's transaction: the same checks and
// texts, and nothing of it stays when the caller's transaction fails.
TEST(SmartFolders, InsertInsideTheCallersTransaction) {
  SmartFolderLib lib;
  // Despite its name this is not a group, which is what makes it the unfit parent further down.
  auto g = lib.add(std::nullopt, "G", false);
  auto in_tx = [&](std::optional<std::int64_t> parent, const std::string& name, bool group,
                   std::optional<SmartNode> rules) {
    // The insert uses the caller's connection and takes the creation time as an argument, 77 here.
    // It returns the new id rather than a row.
    return lib.db->write_transaction(
        [&](db::Connection& c) { return insert_smart_folder(c, parent, name, group, rules, 77); });
  };
  EXPECT_EQ(err(in_tx(std::nullopt, " \t ", false, std::nullopt)), "invalid argument: name is empty");
  EXPECT_EQ(err(in_tx(std::nullopt, "x", true, kJpg)), "invalid argument: a group cannot have rules");
  EXPECT_EQ(err(in_tx(99, "x", false, std::nullopt)), "not found: smart folder 99");
  EXPECT_EQ(err(in_tx(g.id, "x", false, std::nullopt)), "invalid argument: parent must be a group");
  auto made = in_tx(std::nullopt, "  New  ", true, std::nullopt);
  ASSERT_TRUE(made) << made.error().display();
  // The stored name is trimmed, the sort order is 1 because G holds 0, and 77 is the time passed
  // in.
  EXPECT_EQ(lib.text(fmt::format("SELECT name || '|' || sort_order || '|' || created_ms FROM smart_folders WHERE id={}",
                                 *made)),
            "New|1|77");
  // The child insert goes through first; the failure returned after it is what must undo the row.
  auto rolled_back = lib.db->write_transaction([&](db::Connection& c) -> Result<std::int64_t> {
    TRY(insert_smart_folder(c, *made, "child", false, kJpg, 1));
    return fail(CoreError::invalid_argument("caller gives up"));
  });
  EXPECT_FALSE(rolled_back);
  // G and New remain, and the child is gone.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM smart_folders"), 2);
}
