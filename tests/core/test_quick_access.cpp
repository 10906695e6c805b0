/*
 * Exercises the Quick Access list: adding, removing, reordering and listing entries that point at
 * virtual folders or smart folders. Each test starts from a new library seeded with targets but no
 * entries, changes it through the public functions or raw SQL, then checks the result. stored()
 * reads the raw table, while list_quick_access_entries gives the view joined with the targets, so
 * the two may differ. An entry is identified by kind and target id together.
 */
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/database/library_db.hpp"
#include "core/database/quick_access.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// QuickAccessEntry. Absent icons and colors print as "-".
void PrintTo(const QuickAccessEntry& e, std::ostream* os) {
  *os << e.kind << " " << e.target_id << " " << e.name << " " << e.icon.value_or("-") << " " << e.color.value_or("-");
  if (e.locked_by) *os << " behind " << e.locked_by->id << " " << e.locked_by->name;
}

namespace {

// One raw quick_access row, including the sort_order that QuickAccessEntry comparisons don't show.
struct Stored {
  std::string kind;
  std::int64_t target_id;
  std::int64_t sort_order;
  friend bool operator==(const Stored&, const Stored&) = default;
};

void PrintTo(const Stored& s, std::ostream* os) { *os << s.kind << " " << s.target_id << " @" << s.sort_order; }

class QuickAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library(dir_ / "lib.db");
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    // The ids of the two kinds don't overlap, so looking up a target in the wrong table finds
    // nothing instead of passing by accident.
    sql("INSERT INTO vfolders(id,name,created_ms,icon,color) VALUES"
        "(3,'Trips',0,'plane','#ff0000'),(5,'Family',0,NULL,NULL),(7,'Work',0,'case',NULL),(42,'Other',0,NULL,NULL);"
        "INSERT INTO smart_folders(id,name,created_ms) VALUES(2,'Five stars',0),(4,'Recent',0);");
  }

  // ASSERT_TRUE leaves only this helper, which must return void for it; the calling test records
  // the failure but runs on.
  void sql(const std::string& text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }

  // Ties in sort_order are broken by kind and target id to keep the comparison stable. EXPECT_TRUE
  // is used because a function returning a value can't use ASSERT_TRUE.
  std::vector<Stored> stored() {
    auto r = db_->read([](db::Connection& c) -> Result<std::vector<Stored>> {
      auto st =
          TRY(c.prepare("SELECT kind, target_id, sort_order FROM quick_access ORDER BY sort_order, kind, target_id"));
      return st.collect([](db::Row row) -> Result<Stored> {
        return Stored{TRY(row.text(0)), TRY(row.i64(1)), TRY(row.i64(2))};
      });
    });
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<Stored>{};
  }

  // The final true means add; removals call update_quick_access directly with false.
  Status add(std::string_view kind, std::vector<std::int64_t> ids) {
    return update_quick_access(*db_, kind, ids, true);
  }

  // Declared before db_, so it is destroyed after it: the fixture lets go of its database handle
  // before the directory object goes away.
  testing::TempDir dir_;
  std::shared_ptr<LibraryDb> db_;
};

TEST_F(QuickAccessTest, AdditionsJoinTheEndAndExistingEntriesStay) {
  ASSERT_TRUE(add("vfolder", {3, 5}));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 3, 0}, {"vfolder", 5, 1}}));
  // Adding 3 again neither moves nor duplicates it. The smart folder then takes 2, one past the
  // highest position in use, across both kinds.
  ASSERT_TRUE(add("vfolder", {3}));
  ASSERT_TRUE(add("smart", {2}));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 3, 0}, {"vfolder", 5, 1}, {"smart", 2, 2}}));
}

TEST_F(QuickAccessTest, MissingTargetFailsTheWholeCall) {
  // Folder 3 is valid and comes first, yet the empty table at the end shows that it isn't kept
  // when 99 fails.
  auto r = add("vfolder", {3, 99});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::NotFound));
  EXPECT_EQ(r.error().display(), "not found: vfolder 99");
  auto s = add("smart", {2, 3});  // 3 is a virtual folder, not a smart folder
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().display(), "not found: smart folder 3");
  EXPECT_TRUE(stored().empty());
}

TEST_F(QuickAccessTest, RemovalOfAbsentEntryIsNoError) {
  ASSERT_TRUE(add("vfolder", {3, 5}));
  // 77 was never added, and 5 is still removed. The next call names smart 3, which must leave the
  // vfolder entry with the same id alone.
  ASSERT_TRUE(update_quick_access(*db_, "vfolder", std::vector<std::int64_t>{5, 77}, false));
  ASSERT_TRUE(update_quick_access(*db_, "smart", std::vector<std::int64_t>{3}, false));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 3, 0}}));
}

// Kinds are matched case-sensitively.
TEST_F(QuickAccessTest, UnknownKindIsRefusedByEveryWriter) {
  const std::string want = R"(invalid argument: unknown Quick Access kind "Smart")";
  auto u = add("Smart", {2});
  ASSERT_FALSE(u);
  EXPECT_TRUE(u.error().is(CoreError::Kind::InvalidArgument));
  EXPECT_EQ(u.error().display(), want);
  auto on_conn = db_->write(
      [](db::Connection& c) { return set_quick_access_entry(c, "folder", std::vector<std::int64_t>{}, false); });
  EXPECT_EQ(on_conn.error().display(), R"(invalid argument: unknown Quick Access kind "folder")");
  // The message escapes the quote and the newline, so the expected raw string holds a backslash
  // and an n, keeping it on one line.
  EXPECT_EQ(add("v\"f\n", {3}).error().display(), R"(invalid argument: unknown Quick Access kind "v\"f\n")");

  ASSERT_TRUE(add("vfolder", {3, 5}));
  // The valid key comes first, so a reorder that wrote as it went would already have moved folder
  // 5 to the front. The stored order must be unchanged.
  const std::vector<QuickAccessKey> keys = {{"vfolder", 5}, {"Smart", 2}};
  auto re = reorder_quick_access_entries(*db_, keys);
  ASSERT_FALSE(re);
  EXPECT_EQ(re.error().display(), want);
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 3, 0}, {"vfolder", 5, 1}}));
}

TEST_F(QuickAccessTest, ReorderPutsGivenKeysFirstOnceAndKeepsTheRest) {
  ASSERT_TRUE(add("vfolder", {3, 7}));
  ASSERT_TRUE(add("smart", {2}));
  // The repeated smart 2 counts once. Folder 42 exists but has no entry, so it is skipped, not
  // added. Folder 7 isn't named and follows the given keys at position 2.
  const std::vector<QuickAccessKey> keys = {{"smart", 2}, {"vfolder", 3}, {"smart", 2}, {"vfolder", 42}};
  ASSERT_TRUE(reorder_quick_access_entries(*db_, keys));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"smart", 2, 0}, {"vfolder", 3, 1}, {"vfolder", 7, 2}}));
}

TEST_F(QuickAccessTest, EmptyReorderRenumbersInCurrentOrder) {
  // Folder 5 leads with 4. The other two tie at 10, where kind decides, so "smart" precedes
  // "vfolder" and the new numbers are 0, 1, 2.
  sql("INSERT INTO quick_access(kind,target_id,sort_order) VALUES('vfolder',3,10),('vfolder',5,4),('smart',2,10)");
  ASSERT_TRUE(reorder_quick_access_entries(*db_, std::vector<QuickAccessKey>{}));
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 5, 0}, {"smart", 2, 1}, {"vfolder", 3, 2}}));
}

TEST_F(QuickAccessTest, ListJoinsTargetsInDisplayOrder) {
  // Written with raw SQL because add() would refuse target 1234. Within position 1, the order
  // falls back to kind and then id: smart 4, vfolder 3, vfolder 7.
  sql("INSERT INTO quick_access(kind,target_id,sort_order) VALUES"
      "('vfolder',7,1),('smart',4,1),('vfolder',3,1),('smart',2,0),('vfolder',1234,0)");
  auto list = list_quick_access_entries(*db_);
  ASSERT_TRUE(list) << list.error().display();
  const std::vector<QuickAccessEntry> want = {
      {"smart", 2, "Five stars", std::nullopt, std::nullopt, std::nullopt},
      {"smart", 4, "Recent", std::nullopt, std::nullopt, std::nullopt},
      {"vfolder", 3, "Trips", "plane", "#ff0000", std::nullopt},
      {"vfolder", 7, "Work", "case", std::nullopt, std::nullopt},
  };
  EXPECT_EQ(*list, want);
  // The entry without a target is hidden, not deleted.
  EXPECT_EQ(stored().size(), 5u);
}

TEST_F(QuickAccessTest, DeletedTargetTakesItsEntryAlong) {
  ASSERT_TRUE(add("vfolder", {3, 5}));
  sql("DELETE FROM vfolders WHERE id=3");
  auto list = list_quick_access_entries(*db_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ(list->at(0).target_id, 5);
  // The row is gone from the table itself, not just filtered from the list. The survivor keeps
  // position 1, so gaps in sort_order are normal until a reorder renumbers them.
  EXPECT_EQ(stored(), (std::vector<Stored>{{"vfolder", 5, 1}}));
}

TEST_F(QuickAccessTest, BadRowFailsTheListWithoutPartialResult) {
  // A blob stays a blob in a SQLite text column, so reading the icon as text fails. Folder 3 sorts
  // first and reads well, but the call must return the error and not a one-entry list.
  sql("UPDATE vfolders SET icon=X'00' WHERE id=7;"
      "INSERT INTO quick_access(kind,target_id,sort_order) VALUES('vfolder',3,0),('vfolder',7,1)");
  auto list = list_quick_access_entries(*db_);
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().is(CoreError::Kind::Sqlite));
  EXPECT_EQ(list.error().display(), "sqlite: Invalid column type Blob at index: 3, name: icon");
}

TEST_F(QuickAccessTest, EntryWriterRunsInsideTheCallersTransaction) {
  // The first write succeeds and the second fails; returning that error from the callback rolls
  // both back. This works only while set_quick_access_entry doesn't commit on its own.
  auto r = db_->write_transaction([](db::Connection& c) -> Status {
    TRY_VOID(set_quick_access_entry(c, "vfolder", std::vector<std::int64_t>{3}, true));
    return set_quick_access_entry(c, "smart", std::vector<std::int64_t>{99}, true);
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "not found: smart folder 99");
  EXPECT_TRUE(stored().empty());
}

// Each virtual-folder entry names the top-most closed lock above it (or its
// own), and only that folder; opening a lock passes the entry on to the next
// closed one below it.
TEST_F(QuickAccessTest, EntriesNameTheTopMostClosedLockAboveThem) {
  // Builds the chain 10 > 11 > 12, with entries listed deepest first. Folder 3 lies outside it and
  // must never show a lock.
  sql("INSERT INTO vfolders(id,name,parent_id,created_ms) VALUES(10,'Inbox',NULL,0),(11,'Sub2',10,0),(12,'Deep',11,0);"
      "INSERT INTO quick_access(kind,target_id,sort_order) VALUES('vfolder',12,0),('vfolder',11,1),('vfolder',10,2),"
      "('vfolder',3,3),('smart',2,4)");
  constexpr std::string_view kHash = "$argon2id$v=19$m=64,t=1,p=1$c2FsdA$aGFzaA";
  // The inner folder is locked first, so the expected answer follows from position in the tree and
  // not from the order of locking.
  ASSERT_TRUE(set_folder_lock(*db_, 11, kHash, ""));
  ASSERT_TRUE(set_folder_lock(*db_, 10, kHash, ""));
  // Gives one line per entry in list order, such as "vfolder 12: 10 Inbox", or "-" where no closed
  // lock applies.
  auto behind = [&] {
    auto list = list_quick_access_entries(*db_);
    EXPECT_TRUE(list) << list.error().display();
    std::vector<std::string> out;
    for (const auto& e : list.value_or(std::vector<QuickAccessEntry>{}))
      out.push_back(e.kind + " " + std::to_string(e.target_id) + ": " +
                    (e.locked_by ? std::to_string(e.locked_by->id) + " " + e.locked_by->name : "-"));
    return out;
  };
  EXPECT_EQ(behind(), (std::vector<std::string>{"vfolder 12: 10 Inbox", "vfolder 11: 10 Inbox", "vfolder 10: 10 Inbox",
                                                "vfolder 3: -", "smart 2: -"}));
  // With 10 open, 11 is the top-most closed lock for itself and for 12, while 10 has nothing
  // closed above it.
  ASSERT_TRUE(set_folder_unlocked(*db_, 10, true));
  EXPECT_EQ(behind(), (std::vector<std::string>{"vfolder 12: 11 Sub2", "vfolder 11: 11 Sub2", "vfolder 10: -",
                                                "vfolder 3: -", "smart 2: -"}));
  // Swaps the two states: 11 is now open and 10 closed again, so all three name 10.
  ASSERT_TRUE(set_folder_unlocked(*db_, 11, true));
  ASSERT_TRUE(set_folder_unlocked(*db_, 10, false));
  EXPECT_EQ(behind(), (std::vector<std::string>{"vfolder 12: 10 Inbox", "vfolder 11: 10 Inbox", "vfolder 10: 10 Inbox",
                                                "vfolder 3: -", "smart 2: -"}))
      << "an open lock below a closed one changes nothing";
  // 11 is still open from the previous step, so opening 10 leaves no closed lock in the chain.
  ASSERT_TRUE(set_folder_unlocked(*db_, 10, true));
  for (const std::string& line : behind()) EXPECT_TRUE(line.ends_with(": -")) << line;
}

}  // namespace
}  // namespace marlun
