/*
 * Runs accumulate_facet_counts on handwritten SQL and checks what it appends to a list. A
 * statement gives the key in its first column and the count in its second; the key reader turns
 * the former into text. FacetsTest opens a library in its own temporary directory for each test,
 * and run() passes the statement through a read connection. Two further tests cover
 * contains_none_of_ids and default_proof_tag_names, which need no database.
 */
#include <gtest/gtest.h>

#include "core/database/library_db.hpp"
#include "core/query/facets.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

class FacetsTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps the test body from running, so tests may use db_ without checking
  // it.
  void SetUp() override {
    auto opened = open_library(dir_ / "lib.db");
    ASSERT_TRUE(opened) << opened.error().display();
    db_ = *opened;
    auto r = db_->write([](db::Connection& c) {
      return c.execute_batch(
          "INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/photos','photos',0);"
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,label) VALUES"
          "(1,1,'a','a','jpg',1,0,0,5,'red'),(2,1,'b','b','jpg',1,0,0,5,'red'),(3,1,'c','c','png',1,0,0,3,'blue'),"
          "(4,1,'d','d','png',1,0,0,0,NULL)");
    });
    ASSERT_TRUE(r) << r.error().display();
  }

  // The list belongs to the caller and is added to, never cleared here; pairs read before an error
  // stay in it.
  Status run(FacetCounts& out, const std::string& sql, std::vector<db::SqlValue> params, FacetKeyReader key) {
    return db_->read([&](db::Connection& c) { return accumulate_facet_counts(c, out, sql, params, key); });
  }

  // Declared before db_ because members are destroyed in reverse: the library is let go before its
  // directory is removed.
  testing::TempDir dir_;
  std::shared_ptr<LibraryDb> db_;
};

// SQLite names the columns of a bare VALUES column1 and column2. Of the six rows, those with
// counts 0 and -2 are skipped, which leaves four.
constexpr const char* kRows = "SELECT column1, column2 FROM (VALUES (5,3),(0,7),(4,0),(-12,1),(9,-2),(5,2))";

TEST_F(FacetsTest, CountsBelowOneAreSkippedAndKeysKeepTheirRows) {
  FacetCounts out;
  ASSERT_TRUE(run(out, kRows, {}, facet_key_integer));
  // Key 5 comes twice and isn't merged, so grouping is up to the statement. Zero and negative keys
  // are kept, since the limit applies to the count.
  EXPECT_EQ(out, (FacetCounts{{"5", 3}, {"0", 7}, {"-12", 1}, {"5", 2}}));
}

TEST_F(FacetsTest, AppendsToWhatTheListHeld) {
  FacetCounts out = {{"earlier", 9}};
  // Both parameters matter: rating>=3 also admits the blue item, and ext jpg then removes it,
  // leaving red with 2.
  ASSERT_TRUE(run(out,
                  "SELECT label, COUNT(*) FROM items WHERE label IS NOT NULL AND rating>=?1 AND ext=?2 "
                  "GROUP BY label ORDER BY label",
                  {db::SqlValue{std::int64_t{3}}, db::SqlValue{std::string("jpg")}}, facet_key_text));
  EXPECT_EQ(out, (FacetCounts{{"earlier", 9}, {"red", 2}}));
}

TEST_F(FacetsTest, NoRowsLeaveTheListUnchanged) {
  FacetCounts out = {{"x", 1}};
  ASSERT_TRUE(run(out, "SELECT label, COUNT(*) FROM items WHERE rating>5 GROUP BY label", {}, facet_key_text));
  EXPECT_EQ(out, (FacetCounts{{"x", 1}}));
}

TEST_F(FacetsTest, KeyOfASkippedRowIsNeverRead) {
  FacetCounts out;
  // A null key would make facet_key_text fail. Success here shows that the count is tested before
  // the key is read.
  ASSERT_TRUE(run(out, "SELECT NULL, -2 UNION ALL SELECT 'k', 0", {}, facet_key_text));
  EXPECT_TRUE(out.empty());
}

// Each statement starts with a good row of count 2 and goes wrong in the second. Types are matched
// strictly, with no conversion: 7.0 is no integer key and 3.0 no count. The message names the
// column at fault.
TEST_F(FacetsTest, BadKeyFailsAndKeepsEarlierPairs) {
  struct Case {
    std::string sql;
    FacetKeyReader key;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"SELECT 'a' AS k, 2 AS n UNION ALL SELECT NULL, 1", facet_key_text,
       "sqlite: Invalid column type Null at index: 0, name: k"},
      {"SELECT 'a' AS k, 2 AS n UNION ALL SELECT 7, 1", facet_key_text,
       "sqlite: Invalid column type Integer at index: 0, name: k"},
      {"SELECT 4 AS k, 2 AS n UNION ALL SELECT '7', 1", facet_key_integer,
       "sqlite: Invalid column type Text at index: 0, name: k"},
      {"SELECT 4 AS k, 2 AS n UNION ALL SELECT 7.0, 1", facet_key_integer,
       "sqlite: Invalid column type Real at index: 0, name: k"},
      {"SELECT 4 AS k, 2 AS n UNION ALL SELECT 7, 3.0", facet_key_integer,
       "sqlite: Invalid column type Real at index: 1, name: n"},
      {"SELECT 4 AS k, 2 AS n UNION ALL SELECT 7, NULL", facet_key_integer,
       "sqlite: Invalid column type Null at index: 1, name: n"},
  };
  for (const auto& c : cases) {
    FacetCounts out;
    auto r = run(out, c.sql, {}, c.key);
    ASSERT_FALSE(r) << c.sql;
    EXPECT_TRUE(r.error().is(CoreError::Kind::Sqlite));
    EXPECT_EQ(r.error().display(), c.message);
    // The first pair isn't taken back on failure, so a caller that wants no partial counts must
    // discard the list.
    ASSERT_EQ(out.size(), 1u) << c.sql;
    EXPECT_EQ(out[0].second, 2);
  }
}

TEST_F(FacetsTest, BadStatementOrParametersFail) {
  FacetCounts out;
  auto bad_sql = run(out, "SELECT nope FROM", {}, facet_key_text);
  ASSERT_FALSE(bad_sql);
  EXPECT_TRUE(bad_sql.error().is(CoreError::Kind::Sqlite));
  // SQLite itself would treat an unbound ?1 as null; here a missing parameter is an error.
  auto bad_params = run(out, "SELECT ?1, 1", {}, facet_key_text);
  ASSERT_FALSE(bad_params);
  EXPECT_TRUE(bad_params.error().is(CoreError::Kind::Sqlite));
}

TEST_F(FacetsTest, SameTextRunsAgainFromTheStatementCache) {
  // Both runs share one connection, as the number of cached statements is read from it. A second
  // run that prepared the text anew under another entry would raise that number.
  auto r = db_->read([&](db::Connection& c) -> Result<std::pair<std::size_t, FacetCounts>> {
    FacetCounts out;
    TRY_VOID(accumulate_facet_counts(c, out, kRows, {}, facet_key_integer));
    const auto cached = c.cached_statement_count();
    TRY_VOID(accumulate_facet_counts(c, out, kRows, {}, facet_key_integer));
    if (c.cached_statement_count() != cached) return fail(CoreError::invalid_argument("statement prepared twice"));
    return std::pair{cached, out};
  });
  ASSERT_TRUE(r) << r.error().display();
  // Four rows pass on each run and the second appends to the first, hence 8.
  EXPECT_EQ(r->second.size(), 8u);
}

// True when neither the item nor any of its twins is in the set, so an empty set gives true. In
// {9, 7} the match is the second twin, which shows that the search goes past the first.
TEST(ContainsNoneOfIds, TestsTheItemThenItsTwins) {
  const std::unordered_set<std::int64_t> empty, seven = {7};
  const std::vector<std::int64_t> twins = {9, 7}, no_twins;
  EXPECT_TRUE(contains_none_of_ids(7, twins, empty));
  EXPECT_FALSE(contains_none_of_ids(7, no_twins, seven));
  EXPECT_FALSE(contains_none_of_ids(3, twins, seven));
  EXPECT_TRUE(contains_none_of_ids(3, no_twins, seven));
  EXPECT_TRUE(contains_none_of_ids(3, std::vector<std::int64_t>{9, 10}, seven));
}

TEST(DefaultProofTagNames, GivesTheBuiltInNamesInPrecomposedForm) {
  const auto opts = default_proof_tag_names();
  // The literal is split because a hex escape takes in all hex digits that follow, and the "c"
  // after \xA1 would be one.
  EXPECT_EQ(opts.pickedTag,
            "Kh\xC3\xA1"
            "ch th\xE1\xBA\xA3 tim");
  // The size tells the forms apart: "á" takes 2 bytes precomposed and 3 as a letter with a
  // combining accent, which would give 17.
  EXPECT_EQ(opts.pickedTag.size(), 16u);
  EXPECT_EQ(opts.printTag,
            "\xE1\xBA\xA2"
            "nh ph\xC3\xB3ng");
  EXPECT_EQ(opts.printTag.size(), 12u);
  EXPECT_NE(opts.pickedTag, opts.printTag);
  EXPECT_EQ(opts.pickedLabel, std::nullopt);
  EXPECT_FALSE(opts.hearts);
}

}  // namespace
}  // namespace marlun
