// The plan an agent's request is shown to the user as, and the edit once it
// is allowed, on a library the test makes: items in locked folders, below
// them, companions and trashed items must look like the agent cannot see
// them, and every change must be logged as the agent's.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "ai/plan.hpp"
#include "core/database/folder_locks.hpp"
#include "core/editing/edit.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun::ai {
namespace {

using marlun::testing::TestLibrary;

// Items 1..600; 601 a companion of 1; 602 trashed; 603 in the locked folder
// 10; 604 in 11, below 10; 605 in 20, locked but open now; 606 titled "   ";
// 607 titled " Lead". Folders: 10 locked, 11 below it, 12 below 11, 20
// locked and opened, 30 free "Picks", 31 below it.
class AiPlanTest : public ::testing::Test {
 protected:
  // The raw SQL sets states the edit functions are later asked about, so the ids in the comment
  // above and in these statements must stay in step. Items 603, 604 and 605 differ only in how
  // their folder is locked: directly, through a parent, and locked but opened.
  void SetUp() override {
    lib.plain_items(607);
    lib.sql(
        "UPDATE items SET companion_of=1 WHERE id=601; UPDATE items SET trashed_at_ms=5 WHERE id=602;"
        "UPDATE items SET title='   ' WHERE id=606; UPDATE items SET title=' Lead' WHERE id=607;"
        "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(10,NULL,'Private',1),(11,10,'Inner',1),"
        "(12,11,'Deeper',1),(20,NULL,'Opened',1),(30,NULL,'Picks',1),(31,30,'Sub',1);"
        "INSERT INTO vfolder_items(vfolder_id,item_id) VALUES(10,603),(11,604),(20,605),(30,5);"
        "INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(10,'x'),(20,'y');");
    // Folder 20 keeps its row in vfolder_locks and is merely opened, so the cases on folder 20 and
    // item 605 show that opening a folder for the user does not open it to the agent.
    ASSERT_TRUE(set_folder_unlocked(*lib.db, 20, true));
  }

  // The builders set only the fields their operation uses and leave the rest at their defaults.
  // The request reaches the plan as written, without decoding or normalising, so a test may hand
  // over values the earlier steps would have altered.
  static EditRequest tags(EditOp op, std::vector<std::int64_t> ids, std::vector<std::string> t) {
    EditRequest r;
    r.op = op;
    r.ids = std::move(ids);
    r.tags = std::move(t);
    return r;
  }
  // Any uint8_t is passed on, so that 6 can reach the range check in the plan.
  static EditRequest rating(std::vector<std::int64_t> ids, std::uint8_t stars) {
    EditRequest r;
    r.op = EditOp::SetRating;
    r.ids = std::move(ids);
    r.rating = stars;
    return r;
  }
  // A nullopt label asks for the label to be cleared; it is a valid value, not a missing one.
  static EditRequest label(std::vector<std::int64_t> ids, std::optional<std::string> l) {
    EditRequest r;
    r.op = EditOp::SetColorLabel;
    r.ids = std::move(ids);
    r.label = std::move(l);
    return r;
  }
  static EditRequest folder(EditOp op, std::int64_t id, std::vector<std::int64_t> ids) {
    EditRequest r;
    r.op = op;
    r.folder_id = id;
    r.ids = std::move(ids);
    return r;
  }
  // Both ends are included: range(1, 500) is exactly the limit of 500 ids and range(1, 501) is one
  // past it.
  static std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
    std::vector<std::int64_t> out;
    for (std::int64_t i = from; i <= to; ++i) out.push_back(i);
    return out;
  }

  // The error of the result is the refusal text itself, which the tests compare word for word.
  std::expected<EditPlan, std::string> plan(const EditRequest& r) { return plan_ai_edit_request(*lib.db, "Lib", r); }

  // GoogleTest builds a new fixture for each test, so ratings, locks and triggers one test adds
  // are not seen by the next.
  TestLibrary lib;
};

// Each row gives the exact refusal, or an empty string where the request must be planned. Rows on
// either side of a limit come in pairs, such as 500 and 501 ids, so a limit moved by one fails.
// Hidden items get the same words as missing ones; only a trashed item is named as such.
TEST_F(AiPlanTest, RefusalsInOrder) {
  struct Case {
    const char* name;
    EditRequest request;
    std::string refusal;  // empty: planned
  };
  // All 501 items exist and can be seen, so nothing but their number can cause the refusal.
  std::vector<std::int64_t> five_hundred_one = range(1, 501);
  std::vector<std::int64_t> six_hundred;  // 1..500 and 100 repeats, as the bridge leaves them after dedupe
  const std::string t200(200, 'a');
  // Its letter differs from t200 and it stands second in its request, after "ok", so the refusal
  // must quote the tag at fault. The quote holds the first 40 of the 201 characters.
  const std::string t201 = std::string(201, 'b');
  const std::vector<Case> cases = {
      {"no ids", tags(EditOp::AddTags, {}, {"a"}), "give at least one item id"},
      {"501 ids", rating(five_hundred_one, 1), "at most 500 items per request; split it"},
      {"500 ids", rating(range(1, 500), 1), ""},
      {"no tags", tags(EditOp::RemoveTags, {1}, {}), "give at least one tag"},
      {"101 tags", tags(EditOp::AddTags, {1}, std::vector<std::string>(101, "t")), "at most 100 tags per request"},
      {"200 characters", tags(EditOp::AddTags, {1}, {t200}), ""},
      {"200 two-byte characters", tags(EditOp::AddTags, {1}, {[] {
                                         // 200 characters of two bytes each make 400 bytes. The
                                         // row is planned only if the limit counts characters, not
                                         // bytes.
                                         std::string s;
                                         for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
                                         return s;
                                       }()}),
       ""},
      {"201 characters", tags(EditOp::AddTags, {1}, {"ok", t201}),
       "tag \"" + std::string(40, 'b') + "\" is longer than 200 characters or has control characters"},
      {"a tab inside", tags(EditOp::AddTags, {1}, {"a\tb"}),
       "tag \"a\\tb\" is longer than 200 characters or has control characters"},
      {"C1 control", tags(EditOp::AddTags, {1}, {"a\xC2\x85"}),
       "tag \"a\\u{85}\" is longer than 200 characters or has control characters"},
      {"rating 6", rating({1}, 6), "rating must be 0..5 (0 = no stars)"},
      {"rating 0", rating({1}, 0), ""},
      {"grey", label({1}, "grey"), "label must be one of red, orange, yellow, green, aqua, blue, purple, pink or null"},
      {"purple", label({1}, "purple"), ""},
      {"no label", label({1}, std::nullopt), ""},
      {"missing folder", folder(EditOp::AddToFolder, 99, {1}), "virtual folder 99 does not exist (see list_folders)"},
      {"locked folder", folder(EditOp::AddToFolder, 10, {1}), "virtual folder 10 does not exist (see list_folders)"},
      {"below a locked one", folder(EditOp::RemoveFromFolder, 12, {1}),
       "virtual folder 12 does not exist (see list_folders)"},
      {"locked but opened", folder(EditOp::AddToFolder, 20, {1}),
       "virtual folder 20 does not exist (see list_folders)"},
      {"free sub-folder", folder(EditOp::AddToFolder, 31, {1}), ""},
      {"missing item", rating({1, 9999}, 1), "item 9999 does not exist"},
      {"companion", rating({601}, 1), "item 601 does not exist"},
      {"in a locked folder", rating({603}, 1), "item 603 does not exist"},
      {"below a locked folder", rating({604}, 1), "item 604 does not exist"},
      {"in an opened locked folder", rating({605}, 1), "item 605 does not exist"},
      {"trashed", rating({602}, 1), "item 602 is in the Trash"},
      {"first refusal wins", rating({602, 9999}, 1), "item 602 is in the Trash"},
      {"negative id", rating({-3}, 1), "item -3 does not exist"},
  };
  for (const Case& c : cases) {
    auto p = plan(c.request);
    // For a row that must be refused, a plan that comes back is turned into "planned", so the
    // failure message shows what happened instead of reading an error that is not there.
    if (c.refusal.empty())
      EXPECT_TRUE(p.has_value()) << c.name << ": " << (p ? "" : p.error());
    else
      EXPECT_EQ(p ? std::string("planned") : p.error(), c.refusal) << c.name;
  }
}

// Names follow the order of the request, not of the ids: 7 comes first and 1 fourth. Item 606 has
// a title of spaces only and is shown by its file name, while 607 keeps the leading space of its
// title.
TEST_F(AiPlanTest, PreviewNamesTheFirstFiveAndTheValue) {
  auto p = plan(tags(EditOp::AddTags, {7, 606, 607, 1, 2, 3, 4}, {"Sky", "sea"}));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->op, "addTags");
  EXPECT_EQ(p->library, "Lib");
  // The count covers all seven items although only five are named.
  EXPECT_EQ(p->count, 7u);
  EXPECT_EQ(p->names, (std::vector<std::string>{"7.jpg", "606.jpg", " Lead", "1.jpg", "2.jpg"}));
  EXPECT_EQ(p->tags, (std::vector<std::string>{"Sky", "sea"}));
  EXPECT_EQ(p->rating, std::nullopt);

  auto r = plan(rating({1}, 0));
  ASSERT_TRUE(r);
  // Zero stars is a value to be shown, so it must arrive as 0 and not as the nullopt of an edit
  // without a rating.
  EXPECT_EQ(r->rating, std::optional<std::uint8_t>(0));
  EXPECT_TRUE(r->tags.empty());
  auto f = plan(folder(EditOp::AddToFolder, 31, {1}));
  ASSERT_TRUE(f);
  // The folder is shown by its name, not by the id 31 of the request.
  EXPECT_EQ(f->folder, std::optional<std::string>("Sub"));
  // The whole string is compared, so key order counts too, and fields the operation does not use
  // are written as null or an empty list, not left out.
  EXPECT_EQ(json::to_json(*f),
            R"({"op":"addToFolder","library":"Lib","count":1,"names":["1.jpg"],"tags":[],"rating":null,"label":null,)"
            R"("folder":"Sub"})");
}

TEST_F(AiPlanTest, LockedSetReachesEveryDepth) {
  std::vector<VFolderRow> rows(4);
  // Children listed before their parents take one more pass each.
  rows[0].id = 4, rows[0].parent_id = 3;
  // With 1 locked, one pass in this order finds only 2, the next 3 and the third 4. A single pass
  // would leave 3 and 4 open to the agent.
  rows[1].id = 3, rows[1].parent_id = 2;
  rows[2].id = 2, rows[2].parent_id = 1;
  // Folder 9 has no parent and must stay out of the set. Folder 1 has no row here, yet remains in
  // the result because it was given as locked.
  rows[3].id = 9;
  const std::vector<std::int64_t> locked = {1};
  EXPECT_EQ(add_locked_descendants(locked, rows), (std::set<std::int64_t>{1, 2, 3, 4}));
  auto set = collect_locked_vfolders(*lib.db);
  ASSERT_TRUE(set);
  // 10 and 20 come from their own locks, 11 and 12 from being below 10. 20 is in although it is
  // opened; 30 and 31 are free.
  EXPECT_EQ(*set, (std::set<std::int64_t>{10, 11, 12, 20}));
}

TEST_F(AiPlanTest, ApplyLogsTheAgentAndCountsChanges) {
  lib.sql("UPDATE items SET rating=4 WHERE id IN (1,2,3); UPDATE items SET label='red' WHERE id IN (1,2)");
  // Taken after the setup above, so that whatever those statements log is not counted.
  const std::int64_t events_before = lib.scalar<std::int64_t>("SELECT COUNT(*) FROM events");
  auto same = apply_ai_edit_request(*lib.db, "Lib", rating({1, 2, 3}, 4));
  ASSERT_TRUE(same) << same.error();
  // The items already have four stars, so nothing changes and no event may be written.
  EXPECT_EQ(*same, 0u);
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM events"), events_before);

  auto rated = apply_ai_edit_request(*lib.db, "Lib", rating({1, 2, 3, 4}, 2));
  ASSERT_TRUE(rated);
  EXPECT_EQ(*rated, 4u);
  auto tagged_once = apply_ai_edit_request(*lib.db, "Lib", tags(EditOp::AddTags, {1, 2}, {"Sky"}));
  ASSERT_TRUE(tagged_once);
  EXPECT_EQ(*tagged_once, 2u);
  auto tagged = apply_ai_edit_request(*lib.db, "Lib", tags(EditOp::AddTags, {1, 2, 3}, {"Sky"}));
  ASSERT_TRUE(tagged);
  // Items 1 and 2 got the tag just before, so only item 3 counts.
  EXPECT_EQ(*tagged, 1u);
  auto cleared = apply_ai_edit_request(*lib.db, "Lib", label({1, 2, 3}, std::nullopt));
  ASSERT_TRUE(cleared);
  // Only 1 and 2 had a label; clearing the label of 3 changes nothing.
  EXPECT_EQ(*cleared, 2u);
  auto removed_none = apply_ai_edit_request(*lib.db, "Lib", folder(EditOp::RemoveFromFolder, 31, {1, 2}));
  ASSERT_TRUE(removed_none);
  EXPECT_EQ(*removed_none, 0u);
  auto added = apply_ai_edit_request(*lib.db, "Lib", folder(EditOp::AddToFolder, 30, {5, 6}));
  ASSERT_TRUE(added);
  // The fixture already put item 5 in folder 30, so only 6 is added.
  EXPECT_EQ(*added, 1u);

  EXPECT_GT(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM events"), events_before);
  // The list is distinct, so a single event by another actor would add a second name and fail the
  // comparison. The earlier count serves as an id here, which relies on event ids running from 1
  // without gaps.
  EXPECT_EQ(lib.text("SELECT group_concat(DISTINCT actor) FROM events WHERE id > " + std::to_string(events_before)),
            "ai:mcp");
  // The thread's own edits are its own again afterwards.
  EXPECT_EQ(current_edit_actor(), "local");
}

TEST_F(AiPlanTest, ApplyChecksAgainAndChangesNothingOnRefusal) {
  // A name other than the default "local" tells restoring the earlier actor apart from simply
  // resetting it.
  set_edit_actor(std::string("someone"));
  lib.sql("UPDATE items SET trashed_at_ms=9 WHERE id=3");
  auto refused = apply_ai_edit_request(*lib.db, "Lib", rating({1, 2, 3}, 5));
  EXPECT_EQ(refused ? std::string("applied") : refused.error(), "item 3 is in the Trash");
  // Items 1 and 2 could have been rated; one refused item must stop the whole request.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM items WHERE rating=5"), 0);
  // Locking 30 now hides 31 below it, which the fixture left free, so the locks must be read anew
  // at each apply.
  lib.sql("INSERT INTO vfolder_locks(vfolder_id,hash) VALUES(30,'z')");
  auto locked = apply_ai_edit_request(*lib.db, "Lib", folder(EditOp::AddToFolder, 31, {1}));
  EXPECT_EQ(locked ? std::string("applied") : locked.error(), "virtual folder 31 does not exist (see list_folders)");
  // An edit that fails in the database leaves the thread's actor as it found it.
  lib.sql("CREATE TRIGGER refuse_tags BEFORE INSERT ON item_tags BEGIN SELECT RAISE(ABORT, 'no tags today'); END;");
  // This request passes the checks and fails only at the insert, so it reaches the path where the
  // actor is already set to the agent's.
  auto failed = apply_ai_edit_request(*lib.db, "Lib", tags(EditOp::AddTags, {1, 2}, {"New"}));
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("no tags today"), std::string::npos) << failed.error();
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 0);
  EXPECT_EQ(current_edit_actor(), "someone");
  // The actor belongs to the thread, which later tests share, so it is cleared here.
  set_edit_actor(std::nullopt);
}

}  // namespace
}  // namespace marlun::ai
