#pragma once
// An in-memory index of the items of one open library: one dense row per item
// in id order, with the columns that scopes, filters, facets and sidebar counts
// read. It answers exactly what the SQL paths answer; conditions it does not
// hold (text search, colours, note/url/comment text, iso and focal ranges,
// smart-folder rules) are asked of SQL as an id set and intersected.
//
// Changes made through the library's writer connection are seen by a change
// tracker on that connection and applied (by re-reading the touched rows)
// before the next answer; a commit by any other connection makes the index
// rebuild in full. Until a build has finished, every answer is nullopt and
// callers use the SQL paths.

#include <algorithm>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/change_tracker.hpp"
#include "core/database/library_db.hpp"
#include "core/query/facets.hpp"
#include "core/query/item_set.hpp"
#include "core/query/query.hpp"
#include "core/query/sorted_rows.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

inline constexpr std::int64_t kNullI64 = std::numeric_limits<std::int64_t>::min();
inline constexpr std::int32_t kNullI32 = std::numeric_limits<std::int32_t>::min();

// Item row flags.
inline constexpr std::uint8_t kRowMissing = 1;
inline constexpr std::uint8_t kRowTrashed = 2;
inline constexpr std::uint8_t kRowCompanion = 4;  // companion_of is not null
inline constexpr std::uint8_t kRowViewed = 8;     // viewed_at_ms is not null
inline constexpr std::uint8_t kRowRegion = 16;    // a client's comment with a region
inline constexpr std::uint8_t kRowNote = 32;      // a client's comment without one
inline constexpr std::uint8_t kRowDeleted = 128;  // the row's item is gone; the row waits for the next rebuild

// Strings of one column, interned: code 0 is NULL, code k names names[k].
struct Vocabulary {
  std::vector<std::string> names{std::string()};
  std::unordered_map<std::string, std::uint32_t> codes;
  std::uint32_t find(std::string_view name) const;  // 0 when absent
  std::uint32_t intern(std::string_view name);
};

// The columns, one entry per dense row. Nullable numbers hold kNullI64 /
// kNullI32 for NULL. Rows of deleted items stay (flag kRowDeleted) until a
// rebuild; new items are appended, so ids are ascending only up to
// `sorted_rows` and row_of() is the way from an id to its row.
struct ItemColumns {
  std::vector<std::int64_t> id;
  std::vector<std::int32_t> folder_id;
  std::vector<std::uint32_t> dir;  // code in `dirs`: rel_path up to and with its last "/" ("" for none)
  std::vector<std::uint8_t> flags;
  std::vector<std::int8_t> rating;
  std::vector<std::uint16_t> label, ext, camera, lens;  // codes in the vocabularies
  std::vector<std::int32_t> width, height;
  std::vector<std::uint8_t> shape;  // bit k: the aspect predicate of records::Shape k is true
  std::vector<std::int64_t> duration_ms, size, added_at_ms, mtime_ms;
  // Tags and virtual folders of row r: pool[start[r] .. start[r] + count[r]), stored ids as the
  // membership tables hold them (even ids whose tag or folder row is gone).
  std::vector<std::uint32_t> tag_start, vfolder_start;
  std::vector<std::uint16_t> tag_count, vfolder_count;
  std::vector<std::int32_t> tag_pool, vfolder_pool;

  Vocabulary labels, exts, cameras, lenses, dirs;
  std::size_t sorted_rows = 0;

  std::size_t rows() const { return id.size(); }
  std::span<const std::int32_t> tags_of(std::size_t row) const {
    return {tag_pool.data() + tag_start[row], tag_count[row]};
  }
  std::span<const std::int32_t> vfolders_of(std::size_t row) const {
    return {vfolder_pool.data() + vfolder_start[row], vfolder_count[row]};
  }
  std::optional<std::size_t> row_of(std::int64_t item_id) const;
  std::size_t memory_bytes() const;

  std::unordered_map<std::int64_t, std::uint32_t> appended;  // id -> row of rows past sorted_rows

  // The live rows of each folder, tag and virtual folder, ascending, so that a
  // query scoped to one of them touches its rows only. Keyed by the ids the
  // rows store; kept in step with the columns on every refresh.
  using RowList = std::vector<std::uint32_t>;
  std::unordered_map<std::int32_t, RowList> folder_rows, tag_rows, vfolder_rows;
  void build_row_lists();
  void unlist_row(std::size_t row);
  void list_row(std::size_t row);
};

// The small tables, held whole.
struct ItemIndexTables {
  struct Tag {
    std::int64_t id;
    std::string name;
  };
  struct VFolder {
    std::int64_t id;
    std::optional<std::int64_t> parent_id;
    bool show_subfolder_content;
  };
  std::vector<Tag> tags;                   // by id
  std::vector<VFolder> vfolders;           // by id
  std::vector<std::int64_t> closed_locks;  // vfolder ids whose lock is closed, as this session judges
  std::uint64_t lock_version = 0;          // LibraryDb::folder_locks_version() they were read at
  bool comments_have_source = false;
};

struct ItemIndexStats {
  std::size_t rows = 0;
  std::size_t memory_bytes = 0;
  double build_ms = 0;
  std::uint64_t full_builds = 0;
  std::uint64_t row_refreshes = 0;
};

class ItemIndex;

// The rows ItemIndexView::visible() gives, and those split by the trash.
struct VisibleItemRows {
  ItemSet all, kept, trashed;
};

// The index brought up to date, read under its lock: valid only inside
// ItemIndex::with_view.
class ItemIndexView {
 public:
  const ItemColumns& columns() const { return cols_; }
  const ItemIndexTables& tables() const { return tables_; }
  std::size_t rows() const { return cols_.rows(); }

  // The rows the query's scope and filter select; with `skip`, that facet's own
  // conditions left out (as facet counting does). Conditions the index does
  // not hold are read from the library as id sets.
  Result<ItemSet> match(const ItemQuery& query, std::optional<FacetKind> skip = std::nullopt) const;

  // The rows no closed lock hides (every row when no lock is closed), and
  // neither missing, companion nor deleted.
  const ItemSet& visible() const;

  Result<std::int64_t> count(const ItemQuery& query) const;
  Result<FacetCounts> facet(const ItemQuery& query, FacetKind facet) const;
  SidebarCounts sidebar() const;
  // (tag id, items) for every tag that visible items outside the trash
  // carry, as the tag list counts them.
  std::vector<std::pair<std::int64_t, std::int64_t>> tag_counts() const;
  // Visible items outside the trash per source folder, as the folder list counts them.
  std::unordered_map<std::int64_t, std::int64_t> folder_counts() const;
  // Visible items outside the trash per virtual folder (with the sub-folders' items where the
  // folder shows them), as the virtual folder list counts them; folders without any are left out.
  std::unordered_map<std::int64_t, std::int64_t> vfolder_counts() const;
  // Per stored tag id that items carry: the items tag_counts() counts, and whether a closed
  // lock hides every item that carries it (the full tag list leaves such tags out).
  struct TagUse {
    std::int64_t items = 0;
    bool hidden_only = false;
  };
  std::unordered_map<std::int64_t, TagUse> tag_uses() const;

  // Changes whenever the rows or their columns change; list orders read at
  // one value hold for as long as it stays.
  std::uint64_t version() const;
  // The items whose rows changed since `version`, or nullopt when that is
  // not known (a full build since, or too long ago).
  std::optional<std::vector<std::int64_t>> changed_since(std::uint64_t version) const;

 private:
  friend class ItemIndex;
  // The rows whose full-text entry matches `expression`; recent ones are kept
  // until the full-text table next changes.
  Result<ItemSet> search_rows(const std::string& expression) const;
  const VisibleItemRows& visible_rows() const;
  ItemIndexView(ItemIndex& index, LibraryDb& db, const ItemColumns& cols, const ItemIndexTables& tables)
      : index_(index), db_(db), cols_(cols), tables_(tables) {}
  ItemIndex& index_;
  LibraryDb& db_;
  const ItemColumns& cols_;
  const ItemIndexTables& tables_;
};

class ItemIndex {
 public:
  // Installs the change tracker on the library's writer connection; builds nothing.
  static Result<std::unique_ptr<ItemIndex>> open(std::shared_ptr<LibraryDb> db);
  ~ItemIndex();
  ItemIndex(const ItemIndex&) = delete;
  ItemIndex& operator=(const ItemIndex&) = delete;

  // Reads the whole index from one snapshot of the library and makes it the
  // current one; meant for a background job. Answers keep coming from the
  // previous state (or from SQL) while it runs.
  Status build();
  bool ready() const;
  // Waits up to `limit` while a build runs; whether the index is ready then.
  // Some lists take longer in SQL than a start-up build has left to run.
  bool wait_ready(std::chrono::milliseconds limit);

  // Brings the index up to date with the library and runs f(const
  // ItemIndexView&) under the index lock; nullopt when no build finished or a
  // rebuild is due (another connection wrote the file) — the caller then asks SQL.
  template <class F>
  auto with_view(F&& f) -> std::optional<std::invoke_result_t<F, const ItemIndexView&>> {
    std::unique_lock lock(mutex_);
    if (!refresh_locked()) return std::nullopt;
    ItemIndexView view(*this, *db_, *cols_, *tables_);
    return f(view);
  }

  // Conveniences over with_view.
  std::optional<Result<std::int64_t>> count(const ItemQuery& query);
  std::optional<Result<FacetCounts>> facet(const ItemQuery& query, FacetKind facet);
  std::optional<SidebarCounts> sidebar();

  // Called (under the index lock; it must only post work) when a full build is
  // due: another connection wrote the file, or too many rows changed at once.
  void set_rebuild_request(std::function<void()> request);
  bool needs_rebuild() const;
  ItemIndexStats stats() const;
  LibraryDb& db() { return *db_; }
  // The whole-library list orders of the current rows, kept by the page queries.
  ItemOrderCache& item_orders() { return orders_; }

 private:
  friend class ItemIndexView;
  explicit ItemIndex(std::shared_ptr<LibraryDb> db) : db_(std::move(db)) {}
  bool refresh_locked();
  bool apply_locked(db::Connection& writer, const TrackedChanges& changes);
  void mark_stale_locked();

  std::shared_ptr<LibraryDb> db_;
  std::unique_ptr<ChangeTracker> tracker_;
  mutable std::mutex mutex_;
  std::condition_variable built_;  // a build ended, either way
  std::unique_ptr<ItemColumns> cols_;
  std::unique_ptr<ItemIndexTables> tables_;
  mutable std::optional<VisibleItemRows> visible_;
  ItemIndexStats stats_;
  bool stale_ = false;
  std::optional<TrackedChanges> build_log_;  // changes applied while a build runs, replayed on its result
  std::function<void()> rebuild_request_;
  std::mutex build_mutex_;
  std::uint64_t version_ = 0;
  // The items each recent version changed; versions before the first entry
  // are not known.
  struct VersionChange {
    std::uint64_t version;
    std::vector<std::int64_t> ids;
  };
  std::vector<VersionChange> change_log_;
  struct SearchRows {
    std::string expression;
    ItemSet rows;
  };
  static constexpr std::size_t kRecentSearches = 4;
  std::vector<SearchRows> search_rows_;  // most recently used last
  void note_version_locked(const std::vector<std::int64_t>* changed_ids);
  ItemOrderCache orders_;
};

inline std::uint64_t ItemIndexView::version() const { return index_.version_; }

}  // namespace marlun
