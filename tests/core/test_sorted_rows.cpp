/*
 * Checks sorted paging against slow, independent answers: a plain filter over a shuffled order, a
 * full std::sort, and SQLite's own ORDER BY and arithmetic. An ItemOrder holds two inverse arrays,
 * rows (position to row) and place (row to position), and pages are cut from it through an ItemSet
 * of wanted rows. Tests that read orders from a library number the rows themselves and pass
 * lambdas that translate between ids and rows. Random engines have fixed seeds, so a failing case
 * repeats.
 */
#include <algorithm>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/query/query.hpp"
#include "core/query/sorted_rows.hpp"
#include "tests/support/library_fixture.hpp"

using namespace marlun;

namespace {

// Builds a valid order with no library behind it: rows starts as 0, 1, 2 and so on and is
// shuffled, then place is filled as its inverse. If rows comes out as {2, 0, 1}, place is {1, 2,
// 0}.
ItemOrder shuffled_order(std::size_t rows, std::mt19937& rng) {
  ItemOrder o;
  o.rows.resize(rows);
  for (std::size_t k = 0; k < rows; ++k) o.rows[k] = static_cast<std::uint32_t>(k);
  std::shuffle(o.rows.begin(), o.rows.end(), rng);
  o.place.assign(rows, kNotPlaced);
  for (std::size_t k = 0; k < rows; ++k) o.place[o.rows[k]] = static_cast<std::uint32_t>(k);
  return o;
}

// The reference answer filters first, then reverses, then slices, so offset and limit count only
// rows in the set and a descending page starts from the far end. With all 1500 rows in the set,
// offset 1490 and limit 50 give 10 rows; an offset past the end gives none.
std::vector<std::uint32_t> expected_page(const ItemOrder& o, const ItemSet& set, bool asc, std::size_t offset,
                                         std::size_t limit) {
  std::vector<std::uint32_t> all;
  for (auto r : o.rows)
    if (set.test(r)) all.push_back(r);
  if (!asc) std::reverse(all.begin(), all.end());
  std::vector<std::uint32_t> out;
  for (std::size_t k = offset; k < all.size() && out.size() < limit; ++k) out.push_back(all[k]);
  return out;
}

TEST(SortedRows, PagesOfEverySetSizeAreTheOrderFilteredBySet) {
  std::mt19937 rng(11);
  constexpr std::size_t kRows = 1500;  // not a multiple of 64: the last word is partial
  const ItemOrder order = shuffled_order(kRows, rng);
  struct SetCase {
    const char* what;
    // Chance that a row is in the set; a negative value marks the set that holds just the last
    // row.
    double density;
  };
  const SetCase sets[] = {{"empty", 0}, {"one row", -1}, {"sparse", 0.01}, {"a third", 0.33}, {"full", 1}};
  const std::pair<std::size_t, std::size_t> slices[] = {{0, 0},   {0, 1},     {0, 7},    {3, 10},
                                                        {0, 200}, {1490, 50}, {1499, 5}, {5000, 10}};
  for (const auto& sc : sets) {
    ItemSet set(kRows);
    if (sc.density < 0) {
      // Row 1499 falls among the 28 rows past the last whole word (1500 = 23 * 64 + 28), so code
      // that handled only whole words would lose it.
      set.set(kRows - 1);
    } else {
      std::bernoulli_distribution pick(sc.density);
      for (std::uint32_t r = 0; r < kRows; ++r)
        if (pick(rng)) set.set(r);
    }
    for (auto [offset, limit] : slices)
      for (bool asc : {true, false})
        for (auto method : {PageMethod::fastest, PageMethod::walk, PageMethod::rank}) {
          SCOPED_TRACE(fmt::format("{} offset {} limit {} asc {} method {}", sc.what, offset, limit, asc,
                                   static_cast<int>(method)));
          EXPECT_EQ(ordered_page(order, set, asc, offset, limit, method),
                    expected_page(order, set, asc, offset, limit));
        }
  }
}

TEST(SortedRows, PagesByValueBreakTiesById) {
  std::mt19937 rng(5);
  constexpr std::size_t kRows = 300;
  // Few distinct values, and ids that do not follow rows, so ties decide most places.
  std::vector<std::int64_t> value(kRows), id(kRows);
  for (std::size_t r = 0; r < kRows; ++r) {
    value[r] = static_cast<std::int64_t>(rng() % 4) - 2;
    // 1009 is prime and larger than kRows, so the ids are distinct and no two (value, id) pairs
    // are equal. Row 1 gets id 856 and row 2 gets 703, so id order departs from row order.
    id[r] = static_cast<std::int64_t>((r * 7919) % 1009);
  }
  ItemSet set(kRows);
  // Strides of 1 to 3 leave between 100 and 300 rows in the set, so limit 1000 takes them all and
  // offset 999 is past the end.
  for (std::uint32_t r = 0; r < kRows; r += 1 + rng() % 3) set.set(r);
  for (bool asc : {true, false})
    for (auto [offset, limit] : {std::pair<std::size_t, std::size_t>{0, 10}, {0, 1000}, {37, 5}, {999, 5}}) {
      std::vector<std::uint32_t> all;
      for (std::uint32_t r = 0; r < kRows; ++r)
        if (set.test(r)) all.push_back(r);
      std::sort(all.begin(), all.end(), [&](std::uint32_t a, std::uint32_t b) {
        const auto ka = std::pair{value[a], id[a]}, kb = std::pair{value[b], id[b]};
        // Descending reverses the id tie-break along with the value, so it is the exact mirror of
        // ascending.
        return asc ? ka < kb : ka > kb;
      });
      std::vector<std::uint32_t> want;
      for (std::size_t k = offset; k < all.size() && want.size() < limit; ++k) want.push_back(all[k]);
      EXPECT_EQ(ordered_page_by_value(set, asc, offset, limit,
                                      [&](std::uint32_t r) {
                                        return std::pair{value[r], id[r]};
                                      }),
                want)
          << "asc " << asc << " offset " << offset;
    }
}

TEST(SortedRows, RandomValuesAreSqliteArithmetic) {
  marlun::testing::TestLibrary lib;
  // 3474003440 * 2654435761 is about 9.2215e18, just under the signed 64-bit limit of about
  // 9.2234e18, so the last id is close to the largest whose product still fits.
  const std::int64_t ids[] = {1, 2, 977, 1000000, 2147483646, 2147483647, 3474003440LL};
  for (std::uint32_t seed : {0u, 1u, 7u, 4000000000u})
    for (auto id : ids) {
      const std::uint64_t key = seed == 0 ? 0 : random_order_key(seed);
      const auto sql = fmt::format(
          "SELECT ((({0} * 2654435761 + {1}) % 2147483647) * (({0} * 2654435761 + {1}) % "
          "2147483647)) % 2147483647",
          id, key);
      const auto ours = random_sort_value(id, key);
      ASSERT_TRUE(ours) << id;
      EXPECT_EQ(*ours, lib.scalar<std::int64_t>(sql)) << "id " << id << " seed " << seed;
    }
  // Past this SQLite leaves 64-bit integers, and the order is left to it.
  EXPECT_FALSE(random_sort_value(std::int64_t{1} << 62, 0));
}

// Items whose keys tie in every way a list order can tie.
void fill_ties(marlun::testing::TestLibrary& lib) {
  const std::int64_t f = lib.folder("/p");
  std::string sql = "BEGIN;";
  const char* names[] = {"b.jpg", "B.jpg", "a.JPG", "A.jpg", "é.jpg", "É.jpg", "z.png", "Z.png", "_x.jpg", "b.jpg"};
  const char* titles[] = {"NULL", "''", "'Beta'", "'beta'", "NULL", "''", "'zeta'", "'A.jpg'", "NULL", "'Ä'"};
  const char* exts[] = {"jpg", "jpg", "JPG", "jpg", "jpg", "jpg", "png", "png", "jpg", "jpg"};
  // Each column cycles with a short period, so forty items share few keys: size takes 0, 100 or
  // 200, and width is NULL for every fifth item and otherwise 0, 10 or 20. Names, titles and
  // extensions repeat every ten items, with case variants, NULL, empty and non-ASCII text among
  // them.
  for (int k = 0; k < 40; ++k) {
    const int n = k % 10;
    // rel_path begins with k, so paths stay distinct where names repeat. 101 is prime, so the ids
    // are distinct too: k = 0, 1, 2, 3 give 3, 40, 77, 13.
    sql += fmt::format(
        "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,width,height,rating,title,"
        "created_ms,duration_ms,viewed_at_ms) VALUES({},{},'{}/{}','{}','{}',{},{},{},{},{},{},{},{},{},{});",
        // Ids not in insertion order, with gaps.
        (k * 37) % 101 + 3, f, k, names[n], names[n], exts[n], k % 3 * 100, 1000 + k % 4, 5000 + k % 2,
        k % 5 == 0 ? "NULL" : std::to_string(k % 3 * 10), k % 7 == 0 ? "NULL" : std::to_string(k % 2 * 10 + 10), k % 6,
        titles[n], k % 4 == 0 ? "NULL" : std::to_string(900 + k % 3), k % 3 == 0 ? "NULL" : std::to_string(k % 2),
        k % 2 == 0 ? "NULL" : std::to_string(70 + k % 3));
  }
  lib.sql(sql + "COMMIT;");
}

TEST(SortedRows, OrdersReadFromTheFileAreTheListsSqlOrder) {
  marlun::testing::TestLibrary lib;
  fill_ties(lib);
  std::vector<std::int64_t> ids;
  ASSERT_TRUE(lib.db->read([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare("SELECT id FROM items ORDER BY id"));
    ids = TRY(st.collect([](db::Row r) { return r.i64(0); }));
    return {};
  }));
  // Dense rows in reverse id order, so that rows and ids disagree.
  const RowOfId row_of_id = [&](std::int64_t id) -> std::optional<std::uint32_t> {
    // The binary search relies on ids being sorted by the query above. With 40 ids the lowest one
    // maps to row 39, and the lookup below inverts this with ids.size() - 1 - r.
    auto it = std::lower_bound(ids.begin(), ids.end(), id);
    if (it == ids.end() || *it != id) return std::nullopt;
    return static_cast<std::uint32_t>(ids.end() - it - 1);
  };
  for (std::size_t s = 0; s < records::kSortFieldNames.size(); ++s) {
    for (bool plain : {true, false})
      for (bool recent : {false, true}) {
        ItemQuery q;
        q.sort = static_cast<SortField>(s);
        if (recent) q.scope.value = Scope::RecentlyUsed{};
        // Lists every rating that fill_ties writes. The SQL below has no WHERE clause, so the
        // filter and the scope act only through order_key_of and sort_to_sql.
        if (!plain) q.filter.ratings = {0, 1, 2, 3, 4, 5};
        const auto key = order_key_of(q);
        if (!key) continue;  // random orders are computed, not read
        SCOPED_TRACE(fmt::format("{} plain {} recent {}", records::kSortFieldNames[s], plain, recent));
        // Read once, ahead of the loop over asc: one stored order must serve both directions.
        auto order = lib.db->read([&](db::Connection& c) { return read_item_order(c, *key, ids.size(), row_of_id); });
        ASSERT_TRUE(order) << order.error().display();
        for (bool asc : {true, false}) {
          q.asc = asc;
          std::vector<std::int64_t> want;
          ASSERT_TRUE(lib.db->read([&](db::Connection& c) -> Status {
            auto st = TRY(c.prepare(fmt::format("SELECT i.id FROM items i ORDER BY {}", sort_to_sql(q))));
            want = TRY(st.collect([](db::Row r) { return r.i64(0); }));
            return {};
          }));
          ItemSet all(ids.size());
          for (std::uint32_t r = 0; r < ids.size(); ++r) all.set(r);
          std::vector<std::int64_t> got;
          for (auto r : ordered_page(*order, all, asc, 0, ids.size())) got.push_back(ids[ids.size() - 1 - r]);
          EXPECT_EQ(got, want) << "asc " << asc;
        }
      }
  }
}

TEST(SortedRows, PatchedOrdersEqualOrdersReadAgain) {
  marlun::testing::TestLibrary lib;
  fill_ties(lib);
  // Dense rows: the ids present now in id order, then appended ids.
  std::vector<std::int64_t> row_ids;
  ASSERT_TRUE(lib.db->read([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare("SELECT id FROM items ORDER BY id"));
    row_ids = TRY(st.collect([](db::Row r) { return r.i64(0); }));
    return {};
  }));
  const RowOfId row_of_id = [&](std::int64_t id) -> std::optional<std::uint32_t> {
    // A linear search, since row_ids stops being sorted once 200 and 150 are appended. The lambda
    // holds row_ids by reference and so sees the appended rows.
    for (std::size_t r = 0; r < row_ids.size(); ++r)
      if (row_ids[r] == id) return static_cast<std::uint32_t>(r);
    return std::nullopt;
  };
  const auto id_of_row = [&](std::uint32_t row) { return row_ids[row]; };
  std::vector<std::pair<OrderKey, ItemOrder>> before;
  for (std::size_t k = 0; k < kOrderKeyCount; ++k) {
    const auto key = static_cast<OrderKey>(k);
    auto o = lib.db->read([&](db::Connection& c) { return read_item_order(c, key, row_ids.size(), row_of_id); });
    ASSERT_TRUE(o) << o.error().display();
    before.emplace_back(key, std::move(*o));
  }
  // Keys moved to ties, to ends and to NULL; one item deleted, two added.
  lib.sql(R"SQL(
UPDATE items SET name='B.jpg', title='', ext='JPG', added_at_ms=1000, viewed_at_ms=NULL, created_ms=NULL,
                 width=NULL, duration_ms=7, size=0, rating=5, mtime_ms=1 WHERE id=3;
UPDATE items SET name='~last', title='a', viewed_at_ms=1, size=999999 WHERE id=40;
UPDATE items SET title=NULL, rating=0, mtime_ms=999999 WHERE id=77;
DELETE FROM items WHERE id=10;
INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating,viewed_at_ms)
  VALUES(200,1,'n1','b.jpg','jpg',100,1001,5000,2,71),(150,1,'n2','A.jpg','png',0,1000,5001,0,NULL);
)SQL");
  // The new items take rows 40 and 41 in append order, so the larger id gets the smaller row.
  row_ids.push_back(200);
  row_ids.push_back(150);
  const std::vector<std::int64_t> changed = {3, 40, 77, 10, 200, 150};
  for (const auto& [key, old] : before) {
    SCOPED_TRACE(static_cast<int>(key));
    auto patched = lib.db->read([&](db::Connection& c) {
      // The old order was read with 40 rows while the row count passed is already 42, so patching
      // has to make room for the new rows as well as move the changed ids.
      return patch_item_order(c, key, old, row_ids.size(), changed, row_of_id, id_of_row);
    });
    auto fresh = lib.db->read([&](db::Connection& c) { return read_item_order(c, key, row_ids.size(), row_of_id); });
    ASSERT_TRUE(patched && fresh);
    EXPECT_EQ(patched->rows, fresh->rows);
    // place is compared too, since a patch could get rows right and leave the inverse stale.
    EXPECT_EQ(patched->place, fresh->place);
  }
}

TEST(SortedRows, CacheReadsAgainOnlyWhenTheStampMoves) {
  ItemOrderCache cache;
  int reads = 0;
  auto reader = [&]() -> Result<ItemOrder> {
    ++reads;
    ItemOrder o;
    o.rows = {static_cast<std::uint32_t>(reads)};
    return o;
  };
  auto a = cache.get(OrderKey::name, 1, reader);
  auto b = cache.get(OrderKey::name, 1, reader);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a->get(), b->get());
  // Each key has its own entry: the first request for size reads even though name is held at the
  // same stamp.
  auto c = cache.get(OrderKey::size, 1, reader);
  EXPECT_EQ(reads, 2);
  auto d = cache.get(OrderKey::name, 2, reader);
  ASSERT_TRUE(d);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ((*d)->rows, std::vector<std::uint32_t>{3});
  // A failed read leaves nothing behind that a later call could take for current.
  auto failed =
      cache.get(OrderKey::name, 3, []() -> Result<ItemOrder> { return fail(CoreError::invalid_argument("x")); });
  EXPECT_FALSE(failed);
  auto e = cache.get(OrderKey::name, 3, reader);
  ASSERT_TRUE(e);
  // The failing reader does not touch the counter, so the step from 3 to 4 is this read alone.
  EXPECT_EQ(reads, 4);
}

}  // namespace
