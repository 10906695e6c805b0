/*
 * Covers creating, renaming, recolouring, deleting and filling tag groups in a fresh library per
 * test. Groups are addressed by id, while member tags are given by name and matched after trimming
 * and without regard to case; adding members can create tags as a side effect. Results are read
 * back through the list functions or plain SQL, so the stored rows are checked and not just the
 * returned values.
 */
#include "core/editing/tag_groups.hpp"

#include <gtest/gtest.h>

#include "core/editing/tags.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::status_of;
using testing::TestLibrary;

using Names = std::vector<std::string>;

class TagGroups : public ::testing::Test {
 protected:
  template <class T>
  T scalar(std::string_view sql) {
    return lib_.scalar<T>(sql);
  }
  // Reports a failed insert and then returns an empty row, so the helper never reads a value out
  // of an error.
  TagGroupRow create(std::string_view name, std::optional<std::string> color = std::nullopt) {
    auto r = insert_tag_group(*lib_.db, name, color);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : TagGroupRow{};
  }

  TestLibrary lib_;
};

TEST_F(TagGroups, NewGroupsGoAfterTheLargestPositionLeft) {
  EXPECT_EQ(create(" Trips ", "blue"), (TagGroupRow{1, "Trips", "blue", 0}));
  EXPECT_EQ(create("Trips").sort_order, 1) << "names need not be unique";
  // Positions come from the largest one left, not from the count. Removing group 1 leaves position
  // 1, so x gets 2 although one group remains; removing x, which has id 3, frees 2 again for y.
  ASSERT_TRUE(remove_tag_group(*lib_.db, 1));
  EXPECT_EQ(create("x").sort_order, 2);
  ASSERT_TRUE(remove_tag_group(*lib_.db, 3));
  EXPECT_EQ(create("y").sort_order, 2);
  auto rows = load_tag_groups(*lib_.db);
  ASSERT_TRUE(rows);
  EXPECT_EQ(testing::ids_of(*rows), (std::vector<std::int64_t>{2, 3}));
}

TEST_F(TagGroups, RefusalsComeBeforeTheLibraryIsTouched) {
  create("g", "red");
  struct Case {
    const char* what;
    std::function<Status()> run;
    const char* error;
  };
  const Case cases[] = {
      {"blank name with a bad colour", [&] { return status_of(insert_tag_group(*lib_.db, " ", "Red")); },
       "invalid argument: name is empty"},
      {"capital colour", [&] { return status_of(insert_tag_group(*lib_.db, "x", "Red")); },
       "invalid argument: unknown colour Red"},
      {"empty colour", [&] { return status_of(insert_tag_group(*lib_.db, "x", "")); },
       "invalid argument: unknown colour "},
      {"rename blank", [&] { return set_tag_group_name(*lib_.db, 1, "\t"); }, "invalid argument: name is empty"},
      {"rename missing", [&] { return set_tag_group_name(*lib_.db, 999, "x"); }, "not found: tag group 999"},
      {"recolour missing", [&] { return update_tag_group_color(*lib_.db, 999, std::nullopt); },
       "not found: tag group 999"},
      {"delete missing", [&] { return remove_tag_group(*lib_.db, 999); }, "not found: tag group 999"},
      {"add to missing", [&] { return add_tag_group_members(*lib_.db, 999, Names{"new"}); },
       "not found: tag group 999"},
      {"remove from missing", [&] { return remove_tag_group_members(*lib_.db, 999, Names{}); },
       "not found: tag group 999"},
  };
  for (const auto& c : cases) {
    Status r = c.run();
    EXPECT_EQ(r ? std::string("ok") : r.error().display(), c.error) << c.what;
  }
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM tag_groups"), 1);
  // Adding "new" to group 999 must leave no tag behind, although the same call creates missing
  // tags when the group exists.
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM tags"), 0);
  // Renaming to the present name succeeds: the error is for a missing group, not for an update
  // that changes nothing.
  ASSERT_TRUE(set_tag_group_name(*lib_.db, 1, "g"));
  ASSERT_TRUE(update_tag_group_color(*lib_.db, 1, std::nullopt));
  EXPECT_EQ(load_tag_groups(*lib_.db).value().at(0).color, std::nullopt);
}

TEST_F(TagGroups, MembersAreNamedAndCreatedWhenMissing) {
  lib_.sql("INSERT INTO tags(id,name) VALUES(1,'Sea'),(2,'Other')");
  create("a");
  create("b");
  // "Sea" and " sea " both mean tag 1, the empty name is dropped and Trip is created, so group 1
  // has two members.
  ASSERT_TRUE(add_tag_group_members(*lib_.db, 1, Names{"Sea", " sea ", "", "Trip"}));
  ASSERT_TRUE(add_tag_group_members(*lib_.db, 1, Names{"SEA"}));
  ASSERT_TRUE(add_tag_group_members(*lib_.db, 2, Names{"trip", "Other"}));
  auto infos = load_tag_infos(*lib_.db).value();
  EXPECT_EQ(infos,
            (std::vector<TagInfo>{{"Other", 0, false, {2}}, {"Sea", 0, false, {1}}, {"Trip", 0, false, {1, 2}}}));
  // Unknown names and tags outside the group are passed over. Trip leaves group 1 here and group 2
  // when that group is removed, yet the tag itself stays.
  ASSERT_TRUE(remove_tag_group_members(*lib_.db, 1, Names{"trip", "nosuch", "Other"}));
  ASSERT_TRUE(remove_tag_group(*lib_.db, 2));
  infos = load_tag_infos(*lib_.db).value();
  EXPECT_EQ(infos, (std::vector<TagInfo>{{"Other", 0, false, {}}, {"Sea", 0, false, {1}}, {"Trip", 0, false, {}}}));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);
}

}  // namespace
}  // namespace marlun
