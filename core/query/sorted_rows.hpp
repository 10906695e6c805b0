#pragma once
// Whole-library orders of the items by each list sort, read once, so that the
// first rows of any set of matches come from walking an order (or ranking
// the matches by place in it) instead of sorting the matches in SQL.
//
// Rows are the dense row numbers of the in-memory item index; a set of rows
// is an ItemSet over them.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/sqlite.hpp"
#include "core/query/item_set.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

// The keys an order can be read by; dateAdded of the recently-used scope
// sorts by the time of viewing.
enum class OrderKey : std::uint8_t {
  name,
  dateAdded,
  dateModified,
  dateCreated,
  size,
  rating,
  extension,
  dimensions,
  title,
  duration,
  viewed,
};
inline constexpr std::size_t kOrderKeyCount = 11;

// The order a query lists by, or nullopt for the random orders (keyed by id).
std::optional<OrderKey> order_key_of(const records::ItemQuery& query);

inline constexpr std::uint32_t kNotPlaced = 0xFFFFFFFFu;

struct ItemOrder {
  // Dense rows in the ascending order of the sort's SQL expression, ties by
  // id: descending is the same list backwards, as "key DESC, id DESC" is.
  std::vector<std::uint32_t> rows;
  // place[row] is the row's index in `rows`; kNotPlaced for rows whose key
  // is NULL-free but absent from the list (no such row in the file).
  std::vector<std::uint32_t> place;
};

// Maps an item id to its dense row, or nullopt for ids the index does not hold.
using RowOfId = std::function<std::optional<std::uint32_t>(std::int64_t)>;

// Reads one order from the library through the very sort expression of the
// SQL list (so collation, COALESCE and NULL placement are SQLite's own).
// row_count is the number of dense rows.
Result<ItemOrder> read_item_order(db::Connection& c, OrderKey key, std::size_t row_count, const RowOfId& row_of_id);

// The orders read so far, each valid for the index state it was read at
// (`stamp`); a stale one is read again when next asked for.
class ItemOrderCache {
 public:
  using Reader = std::function<Result<ItemOrder>()>;
  // Brings an order of an older stamp up to date, or gives nullopt to have it read whole.
  using Patcher = std::function<Result<std::optional<ItemOrder>>(const ItemOrder& old, std::uint64_t old_stamp)>;
  Result<std::shared_ptr<const ItemOrder>> get(OrderKey key, std::uint64_t stamp, const Reader& read,
                                               const Patcher& patch = nullptr);
  void clear();

 private:
  struct Slot {
    std::shared_ptr<const ItemOrder> order;
    std::uint64_t stamp = 0;
  };
  std::mutex mutex_;
  std::array<Slot, kOrderKeyCount> slots_;
};

// A copy of `order` with the items of `changed_ids` taken out and those that
// still exist put back at their places, found by binary search with SQLite
// comparing keys (so collation is its own). row_count is the number of dense
// rows now; id_of_row maps a row back to its item id.
Result<ItemOrder> patch_item_order(db::Connection& c, OrderKey key, const ItemOrder& order, std::size_t row_count,
                                   const std::vector<std::int64_t>& changed_ids, const RowOfId& row_of_id,
                                   const std::function<std::int64_t(std::uint32_t)>& id_of_row);

// ((id * 2654435761 + key) mod 2147483647)^2 mod 2147483647, as SQLite
// computes it; nullopt when SQLite's 64-bit product would overflow.
std::optional<std::int64_t> random_sort_value(std::int64_t id, std::uint64_t key);

// The rows of `set` at places [offset, offset + limit) of the order, in list order.
// How ordered_page finds them: walking the order and testing each row, or
// ranking every row of the set by its place; `fastest` picks by the sizes.
enum class PageMethod : std::uint8_t { fastest, walk, rank };
std::vector<std::uint32_t> ordered_page(const ItemOrder& order, const ItemSet& set, bool asc, std::size_t offset,
                                        std::size_t limit, PageMethod method = PageMethod::fastest);

// The same for an order keyed by a value computed per row (random), ties by id.
std::vector<std::uint32_t> ordered_page_by_value(
    const ItemSet& set, bool asc, std::size_t offset, std::size_t limit,
    const std::function<std::pair<std::int64_t, std::int64_t>(std::uint32_t)>& value_and_id);

}  // namespace marlun
