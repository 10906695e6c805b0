/*
 * Runs sync_folder_from_xmp on a test library and a real folder and checks the items, tags, events
 * and sidecars it leaves. SyncLib is the stage: a test adds rows, writes sidecars with set times,
 * syncs and reads the values back by SQL. The stamp, xmp_mtime_ms, steers most of it: NULL means a
 * first sync, which merges, any other value a later one, which mirrors, and a stamp equal to the
 * sidecar's time means it is not read. Times are small fixed numbers because conflicts are decided
 * by comparing the last sync, the sidecar's time and the newest local edit.
 */
#include "core/xmp/xmp_sync.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/scan/item_upsert.hpp"
#include "core/xmp/iim.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "platform/os/volumes.hpp"
#include "tests/core/xmp_fixtures.hpp"
#include "tests/support/descriptor_filler.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/sidecar_kill.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/warning_log.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::TestLibrary;
using testing::XmpFields;

// A library with one source folder on disk; items are rows put in by SQL and
// files put beside them by the test.
struct SyncLib {
  TestLibrary lib;
  TempDir photos;
  std::shared_ptr<const platform::VolumeProvider> volumes = platform::linux_volume_provider();
  std::int64_t folder = 0;

  explicit SyncLib(std::string_view kind = "dir") {
    folder = lib.folder(photos.path().string());
    lib.sql(fmt::format("UPDATE folders SET kind='{}' WHERE id={}", kind, folder));
    lib.db->set_folder_online(folder, true);
  }

  // The name is the path relative to the folder and needs an extension, since substr(1) throws on
  // an empty one. It is stored in lower case without its dot, so x.CR2 gives cr2. An empty label
  // or synced becomes NULL, and a NULL stamp makes the next sync a first one. mtime_ms goes into
  // the row only, not onto the file.
  std::int64_t item(const std::string& name, std::int64_t rating = 0, std::optional<std::string> label = {},
                    std::optional<std::int64_t> synced = {}, std::int64_t mtime_ms = 1000) {
    const std::string ext = fs::path(name).extension().string().substr(1);
    std::string lower = ext;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    lib.sql(fmt::format(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,label,xmp_mtime_ms) "
        "VALUES({},'{}','{}','{}',1,{},1,{},{},{})",
        folder, name, fs::path(name).filename().string(), lower, mtime_ms, rating,
        label ? fmt::format("'{}'", *label) : "NULL", synced ? std::to_string(*synced) : "NULL"));
    // A file that is already there is kept, so a test that needs an embedded packet writes the
    // photo before it calls this.
    if (!fs::exists(photos / name)) testing::write_file(photos / name, "not a picture");
    // Ids ascend, so the highest one belongs to the row just added.
    return lib.scalar<std::int64_t>("SELECT max(id) FROM items");
  }

  // Writes the sidecar beside the photo with the given time.
  void sidecar(const std::string& photo, const XmpFields& f, std::int64_t mtime_ms = 5000) {
    // The sidecar takes the stem and drops the extension: 2024/trip/a.jpg gives 2024/trip/a.xmp.
    // Thus a.cr2 and a.jpg in one directory share a.xmp.
    const fs::path p = photos / fs::path(photo).parent_path() / (fs::path(photo).stem().string() + ".xmp");
    testing::write_file(p, testing::xmp_sidecar(f));
    // Set after the write, which would otherwise leave the current time on the file.
    testing::set_mtime_ms(p, mtime_ms);
  }
  // Takes the text as it is, so a test can plant a broken or oversized sidecar. Only the stem of
  // the photo is used, so this suits photos at the top of the folder, not in subfolders.
  void raw_sidecar(const std::string& photo, const std::string& text, std::int64_t mtime_ms = 5000) {
    const fs::path p = photos / (fs::path(photo).stem().string() + ".xmp");
    testing::write_file(p, text);
    testing::set_mtime_ms(p, mtime_ms);
  }

  // Puts in the tag only if no row has that name yet, so items can share one, then links it by
  // name. No event is written, so a tag set up this way does not count as a local edit.
  void tag(std::int64_t item, const std::string& name) {
    lib.sql(fmt::format("INSERT OR IGNORE INTO tags(name) VALUES('{}')", name));
    lib.sql(fmt::format("INSERT INTO item_tags(item_id,tag_id) SELECT {},id FROM tags WHERE name='{}'", item, name));
  }
  // The payload stays an empty object: the conflict rule is tested through the kind, the time and
  // the actor.
  void event(std::int64_t item, const std::string& kind, std::int64_t at, const std::string& actor) {
    lib.sql(fmt::format("INSERT INTO events(item_id,kind,payload_json,at_ms,actor) VALUES({},'{}','{{}}',{},'{}')",
                        item, kind, at, actor));
  }
  // Sets both switches together. The tests that never call this expect sidecars to be read and
  // none to be written, which is the state of a library without these rows.
  void settings(bool read, bool write) {
    lib.sql(fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('xmp_read','{}'),('xmp_write','{}')",
                        read ? 1 : 0, write ? 1 : 0));
  }

  Result<XmpSyncStats> sync(std::optional<std::int64_t> only = {}) {
    return sync_folder_from_xmp(*lib.db, *volumes, folder, only);
  }
  // The counts alone; the conflicts it lists are kept in `conflicted`.
  XmpSyncStats ok_sync() {
    auto r = sync();
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return {};
    // The elapsed time differs from run to run and would spoil the comparison with stats(), which
    // has 0 there.
    r->elapsed_ms = 0;
    conflicted = std::move(r->conflicted);
    // A moved-from vector is valid but its content is unspecified, so it is emptied before the
    // whole struct is compared.
    r->conflicted.clear();
    return *r;
  }
  std::vector<XmpConflict> conflicted;

  std::int64_t rating(std::int64_t id) {
    return lib.scalar<std::int64_t>(fmt::format("SELECT rating FROM items WHERE id={}", id));
  }
  std::string label(std::int64_t id) {
    return lib.text(fmt::format("SELECT coalesce(label,'<none>') FROM items WHERE id={}", id));
  }
  // Gives -1 for a NULL stamp, that is, for an item no sync has taken into account.
  std::int64_t stamp(std::int64_t id) {
    return lib.scalar<std::int64_t>(fmt::format("SELECT coalesce(xmp_mtime_ms,-1) FROM items WHERE id={}", id));
  }
  // Tag names of the item, sorted, joined with ",".
  std::string tags(std::int64_t id) {
    // The inner query sorts by bytes, so capitals come before small letters and ASCII before the
    // rest: Sunset,Travel,beach. Expected strings must follow that order.
    return lib.text(
        fmt::format("SELECT coalesce(group_concat(name, ','),'') FROM (SELECT t.name FROM item_tags it JOIN tags t ON "
                    "t.id=it.tag_id WHERE it.item_id={} ORDER BY t.name COLLATE BINARY)",
                    id));
  }
  // "kind payload actor" of the item's events, oldest first.
  std::vector<std::string> events(std::int64_t id) {
    // Sorted by id, the order of insertion, because events of one sync could share the same time.
    auto r = lib.db->read([&](db::Connection& c) -> Result<std::vector<std::string>> {
      auto st = TRY(c.prepare("SELECT kind, payload_json, actor FROM events WHERE item_id=? ORDER BY id"));
      TRY_VOID(st.bind_args(id));
      return st.collect([](const db::Row& r) -> Result<std::string> {
        return fmt::format("{} {} {}", TRY(r.text(0)), TRY(r.text(1)), TRY(r.text(2)));
      });
    });
    EXPECT_TRUE(r);
    return r ? *r : std::vector<std::string>{};
  }
};

XmpSyncStats stats(std::uint64_t read, std::uint64_t written, std::uint64_t conflicts, std::uint64_t errors) {
  return {read, written, conflicts, errors, 0};
}

// The stamp must stay NULL too: had it been set to the sidecar's time, turning the switch on later
// would not bring the 4 in.
TEST(XmpSync, ReadSwitchOffChangesNothing) {
  SyncLib s;
  const auto id = s.item("a.jpg", 1);
  s.sidecar("a.jpg", {.rating = "4"});
  s.settings(false, false);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 1);
  EXPECT_EQ(s.stamp(id), -1);
}

// Only the folder's kind differs from a normal sync here; reading is on, yet the item is neither
// changed nor stamped.
TEST(XmpSync, ImportFolderIsLeftAlone) {
  SyncLib s("import");
  const auto id = s.item("a.jpg", 1);
  s.sidecar("a.jpg", {.rating = "4"});
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 1);
  EXPECT_EQ(s.stamp(id), -1);
}

TEST(XmpSync, UnknownAndUnreachableFoldersFail) {
  SyncLib s;
  // An id without a row and a row whose path is not on disk give two different errors, and neither
  // passes as a sync with zero counts.
  auto unknown = sync_folder_from_xmp(*s.lib.db, *s.volumes, 9999);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().display(), "not found: folder 9999");

  const std::string gone = (s.photos / "gone").string();
  const auto folder = s.lib.folder(gone);
  auto offline = sync_folder_from_xmp(*s.lib.db, *s.volumes, folder);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().display(), "folder offline or unreadable: " + gone);
}

// Another program took every descriptor the process may open: the folder
// cannot be looked at, which says nothing of it, so the sync fails with the
// system's error, never as an offline folder.
TEST(XmpSync, AFolderThatCannotBeLookedAtForWantOfDescriptorsIsNotOffline) {
  SyncLib s;
  s.item("a.jpg", 1);
  Result<XmpSyncStats> synced = XmpSyncStats{};
  {
    // The block ends the filler's life before the assertions, so the descriptors are wanting only
    // during the sync. The result is declared outside the block to outlive it.
    marlun::testing::DescriptorFiller filler;
    ASSERT_TRUE(filler.full());
    synced = sync_folder_from_xmp(*s.lib.db, *s.volumes, s.folder);
  }
  ASSERT_FALSE(synced);
  EXPECT_NE(synced.error().kind(), CoreError::Kind::FolderOffline) << synced.error().display();
  EXPECT_EQ(synced.error().display(), "io: Too many open files (os error 24)");
}

TEST(XmpSync, EmptyFolderGivesZeros) {
  SyncLib s;
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
}

// Ratings of the sidecar, on a first sync and on a later one.
TEST(XmpSync, RatingTable) {
  // Values are trimmed, rounded and held to the range 0 to 5: 2.5 gives 3, while 7 and 1e30 give
  // 5. Text that is no number, or empty, says nothing and leaves the rating alone. Both 0 and -1
  // mean no rating: a first sync keeps the library's 3, a later one clears it to 0.
  struct Case {
    std::string xmp;
    std::int64_t before;
    bool synced;
    std::int64_t after;
  } cases[] = {
      {"4", 0, false, 4},    {"0", 3, false, 3},  {"-1", 3, false, 3}, {"7", 1, false, 5},   {"5", 5, false, 5},
      {"0", 3, true, 0},     {"-1", 3, true, 0},  {"7", 2, true, 5},   {"1", 4, true, 1},    {"abc", 2, true, 2},
      {"3.0", 2, true, 3},   {"", 2, true, 2},    {" 2 ", 4, true, 2}, {"2.5", 0, false, 3}, {"1e30", 1, true, 5},
      {"-0.4", 0, false, 0}, {"+3", 0, false, 3},
  };
  SyncLib s;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = fmt::format("r{}.jpg", i);
    // Any stamp makes this a later sync; 1 serves because it differs from the sidecar's 5000, so
    // the sidecar is still read.
    ids.push_back(s.item(name, c.before, {}, c.synced ? std::optional<std::int64_t>(1) : std::nullopt));
    s.sidecar(name, {.rating = c.xmp});
  }
  const auto st = s.ok_sync();
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(s.rating(ids[i]), c.after) << "rating '" << c.xmp << "' before " << c.before << " synced " << c.synced;
    // The stamp moves even where the value was unusable or already equal, which keeps the next
    // sync from reading the same sidecar again.
    EXPECT_EQ(s.stamp(ids[i]), 5000);
    if (c.after != c.before) {
      ++changed;
      EXPECT_EQ(s.events(ids[i]),
                std::vector<std::string>{fmt::format("rating {{\"from\":{},\"to\":{}}} xmp", c.before, c.after)});
    } else {
      EXPECT_TRUE(s.events(ids[i]).empty()) << c.xmp;
    }
  }
  // The read count covers items that changed, not sidecars opened: a sidecar saying 5 for an item
  // rated 5 adds nothing.
  EXPECT_EQ(st, stats(changed, 0, 0, 0));
}

// A first sync keeps a rating the sidecar's 0 says little about; later, a 0
// comes in once the sidecar changes its rating to it, and not while the
// sidecar still says the 0 the first sync read.
TEST(XmpSync, FirstSyncKeepsRatingThenASidecarThatChangesItsRatingToNoneClearsIt) {
  SyncLib s;
  const auto id = s.item("a.jpg", 3);
  s.sidecar("a.jpg", {.rating = "0"}, 5000);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 3);
  EXPECT_EQ(s.stamp(id), 5000);
  // Unchanged sidecar: not read again.
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  // Saved again, with its 0 and a label: the label comes in, the 3 stays.
  s.sidecar("a.jpg", {.rating = "0", .label = "Green"}, 6000);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 3);
  EXPECT_EQ(s.label(id), "green");
  // This 4 gives the sidecar a rating to change from. The 0 at 8000 then differs from the 4 last
  // read and clears the rating, whereas the 0 at 6000 only repeated the one read at 5000.
  s.sidecar("a.jpg", {.rating = "4", .label = "Green"}, 7000);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  s.sidecar("a.jpg", {.rating = "0", .label = "Green"}, 8000);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 0);
  EXPECT_EQ(s.events(id),
            (std::vector<std::string>{"label {\"from\":null,\"to\":\"green\"} xmp", "rating {\"from\":3,\"to\":4} xmp",
                                      "rating {\"from\":4,\"to\":0} xmp"}));
}

TEST(XmpSync, LabelTable) {
  // Letter case and outer blanks do not matter, and several names lead to one colour: Cyan, Teal
  // and turquoise all give aqua. An unknown name such as Approved is not the same as an empty one:
  // it leaves even a synced item's label alone, while an empty label clears it on a later sync and
  // keeps it on a first.
  struct Case {
    std::string xmp;
    std::optional<std::string> before;
    bool synced;
    std::optional<std::string> after;
  } cases[] = {
      {"Cyan", std::nullopt, false, "aqua"},
      {"Teal", "red", false, "aqua"},
      {"turquoise", {}, false, "aqua"},
      {"Violet", {}, false, "purple"},
      {"MAGENTA", {}, false, "pink"},
      {" Red ", {}, false, "red"},
      {"Approved", "blue", true, "blue"},
      {"Approved", {}, false, {}},
      {"   ", "red", true, {}},
      {"", "red", true, {}},
      {"   ", "red", false, "red"},
      {"", {}, true, {}},
      {"Green", "green", true, "green"},
      {"Orange", "yellow", true, "orange"},
      {"Blue", {}, true, "blue"},
      {"Yellow", {}, false, "yellow"},
      {"Pink", "purple", true, "pink"},
  };
  SyncLib s;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = fmt::format("l{}.jpg", i);
    ids.push_back(s.item(name, 0, c.before, c.synced ? std::optional<std::int64_t>(1) : std::nullopt));
    s.sidecar(name, {.label = c.xmp});
  }
  const auto st = s.ok_sync();
  std::uint64_t changed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(s.label(ids[i]), c.after.value_or("<none>")) << "label '" << c.xmp << "'";
    if (c.after != c.before) {
      ++changed;
      // Writes a label as it stands in the event's JSON: quoted, or a bare null when there is
      // none.
      auto q = [](const std::optional<std::string>& v) { return v ? fmt::format("\"{}\"", *v) : std::string("null"); };
      EXPECT_EQ(s.events(ids[i]),
                std::vector<std::string>{fmt::format("label {{\"from\":{},\"to\":{}}} xmp", q(c.before), q(c.after))});
    } else {
      EXPECT_TRUE(s.events(ids[i]).empty()) << c.xmp;
    }
  }
  EXPECT_EQ(st.read, changed);
}

// In the sidecar fields, a subject list that is present but empty, written {{}}, differs from one
// left out: the first can empty a synced item, the second leaves its tags alone.
struct TagCase {
  std::string what;
  std::vector<std::string> before;
  bool synced;
  XmpFields xmp;
  std::string after;  // sorted, ","-joined
};

TEST(XmpSync, TagTable) {
  // A first sync only adds and a later one also removes. The bar splits hierarchical keywords
  // alone, whose last part becomes the tag: Places|Europe|Paris gives Paris, a|b| gives nothing,
  // but the subject a|b|c stays whole. Names are matched without regard to case, beyond ASCII as
  // well, so đà lạt finds the existing Đà Lạt and keeps its spelling.
  const TagCase cases[] = {
      {"first sync merges", {"Travel", "beach"}, false, {.subjects = {{"BEACH", "Sunset"}}}, "Sunset,Travel,beach"},
      {"later sync mirrors", {"Travel", "beach"}, true, {.subjects = {{"Sunset"}}}, "Sunset"},
      {"case alone is no change", {"beach"}, true, {.subjects = {{"BEACH"}}}, "beach"},
      {"hierarchical leaf", {}, false, {.hierarchical = {{"Places|Europe|Paris"}}}, "Paris"},
      {"trailing bar gives nothing", {}, false, {.subjects = {{}}, .hierarchical = {{"a|b|"}}}, ""},
      {"no keyword lists leave tags alone", {"Keep"}, true, {.rating = "1"}, "Keep"},
      {"empty subject list empties a synced item", {"x", "y"}, true, {.subjects = {{}}}, ""},
      {"empty subject list on first sync removes nothing", {"x"}, false, {.subjects = {{}}}, "x"},
      {"a|b|c whole", {}, false, {.subjects = {{"a|b|c"}}}, "a|b|c"},
      {"blanks trimmed and dropped", {}, false, {.subjects = {{"  lake  ", "", "   "}}}, "lake"},
      {"Vietnamese", {"Đà Lạt"}, true, {.subjects = {{"đà lạt", "Hội An", "Phở"}}}, "Hội An,Phở,Đà Lạt"},
      {"markup characters", {}, false, {.subjects = {{"R&D", "<b>", "a > b", "\"q\""}}}, "\"q\",<b>,R&D,a > b"},
      {"subjects and leaves merged once",
       {},
       false,
       {.subjects = {{"Paris", "x"}}, .hierarchical = {{"Places|paris", "y"}}},
       "Paris,x,y"},
  };
  SyncLib s;
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = fmt::format("t{}.jpg", i);
    ids.push_back(s.item(name, 0, {}, c.synced ? std::optional<std::int64_t>(1) : std::nullopt));
    for (const auto& t : c.before) s.tag(ids.back(), t);
    s.sidecar(name, c.xmp);
  }
  (void)s.ok_sync();
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(s.tags(ids[i]), cases[i].after) << cases[i].what;
}

TEST(XmpSync, KeywordNewToTheLibraryBecomesOneTagForEveryItem) {
  SyncLib s;
  const auto a = s.item("a.jpg");
  const auto b = s.item("b.jpg");
  const auto c = s.item("c.jpg");
  s.sidecar("a.jpg", {.subjects = {{"Ảnh đẹp"}}});
  s.sidecar("b.jpg", {.subjects = {{"ẢNH ĐẸP"}}});
  s.sidecar("c.jpg", {.subjects = {{"ảnh đẹp", "Zoo"}}});
  // All three items are handled in one sync, so a tag made for the first must be found for the
  // next ones. Matching only the tags that existed at the start would leave several rows for the
  // same word.
  EXPECT_EQ(s.ok_sync(), stats(3, 0, 0, 0));
  EXPECT_EQ(s.lib.scalar<std::int64_t>("SELECT count(*) FROM tags"), 2);
  // The form of whichever item came first, shared by all three.
  const std::string shared = s.tags(a);
  EXPECT_EQ(s.lib.text("SELECT name FROM tags WHERE name <> 'Zoo'"), shared);
  EXPECT_EQ(s.tags(b), shared);
  EXPECT_EQ(s.tags(c), "Zoo," + shared);
}

TEST(XmpSync, ASidecarGivesAtMostTheKeywordsAndLengthsAFileMay) {
  SyncLib s;
  const auto id = s.item("crafted.jpg");
  // The list holds 1002 keywords, more than an item may take, and the first two are too long. They
  // come first so that they fall within the number kept and have to be shortened, not dropped.
  std::vector<std::string> words;
  words.push_back(std::string(100'000, 'k'));
  words.push_back(std::string(300, 'x') + "\xC3\xA9");  // cut before a two-byte character
  for (int i = 0; i < 1000; ++i) words.push_back("w" + std::to_string(i));
  s.sidecar("crafted.jpg", {.subjects = words});
  EXPECT_EQ(s.ok_sync().read, 1u);
  EXPECT_EQ(s.lib.scalar<std::int64_t>(fmt::format("SELECT count(*) FROM item_tags WHERE item_id={}", id)),
            static_cast<std::int64_t>(kMaxFileKeywords));
  // SQLite's length() counts characters, not bytes, for text, so this limit is one of characters.
  EXPECT_EQ(s.lib.scalar<std::int64_t>("SELECT max(length(name)) FROM tags"),
            static_cast<std::int64_t>(kMaxKeywordChars));
  EXPECT_EQ(s.lib.scalar<std::int64_t>(fmt::format("SELECT count(*) FROM tags WHERE name='{}'", std::string(255, 'x'))),
            1);
}

TEST(XmpSync, TagEventsNameWhatChanged) {
  SyncLib s;
  const auto id = s.item("a.jpg", 0, {}, 1);
  s.tag(id, "Travel");
  s.tag(id, "beach");
  s.sidecar("a.jpg", {.subjects = {{"Beach", "Sunset"}}});
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  // Beach matches the tag beach and appears in neither event. Only Sunset is new and only Travel
  // goes, with the additions logged before the removals.
  EXPECT_EQ(s.events(id), (std::vector<std::string>{"tags_added {\"tags\":[\"Sunset\"]} xmp",
                                                    "tags_removed {\"tags\":[\"Travel\"]} xmp"}));
  // A tag the sidecar names in another letter case keeps the library's form.
  EXPECT_EQ(s.tags(id), "Sunset,beach");
}

TEST(XmpSync, ChangesOfOneItemComeInOrderUnderTheSyncActor) {
  SyncLib s;
  const auto id = s.item("a.jpg", 1, "red", 1);
  s.tag(id, "old");
  s.sidecar("a.jpg", {.rating = "4", .label = "Blue", .subjects = {{"new"}}});
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  // One sync writes at most one event per kind, in this fixed order. The actor xmp matters as
  // well: the conflict rule skips it, so a sync's own changes never count as local edits that hold
  // back the next sidecar.
  EXPECT_EQ(s.events(id), (std::vector<std::string>{
                              "rating {\"from\":1,\"to\":4} xmp",
                              "label {\"from\":\"red\",\"to\":\"blue\"} xmp",
                              "tags_added {\"tags\":[\"new\"]} xmp",
                              "tags_removed {\"tags\":[\"old\"]} xmp",
                          }));
}

// The conflict rule: L the newest local edit, S the last sync, t the sidecar's time.
TEST(XmpSync, ConflictTable) {
  // There is a conflict when L is later than S, or S is missing, and the sidecar differs. The
  // sidecar then wins if t is at least L. With L 1000 and S 900, t 1000 is applied and t 999 is
  // not; with L 900 and S 900 there is no conflict at all. Only the actor local counts, so L 5000
  // from iptc, ai:mcp, xmp or a plug-in changes nothing.
  struct Case {
    std::string what;
    std::optional<std::int64_t> local;
    std::string actor;
    std::optional<std::int64_t> synced;
    std::int64_t t;
    bool applied;
    bool conflict;
  } cases[] = {
      {"no local edit", std::nullopt, "local", 900, 999, true, false},
      {"local before last sync", 800, "local", 900, 999, true, false},
      {"local at last sync", 900, "local", 900, 999, true, false},
      {"sidecar as new as local edit", 1000, "local", 900, 1000, true, true},
      {"sidecar newer than local edit", 1000, "local", 900, 2000, true, true},
      {"local edit newer than sidecar", 1000, "local", 900, 999, false, true},
      {"never synced, local newer", 1000, "local", std::nullopt, 999, false, true},
      {"never synced, sidecar newer", 1000, "local", std::nullopt, 1001, true, true},
      {"keyword import is not a local edit", 5000, "iptc", 900, 999, true, false},
      {"AI bridge is not a local edit", 5000, "ai:mcp", 900, 999, true, false},
      {"an earlier sync is not a local edit", 5000, "xmp", 900, 999, true, false},
      {"a plug-in is not a local edit", 5000, "plugin:stars", 900, 999, true, false},
  };
  SyncLib s;
  std::vector<std::int64_t> ids;
  std::uint64_t read = 0, conflicts = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const std::string name = fmt::format("c{}.jpg", i);
    ids.push_back(s.item(name, 2, {}, c.synced));
    if (c.local) s.event(ids.back(), "rating", *c.local, c.actor);
    s.sidecar(name, {.rating = "5"}, c.t);
    read += c.applied;
    conflicts += c.conflict;
  }
  EXPECT_EQ(s.ok_sync(), stats(read, 0, conflicts, 0));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(s.rating(ids[i]), cases[i].applied ? 5 : 2) << cases[i].what;
    // The stamp becomes t even where the sidecar lost, so a refused value is not weighed again at
    // every sync.
    EXPECT_EQ(s.stamp(ids[i]), cases[i].t) << cases[i].what;
  }
}

// The rating edited here after the sidecar's save stays; what else the
// sidecar changed comes in; the sidecar is then written with both.
TEST(XmpSync, WithWritingOnANewerLocalEditRewritesTheSidecar) {
  SyncLib s;
  s.settings(true, true);
  const auto id = s.item("a.jpg", 2, "red", 900);
  s.tag(id, "mine");
  s.event(id, "rating", 1000, "local");
  // Only the rating has a local event, at 1000, later than both the stamp 900 and the sidecar's
  // 999, so the 2 stays. Label and tags have none and follow the sidecar; as the item was synced
  // before, mine is removed and not merged. One item thus counts once as read, once as written and
  // once as a conflict.
  s.sidecar("a.jpg", {.rating = "5", .label = "Blue", .subjects = {{"theirs"}}}, 999);
  EXPECT_EQ(s.ok_sync(), stats(1, 1, 1, 0));
  EXPECT_EQ(s.rating(id), 2);
  EXPECT_EQ(s.label(id), "blue");
  EXPECT_EQ(s.tags(id), "theirs");
  auto text = read_sidecar_text(s.photos / "a.xmp");
  ASSERT_TRUE(text);
  auto record = read_xmp_record(*text);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->rating, 2);
  EXPECT_EQ(record->label, "Blue");
  EXPECT_EQ(collect_sidecar_tags(*record), std::vector<std::string>{"theirs"});
  // The rewritten sidecar is the one last taken into account: nothing to read next time.
  EXPECT_EQ(s.stamp(id), testing::mtime_ms_of(s.photos / "a.xmp"));
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  // And the write-back settled what the sync asked for.
  auto waiting = list_xmp_pending(*s.lib.db);
  ASSERT_TRUE(waiting);
  EXPECT_TRUE(waiting->empty());
}

TEST(XmpSync, WithWritingOffAConflictOnlyCounts) {
  SyncLib s;
  const auto id = s.item("a.jpg", 2, {}, 900);
  s.event(id, "rating", 1000, "local");
  s.sidecar("a.jpg", {.rating = "5"}, 999);
  // The file must stay the same byte for byte. Library and sidecar go on differing, 2 against 5,
  // and the stamp 999 keeps that from being counted again.
  const std::string before = testing::read_file(s.photos / "a.xmp");
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 1, 0));
  EXPECT_EQ(s.rating(id), 2);
  EXPECT_EQ(s.stamp(id), 999);
  EXPECT_EQ(testing::read_file(s.photos / "a.xmp"), before);
}

// The sync of folder args[1] of the library args[0], killed right after the
// commit of its first stamp of an item. The sync's stamps are its only
// writes to the items here.
MARLUN_CHILD_ROLE(sync_until_the_first_stamp) {
  auto db = open_library(args.at(0));
  if (!db) return 2;
  testing::Tripwire wire{testing::KillPoint{1, true}, "items"};
  testing::install_tripwire(**db, wire);
  (void)sync_folder_from_xmp(**db, *platform::linux_volume_provider(), std::stoll(args.at(1)));
  // Reached only if the tripwire did not fire. The parent wants death by SIGKILL, so this exit
  // code fails the test just as the 2 above does.
  return 5;
}

// Killed right after the sync stamped an item whose sidecar it is to write
// back: the stamp says that sidecar was taken into account, so no later sync
// reads it again, and only its ask brings the library's values into it.
TEST(XmpSync, AKillBeforeTheWriteBackLeavesTheSidecarAskedFor) {
  struct Case {
    const char* what;
    // Brings the library and its sidecar into the state to test and returns the item's id.
    std::function<std::int64_t(SyncLib&)> make;
  };
  const Case cases[] = {
      {"a local edit newer than the sidecar",
       [](SyncLib& s) {
         const auto id = s.item("a.jpg", 2, "red", 900);
         s.tag(id, "mine");
         s.event(id, "rating", 1000, "local");
         s.sidecar("a.jpg", {.rating = "5", .label = "Blue", .subjects = {{"theirs"}}}, 999);
         return id;
       }},
      {"the library's own text, behind the library",
       [](SyncLib& s) {
         const auto id = s.item("a.jpg", 2);
         const std::int64_t ids[] = {id};
         EXPECT_TRUE(write_item_xmp_sidecars(*s.lib.db, ids));
         // Changed while writing was off, and the sidecar touched since.
         s.lib.sql(fmt::format("UPDATE items SET rating=3 WHERE id={}", id));
         // The later time makes the sync look at the sidecar again. Its text still says 2 while
         // the library has 3, and as the SQL update wrote no event, no local edit explains the
         // difference.
         testing::set_mtime_ms(s.photos / "a.xmp", testing::mtime_ms_of(s.photos / "a.xmp") + 5000);
         return id;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SyncLib s;
    s.settings(true, true);
    const std::int64_t id = c.make(s);
    const fs::path sidecar = s.photos / "a.xmp";
    const testing::Look before = testing::sidecar_look(sidecar);

    testing::Child child =
        testing::start_child_role("sync_until_the_first_stamp", {s.lib.path().string(), std::to_string(s.folder)},
                                  {.what = std::string("the sync of ") + c.what});
    auto ended = child.wait(std::chrono::minutes(1));
    ASSERT_TRUE(ended) << ended.error();
    ASSERT_TRUE(ended->killed_by(SIGKILL)) << "the child " << ended->text();

    auto looks = testing::library_looks(*s.lib.db);
    ASSERT_TRUE(looks) << looks.error().display();
    const testing::Look library = looks->at(id);
    // Guards the test itself: if sidecar and library already agreed, the checks below would pass
    // without any write-back.
    ASSERT_NE(before, library);
    EXPECT_EQ(testing::sidecar_look(sidecar), before);
    auto waiting = list_xmp_pending(*s.lib.db);
    ASSERT_TRUE(waiting) << waiting.error().display();
    // The ask has to be stored no later than the stamp. Were it stored afterwards, the kill would
    // leave an item stamped as settled with nothing to say that its sidecar is behind.
    EXPECT_EQ(*waiting, std::vector<std::int64_t>{id});
    // A new sync sees the matching stamp and does nothing, not even the waiting write; only the
    // explicit write of the pending ids below brings the sidecar up to date and clears the list.
    EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));

    // What the next opening writes.
    auto written = write_item_xmp_sidecars(*s.lib.db, *waiting);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ(testing::sidecar_look(sidecar), library);
    auto left = list_xmp_pending(*s.lib.db);
    ASSERT_TRUE(left);
    EXPECT_TRUE(left->empty());
  }
}

// An edit keeps only the value it changed: a newer label or tag edit, or an
// edit of anything a sidecar does not hold, lets the sidecar's rating in.
TEST(XmpSync, OnlyTheValueALocalEditChangedIsKeptFromAnOlderSidecar) {
  SyncLib s;
  // Each edit, at 5000, is newer than the stamp 900 and the sidecar's 999, so the kind alone
  // decides. Only the first item keeps its 2; the other seven take the 4, which gives the counts 7
  // read and 1 conflict.
  const char* kinds[] = {"rating", "label", "tags_added", "tags_removed", "tag_renamed", "title", "note", "trashed"};
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < std::size(kinds); ++i) {
    const std::string name = fmt::format("k{}.jpg", i);
    ids.push_back(s.item(name, 2, {}, 900));
    s.event(ids.back(), kinds[i], 5000, "local");
    s.sidecar(name, {.rating = "4"}, 999);
  }
  EXPECT_EQ(s.ok_sync(), stats(7, 0, 1, 0));
  for (std::size_t i = 0; i < std::size(kinds); ++i) EXPECT_EQ(s.rating(ids[i]), i == 0 ? 2 : 4) << kinds[i];
  ASSERT_EQ(s.conflicted.size(), 1u);
  // The library's value, which was kept, comes before the sidecar's. Had the sidecar won, the two
  // would tell which side gave way.
  EXPECT_EQ(s.conflicted[0], (XmpConflict{ids[0], "k0.jpg", "rating", "2", "4"}));
}

TEST(XmpSync, LocalEditTimesCountOnlyTheUsersOwnEdits) {
  SyncLib s;
  const auto a = s.item("a.jpg");
  const auto b = s.item("b.jpg");
  const auto c = s.item("c.jpg");
  s.event(a, "rating", 100, "local");
  s.event(a, "tags_added", 300, "local");
  s.event(a, "label", 900, "xmp");
  s.event(b, "tags_added", 700, "iptc");
  s.event(b, "rating", 800, "ai:mcp");
  s.event(c, "title", 800, "local");
  // The map is added to, not rebuilt. Item a gets 300, its newest local edit, as the 900 came from
  // a sync; b has no local edit and keeps the 1 put in beforehand; c gets no entry, because a
  // sidecar holds no title.
  std::unordered_map<std::int64_t, std::int64_t> times{{b, 1}};
  ASSERT_TRUE(load_local_edit_times(*s.lib.db, s.folder, times));
  EXPECT_EQ(times, (std::unordered_map<std::int64_t, std::int64_t>{{a, 300}, {b, 1}}));
}

// Tags that the keyword import added must not make the library win over a newer sidecar.
TEST(XmpSync, KeywordImportTagsDoNotBlockASidecar) {
  SyncLib s;
  const auto id = s.item("a.jpg", 0, {}, 900);
  s.tag(id, "FromIptc");
  s.event(id, "tags_added", 10'000, "iptc");
  s.sidecar("a.jpg", {.rating = "3", .subjects = {{"FromIptc", "Other"}}}, 1000);
  s.settings(true, true);
  // The import's event at 10000 is far newer than the sidecar's 1000. Had it counted as a local
  // edit, there would be a conflict and, with writing on, a rewritten sidecar; both counts stay 0.
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 3);
  EXPECT_EQ(s.tags(id), "FromIptc,Other");
}

TEST(XmpSync, AgreeingXmpIsNoChangeEvenWithNewerLocalEdits) {
  SyncLib s;
  const auto id = s.item("a.jpg", 4, "red", 900);
  s.tag(id, "x");
  s.event(id, "rating", 2000, "local");
  s.sidecar("a.jpg", {.rating = "4", .label = "Red", .subjects = {{"X"}}}, 999);
  // The edit at 2000 beats the sidecar's 999, but a conflict needs differing values, and Red and X
  // equal red and x once case is ignored. The stamp still moves.
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  EXPECT_EQ(s.stamp(id), 999);
  EXPECT_TRUE(s.events(id).size() == 1);  // only the local one
}

TEST(XmpSync, NeverConsidersCompanionsTrashedOrMissingItems) {
  SyncLib s;
  const auto raw = s.item("a.cr2", 0);
  const auto companion = s.item("a.jpg", 0);
  const auto trashed = s.item("t.jpg", 0);
  const auto missing = s.item("m.jpg", 0);
  // The raw and its companion share a.xmp, and only the raw takes the 5. The NULL stamps checked
  // below show that the other three were passed over altogether, not read without effect.
  s.lib.sql(fmt::format("UPDATE items SET companion_of={} WHERE id={}", raw, companion));
  s.lib.sql(fmt::format("UPDATE items SET trashed_at_ms=5 WHERE id={}", trashed));
  s.lib.sql(fmt::format("UPDATE items SET missing=1 WHERE id={}", missing));
  s.sidecar("a.cr2", {.rating = "5"});
  s.sidecar("t.jpg", {.rating = "5"});
  s.sidecar("m.jpg", {.rating = "5"});
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(raw), 5);
  for (auto id : {companion, trashed, missing}) {
    EXPECT_EQ(s.rating(id), 0);
    EXPECT_EQ(s.stamp(id), -1);
  }
}

TEST(XmpSync, JpegWithoutAnyXmpIsStampedWithItsOwnTimeAndNotSearchedAgain) {
  SyncLib s;
  const auto id = s.item("plain.jpg", 0, {}, std::nullopt, 123456);
  const auto png = s.item("plain.png", 0, {}, std::nullopt, 777);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  // This is the time in the item's row, not the one on disk, where the file was written just now.
  EXPECT_EQ(s.stamp(id), 123456);
  EXPECT_EQ(s.stamp(png), -1);  // not searched at all
  // A packet that appears later is not looked for any more.
  testing::write_file_with_packet(s.photos / "plain.jpg", 4096, 10, testing::xmp_meta({.rating = "5"}));
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 0);
}

TEST(XmpSync, EmbeddedPacketIsReadOnceAndStampedWithTheFileTime) {
  SyncLib s;
  // Written before the row is added, since item() puts plain text in place of a photo that is not
  // there.
  testing::write_file_with_packet(s.photos / "e.jpg", 8192, 20, testing::xmp_meta({.rating = "4", .label = "Green"}));
  const auto id = s.item("e.jpg", 0, {}, std::nullopt, 4321);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 4);
  EXPECT_EQ(s.label(id), "green");
  EXPECT_EQ(s.stamp(id), 4321);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
}

TEST(XmpSync, BrokenSidecarIsCountedStampedAndItsRepairReadAsALaterSync) {
  SyncLib s;
  const auto id = s.item("a.jpg", 3);
  s.tag(id, "keep");
  testing::WarningLog log;
  s.raw_sidecar("a.jpg", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", 7000);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 1));
  // A sidecar that cannot be parsed is stamped like a good one, so the error is counted and logged
  // once until the file changes.
  EXPECT_EQ(s.stamp(id), 7000);
  EXPECT_TRUE(log.any_starting_with(fmt::format("xmp {}: invalid argument: xmp: ", (s.photos / "a.xmp").string())));
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));  // not retried while unchanged
  // The stamp 7000 makes this a later sync, so the 0 clears the 3 and the empty list removes keep.
  // A first sync would have kept both.
  s.sidecar("a.jpg", {.rating = "0", .subjects = {{}}}, 8000);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 0);
  EXPECT_EQ(s.tags(id), "");
}

TEST(XmpSync, HugeSidecarIsOneErrorNamingIt) {
  SyncLib s;
  const auto id = s.item("a.jpg", 3);
  testing::WarningLog log;
  // Makes 20 MiB of blanks. The size must be what is complained of, in a single warning, rather
  // than the lack of any XMP in it.
  s.raw_sidecar("a.jpg", std::string(20u << 20, ' '), 7000);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 1));
  EXPECT_EQ(s.stamp(id), 7000);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], fmt::format("xmp {}: invalid argument: xmp: sidecar too big", (s.photos / "a.xmp").string()));
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
}

TEST(XmpSync, SidecarRestoredWithAnOlderTimeIsRead) {
  SyncLib s;
  // The stamp 9000 is later than the sidecar's 3000. Any difference in time makes the sync read
  // it, not only a newer one, so a file restored from a backup is noticed.
  const auto id = s.item("a.jpg", 1, {}, 9000);
  s.sidecar("a.jpg", {.rating = "2"}, 3000);
  EXPECT_EQ(s.ok_sync(), stats(1, 0, 0, 0));
  EXPECT_EQ(s.rating(id), 2);
  EXPECT_EQ(s.stamp(id), 3000);
}

TEST(XmpSync, OneItemOnlyTouchesThatItem) {
  SyncLib s;
  const auto a = s.item("a.jpg");
  const auto b = s.item("b.jpg");
  s.sidecar("a.jpg", {.rating = "3"});
  s.sidecar("b.jpg", {.rating = "4"});
  auto r = s.sync(b);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->read, 1u);
  EXPECT_EQ(s.rating(a), 0);
  EXPECT_EQ(s.stamp(a), -1);
  EXPECT_EQ(s.rating(b), 4);
  // An id of another folder finds nothing there.
  auto other = s.sync(a + b + 100);
  ASSERT_TRUE(other);
  EXPECT_EQ(other->read, 0u);
}

TEST(XmpSync, ItemsInSubfoldersFindTheirOwnSidecars) {
  SyncLib s;
  const auto a = s.item("2024/trip/a.jpg");
  const auto b = s.item("2025/a.jpg");
  // Both photos are called a.jpg, so matching by stem across the whole folder would mix up their
  // sidecars; each must be sought in the photo's own directory.
  s.sidecar("2024/trip/a.jpg", {.rating = "2"});
  s.sidecar("2025/a.jpg", {.rating = "5"});
  EXPECT_EQ(s.ok_sync().read, 2u);
  EXPECT_EQ(s.rating(a), 2);
  EXPECT_EQ(s.rating(b), 5);
}

TEST(XmpSync, LargeFolderIsWrittenInGroupsAndEveryItemStamped) {
  SyncLib s;
  // Two full groups and a rest of 37, so a last group that is not full must be written as well.
  const int n = 2 * static_cast<int>(kXmpSyncGroup) + 37;
  s.lib.sql("BEGIN");
  for (int i = 0; i < n; ++i)
    s.lib.sql(
        fmt::format("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                    "VALUES({0},'p{1}.cr2','p{1}.cr2','cr2',1,1,1)",
                    s.folder, i));
  s.lib.sql("COMMIT");
  for (int i = 0; i < n; ++i) s.sidecar(fmt::format("p{}.cr2", i), {.rating = std::to_string(1 + i % 5)}, 4000 + i);
  EXPECT_EQ(s.ok_sync(), stats(static_cast<std::uint64_t>(n), 0, 0, 0));
  // In a new library the ids start at 1, so photo i has id i + 1. For i = 7 the id is 8, the stamp
  // 4007 and the rating 1 + 7 % 5 = 3. A stamp or rating given to the wrong item would lower these
  // counts.
  EXPECT_EQ(s.lib.scalar<std::int64_t>("SELECT count(*) FROM items WHERE xmp_mtime_ms = 4000 + id - 1"), n);
  EXPECT_EQ(s.lib.scalar<std::int64_t>("SELECT count(*) FROM items WHERE rating = 1 + (id - 1) % 5"), n);
  EXPECT_EQ(s.ok_sync(), stats(0, 0, 0, 0));
}

TEST(XmpSync, LockedVariantHoldsTheScanLockWhileItReads) {
  SyncLib s;
  s.item("a.jpg");
  s.raw_sidecar("a.jpg", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", 6000);
  std::mutex m;
  std::vector<bool> free_during_read;
  // The warning about the broken sidecar is written in the middle of the sync.
  testing::WarningLog log([&](std::string_view) {
    // Tries the lock while the sync is under way and gives it back at once if it was free, so the
    // probe does not hold up the sync it watches.
    const bool free = s.lib.db->folder_work_lock().try_lock();
    if (free) s.lib.db->folder_work_lock().unlock();
    std::lock_guard lock(m);
    free_during_read.push_back(free);
  });
  auto unlocked = s.sync();
  ASSERT_TRUE(unlocked);
  // The new time 7000 differs from the stamp 6000; without it the second sync would skip the
  // sidecar, log no warning and never reach the probe.
  s.raw_sidecar("a.jpg", "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF", 7000);
  auto locked = sync_folder_from_xmp_locked(*s.lib.db, *s.volumes, s.folder);
  ASSERT_TRUE(locked);
  EXPECT_EQ(locked->errors, 1u);
  EXPECT_EQ(free_during_read, (std::vector<bool>{true, false}));
  // And lets it go at the end.
  EXPECT_TRUE(s.lib.db->folder_work_lock().try_lock());
  // The check above took the lock, so it is given back before the library is closed.
  s.lib.db->folder_work_lock().unlock();
}

TEST(XmpSync, SingleItemFailureIsOnlyLogged) {
  SyncLib s;
  testing::WarningLog log;
  // Nothing is returned to the caller; the log line, with the item's id and the error, is the only
  // trace of the failure.
  sync_item_from_xmp(*s.lib.db, *s.volumes, 4242, 7);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"xmp sync item 7: not found: folder 4242"});
}

// The four counts and the time in their order; then the values both sides changed.
TEST(XmpSync, StatsJsonKeepsItsKeyOrder) {
  // An empty list of conflicts is still written as [], so a reader finds the key in either case.
  EXPECT_EQ(json::to_json(XmpSyncStats{1, 2, 3, 4, 5}),
            "{\"read\":1,\"written\":2,\"conflicts\":3,\"errors\":4,\"elapsedMs\":5,\"conflicted\":[]}");
  // Letters outside ASCII go out as they are, and an empty value appears as an empty string,
  // neither null nor left out.
  EXPECT_EQ(json::to_json(XmpSyncStats{0, 0, 1, 0, 0, {{7, "Ảnh.NEF", "label", "Red", ""}}}),
            "{\"read\":0,\"written\":0,\"conflicts\":1,\"errors\":0,\"elapsedMs\":0,\"conflicted\":[{\"itemId\":7,"
            "\"name\":\"Ảnh.NEF\",\"field\":\"label\",\"kept\":\"Red\",\"other\":\"\"}]}");
}

}  // namespace
}  // namespace marlun
