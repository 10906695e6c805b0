/*
 * Drives the maintenance commands on libraries: listing library files, adopting a picked file,
 * emptying the image caches and storing smart-folder icons. The LibraryTools fixture opens a
 * default library and writes a registry that names it; its tests then place files in the libraries
 * folder or elsewhere, call the command, and compare its answer with the registry and the disk. A
 * picked file takes one of three ways: already registered, registered in place, or copied under a
 * free name. The icon tests and the last test go through the command dispatcher, so they also
 * check the JSON answers, and the icon tests the events as well.
 */
#include "app/commands/maintenance/library_tools.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/runtime/library_registry.hpp"
#include "core/database/library_db.hpp"
#include "core/database/settings.hpp"
#include "core/database/sqlite.hpp"
#include "decode/thumbs/cache_prune.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/app/no_volumes.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::write_file;

using marlun::testing::kNoVolumes;

// Leaves a real library on disk, with its parent folders, and drops the handle on return. A
// failing ASSERT ends only this helper, not the calling test.
void make_library(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto db = open_library(path);
  ASSERT_TRUE(db) << db.error().display();
}

// An SQLite file that is no library: one table of its own, user version 0.
void make_plain_sqlite(const fs::path& path) {
  fs::create_directories(path.parent_path());
  auto c = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("CREATE TABLE notes(x TEXT); INSERT INTO notes VALUES('kept');"));
}

void set_user_version(const fs::path& path, int version) {
  auto c = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch("PRAGMA user_version=" + std::to_string(version)));
}

// What a refused file must keep. The value -1 means "could not be read" and stays distinct from 0,
// the user version of a fresh SQLite file.
struct FileShape {
  std::int64_t user_version = -1;
  std::int64_t tables = -1;
};

// Read-only, so that measuring neither changes the file nor creates a missing one. A path that
// cannot be opened or queried gives -1 and compares equal before and after.
FileShape shape_of(const fs::path& path) {
  auto c = db::Connection::open(path.string(), SQLITE_OPEN_READONLY);
  if (!c) return {};
  return {c->query_scalar<std::int64_t>("PRAGMA user_version").value_or(-1),
          c->query_scalar<std::int64_t>("SELECT COUNT(*) FROM sqlite_master WHERE type='table'").value_or(-1)};
}

// Tells a replaced file from an untouched one: writing the same bytes to a new file and renaming
// it over the old one changes the inode but not the content. Returns 0 when stat fails.
ino_t inode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A data folder with its default library open and registered.
class LibraryTools : public ::testing::Test {
 protected:
  // The library file has to exist before the state is built on it. The session gets the key of the
  // same path that the registry then names as current.
  void SetUp() override {
    auto db = open_library(data_ / "library.sqlite");
    ASSERT_TRUE(db);
    AppStateParts parts;
    parts.data_dir = data_.path();
    parts.library = marlun::testing::test_session(*db, library_key_for_path(data_ / "library.sqlite"));
    state_ = std::make_unique<AppState>(std::move(parts));
    register_entries({});
  }

  fs::path libs() const { return data_ / "libraries"; }

  // The default library first, then `more`.
  void register_entries(std::vector<records::Registry::Entry> more) {
    // Builds the whole registry anew, so a second call replaces the entries of the first. It
    // creates no library files; an entry may name a file that does not exist.
    records::Registry reg;
    reg.current = data_ / "library.sqlite";
    reg.libraries.push_back({"Marlun", data_ / "library.sqlite"});
    for (auto& e : more) reg.libraries.push_back(std::move(e));
    ASSERT_TRUE(save_library_registry(data_.path(), reg));
  }

  // Reads libraries.json again from disk, so a change held only in memory would not show.
  std::vector<std::string> registered_names() const {
    std::vector<std::string> out;
    for (const auto& e : load_library_registry(data_.path()).libraries) out.push_back(e.name);
    return out;
  }

  // Members are destroyed in reverse order, so state_ goes before the two folders its files live
  // in.
  TempDir data_;
  TempDir elsewhere_;
  std::unique_ptr<AppState> state_;
};

TEST(LibraryDbFileName, TheRulesOfAName) {
  // The extension must be exactly .sqlite in lower case. A name that is valid text may not start
  // with a dot or with a lower-case backup- either, so Backup-2024.sqlite passes.
  const struct {
    const char* path;
    bool ok;
  } cases[] = {
      {"/d/Trip.sqlite", true},
      {"/d/Trip.SQLITE", false},
      {"/d/Trip.Sqlite", false},
      {"/d/.Trip.sqlite", false},
      {"/d/.sqlite", false},  // a leading dot only: no extension
      {"/d/backup-2024.sqlite", false},
      {"/d/Backup-2024.sqlite", true},
      {"/d/Trip.sqlite.bak", false},
      {"/d/Trip", false},
      {"/d/..", false},
      {"/d/a.b.sqlite", true},
      {"/d/\xff.sqlite", true},         // not text: the extension alone decides
      {"/d/backup-\xff.sqlite", true},  // nor is the prefix read
      {"/d/.\xff.sqlite", true},
      {"/d/\xff.SQLITE", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_library_db_file_name(c.path), c.ok) << c.path;
}

// Candidates are the cleaned base name, then the name with 2, 3 and so on. Each is compared with
// the registry ignoring case and, when a folder is given, with the files in it.
TEST(UniqueLibraryName, FirstFreeCandidate) {
  TempDir folder;
  write_file(folder / "Fresh.sqlite", "");
  write_file(folder / "Trip 2.sqlite", "");
  records::Registry reg;
  reg.libraries = {
      {"Marlun", "/d/library.sqlite"}, {"TRIP", "/d/libraries/a.sqlite"}, {"trip 3", "/d/libraries/b.sqlite"}};
  // The result keeps the spelling that was asked for: "marlun" collides with "Marlun" and becomes
  // "marlun 2". "Trip" with the folder passes over TRIP, the file Trip 2 and the entry trip 3, and
  // ends at 4.
  const struct {
    const char* base;
    bool with_folder;
    std::string want;
  } cases[] = {
      {"New", true, "New"},       {"  New  ", true, "New"},  {"marlun", false, "marlun 2"},
      {"Trip", false, "Trip 2"},  {"Trip", true, "Trip 4"},   // 2 is a file, 3 an entry
      {"Fresh", true, "Fresh 2"}, {"Fresh", false, "Fresh"},  // only the registry counts
      {"a/b", true, "ab"},
  };
  for (const auto& c : cases) {
    auto got = unique_library_name(reg, c.base, c.with_folder ? std::optional(folder.path()) : std::nullopt);
    ASSERT_TRUE(got) << c.base << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.base;
  }
  EXPECT_EQ(unique_library_name(reg, "...", std::nullopt).error(), "Tên kho ảnh không hợp lệ");
  EXPECT_EQ(unique_library_name(reg, " ", folder.path()).error(), "Tên kho ảnh không hợp lệ");
}

TEST(UniqueLibraryName, AllNineHundredNinetyNineTaken) {
  records::Registry reg;
  reg.libraries.push_back({"Full", "/d/libraries/full.sqlite"});
  // The plain name and the numbers 2 to 999 make 999 candidates, all taken in lower case. Removing
  // the last entry frees exactly one, and the search must reach it.
  for (int n = 2; n <= 999; ++n) reg.libraries.push_back({"full " + std::to_string(n), "/d/libraries/x.sqlite"});
  EXPECT_EQ(unique_library_name(reg, "Full", std::nullopt).error(), "no free library name");
  reg.libraries.pop_back();
  EXPECT_EQ(unique_library_name(reg, "Full", std::nullopt).value(), "Full 999");
}

// ---- library_files ----

TEST_F(LibraryTools, RegisteredRowsThenTheLooseFilesByName) {
  make_library(libs() / "Studio.sqlite");
  register_entries({{"Studio", libs() / "Studio.sqlite"}});
  // Five bytes are no database, yet four of these are listed: rows are chosen by file name and the
  // content is not opened. The backup, the hidden file, the upper-case extension and the text file
  // stay out.
  for (const char* name : {"b.sqlite", "A.sqlite", "c.sqlite", "Édith.sqlite", "backup-x.sqlite", ".hidden.sqlite",
                           "UP.SQLITE", "notes.txt"})
    write_file(libs() / name, "12345");
  // A folder with a fitting name must not appear as a library.
  fs::create_directories(libs() / "folder.sqlite");
  // Sets a known time, milliseconds included, so the row can be compared whole. from_sys is needed
  // because the file clock may count from another epoch than the system clock.
  fs::last_write_time(libs() / "b.sqlite",
                      std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::milliseconds>(
                          std::chrono::milliseconds(1'700'000'000'123))));

  const auto rows = list_library_files(*state_);
  std::vector<std::string> names;
  for (const auto& r : rows) names.push_back(r.name);
  // Registered rows keep the registry's order. Studio is in the folder too but is not repeated.
  // The loose files follow with ASCII case ignored, A b c, and É after them.
  EXPECT_EQ(names, (std::vector<std::string>{"Marlun", "Studio", "A", "b", "c", "Édith"}));

  ASSERT_EQ(rows.size(), 6u);
  EXPECT_TRUE(rows[0].current);
  EXPECT_TRUE(rows[0].registered);
  EXPECT_EQ(rows[0].size_bytes, fs::file_size(data_ / "library.sqlite"));
  EXPECT_GT(rows[0].modified_ms, 0);
  EXPECT_FALSE(rows[1].current);
  EXPECT_TRUE(rows[1].registered);
  EXPECT_EQ(rows[1].path, (libs() / "Studio.sqlite").string());
  const LibraryFileEntry b = rows[3];
  // In field order: not current, not registered, 5 bytes, and the time set above.
  EXPECT_EQ(b, (LibraryFileEntry{"b", (libs() / "b.sqlite").string(), false, false, 5, 1'700'000'000'123}));
}

TEST_F(LibraryTools, NoLibrariesFolderListsTheRegisteredRowsOnly) {
  // The fixture never made a libraries folder; its absence counts as empty, not as an error.
  const auto rows = list_library_files(*state_);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "Marlun");
  EXPECT_TRUE(rows[0].current);
}

TEST_F(LibraryTools, ARegisteredEntryWhoseFileIsGoneListsZeros) {
  register_entries({{"Gone", libs() / "Gone.sqlite"}});
  const auto rows = list_library_files(*state_);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].name, "Gone");
  // The entry is kept so the user still sees it; size and time fall back to zero when the file
  // cannot be examined.
  EXPECT_EQ(rows[1].size_bytes, 0u);
  EXPECT_EQ(rows[1].modified_ms, 0);
}

// ---- open_library_file ----

TEST_F(LibraryTools, PickingARegisteredFileAgainChangesNothing) {
  make_library(libs() / "Studio.sqlite");
  register_entries({{"Studio", libs() / "Studio.sqlite"}});
  const std::string before = read_file(data_ / "libraries.json");
  // Equal bytes alone would not reveal a rewrite with the same content, so the inode is compared
  // as well.
  const ino_t inode = inode_of(data_ / "libraries.json");
  fs::create_symlink(libs() / "Studio.sqlite", elsewhere_ / "link.sqlite");
  // Four ways to name one file. The first three differ only in spelling, but the symlink lies in
  // another folder and matches only if links are followed.
  for (const fs::path& form : {libs() / "Studio.sqlite", data_ / "libraries/./Studio.sqlite",
                               data_ / "libraries/../libraries//Studio.sqlite", elsewhere_ / "link.sqlite"}) {
    auto got = adopt_library_file(*state_, kNoVolumes, form);
    ASSERT_TRUE(got) << form << ": " << got.error();
    // Key and path are those of the registered entry, not of the path that was picked.
    EXPECT_EQ(*got, (records::LibraryListEntry{library_key_for_path(libs() / "Studio.sqlite"), "Studio",
                                               (libs() / "Studio.sqlite").string(), false}))
        << form;
  }
  auto current = adopt_library_file(*state_, kNoVolumes, data_ / "library.sqlite");
  ASSERT_TRUE(current);
  EXPECT_TRUE(current->current);
  EXPECT_EQ(read_file(data_ / "libraries.json"), before);
  EXPECT_EQ(inode_of(data_ / "libraries.json"), inode);
}

TEST_F(LibraryTools, ALibraryFromElsewhereIsCopiedUnderAFreeName) {
  make_library(elsewhere_ / "library.sqlite");
  make_library(elsewhere_ / "Trip.sqlite");
  // A file named library.sqlite is taken for a default library, so its base name is "Marlun"
  // rather than "library". That name is registered already, which gives "Marlun 2".
  auto marlun = adopt_library_file(*state_, kNoVolumes, elsewhere_ / "library.sqlite");
  ASSERT_TRUE(marlun) << marlun.error();
  EXPECT_EQ(*marlun, (records::LibraryListEntry{library_key_for_path(libs() / "Marlun 2.sqlite"), "Marlun 2",
                                                (libs() / "Marlun 2.sqlite").string(), false}));
  auto trip = adopt_library_file(*state_, kNoVolumes, elsewhere_ / "Trip.sqlite");
  ASSERT_TRUE(trip) << trip.error();
  EXPECT_EQ(trip->name, "Trip");
  EXPECT_EQ(trip->path, (libs() / "Trip.sqlite").string());
  EXPECT_EQ(registered_names(), (std::vector<std::string>{"Marlun", "Marlun 2", "Trip"}));
  // The copy must itself be a library at the present schema version, not just a file with the
  // right name.
  EXPECT_EQ(shape_of(libs() / "Trip.sqlite").user_version, kSchemaVersion);
  // The picked file itself is only read.
  EXPECT_TRUE(fs::exists(elsewhere_ / "Trip.sqlite"));
  // The registry's current library stays.
  EXPECT_EQ(load_library_registry(data_.path()).current, data_ / "library.sqlite");
}

TEST_F(LibraryTools, ALooseFileInTheLibrariesFolderIsRegisteredInPlace) {
  make_library(libs() / "Trip.sqlite");
  make_library(libs() / "Other.sqlite");
  // The name TRIP belongs to Other.sqlite, so the loose Trip.sqlite needs another display name.
  register_entries({{"TRIP", libs() / "Other.sqlite"}});
  auto got = adopt_library_file(*state_, kNoVolumes, libs() / "Trip.sqlite");
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->name, "Trip 2");
  // Only the display name gets a number; the file keeps its own name, so name and file name may
  // differ.
  EXPECT_EQ(got->path, (libs() / "Trip.sqlite").string());
  EXPECT_FALSE(fs::exists(libs() / "Trip 2.sqlite"));
  EXPECT_EQ(registered_names(), (std::vector<std::string>{"Marlun", "TRIP", "Trip 2"}));
}

TEST_F(LibraryTools, NamesThatAreNotRegisteredInPlaceAreCopied) {
  // These lie in the libraries folder but fail the file name rule, so they are handled like files
  // from elsewhere. The copy takes its file name from the cleaned display name, and the original
  // stays beside it.
  const struct {
    const char* file;
    const char* name;
  } cases[] = {
      {"backup-2024.sqlite", "backup-2024 2"},  // its own name is taken by the file itself
      {".hidden.sqlite", "hidden"},
      {"Upper.SQLITE", "Upper"},
  };
  for (const auto& c : cases) {
    make_library(libs() / c.file);
    auto got = adopt_library_file(*state_, kNoVolumes, libs() / c.file);
    ASSERT_TRUE(got) << c.file << ": " << got.error();
    EXPECT_EQ(got->name, c.name) << c.file;
    EXPECT_EQ(got->path, (libs() / (std::string(c.name) + ".sqlite")).string()) << c.file;
    EXPECT_TRUE(fs::exists(libs() / c.file)) << c.file;
  }
}

// What is refused leaves the registry and the picked file as they were.
TEST_F(LibraryTools, RefusedFiles) {
  make_plain_sqlite(elsewhere_ / "notes.sqlite");
  make_plain_sqlite(libs() / "loose.sqlite");
  make_library(elsewhere_ / "newer.sqlite");
  // One version above the app's own, the smallest step that must be refused. It is tried both
  // outside the libraries folder and inside, since copying and registering in place take different
  // ways.
  set_user_version(elsewhere_ / "newer.sqlite", kSchemaVersion + 1);
  make_library(libs() / "newer-here.sqlite");
  set_user_version(libs() / "newer-here.sqlite", kSchemaVersion + 1);
  // The stem of this file is "...", and nothing is left of it after cleaning. The file is a real
  // library, so the name alone is the reason for refusal.
  make_library(elsewhere_ / "....sqlite");
  fs::create_directories(elsewhere_ / "folder.sqlite");
  const std::string newer =
      "database schema version " + std::to_string(kSchemaVersion + 1) + " is newer than this app supports";
  const struct {
    fs::path path;
    std::string error;
  } cases[] = {
      {elsewhere_ / "missing.sqlite", (elsewhere_ / "missing.sqlite").string() + ": not found"},
      {elsewhere_ / "folder.sqlite", (elsewhere_ / "folder.sqlite").string() + ": not found"},
      {elsewhere_ / "notes.sqlite", "invalid argument: not a Marlun Studio library"},
      {libs() / "loose.sqlite", "invalid argument: not a Marlun Studio library"},
      {elsewhere_ / "newer.sqlite", newer},
      {libs() / "newer-here.sqlite", newer},
      {elsewhere_ / "....sqlite", "Tên kho ảnh không hợp lệ"},
  };
  // Taken once before the loop: no case may change the registry, so every case compares with the
  // same text.
  const std::string registry = read_file(data_ / "libraries.json");
  for (const auto& c : cases) {
    // For the missing file both shapes hold -1, so the comparison also works where there is
    // nothing to open.
    const FileShape before = shape_of(c.path);
    auto got = adopt_library_file(*state_, kNoVolumes, c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error(), c.error) << c.path;
    EXPECT_EQ(read_file(data_ / "libraries.json"), registry) << c.path;
    const FileShape after = shape_of(c.path);
    EXPECT_EQ(after.user_version, before.user_version) << c.path;
    EXPECT_EQ(after.tables, before.tables) << c.path;
  }
  // Nothing was copied in.
  std::vector<std::string> in_folder;
  // The filter skips files SQLite may put beside a database, such as those ending in -wal or -shm.
  // Directory order is unspecified, so the names are sorted before comparing.
  for (const auto& e : fs::directory_iterator(libs()))
    if (e.path().extension() == ".sqlite") in_folder.push_back(e.path().filename().string());
  std::sort(in_folder.begin(), in_folder.end());
  EXPECT_EQ(in_folder, (std::vector<std::string>{"loose.sqlite", "newer-here.sqlite"}));
}

TEST_F(LibraryTools, AFileThatCannotBeWrittenIsCopiedButNotOpenedInPlace) {
  make_library(elsewhere_ / "Locked.sqlite");
  ::chmod((elsewhere_ / "Locked.sqlite").c_str(), 0444);
  // Copying needs only read access to the picked file, so mode 0444 is no obstacle.
  auto copied = adopt_library_file(*state_, kNoVolumes, elsewhere_ / "Locked.sqlite");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(copied->name, "Locked");
  EXPECT_EQ(shape_of(libs() / "Locked.sqlite").user_version, kSchemaVersion);

  if (::geteuid() == 0) return;  // the owner of every file writes it anyway
  make_library(libs() / "Frozen.sqlite");
  ::chmod((libs() / "Frozen.sqlite").c_str(), 0444);
  // In place the library itself has to be opened for writing, which fails. Only the prefix is
  // compared, since the rest is SQLite's message, and the entry must not reach the registry.
  auto in_place = adopt_library_file(*state_, kNoVolumes, libs() / "Frozen.sqlite");
  ASSERT_FALSE(in_place);
  EXPECT_TRUE(in_place.error().starts_with("sqlite: ")) << in_place.error();
  EXPECT_EQ(registered_names(), (std::vector<std::string>{"Marlun", "Locked"}));
}

// ---- empty_cache ----

// `entries` files of `bytes` each under sub-folders of `root`, and one fresh temporary file.
void fill_cache(const decode::ImageCache& cache, int entries, std::size_t bytes) {
  // Multiplying by 37 spreads the files: 0, 1 and 2 go to 00, 25 and 4a. As 37 is odd, the first
  // 256 files all get different folders.
  for (int i = 0; i < entries; ++i)
    write_file(cache.root() / fmt::format("{:02x}", i * 37 % 256) / fmt::format("{:016x}-00000000.jpg", i),
               std::string(bytes, 'j'));
  // Stands for a write still in progress. It is not a .jpg and must neither be removed nor
  // counted.
  write_file(cache.root() / "00" / ".x.jpg.1.1.tmp", "partial");
}

TEST(EmptyCache, BothCachesToNothing) {
  // Each cache is tried empty and filled. The last row expects 5 + 4 = 9 files and 5 * 10 + 4 *
  // 1000 = 4050 bytes.
  const struct {
    int thumbs;
    std::size_t thumb_bytes;
    int large;
    std::size_t large_bytes;
  } cases[] = {{0, 0, 0, 0}, {3, 100, 0, 0}, {0, 0, 2, 4096}, {5, 10, 4, 1000}};
  for (const auto& c : cases) {
    TempDir data;
    auto thumbs = decode::prepare_cache_dirs(data / "thumbs");
    auto large = decode::open_image_cache(data / "large");
    ASSERT_TRUE(thumbs && large);
    // The first star unwraps the result, the second the pointer to the cache.
    fill_cache(**thumbs, c.thumbs, c.thumb_bytes);
    fill_cache(**large, c.large, c.large_bytes);
    auto db = open_library(data / "library.sqlite");
    ASSERT_TRUE(db);
    AppStateParts parts;
    parts.data_dir = data.path();
    parts.library = marlun::testing::test_session(*db);
    parts.thumbs = *thumbs;
    parts.large = *large;
    AppState state(std::move(parts));

    auto report = empty_image_caches(state);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->files, static_cast<std::uint64_t>(c.thumbs + c.large));
    // Only the .jpg files count; the 7 bytes of each temporary file are not part of the sum.
    EXPECT_EQ(report->freed_bytes, c.thumbs * c.thumb_bytes + c.large * c.large_bytes);
    for (const fs::path& root : {data / "thumbs", data / "large"}) {
      std::size_t jpgs = 0;
      for (const auto& e : fs::recursive_directory_iterator(root)) jpgs += e.path().extension() == ".jpg";
      EXPECT_EQ(jpgs, 0u);
      EXPECT_TRUE(fs::exists(root / "00" / ".x.jpg.1.1.tmp"));  // fresh: a write may be running
      // The sub-folders remain after emptying, even ff, which no file was put into.
      EXPECT_TRUE(fs::is_directory(root / "ff"));
    }
  }
}

TEST(EmptyCache, AFailingCacheStopsBeforeTheNext) {
  TempDir data;
  auto thumbs = decode::prepare_cache_dirs(data / "thumbs");
  auto large = decode::open_image_cache(data / "large");
  ASSERT_TRUE(thumbs && large);
  // Only the large cache gets images. They show whether the run went on after the thumbnails
  // failed.
  fill_cache(**large, 2, 10);
  // A sub-folder that is a file cannot be listed.
  fs::remove_all(data / "thumbs" / "7f");
  write_file(data / "thumbs" / "7f", "not a folder");
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  AppStateParts parts;
  parts.data_dir = data.path();
  parts.library = marlun::testing::test_session(*db);
  parts.thumbs = *thumbs;
  parts.large = *large;
  AppState state(std::move(parts));
  auto report = empty_image_caches(state);
  ASSERT_FALSE(report);
  EXPECT_TRUE(report.error().starts_with("cache: ")) << report.error();
  std::size_t jpgs = 0;
  for (const auto& e : fs::recursive_directory_iterator(data / "large")) jpgs += e.path().extension() == ".jpg";
  // Both images are still there: thumbnails are emptied first, and the error returns before the
  // large cache is touched.
  EXPECT_EQ(jpgs, 2u);
}

// ---- Smart-folder icons, through the commands ----

class SmartFolderIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    // Setting an icon requires an existing smart folder, so these three ids are the valid ones; 77
    // is used later as an unknown one.
    for (int id : {3, 9, 12})
      lib_.sql(fmt::format("INSERT INTO smart_folders(id,name,is_group,sort_order,created_ms) VALUES({0},'s{0}',0,0,0)",
                           id));
    test_.register_state(marlun::testing::test_session(lib_.db), data_.path());
  }
  std::string stored() {
    auto r = lib_.db->read([](db::Connection& c) { return get_setting_text(c, "smart_folder_icons"); });
    EXPECT_TRUE(r);
    return r && *r ? **r : "<none>";
  }
  // Counts since the fixture was set up, and only events with a null payload, so one sent with
  // other data would be missed and fail the comparison.
  std::size_t changed_events() {
    std::size_t n = 0;
    for (const auto& e : test_.events()) n += e.name == "library-changed" && e.payload == "null";
    return n;
  }

  // Declared before test_ and therefore destroyed after it, so the library outlives the app that
  // uses its session.
  marlun::testing::TestLibrary lib_;
  TempDir data_;
  TestApp test_;
};

TEST_F(SmartFolderIcons, SetReplaceClearAndRefuse) {
  std::string accented;
  // Each é takes two bytes in UTF-8, so this name is 128 bytes long but 64 characters. It is
  // accepted, and one more letter is refused: the limit counts characters.
  for (int i = 0; i < 64; ++i) accented += "é";
  // The steps build on each other; stored is the whole setting after the step, not the change it
  // made. Ids are ordered as numbers, since as text "12" would come before "3". A missing icon
  // clears like null, and blanks are kept, as " Gift " shows.
  const struct {
    std::string args;
    std::string answer;
    std::string stored;
  } steps[] = {
      {R"({"id":3,"icon":"Heart"})", "ok null", R"({"3":"Heart"})"},
      {R"({"id":12,"icon":"Camera"})", "ok null", R"({"3":"Heart","12":"Camera"})"},
      {R"({"id":3,"icon":"Star"})", "ok null", R"({"3":"Star","12":"Camera"})"},
      {R"({"id":9,"icon":null})", "ok null", R"({"3":"Star","12":"Camera"})"},  // had none: still a success
      {R"({"id":12})", "ok null", R"({"3":"Star"})"},
      {R"({"id":9,"icon":")" + accented + R"("})", "ok null", R"({"3":"Star","9":")" + accented + R"("})"},
      {R"({"id":9,"icon":")" + accented + R"(e"})", R"(err "invalid argument: bad icon name")",
       R"({"3":"Star","9":")" + accented + R"("})"},
      {R"({"id":9,"icon":""})", R"(err "invalid argument: bad icon name")",
       R"({"3":"Star","9":")" + accented + R"("})"},
      {R"({"id":77,"icon":"Gem"})", R"(err "invalid argument: smart folder 77 not found")",
       R"({"3":"Star","9":")" + accented + R"("})"},
      {R"({"id":3,"icon":" Gift "})", "ok null", R"({"3":" Gift ","9":")" + accented + R"("})"},
  };
  std::size_t successes = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(test_.call("set_smart_folder_icon", s.args), s.answer) << s.args;
    EXPECT_EQ(stored(), s.stored) << s.args;
    // Each accepted step adds one event, also the fourth, which clears an icon that was never set.
    // Refused steps add none, so the count ends at 7.
    successes += s.answer == "ok null";
    EXPECT_EQ(changed_events(), successes) << s.args;
  }
  EXPECT_EQ(test_.call("smart_folder_icons"), "ok " + stored());
}

TEST_F(SmartFolderIcons, ReadsWithoutPruningAndTheNextSetPrunes) {
  EXPECT_EQ(test_.call("smart_folder_icons"), "ok {}");
  EXPECT_EQ(test_.call("set_smart_folder_icon", R"({"id":9,"icon":"Leaf"})"), "ok null");
  // Removes the row directly, without a command, so nothing has had a chance to drop its icon.
  lib_.sql("DELETE FROM smart_folders WHERE id=9");
  EXPECT_EQ(test_.call("smart_folder_icons"), R"(ok {"9":"Leaf"})");
  EXPECT_EQ(test_.call("set_smart_folder_icon", R"({"id":3,"icon":"Sun"})"), "ok null");
  // Setting an icon for 3 wrote the setting anew and dropped 9, whose folder no longer exists.
  // Reading before that still returned it.
  EXPECT_EQ(test_.call("smart_folder_icons"), R"(ok {"3":"Sun"})");
}

TEST_F(SmartFolderIcons, AnUnreadableValueReadsEmptyAndIsReplaced) {
  // Text that is no JSON, a key that is no number, a value that is no string, and an array where
  // an object belongs. One bad part makes the whole value read as empty.
  for (const char* damaged : {"not json", R"({"x":"Heart"})", R"({"3":5})", "[1,2]"}) {
    // From the second round on the row exists already, so a plain INSERT would fail. The damaged
    // text is an argument, so its braces are not read as format fields.
    lib_.sql(fmt::format("INSERT OR REPLACE INTO settings(key,value) VALUES('smart_folder_icons','{}')", damaged));
    EXPECT_EQ(test_.call("smart_folder_icons"), "ok {}") << damaged;
    EXPECT_EQ(test_.call("set_smart_folder_icon", R"({"id":12,"icon":"Car"})"), "ok null") << damaged;
    EXPECT_EQ(stored(), R"({"12":"Car"})") << damaged;
  }
}

TEST_F(SmartFolderIcons, ArgumentsOfTheWrongShapeAreRefusedBeforeTheBody) {
  // Where an id is a proper number it is 3, an existing folder, or the fractional 1.5, so the
  // refusal concerns the shape of the arguments. Neither a setting nor an event may result.
  for (const char* args : {R"({})", R"({"id":"3","icon":"Heart"})", R"({"id":3,"icon":5})", R"({"id":1.5})"}) {
    const std::string answer = test_.call("set_smart_folder_icon", args);
    EXPECT_TRUE(answer.starts_with("err ")) << args << " -> " << answer;
  }
  EXPECT_EQ(stored(), "<none>");
  EXPECT_EQ(changed_events(), 0u);
}

// ---- The library commands through the dispatcher ----

TEST(LibraryToolCommands, AnswerThroughTheDispatcher) {
  TempDir data;
  TempDir elsewhere;
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db);
  TestApp test;
  test.register_state(marlun::testing::test_session(*db, library_key_for_path(data / "library.sqlite")), data.path());
  make_library(elsewhere / "Trip.sqlite");
  const std::string trip = (data / "libraries/Trip.sqlite").string();
  // The whole answer is compared, field order included. The path is that of the copy in the
  // libraries folder, not of the picked file.
  EXPECT_EQ(
      test.call("open_library_file", R"({"path":")" + (elsewhere / "Trip.sqlite").string() + R"("})"),
      R"(ok {"key":")" + library_key_for_path(trip) + R"(","name":"Trip","path":")" + trip + R"(","current":false})");
  const std::string listed = test.call("library_files");
  EXPECT_TRUE(listed.starts_with(R"(ok [{"name":"Marlun","path":")")) << listed;
  // The expected text stops before the value of sizeBytes, which depends on the database file. The
  // adopted library is listed as registered but not as current.
  EXPECT_NE(listed.find(R"({"name":"Trip","path":")" + trip + R"(","current":false,"registered":true,"sizeBytes":)"),
            std::string::npos)
      << listed;
  EXPECT_EQ(test.call("empty_cache"), R"(ok {"freedBytes":0,"files":0})");
  // A relative path is refused; only the start of the answer is checked, not the wording.
  EXPECT_TRUE(test.call("open_library_file", R"({"path":"relative.sqlite"})").starts_with("err "));
  // No library key is asked for.
  EXPECT_TRUE(test.call("library_files", R"({"lib":"ffffffffffffffff"})").starts_with("ok "));
}

}  // namespace
}  // namespace marlun::app
