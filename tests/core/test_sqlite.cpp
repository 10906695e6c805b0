/*
 * Exercises the SQLite wrapper on private in-memory databases, one for each test that needs one,
 * so tests share no state. A connection prepares statements, a statement steps to a row, and
 * column reads return a result that fails where the stored kind does not fit. Many error texts are
 * compared in full, so changing a message in the wrapper means changing it here. The UTF-8
 * validator is checked directly, apart from any database.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/database/sqlite.hpp"
#include "core/text/text_util.hpp"

using namespace marlun;
using marlun::db::Connection;

namespace {
Connection mem() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  return std::move(*c);
}
}  // namespace

TEST(Sqlite, StrictColumnKinds) {
  auto c = mem();
  // Column a has no declared type, so SQLite keeps 3.0 as a real; an INTEGER column would have
  // stored it as the integer 3.
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a, description); INSERT INTO t VALUES(3.0, NULL);"));
  auto st = *c.prepare("SELECT a, description, 'x', 12, CAST('12' AS TEXT) FROM t");
  ASSERT_TRUE(*st.step());
  auto r = st.row();
  EXPECT_EQ(r.i64(0).error().display(), "sqlite: Invalid column type Real at index: 0, name: a");
  EXPECT_EQ(r.text(1).error().display(), "sqlite: Invalid column type Null at index: 1, name: description");
  EXPECT_FALSE(*r.opt_text(1));
  EXPECT_EQ(*r.f64(3), 12.0);           // integers widen to real
  EXPECT_FALSE(r.i64(4).has_value());   // digits in text are not parsed
  EXPECT_FALSE(r.text(3).has_value());  // integers are not formatted
  EXPECT_EQ(r.i64(9).error().display(), "sqlite: Invalid column index: 9");
}

TEST(Sqlite, InvalidUtf8TextFails) {
  auto c = mem();
  // The cast relabels the bytes 41 ff 42 as text without checking them, and ff never occurs in
  // valid UTF-8.
  auto st = *c.prepare("SELECT CAST(x'41ff42' AS TEXT)");
  ASSERT_TRUE(*st.step());
  auto t = st.row().text(0);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().display().find("at index 0"), std::string::npos);
}

TEST(Sqlite, LayerTexts) {
  auto c = mem();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a)"));
  auto none = c.query_scalar<std::int64_t>("SELECT a FROM t");
  EXPECT_EQ(none.error().display(), "sqlite: Query returned no rows");
  auto wrong = c.execute("INSERT INTO t VALUES(?)", 1, 2);
  EXPECT_EQ(wrong.error().display(), "sqlite: Wrong number of parameters passed to query. Got 2, needed 1");
  auto rows = c.execute("SELECT 1");
  EXPECT_EQ(rows.error().display(), "sqlite: Execute returned results - did you mean to call query?");
}

TEST(Sqlite, CollectIsAllOrFirstErrorAndResets) {
  auto c = mem();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES(1),(2),('x'),(4);"));
  auto st = *c.prepare("SELECT v FROM t ORDER BY rowid");
  // The third row fails, so the values 1 and 2 already read are dropped and the caller gets only
  // the error.
  auto bad = st.collect([](db::Row r) { return r.i64(0); });
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "sqlite: Invalid column type Text at index: 0, name: v");
  auto empty = *c.prepare("SELECT v FROM t WHERE 0");
  EXPECT_TRUE(empty.collect([](db::Row r) { return r.i64(0); })->empty());
  EXPECT_TRUE(empty.collect([](db::Row r) { return r.i64(0); })->empty());  // runs again at once
}

TEST(Sqlite, StatementCacheKeepsSixteen) {
  auto c = mem();
  for (int i = 0; i < 20; ++i) {
    // Each handle dies at the end of its loop turn, which hands the statement back; twenty
    // distinct texts then leave sixteen in the cache.
    auto st = c.prepare_cached("SELECT " + std::to_string(i));
    ASSERT_TRUE(st);
    ASSERT_TRUE(*st->step());
  }
  EXPECT_EQ(c.cached_statement_count(), 16u);
  // A cached statement comes back reset with its bindings cleared.
  {
    // The inner block ends this handle's life before the same text is prepared again, so a
    // statement left on a row and bound to 5 is what goes back to the cache.
    auto st = *c.prepare_cached("SELECT ?");
    ASSERT_TRUE(st.bind_args(5));
    ASSERT_TRUE(*st.step());
  }
  auto again = *c.prepare_cached("SELECT ?");
  ASSERT_TRUE(*again.step());
  EXPECT_TRUE(again.row().value(0)->is_null());
}

TEST(Sqlite, TransactionRollsBackOnFailure) {
  auto c = mem();
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(v INTEGER NOT NULL)"));
  auto r = db::with_transaction(c, [&]() -> Status {
    TRY(c.execute("INSERT INTO t VALUES(1)"));
    // NULL breaks the NOT NULL rule, so TRY leaves the lambda with the error and the first insert
    // has to be undone too.
    TRY(c.execute("INSERT INTO t VALUES(NULL)"));
    return {};
  });
  EXPECT_FALSE(r);
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT count(*) FROM t"), 0);
}

TEST(Sqlite, Utf8Validator) {
  struct Case {
    std::string s;
    std::optional<std::size_t> bad;
  };
  const Case cases[] = {
      {"plain ascii text that is longer than eight bytes", std::nullopt},
      {"\xE1\xBA\xA2nh \xC4\x90\xE1\xBA\xB8P", std::nullopt},
      {"abc\xC0\xAF", 3},         // overlong
      {"\xED\xA0\x80", 0},        // surrogate
      {"ok\xF4\x90\x80\x80", 2},  // above U+10FFFF
      {"12345678\xE2\x82", 8},    // truncated
      {"\xF0\x9F\x93\xB7 camera", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_error_offset(c.s), c.bad) << c.s;
}

TEST(Sqlite, EmptyTextAndBlobAreNotNull) {
  auto c = mem();
  db::Blob empty;
  auto st = *c.prepare("SELECT typeof(?), typeof(?), typeof(?)");
  // A default string_view has a null data pointer, and sqlite3_bind_text binds NULL for a null
  // pointer, so empty text needs its own handling. Only the empty optional is meant to become
  // NULL.
  ASSERT_TRUE(st.bind_args(empty, std::string_view(), std::optional<std::string>()));
  ASSERT_TRUE(*st.step());
  EXPECT_EQ(*st.row().text(0), "blob");
  EXPECT_EQ(*st.row().text(1), "text");
  EXPECT_EQ(*st.row().text(2), "null");
}

// A query that never ends is interrupted on a connection that limits its
// steps, through every way a statement is run; quick ones are not, and the
// limit holds across a move of the connection.
TEST(Sqlite, ALimitedStepThatRunsTooLongIsInterrupted) {
  // count(*) yields its row after the recursion ends, which it never does, so a single step would
  // run forever.
  constexpr const char* endless =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT count(*) FROM c";
  auto opened = mem();
  opened.limit_step_time(std::chrono::milliseconds(50));
  Connection c = std::move(opened);
  ASSERT_TRUE(c.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES(1),(2),(3);"));
  EXPECT_EQ(*c.query_scalar<std::int64_t>("SELECT count(*) FROM t"), 3);
  auto scalar = c.query_scalar<std::int64_t>(endless);
  ASSERT_FALSE(scalar);
  EXPECT_EQ(scalar.error().display(), "sqlite: interrupted");
  auto cached = *c.prepare_cached(endless);
  EXPECT_FALSE(cached.step());
  EXPECT_FALSE(c.execute_batch(std::string("CREATE TABLE u AS ") + endless));
  // Each step has the whole limit: many quick ones add up to more than it.
  for (int round = 0; round < 3; ++round) {
    // Three sleeps of 30 ms pass the 50 ms limit in sum, so a limit counted from when it was set
    // would interrupt a later query.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(*c.query_scalar<std::int64_t>("SELECT count(*) FROM t"));
  }
}
