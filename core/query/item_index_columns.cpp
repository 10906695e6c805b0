// The columns: their vocabularies and row lists, and reading the library
// into them, whole or a few rows at a time.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/query/conditions.hpp"
#include "core/query/item_index.hpp"
#include "core/query/item_index_internal.hpp"

namespace marlun {

// Returns code 0 for an unknown name, the code that also stands for NULL. The empty string is not
// NULL: once interned it has a code of its own above 0.
std::uint32_t Vocabulary::find(std::string_view name) const {
  auto it = codes.find(std::string(name));
  return it == codes.end() ? 0 : it->second;
}

// The next free code is the current size of names, so the first string gets 1, because slot 0 is
// taken by NULL. Nothing here removes a name: codes already stored in rows keep their meaning, and
// strings no row uses any more stay in the vocabulary.
std::uint32_t Vocabulary::intern(std::string_view name) {
  auto [it, added] = codes.try_emplace(std::string(name), static_cast<std::uint32_t>(names.size()));
  // names and codes must grow together, or names[code] would give another string.
  if (added) names.emplace_back(name);
  return it->second;
}

// Binary search over the ascending prefix of ids, then the hash map for rows added out of order.
// The row of a deleted item is still found, so a caller that cares must test kRowDeleted itself.
std::optional<std::size_t> ItemColumns::row_of(std::int64_t item_id) const {
  const auto end = id.begin() + static_cast<std::ptrdiff_t>(sorted_rows);
  auto it = std::lower_bound(id.begin(), end, item_id);
  if (it != end && *it == item_id) return static_cast<std::size_t>(it - id.begin());
  auto a = appended.find(item_id);
  if (a != appended.end()) return a->second;
  return std::nullopt;
}

namespace {

template <class V>
std::size_t bytes_of(const V& v) {
  // Counts capacity, not size, so room reserved but not yet used is included.
  return v.capacity() * sizeof(typename V::value_type);
}

std::size_t vocabulary_bytes(const Vocabulary& v) {
  std::size_t n = bytes_of(v.names) + v.codes.size() * (sizeof(std::string) + 32);
  // Each string is held twice, as an entry of names and as a key of codes.
  for (const auto& s : v.names) n += s.capacity() * 2;
  return n;
}

}  // namespace

// An estimate: vector buffers are counted by capacity, while the hash maps' own overhead goes in
// as fixed amounts per entry.
std::size_t ItemColumns::memory_bytes() const {
  std::size_t n = bytes_of(id) + bytes_of(folder_id) + bytes_of(dir) + bytes_of(flags) + bytes_of(rating) +
                  bytes_of(label) + bytes_of(ext) + bytes_of(camera) + bytes_of(lens) + bytes_of(width) +
                  bytes_of(height) + bytes_of(shape) + bytes_of(duration_ms) + bytes_of(size) + bytes_of(added_at_ms) +
                  bytes_of(mtime_ms) + bytes_of(tag_start) + bytes_of(vfolder_start) + bytes_of(tag_count) +
                  bytes_of(vfolder_count) + bytes_of(tag_pool) + bytes_of(vfolder_pool);
  n += vocabulary_bytes(labels) + vocabulary_bytes(exts) + vocabulary_bytes(cameras) + vocabulary_bytes(lenses) +
       vocabulary_bytes(dirs);
  n += appended.size() * 32;
  for (const auto* lists : {&folder_rows, &tag_rows, &vfolder_rows}) {
    n += lists->bucket_count() * sizeof(void*);
    for (const auto& [key, rows] : *lists) n += sizeof(key) + sizeof(rows) + 16 + bytes_of(rows);
  }
  return n;
}

// Makes the three maps anew in two passes, the first counting rows per key and the second filling
// lists of the right capacity. It needs the memberships in place, since it reads them through
// tags_of and vfolders_of.
void ItemColumns::build_row_lists() {
  using Lists = std::unordered_map<std::int32_t, RowList>;
  // Sized first so that a million rows take no more room than they need.
  std::unordered_map<std::int32_t, std::size_t> folders, tags, vfolders;
  for (std::size_t r = 0; r < rows(); ++r) {
    if (flags[r] & kRowDeleted) continue;
    ++folders[folder_id[r]];
    for (auto t : tags_of(r)) ++tags[t];
    for (auto v : vfolders_of(r)) ++vfolders[v];
  }
  // Also creates every key the second pass looks up, so that pass neither adds keys nor regrows a
  // list.
  auto sized = [](const std::unordered_map<std::int32_t, std::size_t>& sizes) {
    Lists out;
    for (const auto& [key, n] : sizes) out[key].reserve(n);
    return out;
  };
  folder_rows = sized(folders);
  tag_rows = sized(tags);
  vfolder_rows = sized(vfolders);
  // Going through the rows in ascending order leaves each list sorted, which the binary searches
  // in list_insert and list_erase depend on.
  for (std::size_t r = 0; r < rows(); ++r) {
    if (flags[r] & kRowDeleted) continue;
    const auto row = static_cast<std::uint32_t>(r);
    folder_rows[folder_id[r]].push_back(row);
    for (auto t : tags_of(r)) tag_rows[t].push_back(row);
    for (auto v : vfolders_of(r)) vfolder_rows[v].push_back(row);
  }
}

namespace {

// Keeps the list ascending and leaves it unchanged when the row is already there, so listing a row
// twice does no harm.
void list_insert(std::unordered_map<std::int32_t, ItemColumns::RowList>& lists, std::int32_t key, std::uint32_t row) {
  auto& list = lists[key];
  auto at = std::lower_bound(list.begin(), list.end(), row);
  if (at == list.end() || *at != row) list.insert(at, row);
}

void list_erase(std::unordered_map<std::int32_t, ItemColumns::RowList>& lists, std::int32_t key, std::uint32_t row) {
  auto it = lists.find(key);
  if (it == lists.end()) return;
  auto& list = it->second;
  auto at = std::lower_bound(list.begin(), list.end(), row);
  if (at != list.end() && *at == row) list.erase(at);
  // Drops a key with its last row, so the maps do not fill up with empty lists for folders and
  // tags no longer in use.
  if (list.empty()) lists.erase(it);
}

}  // namespace

// Finds the lists through the folder and memberships the row holds now, so it must run before
// those are overwritten; afterwards the old lists could no longer be told. A deleted row is in no
// list and is passed over.
void ItemColumns::unlist_row(std::size_t r) {
  if (flags[r] & kRowDeleted) return;
  const auto row = static_cast<std::uint32_t>(r);
  list_erase(folder_rows, folder_id[r], row);
  for (auto t : tags_of(r)) list_erase(tag_rows, t, row);
  for (auto v : vfolders_of(r)) list_erase(vfolder_rows, v, row);
}

// The counterpart of unlist_row, to be called once the row's new folder, flags and memberships are
// all stored.
void ItemColumns::list_row(std::size_t r) {
  if (flags[r] & kRowDeleted) return;
  const auto row = static_cast<std::uint32_t>(r);
  list_insert(folder_rows, folder_id[r], row);
  for (auto t : tags_of(r)) list_insert(tag_rows, t, row);
  for (auto v : vfolders_of(r)) list_insert(vfolder_rows, v, row);
}

namespace {

// The error for a value the columns cannot hold exactly. Reading stops there rather than storing a
// clipped or changed value, which would make answers differ from those of SQL.
CoreError unsupported(std::string_view what) {
  return CoreError::invalid_argument(fmt::format("item index: {} holds a value the index does not keep", what));
}

// Sets one bit per matching shape, and bits can overlap: 95x100 is square (9500 >= 9500) and also
// portrait (10000 > 9975). 1920x1080 is landscape only, as 192000 > 113400 and 1920 < 2160, while
// 2000x1000 reaches the factor of two and is panoramaH. An unknown width or height gives no bits.
std::uint8_t shape_bits(std::int32_t w32, std::int32_t h32) {
  if (w32 == kNullI32 || h32 == kNullI32) return 0;
  // Widened to 64 bits because a 32-bit product with 100 would overflow for sides above about 21
  // million.
  const std::int64_t w = w32, h = h32;
  std::uint8_t bits = 0;
  if (h > 0 && w * 100 >= h * 95 && w * 100 <= h * 105) bits |= 1U << static_cast<int>(Shape::square);
  if (w > 0 && h * 100 > w * 105 && h < w * 2) bits |= 1U << static_cast<int>(Shape::portrait);
  if (h > 0 && w * 100 > h * 105 && w < h * 2) bits |= 1U << static_cast<int>(Shape::landscape);
  if (h > 0 && w >= h * 2) bits |= 1U << static_cast<int>(Shape::panoramaH);
  if (w > 0 && h >= w * 2) bits |= 1U << static_cast<int>(Shape::panoramaV);
  return bits;
}

// read_row_values reads these columns by position, so a change of order here needs the same change
// there. Callers append their own WHERE or ORDER BY.
constexpr const char* kItemColumnsSql =
    "SELECT id, folder_id, rel_path, missing, trashed_at_ms IS NOT NULL, companion_of IS NOT NULL,"
    " viewed_at_ms IS NOT NULL, rating, label, ext, camera, lens, width, height, duration_ms, size, added_at_ms,"
    " mtime_ms FROM items";

// One items row as the columns keep it.
struct RowValues {
  std::int64_t id = 0;
  std::int32_t folder_id = 0;
  std::uint32_t dir = 0;
  // Holds no region or note bits: those come from the comments table and are set in a later step.
  std::uint8_t flags = 0;
  std::int8_t rating = 0;
  std::uint16_t label = 0, ext = 0, camera = 0, lens = 0;
  std::int32_t width = kNullI32, height = kNullI32;
  std::int64_t duration_ms = kNullI64, size = kNullI64, added_at_ms = kNullI64, mtime_ms = kNullI64;
};

// SQLite columns may hold any type, so the stored type is checked instead of letting SQLite
// convert text or a real to a number. The smallest 64-bit value is refused too, as it would read
// back as NULL.
Result<std::int64_t> int_column(sqlite3_stmt* s, int i, std::string_view name) {
  const int t = sqlite3_column_type(s, i);
  if (t == SQLITE_NULL) return kNullI64;
  if (t != SQLITE_INTEGER) return fail(unsupported(name));
  const std::int64_t v = sqlite3_column_int64(s, i);
  if (v == kNullI64) return fail(unsupported(name));
  return v;
}

Result<std::int32_t> int32_column(sqlite3_stmt* s, int i, std::string_view name) {
  const std::int64_t v = TRY(int_column(s, i, name));
  if (v == kNullI64) return kNullI32;
  // The lower bound is exclusive because kNullI32 itself marks NULL.
  if (v <= kNullI32 || v > std::numeric_limits<std::int32_t>::max()) return fail(unsupported(name));
  return static_cast<std::int32_t>(v);
}

// Codes here are 16 bits wide, so one column can hold 65535 different strings besides NULL; the
// next new one fails the read.
Result<std::uint16_t> text_code(sqlite3_stmt* s, int i, Vocabulary& vocab, std::string_view name) {
  const int t = sqlite3_column_type(s, i);
  if (t == SQLITE_NULL) return std::uint16_t{0};
  if (t != SQLITE_TEXT) return fail(unsupported(name));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  // The length is asked for after the text, so it counts the bytes of the UTF-8 form just fetched.
  // The view lasts only until the statement moves on; intern makes its own copy.
  const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  const std::uint32_t code = vocab.intern(text);
  if (code > std::numeric_limits<std::uint16_t>::max()) return fail(unsupported(name));
  return static_cast<std::uint16_t>(code);
}

// Turns the current result row into RowValues. It interns strings into cols as it goes but touches
// no row there, so the caller is free to append the values or overwrite an existing row.
Result<RowValues> read_row_values(sqlite3_stmt* s, ItemColumns& cols) {
  RowValues r;
  r.id = sqlite3_column_int64(s, 0);
  const std::int32_t folder = TRY(int32_column(s, 1, "folder_id"));
  if (folder == kNullI32) return fail(unsupported("folder_id"));
  r.folder_id = folder;
  if (sqlite3_column_type(s, 2) != SQLITE_TEXT) return fail(unsupported("rel_path"));
  const std::string_view rel(reinterpret_cast<const char*>(sqlite3_column_text(s, 2)),
                             static_cast<std::size_t>(sqlite3_column_bytes(s, 2)));
  const auto slash = rel.rfind('/');
  // "a/b/c.jpg" gives "a/b/", and "c.jpg" gives the empty string, which gets a real code rather
  // than 0. These codes stay 32 bits wide, so the 16-bit limit of text_code does not apply.
  r.dir = cols.dirs.intern(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1));
  const std::int64_t missing = TRY(int_column(s, 3, "missing"));
  if (missing == kNullI64) return fail(unsupported("missing"));
  if (missing != 0) r.flags |= kRowMissing;
  // Columns 4 to 6 are IS NOT NULL expressions, which yield 0 or 1, so they need no type check.
  if (sqlite3_column_int(s, 4)) r.flags |= kRowTrashed;
  if (sqlite3_column_int(s, 5)) r.flags |= kRowCompanion;
  if (sqlite3_column_int(s, 6)) r.flags |= kRowViewed;
  const std::int64_t rating = TRY(int_column(s, 7, "rating"));
  // This also refuses a NULL rating: int_column returns it as kNullI64, far below the 8-bit
  // minimum.
  if (rating < std::numeric_limits<std::int8_t>::min() || rating > std::numeric_limits<std::int8_t>::max())
    return fail(unsupported("rating"));
  r.rating = static_cast<std::int8_t>(rating);
  r.label = TRY(text_code(s, 8, cols.labels, "label"));
  // text_code would accept NULL as code 0, so a missing extension has to be refused beforehand.
  if (sqlite3_column_type(s, 9) == SQLITE_NULL) return fail(unsupported("ext"));
  r.ext = TRY(text_code(s, 9, cols.exts, "ext"));
  r.camera = TRY(text_code(s, 10, cols.cameras, "camera"));
  r.lens = TRY(text_code(s, 11, cols.lenses, "lens"));
  r.width = TRY(int32_column(s, 12, "width"));
  r.height = TRY(int32_column(s, 13, "height"));
  r.duration_ms = TRY(int_column(s, 14, "duration_ms"));
  r.size = TRY(int_column(s, 15, "size"));
  r.added_at_ms = TRY(int_column(s, 16, "added_at_ms"));
  r.mtime_ms = TRY(int_column(s, 17, "mtime_ms"));
  return r;
}

// Every per-row vector must grow by one here, or the columns would no longer line up by row
// number. Memberships start empty and are filled by a later read.
void push_row(ItemColumns& c, const RowValues& r) {
  c.id.push_back(r.id);
  c.folder_id.push_back(r.folder_id);
  c.dir.push_back(r.dir);
  c.flags.push_back(r.flags);
  c.rating.push_back(r.rating);
  c.label.push_back(r.label);
  c.ext.push_back(r.ext);
  c.camera.push_back(r.camera);
  c.lens.push_back(r.lens);
  c.width.push_back(r.width);
  c.height.push_back(r.height);
  c.shape.push_back(shape_bits(r.width, r.height));
  c.duration_ms.push_back(r.duration_ms);
  c.size.push_back(r.size);
  c.added_at_ms.push_back(r.added_at_ms);
  c.mtime_ms.push_back(r.mtime_ms);
  c.tag_start.push_back(0);
  c.tag_count.push_back(0);
  c.vfolder_start.push_back(0);
  c.vfolder_count.push_back(0);
}

void store_row(ItemColumns& c, std::size_t k, const RowValues& r) {
  // These two bits do not come from the items row, so the assignment below would lose them.
  // kRowDeleted is not kept, so an item that comes back under its old id makes its row live again.
  const std::uint8_t keep = c.flags[k] & (kRowRegion | kRowNote);
  c.folder_id[k] = r.folder_id;
  c.dir[k] = r.dir;
  c.flags[k] = r.flags | keep;
  c.rating[k] = r.rating;
  c.label[k] = r.label;
  c.ext[k] = r.ext;
  c.camera[k] = r.camera;
  c.lens[k] = r.lens;
  c.width[k] = r.width;
  c.height[k] = r.height;
  c.shape[k] = shape_bits(r.width, r.height);
  c.duration_ms[k] = r.duration_ms;
  c.size[k] = r.size;
  c.added_at_ms[k] = r.added_at_ms;
  c.mtime_ms[k] = r.mtime_ms;
}

// Unlike int32_column it accepts the smallest 32-bit value, since the pools have no NULL marker to
// keep apart.
Result<std::int32_t> id32(std::int64_t v, std::string_view name) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(unsupported(name));
  return static_cast<std::int32_t>(v);
}

// Reads (item_id, member id) pairs ordered by item id into a pool; rows of
// items the columns do not hold are skipped.
Status read_memberships(db::Connection& c, std::string_view sql, ItemColumns& cols, std::vector<std::int32_t>& pool,
                        std::vector<std::uint32_t>& start, std::vector<std::uint16_t>& count, std::string_view name) {
  // The statement must return the pairs of one item next to each other, because a row's members
  // are one unbroken run in the pool. The counts must be zero on entry, as they are only added to.
  auto st = TRY(c.prepare(sql));
  sqlite3_stmt* s = st.handle();
  std::int64_t current = std::numeric_limits<std::int64_t>::min();
  std::optional<std::size_t> row;
  for (;;) {
    if (!TRY(st.step())) break;
    const std::int64_t item = sqlite3_column_int64(s, 0);
    const std::int32_t member = TRY(id32(sqlite3_column_int64(s, 1), name));
    if (item != current) {
      current = item;
      row = cols.row_of(item);
      // The run begins at the pool's present end. For example, if the pool holds 7 members and the
      // item has 3, start becomes 7 and count ends at 3.
      if (row) start[*row] = static_cast<std::uint32_t>(pool.size());
    }
    if (!row) continue;
    // Checked before adding, so neither the 16-bit count nor the 32-bit start offset can wrap
    // around.
    if (count[*row] == std::numeric_limits<std::uint16_t>::max()) return fail(unsupported(name));
    if (pool.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(unsupported(name));
    pool.push_back(member);
    ++count[*row];
  }
  return {};
}

// A comment with x set counts as a region, one without as a note. Grouping gives one result per
// item, and an item with both kinds gets both flags. Bits are only set here, not cleared.
Status read_client_marks(db::Connection& c, ItemColumns& cols) {
  auto st = TRY(c.prepare(
      "SELECT item_id, MAX(x IS NOT NULL), MAX(x IS NULL) FROM comments WHERE source='proof' GROUP BY item_id"));
  sqlite3_stmt* s = st.handle();
  for (;;) {
    if (!TRY(st.step())) break;
    auto row = cols.row_of(sqlite3_column_int64(s, 0));
    if (!row) continue;
    if (sqlite3_column_int(s, 1)) cols.flags[*row] |= kRowRegion;
    if (sqlite3_column_int(s, 2)) cols.flags[*row] |= kRowNote;
  }
  return {};
}

}  // namespace

namespace item_index_detail {

// `lock_version` is the library's folder-lock version read before the locks are.
Result<ItemIndexTables> read_tables(db::Connection& c, std::uint64_t lock_version) {
  ItemIndexTables t;
  t.lock_version = lock_version;
  t.comments_have_source = TRY(comments_have_source_column(c));
  // The mark queries filter on comments.source, so without that column the index cannot be built
  // and the read fails here.
  if (!t.comments_have_source) return fail(unsupported("comments"));
  {
    auto st = TRY(c.prepare("SELECT id, name FROM tags ORDER BY id"));
    for (;;) {
      if (!TRY(st.step())) break;
      const auto r = st.row();
      t.tags.push_back({TRY(r.i64(0)), TRY(r.text(1))});
    }
  }
  {
    auto st = TRY(c.prepare("SELECT id, parent_id, show_subfolder_content=1 FROM vfolders ORDER BY id"));
    for (;;) {
      if (!TRY(st.step())) break;
      const auto r = st.row();
      t.vfolders.push_back({TRY(r.i64(0)), TRY(r.opt_i64(1)), TRY(r.flag(2))});
    }
  }
  {
    // vfolder_lock_open is not part of SQLite, so it must be registered on the connection passed
    // in.
    auto st = TRY(c.prepare("SELECT vfolder_id FROM vfolder_locks WHERE NOT vfolder_lock_open(vfolder_id, hash)"));
    for (;;) {
      if (!TRY(st.step())) break;
      t.closed_locks.push_back(TRY(st.row().i64(0)));
    }
  }
  return t;
}

Result<std::unique_ptr<ItemColumns>> read_columns(db::Connection& c) {
  auto cols = std::make_unique<ItemColumns>();
  const std::int64_t n = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"));
  // The spare 1024 rows let new items be appended for a while without moving the large columns.
  // The count only sizes the buffers; the rows actually read decide the result.
  const auto reserve = static_cast<std::size_t>(n) + 1024;
  cols->id.reserve(reserve);
  cols->folder_id.reserve(reserve);
  cols->dir.reserve(reserve);
  cols->flags.reserve(reserve);
  cols->rating.reserve(reserve);
  cols->label.reserve(reserve);
  cols->ext.reserve(reserve);
  cols->camera.reserve(reserve);
  cols->lens.reserve(reserve);
  cols->width.reserve(reserve);
  cols->height.reserve(reserve);
  cols->shape.reserve(reserve);
  cols->duration_ms.reserve(reserve);
  cols->size.reserve(reserve);
  cols->added_at_ms.reserve(reserve);
  cols->mtime_ms.reserve(reserve);
  cols->tag_start.reserve(reserve);
  cols->tag_count.reserve(reserve);
  cols->vfolder_start.reserve(reserve);
  cols->vfolder_count.reserve(reserve);
  {
    // Ascending ids are what row_of's binary search relies on.
    auto st = TRY(c.prepare(fmt::format("{} ORDER BY id", kItemColumnsSql)));
    for (;;) {
      if (!TRY(st.step())) break;
      push_row(*cols, TRY(read_row_values(st.handle(), *cols)));
    }
  }
  // Must come before the memberships and marks are read: row_of searches only this prefix, and
  // with it still 0 every item would count as unknown and be skipped.
  cols->sorted_rows = cols->rows();
  const std::int64_t tag_rows = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM item_tags"));
  cols->tag_pool.reserve(static_cast<std::size_t>(tag_rows));
  TRY_VOID(read_memberships(c, "SELECT item_id, tag_id FROM item_tags ORDER BY item_id", *cols, cols->tag_pool,
                            cols->tag_start, cols->tag_count, "item_tags"));
  const std::int64_t vf_rows = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_items"));
  cols->vfolder_pool.reserve(static_cast<std::size_t>(vf_rows));
  TRY_VOID(read_memberships(c, "SELECT item_id, vfolder_id FROM vfolder_items ORDER BY item_id", *cols,
                            cols->vfolder_pool, cols->vfolder_start, cols->vfolder_count, "vfolder_items"));
  TRY_VOID(read_client_marks(c, *cols));
  // Comes last, when the folders and memberships the lists are made from are complete.
  cols->build_row_lists();
  return cols;
}

}  // namespace item_index_detail

namespace {

// Rewrites a pool in row order once updates left too much of it unused.
void compact_pool(std::vector<std::int32_t>& pool, std::vector<std::uint32_t>& start,
                  const std::vector<std::uint16_t>& count) {
  std::size_t live = 0;
  for (auto n : count) live += n;
  // Compacts only when at least half the pool is unused: with 3000 entries it runs at 1400 live
  // ones (3000 >= 2800) but not at 1600. Small pools are left alone, as there is little to gain.
  if (pool.size() < 1024 || pool.size() < live * 2) return;
  std::vector<std::int32_t> fresh;
  fresh.reserve(live + live / 8);
  for (std::size_t r = 0; r < start.size(); ++r) {
    // The old offset is saved first because start[r] is overwritten before the members are copied
    // from it.
    const std::uint32_t s = start[r];
    start[r] = static_cast<std::uint32_t>(fresh.size());
    fresh.insert(fresh.end(), pool.begin() + s, pool.begin() + s + count[r]);
  }
  pool = std::move(fresh);
}

}  // namespace

namespace item_index_detail {

// Re-reads the given items through the connection into the columns. With
// keep_lists, the rows are moved between the row lists one by one; without,
// the caller builds the lists anew.
Status refresh_rows(db::Connection& c, ItemColumns& cols, const std::vector<std::int64_t>& ids, bool keep_lists) {
  const std::string json = id_list_json(ids);
  std::unordered_set<std::int64_t> seen;
  // The lists are found through the old folder and memberships, so the rows leave them before
  // anything is re-read.
  if (keep_lists)
    for (auto id : ids)
      if (auto row = cols.row_of(id)) cols.unlist_row(*row);
  {
    // The ids go in as one JSON parameter, which keeps the SQL text the same for any number of
    // ids, so the cached statement can be reused.
    auto st = TRY(c.prepare_cached(fmt::format("{} WHERE id IN (SELECT value FROM json_each(?))", kItemColumnsSql)));
    TRY_VOID(st.bind_args(json));
    for (;;) {
      if (!TRY(st.step())) break;
      const RowValues r = TRY(read_row_values(st.handle(), cols));
      seen.insert(r.id);
      if (auto row = cols.row_of(r.id)) {
        store_row(cols, *row, r);
        // store_row kept the old marks. They are cleared because the comment query below returns
        // nothing for an item whose last such comment is gone, and the stale bits would remain.
        cols.flags[*row] &= static_cast<std::uint8_t>(~(kRowRegion | kRowNote));
      } else {
        // The result has no fixed order. With last id 10 and arrivals 12, 15, 14, 16, the first
        // two extend the sorted part and 14 goes to the map; so does 16, because the sorted part
        // must be an unbroken run from row 0.
        const bool in_order = cols.appended.empty() && (cols.id.empty() || r.id > cols.id.back());
        push_row(cols, r);
        if (in_order)
          cols.sorted_rows = cols.rows();
        else
          cols.appended.emplace(r.id, static_cast<std::uint32_t>(cols.rows() - 1));
      }
    }
  }
  std::vector<std::size_t> rows;
  for (auto id : ids) {
    auto row = cols.row_of(id);
    if (!row) continue;
    // Asked for but not returned means the item no longer exists. Its row stays in place so that
    // other row numbers hold; it loses its other flags and its memberships and is not listed
    // again.
    if (!seen.contains(id)) {
      cols.flags[*row] = kRowDeleted;
      cols.tag_count[*row] = 0;
      cols.vfolder_count[*row] = 0;
      continue;
    }
    // The loop below only adds to the counts, and an item without members left yields no pairs, so
    // both must start from zero.
    cols.tag_count[*row] = 0;
    cols.vfolder_count[*row] = 0;
    rows.push_back(*row);
  }
  struct Membership {
    std::string_view sql;
    std::vector<std::int32_t>& pool;
    std::vector<std::uint32_t>& start;
    std::vector<std::uint16_t>& count;
    std::string_view name;
  };
  Membership lists[] = {
      {"SELECT item_id, tag_id FROM item_tags WHERE item_id IN (SELECT value FROM json_each(?)) ORDER BY item_id",
       cols.tag_pool, cols.tag_start, cols.tag_count, "item_tags"},
      {"SELECT item_id, vfolder_id FROM vfolder_items WHERE item_id IN (SELECT value FROM json_each(?)) ORDER BY "
       "item_id",
       cols.vfolder_pool, cols.vfolder_start, cols.vfolder_count, "vfolder_items"},
  };
  // New runs go to the end of the pool and the old ones are left behind unused, so runs of other
  // rows need not move. compact_pool reclaims the space once enough has gathered.
  for (auto& m : lists) {
    auto st = TRY(c.prepare_cached(m.sql));
    TRY_VOID(st.bind_args(json));
    sqlite3_stmt* s = st.handle();
    std::int64_t current = std::numeric_limits<std::int64_t>::min();
    std::optional<std::size_t> row;
    for (;;) {
      if (!TRY(st.step())) break;
      const std::int64_t item = sqlite3_column_int64(s, 0);
      const std::int32_t member = TRY(id32(sqlite3_column_int64(s, 1), m.name));
      if (item != current) {
        current = item;
        row = cols.row_of(item);
        // Memberships can outlast their item; skipping them keeps a deleted row empty.
        if (row && (cols.flags[*row] & kRowDeleted)) row.reset();
        if (row) m.start[*row] = static_cast<std::uint32_t>(m.pool.size());
      }
      if (!row) continue;
      if (m.count[*row] == std::numeric_limits<std::uint16_t>::max()) return fail(unsupported(m.name));
      if (m.pool.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(unsupported(m.name));
      m.pool.push_back(member);
      ++m.count[*row];
    }
    compact_pool(m.pool, m.start, m.count);
  }
  {
    auto st = TRY(c.prepare_cached(
        "SELECT item_id, MAX(x IS NOT NULL), MAX(x IS NULL) FROM comments WHERE source='proof' AND item_id IN "
        "(SELECT value FROM json_each(?)) GROUP BY item_id"));
    TRY_VOID(st.bind_args(json));
    sqlite3_stmt* s = st.handle();
    for (;;) {
      if (!TRY(st.step())) break;
      auto row = cols.row_of(sqlite3_column_int64(s, 0));
      if (!row || (cols.flags[*row] & kRowDeleted)) continue;
      if (sqlite3_column_int(s, 1)) cols.flags[*row] |= kRowRegion;
      if (sqlite3_column_int(s, 2)) cols.flags[*row] |= kRowNote;
    }
  }
  // Now that folder, flags and memberships are final, the live rows go back into the lists. An id
  // given twice is harmless, as list_insert ignores a row already present.
  if (keep_lists)
    for (auto row : rows) cols.list_row(row);
  return {};
}

}  // namespace item_index_detail

}  // namespace marlun
