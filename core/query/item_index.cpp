/*
 * Keeps an in-memory copy of item columns and related tables in step with the database. build
 * reads everything from one snapshot, and refresh_locked later takes the tracked changes and lets
 * apply_locked update only the affected rows. Whatever cannot be applied marks the copy stale,
 * after which it gives no answers until a new build. Each change of items raises a version and is
 * logged, so list orders kept elsewhere can catch up. mutex_ guards this state, and the methods
 * ending in _locked expect it to be held.
 */
#include "core/query/item_index.hpp"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/query/item_index_internal.hpp"

namespace marlun {

namespace {

constexpr std::size_t kRefreshChunk = 500;
constexpr std::size_t kRowsMovedInLists = 2000;

}  // namespace

// ---- Index ----

Result<std::unique_ptr<ItemIndex>> ItemIndex::open(std::shared_ptr<LibraryDb> db) {
  if (!db) return fail(CoreError::invalid_argument("item index: no library"));
  std::unique_ptr<ItemIndex> index(new ItemIndex(db));
  index->tracker_ = TRY(ChangeTracker::attach(db));
  return index;
}

ItemIndex::~ItemIndex() = default;

Status ItemIndex::build() {
  // One build runs at a time under build_mutex_. The shared mutex_ is taken only briefly at the
  // start and end, so the long read in between does not block users of the old state.
  std::lock_guard build_lock(build_mutex_);
  const auto started = std::chrono::steady_clock::now();
  {
    // A present log means that a build is running: refresh_locked copies into it the changes it
    // takes, and wait_ready waits while it exists.
    std::lock_guard lock(mutex_);
    build_log_ = TrackedChanges{};
  }
  auto result = db_->read([&](db::Connection& r) -> Result<std::pair<std::unique_ptr<ItemColumns>, ItemIndexTables>> {
    // The snapshot starts while the writer is held, so every later change of
    // the writer reaches the tracker after it.
    TRY_VOID(db_->write([&](db::Connection& w) -> Status {
      tracker_->reset_locked(w);
      TRY_VOID(r.execute("BEGIN"));
      // In SQLite, BEGIN alone does not fix the snapshot; the first read does. This count is run
      // for that effect and its value is not used.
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
  // Waiters woken here need mutex_ and so go on only after build returns. By then the new columns
  // are in place or the build has failed, and the cleared log ends their wait either way.
  build_log_.reset();
  built_.notify_all();
  // After a failure the previous columns and the stale flag stay as they were.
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
    // The build still reports success, but the new state is marked stale and another rebuild is
    // requested.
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
  // The wait also ends when no build is running, so a call made before any build has started
  // returns false at once instead of using up the limit.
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
  // Asks once per change from fresh to stale. The request runs with mutex_ held, so it should hand
  // the work to someone else; calling build from inside it would block on that lock.
  if (!was && rebuild_request_) rebuild_request_();
}

// True means the copy now includes the changes. Each false comes after marking the copy stale, so
// a state updated only halfway is not used for answers.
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
    // The visible set depends on the tables and on the items, so either change drops it to be made
    // again.
    visible_.reset();
  }
  if (!changes.items.empty()) {
    std::vector<std::int64_t> ids(changes.items.begin(), changes.items.end());
    std::sort(ids.begin(), ids.end());
    // Moving rows one by one shifts long lists each time; past a few
    // thousand rows one pass over all rows costs less.
    const bool keep_lists = ids.size() <= kRowsMovedInLists;
    // 1200 ids are refreshed as 500, 500 and 200, with the row lists kept up along the way. With
    // 2001 ids the lists are left alone and rebuilt once after the last chunk.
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
    // Changes of tags or virtual folders alone do not come here, so they leave the version as it
    // is.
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
  // Only the last 64 versions are remembered; the oldest entry makes room for the new one.
  if (change_log_.size() == kVersionLogLength) change_log_.erase(change_log_.begin());
  change_log_.push_back(VersionChange{version_, *changed_ids});
}

std::optional<std::vector<std::int64_t>> ItemIndexView::changed_since(std::uint64_t version) const {
  const auto& log = index_.change_log_;
  if (version == index_.version_) return std::vector<std::int64_t>{};
  // The log must reach back to the version right after the one asked for. If it holds 10 to 12,
  // version 9 can be answered, but 8 cannot, as the changes of version 9 are gone. An id may
  // appear more than once in the answer.
  if (version > index_.version_ || log.empty() || log.front().version > version + 1) return std::nullopt;
  std::vector<std::int64_t> ids;
  for (const auto& entry : log)
    if (entry.version > version) ids.insert(ids.end(), entry.ids.begin(), entry.ids.end());
  return ids;
}

// False tells the caller that the index cannot answer. A changed lock version is treated as a
// change of virtual folders, which makes apply_locked read the tables again.
bool ItemIndex::refresh_locked() {
  if (!cols_ || stale_) return false;
  auto applied = tracker_->take([&](db::Connection& w, TrackedChanges changes) {
    // Locks opened or closed in memory write nothing for the tracker to see.
    if (tables_->lock_version != db_->folder_locks_version()) changes.vfolders = true;
    if (changes.empty()) return true;
    // This comes before applying, because the running build will replace the columns updated here
    // and needs the same changes once more.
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
