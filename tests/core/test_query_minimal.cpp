/*
 * Checks how an ItemQuery turns into SQL text and which item rows it yields. The condition and
 * sort tests compare the generated strings and bound parameters without opening a database, while
 * the row tests fill a fresh library through Lib and read back ids. Both halves rely on the same
 * layout: three base conditions come first and a search adds one more. The last test covers
 * filters and scopes that must end in an error.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/folder_locks.hpp"
#include "core/query.hpp"
#include "core/text_fold.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using marlun::testing::TempDir;

namespace {

// Leaves every other filter and the scope at their defaults. An absent search (nullopt) and a
// blank one ("") are distinct inputs, and the tests use both.
ItemQuery query_with(std::optional<std::string> search, SortField sort = SortField::name, bool asc = true) {
  ItemQuery q;
  q.filter.search = std::move(search);
  q.sort = sort;
  q.asc = asc;
  return q;
}

const ItemQuery by_name = query_with(std::nullopt);

// Folder 1 is created up front because item() inserts each row with folder_id 1.
struct Lib : marlun::testing::TestLibrary {
  Lib() { sql("INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p','p',0)"); }

  // Writes the item and its search row in one go. The name doubles as rel_path, and items_fts must
  // carry the item's id as rowid, because the search condition matches i.id against those rowids.
  std::int64_t item(const std::string& name) {
    auto id = db->write([&](db::Connection& c) -> Result<std::int64_t> {
      TRY_VOID(c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms) "
                         "VALUES(1,?,?,'jpg',1,1,1)",
                         name, name));
      const auto id = c.last_insert_rowid();
      TRY_VOID(c.execute("INSERT INTO items_fts(rowid,name_folded) VALUES(?,?)", id, fold_search_text(name)));
      return id;
    });
    EXPECT_TRUE(id) << id.error().display();
    return *id;
  }

  // A failed query is recorded as a test failure and yields an empty list, so a test that expects
  // no rows still fails on an error.
  std::vector<std::int64_t> ids(const ItemQuery& q, std::int64_t offset = 0, std::int64_t limit = 100) {
    auto rows = query_item_rows(*db, q, offset, limit);
    EXPECT_TRUE(rows) << rows.error().display();
    std::vector<std::int64_t> out;
    if (rows)
      for (const auto& r : *rows) out.push_back(r.id);
    return out;
  }
};

}  // namespace

TEST(QueryConditions, BaseConditionsOfTheWholeLibrary) {
  const auto plain = filter_to_sql(query_with(std::nullopt), QueryContext{});
  EXPECT_EQ(plain.conds, (std::vector<std::string>{"i.missing=0", "i.companion_of IS NULL", "i.trashed_at_ms IS NULL"}));
  EXPECT_TRUE(plain.params.empty());

  // With the context flag set, the lock condition goes in before the trash condition, which moves
  // from index 2 to 3.
  const auto locked = filter_to_sql(query_with(std::nullopt), QueryContext{true});
  ASSERT_EQ(locked.conds.size(), 4u);
  EXPECT_EQ(locked.conds[2], LOCK_EXCLUSION_SQL);
  EXPECT_EQ(locked.conds[3], "i.trashed_at_ms IS NULL");
}

TEST(QueryConditions, SearchBecomesQuotedPrefixTerms) {
  // Folding drops accents and case, and punctuation splits words, so "new-york" gives two terms.
  // Each is quoted and starred as a prefix, and the whole expression travels as one bound
  // parameter.
  const auto c = filter_to_sql(query_with("Đà Lạt, new-york"), QueryContext{});
  ASSERT_EQ(c.conds.size(), 4u);
  EXPECT_EQ(c.conds[3], "i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)");
  ASSERT_EQ(c.params.size(), 1u);
  EXPECT_EQ(c.params[0], db::SqlValue{std::string(R"("da"* "lat"* "new"* "york"*)")});
  // Quotes in the input cannot leave their term: they only separate words.
  const auto q = filter_to_sql(query_with(R"(a" OR "b)"), QueryContext{});
  // Quoting turns OR into the ordinary term "or" instead of an FTS operator.
  EXPECT_EQ(q.params.at(0), db::SqlValue{std::string(R"("a"* "or"* "b"*)")});

  // Input without a single word adds no MATCH condition, leaving just the three base ones.
  for (const char* none : {"", "  ", "--!"}) {
    SCOPED_TRACE(none);
    EXPECT_EQ(filter_to_sql(query_with(none), QueryContext{}).conds.size(), 3u);
  }
}

TEST(QuerySort, PlainAndWrappedExpressions) {
  struct Case {
    SortField field;
    const char* plain;
    const char* wrapped;
  };
  // The wrapped form sorts by the same value, but adding 0 or '' makes it an expression that a
  // plain index on the column can't serve. Entries that already compute something without a
  // collation are the same in both columns.
  const Case cases[] = {
      {SortField::name, "i.name COLLATE NOCASE", "(i.name || '') COLLATE NOCASE"},
      {SortField::dateAdded, "i.added_at_ms", "(i.added_at_ms + 0)"},
      {SortField::dateModified, "i.mtime_ms", "(i.mtime_ms + 0)"},
      {SortField::dateCreated, "COALESCE(i.created_ms, i.mtime_ms)", "COALESCE(i.created_ms, i.mtime_ms)"},
      {SortField::size, "i.size", "(i.size + 0)"},
      {SortField::rating, "i.rating", "(i.rating + 0)"},
      {SortField::extension, "i.ext", "(i.ext || '')"},
      {SortField::dimensions, "(COALESCE(i.width,0) * COALESCE(i.height,0))",
       "(COALESCE(i.width,0) * COALESCE(i.height,0))"},
      {SortField::title, "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE",
       "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE"},
      {SortField::duration, "COALESCE(i.duration_ms,0)", "COALESCE(i.duration_ms,0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(sort_to_sql(query_with(std::nullopt, c.field, true)), fmt::format("{} ASC, i.id ASC", c.plain));
    // A blank search keeps the plain form; the real term "x" below switches to the wrapped one.
    // The id tie-break follows the sort direction, which gives rows with equal keys a fixed order
    // across pages.
    EXPECT_EQ(sort_to_sql(query_with("", c.field, false)), fmt::format("{} DESC, i.id DESC", c.plain));
    EXPECT_EQ(sort_to_sql(query_with("x", c.field, false)), fmt::format("{} DESC, i.id DESC", c.wrapped));
  }
  // The key depends on nothing but the id, so repeated queries agree. Each factor stays below
  // 2147483647, so the product is under 2^62 and fits SQLite's 64-bit integers.
  const std::string h = "((i.id * 2654435761 + 0) % 2147483647)";
  EXPECT_EQ(sort_to_sql(query_with(std::nullopt, SortField::random, true)),
            fmt::format("(({} * {}) % 2147483647) ASC, i.id ASC", h, h));
}

TEST(QueryRows, PagesInSortOrderWithBoundsClamped) {
  Lib lib;
  // Inserted out of name order, so sorting by id would give c, a, b and fail the checks.
  const auto c = lib.item("cat.jpg");
  const auto a = lib.item("Apple.jpg");
  const auto b = lib.item("banana.jpg");
  EXPECT_EQ(lib.ids(by_name), (std::vector<std::int64_t>{a, b, c}));
  EXPECT_EQ(lib.ids(query_with(std::nullopt, SortField::name, false)), (std::vector<std::int64_t>{c, b, a}));
  // A negative offset counts as 0, so this is the first page of two.
  EXPECT_EQ(lib.ids(by_name, -4, 2), (std::vector<std::int64_t>{a, b}));
  // SQLite itself reads a negative LIMIT as "no limit"; here it has to give no rows.
  EXPECT_TRUE(lib.ids(by_name, 0, -1).empty());
  EXPECT_TRUE(lib.ids(by_name, 3, 10).empty());
  EXPECT_EQ(lib.ids(query_with("BAN")), (std::vector<std::int64_t>{b}));
  EXPECT_TRUE(lib.ids(query_with("zebra")).empty());
}

TEST(QueryRows, ClosedLocksHideTheirItems) {
  Lib lib;
  const auto shown = lib.item("a.jpg");
  const auto hidden = lib.item("b.jpg");
  // Puts the second item into a virtual folder whose lock is closed (unlocked=0). ids() passes no
  // QueryContext, so query_item_rows has to find the lock state itself.
  lib.sql(fmt::format("INSERT INTO vfolders(id,name,created_ms) VALUES(1,'v',0);"
                      "INSERT INTO vfolder_items VALUES(1,{});"
                      "INSERT INTO vfolder_locks(vfolder_id,hash,unlocked) VALUES(1,'$argon2id$x',0)",
                      hidden));
  EXPECT_EQ(lib.ids(by_name), (std::vector<std::int64_t>{shown}));
  lib.sql("UPDATE vfolder_locks SET unlocked=1");
  EXPECT_EQ(lib.ids(by_name), (std::vector<std::int64_t>{shown, hidden}));
}

// Dropping an unsupported condition silently would return too many rows, so the query must fail
// instead.
TEST(QueryMinimal, ConditionsNotCompiledYetAreRefusedNotIgnored) {
  marlun::testing::TempDir d;
  auto lib = *marlun::open_library(d / "lib.db");
  marlun::ItemQuery q;
  q.filter.exts = {"jpg"};
  auto r = marlun::query_item_rows(*lib, q, 0, 10);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "invalid argument: query conditions not supported yet");
  marlun::ItemQuery trash;
  trash.scope.value = marlun::Scope::Trash{};
  EXPECT_FALSE(marlun::query_item_rows(*lib, trash, 0, 10));
}
