// Tag, tag-group, virtual-folder and smart-folder commands, called through
// the dispatcher of a test application.

#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/app/item_fixture.hpp"

namespace marlun::testing {
namespace {

using ::testing::HasSubstr;

// The full answer to a call whose "lib" key is not that of the open library.
constexpr const char* kGuard = R"({"err":"Kho ảnh vừa đổi, thao tác bị huỷ"})";

class TagCommands : public ItemAppTest {};

TEST_F(TagCommands, TaggingSkipsHiddenItemsAndTellsThePagesOnlyAboutTheOthers) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto b = add_item({"b.jpg", "jpg"});
  lock_items({b});
  clear_events();
  // Names are trimmed and compared without regard to case, so " Sea " and "sea" are one tag, which
  // keeps the first spelling. Item a is sent twice but counted once.
  EXPECT_EQ(call("add_tags", fmt::format(R"({{"ids":[{},{},{}],"tags":[" Sea ","sea"]}})", a, b, a)), R"({"ok":1})");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 1) << "the hidden item gets no tag";
  // The event repeats the ids as they were sent, less the hidden one. The duplicate stays, so [a,
  // b, a] is told as [a, a].
  EXPECT_EQ(events(), std::vector<std::string>{fmt::format(R"(detail-changed {{"ids":[{},{}]}})", a, a)})
      << "a hidden item is told as a missing one is: not at all";
  EXPECT_EQ(call("list_tags"), R"({"ok":[{"name":"Sea","count":1}]})");
  EXPECT_EQ(call("list_tag_infos"), R"({"ok":[{"name":"Sea","count":1,"starred":false,"groupIds":[]}]})");
  // Puts the tag on the hidden item by SQL, as the command would skip it. The removal below then
  // has a link that it must leave alone.
  sql(fmt::format("INSERT INTO item_tags SELECT {}, id FROM tags", b));
  EXPECT_EQ(call("remove_tags", fmt::format(R"({{"ids":[{},{}],"tags":["SEA"]}})", a, b)), R"({"ok":1})");
  // The link left is the one of b; that of a went although the tag was asked for as "SEA".
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 1) << "the hidden item keeps its tag";
  EXPECT_EQ(call("list_tags"), R"({"ok":[]})") << "a hidden item's tag shows no count";
  EXPECT_TRUE(wait_for_jobs());
}

// What does not exist is "not found", in the words of the siblings that said
// so already, and nothing changes: no tag is created, no scan starts, no
// page is told.
TEST_F(TagCommands, UnknownFoldersTagsAndItemsAreNotFoundAndTellNoPage) {
  // Scans may run on job threads, so the list is written and read under this mutex.
  std::mutex scanned_mutex;
  std::vector<std::int64_t> scanned;
  services_.scanning.run_folder_scan = [&](app::Application&, const app::SessionHandle&, std::int64_t id) {
    const std::lock_guard lock(scanned_mutex);
    scanned.push_back(id);
  };
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  const auto hidden = add_item({"b.jpg", "jpg"});
  lock_items({hidden});
  // Item a gets a tag up front, so a removal or deletion that went too far would show in the
  // counts after the loop.
  sql(fmt::format("INSERT INTO tags(id,name) VALUES(1,'Sea'); INSERT INTO item_tags VALUES({},1)", a));
  struct Case {
    const char* cmd;
    std::string args;
    std::string err;
  };
  // The error names the first thing that is missing: ids 999 and 998 give "item 999", and the
  // sources nosuch and ghost give "tag nosuch". Tag names are trimmed before they are quoted. A
  // hidden item gives the same words as an id that does not exist, so the answer does not reveal
  // it.
  const Case cases[] = {
      {"rescan_folder", R"({"folderId":999})", "not found: folder 999"},
      {"delete_tag", R"({"name":" nosuch "})", "not found: tag nosuch"},
      {"merge_tags", R"({"sources":["nosuch","ghost"],"target":"Ocean"})", "not found: tag nosuch"},
      {"add_tags", R"({"ids":[999,998],"tags":["Ocean"]})", "not found: item 999"},
      {"remove_tags", R"({"ids":[999],"tags":["Sea"]})", "not found: item 999"},
      {"add_tags", fmt::format(R"({{"ids":[{}],"tags":["Ocean"]}})", hidden),
       fmt::format("not found: item {}", hidden)},
      {"remove_tags", fmt::format(R"({{"ids":[{}],"tags":["Sea"]}})", hidden),
       fmt::format("not found: item {}", hidden)},
      // The siblings.
      {"sync_xmp_folder", R"({"folderId":999})", "not found: folder 999"},
      {"rename_tag", R"({"from":" nosuch ","to":"Ocean"})", "not found: tag nosuch"},
      {"set_title", R"({"id":999,"title":"x"})", "not found: item 999"},
      {"set_title", fmt::format(R"({{"id":{},"title":"x"}})", hidden), fmt::format("not found: item {}", hidden)},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so an event is blamed on the call that caused it.
    clear_events();
    EXPECT_EQ(call(c.cmd, c.args), fmt::format(R"({{"err":"{}"}})", c.err)) << c.cmd << " " << c.args;
    // Jobs must be finished before the events are read; otherwise a scan or message started by the
    // call could come after the check.
    EXPECT_TRUE(wait_for_jobs());
    EXPECT_EQ(events(), std::vector<std::string>{}) << c.cmd << " " << c.args;
  }
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(name) FROM tags"), "Sea") << "no target or new tag was made";
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"), 1);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);

  // What does exist still goes, and only it is told.
  clear_events();
  // One known id is enough: 999 is passed over, the other item is tagged, and the answer counts
  // just that one.
  EXPECT_EQ(call("add_tags", fmt::format(R"({{"ids":[999,{}],"tags":["Ocean"]}})", a)), R"({"ok":1})");
  EXPECT_EQ(call("remove_tags", fmt::format(R"({{"ids":[{},999],"tags":["Ocean"]}})", a)), R"({"ok":1})");
  EXPECT_EQ(events(), (std::vector<std::string>{fmt::format(R"(detail-changed {{"ids":[{}]}})", a),
                                                fmt::format(R"(detail-changed {{"ids":[{}]}})", a)}));
  EXPECT_EQ(call("rescan_folder", fmt::format(R"({{"folderId":{}}})", folder_)), R"({"ok":null})");
  // An unknown source is skipped as long as another one exists. The same command failed above
  // because neither of its sources did.
  EXPECT_EQ(call("merge_tags", R"({"sources":["ghost","SEA"],"target":"Ocean"})"), R"({"ok":null})");
  // With Sea merged into Ocean, deleting Ocean leaves no tag at all. The lower-case name finds it
  // as well.
  EXPECT_EQ(call("delete_tag", R"({"name":"ocean"})"), R"({"ok":null})");
  EXPECT_TRUE(wait_for_jobs());
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM tags"), 0);
  const std::lock_guard lock(scanned_mutex);
  // The vector must hold exactly one entry, so neither the refused rescan of folder 999 nor a
  // second scan of the real folder may show up.
  EXPECT_EQ(scanned, std::vector<std::int64_t>{folder_}) << "only the folder that exists is scanned";
}

TEST_F(TagCommands, DestructiveCommandsRefuseAnotherLibrarysKey) {
  start();
  // The rows exist so that each refused call names something real; without the key check it would
  // have a target to work on.
  sql("INSERT INTO tags(id,name) VALUES(1,'Sea'); INSERT INTO tag_groups(id,name) VALUES(1,'g');"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'A',0),(2,'B',0);"
      "INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(1,'S',0,0,0)");
  // The arguments are written without their outer braces so that the key can be put in front:
  // "id":1 is sent as {"lib":"other","id":1}.
  const std::pair<const char*, const char*> calls[] = {
      {"rename_tag", R"("from":"Sea","to":"Ocean")"},
      {"delete_tag", R"("name":"Sea")"},
      {"merge_tags", R"("sources":["Sea"],"target":"Ocean")"},
      {"rename_tags_bulk", R"("renames":[["Sea","Ocean"]])"},
      {"rename_tag_group", R"("id":1,"name":"x")"},
      {"delete_tag_group", R"("id":1)"},
      {"rename_vfolder", R"("id":1,"name":"x")"},
      {"move_vfolder", R"("id":1,"parentId":2,"index":0)"},
      {"sort_vfolders", R"("parentId":null,"recursive":true,"asc":false)"},
      {"duplicate_vfolder", R"("id":1)"},
      {"delete_vfolder", R"("id":1)"},
      {"update_smart_folder", R"("id":1,"name":"x")"},
      {"move_smart_folder", R"("id":1,"index":3)"},
      {"delete_smart_folder", R"("id":1)"},
  };
  for (const auto& [cmd, args] : calls)
    EXPECT_EQ(call(cmd, fmt::format(R"({{"lib":"other",{}}})", args)), kGuard) << cmd;
  // Joins the names from four tables into one string, so a rename, a deletion or a copy in any of
  // them breaks a single comparison.
  EXPECT_EQ(scalar<std::string>("SELECT group_concat(name) FROM (SELECT name FROM tags UNION ALL SELECT name FROM "
                                "tag_groups UNION ALL SELECT name FROM vfolders UNION ALL SELECT name FROM "
                                "smart_folders)"),
            "Sea,g,A,B,S");
  // The counterpart to the loop: the same command with the open library's own key goes through.
  EXPECT_EQ(call("rename_tag", fmt::format(R"({{"lib":"{}","from":"Sea","to":"Ocean"}})", key())), R"({"ok":null})");
  EXPECT_EQ(call("rename_vfolder", R"({"id":1,"name":" A2 "})"), R"({"ok":null})") << "no key: no check";
}

// The steps build on each other and their order matters. Each table starts empty, so the first row
// made in it has id 1, and later calls use that number directly.
TEST_F(TagCommands, EveryGroupAnswersThroughTheDispatcher) {
  start();
  const auto a = add_item({"a.jpg", "jpg"});
  EXPECT_EQ(call("create_tag_group", R"({"name":" Trips ","color":"blue"})"),
            R"({"ok":{"id":1,"name":"Trips","color":"blue","sortOrder":0}})");
  EXPECT_EQ(call("add_tags_to_group", R"({"id":1,"names":["Sea"]})"), R"({"ok":null})");
  EXPECT_EQ(call("set_tag_starred", R"({"names":["sea"],"starred":true})"), R"({"ok":null})");
  // The tag was made by adding its name to the group. No item carries it, so it is listed with
  // count 0; starring it as "sea" reached the same tag.
  EXPECT_EQ(call("list_tag_infos"), R"({"ok":[{"name":"Sea","count":0,"starred":true,"groupIds":[1]}]})");
  // A call without a color clears the one set before, as the null in the next answer shows.
  EXPECT_EQ(call("set_tag_group_color", R"({"id":1})"), R"({"ok":null})");
  EXPECT_EQ(call("list_tag_groups"), R"({"ok":[{"id":1,"name":"Trips","color":null,"sortOrder":0}]})");
  EXPECT_EQ(call("delete_tag_group", R"({"id":9})"), R"({"err":"not found: tag group 9"})");
  // 1.5 is turned down while the arguments are read, with a message naming the argument; the
  // unknown but well-formed id 9 gets as far as the lookup.
  EXPECT_THAT(call("delete_tag_group", R"({"id":1.5})"), HasSubstr("invalid args `id`"));

  EXPECT_EQ(call("create_vfolder", R"({"name":" Album "})"),
            R"({"ok":{"id":1,"parentId":null,"name":"Album","sortOrder":0,"itemCount":0,"color":null,"icon":null,)"
            R"("description":"","quickAccess":false,"autoTags":[],"showSubfolderContent":true}})");
  // Set before the item is added: add_to_vfolder then gives the item the tag "Trip", which the tag
  // list below shows with count 1.
  EXPECT_EQ(call("set_vfolder_props", R"({"id":1,"props":{"autoTags":["Trip"],"quickAccess":true,"icon":null}})"),
            R"({"ok":null})");
  clear_events();
  EXPECT_EQ(call("add_to_vfolder", fmt::format(R"({{"id":1,"ids":[{}]}})", a)), R"({"ok":1})");
  EXPECT_EQ(events(), std::vector<std::string>{fmt::format(R"(detail-changed {{"ids":[{}]}})", a)});
  EXPECT_THAT(call("list_vfolders"), HasSubstr(R"("itemCount":1,"color":null,"icon":null,"description":"",)"
                                               R"("quickAccess":true,"autoTags":["Trip"])"));
  // "Sea" is missing here because no item has it; list_tag_infos above did show it.
  EXPECT_EQ(call("list_tags"), R"({"ok":[{"name":"Trip","count":1}]})");
  // Two pairs are sent but the answer is 1: renaming "x" to itself is not counted.
  EXPECT_EQ(call("rename_tags_bulk", R"({"renames":[["Trip","Journey"],["x","x"]]})"), R"({"ok":1})");
  EXPECT_THAT(call("rename_tags_bulk", R"({"renames":[["a"]]})"), HasSubstr("invalid args `renames`"));
  // The first 26 characters reach to the n of null: the copy has id 2 and sits at the top level.
  // The rest of the answer is left open.
  EXPECT_EQ(call("duplicate_vfolder", R"({"id":1})").substr(0, 26), R"({"ok":{"id":2,"parentId":n)");
  // Folder 2 is given as its own parent, which would make a loop in the tree, so the move is
  // refused.
  EXPECT_EQ(call("move_vfolder", R"({"id":2,"parentId":2,"index":0})"),
            R"({"err":"invalid argument: cannot move a folder into itself or its descendant"})");
  clear_events();
  EXPECT_EQ(call("remove_from_vfolder", fmt::format(R"({{"id":1,"ids":[{}]}})", a)), R"({"ok":1})");
  EXPECT_EQ(events().size(), 2u) << "detail-changed, then library-changed";
  EXPECT_EQ(call("delete_vfolder", R"({"id":1})"), R"({"ok":null})");

  EXPECT_EQ(call("create_smart_folder", R"({"name":"G","isGroup":true})"),
            R"({"ok":{"id":1,"parentId":null,"name":"G","isGroup":true,"rules":null,"sortOrder":0,"itemCount":0}})");
  // A group without children is a valid rule. Only success is checked, not the number it gives.
  EXPECT_THAT(call("count_smart_rules", R"({"rules":{"kind":"group","mode":"all","children":[]}})"),
              HasSubstr(R"({"ok":)"));
  EXPECT_THAT(call("count_smart_rules", R"({})"), HasSubstr("rules"));
  EXPECT_EQ(call("list_smart_folders").substr(0, 12), R"({"ok":[{"id")");
  EXPECT_EQ(call("delete_smart_folder", R"({"id":1})"), R"({"ok":null})");
  // Lets the jobs that the calls started come to an end before the fixture is taken down.
  EXPECT_TRUE(wait_for_jobs());
}

}  // namespace
}  // namespace marlun::testing
