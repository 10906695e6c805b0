/*
 * Covers tags by name: linking, unlinking, renaming, merging, deleting, starring and counting, and
 * the events these edits leave. Names are trimmed and matched by full lower case, while SQLite's
 * own case folding covers ASCII letters only, so several tests use Vietnamese or Greek names to
 * separate the two. Each test starts with four plain items, and many read the outcome as one
 * compact string of links, tag names or events. Later tests compare tag lists computed by SQL with
 * those from a built ItemIndex, then check how event history is read and which actor an edit
 * records.
 */
#include "core/editing/tags.hpp"
#include "core/query/item_index.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/edit.hpp"
#include "core/editing/item_edits.hpp"
#include "core/editing/tag_groups.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::status_of;
using testing::TestLibrary;

using Names = std::vector<std::string>;

class Tags : public ::testing::Test {
 protected:
  void SetUp() override { lib_.plain_items(4); }
  template <class T>
  T scalar(std::string_view sql) {
    return lib_.scalar<T>(sql);
  }
  std::string text(std::string_view sql) { return lib_.text(sql); }
  // "kind payload" of every event, oldest first.
  std::string events() {
    // The sorted subquery feeds group_concat in id order, and COALESCE turns the NULL it gives for
    // no rows into an empty string that can be compared.
    return text(
        "SELECT COALESCE(group_concat(item_id || ' ' || kind || ' ' || payload_json, '; '), '') FROM "
        "(SELECT * FROM events ORDER BY id)");
  }
  std::string tag_names() {
    return text("SELECT COALESCE(group_concat(name, ','), '') FROM (SELECT name FROM tags ORDER BY id)");
  }
  std::string links() {
    return text(
        "SELECT COALESCE(group_concat(item_id || ':' || name, ','), '') FROM (SELECT it.item_id, t.name FROM item_tags "
        "it JOIN tags t ON t.id=it.tag_id ORDER BY it.item_id, t.id)");
  }
  std::uint64_t add(std::vector<std::int64_t> ids, Names names) {
    auto r = add_tags_to_items(*lib_.db, ids, names);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : 0;
  }

  TestLibrary lib_;
};

TEST_F(Tags, NamesAreTrimmedAndTheirFirstFormKeptByFullLowerCase) {
  struct Case {
    Names in;
    Names out;
  };
  // Lower case is not full case folding: ß does not become ss, so Straße and STRASSE stay two
  // names. The ideographic and no-break spaces are trimmed like a tab, which leaves nothing.
  const Case cases[] = {
      {{" Sea ", "sea", "SEA", "", "Trip"}, {"Sea", "Trip"}},
      {{"Ảnh", "ảnh", "ẢNH"}, {"Ảnh"}},
      {{"\u3000\u00a0", "\t"}, {}},
      {{"ΟΔΟΣ", "οδος"}, {"ΟΔΟΣ"}},          // a final capital sigma lowers to ς
      {{"ΟΔΟΣ", "οδοσ"}, {"ΟΔΟΣ", "οδοσ"}},  // ... not to σ
      {{"Straße", "STRASSE"}, {"Straße", "STRASSE"}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_tag_names(c.in), c.out) << ::testing::PrintToString(c.in);
}

TEST_F(Tags, AddingLinksOnceRecordsTheCallersFormsAndCountsItems) {
  EXPECT_EQ(add({1}, {" Beach ", "beach", ""}), 1u);
  EXPECT_EQ(tag_names(), "Beach");
  lib_.sql("INSERT INTO tags(name) VALUES('Sunset')");
  // Item 1 gains only Sunset; item 2 both; item 9 does not exist.
  EXPECT_EQ(add({1, 2, 9, 2}, {"SUNSET", "beach"}), 2u);
  EXPECT_EQ(tag_names(), "Beach,Sunset") << "matched tags keep their stored form";
  // Item 2 was listed twice but has one event, and item 9 has none. The events keep SUNSET as
  // passed even though the links go to the stored tag Sunset.
  EXPECT_EQ(events(),
            "1 tags_added {\"tags\":[\"Beach\"]}; 1 tags_added {\"tags\":[\"SUNSET\"]}; "
            "2 tags_added {\"tags\":[\"SUNSET\",\"beach\"]}");
  EXPECT_EQ(add({1, 2}, {"sunset"}), 0u) << "nothing new: no record";
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 3);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM items_fts WHERE items_fts MATCH 'tags_folded:sunset'"), 2);
  EXPECT_EQ(add({9}, {"Lonely"}), 0u);
  EXPECT_EQ(tag_names(), "Beach,Sunset,Lonely") << "a new tag exists even when no item takes it";
}

TEST_F(Tags, RemovingUnlinksByLowerCaseAndRecordsWhatWent) {
  add({1, 2}, {"Sunset", "Sea"});
  lib_.sql("DELETE FROM events");
  // Item 3 carries neither tag and item 7 does not exist, so only item 1 counts. Its link to Sea
  // is untouched, and item 2 keeps both links because it is not in the list.
  const std::int64_t ids[] = {1, 3, 7};
  const Names names = {"sunset", "nosuch", " "};
  EXPECT_EQ(remove_tags_from_items(*lib_.db, ids, names).value(), 1u);
  EXPECT_EQ(events(), "1 tags_removed {\"tags\":[\"sunset\"]}");
  EXPECT_EQ(links(), "1:Sea,2:Sunset,2:Sea");
  EXPECT_EQ(tag_names(), "Sunset,Sea") << "removing never deletes a tag";
  const Names blank = {" ", ""};
  EXPECT_EQ(remove_tags_from_items(*lib_.db, ids, blank).value(), 0u);
}

TEST_F(Tags, NoPathCreatesATwinThatDiffersOnlyInNonAsciiCase) {
  // SQLite's built-in case folding covers ASCII only, so Ảnh and ảnh look different to it; each
  // path has to match them by full lower case before inserting.
  lib_.sql("INSERT INTO tags(id,name) VALUES(5,'Ảnh'); INSERT INTO tag_groups(id,name) VALUES(1,'g');");
  struct Path {
    const char* name;
    std::function<Status()> run;
  };
  const Names lower = {"ảnh"};
  const std::int64_t one[] = {1};
  TagIdCache cache;
  // The paths run in this order on one library: the first links item 1, and the rename turns the
  // stored name into ẢNH, which the last path still finds as tag 5. The final check on links
  // depends on that sequence.
  const Path paths[] = {
      {"add_tags_to_items", [&]() -> Status { return status_of(add_tags_to_items(*lib_.db, one, lower)); }},
      {"add_tag_group_members", [&] { return add_tag_group_members(*lib_.db, 1, lower); }},
      {"merge target", [&] { return status_of(merge_tags_into_target(*lib_.db, Names{}, "ảnh")); }},
      {"rename onto it", [&] { return status_of(rename_tag_by_name(*lib_.db, "ảnh", "ẢNH")); }},
      {"get_or_create_tag_id",
       [&]() -> Status {
         auto id = lib_.db->write_transaction([&](db::Connection& c) { return get_or_create_tag_id(cache, c, "ảnh"); });
         if (!id) return fail(id.error());
         EXPECT_EQ(*id, 5);
         return {};
       }},
  };
  for (const auto& p : paths) {
    Status r = p.run();
    ASSERT_TRUE(r) << p.name << ": " << r.error().display();
    EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM tags"), 1) << p.name;
    EXPECT_EQ(scalar<std::int64_t>("SELECT id FROM tags"), 5) << p.name;
  }
  EXPECT_EQ(cache.created, 0u);
  EXPECT_EQ(links(), "1:ẢNH");
}

TEST_F(Tags, ALibraryHoldingTwinsResolvesANameToTheLowestId) {
  // Rows in either order: the higher id first, then the lower.
  lib_.sql("INSERT INTO tags(id,name) VALUES(9,'Ảnh'),(4,'ảnh')");
  add({1}, {"ẢNH"});
  // The lowest id wins, not the first row: here it is the tag inserted second, so the choice must
  // not depend on the order in which rows arrive.
  EXPECT_EQ(scalar<std::int64_t>("SELECT tag_id FROM item_tags WHERE item_id=1"), 4);
  auto map = lib_.db->read([](db::Connection& c) { return load_tag_name_map(c); });
  ASSERT_TRUE(map);
  EXPECT_EQ(map->at("ảnh"), 4);
}

TEST_F(Tags, GetOrCreateCountsOnlyTheTagsItInserts) {
  lib_.sql("INSERT INTO tags(id,name) VALUES(3,'sea')");
  TagIdCache cache;
  auto ids = lib_.db->write_transaction([&](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    // A braced list is evaluated left to right, so Sea finds tag 3, Trip is inserted, and TRIP
    // then finds it. created rises once.
    return std::vector<std::int64_t>{TRY(get_or_create_tag_id(cache, c, "Sea")),
                                     TRY(get_or_create_tag_id(cache, c, "Trip")),
                                     TRY(get_or_create_tag_id(cache, c, "TRIP"))};
  });
  ASSERT_TRUE(ids) << ids.error().display();
  EXPECT_EQ((*ids)[0], 3);
  EXPECT_EQ((*ids)[1], (*ids)[2]);
  EXPECT_EQ(cache.created, 1u);
}

TEST_F(Tags, RenamesChangeTheFormOrJoinTheTagTheNewNameMatches) {
  lib_.sql(
      "INSERT INTO tags(id,name,starred) VALUES(1,'Beach',1),(2,'Sea',0),(3,'sunset',0);"
      "INSERT INTO item_tags VALUES(1,1),(2,1),(2,2),(3,2),(4,3);"
      "INSERT INTO tag_groups(id,name) VALUES(7,'g'); INSERT INTO tag_group_members VALUES(7,1);");
  ASSERT_TRUE(rename_tag_by_name(*lib_.db, " sunset ", "Sunset"));
  EXPECT_EQ(tag_names(), "Beach,Sea,Sunset");
  // SEA matches tag 2, so this rename joins tags: links, star and group membership move to tag 2
  // and tag 1 disappears. Item 2 carried both tags and must end with one link. The rename above
  // only rewrote the name of tag 3, because its new form matches itself.
  ASSERT_TRUE(rename_tag_by_name(*lib_.db, "beach", "SEA"));
  EXPECT_EQ(tag_names(), "Sea,Sunset") << "the target keeps its stored name";
  EXPECT_EQ(links(), "1:Sea,2:Sea,3:Sea,4:Sunset");
  EXPECT_EQ(scalar<std::int64_t>("SELECT starred FROM tags WHERE id=2"), 1);
  EXPECT_EQ(scalar<std::int64_t>("SELECT tag_id FROM tag_group_members"), 2);
  // One event for each item that carried the renamed tag, with names trimmed but in the caller's
  // case. Item 3 had Sea alone and gets none.
  EXPECT_EQ(events(),
            "4 tag_renamed {\"from\":\"sunset\",\"to\":\"Sunset\"}; 1 tag_renamed {\"from\":\"beach\",\"to\":\"SEA\"}; "
            "2 tag_renamed {\"from\":\"beach\",\"to\":\"SEA\"}");
  EXPECT_EQ(rename_tag_by_name(*lib_.db, "Sea", " ").error().display(), "invalid argument: name is empty");
  EXPECT_EQ(rename_tag_by_name(*lib_.db, " nosuch ", "x").error().display(), "not found: tag nosuch");
}

TEST_F(Tags, BulkRenamesRunInOrderAndAllOrNothing) {
  lib_.sql("INSERT INTO tags(id,name) VALUES(1,'a'),(2,'x'),(3,'b'); INSERT INTO item_tags VALUES(1,1),(2,3);");
  // Only a to A is a change. An unchanged name, an unknown source and a blank source are skipped
  // without failing the batch, so renamed is 1.
  const std::vector<TagRenamePair> skipped = {{"a", "A"}, {"x", "x"}, {"nosuch", "y"}, {" ", "z"}};
  EXPECT_EQ(rename_tags_by_pairs(*lib_.db, skipped).value().renamed, 1u);
  EXPECT_EQ(tag_names(), "A,x,b");
  // A blank new name is an error, unlike a blank source, and it also cancels the valid pair before
  // it: x does not become q.
  const std::vector<TagRenamePair> blank_later = {{"x", "q"}, {"b", "\t"}};
  EXPECT_EQ(rename_tags_by_pairs(*lib_.db, blank_later).error().display(), "invalid argument: name is empty");
  EXPECT_EQ(tag_names(), "A,x,b");
  // The second pair sees the first one's result. Tag a joins b, then b becomes c, so both items
  // end on c.
  const std::vector<TagRenamePair> chain = {{"a", "b"}, {"b", "c"}};
  EXPECT_EQ(rename_tags_by_pairs(*lib_.db, chain).value().renamed, 2u);
  EXPECT_EQ(tag_names(), "x,c");
  EXPECT_EQ(links(), "1:c,2:c");
}

TEST_F(Tags, MergesCreateTheTargetAndRecordEveryAffectedItemInIdOrder) {
  lib_.sql(
      "INSERT INTO tags(id,name) VALUES(1,'x'),(2,'y'),(3,'Beach'),(4,'bãi');"
      "INSERT INTO item_tags VALUES(3,1),(1,2),(3,2),(2,3);");
  const Names sources = {"x", " Y ", "X", "nosuch", ""};
  ASSERT_TRUE(merge_tags_into_target(*lib_.db, sources, " z "));
  EXPECT_EQ(tag_names(), "Beach,bãi,z");
  EXPECT_EQ(links(), "1:z,2:Beach,3:z");
  // Item 3 carried both sources yet gets one event. The record lists each source once, trimmed and
  // in its first form, including nosuch, which matched no tag.
  EXPECT_EQ(events(),
            "1 tag_renamed {\"from\":[\"x\",\"Y\",\"nosuch\"],\"to\":\"z\"}; "
            "3 tag_renamed {\"from\":[\"x\",\"Y\",\"nosuch\"],\"to\":\"z\"}");
  lib_.sql("DELETE FROM events");
  // ASCII case alone keeps the stored form; other letters take the given one.
  ASSERT_TRUE(merge_tags_into_target(*lib_.db, Names{"Beach"}, "beach"));
  ASSERT_TRUE(merge_tags_into_target(*lib_.db, Names{"bãi"}, "BÃI"));
  EXPECT_EQ(tag_names(), "Beach,BÃI,z");
  EXPECT_EQ(events(), "") << "a source that is the target moves nothing";
  EXPECT_EQ(merge_tags_into_target(*lib_.db, sources, " ").error().display(), "invalid argument: name is empty");
  // Sources that all match no tag merge nothing, and the target is not made.
  EXPECT_EQ(merge_tags_into_target(*lib_.db, Names{" gone ", "nosuch"}, "w").error().display(), "not found: tag gone");
  EXPECT_EQ(tag_names(), "Beach,BÃI,z");
}

TEST_F(Tags, DeletingRecordsTheNameAsPassedOnEveryItem) {
  lib_.sql(
      "INSERT INTO tags(id,name) VALUES(1,'Sea'); INSERT INTO item_tags VALUES(1,1),(2,1),(4,1);"
      "INSERT INTO tag_groups(id,name) VALUES(1,'g'); INSERT INTO tag_group_members VALUES(1,1);");
  EXPECT_EQ(delete_tag_by_name(*lib_.db, " nosuch ").error().display(), "not found: tag nosuch");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);
  // Matching ignores case, but the event holds the trimmed argument, sea, rather than the stored
  // Sea.
  ASSERT_TRUE(delete_tag_by_name(*lib_.db, " sea "));
  EXPECT_EQ(tag_names(), "");
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM tag_group_members"), 0);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events WHERE kind='tags_removed' AND "
                                 "payload_json='{\"tags\":[\"sea\"]}'"),
            3);
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(DISTINCT at_ms) FROM events"), 1);
}

TEST_F(Tags, StarringSkipsUnknownNames) {
  lib_.sql("INSERT INTO tags(id,name) VALUES(1,'Sea')");
  ASSERT_TRUE(set_tags_starred(*lib_.db, Names{"SEA", "nosuch"}, true));
  EXPECT_EQ(scalar<std::int64_t>("SELECT starred FROM tags"), 1);
  ASSERT_TRUE(set_tags_starred(*lib_.db, Names{}, false));
  EXPECT_EQ(scalar<std::int64_t>("SELECT COUNT(*) FROM events"), 0);
}

TEST_F(Tags, ListsCountLiveVisibleItemsInNoCaseOrder) {
  // For cherry, item 1 alone is both live and visible, since item 2 sits in the locked folder.
  // Item 4 is in the trash, which empties apple and gone.
  lib_.sql(
      "INSERT INTO tags(id,name,starred) VALUES(1,'cherry',0),(2,'Banana',1),(3,'apple',0),(4,'gone',0);"
      "INSERT INTO item_tags VALUES(1,1),(2,1),(3,2),(4,3),(4,4);"
      "UPDATE items SET trashed_at_ms=1 WHERE id=4;"
      "INSERT INTO tag_groups(id,name) VALUES(5,'a'),(2,'b');"
      "INSERT INTO tag_group_members VALUES(5,2),(2,2);"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'locked',0); INSERT INTO vfolder_items VALUES(1,2);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0);");
  auto counts = load_tag_counts(*lib_.db);
  ASSERT_TRUE(counts) << counts.error().display();
  EXPECT_EQ(*counts, (std::vector<TagCount>{{"Banana", 1}, {"cherry", 1}}))
      << "trashed items do not count, nor items a closed lock hides";
  auto infos = load_tag_infos(*lib_.db);
  ASSERT_TRUE(infos) << infos.error().display();
  // Unlike the counts, this list keeps tags at zero, and group ids come out ascending although 5
  // was inserted before 2.
  EXPECT_EQ(
      *infos,
      (std::vector<TagInfo>{
          {"apple", 0, false, {}}, {"Banana", 1, true, {2, 5}}, {"cherry", 1, false, {}}, {"gone", 0, false, {}}}));
  marlun::testing::open_all_folder_locks(*lib_.db);
  EXPECT_EQ(load_tag_counts(*lib_.db).value()[1], (TagCount{"cherry", 2}));
}

TEST_F(Tags, TheItemIndexCountsTagsAsTheLibraryDoes) {
  const std::int64_t more = lib_.folder("/more");
  for (int id = 5; id <= 8; ++id)
    lib_.sql(
        fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES({0},{1},'{0}.jpg','{0}.jpg','jpg',1,1,1)",
                    id, more));
  // Of the eight items, 1, 3 and 8 remain countable. banana2 is on 1, 6 and 7, but 6 is a
  // companion and 7 sits in a folder below the locked one, so it counts 1.
  lib_.sql(
      "INSERT INTO tags(id,name) VALUES(1,'cherry'),(2,'Banana'),(3,'apple'),(4,'gone'),(5,'_under'),(6,'Zeta'),"
      "(7,'alpha'),(8,'Ábc'),(9,'banana2');"
      "INSERT INTO item_tags VALUES(1,1),(2,1),(3,2),(4,3),(4,4),(5,5),(6,6),(7,7),(8,8),(1,9),(6,9),(7,9);"
      "UPDATE items SET trashed_at_ms=1 WHERE id=4;"
      "UPDATE items SET missing=1 WHERE id=5;"
      "UPDATE items SET companion_of=1 WHERE id=6;"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'locked',0),(2,'inside',0);"
      "UPDATE vfolders SET parent_id=1 WHERE id=2;"
      "INSERT INTO vfolder_items VALUES(1,2),(2,7);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0);");
  auto index = ItemIndex::open(lib_.db);
  ASSERT_TRUE(index) << index.error().display();
  ASSERT_TRUE((*index)->build());
  const auto from_sql = load_tag_counts(*lib_.db).value();
  // Ábc comes last because only ASCII letters are folded and the first byte of Á sorts after them.
  EXPECT_EQ(from_sql, (std::vector<TagCount>{{"Banana", 1}, {"banana2", 1}, {"cherry", 1}, {"Ábc", 1}}))
      << "trashed, missing, companion and locked items (also below a locked folder) do not count";
  // The index answers itself (no fall-back to the library) before and after an edit.
  const auto answered = [&] {
    return (*index)->with_view([](const ItemIndexView& v) { return v.tag_counts(); }).has_value();
  };
  ASSERT_TRUE(answered());
  EXPECT_EQ(load_tag_counts(*lib_.db, index->get()).value(), from_sql);
  // The edit makes apple and Zeta countable for the first time: items 3 and 8 are visible, whereas
  // the earlier carriers were trashed or a companion. The index has to pick this up without
  // another build().
  ASSERT_TRUE(add_tags_to_items(*lib_.db, std::vector<std::int64_t>{3, 8}, Names{"apple", "Zeta"}));
  ASSERT_TRUE(answered());
  EXPECT_EQ(load_tag_counts(*lib_.db, index->get()).value(), load_tag_counts(*lib_.db).value());
  marlun::testing::open_all_folder_locks(*lib_.db);
  // Opening the locks changes visibility without touching a link: items 2 and 7 return, so cherry
  // and banana2 rise to 2 and alpha appears.
  EXPECT_EQ(load_tag_counts(*lib_.db, index->get()).value(), load_tag_counts(*lib_.db).value());
}

TEST_F(Tags, TheFullTagListFromTheItemIndexIsTheLibrarysOwn) {
  // Item 2 lies in a folder below the locked one. It is the only carrier of secret and one of two
  // for cherry and both; apple is on the trashed item 4, and unused is on none.
  lib_.sql(
      "INSERT INTO tags(id,name,starred) VALUES(1,'cherry',0),(2,'Banana',1),(3,'apple',0),(4,'secret',0),"
      "(5,'unused',1),(6,'both',0);"
      "INSERT INTO item_tags VALUES(1,1),(2,1),(3,2),(4,3),(2,4),(1,6),(2,6);"
      "UPDATE items SET trashed_at_ms=1 WHERE id=4;"
      "INSERT INTO tag_groups(id,name) VALUES(5,'a'),(2,'b');"
      "INSERT INTO tag_group_members VALUES(5,2),(2,2),(2,6);"
      "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'locked',0),(2,'inside',0);"
      "UPDATE vfolders SET parent_id=1 WHERE id=2;"
      "INSERT INTO vfolder_items VALUES(2,2);"
      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0);");
  auto index = ItemIndex::open(lib_.db);
  ASSERT_TRUE(index) << index.error().display();
  ASSERT_TRUE((*index)->build());
  const auto from_sql = load_tag_infos(*lib_.db).value();
  // apple stays at zero because its item is trashed, not locked away; secret is absent, so its
  // name does not show while the folder is closed.
  EXPECT_EQ(from_sql, (std::vector<TagInfo>{{"apple", 0, false, {}},
                                            {"Banana", 1, true, {2, 5}},
                                            {"both", 1, false, {2}},
                                            {"cherry", 1, false, {}},
                                            {"unused", 0, true, {}}}))
      << "a tag only hidden items carry is left out; one no item carries stays";
  ASSERT_TRUE((*index)->with_view([](const ItemIndexView& v) { return v.tag_uses(); }).has_value());
  EXPECT_EQ(load_tag_infos(*lib_.db, index->get()).value(), from_sql);
  marlun::testing::open_all_folder_locks(*lib_.db);
  const auto open = load_tag_infos(*lib_.db).value();
  EXPECT_EQ(open.size(), 6U);
  EXPECT_EQ(load_tag_infos(*lib_.db, index->get()).value(), open);
}

TEST_F(Tags, EventHistoryIsNewestFirstAndToleratesBrokenPayloads) {
  // Events a and b share a time, so the later id decides and b comes first; d belongs to item 2
  // and must not appear.
  lib_.sql(
      "INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES(1,'a','{}',5,'local'),(1,'b','not json',5,"
      "'xmp'),(1,'c','{\"x\":1}',3,'local'),(2,'d','{}',9,'local')");
  auto events = load_item_events(*lib_.db, 1, 10);
  ASSERT_TRUE(events) << events.error().display();
  ASSERT_EQ(events->size(), 3u);
  EXPECT_EQ((*events)[0].kind, "b");
  // A payload that is not JSON reads as null, and the rest of the event is still returned.
  EXPECT_TRUE((*events)[0].payload.is_null());
  EXPECT_EQ((*events)[0].actor, "xmp");
  EXPECT_EQ((*events)[1].kind, "a");
  EXPECT_EQ((*events)[2].kind, "c");
  EXPECT_TRUE(load_item_events(*lib_.db, 1, 0).value().empty());
  // A negative LIMIT means no limit in SQLite, so a negative count must not reach the query as it
  // stands, or the whole history would come back.
  EXPECT_TRUE(load_item_events(*lib_.db, 1, -3).value().empty());
  EXPECT_EQ(load_item_events(*lib_.db, 1, 1).value().size(), 1u);
}

TEST_F(Tags, EditsRecordTheActorOfTheScopeTheyRunIn) {
  EXPECT_EQ(editor_for_actor(lib_.db, "  ").actor, "local");
  EXPECT_EQ(editor_for_actor(lib_.db, " ai:mcp ").actor, "ai:mcp");
  {
    // Scopes nest: the inner one replaces the actor until its block ends, then the outer one
    // applies again, as the delete below shows. The last add runs outside both and records local.
    EditActorScope outer(editor_for_actor(lib_.db, "plugin:p").actor);
    add({1}, {"a"});
    {
      EditActorScope inner("ai:mcp");
      add({1}, {"b"});
    }
    ASSERT_TRUE(delete_tag_by_name(*lib_.db, "a"));
  }
  add({2}, {"c"});
  EXPECT_EQ(text("SELECT group_concat(actor, ',') FROM (SELECT actor FROM events ORDER BY id)"),
            "plugin:p,ai:mcp,plugin:p,local");
}

}  // namespace
}  // namespace marlun
