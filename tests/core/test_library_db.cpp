#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

TEST(LibraryDb, OpenCreatesParentsAndCurrentSchema) {
  TempDir d;
  auto path = d / "deep/er/lib.marlun";
  auto lib = open_library(path);
  ASSERT_TRUE(lib) << lib.error().display();
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ((*lib)->path(), path);
  auto v = (*lib)->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("PRAGMA user_version"); });
  EXPECT_EQ(*v, 7);
  auto mode = (*lib)->write([](db::Connection& c) { return c.query_scalar<std::string>("PRAGMA journal_mode"); });
  EXPECT_EQ(*mode, "wal");
}

TEST(LibraryDb, ParentThatIsAFileIsAnIoError) {
  TempDir d;
  marlun::testing::write_file(d / "blocker", "x");
  auto lib = open_library(d / "blocker/lib.db");
  ASSERT_FALSE(lib);
  EXPECT_EQ(lib.error().kind(), CoreError::Kind::Io);
}

TEST(LibraryDb, FiveParallelReadsLeaveFourIdle) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  std::latch all_in(5);
  std::vector<std::thread> ts;
  for (int i = 0; i < 5; ++i)
    ts.emplace_back([&] {
      auto r = lib->read([&](db::Connection& c) -> Result<std::int64_t> {
        all_in.arrive_and_wait();  // five connections are out at once
        return c.query_scalar<std::int64_t>("SELECT count(*) FROM items");
      });
      EXPECT_TRUE(r);
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(lib->idle_reader_count(), kMaxIdleReaders);
}

TEST(LibraryDb, WriteOnReaderFailsAndReaderReturns) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->read([](db::Connection& c) { return c.execute("INSERT INTO tags(name) VALUES('x')"); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), CoreError::Kind::Sqlite);
  EXPECT_NE(r.error().display().find("readonly"), std::string::npos) << r.error().display();
  EXPECT_EQ(lib->idle_reader_count(), 1u);
}

TEST(LibraryDb, ReadersSeeVfoldAndForeignKeys) {
  TempDir d;
  auto lib = *open_library(d / "lib.db");
  auto r = lib->read([](db::Connection& c) -> Result<std::pair<std::string, std::int64_t>> {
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
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
  auto r = lib->read([](db::Connection& c) { return c.query_scalar<std::int64_t>("SELECT 1"); });
  EXPECT_FALSE(r);
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(LibraryDb, SmallHelpers) {
  EXPECT_EQ(quote_sql_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_sql_identifier("plain"), "\"plain\"");
  auto with = item_id_restriction_clause(std::vector<std::int64_t>{3, 10});
  EXPECT_EQ(with.clause, " AND i.id IN (SELECT value FROM json_each(?1))");
  EXPECT_EQ(with.param, "[3,10]");
  auto without = item_id_restriction_clause(std::nullopt);
  EXPECT_EQ(without.clause, "");
  EXPECT_FALSE(without.param);
  using namespace std::chrono;
  EXPECT_EQ(unix_ms_of(system_clock::time_point(milliseconds(-5000))), 0);
  EXPECT_EQ(unix_ms_of(system_clock::time_point(microseconds(1'700'000'000'123'999))), 1'700'000'000'123);
}

TEST(LibraryDb, ClockIsTheOneGivenAtOpenOtherwiseTheSystemClock) {
  TempDir d;
  auto pinned = open_library(d / "pinned.db", {.clock = [] { return std::int64_t{42}; }});
  ASSERT_TRUE(pinned) << pinned.error().display();
  EXPECT_EQ((*pinned)->now_ms(), 42);
  constexpr std::int64_t k2020 = 1'577'836'800'000;
  auto plain = open_library(d / "plain.db");
  ASSERT_TRUE(plain) << plain.error().display();
  EXPECT_GT((*plain)->now_ms(), k2020);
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
