/*
 * Checks how settings are read as text and as flags, how smart folder icons are kept together as
 * one JSON object in a single setting, and how that JSON is read and written. The SettingsTest
 * cases use a library file of their own: store_smart_folder_icon changes the setting, then text()
 * shows the stored string and icons() the parsed map. The StringIntMapJson cases call the reader
 * and writer directly and need no database.
 */
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/database/settings.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_library(dir_ / "lib.db");
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    // As text "12" sorts before "3", so these ids can tell numeric order from text order.
    sql("INSERT INTO smart_folders(id,name,created_ms) VALUES(3,'Three',0),(12,'Twelve',0),(20,'Twenty',0)");
  }

  // A failed ASSERT returns from this helper only; the failure is recorded, but the calling test
  // goes on.
  void sql(const std::string& text) {
    auto r = db_->write([&](db::Connection& c) { return c.execute_batch(text); });
    ASSERT_TRUE(r) << r.error().display();
  }
  void put(const std::string& key, const std::string& value) {
    auto r = db_->write_transaction([&](db::Connection& c) { return put_setting_text(c, key, value); });
    ASSERT_TRUE(r) << r.error().display();
  }
  // A key that is not stored is a successful read holding nullopt. A failed read returns nullopt
  // too, but EXPECT has then marked the test as failed; ASSERT cannot be used in a function that
  // returns a value.
  std::optional<std::string> text(const std::string& key) {
    auto r = db_->read([&](db::Connection& c) { return get_setting_text(c, key); });
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(std::nullopt);
  }
  bool flag(const std::string& key, bool dflt) {
    auto r = db_->read([&](db::Connection& c) { return get_setting_flag(c, key, dflt); });
    EXPECT_TRUE(r) << r.error().display();
    // On a failed read this gives the opposite of the default, so an error cannot pass for a
    // missing key.
    return r.value_or(!dflt);
  }
  SmartFolderIcons icons() {
    auto r = load_smart_folder_icons(*db_);
    EXPECT_TRUE(r) << r.error().display();
    return r.value_or(SmartFolderIcons{});
  }

  // Members are destroyed in reverse order, so db_ gives up its hold on the library before the
  // directory object goes. Keep this one declared first.
  testing::TempDir dir_;
  std::shared_ptr<LibraryDb> db_;
};

// The default counts only while the key is not stored. Once any text is there, even an empty one,
// the default is ignored, which is why each stored value is read with both defaults.
TEST_F(SettingsTest, FlagIsTrueOnlyForExactlyOne) {
  for (bool dflt : {false, true}) EXPECT_EQ(flag("xmp_read", dflt), dflt);
  struct Case {
    std::string stored;
    bool want;
  };
  for (const auto& c : std::vector<Case>{
           {"1", true}, {"0", false}, {"true", false}, {" 1", false}, {"", false}, {"1 ", false}, {"01", false}}) {
    put("xmp_write", c.stored);
    EXPECT_EQ(flag("xmp_write", true), c.want) << "'" << c.stored << "'";
    EXPECT_EQ(flag("xmp_write", false), c.want) << "'" << c.stored << "'";
  }
}

TEST_F(SettingsTest, TextReaderTellsEmptyFromMissing) {
  EXPECT_EQ(text("auto_import_folder"), std::nullopt);
  put("auto_import_folder", "");
  EXPECT_EQ(text("auto_import_folder"), "");
  put("auto_import_folder", "/home/me/Pictures");
  EXPECT_EQ(text("auto_import_folder"), "/home/me/Pictures");
}

// Icon 12 is stored first, yet 3 comes first in the text. Storing an icon for 3 again replaces its
// entry and leaves the other alone.
TEST_F(SettingsTest, IconsAreStoredInNumericOrderOfIds) {
  ASSERT_TRUE(store_smart_folder_icon(*db_, 12, "Star"));
  ASSERT_TRUE(store_smart_folder_icon(*db_, 3, "Camera"));
  EXPECT_EQ(text("smart_folder_icons"), R"({"3":"Camera","12":"Star"})");
  EXPECT_EQ(icons(), (SmartFolderIcons{{3, "Camera"}, {12, "Star"}}));
  ASSERT_TRUE(store_smart_folder_icon(*db_, 3, "Heart"));
  EXPECT_EQ(text("smart_folder_icons"), R"({"3":"Heart","12":"Star"})");
}

// Passing nullopt removes the entry, but the setting itself stays as "{}" instead of going
// missing.
TEST_F(SettingsTest, ClearingTheOnlyIconLeavesAnEmptyObject) {
  ASSERT_TRUE(store_smart_folder_icon(*db_, 12, "Star"));
  ASSERT_TRUE(store_smart_folder_icon(*db_, 12, std::nullopt));
  EXPECT_EQ(text("smart_folder_icons"), "{}");
  EXPECT_TRUE(icons().empty());
}

TEST_F(SettingsTest, MissingSmartFolderIsRefusedAndNothingChanges) {
  ASSERT_TRUE(store_smart_folder_icon(*db_, 12, "Star"));
  auto r = store_smart_folder_icon(*db_, 77, "Camera");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::InvalidArgument));
  EXPECT_EQ(r.error().display(), "invalid argument: smart folder 77 not found");
  EXPECT_EQ(text("smart_folder_icons"), R"({"12":"Star"})");
}

// Loading does not compare the ids with the smart_folders table, so 3 is still returned after its
// row is gone. Storing an icon for 20 rewrites the object and drops 3 at the same time.
TEST_F(SettingsTest, EntriesOfDeletedFoldersStayUntilTheNextStore) {
  ASSERT_TRUE(store_smart_folder_icon(*db_, 3, "Camera"));
  ASSERT_TRUE(store_smart_folder_icon(*db_, 12, "Star"));
  sql("DELETE FROM smart_folders WHERE id=3");
  EXPECT_EQ(icons(), (SmartFolderIcons{{3, "Camera"}, {12, "Star"}}));
  ASSERT_TRUE(store_smart_folder_icon(*db_, 20, "Bolt"));
  EXPECT_EQ(text("smart_folder_icons"), R"({"12":"Star","20":"Bolt"})");
}

// Unusable text counts as no icons, not as an error, and the next store starts from an empty map.
// The samples are an array, a cut-off object, empty text, a value that is no string and a key that
// is no number.
TEST_F(SettingsTest, UnreadableStoredIconsReadAsEmptyAndAreReplaced) {
  for (std::string stored : {"[1,2]", "{\"3\":", "", "{\"3\":7}", "{\"x\":\"Star\"}"}) {
    // The store at the end of each round leaves valid JSON, so the bad text has to be put in anew.
    put("smart_folder_icons", stored);
    EXPECT_TRUE(icons().empty()) << stored;
    ASSERT_TRUE(store_smart_folder_icon(*db_, 12, "Star"));
    EXPECT_EQ(text("smart_folder_icons"), R"({"12":"Star"})");
  }
}

// The limit is 64 characters: 64 of four bytes each, 256 bytes in all, are accepted, and one more
// "a" is refused. Empty names and invalid UTF-8 are refused too, such as "ab\xC3", which ends
// inside a two-byte character.
TEST_F(SettingsTest, IconNameLengthCountsCharactersNotBytes) {
  std::string longest;
  for (int i = 0; i < 64; ++i) longest += "\xF0\x9F\x93\xB7";  // U+1F4F7, four bytes each
  ASSERT_TRUE(store_smart_folder_icon(*db_, 3, longest));
  EXPECT_EQ(icons().at(3), longest);

  for (const std::string& bad : {longest + "a", std::string(), std::string("\xFF"), std::string("ab\xC3")}) {
    auto r = store_smart_folder_icon(*db_, 3, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "invalid argument: bad icon name");
  }
  // A bad name is refused before the folder is looked up.
  EXPECT_EQ(store_smart_folder_icon(*db_, 999, "").error().display(), "invalid argument: bad icon name");
  // None of the refused names replaced the stored one.
  EXPECT_EQ(icons().at(3), longest);
}

TEST(StringIntMapJson, ReadsObjectsOfDecimalKeys) {
  using Map = std::map<std::int64_t, std::string>;
  struct Case {
    std::string text;
    Map want;
  };
  const std::vector<Case> cases = {
      {"{}", {}},
      {" \t\r\n{ \"3\" : \"a\" ,\"-12\":\"b\"}\n ", {{-12, "b"}, {3, "a"}}},
      {R"({"1":"a","1":"b"})", {{1, "b"}}},
      // Keys that differ as text but name the same id: the later one wins.
      {R"({"01":"a","1":"b"})", {{1, "b"}}},
      {R"({"1":"b","01":"a"})", {{1, "a"}}},
      {R"({"1":"a","01":"b","1":"c"})", {{1, "c"}}},
      {R"({"-0":"z"})", {{0, "z"}}},
      {R"({"9223372036854775807":"max","-9223372036854775808":"min"})", {{INT64_MIN, "min"}, {INT64_MAX, "max"}}},
      {R"({"5":"\u00e9\n\"q\""})", {{5, "\xC3\xA9\n\"q\""}}},
  };
  for (const auto& c : cases) {
    auto r = core_json_read_string_int_map(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error().display();
    EXPECT_EQ(*r, c.want) << c.text;
  }
}

// The input must be exactly one object with string values and plain decimal keys. A plus sign,
// spaces, fractions, exponents and hex in a key are refused, and so is 9223372036854775808, one
// above the largest 64-bit value.
TEST(StringIntMapJson, RefusesEverythingElse) {
  for (std::string bad : {"",
                          " ",
                          "[]",
                          "null",
                          "\"{}\"",
                          "{",
                          "{}}",
                          "{} x",
                          "{},",
                          R"({"1":"a",})",
                          R"({"1":2})",
                          R"({"1":null})",
                          R"({"1":{}})",
                          R"({"1":["a"]})",
                          R"({"a":"x"})",
                          R"({"":"x"})",
                          R"({"-":"x"})",
                          R"({"+1":"x"})",
                          R"({" 1":"x"})",
                          R"({"1 ":"x"})",
                          R"({"1.0":"x"})",
                          R"({"1e3":"x"})",
                          R"({"0x10":"x"})",
                          R"({"9223372036854775808":"x"})",
                          "{\"1\":\"a\"} // note",
                          "{\"1\":\"\xFF\"}"}) {
    auto r = core_json_read_string_int_map(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Json)) << bad;
  }
}

// Columns count from the start of the current line and point at the last character read: column 10
// is the final "l" of null, column 12 the closing quote of the key "a", and column 8 the end of
// the cut-off text.
TEST(StringIntMapJson, FailureSaysWhatAndWhere) {
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "json: invalid type: sequence, expected a map at line 1 column 0"},
      {"{\n \"1\": null}", "json: invalid type: null, expected a string at line 2 column 10"},
      {R"({"1":"a","a":"x"})", "json: invalid map key \"a\", expected i64 at line 1 column 12"},
      {R"({"1":"a")", "json: EOF while parsing an object at line 1 column 8"},
  };
  for (const auto& [text, want] : cases) {
    auto r = core_json_read_string_int_map(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().display(), want) << text;
  }
}

TEST(StringIntMapJson, WritesCompactObjectInKeyOrder) {
  EXPECT_EQ(core_json_write_string_int_map({}), "{}");
  const std::map<std::int64_t, std::string> m = {{12, "Star"}, {3, "Camera"}, {-4, "a\"b\\c\n\x01/\xC3\xA9"}};
  const std::string text = core_json_write_string_int_map(m);
  // Quotes, backslashes and control characters are escaped, while the slash and the UTF-8 bytes
  // are written as they are. The literal is split because a raw string would not turn \xC3\xA9
  // into bytes.
  EXPECT_EQ(text, R"({"-4":"a\"b\\c\n\u0001/)"
                  "\xC3\xA9"
                  R"(","3":"Camera","12":"Star"})");
  EXPECT_EQ(core_json_read_string_int_map(text).value(), m);
}

}  // namespace
}  // namespace marlun
