#include "app/runtime/library_registry.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

TEST(LibraryRegistrySave, WritesTheDocumentFormatAndReadsBack) {
  TempDir tmp;
  records::Registry reg;
  reg.current = tmp / "libraries/Trip.sqlite";
  reg.libraries = {{"Marlun", tmp / "library.sqlite"}, {"Trip \"A\"", tmp / "libraries/Trip.sqlite"}};
  ASSERT_TRUE(save_library_registry(tmp.path(), reg));
  const std::string want = "{\n  \"current\": \"" + (tmp / "libraries/Trip.sqlite").string() +
                           "\",\n  \"libraries\": [\n    {\n      \"name\": \"Marlun\",\n      \"path\": \"" +
                           (tmp / "library.sqlite").string() +
                           "\"\n    },\n    {\n      \"name\": \"Trip \\\"A\\\"\",\n      \"path\": \"" +
                           (tmp / "libraries/Trip.sqlite").string() + "\"\n    }\n  ]\n}";
  EXPECT_EQ(read_file(tmp / "libraries.json"), want);
  EXPECT_FALSE(fs::exists(tmp / "libraries.json.tmp"));
  EXPECT_EQ(load_library_registry(tmp.path()), reg);
}

TEST(LibraryRegistrySave, EmptyListAndNoCurrent) {
  auto text = registry_to_json_text(records::Registry{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"current\": null,\n  \"libraries\": []\n}");
}

TEST(LibraryRegistrySave, PathThatIsNotUtf8FailsBeforeTouchingTheFile) {
  TempDir tmp;
  write_file(tmp / "libraries.json", "old");
  records::Registry reg;
  reg.libraries = {{"Bad", tmp / "libraries/\xff.sqlite"}};
  EXPECT_FALSE(save_library_registry(tmp.path(), reg));
  EXPECT_EQ(read_file(tmp / "libraries.json"), "old");
  EXPECT_FALSE(fs::exists(tmp / "libraries.json.tmp"));
}

TEST(LibraryRegistryLoad, CurrentNamingNoListedLibraryFallsBackToTheDefault) {
  TempDir tmp;
  write_file(tmp / "libraries.json",
             R"({"current":")" + (tmp / "libraries/Gone.sqlite").string() + R"(","libraries":[]})");
  const auto reg = load_library_registry(tmp.path());
  ASSERT_EQ(reg.libraries.size(), 1u);
  EXPECT_EQ(reg.current, tmp / "library.sqlite");
  const auto listed = list_library_entries(reg);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Marlun");
  EXPECT_TRUE(listed[0].current);
  EXPECT_EQ(listed[0].key, library_key_for_path(tmp / "library.sqlite"));
}

TEST(LibraryRegistryList, EveryEntryOfTheCurrentPathIsCurrent) {
  records::Registry reg;
  reg.current = "/d/libraries/a.sqlite";
  reg.libraries = {{"A", "/d/libraries/a.sqlite"}, {"B", "/d/libraries//./a.sqlite"}, {"C", "/d/libraries/c.sqlite"}};
  const auto listed = list_library_entries(reg);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[0].current);
  EXPECT_TRUE(listed[1].current);
  EXPECT_FALSE(listed[2].current);
  EXPECT_EQ(listed[0].key, listed[1].key);
}

TEST(LibraryNames, Sanitize) {
  const std::pair<std::string, std::string> ok[] = {
      {"  ..My:Lib*  ", "MyLib"},
      {"Ảnh cưới", "Ảnh cưới"},
      {"a\x01\x7f"
       "b\xc2\x85"
       "c",
       "abc"},
      {"\xe2\x80\x83Trip\xe2\x80\x83", "Trip"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {std::string(70, '*') + "ok", "ok"},
  };
  for (const auto& [raw, want] : ok) {
    auto got = sanitize_library_name(raw);
    ASSERT_TRUE(got) << raw;
    EXPECT_EQ(*got, want) << raw;
  }
  for (std::string raw : {"", " . . ", "...", "<>|", "  \t "}) {
    auto got = sanitize_library_name(raw);
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error(), "Tên kho ảnh không hợp lệ");
  }
}

TEST(LibraryNames, AddEntryRefusesTakenNamesAndExistingFiles) {
  TempDir tmp;
  std::vector<records::Registry::Entry> entries = {{"MyLib", tmp / "libraries/MyLib.sqlite"}, {"Ảnh", "/x"}};
  auto taken = add_library_entry(tmp.path(), entries, " mylib ");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Đã có kho ảnh tên \"mylib\"");

  auto other_case = add_library_entry(tmp.path(), entries, "ảnh");  // only ASCII letters fold
  ASSERT_TRUE(other_case) << other_case.error();
  EXPECT_EQ(other_case->second, tmp / "libraries/ảnh.sqlite");
  EXPECT_TRUE(fs::is_directory(tmp / "libraries"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.back().name, "ảnh");

  write_file(tmp / "libraries/Loose.sqlite", "");
  auto file_there = add_library_entry(tmp.path(), entries, "Loose");
  ASSERT_FALSE(file_there);
  EXPECT_EQ(file_there.error(), "Đã có file kho ảnh \"Loose\"");
  EXPECT_EQ(entries.size(), 3u);

  records::Registry reg{std::nullopt, entries};
  EXPECT_TRUE(is_library_name_taken(reg, tmp / "libraries", "MYLIB"));
  EXPECT_TRUE(is_library_name_taken(reg, tmp / "libraries", "Loose"));
  EXPECT_FALSE(is_library_name_taken(reg, tmp / "libraries", "Fresh"));
}

TEST(LibraryFiles, OnlyALibraryFileIsAdopted) {
  TempDir tmp;
  write_file(tmp / "notes.sqlite", "just text, not a database at all....................................");
  EXPECT_FALSE(check_library_file(tmp / "notes.sqlite"));
  {
    auto c = db::Connection::open((tmp / "empty.sqlite").string(), kWriterOpenFlags);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch("CREATE TABLE t(x); PRAGMA user_version=3;"));
  }
  auto other_db = check_library_file(tmp / "empty.sqlite");
  ASSERT_FALSE(other_db);
  EXPECT_EQ(other_db.error(), "invalid argument: not a Marlun Studio library");
  ASSERT_TRUE(open_library(tmp / "real.sqlite"));
  EXPECT_TRUE(check_library_file(tmp / "real.sqlite"));
  EXPECT_FALSE(check_library_file(tmp / "missing.sqlite"));
  EXPECT_FALSE(fs::exists(tmp / "missing.sqlite"));
}

}  // namespace
}  // namespace marlun::app
