#include "core/query/item_index.hpp"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include <fmt/format.h>

#include "core/query/conditions.hpp"
#include "core/text/text_fold.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

// ---- Columns ----

std::uint32_t Vocabulary::find(std::string_view name) const {
  auto it = codes.find(std::string(name));
  return it == codes.end() ? 0 : it->second;
}

std::uint32_t Vocabulary::intern(std::string_view name) {
  auto [it, added] = codes.try_emplace(std::string(name), static_cast<std::uint32_t>(names.size()));
  if (added) names.emplace_back(name);
  return it->second;
}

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
  return v.capacity() * sizeof(typename V::value_type);
}

std::size_t vocabulary_bytes(const Vocabulary& v) {
  std::size_t n = bytes_of(v.names) + v.codes.size() * (sizeof(std::string) + 32);
  for (const auto& s : v.names) n += s.capacity() * 2;
  return n;
}

}  // namespace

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
  auto sized = [](const std::unordered_map<std::int32_t, std::size_t>& sizes) {
    Lists out;
    for (const auto& [key, n] : sizes) out[key].reserve(n);
    return out;
  };
  folder_rows = sized(folders);
  tag_rows = sized(tags);
  vfolder_rows = sized(vfolders);
  for (std::size_t r = 0; r < rows(); ++r) {
    if (flags[r] & kRowDeleted) continue;
    const auto row = static_cast<std::uint32_t>(r);
    folder_rows[folder_id[r]].push_back(row);
    for (auto t : tags_of(r)) tag_rows[t].push_back(row);
    for (auto v : vfolders_of(r)) vfolder_rows[v].push_back(row);
  }
}

namespace {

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
  if (list.empty()) lists.erase(it);
}

}  // namespace

void ItemColumns::unlist_row(std::size_t r) {
  if (flags[r] & kRowDeleted) return;
  const auto row = static_cast<std::uint32_t>(r);
  list_erase(folder_rows, folder_id[r], row);
  for (auto t : tags_of(r)) list_erase(tag_rows, t, row);
  for (auto v : vfolders_of(r)) list_erase(vfolder_rows, v, row);
}

void ItemColumns::list_row(std::size_t r) {
  if (flags[r] & kRowDeleted) return;
  const auto row = static_cast<std::uint32_t>(r);
  list_insert(folder_rows, folder_id[r], row);
  for (auto t : tags_of(r)) list_insert(tag_rows, t, row);
  for (auto v : vfolders_of(r)) list_insert(vfolder_rows, v, row);
}

namespace {

constexpr std::size_t kRefreshChunk = 500;
constexpr std::size_t kRowsMovedInLists = 2000;

CoreError unsupported(std::string_view what) {
  return CoreError::invalid_argument(fmt::format("item index: {} holds a value the index does not keep", what));
}

std::uint8_t shape_bits(std::int32_t w32, std::int32_t h32) {
  if (w32 == kNullI32 || h32 == kNullI32) return 0;
  const std::int64_t w = w32, h = h32;
  std::uint8_t bits = 0;
  if (h > 0 && w * 100 >= h * 95 && w * 100 <= h * 105) bits |= 1U << static_cast<int>(Shape::square);
  if (w > 0 && h * 100 > w * 105 && h < w * 2) bits |= 1U << static_cast<int>(Shape::portrait);
  if (h > 0 && w * 100 > h * 105 && w < h * 2) bits |= 1U << static_cast<int>(Shape::landscape);
  if (h > 0 && w >= h * 2) bits |= 1U << static_cast<int>(Shape::panoramaH);
  if (w > 0 && h >= w * 2) bits |= 1U << static_cast<int>(Shape::panoramaV);
  return bits;
}

constexpr const char* kItemColumnsSql =
    "SELECT id, folder_id, rel_path, missing, trashed_at_ms IS NOT NULL, companion_of IS NOT NULL,"
    " viewed_at_ms IS NOT NULL, rating, label, ext, camera, lens, width, height, duration_ms, size, added_at_ms,"
    " mtime_ms FROM items";

// One items row as the columns keep it.
struct RowValues {
  std::int64_t id = 0;
  std::int32_t folder_id = 0;
  std::uint32_t dir = 0;
  std::uint8_t flags = 0;
  std::int8_t rating = 0;
  std::uint16_t label = 0, ext = 0, camera = 0, lens = 0;
  std::int32_t width = kNullI32, height = kNullI32;
  std::int64_t duration_ms = kNullI64, size = kNullI64, added_at_ms = kNullI64, mtime_ms = kNullI64;
};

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
  if (v <= kNullI32 || v > std::numeric_limits<std::int32_t>::max()) return fail(unsupported(name));
  return static_cast<std::int32_t>(v);
}

Result<std::uint16_t> text_code(sqlite3_stmt* s, int i, Vocabulary& vocab, std::string_view name) {
  const int t = sqlite3_column_type(s, i);
  if (t == SQLITE_NULL) return std::uint16_t{0};
  if (t != SQLITE_TEXT) return fail(unsupported(name));
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
  const std::string_view text(p, static_cast<std::size_t>(sqlite3_column_bytes(s, i)));
  const std::uint32_t code = vocab.intern(text);
  if (code > std::numeric_limits<std::uint16_t>::max()) return fail(unsupported(name));
  return static_cast<std::uint16_t>(code);
}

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
  r.dir = cols.dirs.intern(slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash + 1));
  const std::int64_t missing = TRY(int_column(s, 3, "missing"));
  if (missing == kNullI64) return fail(unsupported("missing"));
  if (missing != 0) r.flags |= kRowMissing;
  if (sqlite3_column_int(s, 4)) r.flags |= kRowTrashed;
  if (sqlite3_column_int(s, 5)) r.flags |= kRowCompanion;
  if (sqlite3_column_int(s, 6)) r.flags |= kRowViewed;
  const std::int64_t rating = TRY(int_column(s, 7, "rating"));
  if (rating < std::numeric_limits<std::int8_t>::min() || rating > std::numeric_limits<std::int8_t>::max())
    return fail(unsupported("rating"));
  r.rating = static_cast<std::int8_t>(rating);
  r.label = TRY(text_code(s, 8, cols.labels, "label"));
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

Result<std::int32_t> id32(std::int64_t v, std::string_view name) {
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
    return fail(unsupported(name));
  return static_cast<std::int32_t>(v);
}

// Reads (item_id, member id) pairs ordered by item id into a pool; rows of
// items the columns do not hold are skipped.
Status read_memberships(db::Connection& c, std::string_view sql, ItemColumns& cols, std::vector<std::int32_t>& pool,
                        std::vector<std::uint32_t>& start, std::vector<std::uint16_t>& count, std::string_view name) {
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
      if (row) start[*row] = static_cast<std::uint32_t>(pool.size());
    }
    if (!row) continue;
    if (count[*row] == std::numeric_limits<std::uint16_t>::max()) return fail(unsupported(name));
    if (pool.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(unsupported(name));
    pool.push_back(member);
    ++count[*row];
  }
  return {};
}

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

// `lock_version` is the library's folder-lock version read before the locks are.
Result<ItemIndexTables> read_tables(db::Connection& c, std::uint64_t lock_version) {
  ItemIndexTables t;
  t.lock_version = lock_version;
  t.comments_have_source = TRY(comments_have_source_column(c));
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
    auto st = TRY(c.prepare(fmt::format("{} ORDER BY id", kItemColumnsSql)));
    for (;;) {
      if (!TRY(st.step())) break;
      push_row(*cols, TRY(read_row_values(st.handle(), *cols)));
    }
  }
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
  cols->build_row_lists();
  return cols;
}

// Rewrites a pool in row order once updates left too much of it unused.
void compact_pool(std::vector<std::int32_t>& pool, std::vector<std::uint32_t>& start,
                  const std::vector<std::uint16_t>& count) {
  std::size_t live = 0;
  for (auto n : count) live += n;
  if (pool.size() < 1024 || pool.size() < live * 2) return;
  std::vector<std::int32_t> fresh;
  fresh.reserve(live + live / 8);
  for (std::size_t r = 0; r < start.size(); ++r) {
    const std::uint32_t s = start[r];
    start[r] = static_cast<std::uint32_t>(fresh.size());
    fresh.insert(fresh.end(), pool.begin() + s, pool.begin() + s + count[r]);
  }
  pool = std::move(fresh);
}

// Re-reads the given items through the connection into the columns. With
// keep_lists, the rows are moved between the row lists one by one; without,
// the caller builds the lists anew.
Status refresh_rows(db::Connection& c, ItemColumns& cols, const std::vector<std::int64_t>& ids, bool keep_lists) {
  const std::string json = id_list_json(ids);
  std::unordered_set<std::int64_t> seen;
  if (keep_lists)
    for (auto id : ids)
      if (auto row = cols.row_of(id)) cols.unlist_row(*row);
  {
    auto st = TRY(c.prepare_cached(fmt::format("{} WHERE id IN (SELECT value FROM json_each(?))", kItemColumnsSql)));
    TRY_VOID(st.bind_args(json));
    for (;;) {
      if (!TRY(st.step())) break;
      const RowValues r = TRY(read_row_values(st.handle(), cols));
      seen.insert(r.id);
      if (auto row = cols.row_of(r.id)) {
        store_row(cols, *row, r);
        cols.flags[*row] &= static_cast<std::uint8_t>(~(kRowRegion | kRowNote));
      } else {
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
    if (!seen.contains(id)) {
      cols.flags[*row] = kRowDeleted;
      cols.tag_count[*row] = 0;
      cols.vfolder_count[*row] = 0;
      continue;
    }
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
  if (keep_lists)
    for (auto row : rows) cols.list_row(row);
  return {};
}

// ---- Query evaluation ----

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// The small tables arranged for lookups.
struct TableMaps {
  std::unordered_map<std::string, std::int64_t> tag_by_folded_name;  // NOCASE
  std::unordered_map<std::int64_t, const std::string*> tag_name;
  std::unordered_map<std::int64_t, const ItemIndexTables::VFolder*> vfolder;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> children;  // by parent id

  explicit TableMaps(const ItemIndexTables& t) {
    for (const auto& tag : t.tags) {
      tag_by_folded_name.emplace(ascii_lower(tag.name), tag.id);
      tag_name.emplace(tag.id, &tag.name);
    }
    for (const auto& v : t.vfolders) {
      vfolder.emplace(v.id, &v);
      if (v.parent_id) children[*v.parent_id].push_back(v.id);
    }
  }

  std::optional<std::int64_t> tag_id(std::string_view name) const {
    auto it = tag_by_folded_name.find(ascii_lower(name));
    if (it == tag_by_folded_name.end()) return std::nullopt;
    return it->second;
  }

  // The given folders that exist and the sub-folders they show.
  std::unordered_set<std::int64_t> subtree(const std::vector<std::int64_t>& ids) const {
    std::unordered_set<std::int64_t> out;
    std::vector<std::int64_t> todo;
    for (auto id : ids)
      if (vfolder.contains(id) && out.insert(id).second) todo.push_back(id);
    while (!todo.empty()) {
      const std::int64_t d = todo.back();
      todo.pop_back();
      if (!vfolder.at(d)->show_subfolder_content) continue;
      auto ch = children.find(d);
      if (ch == children.end()) continue;
      for (auto c : ch->second)
        if (out.insert(c).second) todo.push_back(c);
    }
    return out;
  }

  // The folders whose closed locks hide their items, with every folder below them.
  std::unordered_set<std::int64_t> locked(const std::vector<std::int64_t>& seeds) const {
    std::unordered_set<std::int64_t> out;
    std::vector<std::int64_t> todo;
    for (auto id : seeds)
      if (out.insert(id).second) todo.push_back(id);
    while (!todo.empty()) {
      const std::int64_t d = todo.back();
      todo.pop_back();
      auto ch = children.find(d);
      if (ch == children.end()) continue;
      for (auto c : ch->second)
        if (out.insert(c).second) todo.push_back(c);
    }
    return out;
  }
};

bool any_member_of(std::span<const std::int32_t> list, const std::unordered_set<std::int64_t>& set) {
  for (auto m : list)
    if (set.contains(m)) return true;
  return false;
}

struct Range {
  std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  bool active = false;
  explicit Range(const RangeI64& r) {
    if (r.min) lo = *r.min, active = true;
    if (r.max) hi = *r.max, active = true;
  }
  template <class T>
  bool admits(T v, T null) const {
    return v != null && static_cast<std::int64_t>(v) >= lo && static_cast<std::int64_t>(v) <= hi;
  }
};

// A code set over a vocabulary: allowed[code].
std::vector<char> code_set(const Vocabulary& vocab, const std::vector<std::string>& names) {
  std::vector<char> out(vocab.names.size(), 0);
  for (const auto& n : names)
    if (auto code = vocab.find(n)) out[code] = 1;
  return out;
}

// Everything of the query the columns can answer, prepared once.
struct Plan {
  bool empty = false;  // selects nothing
  bool trash = false;
  // scope
  bool untagged = false, uncategorized = false, recently_used = false;
  std::optional<std::int64_t> folder;
  std::optional<std::string> dir_prefix;
  std::vector<char> dir_ok;
  std::optional<std::unordered_set<std::int64_t>> scope_vfolders;
  std::optional<std::int64_t> scope_tag;
  // filter
  std::optional<std::array<char, 256>> ratings, exclude_ratings;
  std::optional<std::vector<char>> labels, exclude_labels, exts, exclude_exts, cameras, exclude_cameras, lenses,
      exclude_lenses;
  std::vector<std::int64_t> all_tags;
  std::optional<std::unordered_set<std::int64_t>> any_tags;
  std::unordered_set<std::int64_t> exclude_tags;
  std::uint8_t shapes = 0, exclude_shapes = 0;
  std::optional<std::unordered_set<std::int64_t>> vfolders;
  std::unordered_set<std::int64_t> exclude_vfolders;
  std::uint8_t client_marks = 0;
  Range width{{}}, height{{}}, duration{{}}, size{{}}, added{{}}, mtime{{}};
  std::optional<std::unordered_set<std::int64_t>> only_ids;
  std::unordered_set<std::int64_t> not_ids;
};

std::optional<std::array<char, 256>> rating_set(const std::vector<std::uint8_t>& list) {
  if (list.empty()) return std::nullopt;
  std::array<char, 256> out{};
  for (auto r : list) out[r] = 1;
  return out;
}

bool rating_in(const std::array<char, 256>& set, std::int8_t r) { return r >= 0 && set[static_cast<std::size_t>(r)]; }

std::optional<std::vector<char>> maybe_codes(const Vocabulary& vocab, const std::vector<std::string>& names) {
  if (names.empty()) return std::nullopt;
  return code_set(vocab, names);
}

std::optional<std::string> folder_sub_path_prefix(const std::string& sub_path) {
  std::size_t b = 0, e = sub_path.size();
  while (b < e && sub_path[b] == '/') ++b;
  while (e > b && sub_path[e - 1] == '/') --e;
  if (b == e) return std::nullopt;
  return sub_path.substr(b, e - b) + "/";
}

Plan make_plan(const ItemQuery& query, std::optional<FacetKind> skip, const ItemColumns& cols, const TableMaps& maps) {
  Plan p;
  const ItemFilter& f = query.filter;
  auto skipped = [&](FacetKind k) { return skip && *skip == k; };
  p.trash = std::holds_alternative<Scope::Trash>(query.scope.value);
  std::visit(
      [&](const auto& s) {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, Scope::Uncategorized>) {
          p.uncategorized = true;
        } else if constexpr (std::is_same_v<S, Scope::Untagged>) {
          p.untagged = true;
        } else if constexpr (std::is_same_v<S, Scope::RecentlyUsed>) {
          p.recently_used = true;
        } else if constexpr (std::is_same_v<S, Scope::Folder>) {
          p.folder = s.folder_id;
          if (s.sub_path) {
            if (auto prefix = folder_sub_path_prefix(*s.sub_path)) {
              p.dir_ok.assign(cols.dirs.names.size(), 0);
              for (std::size_t k = 0; k < cols.dirs.names.size(); ++k)
                p.dir_ok[k] = cols.dirs.names[k].starts_with(*prefix) ? 1 : 0;
              p.dir_prefix = std::move(prefix);
            }
          }
        } else if constexpr (std::is_same_v<S, Scope::VFolder>) {
          p.scope_vfolders = maps.subtree({s.id});
        } else if constexpr (std::is_same_v<S, Scope::Tag>) {
          auto id = maps.tag_id(trim_unicode_white_space(s.name));
          if (!id)
            p.empty = true;
          else
            p.scope_tag = *id;
        }
      },
      query.scope.value);
  if (!skipped(FacetKind::rating)) {
    p.ratings = rating_set(f.ratings);
    p.exclude_ratings = rating_set(f.exclude_ratings);
  }
  if (!skipped(FacetKind::label)) {
    p.labels = maybe_codes(cols.labels, trimmed_nonempty(f.labels));
    p.exclude_labels = maybe_codes(cols.labels, trimmed_nonempty(f.exclude_labels));
  }
  if (!skipped(FacetKind::tag)) {
    const auto tags = trimmed_nonempty(f.tags);
    if (f.tags_any) {
      if (!tags.empty()) {
        p.any_tags.emplace();
        for (const auto& t : tags)
          if (auto id = maps.tag_id(t)) p.any_tags->insert(*id);
        if (p.any_tags->empty()) p.empty = true;
      }
    } else {
      for (const auto& t : tags) {
        auto id = maps.tag_id(t);
        if (!id)
          p.empty = true;
        else
          p.all_tags.push_back(*id);
      }
    }
    for (const auto& t : trimmed_nonempty(f.exclude_tags))
      if (auto id = maps.tag_id(t)) p.exclude_tags.insert(*id);
  }
  if (!skipped(FacetKind::ext)) {
    p.exts = maybe_codes(cols.exts, normalize_extension_list(f.exts));
    p.exclude_exts = maybe_codes(cols.exts, normalize_extension_list(f.exclude_exts));
  }
  if (!skipped(FacetKind::shape)) {
    for (auto s : f.shapes) p.shapes |= static_cast<std::uint8_t>(1U << static_cast<int>(s));
    for (auto s : f.exclude_shapes) p.exclude_shapes |= static_cast<std::uint8_t>(1U << static_cast<int>(s));
  }
  if (!skipped(FacetKind::vFolder)) {
    if (!f.vfolders.empty()) p.vfolders = maps.subtree(f.vfolders);
    if (!f.exclude_vfolders.empty()) p.exclude_vfolders = maps.subtree(f.exclude_vfolders);
  }
  if (!skipped(FacetKind::camera)) {
    p.cameras = maybe_codes(cols.cameras, trimmed_nonempty(f.cameras));
    p.exclude_cameras = maybe_codes(cols.cameras, trimmed_nonempty(f.exclude_cameras));
  }
  if (!skipped(FacetKind::lens)) {
    p.lenses = maybe_codes(cols.lenses, trimmed_nonempty(f.lenses));
    p.exclude_lenses = maybe_codes(cols.lenses, trimmed_nonempty(f.exclude_lenses));
  }
  if (!skipped(FacetKind::clientMark)) {
    const bool regions = std::find(f.client_marks.begin(), f.client_marks.end(), "regions") != f.client_marks.end();
    const bool notes = std::find(f.client_marks.begin(), f.client_marks.end(), "notes") != f.client_marks.end();
    if (regions) p.client_marks |= kRowRegion;
    if (notes) p.client_marks |= kRowNote;
  }
  p.width = Range(f.width);
  p.height = Range(f.height);
  p.duration = Range(f.duration_ms);
  p.size = Range(f.size);
  p.added = Range(f.date_added);
  p.mtime = Range(f.date_modified);
  if (f.only_ids) p.only_ids.emplace(f.only_ids->begin(), f.only_ids->end());
  p.not_ids.insert(f.not_ids.begin(), f.not_ids.end());
  return p;
}

// Narrows the set by each condition of the plan in turn, one column at a time.
void apply_plan(const Plan& p, const ItemColumns& c, ItemSet& set) {
  const std::uint8_t* flags = c.flags.data();
  if (p.recently_used) set.keep_if([&](std::size_t r) { return (flags[r] & kRowViewed) != 0; });
  if (p.untagged) set.keep_if([&](std::size_t r) { return c.tag_count[r] == 0; });
  if (p.uncategorized) set.keep_if([&](std::size_t r) { return c.vfolder_count[r] == 0; });
  // The folder, tag and virtual-folder conditions are the row lists' (listed_rows).
  if (p.folder && p.dir_prefix) set.keep_if([&](std::size_t r) { return p.dir_ok[c.dir[r]] != 0; });
  if (p.ratings) set.keep_if([&](std::size_t r) { return rating_in(*p.ratings, c.rating[r]); });
  if (p.exclude_ratings) set.keep_if([&](std::size_t r) { return !rating_in(*p.exclude_ratings, c.rating[r]); });
  auto in_codes = [&](const std::optional<std::vector<char>>& codes, const std::vector<std::uint16_t>& column,
                      bool want) {
    if (!codes) return;
    const char* ok = codes->data();
    const std::uint16_t* col = column.data();
    set.keep_if([&](std::size_t r) { return (ok[col[r]] != 0) == want; });
  };
  in_codes(p.labels, c.label, true);
  in_codes(p.exclude_labels, c.label, false);
  if (!p.exclude_tags.empty()) set.keep_if([&](std::size_t r) { return !any_member_of(c.tags_of(r), p.exclude_tags); });
  in_codes(p.exts, c.ext, true);
  in_codes(p.exclude_exts, c.ext, false);
  if (p.shapes) set.keep_if([&](std::size_t r) { return (c.shape[r] & p.shapes) != 0; });
  if (p.exclude_shapes) set.keep_if([&](std::size_t r) { return (c.shape[r] & p.exclude_shapes) == 0; });
  if (!p.exclude_vfolders.empty())
    set.keep_if([&](std::size_t r) { return !any_member_of(c.vfolders_of(r), p.exclude_vfolders); });
  in_codes(p.cameras, c.camera, true);
  in_codes(p.exclude_cameras, c.camera, false);
  in_codes(p.lenses, c.lens, true);
  in_codes(p.exclude_lenses, c.lens, false);
  auto in_range = [&](const Range& range, const auto& column, auto null) {
    if (!range.active) return;
    const auto* col = column.data();
    set.keep_if([&](std::size_t r) { return range.admits(col[r], null); });
  };
  in_range(p.width, c.width, kNullI32);
  in_range(p.height, c.height, kNullI32);
  in_range(p.duration, c.duration_ms, kNullI64);
  in_range(p.size, c.size, kNullI64);
  in_range(p.added, c.added_at_ms, kNullI64);
  in_range(p.mtime, c.mtime_ms, kNullI64);
  if (p.client_marks) set.keep_if([&](std::size_t r) { return (flags[r] & p.client_marks) != 0; });
  if (p.only_ids) set.keep_if([&](std::size_t r) { return p.only_ids->contains(c.id[r]); });
  if (!p.not_ids.empty()) set.keep_if([&](std::size_t r) { return !p.not_ids.contains(c.id[r]); });
}

using RowLists = std::unordered_map<std::int32_t, ItemColumns::RowList>;

// Narrows `out` (nullopt: every row) to the rows listed under any of `keys`.
template <class Keys>
void narrow_to_lists(std::optional<ItemSet>& out, const RowLists& lists, const Keys& keys, std::size_t rows) {
  ItemSet listed(rows);
  for (const std::int64_t key : keys) {
    if (key < std::numeric_limits<std::int32_t>::min() || key > std::numeric_limits<std::int32_t>::max()) continue;
    auto it = lists.find(static_cast<std::int32_t>(key));
    if (it == lists.end()) continue;
    for (auto r : it->second) listed.set(r);
  }
  if (out)
    out->intersect(listed);
  else
    out = std::move(listed);
}

// The rows that the plan's folder, tag and virtual-folder conditions admit,
// from the row lists; nullopt when it has none of them.
std::optional<ItemSet> listed_rows(const Plan& p, const ItemColumns& c) {
  std::optional<ItemSet> out;
  const std::size_t n = c.rows();
  if (p.folder) narrow_to_lists(out, c.folder_rows, std::array{*p.folder}, n);
  if (p.scope_vfolders) narrow_to_lists(out, c.vfolder_rows, *p.scope_vfolders, n);
  if (p.scope_tag) narrow_to_lists(out, c.tag_rows, std::array{*p.scope_tag}, n);
  for (auto t : p.all_tags) narrow_to_lists(out, c.tag_rows, std::array{t}, n);
  if (p.any_tags) narrow_to_lists(out, c.tag_rows, *p.any_tags, n);
  if (p.vfolders) narrow_to_lists(out, c.vfolder_rows, *p.vfolders, n);
  return out;
}

// The part of the query the columns do not hold, as a query of its own; nullopt when nothing is left.
std::optional<ItemQuery> residual_query(const ItemQuery& query) {
  const ItemFilter& f = query.filter;
  ItemQuery r;
  bool any = false;
  if (std::holds_alternative<Scope::SmartFolder>(query.scope.value)) {
    r.scope = query.scope;
    any = true;
  } else if (std::holds_alternative<Scope::Trash>(query.scope.value)) {
    r.scope = query.scope;
  }
  if (!f.colors.empty()) r.filter.colors = f.colors, any = true;
  if (f.note) r.filter.note = f.note, any = true;
  if (f.url) r.filter.url = f.url, any = true;
  if (f.comment) r.filter.comment = f.comment, any = true;
  if (f.iso != RangeI64{}) r.filter.iso = f.iso, any = true;
  if (f.focal_mm != RangeI64{}) r.filter.focal_mm = f.focal_mm, any = true;
  if (!any) return std::nullopt;
  return r;
}

}  // namespace

// ---- View ----

const VisibleItemRows& ItemIndexView::visible_rows() const {
  if (index_.visible_) return *index_.visible_;
  const ItemColumns& c = cols_;
  VisibleItemRows v{ItemSet(c.rows()), ItemSet(c.rows()), ItemSet(c.rows())};
  std::unordered_set<std::int64_t> locked;
  if (!tables_.closed_locks.empty()) locked = TableMaps(tables_).locked(tables_.closed_locks);
  for (std::size_t r = 0; r < c.rows(); ++r) {
    if (c.flags[r] & (kRowMissing | kRowCompanion | kRowDeleted)) continue;
    if (!locked.empty() && any_member_of(c.vfolders_of(r), locked)) continue;
    v.all.set(r);
    if (c.flags[r] & kRowTrashed)
      v.trashed.set(r);
    else
      v.kept.set(r);
  }
  index_.visible_ = std::move(v);
  return *index_.visible_;
}

const ItemSet& ItemIndexView::visible() const { return visible_rows().all; }

Result<ItemSet> ItemIndexView::match(const ItemQuery& query, std::optional<FacetKind> skip) const {
  const ItemColumns& c = cols_;
  const TableMaps maps(tables_);
  const Plan plan = make_plan(query, skip, c, maps);
  ItemSet out(c.rows());
  std::optional<ItemSet> residual;
  // The full-text index alone gives the search's rows: the conditions SQL
  // would add to it are the index's own.
  if (auto fts = search_match_expression(query.filter)) residual = TRY(search_rows(*fts));
  if (auto rq = residual_query(query)) {
    ItemSet ids(c.rows());
    TRY_VOID(db_.read([&](db::Connection& conn) -> Status {
      const QueryContext ctx = TRY(resolve_query_context(conn, *rq, db_.now_ms()));
      const SqlConditions where = filter_to_sql(*rq, ctx);
      auto st =
          TRY(conn.prepare_cached(fmt::format("SELECT i.id FROM items i WHERE {}", fmt::join(where.conds, " AND "))));
      std::vector<db::Param> params(where.params.begin(), where.params.end());
      TRY_VOID(st.bind(params));
      for (;;) {
        if (!TRY(st.step())) break;
        if (auto row = c.row_of(sqlite3_column_int64(st.handle(), 0))) ids.set(*row);
      }
      return {};
    }));
    if (residual)
      residual->intersect(ids);
    else
      residual = std::move(ids);
  }
  if (plan.empty) return out;
  // The trash condition is the visible set's, split once by it.
  const ItemSet& base = plan.trash ? visible_rows().trashed : visible_rows().kept;
  if (auto listed = listed_rows(plan, c)) {
    out = std::move(*listed);
    out.intersect(base);
  } else {
    out = base;
  }
  if (residual) out.intersect(*residual);
  apply_plan(plan, c, out);
  return out;
}

Result<ItemSet> ItemIndexView::search_rows(const std::string& expression) const {
  auto& recent = index_.search_rows_;
  for (auto it = recent.begin(); it != recent.end(); ++it)
    if (it->expression == expression) {
      std::rotate(it, it + 1, recent.end());
      return recent.back().rows;
    }
  const ItemColumns& c = cols_;
  ItemSet rows(c.rows());
  TRY_VOID(db_.read([&](db::Connection& conn) -> Status {
    auto st = TRY(conn.prepare_cached("SELECT rowid FROM items_fts WHERE items_fts MATCH ?"));
    TRY_VOID(st.bind_args(std::string_view(expression)));
    while (TRY(st.step()))
      if (auto row = c.row_of(sqlite3_column_int64(st.handle(), 0))) rows.set(*row);
    return {};
  }));
  if (recent.size() == ItemIndex::kRecentSearches) recent.erase(recent.begin());
  recent.push_back(ItemIndex::SearchRows{expression, rows});
  return rows;
}

Result<std::int64_t> ItemIndexView::count(const ItemQuery& query) const {
  return static_cast<std::int64_t>(TRY(match(query)).count());
}

namespace {

// Positions of ids (tags, folders) for counting in arrays: slot(id) is the
// position + 1, 0 for an id not listed.
class IdSlots {
 public:
  explicit IdSlots(const std::vector<std::int64_t>& ids) {
    std::int64_t max_id = 0;
    bool small = true;
    for (auto id : ids) {
      if (id < 0 || id > kMaxDense) small = false;
      max_id = std::max(max_id, id);
    }
    if (small) {
      dense_.assign(static_cast<std::size_t>(max_id) + 1, 0);
      for (std::size_t k = 0; k < ids.size(); ++k)
        dense_[static_cast<std::size_t>(ids[k])] = static_cast<std::uint32_t>(k + 1);
    } else {
      use_map_ = true;
      for (std::size_t k = 0; k < ids.size(); ++k) map_.emplace(ids[k], static_cast<std::uint32_t>(k + 1));
    }
  }
  std::uint32_t slot(std::int64_t id) const {
    if (!use_map_)
      return id >= 0 && static_cast<std::size_t>(id) < dense_.size() ? dense_[static_cast<std::size_t>(id)] : 0;
    auto it = map_.find(id);
    return it == map_.end() ? 0 : it->second;
  }

 private:
  static constexpr std::int64_t kMaxDense = 1 << 22;
  bool use_map_ = false;
  std::vector<std::uint32_t> dense_;
  std::unordered_map<std::int64_t, std::uint32_t> map_;
};

std::vector<std::int64_t> tag_ids(const ItemIndexTables& t) {
  std::vector<std::int64_t> out;
  out.reserve(t.tags.size());
  for (const auto& tag : t.tags) out.push_back(tag.id);
  return out;
}

// Items of `set` per virtual folder, each counted in its own folders and in the folders above
// them that show their sub-folders' items, once however many of those it is in: (folder id,
// items) for every folder with any.
std::vector<std::pair<std::int64_t, std::int64_t>> vfolder_item_counts(const ItemColumns& c,
                                                                       const ItemIndexTables& tables,
                                                                       const ItemSet& set) {
  const TableMaps maps(tables);
  std::vector<std::int64_t> ids;
  for (const auto& v : tables.vfolders) ids.push_back(v.id);
  const IdSlots slots(ids);
  // Each folder with the folders above it that show their sub-folders' items, as slots.
  std::vector<std::vector<std::uint32_t>> counted_in(ids.size() + 1);
  for (std::size_t k = 0; k < tables.vfolders.size(); ++k) {
    const ItemIndexTables::VFolder* at = &tables.vfolders[k];
    std::vector<std::uint32_t>& chain = counted_in[k + 1];
    chain.push_back(static_cast<std::uint32_t>(k + 1));
    while (at->parent_id) {
      auto parent = maps.vfolder.find(*at->parent_id);
      if (parent == maps.vfolder.end() || !parent->second->show_subfolder_content) break;
      const std::uint32_t slot = slots.slot(parent->second->id);
      if (std::find(chain.begin(), chain.end(), slot) != chain.end()) break;
      chain.push_back(slot);
      at = parent->second;
    }
  }
  std::vector<std::int64_t> n(ids.size() + 1, 0);
  std::vector<std::size_t> last(ids.size() + 1, std::numeric_limits<std::size_t>::max());
  set.for_each([&](std::size_t r) {
    for (auto m : c.vfolders_of(r)) {
      const std::uint32_t slot = slots.slot(m);
      if (slot == 0) continue;
      for (auto a : counted_in[slot]) {
        if (last[a] == r) continue;
        last[a] = r;
        ++n[a];
      }
    }
  });
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (std::size_t k = 0; k < ids.size(); ++k)
    if (n[k + 1] > 0) out.emplace_back(ids[k], n[k + 1]);
  return out;
}

void sort_counts(FacetCounts& out) {
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
}

void code_counts(FacetCounts& out, const ItemSet& set, const std::vector<std::uint16_t>& column,
                 const Vocabulary& vocab, bool with_null) {
  std::vector<std::int64_t> n(vocab.names.size(), 0);
  set.for_each([&](std::size_t r) { ++n[column[r]]; });
  for (std::size_t k = with_null ? 0 : 1; k < n.size(); ++k)
    if (n[k] > 0) out.emplace_back(vocab.names[k], n[k]);
}

}  // namespace

Result<FacetCounts> ItemIndexView::facet(const ItemQuery& query, FacetKind facet) const {
  const ItemSet set = TRY(match(query, facet));
  const ItemColumns& c = cols_;
  FacetCounts out;
  switch (facet) {
    case FacetKind::rating: {
      std::array<std::int64_t, 256> n{};
      set.for_each([&](std::size_t r) { ++n[static_cast<std::uint8_t>(c.rating[r])]; });
      for (int v = -128; v < 128; ++v)
        if (n[static_cast<std::uint8_t>(v)] > 0) out.emplace_back(std::to_string(v), n[static_cast<std::uint8_t>(v)]);
      break;
    }
    case FacetKind::label:
      code_counts(out, set, c.label, c.labels, false);
      break;
    case FacetKind::ext:
      code_counts(out, set, c.ext, c.exts, false);
      break;
    case FacetKind::camera:
      code_counts(out, set, c.camera, c.cameras, false);
      break;
    case FacetKind::lens:
      code_counts(out, set, c.lens, c.lenses, false);
      break;
    case FacetKind::shape: {
      std::array<std::int64_t, 5> n{};
      set.for_each([&](std::size_t r) {
        for (int k = 0; k < 5; ++k)
          if (c.shape[r] & (1U << k)) ++n[static_cast<std::size_t>(k)];
      });
      for (std::size_t k = 0; k < n.size(); ++k)
        if (n[k] > 0) out.emplace_back(std::string(records::kShapeNames[k]), n[k]);
      break;
    }
    case FacetKind::clientMark: {
      std::int64_t regions = 0, notes = 0;
      set.for_each([&](std::size_t r) {
        if (c.flags[r] & kRowRegion) ++regions;
        if (c.flags[r] & kRowNote) ++notes;
      });
      if (regions > 0) out.emplace_back("regions", regions);
      if (notes > 0) out.emplace_back("notes", notes);
      break;
    }
    case FacetKind::tag: {
      const IdSlots slots(tag_ids(tables_));
      std::vector<std::int64_t> n(tables_.tags.size() + 1, 0);
      set.for_each([&](std::size_t r) {
        for (auto t : c.tags_of(r)) ++n[slots.slot(t)];
      });
      for (std::size_t k = 0; k < tables_.tags.size(); ++k)
        if (n[k + 1] > 0) out.emplace_back(tables_.tags[k].name, n[k + 1]);
      break;
    }
    case FacetKind::vFolder:
      for (const auto& [id, n] : vfolder_item_counts(c, tables_, set)) out.emplace_back(std::to_string(id), n);
      break;
  }
  sort_counts(out);
  return out;
}

SidebarCounts ItemIndexView::sidebar() const {
  const ItemColumns& c = cols_;
  SidebarCounts s;
  std::int64_t in_folders = 0, tagged = 0;
  visible().for_each([&](std::size_t r) {
    if (c.flags[r] & kRowTrashed) {
      ++s.trash;
      return;
    }
    ++s.all;
    if (c.flags[r] & kRowViewed) ++s.recently_used;
    if (c.vfolder_count[r]) ++in_folders;
    if (c.tag_count[r]) ++tagged;
  });
  s.uncategorized = s.all - in_folders;
  s.untagged = s.all - tagged;
  const IdSlots slots(tag_ids(tables_));
  std::vector<char> used(tables_.tags.size() + 1, 0);
  for (std::size_t r = 0; r < c.rows(); ++r)
    for (auto t : c.tags_of(r)) used[slots.slot(t)] = 1;
  for (std::size_t k = 1; k < used.size(); ++k) s.tags += used[k];
  return s;
}

std::vector<std::pair<std::int64_t, std::int64_t>> ItemIndexView::tag_counts() const {
  const ItemSet& kept = visible_rows().kept;
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& tag : tables_.tags) {
    auto it = cols_.tag_rows.find(static_cast<std::int32_t>(tag.id));
    if (it == cols_.tag_rows.end()) continue;
    std::int64_t n = 0;
    for (std::uint32_t r : it->second) n += kept.test(r) ? 1 : 0;
    if (n > 0) out.emplace_back(tag.id, n);
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> ItemIndexView::folder_counts() const {
  const ItemSet& kept = visible_rows().kept;
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& [folder, rows] : cols_.folder_rows) {
    std::int64_t n = 0;
    for (std::uint32_t r : rows) n += kept.test(r) ? 1 : 0;
    out.emplace(folder, n);
  }
  return out;
}

std::unordered_map<std::int64_t, std::int64_t> ItemIndexView::vfolder_counts() const {
  std::unordered_map<std::int64_t, std::int64_t> out;
  for (const auto& [id, n] : vfolder_item_counts(cols_, tables_, visible_rows().kept)) out.emplace(id, n);
  return out;
}

std::unordered_map<std::int64_t, ItemIndexView::TagUse> ItemIndexView::tag_uses() const {
  const ItemSet& kept = visible_rows().kept;
  std::unordered_set<std::int64_t> locked;
  if (!tables_.closed_locks.empty()) locked = TableMaps(tables_).locked(tables_.closed_locks);
  std::unordered_map<std::int64_t, TagUse> out;
  for (const auto& [tag, rows] : cols_.tag_rows) {
    if (rows.empty()) continue;
    TagUse use;
    bool shown = locked.empty();
    for (std::uint32_t r : rows) {
      use.items += kept.test(r) ? 1 : 0;
      if (!shown && !any_member_of(cols_.vfolders_of(r), locked)) shown = true;
    }
    use.hidden_only = !shown;
    out.emplace(tag, use);
  }
  return out;
}

// ---- Index ----

Result<std::unique_ptr<ItemIndex>> ItemIndex::open(std::shared_ptr<LibraryDb> db) {
  if (!db) return fail(CoreError::invalid_argument("item index: no library"));
  std::unique_ptr<ItemIndex> index(new ItemIndex(db));
  index->tracker_ = TRY(ChangeTracker::attach(db));
  return index;
}

ItemIndex::~ItemIndex() = default;

Status ItemIndex::build() {
  std::lock_guard build_lock(build_mutex_);
  const auto started = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(mutex_);
    build_log_ = TrackedChanges{};
  }
  auto result = db_->read([&](db::Connection& r) -> Result<std::pair<std::unique_ptr<ItemColumns>, ItemIndexTables>> {
    // The snapshot starts while the writer is held, so every later change of
    // the writer reaches the tracker after it.
    TRY_VOID(db_->write([&](db::Connection& w) -> Status {
      tracker_->reset_locked(w);
      TRY_VOID(r.execute("BEGIN"));
      auto first = r.query_scalar<std::int64_t>("SELECT COUNT(*) FROM vfolder_locks");
      if (!first) {
        (void)r.execute("ROLLBACK");
        return fail(first.error());
      }
      return {};
    }));
    auto tables = read_tables(r, db_->folder_locks_version());
    Result<std::unique_ptr<ItemColumns>> cols = tables ? read_columns(r) : fail(tables.error());
    (void)r.execute("COMMIT");
    if (!cols) return fail(cols.error());
    return std::pair{std::move(*cols), std::move(*tables)};
  });
  std::lock_guard lock(mutex_);
  std::optional<TrackedChanges> log = std::move(build_log_);
  build_log_.reset();
  built_.notify_all();
  if (!result) return fail(result.error());
  cols_ = std::move(result->first);
  tables_ = std::make_unique<ItemIndexTables>(std::move(result->second));
  visible_.reset();
  stale_ = false;
  note_version_locked(nullptr);
  stats_.full_builds++;
  stats_.rows = cols_->rows();
  stats_.build_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (log && !log->empty()) {
    // Changes an answer took from the tracker while the build ran are not in
    // the tracker any more; apply them to the new state too.
    auto applied = tracker_->take([&](db::Connection& w, TrackedChanges more) {
      more.merge(*log);
      return apply_locked(w, more);
    });
    if (!applied || !*applied) mark_stale_locked();
  }
  return {};
}

bool ItemIndex::ready() const {
  std::lock_guard lock(mutex_);
  return cols_ && !stale_;
}

bool ItemIndex::wait_ready(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  built_.wait_for(lock, limit, [&] { return (cols_ && !stale_) || !build_log_; });
  return cols_ && !stale_;
}

bool ItemIndex::needs_rebuild() const {
  std::lock_guard lock(mutex_);
  return stale_;
}

void ItemIndex::set_rebuild_request(std::function<void()> request) {
  std::lock_guard lock(mutex_);
  rebuild_request_ = std::move(request);
}

ItemIndexStats ItemIndex::stats() const {
  std::lock_guard lock(mutex_);
  ItemIndexStats s = stats_;
  if (cols_) s.memory_bytes = cols_->memory_bytes();
  return s;
}

void ItemIndex::mark_stale_locked() {
  const bool was = stale_;
  stale_ = true;
  visible_.reset();
  search_rows_.clear();
  if (!was && rebuild_request_) rebuild_request_();
}

bool ItemIndex::apply_locked(db::Connection& writer, const TrackedChanges& changes) {
  if (changes.other_connection) {
    mark_stale_locked();
    return false;
  }
  if (changes.too_many_items || changes.items.size() > kMaxTrackedItems) {
    mark_stale_locked();
    return false;
  }
  if (changes.search) search_rows_.clear();
  if (changes.tags || changes.vfolders) {
    auto tables = read_tables(writer, db_->folder_locks_version());
    if (!tables) {
      mark_stale_locked();
      return false;
    }
    *tables_ = std::move(*tables);
    visible_.reset();
  }
  if (!changes.items.empty()) {
    std::vector<std::int64_t> ids(changes.items.begin(), changes.items.end());
    std::sort(ids.begin(), ids.end());
    // Moving rows one by one shifts long lists each time; past a few
    // thousand rows one pass over all rows costs less.
    const bool keep_lists = ids.size() <= kRowsMovedInLists;
    for (std::size_t k = 0; k < ids.size(); k += kRefreshChunk) {
      std::vector<std::int64_t> chunk(
          ids.begin() + static_cast<std::ptrdiff_t>(k),
          ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), k + kRefreshChunk)));
      if (!refresh_rows(writer, *cols_, chunk, keep_lists)) {
        mark_stale_locked();
        return false;
      }
    }
    if (!keep_lists) cols_->build_row_lists();
    stats_.row_refreshes += ids.size();
    stats_.rows = cols_->rows();
    visible_.reset();
    note_version_locked(&ids);
  }
  return true;
}

// ---- Versions, for the list orders kept beside the index ----

namespace {
constexpr std::size_t kVersionLogLength = 64;
}

void ItemIndex::note_version_locked(const std::vector<std::int64_t>* changed_ids) {
  ++version_;
  if (!changed_ids) {
    search_rows_.clear();  // rows of the searches were numbered for the old state
    change_log_.clear();   // rows may be numbered anew: nothing before is known
    return;
  }
  if (change_log_.size() == kVersionLogLength) change_log_.erase(change_log_.begin());
  change_log_.push_back(VersionChange{version_, *changed_ids});
}

std::optional<std::vector<std::int64_t>> ItemIndexView::changed_since(std::uint64_t version) const {
  const auto& log = index_.change_log_;
  if (version == index_.version_) return std::vector<std::int64_t>{};
  if (version > index_.version_ || log.empty() || log.front().version > version + 1) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& entry : log)
    if (entry.version > version) ids.insert(ids.end(), entry.ids.begin(), entry.ids.end());
  return ids;
}

bool ItemIndex::refresh_locked() {
  if (!cols_ || stale_) return false;
  auto applied = tracker_->take([&](db::Connection& w, TrackedChanges changes) {
    // Locks opened or closed in memory write nothing for the tracker to see.
    if (tables_->lock_version != db_->folder_locks_version()) changes.vfolders = true;
    if (changes.empty()) return true;
    if (build_log_) build_log_->merge(changes);
    return apply_locked(w, changes);
  });
  return applied && *applied;
}

std::optional<Result<std::int64_t>> ItemIndex::count(const ItemQuery& query) {
  return with_view([&](const ItemIndexView& v) { return v.count(query); });
}

std::optional<Result<FacetCounts>> ItemIndex::facet(const ItemQuery& query, FacetKind facet) {
  return with_view([&](const ItemIndexView& v) { return v.facet(query, facet); });
}

std::optional<SidebarCounts> ItemIndex::sidebar() {
  return with_view([&](const ItemIndexView& v) { return v.sidebar(); });
}

}  // namespace marlun
