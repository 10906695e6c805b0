// A part of the open library (a virtual folder, items or tag groups) copied
// into another library through the merge.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/database/folder_locks.hpp"
#include "core/merge/subset_export.hpp"
#include "platform/os/volumes.hpp"
#include "tests/core/merge_fixture.hpp"

namespace marlun {
namespace {

using namespace merge_test;

// ---- Copy of a part into another library ----

class SubsetTest : public MergeTest {
 protected:
  // target() is the source of the copies here and other.sqlite the destination. The other library
  // is created empty, and its handle goes away when SetUp returns; copies and checks then open it
  // by path.
  void SetUp() override {
    MergeTest::SetUp();
    fs::create_directories(tmp_ / "o");
    auto other = open_library(tmp_ / "o" / "other.sqlite", kFixedClock);
    ASSERT_TRUE(other) << other.error().display();
    // Items 1 and 2 are a raw file and its companion, 3 stands alone, 4 is trashed, and 5 and 6
    // lie in Vault, whose lock is closed. Item 6 is also in Sub, so it shows whether one closed
    // lock hides an item everywhere. Virtual folders nest as Top, Sub, SubSub; Opened has a lock
    // that is open. Despite its name, the tag 'unused' is on item 3, while 'grouped' is on no item
    // but belongs to group G.
    exec(target(), "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/s/p','p',1),(2,'/s/q','q',1);\n" +
                       item_sql(1, 1, "raw.cr2") + item_sql(2, 1, "raw.jpg", "companion_of", "1") +
                       item_sql(3, 1, "alone.jpg") + item_sql(4, 2, "trashed.jpg", "trashed_at_ms", "5") +
                       item_sql(5, 2, "hidden.jpg") + item_sql(6, 1, "also-hidden.jpg") +
                       "INSERT INTO tags(id,name) VALUES(1,'on raw'),(2,'unused'),(3,'grouped');\n"
                       "INSERT INTO item_tags VALUES(1,1),(3,2);\n"
                       "INSERT INTO tag_groups(id,name) VALUES(1,'G'),(2,'H');\n"
                       "INSERT INTO tag_group_members VALUES(1,3),(2,2);\n"
                       "INSERT INTO vfolders(id,parent_id,name,created_ms) VALUES(1,NULL,'Top',1),(2,1,'Sub',1),"
                       "(3,2,'SubSub',1),(4,NULL,'Vault',1),(5,NULL,'Opened',1),(6,5,'Under opened',1);\n"
                       "INSERT INTO vfolder_items VALUES(2,3),(3,1),(2,6),(4,5),(4,6),(1,4),(6,3);\n"
                       "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(4,'h','',0),(5,'h2','',1);\n"
                       "INSERT INTO smart_folders(name,created_ms) VALUES('s',1);\n");
    ASSERT_TRUE(set_folder_unlocked(target(), 5, true));
  }
  fs::path other_path() const { return tmp_ / "o" / "other.sqlite"; }
  // Working file for the copy; tests check that it is gone both after a refusal and after a
  // success.
  fs::path temp_copy() const { return tmp_ / "copy.sqlite"; }
  Result<MergeReport> copy(const OtherLibraryScope& scope) {
    return copy_library_subset(threads_, target(), other_path(), scope, temp_copy(), volumes_);
  }
  // Opens the library anew on each call, so the checks see what the copy left on disk.
  std::vector<std::string> other_texts(const std::string& sql) {
    auto lib = open_library(other_path(), kFixedClock);
    EXPECT_TRUE(lib);
    return texts(**lib, sql);
  }
  platform::FakeVolumeProvider volumes_;
};

TEST_F(SubsetTest, Refusals) {
  using K = OtherLibraryScope::Kind;
  struct Case {
    OtherLibraryScope scope;
    std::string error;
  };
  // Trashed, unknown and hidden items give the same message as an empty list, so the answer does
  // not reveal that a hidden item exists.
  const Case cases[] = {
      {{K::Items, 0, {4}}, "invalid argument: no item"},
      {{K::Items, 0, {99}}, "invalid argument: no item"},
      {{K::Items, 0, {5}}, "invalid argument: no item"},
      {{K::Items, 0, {}}, "invalid argument: no item"},
      {{K::TagGroups, 0, {}}, "invalid argument: no tag group"},
      {{K::TagGroups, 0, {42}}, "invalid argument: tag group not found"},
      {{K::VFolder, 99, {}}, "invalid argument: virtual folder 99 not found"},
      {{K::VFolder, 4, {}}, "invalid argument: folderLocked"},
  };
  for (const Case& c : cases) {
    auto r = copy(c.scope);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error().display(), c.error);
    EXPECT_FALSE(fs::exists(temp_copy()));
  }
  // A closed lock on SubSub refuses Sub and Top as well, because copying either would carry the
  // locked folder along.
  exec(target(), "INSERT INTO vfolder_locks(vfolder_id,hash,hint,unlocked) VALUES(3,'h','',0);");
  for (std::int64_t id : {1, 2, 3}) {
    auto r = copy({K::VFolder, id, {}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: folderLocked") << id;
  }
  // The extra "." spells the path of the open library another way, so a plain text comparison of
  // paths would miss the match. Item 1 is valid, which leaves the destination as the reason for
  // refusal.
  auto same = copy_library_subset(threads_, target(), tmp_ / "t" / "." / "target.sqlite", {K::Items, 0, {1}},
                                  temp_copy(), volumes_);
  ASSERT_FALSE(same);
  EXPECT_EQ(same.error().display(), "invalid argument: same library");
  // No backup file appears, so each refusal came before the merge reached the point of making one.
  EXPECT_TRUE(files_starting(tmp_ / "o", "backup-merge-").empty());
}

TEST_F(SubsetTest, ItemsWithTheirCompanionsAndTags) {
  // Items 4 (trashed) and 5 (hidden) are dropped without an error because item 1 remains; item 2
  // follows its primary, giving two added.
  auto r = copy({OtherLibraryScope::Kind::Items, 0, {1, 4, 5}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added, 2u);
  EXPECT_EQ(r->source_folders.size(), 1u);
  EXPECT_EQ(other_texts("SELECT rel_path || ':' || COALESCE(companion_of,'-') FROM items ORDER BY id"),
            (std::vector<std::string>{"raw.cr2:-", "raw.jpg:1"}));
  EXPECT_EQ(other_texts("SELECT name FROM tags"), std::vector<std::string>{"on raw"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolders"), std::vector<std::string>{"0"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM smart_folders"), std::vector<std::string>{"0"});
  EXPECT_EQ(files_starting(tmp_ / "o", "backup-merge-").size(), 1u);
  EXPECT_FALSE(fs::exists(temp_copy()));
  // A companion listed without its primary arrives without the link.
  auto j = copy({OtherLibraryScope::Kind::Items, 0, {2}});
  ASSERT_TRUE(j) << j.error().display();
  // raw.jpg is already there from the first copy, so it counts as merged.
  EXPECT_EQ(j->items_merged, 1u);
}

TEST_F(SubsetTest, VirtualFolderBecomesARootWithoutHiddenItemsOrLocks) {
  auto r = copy({OtherLibraryScope::Kind::VFolder, 2, {}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->vfolders, 2u);
  // Sub loses its parent because Top is not copied, and takes id 1 in the other library, so
  // SubSub's parent changes from 2 to 1.
  EXPECT_EQ(other_texts("SELECT name || ':' || COALESCE(parent_id,'root') FROM vfolders ORDER BY id"),
            (std::vector<std::string>{"Sub:root", "SubSub:1"}));
  // alone.jpg and raw.cr2 (with its companion); also-hidden.jpg sits in the vault.
  EXPECT_EQ(other_texts("SELECT rel_path FROM items ORDER BY rel_path"),
            (std::vector<std::string>{"alone.jpg", "raw.cr2", "raw.jpg"}));
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolder_locks"), std::vector<std::string>{"0"});
  // A lock the user opened does not count, and does not travel.
  auto opened = copy({OtherLibraryScope::Kind::VFolder, 5, {}});
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM vfolder_locks"), std::vector<std::string>{"0"});
}

TEST_F(SubsetTest, TagGroupsOnly) {
  // Unknown group 42 is skipped since group 1 exists; alone it would be refused, as in Refusals.
  // Group H and the tags outside G stay behind.
  auto r = copy({OtherLibraryScope::Kind::TagGroups, 0, {1, 42}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items_added + r->items_merged, 0u);
  EXPECT_TRUE(r->source_folders.empty());
  EXPECT_EQ(other_texts("SELECT name FROM tag_groups"), std::vector<std::string>{"G"});
  EXPECT_EQ(other_texts("SELECT name FROM tags"), std::vector<std::string>{"grouped"});
  EXPECT_EQ(other_texts("SELECT COUNT(*) FROM items"), std::vector<std::string>{"0"});
}

}  // namespace
}  // namespace marlun
