/*
 * Turns a list query into a key, the key into an ascending list of dense rows, and that list into
 * pages. read_item_order takes the rows presorted from SQL or sorts integer keys itself, while
 * patch_item_order moves just the changed items of an older order. Both end in place_rows, which
 * makes place the inverse of rows; ordered_page relies on that when it ranks. ItemOrderCache keeps
 * one order per key under a mutex, with the stamp it was built at. Random lists have no key and
 * are paged by ordered_page_by_value.
 */
#include "core/query/sorted_rows.hpp"

#include <algorithm>
#include <bit>
#include <queue>

#include <fmt/format.h>

namespace marlun {

namespace {

using records::Scope;
using records::SortField;

// Fills the order's places from its rows. A row listed twice would give two
// places; the order is then unusable.
Status place_rows(ItemOrder& order, std::size_t row_count) {
  // Each row indexes place, so it must be below row_count; both builders drop larger rows before
  // calling this. With row_count 3 and rows {2, 0}, place becomes {1, kNotPlaced, 0}.
  order.place.assign(row_count, kNotPlaced);
  for (std::size_t k = 0; k < order.rows.size(); ++k) {
    auto& p = order.place[order.rows[k]];
    if (p != kNotPlaced) return fail(CoreError::invalid_argument("item listed twice in a sort order"));
    p = static_cast<std::uint32_t>(k);
  }
  return {};
}

// The sort expression of each key, as the lists' ORDER BY has it.
const char* key_expression(OrderKey key) {
  // patch_item_order compares items by these expressions, so each must sort exactly as the SELECT
  // that reads the same key below; otherwise a patched item would land where a whole read would
  // not put it.
  switch (key) {
    case OrderKey::name:
      return "i.name COLLATE NOCASE";
    case OrderKey::title:
      return "COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE";
    case OrderKey::extension:
      return "i.ext";
    case OrderKey::dateAdded:
      return "i.added_at_ms";
    case OrderKey::dateModified:
      return "i.mtime_ms";
    case OrderKey::size:
      return "i.size";
    case OrderKey::rating:
      return "i.rating";
    case OrderKey::viewed:
      return "i.viewed_at_ms";
    case OrderKey::dateCreated:
      return "COALESCE(i.created_ms, i.mtime_ms)";
    case OrderKey::dimensions:
      return "(COALESCE(i.width,0) * COALESCE(i.height,0))";
    case OrderKey::duration:
      return "COALESCE(i.duration_ms,0)";
  }
  return "i.id";
}

// Orders that an index of the file lists in full, ties by rowid.
const char* indexed_order_sql(OrderKey key) {
  // nullptr sends read_item_order on to value_order_sql, so a key belongs in one of the two
  // functions; one that both refuse cannot be read.
  switch (key) {
    case OrderKey::name:
      return "SELECT i.id FROM items i ORDER BY i.name COLLATE NOCASE, i.id";
    case OrderKey::title:
      return "SELECT i.id FROM items i ORDER BY COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE, i.id";
    case OrderKey::extension:
      return "SELECT i.id FROM items i ORDER BY i.ext, i.id";
    case OrderKey::dateAdded:
      return "SELECT i.id FROM items i ORDER BY i.added_at_ms, i.id";
    case OrderKey::dateModified:
      return "SELECT i.id FROM items i ORDER BY i.mtime_ms, i.id";
    case OrderKey::size:
      return "SELECT i.id FROM items i ORDER BY i.size, i.id";
    case OrderKey::rating:
      return "SELECT i.id FROM items i ORDER BY i.rating, i.id";
    case OrderKey::viewed:
      // NULL sorts first; the partial index lists the rest.
      return "SELECT id FROM (SELECT i.id FROM items i WHERE i.viewed_at_ms IS NULL ORDER BY i.id)\n"
             " UNION ALL SELECT id FROM (SELECT i.id FROM items i WHERE i.viewed_at_ms IS NOT NULL\n"
             "                           ORDER BY i.viewed_at_ms, i.id)";
    default:
      return nullptr;
  }
}

// Integer keys no index lists: read and sorted here.
const char* value_order_sql(OrderKey key) {
  // The second column has to be an integer for every item, as read_item_order fails on any other
  // type, NULL included. A width of 1920 and height of 1080 give 2073600; a missing side counts as
  // 0 and makes the product 0.
  switch (key) {
    case OrderKey::dateCreated:
      return "SELECT i.id, COALESCE(i.created_ms, i.mtime_ms) FROM items i";
    case OrderKey::dimensions:
      return "SELECT i.id, (COALESCE(i.width,0) * COALESCE(i.height,0)) FROM items i";
    case OrderKey::duration:
      return "SELECT i.id, COALESCE(i.duration_ms,0) FROM items i";
    default:
      return nullptr;
  }
}

}  // namespace

std::optional<OrderKey> order_key_of(const records::ItemQuery& query) {
  // The scope is asked before the sort: a Random scope has no key even when the query sorts by
  // name.
  if (std::holds_alternative<Scope::Random>(query.scope.value)) return std::nullopt;
  switch (query.sort) {
    case SortField::name:
      return OrderKey::name;
    case SortField::dateAdded:
      return std::holds_alternative<Scope::RecentlyUsed>(query.scope.value) ? OrderKey::viewed : OrderKey::dateAdded;
    case SortField::dateModified:
      return OrderKey::dateModified;
    case SortField::dateCreated:
      return OrderKey::dateCreated;
    case SortField::size:
      return OrderKey::size;
    case SortField::rating:
      return OrderKey::rating;
    case SortField::extension:
      return OrderKey::extension;
    case SortField::dimensions:
      return OrderKey::dimensions;
    case SortField::title:
      return OrderKey::title;
    case SortField::duration:
      return OrderKey::duration;
    case SortField::random:
      return std::nullopt;
  }
  return std::nullopt;
}

Result<ItemOrder> read_item_order(db::Connection& c, OrderKey key, std::size_t row_count, const RowOfId& row_of_id) {
  ItemOrder out;
  out.rows.reserve(row_count);
  auto place_row = [&](std::int64_t id) {
    // Ids without a row, or with a row at or past row_count, are left out without an error. The
    // order is then shorter than the file's list, and place_rows can index by what remains.
    if (auto row = row_of_id(id); row && *row < row_count) out.rows.push_back(*row);
  };
  if (const char* sql = indexed_order_sql(key)) {
    auto st = TRY(c.prepare(sql));
    while (TRY(st.step())) place_row(TRY(st.row().i64(0)));
  } else if (const char* vsql = value_order_sql(key)) {
    struct Keyed {
      std::int64_t value;
      std::int64_t id;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(row_count);
    auto st = TRY(c.prepare(vsql));
    while (TRY(st.step())) {
      const db::Row r = st.row();
      // Only integers compare here as they do in SQL; anything else is left to SQL.
      if (r.type(1) != db::ValueType::Integer)
        return fail(CoreError::invalid_argument(fmt::format("item {}: sort key is not an integer", TRY(r.i64(0)))));
      keyed.push_back(Keyed{TRY(r.i64(1)), TRY(r.i64(0))});
    }
    // The tie by id repeats the "i.id" that ends the SQL orders. std::sort is not stable, so
    // without it items of equal value could change places from one read to the next.
    std::sort(keyed.begin(), keyed.end(),
              [](const Keyed& a, const Keyed& b) { return a.value != b.value ? a.value < b.value : a.id < b.id; });
    for (const auto& k : keyed) place_row(k.id);
  } else {
    return fail(CoreError::invalid_argument("no such list order"));
  }
  TRY_VOID(place_rows(out, row_count));
  return out;
}

Result<std::shared_ptr<const ItemOrder>> ItemOrderCache::get(OrderKey key, std::uint64_t stamp, const Reader& read,
                                                             const Patcher& patch) {
  // Held through patch and read as well, so callers wanting the same order wait for one build
  // instead of each doing their own. Neither callback may call back into this cache, since the
  // mutex is not recursive.
  std::lock_guard lock(mutex_);
  // The enum value is the slot index, so kOrderKeyCount has to grow with OrderKey.
  Slot& slot = slots_[static_cast<std::size_t>(key)];
  if (slot.order && slot.stamp != stamp && patch) {
    auto patched = patch(*slot.order, slot.stamp);
    // Dropped only after the patcher has returned, because it reads the old order by reference.
    // Callers still holding that order keep it alive through their shared_ptr.
    slot.order.reset();
    // Both a failed patch and a nullopt fall through to the whole read, so a patcher's error never
    // reaches the caller.
    if (patched && *patched) {
      slot.order = std::make_shared<const ItemOrder>(std::move(**patched));
      slot.stamp = stamp;
      return slot.order;
    }
  }
  if (!slot.order || slot.stamp != stamp) {
    // Emptied first so that a failing read leaves no stale order behind; the next call finds the
    // slot empty and reads again.
    slot.order.reset();
    slot.order = std::make_shared<const ItemOrder>(TRY(read()));
    slot.stamp = stamp;
  }
  return slot.order;
}

void ItemOrderCache::clear() {
  std::lock_guard lock(mutex_);
  // Orders already handed out stay valid for their holders; only the cache's own references go.
  for (auto& s : slots_) s = Slot{};
}

Result<ItemOrder> patch_item_order(db::Connection& c, OrderKey key, const ItemOrder& order, std::size_t row_count,
                                   const std::vector<std::int64_t>& changed_ids, const RowOfId& row_of_id,
                                   const std::function<std::int64_t(std::uint32_t)>& id_of_row) {
  const std::string expr = key_expression(key);
  auto read_key = TRY(c.prepare_cached(fmt::format("SELECT {} FROM items i WHERE i.id=?", expr)));
  // -1, 0 or 1 as the given key stands to the key of item ?2; NULL first.
  auto compare = TRY(c.prepare_cached(fmt::format(
      "SELECT CASE WHEN ?1 IS NULL THEN (CASE WHEN ({0}) IS NULL THEN 0 ELSE -1 END) WHEN ({0}) IS NULL THEN 1\n"
      "            WHEN ?1 = ({0}) THEN 0 WHEN ?1 < ({0}) THEN -1 ELSE 1 END FROM items i WHERE i.id=?2",
      expr)));
  // Sorted and made unique because an id listed twice would be inserted twice, and place_rows
  // would then refuse the whole order.
  std::vector<std::int64_t> ids = changed_ids;
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  std::vector<bool> moving(row_count, false);
  for (auto id : ids)
    if (auto row = row_of_id(id); row && *row < row_count) moving[*row] = true;
  // The rows not moving keep their relative order, which holds only if changed_ids names each item
  // whose key changed. Old row numbers are reused as they stand, so they must still mean the same
  // items.
  ItemOrder out;
  out.rows.reserve(std::max(order.rows.size(), row_count));
  for (auto row : order.rows)
    if (row < row_count && !moving[row]) out.rows.push_back(row);
  for (auto id : ids) {
    const auto row = row_of_id(id);
    if (!row || *row >= row_count) continue;
    TRY_VOID(read_key.bind_args(id));
    // Two kinds of nothing are kept apart: an empty optional means no such item, while a held SQL
    // NULL is a real key that sorts first.
    std::optional<db::SqlValue> value;
    if (TRY(read_key.step())) value = TRY(read_key.row().value(0));
    read_key.reset();
    if (!value) continue;  // the item is gone
    // Finds the first place whose (key, id) comes after this item's. Inserting key 20, id 7 among
    // keys 10, 20 (id 5), 30: the middle ties and 7 is above 5, so lo becomes 2; 20 is below 30,
    // so hi becomes 2, and the item goes in at 2.
    std::size_t lo = 0, hi = out.rows.size();
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      const std::int64_t other = id_of_row(out.rows[mid]);
      std::vector<db::Param> params{db::Param(*value), db::Param(other)};
      TRY_VOID(compare.bind(params));
      if (!TRY(compare.step())) return fail(CoreError::not_found(fmt::format("item {} of a list order", other)));
      std::int64_t cmp = TRY(compare.row().i64(0));
      compare.reset();
      if (cmp == 0) cmp = id < other ? -1 : 1;
      if (cmp < 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    // Inserted at once, so that rows stays fully sorted and the next id is also compared with the
    // items put back before it.
    out.rows.insert(out.rows.begin() + static_cast<std::ptrdiff_t>(lo), *row);
  }
  TRY_VOID(place_rows(out, row_count));
  return out;
}

std::optional<std::int64_t> random_sort_value(std::int64_t id, std::uint64_t key) {
  constexpr std::int64_t kMod = 2147483647;
  std::int64_t product = 0, h = 0;
  // Ids past about 3.47 billion overflow here. SQLite would go on in floating point, which this
  // integer arithmetic could not match.
  if (__builtin_mul_overflow(id, std::int64_t{2654435761}, &product)) return std::nullopt;
  if (__builtin_add_overflow(product, static_cast<std::int64_t>(key), &h)) return std::nullopt;
  h %= kMod;  // truncates toward zero as SQLite's % does
  // h may be negative, but its size is below 2^31, so the square fits in 64 bits and is not
  // negative. Id 1 with key 1640531537 sums to 4294967298, which leaves 4 and gives 16.
  return (h * h) % kMod;
}

std::vector<std::uint32_t> ordered_page(const ItemOrder& order, const ItemSet& set, bool asc, std::size_t offset,
                                        std::size_t limit, PageMethod method) {
  std::vector<std::uint32_t> out;
  const std::size_t set_count = set.count();
  // Also returns for an empty set, which keeps set_count from being zero in the division below.
  if (limit == 0 || offset >= set_count) return out;
  // Limiting limit first keeps the sum from wrapping. For 50 matches and offset 20, a limit of 10
  // gives 30 and a huge limit gives 50.
  const std::size_t need = std::min(set_count, offset + std::min(limit, set_count));
  const std::size_t n = order.rows.size();
  // Walking the order tests about need * n / set_count rows; ranking the
  // matches reads the whole set once.
  const double walk_cost = static_cast<double>(need) * static_cast<double>(n) / static_cast<double>(set_count);
  const double rank_cost = static_cast<double>(set.words().size()) + 4.0 * static_cast<double>(set_count);
  // With 100000 rows, 50000 matches and need 100, walking costs 200 against at least 200000 for
  // ranking. With 10 matches and need 10, walking costs 100000 and ranking 40 plus the set's
  // words.
  if (method == PageMethod::walk || (method == PageMethod::fastest && walk_cost <= rank_cost)) {
    std::size_t seen = 0;
    for (std::size_t k = 0; k < n && seen < need; ++k) {
      const std::uint32_t row = order.rows[asc ? k : n - 1 - k];
      if (!set.contains(row)) continue;
      // Skipped matches count as seen too: offset 2 and limit 2 make need 4, so matches 0 and 1
      // pass by and 2 and 3 are taken.
      if (seen++ >= offset) out.push_back(row);
    }
    return out;
  }
  std::vector<std::uint32_t> places;
  places.reserve(set_count);
  set.for_each([&](std::size_t row) {
    if (row < order.place.size() && order.place[row] != kNotPlaced) places.push_back(order.place[row]);
  });
  // Matches absent from the order have no place, so places can be shorter than set_count and the
  // page may come out short or empty.
  const std::size_t take = std::min(need, places.size());
  if (asc)
    std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(take), places.end());
  else
    std::partial_sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(take), places.end(),
                      std::greater<>());
  for (std::size_t k = offset; k < take; ++k) out.push_back(order.rows[places[k]]);
  return out;
}

std::vector<std::uint32_t> ordered_page_by_value(
    const ItemSet& set, bool asc, std::size_t offset, std::size_t limit,
    const std::function<std::pair<std::int64_t, std::int64_t>(std::uint32_t)>& value_and_id) {
  struct Entry {
    std::int64_t value;
    std::int64_t id;
    std::uint32_t row;
  };
  // "before" is list order: ascending (value, id), or descending.
  auto before = [asc](const Entry& a, const Entry& b) {
    if (a.value != b.value) return asc ? a.value < b.value : a.value > b.value;
    return asc ? a.id < b.id : a.id > b.id;
  };
  std::vector<std::uint32_t> out;
  if (limit == 0) return out;
  // Saturates instead of wrapping. As limit is not zero, need is at least 1, so the heap holds an
  // entry whenever top() is asked for.
  const std::size_t need = offset + limit < offset ? SIZE_MAX : offset + limit;
  // A max-heap under "before": its top is the last of the best `need` so far.
  std::priority_queue<Entry, std::vector<Entry>, decltype(before)> best(before);
  // Ascending with need 2 and values 5, 1, 3: the heap fills with 5 and 1, then 3 comes before the
  // top 5 and replaces it. Memory is bounded by need, though each row's value is computed.
  set.for_each([&](std::size_t r) {
    const auto row = static_cast<std::uint32_t>(r);
    const auto [value, id] = value_and_id(row);
    const Entry e{value, id, row};
    if (best.size() < need) {
      best.push(e);
    } else if (before(e, best.top())) {
      best.pop();
      best.push(e);
    }
  });
  std::vector<Entry> sorted;
  sorted.reserve(best.size());
  while (!best.empty()) {
    sorted.push_back(best.top());
    best.pop();
  }
  // The heap gives its entries last in list order first, here 3 then 1, so they are turned round
  // before the offset is skipped.
  std::reverse(sorted.begin(), sorted.end());
  for (std::size_t k = offset; k < sorted.size(); ++k) out.push_back(sorted[k].row);
  return out;
}

}  // namespace marlun
