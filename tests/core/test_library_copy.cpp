/*
 * Exercises copying of a whole library database, copying of ordinary files into a folder under a
 * name that is still free, and removal of a database with its side files. The tests build their
 * files in temporary folders, make the call and read the results back from disk. Refusals are
 * judged by the error and also by what is left in the folder, since a failed copy must leave no
 * partial file and no changed source.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/threads.hpp"
#include "core/database/folders.hpp"
#include "core/database/library_copy.hpp"
#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "platform/os/volumes.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
namespace fs = std::filesystem;
using marlun::testing::TempDir;
using marlun::testing::write_file;

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file, so absence has to
// be checked on its own.
std::string read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Opens a new read-only connection for the one query, so it sees what is committed on disk. Both
// results are dereferenced unchecked: the database must exist and the query must yield a row.
std::int64_t scalar(const fs::path& db_path, const char* sql) {
  auto c = *db::Connection::open(db_path.string(), SQLITE_OPEN_READONLY);
  return *c.query_scalar<std::int64_t>(sql);
}

// The assertions return from this helper only, not from the calling test, which goes on after a
// failure here.
void make_sqlite(const fs::path& p, const char* sql) {
  auto c = db::Connection::open(p.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->execute_batch(sql));
}

using marlun::testing::names_in;

// The suffix is appended to the whole path, so copy.db becomes copy.db-wal and not a name inside a
// folder. symlink_status looks at the name itself, which makes even a dangling link count as left
// behind.
bool no_copy_left(const fs::path& dest) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = dest;
    p += suffix;
    if (fs::exists(fs::symlink_status(p))) return false;
  }
  return true;
}

// A provider that knows no mount: copies never depend on the disks of the machine.
const platform::FakeVolumeProvider kNoVolumes;

}  // namespace

// ---- copy_library_file ----

TEST(LibraryCopy, ExistingDestinationIsRefusedBeforeTheSourceIsRead) {
  TempDir tmp;
  write_file(tmp / "dest.db", "");
  // A link to nothing: a check that follows links would report this destination as free, and
  // writing through it would create nowhere.db.
  fs::create_symlink(tmp / "nowhere.db", tmp / "dangling.db");
  for (const char* dest : {"dest.db", "dangling.db"}) {
    // The source is absent as well, which on its own gives a Sqlite error; getting InvalidArgument
    // instead proves that the destination is looked at first.
    auto r = copy_library_file(tmp / "no-such-source.db", tmp / dest, kNoVolumes);
    ASSERT_FALSE(r) << dest;
    EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(r.error().text(), "destination exists");
  }
  EXPECT_FALSE(fs::exists(tmp / "nowhere.db"));
  EXPECT_EQ(read_all(tmp / "dest.db"), "");
}

TEST(LibraryCopy, FilesThatAreNotLibrariesAreRefused) {
  TempDir tmp;
  write_file(tmp / "text.db", "just some words, not a database at all\n");
  write_file(tmp / "empty.db", "");
  make_sqlite(tmp / "v0.db", "CREATE TABLE t(x);");
  // All three tables are here, but user_version was not set and stays at SQLite's default of 0,
  // which is enough for refusal.
  make_sqlite(tmp / "tables-v0.db", "CREATE TABLE items(x); CREATE TABLE folders(x); CREATE TABLE vfolders(x);");
  make_sqlite(tmp / "two-tables.db", "CREATE TABLE items(x); CREATE TABLE folders(x); PRAGMA user_version=7;");
  // The name vfolders exists here but belongs to a view, so a check by name alone would let the
  // file through.
  make_sqlite(tmp / "view.db",
              "CREATE TABLE items(x); CREATE TABLE folders(x); CREATE VIEW vfolders AS SELECT 1; "
              "PRAGMA user_version=7;");
  make_sqlite(tmp / "negative.db",
              "CREATE TABLE items(x); CREATE TABLE folders(x); CREATE TABLE vfolders(x); PRAGMA user_version=-1;");
  for (const char* src : {"text.db", "empty.db", "v0.db", "tables-v0.db", "two-tables.db", "view.db", "negative.db"}) {
    const std::string before = read_all(tmp / src);
    // All rounds share one destination: a copy left by an earlier round would turn the next error
    // into "destination exists".
    auto r = copy_library_file(tmp / src, tmp / "copy.db", kNoVolumes);
    ASSERT_FALSE(r) << src;
    EXPECT_EQ(r.error().display(), "invalid argument: not a Marlun Studio library") << src;
    EXPECT_TRUE(no_copy_left(tmp / "copy.db")) << src;
    EXPECT_EQ(read_all(tmp / src), before) << src;
  }
}

TEST(LibraryCopy, MissingSourceIsADatabaseError) {
  TempDir tmp;
  auto r = copy_library_file(tmp / "absent.db", tmp / "copy.db", kNoVolumes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
  EXPECT_TRUE(no_copy_left(tmp / "copy.db"));
}

TEST(LibraryCopy, CopiesALibraryThatIsOpenAndInUse) {
  TempDir tmp;
  auto lib = *open_library(tmp / "src/library.db");
  fs::create_directories(tmp / "Photos");
  auto folder = add_source_folder(*lib, kNoVolumes, tmp / "Photos", "dir");
  ASSERT_TRUE(folder);  // committed to the WAL of a library that stays open

  auto r = copy_library_file(tmp / "src/library.db", tmp / "libs/copy.db", kNoVolumes);
  ASSERT_FALSE(r) << "the destination folder does not exist yet";
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  fs::create_directories(tmp / "libs");

  r = copy_library_file(tmp / "src/library.db", tmp / "libs/copy.db", kNoVolumes);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(names_in(tmp / "libs"), std::vector<std::string>{"copy.db"});  // opened and closed again
  struct stat st {};
  ASSERT_EQ(::stat((tmp / "libs/copy.db").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(scalar(tmp / "libs/copy.db", "PRAGMA user_version"), kSchemaVersion);
  // The folder row may still be only in the source's log, so a plain byte copy of library.db could
  // miss it.
  EXPECT_EQ(scalar(tmp / "libs/copy.db", "SELECT COUNT(*) FROM folders"), 1);

  // The source is still usable and unchanged.
  auto rows = list_source_folders(*lib);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].id, folder->id);
}

TEST(LibraryCopy, OlderLibraryIsMigratedAtTheDestination) {
  TempDir tmp;
  {
    auto c = *db::Connection::open((tmp / "old.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(upgrade_schema_to(c, 3));
    ASSERT_TRUE(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',1)"));
  }
  const std::string before = read_all(tmp / "old.db");
  fs::create_directories(tmp / "libs");

  auto r = copy_library_file(tmp / "old.db", tmp / "libs/copy.db", kNoVolumes);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(scalar(tmp / "libs/copy.db", "PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(scalar(tmp / "libs/copy.db", "SELECT COUNT(*) FROM folders"), 1);
  EXPECT_EQ(scalar(tmp / "old.db", "PRAGMA user_version"), 3);
  EXPECT_EQ(read_all(tmp / "old.db"), before);

  // The migration's backup lies next to the copy.
  bool backup = false;
  // The backup folder is found by its prefix, as the rest of its name is not fixed here. Inside,
  // the database has the version from before the upgrade.
  for (auto& e : fs::directory_iterator(tmp / "libs")) {
    if (!e.is_directory() || !e.path().filename().string().starts_with("backup-v3-")) continue;
    backup = true;
    EXPECT_EQ(scalar(e.path() / "copy.db", "PRAGMA user_version"), 3);
  }
  EXPECT_TRUE(backup);
}

TEST(LibraryCopy, NewerLibraryLeavesNoCopyBehind) {
  TempDir tmp;
  // With the three tables present and a version above 0 the file passes as a library, so it is the
  // version that stops it, with an error that carries the number 9.
  make_sqlite(tmp / "future.db",
              "CREATE TABLE items(x); CREATE TABLE folders(x); CREATE TABLE vfolders(x); PRAGMA user_version=9;");
  auto r = copy_library_file(tmp / "future.db", tmp / "copy.db", kNoVolumes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::SchemaTooNew);
  EXPECT_EQ(r.error().version(), 9);
  EXPECT_TRUE(no_copy_left(tmp / "copy.db"));
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"future.db"});
}

TEST(LibraryCopy, DestinationNameMustBeText) {
  TempDir tmp;
  make_sqlite(tmp / "src.db",
              "CREATE TABLE items(x); CREATE TABLE folders(x); CREATE TABLE vfolders(x); "
              "PRAGMA user_version=7;");
  // The byte 0xFF occurs in no UTF-8 text. The source has the tables and a version above 0, so the
  // name is what is refused.
  auto r = copy_library_file(tmp / "src.db", tmp / "bad\xff.db", kNoVolumes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::InvalidArgument);
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"src.db"});
}

// ---- copy_file_to_free_name ----

namespace {

// Gives byte i the value seed + (i * 31) % 251, cut to a char. The pattern repeats every 251
// bytes, and the second block of 8192 starts 160 bytes into it, so blocks that are swapped or
// doubled show up in a comparison.
std::string payload(std::size_t n, char seed) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 31 % 251);
  return s;
}

bool has_partial(const fs::path& dir) {
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".mqpart")) return true;
  return false;
}

}  // namespace

TEST(FreeNameCopy, SkipsTakenNamesAndKeepsModificationTime) {
  TempDir tmp;
  const std::string data = payload(3 * 8192 + 17, 'a');  // more than one buffer, not a multiple
  write_file(tmp / "src/a.jpg", data);
  // The first entry is the access time, which UTIME_OMIT leaves alone; the second sets the
  // modification time, with nanoseconds that a copy of whole seconds would lose.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1500000000, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp / "src/a.jpg").c_str(), times, 0), 0);
  write_file(tmp / "dest/a.jpg", "old");
  write_file(tmp / "dest/a (2).jpg", "old 2");

  // The plain name is the first candidate and numbering starts at 2, so with a.jpg and a (2).jpg
  // taken the copy gets (3).
  auto r = copy_file_to_free_name(tmp / "src/a.jpg", tmp / "dest", 0);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, tmp / "dest/a (3).jpg");
  EXPECT_EQ(read_all(*r), data);
  struct stat st {};
  ASSERT_EQ(::stat(r->c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_nlink, 1u);  // the partial name is gone
  EXPECT_EQ(read_all(tmp / "dest/a.jpg"), "old");
  EXPECT_EQ(read_all(tmp / "dest/a (2).jpg"), "old 2");
  EXPECT_FALSE(has_partial(tmp / "dest"));
}

TEST(FreeNameCopy, SecondCandidateNames) {
  struct Case {
    const char* name;
    // The number goes before the last dot. A dot at the very start does not count, so .env is
    // numbered at its end, while a lone final dot stays last.
    const char* second;
  } cases[] = {
      {"archive.tar.gz", "archive.tar (2).gz"},
      {".env", ".env (2)"},
      {"README", "README (2)"},
      {"photo.", "photo (2)."},
      {"été.JPG", "été (2).JPG"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    write_file(tmp / "src" / c.name, "new");
    write_file(tmp / "dest" / c.name, "old");
    auto r = copy_file_to_free_name(tmp / "src" / c.name, tmp / "dest", 1);
    ASSERT_TRUE(r) << c.name << ": " << r.error().display();
    EXPECT_EQ(r->filename().string(), c.second);
    EXPECT_EQ(read_all(*r), "new");
  }
}

TEST(FreeNameCopy, NoFreeNameLeavesNoPartial) {
  TempDir tmp;
  write_file(tmp / "src/x.png", "px");
  fs::create_directories(tmp / "dest");
  // Takes x.png and x (2).png to x (9999).png, the whole range of candidates; k == 1 stands for
  // the plain name because no candidate is numbered 1.
  for (int k = 1; k <= 9999; ++k) {
    const fs::path p = tmp / "dest" / (k == 1 ? std::string("x.png") : fmt::format("x ({}).png", k));
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  auto r = copy_file_to_free_name(tmp / "src/x.png", tmp / "dest", 2);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Io);
  EXPECT_EQ(r.error().io_error().code, EEXIST);
  EXPECT_EQ(r.error().display(), "io: no free file name");
  EXPECT_FALSE(has_partial(tmp / "dest"));
  EXPECT_EQ(read_all(tmp / "dest/x.png"), "");
}

TEST(FreeNameCopy, BadSourcesCreateNothing) {
  TempDir tmp;
  fs::create_directories(tmp / "dest");
  write_file(tmp / "src" / "bad\xff.jpg", "x");

  // The file exists, so only its name can be at fault: 0xFF is not valid UTF-8.
  auto bad = copy_file_to_free_name(tmp / "src" / "bad\xff.jpg", tmp / "dest", 0);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().io_error().code, EINVAL);
  EXPECT_EQ(bad.error().display(), "io: file name is not valid UTF-8");

  auto none = copy_file_to_free_name("/", tmp / "dest", 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().io_error().code, EINVAL);

  auto missing = copy_file_to_free_name(tmp / "src/absent.jpg", tmp / "dest", 0);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().io_error().kind, IoError::Kind::Os);
  EXPECT_EQ(missing.error().io_error().code, ENOENT);

  auto no_dest = copy_file_to_free_name(tmp / "src" / "bad\xff.jpg", tmp / "dest", 0);
  EXPECT_FALSE(no_dest);
  EXPECT_TRUE(fs::is_empty(tmp / "dest"));
}

TEST(FreeNameCopy, LeftoverPartialFailsOnceThenIsGone) {
  TempDir tmp;
  write_file(tmp / "src/IMG_7.CR3", "raw");
  // The partial name is built from the source name, the process id and the call's last argument,
  // here 3, so this leftover stands exactly where the copy wants to write.
  const fs::path leftover = tmp / "dest" / fmt::format(".IMG_7.CR3.{}-3.mqpart", ::getpid());
  write_file(leftover, "half");

  auto first = copy_file_to_free_name(tmp / "src/IMG_7.CR3", tmp / "dest", 3);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().io_error().kind, IoError::Kind::Os);
  EXPECT_EQ(first.error().io_error().code, EEXIST);
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_EQ(names_in(tmp / "dest"), std::vector<std::string>{});

  auto second = copy_file_to_free_name(tmp / "src/IMG_7.CR3", tmp / "dest", 3);
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(names_in(tmp / "dest"), std::vector<std::string>{"IMG_7.CR3"});
}

TEST(FreeNameCopy, ConcurrentCopiesOfOneNameGetDistinctFiles) {
  TempDir tmp;
  constexpr int kCopies = 8;
  for (int i = 0; i < kCopies; ++i) write_file(tmp / fmt::format("src{}/photo.jpg", i), payload(20000 + i, 'a' + i));
  fs::create_directories(tmp / "dest");

  // Filled with errors so that a copy that never ran is noticed. The vector has its full size
  // before the workers start and each writes only its own element, so no lock is needed.
  std::vector<Result<fs::path>> results(kCopies, fail(CoreError::not_found("")));
  Threads threads;
  WorkerGroup copies(threads);
  for (int i = 0; i < kCopies; ++i)
    copies.start("test-copy", [&, i] {
      // The last argument differs for each copy, which keeps the partial names apart: source name
      // and process id are the same for all eight.
      results[i] = copy_file_to_free_name(tmp / fmt::format("src{}/photo.jpg", i), tmp / "dest", i);
    });
  copies.wait();

  std::set<fs::path> targets;
  for (int i = 0; i < kCopies; ++i) {
    ASSERT_TRUE(results[i]) << results[i].error().display();
    targets.insert(*results[i]);
    EXPECT_EQ(read_all(*results[i]), payload(20000 + i, 'a' + i));
  }
  // Duplicates would shrink the set. Eight copies into an empty folder take the plain name and the
  // numbers 2 to 8.
  EXPECT_EQ(targets.size(), static_cast<std::size_t>(kCopies));
  EXPECT_EQ(names_in(tmp / "dest").size(), static_cast<std::size_t>(kCopies));
  EXPECT_TRUE(targets.count(tmp / "dest/photo.jpg"));
  EXPECT_TRUE(targets.count(tmp / "dest/photo (8).jpg"));
}

TEST(DatabaseSidePaths, RemovesFileAndSideFilesIgnoringAbsentOnes) {
  TempDir tmp;
  write_file(tmp / "l.db", "x");
  write_file(tmp / "l.db-wal", "x");
  write_file(tmp / "l.db-journal", "x");
  write_file(tmp / "l.db-other", "x");
  // Removes the database and its side files; the -shm file is absent already, and a name with a
  // different suffix stays.
  database_side_paths(tmp / "l.db");
  EXPECT_EQ(names_in(tmp.path()), std::vector<std::string>{"l.db-other"});
  database_side_paths(tmp / "l.db");  // nothing left: no complaint
}
