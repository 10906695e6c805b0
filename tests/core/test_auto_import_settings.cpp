/*
 * Checks how the three auto-import settings travel between `AutoImportSettings` and text rows in
 * the settings table. `load_ok` reads through the code under test, while `stored` looks at the raw
 * row, so a mistake made alike in saving and loading still shows. The tests cover missing rows,
 * round trips, unexpected text, and a save that fails part way.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/scan/auto_import_settings.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;
using marlun::testing::TestLibrary;

namespace {

AutoImportSettings load_ok(TestLibrary& lib) {
  auto r = load_auto_import_settings(*lib.db);
  EXPECT_TRUE(r) << r.error().display();
  return r ? *r : AutoImportSettings{};
}

// The inner SELECT is wrapped in an outer one so that a row always comes back. A missing key then
// reads as NULL, thus nullopt, and stays distinct from a stored empty string.
std::optional<std::string> stored(TestLibrary& lib, std::string_view key) {
  return lib.scalar<std::optional<std::string>>(fmt::format("SELECT (SELECT value FROM settings WHERE key='{}')", key));
}

}  // namespace

// With no rows stored, import is off and there is no folder, but the notice is on.
TEST(AutoImportSettings, NewLibraryReadsOffWithNotice) {
  TestLibrary lib;
  EXPECT_EQ(load_ok(lib), (AutoImportSettings{false, std::nullopt, true}));
}

// The cases share one library, so each save must overwrite the rows of the one before. No folder
// is stored as an empty string and must read back as nullopt, not as an empty path.
TEST(AutoImportSettings, SavedAsTextAndReadBack) {
  struct Case {
    AutoImportSettings settings;
    const char *enabled, *folder, *notify;
  } cases[] = {
      {{true, std::nullopt, false}, "1", "", "0"},
      {{false, "/home/u/Inbox", true}, "0", "/home/u/Inbox", "1"},
      {{true, "/srv/ảnh mới", true}, "1", "/srv/ảnh mới", "1"},
  };
  TestLibrary lib;
  for (const auto& c : cases) {
    auto saved = save_auto_import_settings(*lib.db, c.settings);
    ASSERT_TRUE(saved) << saved.error().display();
    EXPECT_EQ(stored(lib, kAutoImportEnabledKey), c.enabled);
    EXPECT_EQ(stored(lib, kAutoImportFolderKey), c.folder);
    EXPECT_EQ(stored(lib, kAutoImportNotifyKey), c.notify);
    EXPECT_EQ(load_ok(lib), c.settings);
  }
}

// A missing notify row means on, yet any text other than "1" means off, so "yes" reads as false.
// For enabled, " 1" with a leading space is not accepted either.
TEST(AutoImportSettings, OnlyTheTextOneIsOn) {
  struct Case {
    std::optional<std::string> enabled, folder, notify;
    AutoImportSettings read;
  } cases[] = {
      {"true", std::nullopt, "yes", {false, std::nullopt, false}},
      {"1", "", std::nullopt, {true, std::nullopt, true}},
      {" 1", "/x", "0", {false, "/x", false}},
      {"", std::nullopt, "1", {false, std::nullopt, true}},
  };
  for (const auto& c : cases) {
    // A new library per case, so that a key the case leaves out really has no row.
    TestLibrary lib;
    auto put = [&](const char* key, const std::optional<std::string>& value) {
      // No value means no row at all, which is a different case from an empty string.
      if (!value) return;
      auto r = lib.db->write([&](db::Connection& conn) {
        return conn.execute("INSERT INTO settings(key,value) VALUES(?,?)", key, *value);
      });
      ASSERT_TRUE(r) << r.error().display();
    };
    put(kAutoImportEnabledKey, c.enabled);
    put(kAutoImportFolderKey, c.folder);
    put(kAutoImportNotifyKey, c.notify);
    EXPECT_EQ(load_ok(lib), c.read) << c.enabled.value_or("-");
  }
}

TEST(AutoImportSettings, FailedSaveLeavesTheOldRows) {
  TestLibrary lib;
  // The rows must exist first: the trigger below fires on UPDATE, so it would miss a save that
  // only inserts.
  ASSERT_TRUE(save_auto_import_settings(*lib.db, {true, "/old", true}));
  // The last of the three writes fails: the first two must not stay.
  lib.sql(
      fmt::format("CREATE TEMP TRIGGER no_notify BEFORE UPDATE ON settings WHEN NEW.key='{}' "
                  "BEGIN SELECT RAISE(ABORT, 'refused'); END",
                  kAutoImportNotifyKey));
  auto r = save_auto_import_settings(*lib.db, {false, "/new", false});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite));
  // All three values are the old ones, though the enabled and folder writes had gone through
  // before the refusal.
  EXPECT_EQ(load_ok(lib), (AutoImportSettings{true, "/old", true}));
  // The writer is usable again: no transaction was left open.
  lib.sql("DROP TRIGGER no_notify");
  ASSERT_TRUE(save_auto_import_settings(*lib.db, {false, "/new", false}));
  EXPECT_EQ(load_ok(lib), (AutoImportSettings{false, "/new", false}));
}
