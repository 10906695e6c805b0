// The album settings document, the reader of its apply options, album
// references of rules and the album deletion.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/base/threads.hpp"

#include <atomic>
#include <thread>

#include "core/proof/album_settings.hpp"
#include "core/proof/albums.hpp"
#include "core/query/smart_folders.hpp"
#include "core/text/text_util.hpp"
#include "tests/core/proof_fixture.hpp"
#include "tests/support/db_helpers.hpp"

using namespace marlun;
using marlun::testing::err_text;
using marlun::testing::parsed;
using marlun::testing::ProofLibrary;

namespace {

// Gives success and failure one textual form, so a test can compare either with a plain string. An
// unexpected success then shows as "<ok>" in the failure output.
std::string status_text(const Status& s) { return s ? std::string("<ok>") : s.error().display(); }

// ---- the three writers on every shape of document ----

TEST(ProofAlbumSettings, ShapesTimesWriters) {
  // Each row holds a stored text and the exact text expected after one writer has run on it alone.
  // The results are compared byte for byte, so they also fix the form of the output: keys sorted,
  // no blanks, and the last value of a repeated key, as with "b" in the last row, where 1 gives
  // way to 2.
  struct Case {
    const char* stored;
    // An "album" that is no object is replaced, so {"album":7} becomes
    // {"album":{"printLimit":250}}. A document that is no object at all, such as [1,2], gives way
    // to a new one. A "quarn" of the wrong type is not this writer's concern and stays.
    const char* after_print_limit;
    // Here the roles are turned round: "quarn":7 is replaced while "album":7 stays. A smartGroupId
    // stored as the text "12" does not count as a group, so a new one is made and its id 1 takes
    // the place of the text.
    const char* after_group;
    // This writer adds its id only where "quarn" is already an object. Elsewhere nothing is added,
    // yet the document may still be written anew: the last row comes back sorted and without its
    // blanks.
    const char* after_final;
  } cases[] = {
      {R"({"album":{"title":"T","printLimit":3},"quarn":{"pickedTag":"P"},"coverItemId":4})",
       R"({"album":{"printLimit":250,"title":"T"},"coverItemId":4,"quarn":{"pickedTag":"P"}})",
       R"({"album":{"printLimit":3,"title":"T"},"coverItemId":4,"quarn":{"pickedTag":"P","smartGroupId":1}})",
       R"({"album":{"printLimit":3,"title":"T"},"coverItemId":4,"quarn":{"finalSmartId":9,"pickedTag":"P"}})"},
      {R"({"album":7})", R"({"album":{"printLimit":250}})", R"({"album":7,"quarn":{"smartGroupId":1}})",
       R"({"album":7})"},
      {"[1,2]", R"({"album":{"printLimit":250}})", R"({"quarn":{"smartGroupId":1}})", "[1,2]"},
      {"{}", R"({"album":{"printLimit":250}})", R"({"quarn":{"smartGroupId":1}})", "{}"},
      {"7", R"({"album":{"printLimit":250}})", R"({"quarn":{"smartGroupId":1}})", "7"},
      {R"({"quarn":7})", R"({"album":{"printLimit":250},"quarn":7})", R"({"quarn":{"smartGroupId":1}})",
       R"({"quarn":7})"},
      {R"({"quarn":{"smartGroupId":"12","x":[]}})",
       R"({"album":{"printLimit":250},"quarn":{"smartGroupId":"12","x":[]}})", R"({"quarn":{"smartGroupId":1,"x":[]}})",
       R"({"quarn":{"finalSmartId":9,"smartGroupId":"12","x":[]}})"},
      {" { \"b\" : 1, \"a\" : {\"z\":1,\"y\":2}, \"b\": 2 }\n",
       R"({"a":{"y":2,"z":1},"album":{"printLimit":250},"b":2})",
       R"({"a":{"y":2,"z":1},"b":2,"quarn":{"smartGroupId":1}})", R"({"a":{"y":2,"z":1},"b":2})"},
  };
  for (const auto& c : cases) {
    for (int writer = 0; writer < 3; ++writer) {
      // A fresh library for each pair of row and writer keeps one writer's change from the next.
      // It also makes the new group the first row of smart_folders, which is why the expected
      // texts can name id 1.
      ProofLibrary lib;
      const std::int64_t album = lib.album(c.stored);
      if (writer == 0) {
        ASSERT_TRUE(set_album_print_limit(*lib.db, album, 250)) << c.stored;
        EXPECT_EQ(lib.settings_text(album), c.after_print_limit) << c.stored;
      } else if (writer == 1) {
        auto group = set_album_smart_group(*lib.db, album, default_album_folder_names());
        ASSERT_TRUE(group) << group.error().display();
        // The returned id must be the one written to the document. An empty optional would mean
        // that no group was made, which is a success too and so would pass the check above.
        EXPECT_EQ(*group, std::optional<std::int64_t>(1)) << c.stored;
        EXPECT_EQ(lib.settings_text(album), c.after_group) << c.stored;
      } else {
        // No folder 9 exists in this library: the writer stores the number it is given without
        // asking for the row.
        ASSERT_TRUE(update_album_settings_json(*lib.db, album, 9)) << c.stored;
        EXPECT_EQ(lib.settings_text(album), c.after_final) << c.stored;
      }
    }
  }
}

TEST(ProofAlbumSettings, AnUnreadableDocumentIsKept) {
  // These texts fail as JSON: a bare word, an object without its closing brace, an object with
  // more text after it. They differ from "7" or "[1,2]" above, which are valid JSON of another
  // shape and may be replaced.
  for (const char* stored : {"not json", "{\"a\":1", "{} x", ""}) {
    ProofLibrary lib;
    const std::int64_t album = lib.album(stored);
    // Only the beginning of the message is compared, because the detail after the last colon
    // depends on what is wrong with each text.
    const std::string prefix =
        fmt::format("invalid argument: settings of proof album {} are not valid JSON, left as stored: ", album);
    EXPECT_TRUE(status_text(set_album_print_limit(*lib.db, album, 3)).starts_with(prefix)) << stored;
    auto group = set_album_smart_group(*lib.db, album, default_album_folder_names());
    EXPECT_TRUE(err_text(group).starts_with(prefix)) << err_text(group);
    EXPECT_TRUE(status_text(update_album_settings_json(*lib.db, album, 9)).starts_with(prefix)) << stored;
    // Checked after all three writers have been refused on the same album, so one look covers them
    // all: none may have replaced the text by a fresh object.
    EXPECT_EQ(lib.settings_text(album), stored);
    EXPECT_EQ(lib.count("smart_folders"), 0);  // no folder made for a document that cannot take its id
  }
}

TEST(ProofAlbumSettings, UnknownAlbums) {
  ProofLibrary lib;
  EXPECT_EQ(status_text(set_album_print_limit(*lib.db, 5, 1)), "not found: proof album 5");
  EXPECT_EQ(err_text(set_album_smart_group(*lib.db, 5, default_album_folder_names())), "not found: proof album 5");
  // The final writer reports an unknown album as the bare database error, without the album's id,
  // unlike the two writers above. A caller that looks for "not found" will not see it here.
  EXPECT_EQ(status_text(update_album_settings_json(*lib.db, 5, 1)), "sqlite: Query returned no rows");
  // Counts cannot be negative, so a sum of 0 means that both tables are empty.
  EXPECT_EQ(lib.count("proof_albums") + lib.count("smart_folders"), 0);
}

TEST(ProofAlbumSettings, PrintLimitIsClamped) {
  ProofLibrary lib;
  const std::int64_t album = lib.album(R"({"album":{}})");
  // Pairs of the value given and the value stored. The range is 0 to 5000 with both ends included:
  // -3 becomes 0, 5000 stays and 5001 becomes 5000. The two ends of the 64-bit range must be
  // clamped like any other value, without an error.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {-3, 0}, {0, 0}, {250, 250}, {5000, 5000}, {5001, 5000}, {INT64_MIN, 0}, {INT64_MAX, 5000},
  };
  for (auto [given, stored] : cases) {
    ASSERT_TRUE(set_album_print_limit(*lib.db, album, given));
    // The same album serves for all the pairs, so each call must replace the limit left by the one
    // before. A limit of 0 is written as a number; the key is not dropped.
    EXPECT_EQ(lib.settings_text(album), fmt::format(R"({{"album":{{"printLimit":{}}}}})", stored)) << given;
  }
}

// ---- the album's smart-folder group ----

struct Folder {
  // One row of smart_folders with the columns the tests compare. The creation time is not among
  // them, so an expected row need not know the clock.
  std::int64_t id;
  // Empty for a folder at the top level.
  std::optional<std::int64_t> parent;
  std::string name;
  bool group;
  // Empty for a group, which holds children in place of rules. The text is compared as stored, key
  // order included.
  std::optional<std::string> rules;
  // Place among the folders of the same parent, counted from 0.
  std::int64_t order;
  // Compares member by member, so a whole list of expected folders can be checked with one
  // EXPECT_EQ.
  friend bool operator==(const Folder&, const Folder&) = default;
};

// Returns the folders in the order of their ids. The group is inserted before its children, so in
// a library that held no other folder it comes first and the children follow in the order they
// were made.
std::vector<Folder> folders(ProofLibrary& lib) {
  auto r = lib.db->read([](db::Connection& c) -> Result<std::vector<Folder>> {
    auto st =
        TRY(c.prepare("SELECT id, parent_id, name, is_group, rules_json, sort_order FROM smart_folders ORDER BY id"));
    TRY_VOID(st.bind_args());
    return st.collect([](db::Row r) -> Result<Folder> {
      // The column numbers follow the SELECT list above; a column added or moved there must be
      // moved here too.
      return Folder{TRY(r.i64(0)),  TRY(r.opt_i64(1)),  TRY(r.text(2)),
                    TRY(r.flag(3)), TRY(r.opt_text(4)), TRY(r.i64(5))};
    });
  });
  EXPECT_TRUE(r) << r.error().display();
  // A failed read has been recorded by the EXPECT above but does not stop the test, as ASSERT
  // cannot be used in a function that returns a value. The caller gets an empty list, so it must
  // check the size before it takes an element.
  return r ? *r : std::vector<Folder>{};
}

// Builds the rules text expected of an album's child folder: the album's own rule and a second
// one, both required by "all". The second rule is pasted in as it is, so it must be finished JSON.
// Unlike the settings, this text does not have its keys sorted: "kind" comes first and "negate"
// last.
std::string album_rules(std::int64_t album, const std::string& second) {
  return fmt::format(
      R"({{"kind":"group","mode":"all","children":[{{"kind":"rule","field":"proofAlbum","op":"is","value":{}}},{}],"negate":false}})",
      album, second);
}

TEST(ProofSmartGroup, FoldersAndTheirRules) {
  ProofLibrary lib;
  // A folder that is there already takes id 1 and sort order 0. The album's group must then get id
  // 2 and sort order 1, behind it.
  lib.sql("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(1,'mine',1,0,0)");
  const std::int64_t album =
      lib.album(R"({"quarn":{"pickedTag":" Tim ","printTag":"In\u1ea3nh","pickedLabel":"red"}})", "Cưới An");
  auto group = set_album_smart_group(*lib.db, album, AlbumFolderNames{"Picked", "Print", "Notes"});
  ASSERT_TRUE(group) << group.error().display();
  EXPECT_EQ(*group, std::optional<std::int64_t>(2));
  EXPECT_EQ(
      folders(lib),
      (std::vector<Folder>{
          {1, std::nullopt, "mine", true, std::nullopt, 0},
          {2, std::nullopt, "Cưới An", true, std::nullopt, 1},
          {3, 2, "Picked", false, album_rules(album, R"({"kind":"rule","field":"tags","op":"is","value":"Tim"})"), 0},
          {4, 2, "Print", false,
           album_rules(album, "{\"kind\":\"rule\",\"field\":\"tags\",\"op\":\"is\",\"value\":\"In\u1ea3nh\"}"), 1},
          {5, 2, "Notes", false,
           album_rules(album, R"({"kind":"rule","field":"clientNote","op":"isNotEmpty","value":null})"), 2},
      }));
  // A second call finds the group.
  EXPECT_EQ(*set_album_smart_group(*lib.db, album, default_album_folder_names()), std::nullopt);
  // Still the folder "mine", the group and its three children: the names given to the second call
  // are not used either.
  EXPECT_EQ(lib.count("smart_folders"), 5);
}

TEST(ProofSmartGroup, Table) {
  struct Case {
    const char* what;
    // The settings text as stored before the call.
    std::string settings;
    std::string title;
    std::string status;
    // False where the call must succeed but return no id and write nothing.
    bool made;
    // Names of the child folders in their sort order, without the group itself.
    std::vector<std::string> children;
    std::string group_name;
  };
  // The cut at 100 characters falls inside the run of 105 plain letters, so the group's name is
  // 100 times 'a'.
  const std::string long_title = std::string(105, 'a') + "\u1ea2\u1ea3\u1ea2\u1ea3\u1ea2";  // 110 characters
  // A blank tag drops its folder, but one wrong type in "quarn" discards all of it: with
  // "hearts":"yes" the empty pickedTag is not heeded and the three default folders appear. Any
  // 64-bit integer counts as an existing group, even -12 or an id without a folder. In the last
  // row the first 100 characters are 99 'b' and a blank, and the blank is then trimmed away.
  const Case cases[] = {
      {"defaults", "{}", "A", "draft", true, {"Khách thả tim", "Ảnh phóng", "Có ghi chú"}, "A"},
      {"blank tags", R"({"quarn":{"pickedTag":"  ","printTag":""}})", "A", "published", true, {"Có ghi chú"}, "A"},
      {"a wrong type anywhere takes the defaults",
       R"({"quarn":{"pickedTag":"","hearts":"yes"}})",
       "A",
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       "A"},
      {"existing group 12", R"({"quarn":{"smartGroupId":12}})", "A", "draft", false, {}, ""},
      {"existing group -12", R"({"quarn":{"smartGroupId":-12}})", "A", "draft", false, {}, ""},
      {"1.5 is no id",
       R"({"quarn":{"smartGroupId":1.5}})",
       "A",
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       "A"},
      {"\"12\" is no id",
       R"({"quarn":{"smartGroupId":"12"}})",
       "A",
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       "A"},
      {"2^64-1 is no id",
       R"({"quarn":{"smartGroupId":18446744073709551615}})",
       "A",
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       "A"},
      {"a deleted album", "{}", "A", "deleted", false, {}, ""},
      {"a long title",
       "{}",
       long_title,
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       collect_first_chars(long_title, 100)},
      {"a cut that ends in a blank",
       "{}",
       std::string(99, 'b') + " c",
       "draft",
       true,
       {"Khách thả tim", "Ảnh phóng", "Có ghi chú"},
       std::string(99, 'b')},
  };
  for (const auto& c : cases) {
    ProofLibrary lib;
    const std::int64_t album = lib.album(c.settings, c.title, 1, c.status);
    const std::string before = lib.settings_text(album);
    auto group = set_album_smart_group(*lib.db, album, default_album_folder_names());
    ASSERT_TRUE(group) << c.what << ": " << group.error().display();
    const auto made = folders(lib);
    if (!c.made) {
      // No id is a success, not an error: it says that the album already has a group or is
      // deleted.
      EXPECT_EQ(*group, std::nullopt) << c.what;
      EXPECT_TRUE(made.empty()) << c.what;
      // Compared with the text read before the call, so even a rewrite that only sorted the keys
      // would be noticed.
      EXPECT_EQ(lib.settings_text(album), before) << c.what;
      continue;
    }
    ASSERT_TRUE(group->has_value()) << c.what;
    // Stops the test here, because the checks below read the first element.
    ASSERT_FALSE(made.empty()) << c.what;
    EXPECT_EQ(made[0].name, c.group_name) << c.what;
    EXPECT_EQ(made[0].id, **group);
    std::vector<std::string> names;
    // Starts at 1 because made[0] is the group. The child at k must have sort order k - 1, so
    // three children are numbered 0, 1, 2 without a gap.
    for (std::size_t k = 1; k < made.size(); ++k) {
      names.push_back(made[k].name);
      EXPECT_EQ(made[k].parent, **group);
      EXPECT_EQ(made[k].order, static_cast<std::int64_t>(k - 1));
    }
    EXPECT_EQ(names, c.children) << c.what;
    auto doc = parsed(lib.settings_text(album));
    // The link must be a JSON number. In the rows where it was 1.5, a text or too large, the new
    // id has replaced the old value.
    EXPECT_EQ(doc.find("quarn")->find("smartGroupId")->to_i64(), **group) << c.what;
  }
}

// Two threads ask for the same album's group at the same moment. Looking for a link and writing
// one must therefore be a single step: otherwise both could find none and make a group each.
TEST(ProofSmartGroup, TwoWritersAtOnceMakeOneGroup) {
  ProofLibrary lib;
  marlun::Threads threads;
  for (int round = 0; round < 20; ++round) {
    const std::int64_t album = lib.album("{}", fmt::format("A{}", round));
    // A starting gate: each thread adds one and spins until it reads 2, so neither call begins
    // before both threads run.
    std::atomic<int> ready{0};
    // Each thread writes just its own element, and the test reads them after group.wait(), so the
    // arrays need no lock.
    std::optional<std::int64_t> results[2];
    bool ok[2] = {false, false};
    auto run = [&](int k) {
      ++ready;
      while (ready.load() < 2) {
      }
      auto r = set_album_smart_group(*lib.db, album, default_album_folder_names());
      // Kept apart from the result, since an empty result is what the slower thread should get and
      // must not look like a failure.
      ok[k] = r.has_value();
      if (r) results[k] = *r;
    };
    {
      marlun::WorkerGroup group(threads);
      // Each must have a thread of its own: they wait for each other.
      const bool a = group.try_start("writer-a", [&] { run(0); }).has_value();
      const bool b = a && group.try_start("writer-b", [&] { run(1); }).has_value();
      // The first thread is already spinning for a second one. Without this step it would never
      // leave its loop, and the wait below would not return.
      if (a && !b) ++ready;  // let the first one go on alone
      group.wait();
      // Comes after the wait on purpose: leaving the test earlier would end the lives of the
      // variables that a running thread still uses by reference.
      ASSERT_TRUE(a && b) << "no two threads to race";
    }
    ASSERT_TRUE(ok[0] && ok[1]);
    // Exactly one of the two has made the group; the other found it and returned no id.
    EXPECT_NE(results[0].has_value(), results[1].has_value()) << round;
  }
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT COUNT(*) FROM smart_folders WHERE parent_id IS NULL"), 20);
  // The library is shared by the 20 rounds, and each round leaves one group and three children: 20
  // * 4 = 80. A second group or a stray child in any round would show in this total.
  EXPECT_EQ(lib.count("smart_folders"), 80);
}

TEST(ProofSmartGroup, AFailingFolderLeavesNoFolder) {
  ProofLibrary lib;
  const std::int64_t album = lib.album("{}");
  // Lets two inserts through, the group and its first child, and refuses the third, so the failure
  // comes when there is something to undo. A TEMP trigger belongs to one connection in SQLite, so
  // lib.sql must use the one that later inserts the folders.
  lib.sql(
      "CREATE TEMP TRIGGER third_fails BEFORE INSERT ON main.smart_folders WHEN (SELECT COUNT(*) FROM "
      "main.smart_folders) >= 2 BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
  EXPECT_EQ(err_text(set_album_smart_group(*lib.db, album, default_album_folder_names())), "sqlite: refused by test");
  // The two folders inserted before the refusal are gone as well: folders and link are written as
  // one transaction.
  EXPECT_EQ(lib.count("smart_folders"), 0);
  EXPECT_EQ(lib.settings_text(album), "{}");
  lib.sql("DROP TRIGGER temp.third_fails");
  // The failed call left no link behind, so the same call makes the group once the trigger is
  // gone.
  EXPECT_TRUE(set_album_smart_group(*lib.db, album, default_album_folder_names())->has_value());
}

// ---- apply options and album references ----

TEST(ProofApplyOptions, Table) {
  // What the reader returns when "quarn" is missing, has the wrong shape or holds a value of the
  // wrong type.
  const ProofQuarnOpts d = default_proof_tag_names();
  struct Case {
    // "quarn" may be an object or an array. In an array the places stand for pickedTag,
    // pickedLabel, printTag and hearts; places left out at the end take their defaults, so ["A"]
    // changes the picked tag alone, while a fifth element gives the defaults for all. Null is
    // accepted for the label but not for a tag. One wrong type discards the good values too:
    // "pickedTag":"A" with "hearts":"yes" gives the defaults, not "A".
    const char* settings;
    ProofQuarnOpts want;
  } cases[] = {
      {"{}", d},
      {"null", d},
      {"[1]", d},
      {R"({"quarn":7})", d},
      {R"({"quarn":{}})", d},
      {R"({"quarn":{"pickedTag":"A","pickedLabel":"red","printTag":"B","hearts":true,"x":5}})",
       {"A", "red", "B", true}},
      {R"({"quarn":{"pickedLabel":null,"printTag":"B"}})", {d.pickedTag, std::nullopt, "B", false}},
      {R"({"quarn":{"pickedTag":5}})", d},
      {R"({"quarn":{"pickedTag":"A","hearts":"yes"}})", d},
      {R"({"quarn":{"pickedTag":null}})", d},
      {R"({"quarn":["A",null,"B",true]})", {"A", std::nullopt, "B", true}},
      {R"({"quarn":["A"]})", {"A", std::nullopt, d.printTag, false}},
      {R"({"quarn":[]})", d},
      {R"({"quarn":["A",null,"B",true,1]})", d},
      {R"({"quarn":["A",3]})", d},
  };
  for (const auto& c : cases) EXPECT_EQ(read_album_apply_options(parsed(c.settings)), c.want) << c.settings;
}

TEST(ProofAlbumReferences, Table) {
  struct Case {
    // The search goes through objects and arrays at any depth and under any key, so a rule inside
    // "x" and "y" is found. A match needs the exact field name, the op "is" and an integer: "7",
    // 7.0 and "ProofAlbum" do not match album 7.
    const char* rules;
    bool references_7;
  } cases[] = {
      {R"({"field":"proofAlbum","op":"is","value":7})", true},
      {R"({"field":"proofAlbum","op":"is","value":8})", false},
      {R"({"kind":"group","mode":"all","children":[{"kind":"group","mode":"any","children":[{"kind":"rule","field":"proofAlbum","op":"is","value":7}]}]})",
       true},
      {R"({"field":"proofAlbum","op":"is","value":"7"})", false},
      {R"({"field":"proofAlbum","op":"is","value":7.0})", false},
      {R"({"field":"proofAlbum","op":"isNot","value":7})", false},
      {R"({"field":"ProofAlbum","op":"is","value":7})", false},
      {R"([0,{"x":{"y":[{"field":"proofAlbum","op":"is","value":7}]}}])", true},
      {R"({"field":"finalChanges","op":"is","value":7})", false},
      {"7", false},
  };
  for (const auto& c : cases) EXPECT_EQ(rules_reference_proof_album(parsed(c.rules), 7), c.references_7) << c.rules;
  // The lowest 64-bit number must be read as an integer as well, since a value such as 7.0 does
  // not match.
  EXPECT_TRUE(rules_reference_proof_album(parsed(R"({"field":"proofAlbum","op":"is","value":-9223372036854775808})"),
                                          INT64_MIN));
  const std::vector<std::optional<std::string>> none;
  // An empty list matches, as there is no entry to contradict it. The deletion tests below expect
  // a group without children to stay, so this answer alone does not allow a group to be deleted.
  EXPECT_TRUE(all_proof_entries_match(none, 7));
  // An entry without rules fails the whole list, though the other one refers to the album.
  const std::vector<std::optional<std::string>> mixed = {R"({"field":"proofAlbum","op":"is","value":7})", std::nullopt};
  EXPECT_FALSE(all_proof_entries_match(mixed, 7));
  // Text after the object makes the rules invalid JSON. That counts as no match instead of an
  // error, although the object itself names album 7.
  const std::vector<std::optional<std::string>> trailing = {R"({"field":"proofAlbum","op":"is","value":7} x)"};
  EXPECT_FALSE(all_proof_entries_match(trailing, 7));
}

// ---- deletion ----

struct DeleteLib : ProofLibrary {
  std::int64_t album = 0;
  // Id of the album's group, or 0 when the constructor could not make one.
  std::int64_t group = 0;
  // Makes a published album and its group through the real call, so that the group has the very
  // name, children and rules that the deletion looks at. A test then changes one thing and sees
  // whether the group still goes.
  explicit DeleteLib(const std::string& title = "Cưới") {
    // The base must be named here, because the member "album" hides its method of the same name.
    album = ProofLibrary::album("{}", title, 1, "published");
    auto g = set_album_smart_group(*db, album, default_album_folder_names());
    EXPECT_TRUE(g && *g);
    group = g && *g ? **g : 0;
  }
};

TEST(ProofDeletion, GroupShapes) {
  struct Case {
    const char* what;
    // Run after the group has been made and before the album is deleted.
    std::function<void(DeleteLib&)> change;
    bool group_goes;
  };
  // The group goes only while it is as it was made: a group at the top level, under the album's
  // name, with at least one child and with rules in each child that refer to this album. Each row
  // after the first breaks one of these conditions, and then no folder at all may be deleted, not
  // even the untouched children.
  const Case cases[] = {
      {"the album's own group", [](DeleteLib&) {}, true},
      {"renamed by one character",
       [](DeleteLib& l) { l.sql("UPDATE smart_folders SET name='Cưới.' WHERE parent_id IS NULL"); }, false},
      {"moved under another group",
       [](DeleteLib& l) {
         l.sql("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(100,'top',1,5,0)");
         l.sql(fmt::format("UPDATE smart_folders SET parent_id=100 WHERE id={}", l.group));
       },
       false},
      {"a foreign child",
       [](DeleteLib& l) {
         // The rule refers to the next album's id, so this child is not one of the deleted album's
         // own.
         l.sql(
             fmt::format("INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) "
                         "VALUES({},'x',0,'{{\"kind\":\"rule\",\"field\":\"proofAlbum\",\"op\":\"is\",\"value\":{}}}',"
                         "9,0)",
                         l.group, l.album + 1));
       },
       false},
      {"a child group without rules",
       [](DeleteLib& l) {
         l.sql(fmt::format(
             "INSERT INTO smart_folders(parent_id,name,is_group,sort_order,created_ms) VALUES({},'sub',1,9,0)",
             l.group));
       },
       false},
      {"a child with broken rules",
       [](DeleteLib& l) {
         // The doubled brace becomes a single "{", which is JSON cut short. Rules that cannot be
         // read must keep the group.
         l.sql(
             fmt::format("INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) "
                         "VALUES({},'x',0,'{{',9,0)",
                         l.group));
       },
       false},
      {"no children", [](DeleteLib& l) { l.sql(fmt::format("DELETE FROM smart_folders WHERE parent_id={}", l.group)); },
       false},
      {"the finals' folder",
       [](DeleteLib& l) {
         // This rule names the same album but through the field finalChanges, which is not counted
         // as a reference, so the group stays.
         l.sql(
             fmt::format("INSERT INTO smart_folders(parent_id,name,is_group,rules_json,sort_order,created_ms) "
                         "VALUES({},'Cần chỉnh',0,'{{\"kind\":\"rule\",\"field\":\"finalChanges\",\"op\":\"is\","
                         "\"value\":{}}}',9,0)",
                         l.group, l.album));
       },
       false},
      {"a group made a folder",
       [](DeleteLib& l) { l.sql(fmt::format("UPDATE smart_folders SET is_group=0 WHERE id={}", l.group)); }, false},
      {"the group deleted earlier",
       [](DeleteLib& l) { l.sql(fmt::format("DELETE FROM smart_folders WHERE id={}", l.group)); }, false},
  };
  for (const auto& c : cases) {
    DeleteLib lib;
    // A folder with no tie to the album. It must survive in all the rows, and it is the one folder
    // left where the group goes.
    lib.sql("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(50,'other',0,7,0)");
    c.change(lib);
    // Counted after the change, so that the rows it added or removed are already part of the
    // number to be kept.
    const std::int64_t before = lib.count("smart_folders");
    const std::string settings = lib.settings_text(lib.album);
    ASSERT_TRUE(delete_local_proof_album(*lib.db, lib.album)) << c.what;
    // The album's row is kept and only marked; the remote_deleted_ms checked next is set by the
    // same call.
    EXPECT_EQ(lib.text(fmt::format("SELECT status FROM proof_albums WHERE id={}", lib.album)), "deleted") << c.what;
    EXPECT_FALSE(
        lib.scalar<bool>(fmt::format("SELECT remote_deleted_ms IS NULL FROM proof_albums WHERE id={}", lib.album)));
    // The link stays in the settings even where its folder is gone, so a reader of smartGroupId
    // must not take the folder for granted.
    EXPECT_EQ(lib.settings_text(lib.album), settings) << c.what;
    const std::int64_t after = lib.count("smart_folders");
    if (c.group_goes) {
      EXPECT_EQ(after, 1) << c.what;  // only the unrelated folder
    } else {
      EXPECT_EQ(after, before) << c.what;
    }
    // A second call succeeds and changes no folder.
    ASSERT_TRUE(delete_local_proof_album(*lib.db, lib.album)) << c.what;
    EXPECT_EQ(lib.count("smart_folders"), after) << c.what;
    // The deleted album gets no new group.
    EXPECT_EQ(*set_album_smart_group(*lib.db, lib.album, default_album_folder_names()), std::nullopt);
  }
}

TEST(ProofDeletion, LongTitlesAndAlbumsWithoutGroup) {
  // A title of 120 characters gives a group whose name is cut to 100. The deletion has to compare
  // with the cut name, or it would take the group for a renamed one and keep it.
  DeleteLib lib(std::string(120, 'x'));
  ASSERT_TRUE(delete_local_proof_album(*lib.db, lib.album));
  EXPECT_EQ(lib.count("smart_folders"), 0);

  ProofLibrary plain;
  // The text "1" is no id, so this album has no group, and folder 1 must not be deleted on its
  // account.
  const std::int64_t album = plain.album(R"({"quarn":{"smartGroupId":"1"}})");
  plain.sql("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(1,'Album',1,0,0)");
  ASSERT_TRUE(delete_local_proof_album(*plain.db, album));
  EXPECT_EQ(plain.count("smart_folders"), 1);
  EXPECT_EQ(status_text(delete_local_proof_album(*plain.db, 999)), "not found: proof album 999");
}

}  // namespace

// ---- the album's "Cần chỉnh" folder ----

namespace {

TEST(ProofFinalChanges, FolderMadeOnceInsideTheGroupAndLinked) {
  struct Case {
    const char* what;
    std::string settings;  // "{G}" stands for the group's id, "{N}" for a folder that is no group
    std::string status;
    bool made;
  };
  // A finalSmartId counts as a link if it is an integer, even -3 or the id of a folder that does
  // not exist; 12.5 and "12" do not count and are replaced. The group must be there and be a
  // group, and the album must not be deleted. Where one of these fails, the call succeeds without
  // making anything.
  const Case cases[] = {
      {"a group", R"({"quarn":{"smartGroupId":{G}}})", "published", true},
      {"linked already", R"({"quarn":{"smartGroupId":{G},"finalSmartId":12}})", "published", false},
      {"a negative id links too", R"({"quarn":{"smartGroupId":{G},"finalSmartId":-3}})", "published", false},
      {"12.5 is no id", R"({"quarn":{"smartGroupId":{G},"finalSmartId":12.5}})", "published", true},
      {"a text is no id", R"({"quarn":{"smartGroupId":{G},"finalSmartId":"12"}})", "published", true},
      {"no group", R"({"quarn":{}})", "published", false},
      {"quarn no object", R"({"quarn":[1,2]})", "published", false},
      {"the group is no group", R"({"quarn":{"smartGroupId":{N}}})", "published", false},
      {"the group is gone", R"({"quarn":{"smartGroupId":999}})", "published", false},
      {"a deleted album", R"({"quarn":{"smartGroupId":{G}}})", "deleted", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProofLibrary lib;
    lib.sql(
        "INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(7,'Cưới',1,0,0),"
        "(8,'plain',0,1,0)");
    std::string settings = c.settings;
    // The 3 is the length of the mark "{G}". One replacement is enough, as no row has a mark
    // twice.
    if (auto at = settings.find("{G}"); at != std::string::npos) settings.replace(at, 3, "7");
    if (auto at = settings.find("{N}"); at != std::string::npos) settings.replace(at, 3, "8");
    const std::int64_t album = lib.album(settings);
    lib.sql(fmt::format("UPDATE proof_albums SET status='{}' WHERE id={}", c.status, album));
    auto made = ensure_final_changes_smart_folder(*lib.db, album, "Cần chỉnh");
    ASSERT_TRUE(made) << made.error().display();
    EXPECT_EQ(made->has_value(), c.made);
    if (!c.made) {
      EXPECT_EQ(lib.count("smart_folders"), 2);
      EXPECT_EQ(lib.settings_text(album), settings);
      continue;
    }
    const auto all = folders(lib);
    ASSERT_EQ(all.size(), 3u);
    // The new folder has the highest id and so comes last. It stands first in group 7, which had
    // no children, and its single rule is still wrapped in a group of mode "all".
    EXPECT_EQ(all[2], (Folder{**made, 7, "Cần chỉnh", false,
                              fmt::format(R"({{"kind":"group","mode":"all","children":[{{"kind":"rule",)"
                                          R"("field":"finalChanges","op":"is","value":{}}}],"negate":false}})",
                                          album),
                              0}));
    // Looks for the link alone, because the rest of the settings differs from row to row.
    EXPECT_NE(lib.settings_text(album).find(fmt::format(R"("finalSmartId":{})", **made)), std::string::npos)
        << lib.settings_text(album);
    // Once linked, never again, whether or not the folder is still there.
    lib.sql(fmt::format("DELETE FROM smart_folders WHERE id={}", **made));
    EXPECT_EQ(*ensure_final_changes_smart_folder(*lib.db, album, "Cần chỉnh"), std::nullopt);
  }
}

TEST(ProofFinalChanges, AFailedInsertLeavesNeitherFolderNorLink) {
  ProofLibrary lib;
  lib.sql("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES(7,'Cưới',1,0,0)");
  const std::int64_t album = lib.album(R"({"quarn":{"smartGroupId":7}})");
  // A name made of blanks is refused, and the checks below show that neither a folder nor a link
  // remains.
  EXPECT_FALSE(ensure_final_changes_smart_folder(*lib.db, album, "  "));
  EXPECT_EQ(lib.count("smart_folders"), 1);
  EXPECT_EQ(lib.settings_text(album), R"({"quarn":{"smartGroupId":7}})");
  // A store that cannot take the link keeps no folder either.
  lib.sql("CREATE TRIGGER no_link BEFORE UPDATE OF settings_json ON proof_albums BEGIN SELECT RAISE(ABORT,'x'); END");
  // The trigger refuses the update of the settings. Folder and link must therefore share one
  // transaction, or a folder would remain that no album knows, and the next call would make
  // another.
  EXPECT_FALSE(ensure_final_changes_smart_folder(*lib.db, album, "Cần chỉnh"));
  EXPECT_EQ(lib.count("smart_folders"), 1);
  EXPECT_EQ(err_text(ensure_final_changes_smart_folder(*lib.db, 99, "Cần chỉnh")), "not found: proof album 99");
}

}  // namespace
