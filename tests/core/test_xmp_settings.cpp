// The two XMP switches as the library stores and reads them.
#include <gtest/gtest.h>

#include "core/xmp/xmp_settings.hpp"
#include "tests/support/library_fixture.hpp"

namespace marlun {
namespace {

using testing::TestLibrary;

// The first member is reading and the second writing, so a library nobody has configured takes in
// sidecars but does not write any.
TEST(XmpSettings, ANewLibraryReadsSidecarsAndWritesNone) {
  TestLibrary lib;
  auto s = load_xmp_settings(*lib.db);
  ASSERT_TRUE(s) << s.error().display();
  EXPECT_EQ(*s, (XmpSettings{true, false}));
}

// Reading is on in a new library, yet a stored "true" or "01" turns it off: the text is compared
// exactly, with no trimming or number parsing. Both keys get the same text, so both switches must
// agree.
TEST(XmpSettings, OnlyTheStoredTextOneIsOn) {
  struct Case {
    const char* stored;
    bool on;
  };
  const Case cases[] = {{"1", true},   {"0", false}, {"true", false}, {"yes", false},
                        {"01", false}, {"", false},  {" 1", false},   {"1 ", false}};
  for (const Case& c : cases) {
    // A new library for each case lets the plain INSERT add both keys without meeting rows from
    // the case before.
    TestLibrary lib;
    auto stored = lib.db->write([&](db::Connection& conn) -> Status {
      TRY(conn.execute("INSERT INTO settings(key,value) VALUES('xmp_read',?),('xmp_write',?)", c.stored, c.stored));
      return {};
    });
    ASSERT_TRUE(stored) << stored.error().display();
    auto s = load_xmp_settings(*lib.db);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ(*s, (XmpSettings{c.on, c.on})) << "'" << c.stored << "'";
  }
}

TEST(XmpSettings, StoringWritesBothKeysAsOneOrZero) {
  TestLibrary lib;
  for (const XmpSettings want :
       {XmpSettings{false, true}, XmpSettings{true, true}, XmpSettings{false, false}, XmpSettings{true, false}}) {
    ASSERT_TRUE(store_xmp_settings(*lib.db, want));
    EXPECT_EQ(lib.text("SELECT value FROM settings WHERE key='xmp_read'"), want.read ? "1" : "0");
    EXPECT_EQ(lib.text("SELECT value FROM settings WHERE key='xmp_write'"), want.write ? "1" : "0");
    // All four pairs go into the same library, so later rounds overwrite earlier ones. A count of
    // 2 shows that the rows were replaced and not added again.
    EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM settings WHERE key IN ('xmp_read','xmp_write')"), 2);
    auto back = load_xmp_settings(*lib.db);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, want);
  }
}

TEST(XmpSettings, AFailedStoreChangesNeitherKey) {
  TestLibrary lib;
  // Puts both rows in place first, because the trigger below fires on updates and not on inserts.
  ASSERT_TRUE(store_xmp_settings(*lib.db, XmpSettings{true, false}));
  // A trigger of the writer connection alone, never stored in the file, refuses the second key.
  lib.sql(
      "CREATE TEMP TRIGGER refuse_write BEFORE UPDATE ON main.settings WHEN NEW.key = 'xmp_write' "
      "BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
  auto stored = store_xmp_settings(*lib.db, XmpSettings{false, true});
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().display().find("disk says no"), std::string::npos) << stored.error().display();
  auto back = load_xmp_settings(*lib.db);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (XmpSettings{true, false})) << "the first key was rolled back";
}

TEST(XmpSettings, TheJsonFormTakesAnObjectWithBothKeysOrAPair) {
  struct Case {
    const char* json;
    bool ok;
    XmpSettings want;
  };
  // An object needs both keys, in either order, and unknown keys are ignored; a pair is read as
  // [read, write]. Values must be real booleans: the number 1 is refused here although the text
  // "1" means on in the database. For refused input the last column is not looked at.
  const Case cases[] = {
      {R"({"read":false,"write":true})", true, {false, true}},
      {R"({"write":true,"read":true,"colour":1})", true, {true, true}},
      {R"([true,false])", true, {true, false}},
      {R"({"read":true})", false, {}},
      {R"({"write":true})", false, {}},
      {R"({"read":1,"write":true})", false, {}},
      {R"([true])", false, {}},
      {R"(null)", false, {}},
  };
  for (const Case& c : cases) {
    auto value = json::parse_value(c.json);
    ASSERT_TRUE(value) << c.json;
    auto got = json::Codec<XmpSettings>::read(*value, json::Source());
    EXPECT_EQ(got.has_value(), c.ok) << c.json;
    if (got && c.ok) {
      EXPECT_EQ(*got, c.want) << c.json;
    }
  }
  // Writing uses the object form, although reading takes a pair too.
  EXPECT_EQ(json::to_json(XmpSettings{true, false}), R"({"read":true,"write":false})");
}

}  // namespace
}  // namespace marlun
