/*
 * Builds small libraries with nested virtual folders, puts items in them, closes or opens locks,
 * and checks which items stay hidden. LockedLib writes folders, items and memberships as plain
 * SQL, while locks mostly go through set_folder_lock and set_folder_unlocked, so the functions
 * under test meet real rows. A lock has two parts: a row in the file with hash and hint, and an
 * opened state held by the library handle. The lookups combine both with the folder tree. A
 * virtual folder has to exist before it can be locked, and set_folder_lock leaves the lock closed,
 * so opening is a separate, later step.
 */
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

namespace {

// No test here checks a password against this hash; what counts is that it begins with "$argon2",
// without which set_folder_lock refuses it.
constexpr const char* kHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// A fresh library in a private folder, filled with plain SQL.
struct LockedLib : marlun::testing::TestLibrary {
  // Zero means that the one source folder has not been inserted yet; item() does that on its first
  // call.
  std::int64_t folder_id = 0;

  void open() { reopen(); }

  // The first call adds the source folder and relies on a fresh library giving it id 1, which the
  // item insert below names literally. The path is built from the number of items so far, so the
  // first item is "i0" and the second "i1". The new id is read inside the same write, before
  // another insert on that connection can change last_insert_rowid.
  std::int64_t item() {
    if (!folder_id) {
      sql("INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',0)");
      folder_id = 1;
    }
    auto id = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY_VOID(
          c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES(1, 'i' || (SELECT COUNT(*) FROM items), 'n', 'jpg', 1, 1, 1)"));
      return c.last_insert_rowid();
    });
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // Without a parent the folder is at the top level. A failed ASSERT leaves just this helper and
  // marks the test failed; the calling test still runs on.
  void vfolder(std::int64_t id, std::optional<std::int64_t> parent = std::nullopt) {
    auto r = db->write([&](db::Connection& c) {
      return c.execute("INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(?,?,?,0)", id, parent,
                       fmt::format("v{}", id));
    });
    ASSERT_TRUE(r) << r.error().display();
  }

  void put(std::int64_t vfolder_id, std::int64_t item_id) {
    sql(fmt::format("INSERT INTO vfolder_items(vfolder_id,item_id) VALUES({},{})", vfolder_id, item_id));
  }

  // Opening takes a second call because set_folder_lock closes the lock whatever its state was.
  // The unlock belongs to the handle in db and would be lost by a reopen.
  void lock(std::int64_t vfolder_id, bool unlocked = false) {
    auto r = set_folder_lock(*db, vfolder_id, kHash, "");
    ASSERT_TRUE(r) << r.error().display();
    if (unlocked) {
      ASSERT_TRUE(set_folder_unlocked(*db, vfolder_id, true));
    }
  }

  // An error also gives an empty list, but the EXPECT has failed the test by then, so a test that
  // expects nothing visible cannot pass because of an error.
  std::vector<std::int64_t> visible(std::vector<std::int64_t> ids) {
    auto r = filter_unlocked_item_ids(*db, ids);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : std::vector<std::int64_t>{};
  }
};

}  // namespace

// The condition refers to the items table as "i", so a query that embeds it must use that alias.
// The exact length makes any edit that changes the size fail here, even one beyond the checked
// beginning.
TEST(FolderLocks, ExclusionTextIsTheSharedCondition) {
  EXPECT_EQ(LOCK_EXCLUSION_SQL.size(), 345u);
  EXPECT_TRUE(LOCK_EXCLUSION_SQL.starts_with("i.id NOT IN (SELECT lvi.item_id FROM vfolder_items lvi"));
  EXPECT_EQ(LOCK_EXCLUSION_SQL.find("unlocked"), std::string_view::npos) << "the file's flag opens nothing";
}

// An unlock lives in the handle that made it and reaches every connection of
// that handle, and nothing else: another handle on the file (another process,
// or this one opening the library again) finds the lock closed, and the file
// keeps no trace of it.
TEST(FolderLocks, AnUnlockStaysWithItsSession) {
  LockedLib lib;
  lib.vfolder(1);
  const auto hidden = lib.item();
  lib.put(1, hidden);
  lib.lock(1);
  // The second handle is open before the unlock happens, so the test also covers a handle that was
  // already there and not just one opened later.
  auto other = open_library(lib.path());
  ASSERT_TRUE(other) << other.error().display();
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 1, true));

  // Two readers borrowed at once and the writer all see it open.
  const std::int64_t one[] = {hidden};
  // Nesting the callbacks keeps the first reader borrowed while the second is taken; two reads in
  // a row could be served by one and the same connection.
  auto seen = lib.db->read([&](db::Connection& first) -> Result<std::vector<bool>> {
    return lib.db->read([&](db::Connection& second) -> Result<std::vector<bool>> {
      return lib.db->write([&](db::Connection& writer) -> Result<std::vector<bool>> {
        return std::vector<bool>{TRY(find_locked_item_ids(first, one)).empty(),
                                 TRY(find_locked_item_ids(second, one)).empty(),
                                 TRY(find_locked_item_ids(writer, one)).empty()};
      });
    });
  });
  ASSERT_TRUE(seen) << seen.error().display();
  EXPECT_EQ(*seen, (std::vector<bool>{true, true, true}));
  // The last member of the row is the state in the asking handle. It is true here while the column
  // in the file still holds 0, as the scalar query below confirms.
  EXPECT_EQ(*list_folder_locks(*lib.db), (std::vector<FolderLockRow>{{1, "", true}}));

  EXPECT_TRUE(*is_item_in_locked_folder(**other, hidden));
  EXPECT_EQ(*list_folder_locks(**other), (std::vector<FolderLockRow>{{1, "", false}}));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT unlocked FROM vfolder_locks"), 0);
  auto source = open_readonly_source(lib.path());
  ASSERT_TRUE(source) << source.error().display();
  EXPECT_EQ(*find_locked_item_ids(*source, one), (std::unordered_set<std::int64_t>{hidden}));

  // Nor does the other handle's unlock reach this one once it is closed here.
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 1, false));
  ASSERT_TRUE(set_folder_unlocked(**other, 1, true));
  EXPECT_TRUE(lib.visible({hidden}).empty());
}

// Folder 3 lies in 2 and 2 in 1, with one item in each. Folder 3 has no lock of its own, so its
// item shows whether a lock is inherited over more than one level.
TEST(FolderLocks, ClosedAncestorHidesOpenedDescendants) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2, 1);
  lib.vfolder(3, 2);
  const auto in_a = lib.item();
  const auto in_b = lib.item();
  const auto in_c = lib.item();
  lib.put(1, in_a);
  lib.put(2, in_b);
  lib.put(3, in_c);

  lib.lock(1);
  lib.lock(2, /*unlocked=*/true);
  EXPECT_TRUE(lib.visible({in_a, in_b, in_c}).empty());
  EXPECT_TRUE(*is_item_in_locked_folder(*lib.db, in_c));

  // Opening the ancestor while the child's lock is closed leaves only the child's subtree hidden.
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 2, false));
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 1, true));
  EXPECT_EQ(lib.visible({in_a, in_b, in_c}), (std::vector<std::int64_t>{in_a}));
  EXPECT_FALSE(*is_item_in_locked_folder(*lib.db, in_a));
  EXPECT_TRUE(*is_item_in_locked_folder(*lib.db, in_b));
}

// A thumbnail's one id and a selection of thousands are looked up in different ways; both must
// hide exactly the items of closed folders and of every folder below one.
TEST(FolderLocks, FewAndManyIdsFindTheSameHiddenItems) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2, 1);
  lib.vfolder(3, 2);
  lib.vfolder(4);
  lib.vfolder(5, 4);
  lib.lock(1);
  lib.lock(2, /*unlocked=*/true);
  lib.lock(5);
  lib.lock(4, /*unlocked=*/true);
  // Folder 1 is closed, so 2 and 3 below it count as closed although the lock of 2 is open. Folder
  // 5 is closed itself; its parent 4 is open and has nothing closed above it, so 4 is left out.
  const std::set<std::int64_t> closed_below = {1, 2, 3, 5};
  std::vector<std::int64_t> ids;
  std::set<std::int64_t> hidden;
  for (int k = 0; k < 300; ++k) {
    const std::int64_t id = lib.item();
    ids.push_back(id);
    // The first value spreads the items over folders 0 to 5, the second adds every seventh one to
    // open folder 4 as well. Item k=7 lands in 1 and 4 and must be hidden, k=6 lands in no folder,
    // and k=28 already belongs to 4 by its first value, so the extra test keeps it from being
    // added twice.
    for (std::int64_t folder : {std::int64_t{k % 6}, std::int64_t{k % 7 == 0 && k % 6 != 4 ? 4 : 0}}) {
      if (folder == 0) continue;
      lib.put(folder, id);
      if (closed_below.contains(folder)) hidden.insert(id);
    }
  }
  // Four of the six remainders are closed folders, which gives 200 hidden items. The check keeps
  // the comparisons below from passing on a nearly empty set.
  ASSERT_GT(hidden.size(), 100U);
  ids.push_back(9999);  // no such item
  auto found = [&](std::vector<std::int64_t> asked) {
    auto r = lib.db->read([&](db::Connection& c) { return find_locked_item_ids(c, asked); });
    EXPECT_TRUE(r) << r.error().display();
    return r ? std::set<std::int64_t>(r->begin(), r->end()) : std::set<std::int64_t>{};
  };
  EXPECT_EQ(found(ids), hidden) << "every id at once";
  std::set<std::int64_t> one_by_one;
  for (std::int64_t id : ids) {
    const auto alone = found({id});
    EXPECT_EQ(alone.size(), hidden.contains(id) ? 1U : 0U) << "item " << id;
    one_by_one.insert(alone.begin(), alone.end());
  }
  EXPECT_EQ(one_by_one, hidden);
  // A list of 20 ids sits between the single lookups and the full list; 13 of these items are
  // hidden.
  const std::vector<std::int64_t> some(ids.begin() + 40, ids.begin() + 60);
  std::set<std::int64_t> some_hidden;
  for (std::int64_t id : some)
    if (hidden.contains(id)) some_hidden.insert(id);
  EXPECT_EQ(found(some), some_hidden);
}

// One closed folder is enough to hide an item, even if it is also in a folder without a lock. An
// item in no folder at all stays visible.
TEST(FolderLocks, MembershipElsewhereDoesNotReveal) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2);
  const auto both = lib.item();
  const auto loose = lib.item();
  const auto open_only = lib.item();
  lib.put(1, both);
  lib.put(2, both);
  lib.put(2, open_only);
  lib.lock(1);
  EXPECT_EQ(lib.visible({both, loose, open_only}), (std::vector<std::int64_t>{loose, open_only}));
}

// The filter may take out hidden ids but must not sort, merge or look for existence: 99 has no row
// and still passes, and the fifth item comes back twice.
TEST(FolderLocks, FilterKeepsOrderDuplicatesAndUnknownIds) {
  LockedLib lib;
  lib.vfolder(1);
  std::vector<std::int64_t> ids;
  for (int k = 0; k < 5; ++k) ids.push_back(lib.item());
  lib.put(1, ids[2]);
  lib.lock(1);
  const auto five = ids[4], three = ids[2];
  EXPECT_EQ(lib.visible({five, three, five, 99}), (std::vector<std::int64_t>{five, five, 99}));
  EXPECT_TRUE(lib.visible({}).empty());
  // With no closed lock the input comes back unchanged.
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 1, true));
  EXPECT_EQ(lib.visible({five, three, five, 99}), (std::vector<std::int64_t>{five, three, five, 99}));
}

TEST(FolderLocks, EmptyListNeedsNoDatabase) {
  db::Connection closed;  // any use of it would fail
  auto r = find_locked_item_ids(closed, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(FolderLocks, ReopeningTheLibraryClosesEveryLock) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2);
  lib.lock(1, true);
  lib.lock(2, true);
  auto before = list_folder_locks(*lib.db);
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, (std::vector<FolderLockRow>{{1, "", true}, {2, "", true}}));
  lib.open();
  EXPECT_EQ(*list_folder_locks(*lib.db), (std::vector<FolderLockRow>{{1, "", false}, {2, "", false}}));
}

// The opened state was gained under the old hash, so it must not carry over to the new one. The
// single row in the list shows that the second call replaced the first lock.
TEST(FolderLocks, SettingALockClosesItAndReplacesHashAndHint) {
  LockedLib lib;
  lib.vfolder(7);
  ASSERT_TRUE(set_folder_lock(*lib.db, 7, "$argon2i$old", "first"));
  ASSERT_TRUE(set_folder_unlocked(*lib.db, 7, true));
  ASSERT_TRUE(set_folder_lock(*lib.db, 7, "$argon2id$new", "second"));
  EXPECT_EQ(*get_folder_lock_hash(*lib.db, 7), std::optional<std::string>("$argon2id$new"));
  EXPECT_EQ(*list_folder_locks(*lib.db), (std::vector<FolderLockRow>{{7, "second", false}}));
}

// An opened lock is kept with its hash: a lock that another path writes for
// a new folder under the id of a deleted one (a merge) starts closed.
TEST(FolderLocks, ALockWrittenAgainUnderAnOpenedIdIsClosed) {
  LockedLib lib;
  lib.vfolder(2);
  const auto item = lib.item();
  lib.put(2, item);
  lib.lock(2, /*unlocked=*/true);
  // Plain SQL goes past the lock functions, so the handle is not told that the folder it opened is
  // gone.
  lib.sql("DELETE FROM vfolders WHERE id=2");
  lib.vfolder(2);
  lib.put(2, item);
  lib.sql("INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(2,'$argon2id$other','',0)");
  EXPECT_TRUE(lib.visible({item}).empty());
  EXPECT_EQ(*list_folder_locks(*lib.db), (std::vector<FolderLockRow>{{2, "", false}}));
}

TEST(FolderLocks, HintIsCleaned) {
  struct Case {
    std::string hint, stored;
  };
  const std::string letters130(130, 'x');
  // Control characters go before the cut to 120 characters: with 119 letters and a newline in
  // front, "b" still fits as the 120th, while cutting first would lose it. The literal with U+0085
  // is split because a hex escape takes in every hex digit that follows, and "b" is one.
  const Case cases[] = {
      {"  \tabc\a", "abc"},
      {letters130, std::string(120, 'x')},
      {std::string(119, 'a') + "\n" + "bcdef", std::string(119, 'a') + "b"},
      {"\xC2\xA0 wide\xE3\x80\x80", "wide"},  // no-break and ideographic spaces are white space
      {"a\xC2\x85"
       "b",
       "ab"},  // U+0085 is a C1 control
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"", ""},
  };
  LockedLib lib;
  lib.vfolder(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint);
    ASSERT_TRUE(set_folder_lock(*lib.db, 1, kHash, c.hint));
    EXPECT_EQ(list_folder_locks(*lib.db)->at(0).hint, c.stored);
  }
  // 120 characters, not bytes.
  std::string accents;
  // Each accented letter takes two bytes, so the 125 letters are 250 bytes and the 120 that are
  // kept are 240.
  for (int k = 0; k < 125; ++k) accents += "\xC3\xA9";
  ASSERT_TRUE(set_folder_lock(*lib.db, 1, kHash, accents));
  EXPECT_EQ(list_folder_locks(*lib.db)->at(0).hint, accents.substr(0, 240));
}

TEST(FolderLocks, RefusedInputsWriteNothing) {
  LockedLib lib;
  lib.vfolder(1);
  // These are one byte too short, empty, of another scheme, without the leading dollar sign, and
  // in capitals, so the prefix is compared exactly and with its case.
  for (const char* hash : {"$argon", "", "$2b$12$abcdefghijk", "argon2$id$x", "$ARGON2id$x"}) {
    SCOPED_TRACE(hash);
    auto r = set_folder_lock(*lib.db, 1, hash, "h");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), "not an argon2 hash");
  }
  auto missing = set_folder_lock(*lib.db, 42, kHash, "h");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "invalid argument: virtual folder 42 not found");
  // This covers all the refusals above at once and has to come before the accepted call below,
  // which does write a row.
  EXPECT_TRUE(list_folder_locks(*lib.db)->empty());
  // Seven bytes is the shortest accepted hash.
  EXPECT_TRUE(set_folder_lock(*lib.db, 1, "$argon2", ""));
}

TEST(FolderLocks, AbsentLocksAreNoError) {
  LockedLib lib;
  lib.vfolder(1);
  EXPECT_TRUE(delete_folder_lock(*lib.db, 1));
  EXPECT_TRUE(set_folder_unlocked(*lib.db, 1, true));
  EXPECT_TRUE(set_folder_unlocked(*lib.db, 99, false));
  EXPECT_TRUE(list_folder_locks(*lib.db)->empty());
  // The outer star opens the Result, so a missing lock is a successful answer that holds no hash.
  EXPECT_EQ(*get_folder_lock_hash(*lib.db, 1), std::nullopt);
}

TEST(FolderLocks, DeletingTheLockOrTheFolderRemovesTheRow) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2);
  lib.vfolder(3, 2);
  lib.lock(1);
  // Only the child is locked, not its parent, so the delete below has to reach a lock one level
  // down.
  lib.lock(3);
  ASSERT_TRUE(delete_folder_lock(*lib.db, 1));
  EXPECT_EQ(*get_folder_lock_hash(*lib.db, 1), std::nullopt);
  lib.sql("DELETE FROM vfolders WHERE id=2");  // the parent takes its subtree and their locks
  EXPECT_TRUE(list_folder_locks(*lib.db)->empty());
}

TEST(FolderLocks, KeepTablesOfASubsetExport) {
  LockedLib lib;
  lib.vfolder(1);
  const auto hidden = lib.item();
  const auto shown = lib.item();
  lib.put(1, hidden);
  // Temporary tables belong to one connection, so they are filled, pruned and counted within a
  // single write. The drops at the start let the second run use the same names. With the lock
  // closed, three item rows become two; the group rows are not touched in either run.
  auto run = [&](bool closed) {
    EXPECT_TRUE(set_folder_unlocked(*lib.db, 1, !closed));
    return lib.db->write([&](db::Connection& c) -> Result<std::pair<std::int64_t, std::int64_t>> {
      TRY_VOID(c.execute_batch(fmt::format(
          "DROP TABLE IF EXISTS temp.keep_i; DROP TABLE IF EXISTS temp.keep_g;"
          "CREATE TEMP TABLE keep_i(id INTEGER PRIMARY KEY); CREATE TEMP TABLE keep_g(id INTEGER PRIMARY KEY);"
          "INSERT INTO keep_i VALUES({}),({}),(999); INSERT INTO keep_g VALUES(1),(2);",
          hidden, shown)));
      TRY_VOID(drop_locked_keep_items(c));
      return std::pair{TRY(count_keep_item_rows(c)), TRY(count_keep_group_rows(c))};
    });
  };
  lib.lock(1);
  auto closed = run(true);
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(*closed, (std::pair<std::int64_t, std::int64_t>{2, 2}));  // unknown id 999 stays
  auto opened = run(false);
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(*opened, (std::pair<std::int64_t, std::int64_t>{3, 2}));
}

TEST(FolderLocks, LockRowOfWrongTypeFailsTheList) {
  LockedLib lib;
  lib.vfolder(1);
  lib.vfolder(2);
  lib.lock(1);
  // SQLite keeps a blob as a blob whatever the column's declared type, so this hint reaches the
  // reader with the wrong type. Folder 1 has a good row, yet the list fails as a whole instead of
  // leaving out the bad one.
  lib.sql("INSERT INTO vfolder_locks(vfolder_id,hash,hint) VALUES(2,'$argon2x',X'41')");
  auto r = list_folder_locks(*lib.db);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
  EXPECT_EQ(r.error().sqlite_error().message, "Invalid column type Blob at index: 1, name: hint");
}
