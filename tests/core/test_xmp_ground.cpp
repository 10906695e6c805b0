// What the library last took in of a photo's sidecar is the ground each
// later read is judged against: what the sidecar changed since comes in, what
// the library changed since stays, a value both changed is a conflict that the
// library's edit wins and the sync names, and keywords come and go one by one.
// The file's time never decides; its stamp and its text's hash do.
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/xmp/sidecar_file.hpp"
#include "core/xmp/sidecar_journal.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_sync.hpp"
#include "core/xmp/xmp_taken.hpp"
#include "platform/os/volumes.hpp"
#include "tests/core/xmp_fixtures.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/sidecar_kill.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::Look;
using testing::XmpFields;
using Names = std::vector<std::string>;

class XmpGround : public ::testing::Test {
 protected:
  void SetUp() override {
    photos_ = lib_.dir / "photos";
    fs::create_directories(photos_);
    folder_ = lib_.folder(photos_.string());
    lib_.db->set_folder_online(folder_, true);
    settings(true, false);
  }

  void settings(bool read, bool write) {
    lib_.sql(fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('xmp_read','{}'),('xmp_write','{}')",
                         read ? 1 : 0, write ? 1 : 0));
  }

  // A photo whose sidecar (2 stars, "trip" and "family") the library has read.
  std::int64_t photo(const std::string& stem) {
    testing::write_file(photos_ / (stem + ".nef"), "raw");
    lib_.sql(fmt::format(
        "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES({0},'{1}.nef','{1}.nef',"
        "'nef',3,1,1)",
        folder_, stem));
    const auto id = lib_.scalar<std::int64_t>("SELECT max(id) FROM items");
    save_elsewhere(stem, {.rating = "2", .subjects = Names{"trip", "family"}}, now_ms() - 86'400'000);
    EXPECT_EQ(sync().read, 1u);
    return id;
  }

  std::int64_t now_ms() { return lib_.db->now_ms(); }
  fs::path sidecar(const std::string& stem) { return photos_ / (stem + ".xmp"); }
  void save_elsewhere(const std::string& stem, const XmpFields& f, std::int64_t at_ms) {
    testing::write_file(sidecar(stem), testing::xmp_sidecar(f));
    testing::set_mtime_ms(sidecar(stem), at_ms);
  }
  XmpSyncStats sync() {
    auto r = sync_folder_from_xmp(*lib_.db, *volumes_, folder_);
    EXPECT_TRUE(r) << r.error().display();
    return r ? *r : XmpSyncStats{};
  }
  Look look(std::int64_t id) {
    auto looks = testing::library_looks(*lib_.db);
    EXPECT_TRUE(looks) << looks.error().display();
    return looks ? looks->at(id) : Look{};
  }
  Names tags_of(const Look& l) { return Names(l.tags.begin(), l.tags.end()); }

  testing::TestLibrary lib_;
  fs::path photos_;
  std::int64_t folder_ = 0;
  std::shared_ptr<const platform::VolumeProvider> volumes_ = platform::linux_volume_provider();
};

// The first case, both ways round and over every pair of values:
// with writing off nothing ever writes the library's edit into the sidecar,
// and a save elsewhere of another value must neither undo it nor be lost,
// whatever time the save carries.
TEST_F(XmpGround, WithWritingOffEachSideKeepsTheValueItChangedInEitherOrder) {
  struct Edit {
    const char* name;
    XmpFields theirs;
    Look want;
  };
  // The library rates the photo 5 and renames its tag "trip" to "Trip 2027".
  const Edit edits[] = {
      {"a blue label elsewhere",
       {.rating = "2", .label = "Blue", .subjects = Names{"trip", "family"}},
       {5, "blue", {"Trip 2027", "family"}}},
      {"a keyword added elsewhere",
       {.rating = "2", .subjects = Names{"trip", "family", "extra"}},
       {5, std::nullopt, {"Trip 2027", "family", "extra"}}},
      {"a keyword taken away elsewhere", {.rating = "2", .subjects = Names{"trip"}}, {5, std::nullopt, {"Trip 2027"}}},
      {"a label, and the same rename, elsewhere",
       {.rating = "2", .label = "Green", .subjects = Names{"family", "Trip 2027"}},
       {5, "green", {"Trip 2027", "family"}}},
  };
  // The time the save leaves: now, an hour back, two days back (before the library's read).
  const std::int64_t ages[] = {0, 3'600'000, 2 * 86'400'000};
  int n = 0;
  for (const Edit& e : edits)
    for (bool save_first : {false, true})
      for (std::int64_t age : ages) {
        SCOPED_TRACE(fmt::format("{}; saved {} the edit, {} ms old", e.name, save_first ? "before" : "after", age));
        const std::string stem = fmt::format("p{}", ++n);
        const auto id = photo(stem);
        if (save_first) save_elsewhere(stem, e.theirs, now_ms() - age);
        ASSERT_TRUE(set_item_rating(*lib_.db, id, 5));
        ASSERT_TRUE(rename_tag_by_name(*lib_.db, "trip", "Trip 2027"));
        if (!save_first) save_elsewhere(stem, e.theirs, now_ms() - age);
        const XmpSyncStats st = sync();
        EXPECT_EQ(look(id), e.want);
        EXPECT_EQ(st.conflicts, 0u);
        EXPECT_TRUE(st.conflicted.empty());
        // And nothing more comes of the same text.
        EXPECT_EQ(sync().read, 0u);
        EXPECT_EQ(look(id), e.want);
        ASSERT_TRUE(rename_tag_by_name(*lib_.db, "Trip 2027", "trip"));
      }
}

// A value changed on both sides: the library's edit stays, and the sync counts
// the item and names the photo, the value, what it kept and what it did not take.
TEST_F(XmpGround, AValueChangedOnBothSidesIsKeptAsTheLibraryHasItAndNamed) {
  const auto a = photo("a");
  const auto b = photo("b");
  ASSERT_TRUE(set_item_rating(*lib_.db, a, 5));
  ASSERT_TRUE(set_item_label(*lib_.db, b, "red"));
  save_elsewhere("a", {.rating = "1", .subjects = Names{"trip", "family"}}, now_ms() + 5000);
  save_elsewhere("b", {.rating = "2", .label = "Blue", .subjects = Names{"trip", "family", "x"}}, now_ms() + 5000);
  const XmpSyncStats st = sync();
  EXPECT_EQ(st.read, 1u) << "b's keyword";
  EXPECT_EQ(st.conflicts, 2u);
  EXPECT_EQ(st.conflicted,
            (std::vector<XmpConflict>{{a, "a.nef", "rating", "5", "1"}, {b, "b.nef", "label", "Red", "Blue"}}));
  EXPECT_EQ(look(a), (Look{5, std::nullopt, {"trip", "family"}}));
  EXPECT_EQ(look(b), (Look{2, "red", {"trip", "family", "x"}}));
  // Told once: the same texts are not met again.
  const XmpSyncStats again = sync();
  EXPECT_EQ(again.conflicts, 0u);
  // A later change of that value elsewhere, over what the library kept, is
  // a conflict again; one of another value is not.
  save_elsewhere("a", {.rating = "3", .subjects = Names{"trip", "family"}}, now_ms() + 9000);
  save_elsewhere("b", {.rating = "4", .label = "Blue", .subjects = Names{"trip", "family", "x"}}, now_ms() + 9000);
  const XmpSyncStats later = sync();
  EXPECT_EQ(later.conflicts, 1u);
  EXPECT_EQ(look(a).rating, 5);
  EXPECT_EQ(look(b), (Look{4, "red", {"trip", "family", "x"}}));
}

// A keyword both sides took away is gone from both sides of the ground: the
// other program may give it back later, and it comes in; one the library
// gave while the sidecar lacked it stays while the sidecar goes on lacking it.
TEST_F(XmpGround, KeywordsBothSidesAgreeOnBecomeCommonGroundAgain) {
  const auto id = photo("k");
  const std::int64_t ids[] = {id};
  ASSERT_TRUE(remove_tags_from_items(*lib_.db, ids, Names{"family"}));
  ASSERT_TRUE(add_tags_to_items(*lib_.db, ids, Names{"mine"}));
  save_elsewhere("k", {.rating = "2", .subjects = Names{"trip"}}, now_ms() + 1000);
  EXPECT_EQ(sync().read, 0u);
  EXPECT_EQ(look(id).tags, (std::set<std::string>{"trip", "mine"}));
  save_elsewhere("k", {.rating = "3", .subjects = Names{"trip"}}, now_ms() + 2000);
  EXPECT_EQ(sync().read, 1u);
  EXPECT_EQ(look(id), (Look{3, std::nullopt, {"trip", "mine"}})) << "the library's own keyword stays";
  save_elsewhere("k", {.rating = "3", .subjects = Names{"trip", "family"}}, now_ms() + 3000);
  EXPECT_EQ(sync().read, 1u);
  EXPECT_EQ(look(id), (Look{3, std::nullopt, {"trip", "mine", "family"}})) << "given back elsewhere";
  save_elsewhere("k", {.rating = "3", .subjects = Names{"trip", "family", "mine"}}, now_ms() + 4000);
  EXPECT_EQ(sync().read, 0u);
  save_elsewhere("k", {.rating = "3", .subjects = Names{"trip", "family"}}, now_ms() + 5000);
  EXPECT_EQ(sync().read, 1u);
  EXPECT_EQ(look(id).tags, (std::set<std::string>{"trip", "family"})) << "once both had it, taken away elsewhere";
}

// exiftool -P, a copy that keeps dates, a file system that counts whole
// seconds: a save may leave the file's time as the library recorded it. Its
// stamp still changes, and its text is read; a write still waiting reads it
// back first instead of writing over it.
TEST_F(XmpGround, ASaveThatKeepsTheFileTimeIsReadAndNeverWrittenOver) {
  for (bool writing : {false, true}) {
    SCOPED_TRACE(writing ? "writing on" : "writing off");
    settings(true, writing);
    const std::string stem = writing ? "w" : "r";
    const auto id = photo(stem);
    const std::int64_t recorded =
        lib_.scalar<std::int64_t>(fmt::format("SELECT xmp_mtime_ms FROM items WHERE id={}", id));
    ASSERT_EQ(recorded, testing::mtime_ms_of(sidecar(stem)));
    if (writing) {
      // An edit whose sidecar is still to be written, as a kill leaves it.
      ASSERT_TRUE(rename_tag_by_name(*lib_.db, "family", "kin", SidecarAsk::Yes));
    }
    save_elsewhere(stem, {.rating = "4", .subjects = Names{"trip", "family"}}, recorded);
    ASSERT_EQ(testing::mtime_ms_of(sidecar(stem)), recorded);
    if (writing) {
      auto pending = list_xmp_pending(*lib_.db);
      ASSERT_TRUE(pending);
      auto w = write_item_xmp_sidecars(*lib_.db, *pending);
      ASSERT_TRUE(w) << w.error().display();
      EXPECT_EQ(w->read_back, 1u);
      EXPECT_EQ(testing::sidecar_look(sidecar(stem)), (Look{4, std::nullopt, {"trip", "kin"}}));
      EXPECT_EQ(look(id), (Look{4, std::nullopt, {"trip", "kin"}}));
      ASSERT_TRUE(rename_tag_by_name(*lib_.db, "kin", "family"));
    } else {
      EXPECT_EQ(sync().read, 1u);
      EXPECT_EQ(look(id), (Look{4, std::nullopt, {"trip", "family"}}));
    }
  }
}

// An item the library has edited and not yet written, synced by an older
// build (no ground): its edits keep their values, and every other change of
// a sidecar saved elsewhere comes in, whatever the sidecar's time says.
// The sidecar saved elsewhere holds the old name, or already the library's
// new one (a kill right after the library's rename of its sidecar); either
// way the other program's stars come in, also with a time older than the edit.
TEST_F(XmpGround, EditsStillToWriteDecideAloneWhereNoGroundIsKnown) {
  int n = 0;
  for (const char* their_name : {"trip", "Trip 2027"})
    for (std::int64_t age : {-60'000, 3'600'000}) {
      SCOPED_TRACE(fmt::format("keyword {}, saved {} ms before now", their_name, age));
      const std::string stem = fmt::format("old{}", ++n);
      const auto id = photo(stem);
      lib_.sql(fmt::format("DELETE FROM xmp_taken WHERE item_id={}", id));
      lib_.sql(fmt::format("UPDATE items SET xmp_stamp=NULL WHERE id={}", id));
      ASSERT_TRUE(rename_tag_by_name(*lib_.db, "trip", "Trip 2027"));
      lib_.sql(fmt::format("INSERT OR IGNORE INTO xmp_pending(item_id) VALUES({})", id));
      save_elsewhere(stem, {.rating = "4", .subjects = Names{their_name, "family"}}, now_ms() - age);
      (void)sync();
      EXPECT_EQ(look(id), (Look{4, std::nullopt, {"Trip 2027", "family"}}));
      ASSERT_TRUE(rename_tag_by_name(*lib_.db, "Trip 2027", "trip"));
      lib_.sql("DELETE FROM xmp_pending");
    }
}

// Killed after the rename of its sidecar and before it recorded that: the
// library knows only what it meant to write. A save elsewhere on top of that
// text is read against it, so the other program's later value is no conflict
// with the library's written one; a save on top of the text before it is.
TEST_F(XmpGround, ASaveOverAWriteWhoseEndWasNeverRecordedIsReadAgainstThatWrite) {
  settings(true, true);
  for (bool landed : {true, false}) {
    SCOPED_TRACE(landed ? "the rename happened" : "it never did");
    const std::string stem = landed ? "landed" : "lost";
    const auto id = photo(stem);
    ASSERT_TRUE(set_item_rating(*lib_.db, id, 5, SidecarAsk::Yes));
    ASSERT_TRUE(rename_tag_by_name(*lib_.db, "trip", "Trip 2027", SidecarAsk::Yes));
    const std::string before = testing::read_file(sidecar(stem));
    SidecarFileSeams dies;
    dies.after_rename = [](const fs::path&) { throw std::runtime_error("killed"); };
    const std::int64_t ids[] = {id};
    EXPECT_THROW((void)write_item_xmp_sidecars(*lib_.db, ids, dies), std::runtime_error);
    if (!landed) testing::write_file(sidecar(stem), before);
    const Look on_disk = testing::sidecar_look(sidecar(stem));
    ASSERT_EQ(on_disk.rating, landed ? 5 : 2);
    // Another program gives it 1 star, keeping what else it found.
    save_elsewhere(stem, {.rating = "1", .subjects = Names(on_disk.tags.begin(), on_disk.tags.end())}, now_ms() + 5000);
    const XmpSyncStats st = sync();
    EXPECT_EQ(look(id).rating, landed ? 1 : 5);
    EXPECT_EQ(look(id).tags, (std::set<std::string>{"Trip 2027", "family"}));
    EXPECT_EQ(st.conflicts, landed ? 0u : 1u);
    EXPECT_EQ(testing::sidecar_look(sidecar(stem)), look(id)) << "written with both";
    ASSERT_TRUE(rename_tag_by_name(*lib_.db, "Trip 2027", "trip"));
  }
}

TEST(XmpSays, TheRecordsValuesAsTheReadBackComparesThem) {
  XmpRecord r;
  r.rating = 9;
  r.label = " Cyan ";
  r.subjects = Names{"Beach", "beach", " Đà Lạt ", ""};
  const XmpSays says = says_of_record(r);
  EXPECT_EQ(says.rating, 5);
  EXPECT_EQ(says.label, "aqua");
  EXPECT_EQ(says.tag_keys, (Names{"beach", "đà lạt"}));
  EXPECT_EQ(decode_says(encode_says(says)), says);
  r.label = "Approved";
  r.rating.reset();
  r.subjects.reset();
  // What the record leaves out it says nothing of; an empty label and an empty list it does say.
  const XmpSays approved = says_of_record(r);
  EXPECT_EQ(approved, (XmpSays{std::nullopt, "?approved", std::nullopt}));
  EXPECT_EQ(decode_says(encode_says(approved)), approved);
  r.label = "  ";
  r.subjects = Names{};
  const XmpSays emptied = says_of_record(r);
  EXPECT_EQ(emptied, (XmpSays{std::nullopt, "", Names{}}));
  EXPECT_EQ(decode_says(encode_says(emptied)), emptied);
  EXPECT_EQ(as_held(XmpSays{}), (XmpSays{0, "", Names{}}));
  EXPECT_EQ(says_of_values(3, "red", Names{"B", "a"}), (XmpSays{3, "red", Names{"a", "b"}}));
  EXPECT_EQ(says_of_values(0, "not a code", Names{}).label, "");
  for (const char* bad : {"", "7\x1e\x1e", "x", "1\x1enone", "1\x1ered\x1e",
                          "1\x1e\x1e"
                          "a"})
    EXPECT_FALSE(decode_says(bad)) << bad;
}

}  // namespace
}  // namespace marlun
