#include "core/merge/library_merge.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include <fmt/format.h>

#include "core/database/library_check.hpp"
#include "core/database/log_checkpointer.hpp"
#include "core/database/merge.hpp"
#include "core/database/migrate.hpp"
#include "core/database/working_copy.hpp"
#include "core/merge/attached_source.hpp"
#include "core/merge/item_merge.hpp"
#include "core/merge/item_rows.hpp"
#include "core/merge/merge_source.hpp"
#include "core/merge/merge_steps.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxBackupCounter = 999;
constexpr std::string_view kBackupName = "backup-merge";

// Source virtual folders hidden by a lock: the locked ones and all below them.
std::unordered_set<std::int64_t> locked_closure(std::span<const MergeVFolderRow> rows,
                                                const std::unordered_map<std::int64_t, MergeLockRow>& locks) {
  std::unordered_set<std::int64_t> out;
  for (const auto& [id, lock] : locks) out.insert(id);
  for (bool grew = !out.empty(); grew;) {
    grew = false;
    for (const MergeVFolderRow& r : rows)
      if (r.parent_id && out.contains(*r.parent_id) && out.insert(r.id).second) grew = true;
  }
  return out;
}

struct PageData {
  std::vector<SourceItemRow> rows;
  MergeItemTags tags;
  MergeItemComments comments;
};

// A page as read from the source: the rows to merge now, those a lock holds
// back for the virtual-folder step, and how many were read.
struct SourcePage {
  PageData page;
  PageData held;
  MergeDiskChecks disk;  // of page.rows
  std::size_t count = 0;
  std::int64_t last = 0;
};

void hold_back(PageData& held, PageData&& more) {
  for (auto& r : more.rows) held.rows.push_back(std::move(r));
  held.tags.merge(more.tags);
  held.comments.merge(more.comments);
}

// The statements select the item columns in their fixed order; a row whose
// id is not an integer could not be told apart from another.
Status check_source_item_row(const SourceItemRow& row) {
  if (row.size() != source_item::kWidth) return fail(db::layer_error("source item row of another width"));
  if (!std::holds_alternative<std::int64_t>(row[source_item::kId].v))
    return fail(db::layer_error("source item id is not an integer"));
  return {};
}

Result<std::vector<SourceItemRow>> read_item_rows(db::Statement& st) {
  auto rows = TRY(collect_generic_value_rows(st));
  for (const SourceItemRow& row : rows) TRY_VOID(check_source_item_row(row));
  return rows;
}

// The tags and comments of the items with ids first..last.
Status read_page_extras(db::Connection& src, std::int64_t first, std::int64_t last, PageData& page) {
  auto tags = TRY(src.prepare_cached(
      "SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id BETWEEN ? AND ? "
      "ORDER BY it.item_id, it.tag_id"));
  TRY_VOID(tags.bind_args(first, last));
  for (auto& [item, name] : TRY(collect_id_text_rows(tags))) page.tags[item].push_back(std::move(name));
  // One query for the page's comments, not one per item: the comment's six
  // columns come first, as its reader takes them, and the item id after them.
  auto comments = TRY(src.prepare_cached(
      "SELECT text, x, y, w, h, created_ms, item_id FROM comments WHERE item_id BETWEEN ? AND ? ORDER BY item_id, id"));
  TRY_VOID(comments.bind_args(first, last));
  RowError error;
  while (auto c = next_comment_region_row(comments, error)) {
    auto item = comments.row().i64(6);
    if (!item) {
      error = std::move(item).error();
      break;
    }
    page.comments[*item].push_back(std::move(*c));
  }
  comments.reset();
  if (error) return fail(std::move(*error));
  return {};
}

// Items hidden by a source lock wait for the virtual-folder step, so that
// they arrive only once the lock that hides them is there.
Result<std::unordered_set<std::int64_t>> read_hidden_item_ids(db::Connection& src, bool has_locks) {
  std::unordered_set<std::int64_t> out;
  if (!has_locks) return out;
  auto st =
      TRY(src.prepare("WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks "
                      "UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id) "
                      "SELECT DISTINCT item_id FROM vfolder_items WHERE vfolder_id IN (SELECT id FROM lk)"));
  return collect_id_set(st);
}

// Pages of 500 new rows touch most leaves of the items' indexes; with the
// writer's small default cache each page reads them back from the log. The
// cache grows for the merge and shrinks back after it. Each page's commit
// would also set off a checkpoint on the writer that writes those leaves into
// the file and syncs it once more: the merge has the log copied beside the
// writer instead, every so many pages and after each rebuilt index.
// A row's savepoint, when a page is taken row by row, journals the pages it
// changes, on a temporary file a write per page and row: the writer keeps
// them in memory, unless it holds temporary objects that a change of store
// would drop. The store is changed only at the ends of the item steps: each
// change makes the connection read its schema and prepare its statements again.
class MergeWriterSettings {
 public:
  MergeWriterSettings(LibraryDb& target, Workers& workers) : target_(target) {
    (void)target_.write([&](db::Connection& c) -> Status {
      const std::int64_t pages = TRY(c.query_scalar<std::int64_t>("PRAGMA wal_autocheckpoint"));
      if (pages > 0 && c.execute_batch("PRAGMA wal_autocheckpoint=0")) checkpoint_pages_ = pages;
      if (const auto mode = TRY(c.query_scalar<std::int64_t>("PRAGMA temp_store")); mode != 2 && !holds_temp_objects(c))
        if (c.execute_batch("PRAGMA temp_store=MEMORY")) temp_store_ = mode;
      const std::int64_t now = TRY(c.query_scalar<std::int64_t>("PRAGMA cache_size"));
      const std::int64_t kib = now < 0 ? -now : now * 4;
      if (kib >= kMergeCacheKib) return {};
      TRY_VOID(c.execute_batch(fmt::format("PRAGMA cache_size=-{}", kMergeCacheKib)));
      cache_ = now;
      return {};
    });
    if (checkpoint_pages_) checkpointer_.emplace(target_, workers, "merge-checkpoint");
  }
  ~MergeWriterSettings() {
    checkpointer_.reset();
    (void)target_.write([&](db::Connection& c) -> Status {
      if (cache_) TRY_VOID(c.execute_batch(fmt::format("PRAGMA cache_size={}", *cache_)));
      TRY_VOID(put_back_temp_store(c));
      if (checkpoint_pages_) {
        (void)c.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
        TRY_VOID(c.execute_batch(fmt::format("PRAGMA wal_autocheckpoint={}", *checkpoint_pages_)));
      }
      return {};
    });
  }
  MergeWriterSettings(const MergeWriterSettings&) = delete;
  MergeWriterSettings& operator=(const MergeWriterSettings&) = delete;

  // After a page's commit.
  void page_written() {
    if (checkpointer_ && ++pages_ % kPagesPerCheckpoint == 0) checkpointer_->ask();
  }
  // After a commit that wrote much at once.
  void log_grew() {
    if (checkpointer_) checkpointer_->ask();
  }
  // Before indexes are built: SQLite sorts in memory either way, but with a
  // memory store it takes an allocation per row and sorts a quarter slower.
  void end_memory_temp_store() {
    (void)target_.write([&](db::Connection& c) { return put_back_temp_store(c); });
  }

 private:
  static constexpr std::int64_t kMergeCacheKib = 64 * 1024;
  static constexpr std::uint64_t kPagesPerCheckpoint = 16;
  LibraryDb& target_;
  std::optional<std::int64_t> cache_;
  std::optional<std::int64_t> checkpoint_pages_;
  std::optional<std::int64_t> temp_store_;
  std::uint64_t pages_ = 0;
  std::optional<LogCheckpointer> checkpointer_;

  Status put_back_temp_store(db::Connection& c) {
    if (!temp_store_ || holds_temp_objects(c)) return {};
    TRY_VOID(c.execute_batch(fmt::format("PRAGMA temp_store={}", *temp_store_)));
    temp_store_.reset();
    return {};
  }

  static bool holds_temp_objects(db::Connection& c) {
    auto n = c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM temp.sqlite_master");
    return !n || *n != 0;
  }
};

// A merge about as large as its target drops the indexes of items and item
// tags that it never reads and builds each again by one sort after the
// pages, instead of rewriting most of their leaves with every page. A
// smaller merge keeps them: a sort over the whole table would cost it more.
// One cut short leaves the building to the next open of the library.
// Indexes whose keys follow the new rows stay: a page's rows go at their
// ends, a few leaves per page, where building them again would read the
// whole table once more each.
class DeferredItemIndexes {
 public:
  static constexpr std::uint64_t kLeastItems = 256;

  DeferredItemIndexes(LibraryDb& target, MergeWriterSettings& settings) : target_(target), settings_(settings) {}
  ~DeferredItemIndexes() { (void)rebuild(); }
  DeferredItemIndexes(const DeferredItemIndexes&) = delete;
  DeferredItemIndexes& operator=(const DeferredItemIndexes&) = delete;

  // new_items: the source items that the merge will certainly add.
  Status drop_for(std::uint64_t new_items) {
    if (new_items < kLeastItems) return {};
    return target_.write_transaction([&](db::Connection& c) -> Status {
      const auto target_items = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"));
      if (target_items > 0 && new_items < static_cast<std::uint64_t>(target_items) / 2) return {};
      auto stored = TRY(c.prepare_cached("SELECT sql FROM sqlite_master WHERE type='index' AND name=?"));
      std::vector<const ItemIndexDefinition*> dropped;
      for (const ItemIndexDefinition& ix : rebuildable_item_indexes()) {
        if (std::ranges::find(kKeptUp, ix.name) != std::end(kKeptUp)) continue;
        TRY_VOID(stored.bind_args(ix.name));
        const auto sql = TRY(stored.query_optional([](db::Row r) { return r.opt_text(0); }));
        // Only an index that is what the schema makes comes back the same.
        if (!sql || *sql != ix.sql) continue;
        TRY_VOID(c.execute_batch(fmt::format("DROP INDEX {}", quote_sql_identifier(ix.name))));
        dropped.push_back(&ix);
      }
      dropped_ = std::move(dropped);
      return {};
    });
  }

  // Each index in a transaction of its own, so other writers wait for one sort at most.
  Status rebuild() {
    if (!dropped_.empty()) settings_.end_memory_temp_store();
    while (!dropped_.empty()) {
      const ItemIndexDefinition* ix = dropped_.back();
      // Another opening of the library may have built it first.
      TRY_VOID(target_.write([&](db::Connection& c) { return c.execute_batch(create_index_if_missing(*ix)); }));
      dropped_.pop_back();
      settings_.log_grew();
      let_waiting_writers_in();
    }
    return {};
  }

 private:
  // Keyed by the new items' folders, which the merge made, or by their ids.
  static constexpr std::string_view kKeptUp[] = {"idx_items_folder", "idx_items_exif_todo", "idx_items_unchecked"};
  LibraryDb& target_;
  MergeWriterSettings& settings_;
  std::vector<const ItemIndexDefinition*> dropped_;
};

// The source items whose folder maps into a folder that this merge created:
// nothing in the target can match them.
Result<std::uint64_t> count_items_in_new_folders(db::Connection& src, const MergeState& state) {
  const std::unordered_set<std::int64_t> created(state.report.source_folders.begin(),
                                                 state.report.source_folders.end());
  if (created.empty()) return std::uint64_t{0};
  auto st = TRY(src.prepare("SELECT folder_id, COUNT(*) FROM items GROUP BY folder_id"));
  const auto counts = TRY(st.collect([](db::Row r) -> Result<std::pair<db::SqlValue, std::int64_t>> {
    return std::pair{TRY(r.value(0)), TRY(r.i64(1))};
  }));
  std::uint64_t n = 0;
  for (const auto& [folder, items] : counts) {
    const auto* id = std::get_if<std::int64_t>(&folder.v);
    auto mapped = id ? state.folders.find(*id) : state.folders.end();
    if (mapped != state.folders.end() && created.contains(mapped->second.id) && items > 0)
      n += static_cast<std::uint64_t>(items);
  }
  return n;
}

Status link_companion_pairs(db::Connection& c, const MergeState& state) {
  auto st = TRY(c.prepare_cached("UPDATE items SET companion_of=? WHERE id=? AND companion_of IS NULL"));
  for (const auto& [item, primary] : state.companions) {
    auto it = state.items.find(primary);
    if (it == state.items.end() || it->second == item) continue;
    TRY(st.execute(it->second, item));
  }
  return {};
}

// Where the report stood before a step or a page.
struct ReportMark {
  std::size_t folders, errors;
  std::uint64_t added, merged, vfolders, smart_folders, corrected, tags;
};

// A step or page that fails leaves nothing of its own in the target: what
// the report counted of it is taken back, so that a merge that fails
// reports what it wrote.
template <class Step>
Status counted(MergeState& state, Step&& step) {
  const MergeReport& r = state.report;
  const ReportMark mark{r.source_folders.size(), r.errors.size(), r.items_added,     r.items_merged, r.vfolders,
                        r.smart_folders,         r.corrected,     state.tags.created};
  Status done = std::forward<Step>(step)();
  if (done) return done;
  MergeReport& back = state.report;
  back.source_folders.resize(mark.folders);
  back.errors.resize(mark.errors);
  back.items_added = mark.added;
  back.items_merged = mark.merged;
  back.vfolders = mark.vfolders;
  back.smart_folders = mark.smart_folders;
  back.corrected = mark.corrected;
  state.tags.created = mark.tags;
  return done;
}

}  // namespace

Result<fs::path> back_up_merge_target(LibraryDb& target) {
  fs::path folder = target.path().parent_path();
  if (folder.empty()) folder = ".";
  // A copy whose writer was killed stays under its working name.
  remove_dead_working_copies(folder, kBackupName);
  auto now = [&] { return std::max<std::int64_t>(target.now_ms(), 0); };
  const std::int64_t first_ms = now();
  const fs::path partial = working_copy_path(folder, kBackupName, first_ms);
  std::error_code ec;
  fs::remove(partial, ec);
  auto discard = [&](CoreError e) -> Result<fs::path> {
    std::error_code ignored;
    fs::remove(partial, ignored);
    for (const char* side : {"-journal", "-wal", "-shm"}) {
      fs::path beside = partial;
      beside += side;
      fs::remove(beside, ignored);
    }
    return fail(std::move(e));
  };
  // As private as the library itself: the copy fills the empty file.
  if (auto made = create_private_file(partial); !made) return discard(made.error());
  // From a snapshot of its own, so it never holds up the library's writers;
  // page for page, as VACUUM INTO would spend most of its time building
  // every index again.
  if (auto copied = copy_library_snapshot(target.path(), partial); !copied) return discard(copied.error());
  // Its name says no library's: the copy says whose it is, for the day the library is found damaged.
  if (auto marked = mark_library_backup(partial, target.path()); !marked) return discard(marked.error());
  if (auto synced = flush_file(partial); !synced) return discard(synced.error());

  fs::path candidate = folder / fmt::format("backup-merge-{}.sqlite", first_ms);
  for (int counter = 0;;) {
    if (!fs::exists(fs::symlink_status(candidate, ec)) || counter >= kMaxBackupCounter) {
      // A link never replaces a file: a name taken in the meantime moves on.
      if (::link(partial.c_str(), candidate.c_str()) == 0) break;
      if (errno != EEXIST || counter >= kMaxBackupCounter) return discard(CoreError::io_last());
    }
    ++counter;
    candidate = folder / fmt::format("backup-merge-{}-{}.sqlite", now(), counter);
  }
  fs::remove(partial, ec);
  if (auto synced = flush_folder(folder); !synced) return fail(synced.error());
  return candidate;
}

namespace {

// One merge from the opening of its source to its last step, in phases that
// hand on what they found and set up. Its members go in the reverse order:
// the attachment first, then the indexes set aside are built again, and the
// writer's settings are put back before the source closes.
class MergeRun {
 public:
  MergeRun(Workers& workers, LibraryDb& target, const MergeProgress& progress, MergeState& state)
      : workers_(workers), target_(target), progress_(progress), state_(state) {}

  Status open_and_back_up(const fs::path& source_path);
  Status merge_tags_and_source_folders();
  Status set_aside();
  Status merge_pages();
  Status merge_folders();
  Status rebuild();
  Status merge_smart_folders_and_tag_groups();
  void report_done() { progress_(total_, total_); }

 private:
  Status prepare_pages();
  Result<SourcePage> read_page(std::int64_t after);
  Status merge_page(SourcePage& page);
  Result<std::vector<MergeVFolderRow>> read_vfolder_rows(std::vector<MergeVFolderRow>& all);
  Status merge_hidden_rows(db::Connection& c, std::span<const VFolderItemPair> members,
                           const std::unordered_set<std::int64_t>& closure);

  Workers& workers_;
  LibraryDb& target_;
  const MergeProgress& progress_;
  MergeState& state_;
  std::optional<MergeSource> source_;
  std::uint64_t total_ = 0;
  std::optional<MergeWriterSettings> settings_;
  std::unordered_map<std::int64_t, MergeLockRow> locks_;
  std::unordered_set<std::int64_t> hidden_;  // source items a lock hides
  std::optional<DeferredItemIndexes> deferred_;
  PageData held_;  // rows hidden by a lock, for the virtual-folder step
  // Attached for the pages and for what a lock hides, which comes in with
  // the virtual folders.
  std::unique_ptr<AttachedSource> attached_;
  // With the source attached, a page reads whole only the rows it holds back.
  bool outline_ = false;
  db::Statement item_select_, by_id_;
  // The paths the reader looks under for the pages' files. A folder moved
  // by a write between two pages is seen by the next page, which then
  // looks again itself.
  std::unordered_map<std::int64_t, std::string> folder_paths_;
};

Status MergeRun::open_and_back_up(const fs::path& source_path) {
  source_.emplace(TRY(open_merge_source(target_, source_path)));
  total_ = TRY(count_table_rows(source_->conn, "items"));
  progress_(0, total_);
  TRY(back_up_merge_target(target_));
  settings_.emplace(target_, workers_);
  return target_.write([&](db::Connection& c) -> Status {
    state_.tags.ids = TRY(load_tag_name_map(c));
    state_.tags.loaded = true;
    return {};
  });
}

Status MergeRun::merge_tags_and_source_folders() {
  db::Connection& src = source_->conn;
  {
    auto st = TRY(src.prepare("SELECT name, starred FROM tags"));
    const auto rows = TRY(collect_tag_starred_rows(st));
    TRY_VOID(counted(state_, [&] { return merge_source_tags(target_, rows, state_); }));
  }
  const auto legacy = TRY(find_legacy_import_id_column(src));
  auto st =
      TRY(src.prepare("SELECT id, path, name, kind, volume_key, volume_kind, volume_name FROM folders ORDER BY id"));
  const auto rows = TRY(collect_merge_folder_rows(st));
  return counted(state_, [&] { return merge_source_folders(target_, rows, legacy, state_); });
}

// What a lock hides waits for the virtual folders; the indexes a large merge
// would rewrite all over wait for the end.
Status MergeRun::set_aside() {
  db::Connection& src = source_->conn;
  if (TRY(db::table_exists(src, "vfolder_locks"))) {
    auto st = TRY(src.prepare("SELECT vfolder_id, hash, hint FROM vfolder_locks"));
    auto rows = TRY(st.collect([](db::Row r) -> Result<std::pair<std::int64_t, MergeLockRow>> {
      return std::pair{TRY(r.i64(0)), MergeLockRow{TRY(r.text(1)), TRY(r.text(2))}};
    }));
    for (auto& [id, lock] : rows) locks_.emplace(id, std::move(lock));
  }
  hidden_ = TRY(read_hidden_item_ids(src, !locks_.empty()));
  deferred_.emplace(target_, *settings_);
  TRY_VOID(deferred_->drop_for(TRY(count_items_in_new_folders(src, state_))));
  attached_ = AttachedSource::attach(target_, *source_);
  return {};
}

Status MergeRun::prepare_pages() {
  db::Connection& src = source_->conn;
  outline_ = attached_ != nullptr;
  item_select_ =
      TRY(src.prepare(TRY(outline_ ? build_source_item_outline_select(*source_) : build_source_item_select(*source_))));
  if (outline_) by_id_ = TRY(src.prepare(TRY(build_source_item_by_id(*source_))));
  if (!attached_) return {};
  return target_.read([&](db::Connection& c) -> Status {
    auto paths = TRY(c.prepare("SELECT id, path FROM folders"));
    for (auto& [id, path] : TRY(collect_id_text_rows(paths))) folder_paths_.emplace(id, std::move(path));
    return {};
  });
}

// The page after `after` and the rows of it that a lock hides. Only this
// touches the source connection while the pages are merged.
Result<SourcePage> MergeRun::read_page(std::int64_t after) {
  namespace si = source_item;
  SourcePage out;
  PageData& page = out.page;
  TRY_VOID(item_select_.bind_args(after));
  page.rows = TRY(read_item_rows(item_select_));
  out.count = page.rows.size();
  if (page.rows.empty()) return out;
  const std::vector<std::int64_t> ids = collect_first_int_cells(page.rows);
  const std::int64_t first = ids.front();
  out.last = ids.back();
  TRY_VOID(read_page_extras(source_->conn, first, out.last, page));
  if (!hidden_.empty()) {
    auto keep = std::ranges::partition(
        page.rows, [&](const SourceItemRow& r) { return !hidden_.contains(std::get<std::int64_t>(r[si::kId].v)); });
    for (auto it = keep.begin(); it != keep.end(); ++it) {
      const std::int64_t id = std::get<std::int64_t>((*it)[si::kId].v);
      if (auto t = page.tags.find(id); t != page.tags.end()) out.held.tags[id] = std::move(t->second);
      if (auto c = page.comments.find(id); c != page.comments.end()) out.held.comments[id] = std::move(c->second);
      if (outline_) {
        TRY_VOID(by_id_.bind_args(id));
        auto whole = TRY(read_item_rows(by_id_));
        if (whole.size() != 1) return fail(db::layer_error("source items changed while the page was read"));
        *it = std::move(whole.front());
      }
      out.held.rows.push_back(std::move(*it));
    }
    page.rows.erase(keep.begin(), keep.end());
    std::ranges::sort(page.rows, {}, [](const SourceItemRow& r) { return std::get<std::int64_t>(r[0].v); });
  }
  if (attached_) out.disk = check_places_on_disk(out.page.rows, state_, folder_paths_);
  return out;
}

Status MergeRun::merge_page(SourcePage& page) {
  std::lock_guard scan_lock(target_.folder_work_lock());
  return counted(state_, [&] {
    return target_.write([&](db::Connection& c) -> Status {
      TRY_VOID(merge_item_page(c,
                               MergeItemPage{page.page.rows, page.page.tags, page.page.comments, false, attached_.get(),
                                             outline_, &page.disk},
                               state_));
      settings_->page_written();
      return {};
    });
  });
}

Status MergeRun::merge_pages() {
  TRY_VOID(prepare_pages());
  TRY_VOID(target_.write([&](db::Connection& c) { return start_item_pages(c, state_); }));
  // Search rows still owed when a page fails are built before the merge returns.
  struct OwedSearchRows {
    LibraryDb& target;
    MergeState& state;
    ~OwedSearchRows() {
      if (state.held.from)
        (void)target.write_transaction([&](db::Connection& c) { return finish_item_pages(c, state); });
    }
  } owed{target_, state_};
  std::uint64_t done = 0;
  Result<SourcePage> current = read_page(0);
  for (;;) {
    SourcePage page = TRY(std::move(current));
    if (page.count == 0) break;
    hold_back(held_, std::move(page.held));
    // The next page is read while this one is written: the source
    // connection and the writer's are apart, and each waits on its own file.
    std::optional<Result<SourcePage>> ahead;
    WorkerGroup reader(workers_);
    reader.start("merge-read", [&, after = page.last] { ahead.emplace(read_page(after)); });
    Status merged = merge_page(page);
    reader.wait();
    TRY_VOID(std::move(merged));
    done += page.count;
    progress_(std::min(done, total_), total_);
    current = std::move(*ahead);
  }
  item_select_ = {};
  by_id_ = {};
  return target_.write_transaction([&](db::Connection& c) { return finish_item_pages(c, state_); });
}

// The source's virtual folders in parent-first order; `all` gets every row.
Result<std::vector<MergeVFolderRow>> MergeRun::read_vfolder_rows(std::vector<MergeVFolderRow>& all) {
  db::Connection& src = source_->conn;
  const auto renames = TRY(read_table_columns(src, "vfolders"));
  std::string import_col = "import_id";
  for (const auto& [old_name, known] : renames)
    if (known == "import_id") import_col = quote_sql_identifier(old_name);
  auto st = TRY(src.prepare(
      fmt::format("SELECT id, parent_id, name, sort_order, description, {}, created_ms, color, icon, auto_tags, "
                  "show_subfolder_content FROM vfolders ORDER BY id",
                  import_col)));
  all = TRY(collect_merge_vfolder_rows(st));
  const ParentOrder order = order_parents_first(collect_vfolder_parent_links(all));
  std::vector<MergeVFolderRow> rows;
  rows.reserve(order.placed.size());
  for (std::size_t p : order.placed) rows.push_back(all[p]);
  for (std::size_t p : order.unplaced)
    state_.report.errors.push_back(fmt::format("virtual folder {}: parent missing or cyclic, skipped", all[p].name));
  return rows;
}

// The held rows that a copied lock keeps hidden, in pages inside the
// virtual folders' transaction, each linked into the copies of its folders.
Status MergeRun::merge_hidden_rows(db::Connection& c, std::span<const VFolderItemPair> members,
                                   const std::unordered_set<std::int64_t>& closure) {
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> held_in;  // held source item -> copied folders
  std::unordered_set<std::int64_t> kept_hidden;
  for (const auto& [vfolder, item] : members) {
    if (!hidden_.contains(item) || !state_.vfolders.contains(vfolder)) continue;
    held_in[item].push_back(vfolder);
    if (closure.contains(vfolder)) kept_hidden.insert(item);
  }
  std::vector<SourceItemRow> rows_in;
  for (auto& r : held_.rows)
    if (kept_hidden.contains(std::get<std::int64_t>(r[source_item::kId].v))) rows_in.push_back(std::move(r));
  std::ranges::sort(rows_in, {}, [](const SourceItemRow& r) { return std::get<std::int64_t>(r[0].v); });
  auto link = TRY(c.prepare_cached("INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id) VALUES(?,?)"));
  for (std::size_t at = 0; at < rows_in.size(); at += kMergePageSize) {
    const std::span<const SourceItemRow> chunk(rows_in.data() + at, std::min(kMergePageSize, rows_in.size() - at));
    auto link_members = [&]() -> Status {
      for (const SourceItemRow& r : chunk) {
        const std::int64_t id = std::get<std::int64_t>(r[source_item::kId].v);
        auto mapped = state_.items.find(id);
        if (mapped == state_.items.end()) continue;
        for (std::int64_t vfolder : held_in.at(id)) TRY(link.execute(state_.vfolders.at(vfolder), mapped->second));
      }
      return {};
    };
    TRY_VOID(merge_item_page_within(c, MergeItemPage{chunk, held_.tags, held_.comments, true, attached_.get(), false},
                                    state_, link_members));
  }
  if (!rows_in.empty()) TRY_VOID(link_companion_pairs(c, state_));
  return {};
}

// The companion links, then the virtual folders, their locks, the members
// of every item the pages brought and the items a lock hides, each with all
// of its memberships, at once: a folder is never there without its members,
// nor a hidden item without the lock that hides it. A merge run again finds
// the hidden items behind the locks it copied before, and links them into
// its own copies as they are.
Status MergeRun::merge_folders() {
  TRY_VOID(link_merged_companions(target_, state_));
  std::vector<MergeVFolderRow> all;
  const auto rows = TRY(read_vfolder_rows(all));
  auto mst = TRY(source_->conn.prepare("SELECT vfolder_id, item_id FROM vfolder_items"));
  const auto members = TRY(collect_vfolder_item_pairs(mst));
  const MergeVFolderInput in{rows, members, locks_};
  const auto closure = locked_closure(all, locks_);
  std::lock_guard scan_lock(target_.folder_work_lock());
  return counted(state_, [&] {
    return target_.write_transaction([&](db::Connection& c) -> Status {
      TRY_VOID(merge_rows::check_merge_folders(c, state_));
      TRY_VOID(merge_vfolder_rows(c, in, state_));
      TRY_VOID(merge_vfolder_members(c, in, state_));
      return merge_hidden_rows(c, members, closure);
    });
  });
}

Status MergeRun::rebuild() {
  // Its staging table would keep the writer's temporary store in memory for the sorts.
  attached_.reset();
  return deferred_->rebuild();
}

Status MergeRun::merge_smart_folders_and_tag_groups() {
  db::Connection& src = source_->conn;
  {
    auto st = TRY(src.prepare(
        "SELECT id, parent_id, name, is_group, rules_json, sort_order, created_ms FROM smart_folders ORDER BY id"));
    const auto all = TRY(collect_merge_smart_folder_rows(st));
    const ParentOrder order = order_parents_first(collect_smart_folder_parent_links(all));
    std::vector<MergeSmartFolderRow> rows;
    for (std::size_t p : order.placed) rows.push_back(all[p]);
    for (std::size_t p : order.unplaced)
      state_.report.errors.push_back(fmt::format("smart folder {}: parent missing or cyclic, skipped", all[p].name));
    TRY_VOID(counted(state_, [&] { return merge_source_smart_folders(target_, rows, state_); }));
  }
  auto gst = TRY(src.prepare("SELECT id, name, color, sort_order FROM tag_groups ORDER BY id"));
  const auto groups = TRY(collect_tag_group_rows(gst));
  auto mst = TRY(src.prepare("SELECT m.group_id, t.name FROM tag_group_members m JOIN tags t ON t.id=m.tag_id"));
  const auto members = TRY(collect_id_text_rows(mst));
  return counted(state_, [&] { return merge_source_tag_groups(target_, groups, members, state_); });
}

Status run_merge(Workers& workers, LibraryDb& target, const fs::path& source_path, const MergeProgress& progress,
                 MergeState& state) {
  MergeRun run(workers, target, progress, state);
  TRY_VOID(run.open_and_back_up(source_path));
  TRY_VOID(run.merge_tags_and_source_folders());
  TRY_VOID(run.set_aside());
  TRY_VOID(run.merge_pages());
  TRY_VOID(run.merge_folders());
  TRY_VOID(run.rebuild());
  TRY_VOID(run.merge_smart_folders_and_tag_groups());
  run.report_done();
  return {};
}

}  // namespace

MergeOutcome merge_library_reporting(Workers& workers, LibraryDb& target, const fs::path& source_path,
                                     const MergeProgress& progress) {
  MergeState state;
  Status run = run_merge(workers, target, source_path, progress, state);
  state.report.tags = state.tags.created;
  if (!run) return MergeOutcome{std::move(state.report), std::move(run).error()};
  return MergeOutcome{std::move(state.report), std::nullopt};
}

Result<MergeReport> merge_library_into(Workers& workers, LibraryDb& target, const fs::path& source_path,
                                       const MergeProgress& progress) {
  MergeOutcome out = merge_library_reporting(workers, target, source_path, progress);
  if (out.failed) return fail(std::move(*out.failed));
  return std::move(out.report);
}

}  // namespace marlun
