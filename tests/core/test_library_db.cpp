/*
 * Exercises an open library through its two ways in: reads, which borrow a connection from a small
 * pool, and writes, which go through the writer. The tests cover what opening creates, refuses or
 * leaves untouched, how connections are set up, what a failed write leaves behind, and how a
 * snapshot copy takes in the write-ahead log. The last test runs several processes on one library:
 * the role function above it is what each child runs, and the parent opens the file again
 * afterwards to compare ratings and event counts.
 */
#include <cstdio>
#include <latch>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "core/database/library_db.hpp"
#include "core/editing/ratings.hpp"
#include "tests/support/self_child.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;
namespace fs = std::filesystem;

namespace {

// Gives 0 when the file cannot be examined, so a comparison with 0600 also fails for a missing
// file. The mask keeps the setuid, setgid and sticky bits along with the permissions.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

bool exists_with_suffix(const fs::path& p, const char* suffix) { return fs::exists(p.string() + suffix); }

}  // namespace

TEST(LibraryDb, OpenCreatesParentsAndCurrentSchema) {
  TempDir d;
  auto path = d / "deep/er/lib.marlun";
  auto lib = open_library(path);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ((*lib)->path(), path);
  auto v = (*lib)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("PRAGMA user_version"); });
  EXPECT_EQ(*v, kSchemaVersion);
  auto mode = (*lib)->write([](db::Connection& c) { return c.query_scalar<std::string>("PRAGMA journal_mode"); });
  EXPECT_EQ(*mode, "wal");
}

TEST(LibraryDb, ParentThatIsAFileIsAnIoError) {
  TempDir d;
  marlun::testing::write_file(d / "blocker", "x");
  // The parent is a plain file, so the folder cannot be made and there is no database to open yet;
  // hence Io and not Sqlite.
  auto lib = open_library(d / "blocker/lib.db");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), CoreError::Kind::Io);
}

TEST(LibraryDb, FiveParallelReadsLeaveFourIdle) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  // Each reader waits inside its read until all five have arrived, so none can reuse a connection
  // that another gave back. A pool that capped connections below five would block here for good.
  std::latch all_in(5);
  Threads threads;
  WorkerGroup readers(threads);
  for (int i = 0; i < 5; ++i)
    readers.start("test-reader", [&] {
      auto r = lib->read([&](db::Connection& c) -> Result<std::int64_t> {
        all_in.arrive_and_wait();  // five connections are out at once
        return c.query_scalar<std::int64_t>("SELECT count(*) FROM items");
      });
      EXPECT_TRUE(r);
    });
  readers.wait();
  // Five connections come back, but only as many as the limit allows are kept for reuse.
  EXPECT_EQ(lib->idle_reader_count(), kMaxIdleReaders);
}

TEST(LibraryDb, WriteOnReaderFailsAndReaderReturns) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->read([](db::Connection& c) { return c.execute("INSERT INTO tags(name) VALUES('x')"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
  // The word comes from SQLite, which refuses the statement on a read-only connection. The failed
  // read must still hand its connection back, hence one idle reader.
  EXPECT_NE(r.error().display().find("readonly"), std::string::npos) << r.error().display();
  EXPECT_EQ(lib->idle_reader_count(), 1u);
}

TEST(LibraryDb, ReadersSeeVfoldAndForeignKeys) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->read([](db::Connection& c) -> Result<std::pair<std::string, std::int64_t>> {
    // vfold is a function the application registers, and foreign keys are normally off in SQLite
    // until a connection turns them on, so both have to be set up anew for each reader.
    auto folded = TRY(c.query_scalar<std::string>("SELECT vfold('ABC')"));
    auto fk = TRY(c.query_scalar<std::int64_t>("PRAGMA foreign_keys"));
    return std::pair{folded, fk};
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->first, "abc");
  EXPECT_EQ(r->second, 1);
}

TEST(LibraryDb, FailedWriteTransactionLeavesNoTrace) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->write_transaction([](db::Connection& c) -> Status {
    // This insert succeeds by itself; the count of 0 below shows that the failure of the next one
    // takes it back too.
    TRY(insert_tag_name_row(c, "first"));
    TRY(insert_tag_name_row(c, "FIRST"));  // NOCASE unique: fails
    return {};
  });
  ASSERT_FALSE(r);
  auto n = lib->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT count(*) FROM tags"); });
  EXPECT_EQ(*n, 0);
  auto again = lib->write([](db::Connection& c) { return insert_tag_name_row(c, "first"); });
  EXPECT_EQ(*again, 1);  // writer is usable, not left inside a transaction
}

TEST(LibraryDb, ReaderDoesNotRecreateAVanishedFile) {
  TempDir d;
  auto path = d / "lib.db";
  auto lib = *open_library(path);
  // The library is still open while its files go. A reader opened with the create flag would put a
  // new empty database at this path, and SELECT 1 would then succeed.
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto r = lib->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT 1"); });
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LibraryDb, SmallHelpers) {
  EXPECT_EQ(quote_sql_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_sql_identifier("plain"), "\"plain\"");
  // The ids travel as one JSON array in one parameter, so the clause reads the same however many
  // there are. Without a list there is no clause and no parameter to bind.
  auto with = item_id_restriction_clause(std::vector<std::int64_t>{3, 10});
  EXPECT_EQ(with.clause, " AND i.id IN (SELECT value FROM json_each(?1))");
  EXPECT_EQ(with.param, "[3,10]");
  auto without = item_id_restriction_clause(std::nullopt);
  EXPECT_EQ(without.clause, "");
  EXPECT_FALSE(without.param);
  using namespace std::chrono;
  // Times before 1970 are held at 0, and in the next check the fraction of a millisecond is cut,
  // not rounded: a time ending in 123.999 ms gives 123.
  EXPECT_EQ(unix_ms_of(system_clock::time_point(milliseconds(-5000))), 0);
  EXPECT_EQ(unix_ms_of(system_clock::time_point(microseconds(1'700'000'000'123'999))), 1'700'000'000'123);
}

TEST(LibraryDb, ClockIsTheOneGivenAtOpenOtherwiseTheSystemClock) {
  TempDir d;
  auto pinned = open_library(d / "pinned.db", {.clock = [] { return std::int64_t{42}; }});
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ((*pinned)->now_ms(), 42);
  // A floor that a real clock is well above and the pinned 42 far below, so a pass shows that the
  // system clock was used.
  constexpr std::int64_t k2020 = 1'577'836'800'000;
  auto plain = open_library(d / "plain.db");
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_GT((*plain)->now_ms(), k2020);
  // A clock that is given but empty counts as none given.
  auto empty = open_library(d / "empty.db", {.clock = nullptr});
  ASSERT_TRUE(empty) << empty.error().display();
  EXPECT_GT((*empty)->now_ms(), k2020);
}

TEST(LibraryDb, ImportIdAndColumnChecks) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->write([](db::Connection& c) -> Result<std::tuple<bool, bool, bool, bool>> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES('/p','p',0)"));
    TRY(
        c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,import_id) "
                  "VALUES(1,'a.jpg','a.jpg','jpg',1,0,0,'imp-1')"));
    return std::tuple{TRY(check_import_id_exists(c, "imp-1")), TRY(check_import_id_exists(c, "imp-2")),
                      TRY(item_column_exists(c, "primary_rgb")), TRY(comments_have_source_column(c))};
  });
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, std::make_tuple(true, false, true, true));
}

TEST(LibraryDb, ReadOnlySourceRefusesWrites) {
  TempDir d;
  { auto lib = *open_library(d / "lib.db"); }
  auto c = open_readonly_source(d / "lib.db");
  ASSERT_TRUE(c) << c.error().display();
  EXPECT_TRUE(c->query_scalar<std::int64_t>("SELECT count(*) FROM items"));
  EXPECT_FALSE(c->execute("INSERT INTO tags(name) VALUES('x')"));
}

// What the log holds is part of the copy; a file with anything in it is
// never written over.
TEST(LibraryDb, SnapshotCopyHoldsTheLogAndWritesOnlyIntoAnEmptyFile) {
  TempDir d;
  auto lib = open_library(d / "lib.db");
  ASSERT_TRUE(lib) << lib.error().display();
  auto wrote = (*lib)->write([](db::Connection& c) {
    // Turning off automatic checkpoints keeps the 300 rows in the -wal file, so a copy of lib.db
    // alone would lack them.
    return c.execute_batch(
        "PRAGMA wal_autocheckpoint=0;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<300) "
        "INSERT INTO tags(name) SELECT 'tag ' || i FROM n;");
  });
  ASSERT_TRUE(wrote) << wrote.error().display();
  ASSERT_GT(fs::file_size(d / "lib.db-wal"), 0u);

  // The destination must exist and be empty before the call; at the end of the test a missing one
  // is refused as well.
  ASSERT_TRUE(*create_private_file(d / "copy.db"));
  auto copied = copy_library_snapshot(d / "lib.db", d / "copy.db");
  ASSERT_TRUE(copied) << copied.error().display();
  auto copy = open_readonly_source(d / "copy.db");
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_EQ(*copy->query_scalar<std::string>("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(*copy->query_scalar<std::int64_t>("SELECT COUNT(*) FROM tags WHERE name LIKE 'tag %'"), 300);
  EXPECT_EQ(*copy->query_scalar<std::int64_t>("PRAGMA user_version"), kSchemaVersion);

  struct Case {
    const char* what;
    std::string content;
  };
  const Case taken[] = {{"a file with text", "taken"}, {"another library", ""}};
  for (const Case& c : taken) {
    SCOPED_TRACE(c.what);
    const fs::path into = d / "taken.db";
    fs::remove(into);
    if (c.content.empty())
      ASSERT_TRUE(open_library(into));  // closed again at once
    else
      marlun::testing::write_file(into, c.content);
    const std::string before = marlun::testing::read_file(into);
    auto refused = copy_library_snapshot(d / "lib.db", into);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), CoreError::Kind::InvalidArgument);
    EXPECT_EQ(marlun::testing::read_file(into), before);
  }
  EXPECT_FALSE(copy_library_snapshot(d / "lib.db", d / "missing.db"));
}

TEST(LibraryDb, NewLibraryAndItsLogAreOwnerOnly) {
  TempDir d;
  auto path = d / "lib.db";
  auto lib = open_library(path);
  ASSERT_TRUE(lib) << lib.error().display();
  // The write makes SQLite create the -wal and -shm files, and lib must stay open for the checks,
  // because closing the last connection normally removes them.
  ASSERT_TRUE((*lib)->write([](db::Connection& c) { return insert_tag_name_row(c, "x"); }));
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(path.string() + "-wal"), 0600u);
  EXPECT_EQ(mode_of(path.string() + "-shm"), 0600u);
}

TEST(LibraryDb, EveryConnectionIsDefensiveAndDistrustsTheSchema) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto settings = [](db::Connection& c) -> Result<std::pair<int, int>> {
    int defensive = -1;
    int trusted = -1;
    // A new value of -1 changes nothing and only reports the current setting through the pointer.
    // The variables start at -1 so that a call that did not answer cannot pass for 0.
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
    sqlite3_db_config(c.handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
    return std::pair{defensive, trusted};
  };
  EXPECT_EQ(*lib->write(settings), std::pair(1, 0));
  EXPECT_EQ(*lib->read(settings), std::pair(1, 0));
  // Defensive: writable_schema is ignored, so no SQL can edit the schema text.
  auto edit = lib->write([](db::Connection& c) {
    // The update sets the text to itself, so it is refused for writing to the schema table at all,
    // not for what it would change.
    return c.execute_batch("PRAGMA writable_schema=ON; UPDATE sqlite_master SET sql=sql WHERE name='items';");
  });
  EXPECT_FALSE(edit);
}

TEST(LibraryDb, FileThatIsNotALibraryIsRefusedUntouched) {
  struct Case {
    const char* name;
    const char* sql;  // nullptr: plain text, not SQLite at all
  };
  // The files come close in different ways: a version but no library table, a log mode already
  // switched on, or one of the tables together with version 7.
  const Case cases[] = {
      {"notes.db", "CREATE TABLE notes(t); INSERT INTO notes VALUES('keep me');"},
      {"versioned.db", "CREATE TABLE users(id); PRAGMA user_version=3;"},
      {"wal.db", "PRAGMA journal_mode=WAL; CREATE TABLE notes(t); INSERT INTO notes VALUES('keep me');"},
      {"only-items.db", "CREATE TABLE items(x); PRAGMA user_version=7;"},
      {"text.db", nullptr},
  };
  TempDir d;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = d / c.name;
    if (c.sql) {
      // The connection ends with this block, so a log is folded back into the file before its
      // bytes are taken.
      auto raw = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
      ASSERT_TRUE(raw);
      ASSERT_TRUE(raw->execute_batch(c.sql));
    } else {
      marlun::testing::write_file(path, std::string(4096, 'x'));
    }
    const std::string before = marlun::testing::read_file(path);
    ASSERT_FALSE(before.empty());
    auto lib = open_library(path);
    ASSERT_FALSE(lib);
    if (c.sql) {
      EXPECT_EQ(lib.error().display(), "invalid argument: not a Marlun Studio library");
    }
    EXPECT_EQ(marlun::testing::read_file(path), before);  // header bytes 18-19 included: no switch to WAL
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(exists_with_suffix(path, suffix)) << suffix;
  }
}

TEST(LibraryDb, EmptyFileBecomesALibrary) {
  TempDir d;
  marlun::testing::write_file(d / "empty.db", "");
  auto lib = open_library(d / "empty.db");
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_EQ(*(*lib)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("PRAGMA user_version"); }),
            kSchemaVersion);
}

namespace {

// Rates item index + 1 of the library args[0] args[1] times, every edit a
// change that logs one event.
MARLUN_CHILD_ROLE(rate_own_item) {
  const int edits = std::stoi(args.at(1));
  // The parent passes only the path and the edit count; the process's own index comes after them
  // from the launcher. Index 0 rates item 1.
  const int p = std::stoi(args.at(2));
  auto lib = open_library(args.at(0));
  if (!lib) {
    std::fprintf(stderr, "open: %s\n", lib.error().display().c_str());
    // Codes 2 and 3 tell a failed open from a failed edit; the parent expects 0 from each child.
    return 2;
  }
  for (int i = 0; i < edits; ++i) {
    // The rating runs through 1 to 5 and begins again, so no edit repeats the value before it.
    if (auto r = set_item_rating(**lib, p + 1, static_cast<std::uint8_t>(i % 5 + 1)); !r) {
      std::fprintf(stderr, "edit %d: %s\n", i, r.error().display().c_str());
      return 3;
    }
  }
  return 0;
}

}  // namespace

TEST(LibraryDb, ProcessesEditingOneLibraryLoseNoEdit) {
  constexpr int kProcesses = 4;
  constexpr int kEdits = 60;
  TempDir d;
  const auto path = d / "lib.db";
  {
    // This scope closes the library before the children start, so the parent holds no connection
    // while they write.
    auto lib = *open_library(path);
    auto made = lib->write([](db::Connection& c) -> Status {
      TRY(c.execute("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0)"));
      for (int i = 1; i <= kProcesses; ++i)
        TRY(c.execute(
            "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) VALUES(?,1,?,?,'jpg',1,0,0)",
            i, std::to_string(i) + ".jpg", std::to_string(i) + ".jpg"));
      return {};
    });
    ASSERT_TRUE(made) << made.error().display();
  }
  // Each process rates its own item, every edit a change that logs one event.
  auto rating_of = [](int edit) { return static_cast<std::uint8_t>(edit % 5 + 1); };
  auto codes =
      marlun::testing::run_role_in_processes("rate_own_item", kProcesses, {path.string(), std::to_string(kEdits)});
  EXPECT_EQ(codes, std::vector<int>(kProcesses, 0));
  auto lib = *open_library(path);
  auto rows = lib->read([](db::Connection& c) -> Result<std::vector<std::pair<std::int64_t, std::int64_t>>> {
    auto st = TRY(
        c.prepare("SELECT i.rating, (SELECT count(*) FROM events e WHERE e.item_id=i.id) FROM items i ORDER BY i.id"));
    return st.collect([](db::Row r) -> Result<std::pair<std::int64_t, std::int64_t>> {
      return std::pair{TRY(r.i64(0)), TRY(r.i64(1))};
    });
  });
  ASSERT_TRUE(rows) << rows.error().display();
  // The last edit is number 59, and 59 % 5 + 1 is 5, so each item must end with rating 5 and 60
  // events; a write lost between processes shows as fewer events.
  const std::pair<std::int64_t, std::int64_t> want{rating_of(kEdits - 1), kEdits};
  EXPECT_EQ(*rows, std::vector(kProcesses, want));
}
