/*
 * Checks the table that records which items still need their IPTC keywords read, and the import
 * that turns those keywords into tags. An item with a row of 0 is queued and one with 1 is done;
 * an item without a row is pending only if it was added at or after a given time. IptcState covers
 * the table and the pending list using rows made by SQL. IptcImport adds image files in a
 * temporary folder and follows an import from file to tags, events and state.
 */
#include <gtest/gtest.h>

#include <random>

#include "core/editing/tags.hpp"
#include "core/xmp/iptc.hpp"
#include "tests/support/keyword_fixtures.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::Bytes;
using Ids = std::vector<std::int64_t>;
using Names = std::vector<std::string>;

class IptcState : public ::testing::Test {
 protected:
  testing::TestLibrary lib;
  LibraryDb& db() { return *lib.db; }

  // The table is made on demand, so state_of() asks this first; selecting from a missing table
  // would fail.
  bool state_table_exists() {
    return lib.scalar<std::int64_t>("SELECT count(*) FROM sqlite_master WHERE name='iptc_state'") == 1;
  }
  // item id -> done, "" when the item has no row.
  std::string state_of(std::int64_t id) {
    if (!state_table_exists()) return "";
    return lib.text(
        fmt::format("SELECT coalesce((SELECT CAST(done AS TEXT) FROM iptc_state WHERE item_id={}),'')", id));
  }
  // Without rel the file is named after the id, as in 4.jpg. With rel the same text becomes both
  // the path and the name, so trip/a.jpg is stored whole in each. Texts go into the SQL unescaped
  // and must not contain a single quote.
  void item(std::int64_t id, std::int64_t folder, std::int64_t added_at_ms, const std::string& rel = "") {
    const std::string name = rel.empty() ? fmt::format("{}.jpg", id) : rel;
    lib.sql(
        fmt::format("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES({},{},'{}','{}','jpg',1,1,{})",
                    id, folder, name, name, added_at_ms));
  }
  // An error is recorded as a test failure and gives an empty list, so a test that expects no ids
  // still fails.
  Ids pending(std::int64_t since, std::int64_t limit = kIptcBatchLimit) {
    auto r = list_pending_iptc_items(db(), since, limit);
    EXPECT_TRUE(r) << r.error().display();
    return r ? testing::ids_of(*r) : Ids{};
  }
};

TEST_F(IptcState, TheTableIsMadeOnDemandAsDeclared) {
  EXPECT_FALSE(state_table_exists());
  ASSERT_TRUE(ensure_iptc_state_table(db()));
  ASSERT_TRUE(ensure_iptc_state_table(db()));  // again: no error
  // Each column reads as name, type, not-null flag and primary key position. So item_id is the
  // key, and done must have a value.
  EXPECT_EQ(lib.text("SELECT group_concat(name || ':' || type || ':' || \"notnull\" || ':' || pk, ',') "
                     "FROM pragma_table_info('iptc_state')"),
            "item_id:INTEGER:0:1,done:INTEGER:1:0");
  // The cascade is what removes an item's state when the item is deleted; the random test below
  // needs it to use its ids again.
  EXPECT_EQ(lib.text("SELECT \"table\" || ':' || \"from\" || ':' || \"to\" || ':' || on_delete "
                     "FROM pragma_foreign_key_list('iptc_state')"),
            "items:item_id:id:CASCADE");
  // A library that holds it opens again as any other.
  lib.reopen();
  EXPECT_TRUE(state_table_exists());
}

TEST_F(IptcState, RowsGoWithTheirItem) {
  lib.plain_items(2);
  // Nothing has made the table yet, so queueing must do it.
  ASSERT_TRUE(queue_iptc_items(db(), Ids{1, 2}));
  lib.sql("DELETE FROM items WHERE id=1");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM iptc_state"), 1);
  EXPECT_EQ(state_of(2), "0");
}

TEST_F(IptcState, QueueingAndMarkingTouchOnlyItemsThatExist) {
  lib.plain_items(3);
  ASSERT_TRUE(mark_iptc_item_done(db(), 2));
  // An unknown item is no error but must leave no row behind.
  ASSERT_TRUE(mark_iptc_item_done(db(), 99));
  EXPECT_EQ(state_of(2), "1");
  EXPECT_EQ(state_of(99), "");
  // A queued item is read again, also one read before.
  ASSERT_TRUE(queue_iptc_items(db(), Ids{2, 3, 77}));
  // Queueing overwrites the 1 from the earlier mark with 0. Items 2 and 3 are then the only rows,
  // since 77 and 99 don't exist.
  EXPECT_EQ(state_of(2), "0");
  EXPECT_EQ(state_of(3), "0");
  EXPECT_EQ(state_of(77), "");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM iptc_state"), 2);
  // An empty list is accepted and is no error.
  ASSERT_TRUE(queue_iptc_items(db(), Ids{}));
}

TEST_F(IptcState, ThePendingListFollowsTheRows) {
  const std::int64_t photos = lib.folder("/photos");
  const std::int64_t away = lib.folder("/away");
  const std::int64_t since = 1000;
  struct Case {
    std::int64_t id;
    std::int64_t folder;
    std::int64_t added;
    std::string setup;  // SQL run after the items exist, with {id}
    bool picked;
    const char* what;
  };
  // The cases stand in id order, because the expected list is built from them in this order and
  // compared with a list sorted by id. Item 2, added exactly at the start time, shows that the
  // bound is inclusive. Item 4 shows that a queued row counts however old the item is.
  const Case cases[] = {
      {1, photos, since - 1, "", false, "no row, added before"},
      {2, photos, since, "", true, "no row, added at the start"},
      {3, photos, since + 5, "", true, "no row, added after"},
      {4, photos, 0, "INSERT INTO iptc_state VALUES({id},0)", true, "queued, added long before"},
      {5, photos, since + 5, "INSERT INTO iptc_state VALUES({id},1)", false, "read"},
      {6, photos, since + 5, "UPDATE items SET missing=1 WHERE id={id}", false, "missing"},
      {7, photos, 0, "INSERT INTO iptc_state VALUES({id},0); UPDATE items SET trashed_at_ms=5 WHERE id={id}", false,
       "queued but trashed"},
      {8, away, since + 5, "", false, "in an offline folder"},
      {9, away, 0, "INSERT INTO iptc_state VALUES({id},0)", false, "queued in an offline folder"},
      {10, photos, since + 5, "UPDATE items SET companion_of=3 WHERE id={id}", true, "a companion"},
  };
  for (const auto& c : cases) item(c.id, c.folder, c.added);
  ASSERT_TRUE(ensure_iptc_state_table(db()));
  // Setup runs once all items exist, since state rows refer to items and the companion refers to
  // item 3. The text is known only at run time, so fmt needs runtime() to accept it as a format.
  for (const auto& c : cases)
    if (!c.setup.empty()) lib.sql(fmt::format(fmt::runtime(c.setup), fmt::arg("id", c.id)));
  db().set_folder_online(away, false);

  Ids expected;
  for (const auto& c : cases)
    if (c.picked) expected.push_back(c.id);
  EXPECT_EQ(pending(since), expected);
  // The whole list was compared above; this pass names the case that went wrong.
  for (const auto& c : cases) {
    const Ids got = pending(since);
    EXPECT_EQ(std::find(got.begin(), got.end(), c.id) != got.end(), c.picked) << c.what;
  }

  // Limits: in id order, none for 0 or less.
  EXPECT_EQ(pending(since, 2), (Ids{2, 3}));
  EXPECT_EQ(pending(since, 0), Ids{});
  EXPECT_EQ(pending(since, -3), Ids{});
  // The folder back online.
  db().set_folder_online(away, true);
  // Items 8 and 9 join the four picked before, which makes six.
  EXPECT_EQ(pending(since, 100).size(), expected.size() + 2);
}

TEST_F(IptcState, ThePendingListIsThePlainQueryOnRandomLibraries) {
  // The plain statement of which items are pending, without any help from
  // indexes: the list must be its first rows.
  constexpr std::string_view kPlain =
      "SELECT i.id FROM items i JOIN folders f ON f.id = i.folder_id LEFT JOIN iptc_state s ON s.item_id = i.id "
      "WHERE ((s.item_id IS NULL AND i.added_at_ms >= {0}) OR s.done = 0) AND i.missing = 0 "
      "AND i.trashed_at_ms IS NULL AND f.id NOT IN ({1}) ORDER BY i.id LIMIT {2}";
  std::mt19937 rng(42);
  const std::int64_t folders[] = {lib.folder("/a"), lib.folder("/b"), lib.folder("/c")};
  ASSERT_TRUE(ensure_iptc_state_table(db()));
  for (int round = 0; round < 6; ++round) {
    // The state rows go with their items through the cascade, so each round can insert ids 1 to
    // 300 again.
    lib.sql("DELETE FROM items");
    std::string inserts;
    for (int id = 1; id <= 300; ++id) {
      const std::int64_t folder = folders[rng() % 3];
      // Gives times from 900 to 1099, so about half the items were added before the start time of
      // 1000.
      const std::int64_t added = 1000 + static_cast<std::int64_t>(rng() % 200) - 100;
      inserts += fmt::format(
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,missing,trashed_at_ms) "
          "VALUES({0},{1},'{0}.jpg','{0}.jpg','jpg',1,1,{2},{3},{4});",
          id, folder, added, rng() % 10 == 0 ? 1 : 0, rng() % 10 == 0 ? "7" : "NULL");
      // 0 is queued and 1 is done; 2 stands for no row, so about a third of the items depend on
      // their added time alone.
      if (const auto state = rng() % 3; state != 2)
        inserts += fmt::format("INSERT INTO iptc_state VALUES({},{});", id, state);
    }
    lib.sql(inserts);
    // The online folders change with the round: round 0 has only the third offline, round 3 the
    // second and third. Rounds 2 and 4 have all three online, which leaves the offline list empty;
    // SQLite accepts NOT IN () and finds it true for each row.
    db().replace_online({{folders[0], true}, {folders[1], round % 2 == 0}, {folders[2], round % 3 != 0}});
    std::string offline;
    for (const auto& [folder, online] : db().online_snapshot())
      if (!online) offline += (offline.empty() ? "" : ",") + std::to_string(folder);
    // Runs from no rows to 500, which is more than the 300 items.
    for (const std::int64_t limit : {0, 1, 7, 50, 500}) {
      // group_concat gives NULL over no rows; coalesce makes that an empty string, equal to the
      // text built from an empty id list.
      const std::string plain = lib.text(fmt::format("SELECT coalesce(group_concat(id), '') FROM ({})",
                                                     fmt::format(fmt::runtime(kPlain), 1000, offline, limit)));
      Ids ids = pending(1000, limit);
      std::string got;
      for (auto id : ids) got += (got.empty() ? "" : ",") + std::to_string(id);
      EXPECT_EQ(got, plain) << "round " << round << " limit " << limit;
    }
  }
}

TEST_F(IptcState, PendingItemsCarryTheirFilePath) {
  const std::int64_t root = lib.folder("/photos/2024");
  item(1, root, 5, "trip/a.jpg");
  auto got = list_pending_iptc_items(db(), 0, 10);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0], (PendingIptcItem{1, "/photos/2024/trip/a.jpg"}));
}

// Registers the temporary directory as the library folder, so an item's folder and relative path
// lead to the file on disk.
class IptcImport : public IptcState {
 protected:
  testing::TempDir photos;
  std::int64_t folder = 0;
  void SetUp() override { folder = lib.folder(photos.path().string()); }

  // Writes the file and then its item row. The added time of 10 makes the item pending for a start
  // time of 0.
  std::filesystem::path photo(std::int64_t id, const std::string& name, const Bytes& bytes) {
    testing::write_file(photos / name, std::string(bytes.begin(), bytes.end()));
    item(id, folder, 10, name);
    return photos / name;
  }
  Names tags_of(std::int64_t id) {
    const std::string list = lib.text(
        fmt::format("SELECT coalesce(group_concat(name, '|'), '') FROM (SELECT t.name FROM item_tags it JOIN tags t ON "
                    "t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name)",
                    id));
    Names out;
    // Splits at the bars: Sea|SKY gives Sea, then the rest from position 4. In the last step bar
    // is npos, and substr cuts the huge count at the end of the text. An empty list never enters
    // the loop, so it gives no names instead of one empty name. A tag name with a bar in it would
    // be split.
    for (std::size_t at = 0; !list.empty();) {
      const std::size_t bar = list.find('|', at);
      out.push_back(list.substr(at, bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    return out;
  }
};

TEST_F(IptcImport, KeywordsBecomeTagsOfTheIptcActor) {
  lib.sql("INSERT INTO tags(name) VALUES('SKY')");  // a tag no item has yet
  // The XMP part says Sky, the other part sky and Sea. Expected is one keyword for both spellings,
  // with the spelling from the XMP part.
  const Bytes jpeg = testing::jpeg_with(
      {testing::jpeg_xmp_segment(testing::xmp_subject_packet({"Sky"})),
       testing::jpeg_photoshop_segment(testing::photoshop_resource(0x0404, testing::iim_keywords({"sky", "Sea"})))});
  const auto file = photo(1, "a.jpg", jpeg);

  auto kept = import_item_iptc_keywords(db(), 1, file);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(*kept, (Names{"Sky", "Sea"}));
  // The item is linked to the existing tag SKY and only Sea is new, so the library ends with two
  // tags. Sea comes first only when names sort without regard to case; by bytes SKY would lead.
  EXPECT_EQ(tags_of(1), (Names{"Sea", "SKY"}));
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM tags"), 2);
  EXPECT_EQ(state_of(1), "1");
  // The event keeps the spelling from the file, not that of the linked tag.
  EXPECT_EQ(lib.text("SELECT group_concat(kind || ':' || actor || ':' || payload_json) FROM events WHERE item_id=1"),
            "tags_added:iptc:{\"tags\":[\"Sky\",\"Sea\"]}");
  // The thread's own edits are the user's again afterwards.
  ASSERT_TRUE(add_tags_to_items(db(), Ids{1}, Names{"mine"}));
  EXPECT_EQ(lib.text("SELECT actor FROM events WHERE item_id=1 ORDER BY rowid DESC LIMIT 1"), "local");
}

TEST_F(IptcImport, FilesWithoutKeywordsAreMarkedDone) {
  const Bytes png = testing::join_bytes({testing::bytes_of("\x89PNG\r\n\x1A\n"), Bytes(40, 0)});
  const Bytes bare = testing::jpeg_with({});
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Two files that aren't JPEG, a JPEG without keyword segments and one that ends after two bytes.
  // Each must count as read with no keywords, or it would stay pending for good.
  const Case cases[] = {{"a.png", png}, {"b.heic", Bytes(64, 1)}, {"c.jpg", bare}, {"d.jpg", Bytes{0xFF, 0xD8}}};
  std::int64_t id = 0;
  for (const auto& c : cases) {
    const auto file = photo(++id, c.name, c.bytes);
    auto kept = import_item_iptc_keywords(db(), id, file);
    ASSERT_TRUE(kept) << c.name;
    EXPECT_EQ(*kept, Names{}) << c.name;
    EXPECT_EQ(state_of(id), "1") << c.name;
  }
  // A file that is gone is given up as well.
  item(++id, folder, 10, "gone.jpg");
  ASSERT_TRUE(import_item_iptc_keywords(db(), id, photos / "gone.jpg"));
  EXPECT_EQ(state_of(id), "1");
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM events"), 0);
}

TEST_F(IptcImport, AFailureToStoreLeavesTheItemPending) {
  const auto file = photo(1, "a.jpg",
                          testing::jpeg_with({testing::jpeg_photoshop_segment(
                              testing::photoshop_resource(0x0404, testing::iim_keywords({"Sea"})))}));
  // The explicit row lets the check below tell an untouched 0 from a missing row.
  ASSERT_TRUE(queue_iptc_items(db(), Ids{1}));
  // Only on the writer connection, so the library file keeps its schema.
  lib.sql("CREATE TEMP TRIGGER no_links BEFORE INSERT ON item_tags BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  auto failed = import_item_iptc_keywords(db(), 1, file);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().display().find("disk full"), std::string::npos);
  // The item may be marked done only once its tags are stored; otherwise a failed write would lose
  // the keywords, as the item would not be listed again.
  EXPECT_EQ(state_of(1), "0");
  EXPECT_EQ(tags_of(1), Names{});
  EXPECT_EQ(pending(0), (Ids{1}));

  lib.sql("DROP TRIGGER temp.no_links");
  auto kept = import_item_iptc_keywords(db(), 1, file);
  ASSERT_TRUE(kept) << kept.error().display();
  EXPECT_EQ(tags_of(1), (Names{"Sea"}));
  EXPECT_EQ(state_of(1), "1");
  EXPECT_EQ(pending(0), Ids{});
}

TEST_F(IptcImport, TagsAlreadyThereAddNoEvent) {
  const auto file = photo(1, "a.jpg",
                          testing::jpeg_with({testing::jpeg_photoshop_segment(
                              testing::photoshop_resource(0x0404, testing::iim_keywords({"Sea"})))}));
  ASSERT_TRUE(add_tags_to_items(db(), Ids{1}, Names{"sea"}));
  auto kept = import_item_iptc_keywords(db(), 1, file);
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (Names{"Sea"}));  // still counted by the caller
  // Filters by actor because the user's own tag edit above may have an event of its own.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM events WHERE actor='iptc'"), 0);
  EXPECT_EQ(tags_of(1), (Names{"sea"}));
}

}  // namespace
}  // namespace marlun
