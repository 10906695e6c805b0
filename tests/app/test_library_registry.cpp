/*
 * Checks how the list of photo libraries is kept in libraries.json and how it is rebuilt when that
 * file is absent or unreadable. The tests write the file through save_library_registry or by hand,
 * read it back through load_library_registry, and compare names, paths and exact bytes. The rules
 * for names and the check of a candidate library file are tested apart from the registry file.
 * Recovery goes through RegistryChange: begin leaves libraries.json as it was, commit writes it,
 * and a fixed clock makes the names of the kept copies predictable.
 */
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
  // Compared byte for byte: current before libraries, two-space indent, no newline at the end, and
  // the quotes in Trip "A" escaped with a backslash. A change of layout fails here even when the
  // JSON still means the same.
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
  // Both keys are written even with nothing to say. The default library is not added at this
  // stage; that happens on load, as the fallback test further down shows.
  auto text = registry_to_json_text(records::Registry{});
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\n  \"current\": null,\n  \"libraries\": []\n}");
}

TEST(LibraryRegistrySave, PathThatIsNotUtf8FailsBeforeTouchingTheFile) {
  TempDir tmp;
  write_file(tmp / "libraries.json", "old");
  records::Registry reg;
  // The byte FF cannot occur in UTF-8, so this path has no JSON form. The "old" content written
  // above shows whether the failed save reached the file.
  reg.libraries = {{"Bad", tmp / "libraries/\xff.sqlite"}};
  EXPECT_FALSE(save_library_registry(tmp.path(), reg));
  EXPECT_EQ(read_file(tmp / "libraries.json"), "old");
  EXPECT_FALSE(fs::exists(tmp / "libraries.json.tmp"));
}

TEST(LibraryRegistryLoad, CurrentNamingNoListedLibraryFallsBackToTheDefault) {
  TempDir tmp;
  // The list is empty and current points at a library nobody lists. Loading has to repair both:
  // one default entry appears, and current moves to its path.
  write_file(tmp / "libraries.json",
             R"({"current":")" + (tmp / "libraries/Gone.sqlite").string() + R"(","libraries":[]})");
  const auto reg = load_library_registry(tmp.path());
  ASSERT_EQ(reg.libraries.size(), 1u);
  EXPECT_EQ(reg.current, tmp / "library.sqlite");
  const auto listed = list_library_entries(reg);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "Marlun");
  EXPECT_TRUE(listed[0].current);
  // The key is computed from the path, so an entry made up during loading has the same key as one
  // that was saved.
  EXPECT_EQ(listed[0].key, library_key_for_path(tmp / "library.sqlite"));
}

TEST(LibraryRegistryList, EveryEntryOfTheCurrentPathIsCurrent) {
  records::Registry reg;
  reg.current = "/d/libraries/a.sqlite";
  // A and B spell one path in two ways. Nothing here creates a file, so the match cannot depend on
  // the file existing; both rows are current and share one key.
  reg.libraries = {{"A", "/d/libraries/a.sqlite"}, {"B", "/d/libraries//./a.sqlite"}, {"C", "/d/libraries/c.sqlite"}};
  const auto listed = list_library_entries(reg);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_TRUE(listed[0].current);
  EXPECT_TRUE(listed[1].current);
  EXPECT_FALSE(listed[2].current);
  EXPECT_EQ(listed[0].key, listed[1].key);
}

TEST(LibraryNames, Sanitize) {
  // Pairs of raw name and expected name. Surrounding blanks go, including the wide space E2 80 83,
  // as do leading dots, control characters and signs such as : and *. The literal around b is
  // split because \x7fb would be read as one longer escape. The limit of 64 counts what is left
  // after removal: 70 stars followed by "ok" still give "ok".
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
  // Nothing usable is left of these, and an empty result is an error, not an empty name.
  for (std::string raw : {"", " . . ", "...", "<>|", "  \t "}) {
    auto got = sanitize_library_name(raw);
    ASSERT_FALSE(got) << raw;
    EXPECT_EQ(got.error(), "Tên kho ảnh không hợp lệ");
  }
}

TEST(LibraryNames, AddEntryRefusesTakenNamesAndExistingFiles) {
  TempDir tmp;
  std::vector<records::Registry::Entry> entries = {{"MyLib", tmp / "libraries/MyLib.sqlite"}, {"Ảnh", "/x"}};
  // Trimmed to "mylib", which equals the entry "MyLib" when ASCII case is ignored. The message
  // quotes the trimmed name that was asked for, not the stored spelling.
  auto taken = add_library_entry(tmp.path(), entries, " mylib ");
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error(), "Đã có kho ảnh tên \"mylib\"");

  auto other_case = add_library_entry(tmp.path(), entries, "ảnh");  // only ASCII letters fold
  ASSERT_TRUE(other_case) << other_case.error();
  // The libraries folder did not exist until this call, so adding an entry also creates it. The
  // entry goes at the end of the caller's vector; writing the registry is left to the caller.
  EXPECT_EQ(other_case->second, tmp / "libraries/ảnh.sqlite");
  EXPECT_TRUE(fs::is_directory(tmp / "libraries"));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries.back().name, "ảnh");

  // No entry names this file, yet its presence alone blocks the name, and the refused call leaves
  // the vector at three entries.
  write_file(tmp / "libraries/Loose.sqlite", "");
  auto file_there = add_library_entry(tmp.path(), entries, "Loose");
  ASSERT_FALSE(file_there);
  EXPECT_EQ(file_there.error(), "Đã có file kho ảnh \"Loose\"");
  EXPECT_EQ(entries.size(), 3u);

  records::Registry reg{std::nullopt, entries};
  // Taken by an entry in another case, then by a file only, then by neither.
  EXPECT_TRUE(is_library_name_taken(reg, tmp / "libraries", "MYLIB"));
  EXPECT_TRUE(is_library_name_taken(reg, tmp / "libraries", "Loose"));
  EXPECT_FALSE(is_library_name_taken(reg, tmp / "libraries", "Fresh"));
}

TEST(LibraryFiles, OnlyALibraryFileIsAdopted) {
  TempDir tmp;
  write_file(tmp / "notes.sqlite", "just text, not a database at all....................................");
  EXPECT_FALSE(check_library_file(tmp / "notes.sqlite"));
  {
    // The inner scope closes the connection before the file is checked. The result is a sound
    // SQLite database with a non-zero user_version, so neither of these facts is enough to pass
    // for a library.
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
  // Opening with a create flag would have left an empty database behind; a check must not bring
  // the file into being.
  EXPECT_FALSE(fs::exists(tmp / "missing.sqlite"));
}

// ---- The file on disk ----

std::int64_t registry_clock() { return 1'700'000'000'123; }

// Keeps the registry's order, which the tests compare along with the names.
std::vector<std::string> names_of(const records::Registry& reg) {
  std::vector<std::string> out;
  for (const auto& e : reg.libraries) out.push_back(e.name);
  return out;
}

// Uses EXPECT since ASSERT cannot be used in a function that returns a value. When the text is not
// found, the failure is recorded and the input comes back unchanged.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Runs each kind of damage through the same sequence: load, begin without commit, commit, second
// commit, and damage again within the same second.
TEST(LibraryRegistryFile, AnUnreadableFileLosesNoLibraryAndIsKeptBeside) {
  // What the registry would say, with one library besides the default.
  const auto valid_text = [](const fs::path& data) {
    records::Registry reg;
    reg.current = data / "libraries/Trip.sqlite";
    reg.libraries = {{"Marlun", data / "library.sqlite"}, {"Chuyến đi", data / "libraries/Trip.sqlite"}};
    return *registry_to_json_text(reg);
  };
  // The lambdas capture nothing, so they convert to plain function pointers. The last two cases
  // are still well-formed in outline: one has a number as a name, the other has current twice.
  const std::pair<const char*, std::string (*)(const std::string&)> cases[] = {
      {"truncated", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
      {"empty", [](const std::string&) { return std::string(); }},
      {"one wrong type", [](const std::string& t) { return replaced(t, "\"Chuyến đi\"", "7"); }},
      {"duplicate key",
       [](const std::string& t) { return replaced(t, "{\n  \"current\"", "{\"current\":null,\"current\""); }},
  };
  for (const auto& [label, broken] : cases) {
    SCOPED_TRACE(label);
    TempDir tmp;
    ASSERT_TRUE(open_library(tmp / "libraries/Trip.sqlite"));
    // Has the right extension but is no database, so the rebuilt list must leave it out.
    write_file(tmp / "libraries/notes.sqlite", "plain text, not a database of any kind, long enough to be read");
    const std::string text = broken(valid_text(tmp.path()));
    write_file(tmp / "libraries.json", text);

    // Read, the library on disk is still there, under its file's name.
    EXPECT_EQ(names_of(load_library_registry(tmp.path())), (std::vector<std::string>{"Marlun", "Trip"}));
    // A change given up writes nothing.
    ASSERT_TRUE(RegistryChange::begin(tmp.path(), registry_clock));
    EXPECT_EQ(read_file(tmp / "libraries.json"), text);

    {
      auto change = RegistryChange::begin(tmp.path(), registry_clock);
      ASSERT_TRUE(change) << change.error();
      ASSERT_TRUE(add_library_entry(tmp.path(), change->registry.libraries, "New"));
      ASSERT_TRUE(change->commit());
      // The suffix is the clock in whole seconds: 1700000000123 ms becomes 1700000000. The kept
      // copy holds the damaged text unchanged.
      EXPECT_EQ(read_file(tmp / "libraries.json.bad-1700000000"), text);
      EXPECT_EQ(names_of(load_library_registry(tmp.path())), (std::vector<std::string>{"Marlun", "Trip", "New"}));
      // Its own file is readable: a second commit keeps nothing more.
      ASSERT_TRUE(change->commit());
      EXPECT_FALSE(fs::exists(tmp / "libraries.json.bad-1700000000-2"));
    }

    // Broken again within the same second: the next free name.
    write_file(tmp / "libraries.json", text);
    // The clock stands still, so the plain suffix is already in use and -2 follows. The first copy
    // must survive, as the last check shows.
    auto again = RegistryChange::begin(tmp.path(), registry_clock);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->commit());
    EXPECT_EQ(read_file(tmp / "libraries.json.bad-1700000000-2"), text);
    EXPECT_EQ(read_file(tmp / "libraries.json.bad-1700000000"), text);
  }
}

TEST(LibraryRegistryFile, WithoutAFileTheLibrariesOnDiskAreListed) {
  TempDir tmp;
  // Created as B then A, while the expected list is the default first and then A, B: the order
  // comes from the names, not from creation.
  ASSERT_TRUE(open_library(tmp / "libraries/B.sqlite"));
  ASSERT_TRUE(open_library(tmp / "libraries/A.sqlite"));
  const auto reg = load_library_registry(tmp.path());
  EXPECT_EQ(names_of(reg), (std::vector<std::string>{"Marlun", "A", "B"}));
  EXPECT_EQ(reg.current, tmp / "library.sqlite");
  // Nothing to keep when there was no file.
  ASSERT_TRUE(save_library_registry(tmp.path(), reg));
  for (const auto& e : fs::directory_iterator(tmp.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("libraries.json.bad")) << e.path();
  // Once the list exists it is the list: a file it does not name stays out.
  ASSERT_TRUE(open_library(tmp / "libraries/C.sqlite"));
  // C.sqlite is a real library, yet the folder is searched only when the list is absent or
  // unreadable.
  EXPECT_EQ(names_of(load_library_registry(tmp.path())), (std::vector<std::string>{"Marlun", "A", "B"}));
}

}  // namespace
}  // namespace marlun::app
