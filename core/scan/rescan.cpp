#include "core/scan/rescan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>

#include "core/base/diag.hpp"
#include "core/database/folders.hpp"
#include "core/database/log_checkpointer.hpp"
#include "core/database/migrate.hpp"
#include "core/database/name_keys.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/search_rows.hpp"
#include "core/editing/item_edits.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/paths/paths.hpp"
#include "core/scan/companions.hpp"
#include "core/scan/media_extensions.hpp"
#include "core/text/text_util.hpp"
#include "platform/os/open_files.hpp"
#include "platform/os/temp_files.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

// Below this many files a directory's stats run on the thread that listed it.
constexpr std::size_t kParallelStatThreshold = 256;

struct DirJob {
  std::string abs;
  std::string rel;  // "" for the root
};

struct DirListing {
  std::vector<ScanEntry> files;
  std::vector<DirJob> subdirs;
  std::vector<std::string> unreadable;
  std::optional<std::error_code> want;  // why one went unread, when it was a passing want of the system's
};

std::string join_rel(std::string_view parent, std::string_view name) {
  std::string out;
  out.reserve(parent.size() + 1 + name.size());
  out.append(parent);
  if (!out.empty()) out.push_back('/');
  out.append(name);
  return out;
}

void close_dir(DIR* d) {
  if (d) ::closedir(d);
}

// Fills one entry from a stat of the name inside the open directory; false when
// the file can't be read or is no longer a regular file.
bool stat_entry(int dir_fd, ScanEntry& e, bool read_ids) {
  struct statx sx {};
  if (::statx(dir_fd, e.name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) return false;
  if (!S_ISREG(sx.stx_mode)) return false;
  FileMetadata meta;
  meta.size = sx.stx_size;
  meta.modified = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
  if (sx.stx_mask & STATX_BTIME) meta.created = FileTimestamp{sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
  e.size = meta.size;
  e.mtime_ms = unix_ms_from_timestamp(meta.modified);
  e.created_ms = meta.created ? unix_ms_from_timestamp(*meta.created) : 0;
  // The listing's own stat already is the file's (links are never kept), so the
  // ids come from it: read_file_identity would stat the path a second time.
  if (read_ids) {
    e.inode = sx.stx_ino;
    e.dev = e.inode == 0 ? 0 : static_cast<std::uint64_t>(makedev(sx.stx_dev_major, sx.stx_dev_minor));
  }
  return true;
}

DirListing list_directory(const DirJob& job, const ScanSwitches& switches, bool read_ids, const WalkFaultHook& fault) {
  DirListing out;
  auto cannot_read = [&](const std::error_code& ec) {
    diag::warn(fmt::format("scan: cannot read {}: {}", job.abs, ec.message()));
    out.unreadable.push_back(job.rel);
    if (ec.category() == std::generic_category() && platform::is_passing_want(ec.value())) out.want = ec;
  };
  if (fault) {
    if (auto ec = fault(fs::path(job.abs))) {
      cannot_read(*ec);
      return out;
    }
  }
  // Below the root every directory was seen as a directory, not a link: don't follow one that appeared since.
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (job.rel.empty() ? 0 : O_NOFOLLOW);
  const int fd = ::open(job.abs.c_str(), flags);
  if (fd < 0) {
    cannot_read(std::error_code(errno, std::generic_category()));
    return out;
  }
  std::unique_ptr<DIR, decltype(&close_dir)> dir(::fdopendir(fd), &close_dir);
  if (!dir) {
    const int err = errno;
    ::close(fd);
    cannot_read(std::error_code(err, std::generic_category()));
    return out;
  }
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir.get());
    if (!d) {
      if (errno != 0) {
        const std::error_code ec(errno, std::generic_category());
        diag::warn(fmt::format("scan: {}: {}", job.abs, ec.message()));
        out.unreadable.push_back(job.rel);
      }
      break;
    }
    const std::string_view name(d->d_name);
    if (name == "." || name == "..") continue;
    WalkEntry w;
    w.name = name;
    unsigned char type = d->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone since the listing
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
    }
    w.is_dir = type == DT_DIR;
    w.is_symlink = type == DT_LNK;
    // What a killed writer of this program left (a copy's partial file, a
    // sidecar being written) is cleared when its folder is scanned.
    if (type == DT_REG && name.front() == '.' && platform::is_dead_working_file_name(name)) {
      ::unlinkat(fd, d->d_name, 0);
      continue;
    }
    if (!is_scannable_entry(switches, w)) continue;
    // Devices, pipes and sockets are never photos; opening one later could block.
    if (!w.is_dir && type != DT_REG) continue;
    if (utf8_error_offset(name)) {
      diag::warn(fmt::format("scan: skipped {}: the name is not valid UTF-8",
                             path_text_lossy(fs::path(job.abs) / std::string(name))));
      continue;
    }
    if (w.is_dir) {
      std::string abs = job.abs;
      if (abs.empty() || abs.back() != '/') abs.push_back('/');
      abs.append(name);
      out.subdirs.push_back({std::move(abs), join_rel(job.rel, name)});
      continue;
    }
    ScanEntry e;
    e.name = std::string(name);
    out.files.push_back(std::move(e));
  }

  auto fill = [&](ScanEntry& e) { return stat_entry(fd, e, read_ids); };
  std::vector<char> ok(out.files.size(), 0);
  if (out.files.size() >= kParallelStatThreshold) {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, out.files.size(), 64), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i) ok[i] = fill(out.files[i]);
    });
  } else {
    for (std::size_t i = 0; i < out.files.size(); ++i) ok[i] = fill(out.files[i]);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.files.size(); ++i) {
    if (!ok[i]) continue;  // vanished or changed type since the listing
    ScanEntry& e = out.files[i];
    e.rel_path = join_rel(job.rel, e.name);
    e.ext = lower_extension(e.name);
    if (kept != i) out.files[kept] = std::move(e);
    ++kept;
  }
  out.files.resize(kept);
  return out;
}

// One decided write.
struct ScanChange {
  enum class Kind { Insert, Refresh, Repath, MarkMissing };
  Kind kind = Kind::Insert;
  std::int64_t id = 0;
  const ScanEntry* entry = nullptr;
  bool changed = false;
  bool was_missing = false;
  std::string_view key;  // the entry's path key
};

struct MoveKey {
  std::int64_t dev = 0, inode = 0, size = 0, mtime_ms = 0;
  friend bool operator==(const MoveKey&, const MoveKey&) = default;
};
struct MoveKeyHash {
  std::size_t operator()(const MoveKey& k) const noexcept {
    std::size_t h = std::hash<std::int64_t>{}(k.inode);
    for (std::int64_t v : {k.dev, k.size, k.mtime_ms})
      h ^= std::hash<std::int64_t>{}(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
  }
};

constexpr std::string_view kInsertItem =
    "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,dev,inode,file_id,added_at_ms,created_ms,path_key,"
    "name_key) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)";
// A bulk scan inserts its rows this many to a statement: a statement's own
// start and end cost as much as the row it writes.
constexpr std::size_t kRowsPerInsert = 64;
constexpr std::size_t kInsertColumns = 13;

const std::string& insert_items_sql() {
  static const std::string sql = [] {
    const std::string_view values = kInsertItem.substr(kInsertItem.find(" VALUES(") + 7);
    std::string out(kInsertItem.substr(0, kInsertItem.find(" VALUES(")));
    out += " VALUES";
    for (std::size_t i = 0; i < kRowsPerInsert; ++i) {
      if (i > 0) out += ',';
      out += values;
    }
    return out;
  }();
  return sql;
}

constexpr std::string_view kRefreshChanged =
    "UPDATE items SET size=?,mtime_ms=?,dev=?,inode=?,file_id=?,missing=0,"
    "quick_hash=NULL,width=NULL,height=NULL,duration_ms=NULL,camera=NULL,lens=NULL,focal_mm=NULL,aperture=NULL,"
    "shutter=NULL,iso=NULL,taken_at=NULL,exif_checked=0,"
    "read_failures=0,media_checked=0,xmp_mtime_ms=NULL,xmp_stamp=NULL WHERE id=?";
constexpr std::string_view kRefreshIdentity = "UPDATE items SET dev=?,inode=?,file_id=?,missing=0 WHERE id=?";
constexpr std::string_view kRepath =
    "UPDATE items SET rel_path=?,name=?,ext=?,size=?,mtime_ms=?,dev=?,inode=?,file_id=?,missing=0,"
    "path_key=?,name_key=? WHERE id=?";
constexpr std::string_view kResetDerived =
    "UPDATE items SET quick_hash=NULL,width=NULL,height=NULL,duration_ms=NULL,"
    "camera=NULL,lens=NULL,focal_mm=NULL,aperture=NULL,shutter=NULL,iso=NULL,taken_at=NULL,exif_checked=0,"
    "read_failures=0,media_checked=0,xmp_mtime_ms=NULL,xmp_stamp=NULL WHERE id=?";
constexpr std::string_view kMarkMissing = "UPDATE items SET missing=1 WHERE id=?";

std::int64_t as_i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

struct BatchCounts {
  std::uint64_t added = 0, updated = 0, removed = 0;
};

// The statements of one batch's transaction, each prepared once for the
// batch: a lookup in the connection's cache for every row costs a large scan
// more than the binding does.
class BatchStatements {
 public:
  explicit BatchStatements(db::Connection& c) : c_(c) { held_.reserve(8); }
  // The pointer is good until the next call.
  Result<db::Statement*> get(std::string_view sql) {
    for (auto& [text, st] : held_)
      if (text == sql) return &st;
    held_.emplace_back(sql, TRY(c_.prepare_cached(sql)));
    return &held_.back().second;
  }

 private:
  db::Connection& c_;
  std::vector<std::pair<std::string_view, db::Statement>> held_;
};

// bulk: the search row is left to finish_deferred_scan_writes.
Status write_change(db::Connection& c, BatchStatements& statements, std::int64_t folder_id, std::int64_t batch_ms,
                    const ScanChange& ch, bool bulk, BatchCounts& counts) {
  using K = ScanChange::Kind;
  if (ch.kind == K::MarkMissing) {
    TRY_VOID(TRY(statements.get(kMarkMissing))->execute(ch.id));
    ++counts.removed;
    return {};
  }
  const ScanEntry& e = *ch.entry;
  const std::string file_id = file_id_text(e.dev, e.inode);
  switch (ch.kind) {
    case K::Insert: {
      const std::optional<std::int64_t> created = e.created_ms < 1 ? std::nullopt : std::optional(e.created_ms);
      TRY_VOID(TRY(statements.get(kInsertItem))
                   ->execute(folder_id, e.rel_path, e.name, e.ext, as_i64(e.size), e.mtime_ms, as_i64(e.dev),
                             as_i64(e.inode), file_id, batch_ms, created, ch.key, item_name_key(e.name)));
      ++counts.added;
      if (bulk) return {};
      TRY_VOID(add_folded_search_row(*TRY(statements.get(kAddSearchRowSql)), c.last_insert_rowid(),
                                     new_item_search_row(e.name)));
      return {};
    }
    case K::Refresh: {
      if (ch.changed) {
        TRY_VOID(TRY(statements.get(kRefreshChanged))
                     ->execute(as_i64(e.size), e.mtime_ms, as_i64(e.dev), as_i64(e.inode), file_id, ch.id));
      } else {
        TRY_VOID(TRY(statements.get(kRefreshIdentity))->execute(as_i64(e.dev), as_i64(e.inode), file_id, ch.id));
      }
      if (ch.changed || ch.was_missing) ++counts.updated;
      return {};
    }
    case K::Repath: {
      TRY_VOID(TRY(statements.get(kRepath))
                   ->execute(e.rel_path, e.name, e.ext, as_i64(e.size), e.mtime_ms, as_i64(e.dev), as_i64(e.inode),
                             file_id, ch.key, item_name_key(e.name), ch.id));
      if (ch.changed) TRY_VOID(TRY(statements.get(kResetDerived))->execute(ch.id));
      TRY_VOID(refresh_item_search_row(c, ch.id));
      ++counts.updated;
      return {};
    }
    case K::MarkMissing:
      break;
  }
  return {};
}

// kRowsPerInsert new items in one statement, as the same inserts one by one
// would write them.
Status insert_item_rows(BatchStatements& statements, std::int64_t folder_id, std::int64_t batch_ms,
                        std::span<const ScanChange> run, BatchCounts& counts) {
  std::array<std::string, kRowsPerInsert> file_ids;
  std::array<std::string, kRowsPerInsert> name_keys;
  std::vector<db::Param> params;
  params.reserve(kRowsPerInsert * kInsertColumns);
  for (std::size_t i = 0; i < run.size(); ++i) {
    const ScanEntry& e = *run[i].entry;
    file_ids[i] = file_id_text(e.dev, e.inode);
    name_keys[i] = item_name_key(e.name);
    const std::optional<std::int64_t> created = e.created_ms < 1 ? std::nullopt : std::optional(e.created_ms);
    for (db::Param p :
         {db::Param(folder_id), db::Param(e.rel_path), db::Param(e.name), db::Param(e.ext), db::Param(as_i64(e.size)),
          db::Param(e.mtime_ms), db::Param(as_i64(e.dev)), db::Param(as_i64(e.inode)), db::Param(file_ids[i]),
          db::Param(batch_ms), db::Param(created), db::Param(run[i].key), db::Param(name_keys[i])})
      params.push_back(p);
  }
  TRY_VOID(TRY(statements.get(insert_items_sql()))->execute_params(params));
  counts.added += run.size();
  return {};
}

// A stored item of the folder. rel_path is kept only where it differs from the
// key, which is rare: most rows store their key as written.
Result<std::vector<ScanItemRow>> read_known_items(LibraryDb& db, std::int64_t folder_id, bool ignore_device) {
  return db.write([&](db::Connection& c) -> Result<std::vector<ScanItemRow>> {
    auto st =
        TRY(c.prepare_cached("SELECT COALESCE(path_key, rel_path),rel_path,id,size,mtime_ms,dev,inode,missing FROM "
                             "items WHERE folder_id=?"));
    TRY_VOID(st.bind_args(folder_id));
    return collect_rows(st, [&](db::Statement& s, RowError& e) { return next_scan_item_row(s, e, ignore_device); });
  });
}

// A scan that adds many items against what the library holds writes them
// without the list indexes and the search rows: each insert would otherwise
// touch a dozen B-trees at random places, and one sort per index afterwards
// costs far less. A smaller scan keeps them: a sort over the whole table
// would cost it more.
constexpr std::size_t kBulkLeastInserts = 256;

Result<bool> begin_bulk_inserts(LibraryDb& db, std::size_t inserts) {
  if (inserts < kBulkLeastInserts) return false;
  return db.write_transaction([&](db::Connection& c) -> Result<bool> {
    const auto items = TRY(c.query_scalar<std::int64_t>("SELECT COUNT(*) FROM items"));
    if (items > 0 && inserts < static_cast<std::uint64_t>(items) / 2) return false;
    auto stored = TRY(c.prepare_cached("SELECT sql FROM sqlite_master WHERE type='index' AND name=?"));
    for (const ItemIndexDefinition& ix : rebuildable_item_indexes()) {
      // The scan never writes item tags: their index stays.
      if (!ix.name.starts_with("idx_items_")) continue;
      TRY_VOID(stored.bind_args(ix.name));
      const auto sql = TRY(stored.query_optional([](db::Row r) { return r.opt_text(0); }));
      // Only an index that is what the schema makes comes back the same.
      if (!sql || *sql != ix.sql) continue;
      TRY_VOID(c.execute_batch(fmt::format("DROP INDEX {}", quote_sql_identifier(ix.name))));
    }
    return true;
  });
}

// The pages a large scan's batches write outgrow the writer's small cache:
// each batch would read the last one's back from the log. The cache grows for
// the writes and shrinks back after them. Each commit would also set off a
// checkpoint on the writer that writes and syncs the file while every other
// writer waits: the log is copied beside the writer instead, every few
// batches, and what is left is copied by the writer's first checkpoint after.
class BulkWriterSettings {
 public:
  BulkWriterSettings(LibraryDb& db, Workers& workers) : db_(db) {
    (void)db_.write([&](db::Connection& c) -> Status {
      const std::int64_t pages = TRY(c.query_scalar<std::int64_t>("PRAGMA wal_autocheckpoint"));
      if (pages > 0 && c.execute_batch("PRAGMA wal_autocheckpoint=0")) checkpoint_pages_ = pages;
      const auto now = TRY(c.query_scalar<std::int64_t>("PRAGMA cache_size"));
      const std::int64_t kib = now < 0 ? -now : now * 4;
      if (kib >= kCacheKib) return {};
      TRY_VOID(c.execute_batch(fmt::format("PRAGMA cache_size=-{}", kCacheKib)));
      cache_ = now;
      return {};
    });
    if (checkpoint_pages_) checkpointer_.emplace(db_, workers, "scan-checkpoint");
  }
  ~BulkWriterSettings() {
    checkpointer_.reset();
    (void)db_.write([&](db::Connection& c) -> Status {
      if (cache_) TRY_VOID(c.execute_batch(fmt::format("PRAGMA cache_size={}", *cache_)));
      if (checkpoint_pages_) TRY_VOID(c.execute_batch(fmt::format("PRAGMA wal_autocheckpoint={}", *checkpoint_pages_)));
      return {};
    });
  }
  BulkWriterSettings(const BulkWriterSettings&) = delete;
  BulkWriterSettings& operator=(const BulkWriterSettings&) = delete;

  void batch_written() {
    if (checkpointer_ && ++batches_ % kBatchesPerCheckpoint == 0) checkpointer_->ask();
  }

 private:
  static constexpr std::int64_t kCacheKib = 64 * 1024;
  static constexpr std::uint64_t kBatchesPerCheckpoint = 4;
  LibraryDb& db_;
  std::optional<std::int64_t> cache_;
  std::optional<std::int64_t> checkpoint_pages_;
  std::uint64_t batches_ = 0;
  std::optional<LogCheckpointer> checkpointer_;
};

struct FolderFacts {
  std::string path;
  std::optional<std::string> volume_key;
  std::string volume_kind;
  std::string kind;
};

}  // namespace

WalkResult walk_scan_folder(const fs::path& root, const ScanWalkOptions& options, const ScanProgress& on_progress,
                            const WalkFaultHook& fault) {
  const ScanSwitches switches{options.skip_thumbnail_files, options.bookmarks_only};
  WalkResult out;
  std::uint64_t collected = 0;
  // Level by level: each level's directories are listed in parallel, and the
  // results are gathered here so that progress is reported on the caller's
  // thread and the walk order does not depend on scheduling.
  std::vector<DirJob> level{{root.native(), std::string()}};
  while (!level.empty()) {
    std::vector<DirListing> listings(level.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, level.size(), 1), [&](const auto& r) {
      for (std::size_t i = r.begin(); i != r.end(); ++i)
        listings[i] = list_directory(level[i], switches, options.read_file_index, fault);
    });
    std::vector<DirJob> next;
    for (auto& l : listings) {
      for (auto& e : l.files) {
        out.entries.push_back(std::move(e));
        ++collected;
        if (collected % kScanProgressEvery == 0 && on_progress) on_progress(collected);
      }
      for (auto& u : l.unreadable) out.unreadable.push_back(std::move(u));
      if (l.want && !out.want) out.want = l.want;
      for (auto& d : l.subdirs) next.push_back(std::move(d));
    }
    level = std::move(next);
  }
  if (on_progress) on_progress(collected);
  return out;
}

Result<ScanStats> rescan_library_folder(Workers& workers, LibraryDb& db, const platform::VolumeProvider& volumes,
                                        std::int64_t folder_id, const ScanProgress& on_progress,
                                        const XmpFolderSync& xmp_sync, const WalkFaultHook& fault,
                                        const ScanProgress& on_writing) {
  const auto started = std::chrono::steady_clock::now();
  std::lock_guard scan_lock(db.folder_work_lock());

  auto facts = TRY(db.read([&](db::Connection& c) -> Result<std::optional<FolderFacts>> {
    auto st = TRY(c.prepare_cached("SELECT path, volume_key, volume_kind, kind FROM folders WHERE id=?"));
    TRY_VOID(st.bind_args(folder_id));
    return st.query_optional([](db::Row r) -> Result<FolderFacts> {
      FolderFacts f;
      f.path = TRY(r.text(0));
      f.volume_key = TRY(r.opt_text(1));
      f.volume_kind = TRY(r.text(2));
      f.kind = TRY(r.text(3));
      return f;
    });
  }));
  if (!facts) return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
  const fs::path root(facts->path);

  // A passing want of the system's (no descriptor to spare) says nothing of
  // the folder: its state stays as it was, and the scan fails with the
  // system's error.
  const auto reachable = folder_reachability(volumes, root, facts->volume_key);
  if (!reachable) return fail(CoreError::io(IoError::from_error_code(reachable.error())));
  if (!*reachable) {
    set_folder_online(db, folder_id, false);
    return fail(CoreError::folder_offline(root));
  }
  set_folder_online(db, folder_id, true);

  const bool network = facts->volume_kind == "network";
  ScanWalkOptions options;
  options.skip_thumbnail_files = facts->kind == "import";
  options.bookmarks_only = facts->kind == "bookmarks";
  options.read_file_index = !network;
  // The folder's items are read while the tree is walked: neither waits for the other.
  std::optional<Result<std::vector<ScanItemRow>>> known_rows;
  WorkerGroup reading(workers);
  reading.start(fmt::format("scan-{}-read", folder_id), [&] { known_rows = read_known_items(db, folder_id, network); });
  WalkResult walk = walk_scan_folder(root, options, on_progress, fault);
  reading.wait();
  // A folder left unread for want of descriptors says nothing of what it
  // holds: nothing is written, and the scan fails with the system's error
  // (never as an offline folder).
  if (walk.want) return fail(CoreError::io(IoError::from_error_code(*walk.want)));
  if (network)
    for (auto& e : walk.entries) e.dev = 0;

  // Two names for one key would fight over one item: the first in walk order stays.
  std::vector<const ScanEntry*> entries;
  // Views into the entries' paths, which are their own keys but where a path
  // needs spelling out (never from a walk); those are held in spelled_keys.
  std::vector<std::string_view> entry_keys;
  std::deque<std::string> spelled_keys;
  entries.reserve(walk.entries.size());
  entry_keys.reserve(walk.entries.size());
  {
    std::unordered_set<std::string_view> taken;
    taken.reserve(walk.entries.size());
    for (const auto& e : walk.entries) {
      std::string_view key = e.rel_path;
      if (!is_plain_path_key(key)) key = spelled_keys.emplace_back(make_path_key(key));
      if (!taken.insert(key).second) {
        diag::warn(
            fmt::format("scan: {} has the same name as another file in another Unicode form; ignored", e.rel_path));
        continue;
      }
      entry_keys.push_back(key);
      entries.push_back(&e);
    }
  }
  ScanStats stats;
  stats.files_seen = entries.size();

  auto rows = TRY(std::move(*known_rows));
  // Key -> index into rows; a present row wins over a missing one, then the lower id.
  std::unordered_map<std::string_view, std::size_t> known;
  known.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto [it, fresh] = known.try_emplace(rows[i].key, i);
    if (fresh) continue;
    const ScanItemRow& held = rows[it->second];
    const ScanItemRow& cand = rows[i];
    if (std::tie(cand.missing, cand.id) < std::tie(held.missing, held.id)) it->second = i;
  }

  // A row spelled exactly as a found file but beaten by another row of its key:
  // moving the winner onto that spelling would collide with it in the table.
  std::unordered_map<std::string_view, std::size_t> exact_losers;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (!rows[i].other_rel_path && known.at(rows[i].key) != i) exact_losers.try_emplace(rows[i].key, i);

  if (entries.empty()) {
    for (const auto& [key, index] : known)
      if (!rows[index].missing) return fail(CoreError::folder_offline(root));
  }

  std::vector<ScanChange> changes;
  changes.reserve(entries.size() + rows.size());
  std::unordered_set<std::int64_t> seen;
  seen.reserve(std::min(entries.size(), rows.size()));
  std::vector<std::size_t> fresh_entries;  // indexes into entries
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ScanEntry& e = *entries[i];
    auto it = known.find(entry_keys[i]);
    if (it == known.end()) {
      fresh_entries.push_back(i);
      continue;
    }
    std::size_t index = it->second;
    if (e.rel_path != rows[index].rel_path())
      if (auto exact = exact_losers.find(e.rel_path); exact != exact_losers.end()) index = exact->second;
    const ScanItemRow& k = rows[index];
    seen.insert(k.id);
    const bool changed = as_i64(e.size) != k.size || e.mtime_ms != k.mtime_ms;
    if (e.rel_path != k.rel_path()) {
      changes.push_back({ScanChange::Kind::Repath, k.id, &e, changed, false, entry_keys[i]});
    } else if (changed || as_i64(e.dev) != k.dev || as_i64(e.inode) != k.inode || k.missing) {
      changes.push_back({ScanChange::Kind::Refresh, k.id, &e, changed, k.missing, entry_keys[i]});
    }
  }

  std::vector<std::string> unreadable_keys;
  for (const auto& u : walk.unreadable) unreadable_keys.push_back(make_path_key(u));
  std::vector<std::int64_t> gone;
  std::unordered_map<MoveKey, std::int64_t, MoveKeyHash> moves;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ScanItemRow& k = rows[i];
    if (known.at(k.key) != i || seen.contains(k.id)) continue;
    bool unreadable = false;
    for (const auto& u : unreadable_keys)
      if (path_lies_inside(k.key, u)) {
        unreadable = true;
        break;
      }
    if (!unreadable && !k.missing) gone.push_back(k.id);
    if (k.inode != 0) moves.try_emplace(MoveKey{k.dev, k.inode, k.size, k.mtime_ms}, k.id);
  }

  // Directory listings come in hash order; rows written in path order land next to each other in the indexes.
  // The paths are distinct, so the order is the same however the sort goes.
  tbb::parallel_sort(fresh_entries.begin(), fresh_entries.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a]->rel_path < entries[b]->rel_path; });
  std::unordered_set<std::int64_t> reattached;
  for (const std::size_t i : fresh_entries) {
    const ScanEntry* e = entries[i];
    if (e->inode != 0 && !moves.empty()) {
      auto it = moves.find(MoveKey{as_i64(e->dev), as_i64(e->inode), as_i64(e->size), e->mtime_ms});
      if (it != moves.end()) {
        reattached.insert(it->second);
        changes.push_back({ScanChange::Kind::Repath, it->second, e, true, false, entry_keys[i]});
        moves.erase(it);
        continue;
      }
    }
    changes.push_back({ScanChange::Kind::Insert, 0, e, false, false, entry_keys[i]});
  }
  for (std::int64_t id : gone)
    if (!reattached.contains(id)) changes.push_back({ScanChange::Kind::MarkMissing, id, nullptr, false, false, {}});

  const auto inserts = static_cast<std::size_t>(
      std::ranges::count(changes, ScanChange::Kind::Insert, [](const ScanChange& ch) { return ch.kind; }));
  const bool bulk = TRY(begin_bulk_inserts(db, inserts));
  std::optional<BulkWriterSettings> settings;
  if (bulk) settings.emplace(db, workers);
  auto write_all = [&]() -> Status {
    for (std::size_t from = 0; from < changes.size(); from += kScanWriteBatch) {
      if (from > 0) db.let_waiting_writers_in();
      const std::span<const ScanChange> batch(changes.data() + from, std::min(kScanWriteBatch, changes.size() - from));
      const auto counts = TRY(db.write_transaction([&](db::Connection& c) -> Result<BatchCounts> {
        const std::int64_t batch_ms = db.now_ms();
        BatchCounts n;
        std::optional<std::int64_t> first_added;
        BatchStatements statements(c);
        auto is_insert = [](const ScanChange& ch) { return ch.kind == ScanChange::Kind::Insert; };
        for (std::size_t k = 0; k < batch.size();) {
          // After the first insert, whose id is noted, a bulk scan's inserts go in kRowsPerInsert at a time.
          const auto run = batch.subspan(k, std::min(kRowsPerInsert, batch.size() - k));
          if (bulk && first_added && std::ranges::all_of(run, is_insert) && run.size() == kRowsPerInsert) {
            TRY_VOID(insert_item_rows(statements, folder_id, batch_ms, run, n));
            k += run.size();
            continue;
          }
          const ScanChange& ch = batch[k++];
          TRY_VOID(write_change(c, statements, folder_id, batch_ms, ch, bulk, n));
          if (bulk && is_insert(ch) && !first_added) first_added = c.last_insert_rowid();
        }
        // In the rows' own transaction: a scan cut short leaves the note with them.
        if (first_added) TRY_VOID(defer_search_rows_from(c, *first_added));
        return n;
      }));
      stats.added += counts.added;
      stats.updated += counts.updated;
      stats.removed += counts.removed;
      if (settings) settings->batch_written();
      if (on_writing) on_writing(walk.entries.size());
    }
    // A folder that held no item and has no movie now has nothing to link:
    // the linking's read of every still would cost a large first scan a tenth of its time.
    const bool any_movie = std::ranges::any_of(entries, [](const ScanEntry* e) { return e->ext == "mov"; });
    if (rows.empty() && !any_movie) return {};
    return link_folder_companions(db, folder_id);
  };
  if (Status written = write_all(); !written) {
    // What was set aside is made now: the passes that would make it do not run after a failure.
    if (bulk) (void)finish_deferred_scan_writes(db);
    return std::unexpected(std::move(written).error());
  }
  if (xmp_sync) {
    if (auto synced = xmp_sync(db, folder_id, std::nullopt); !synced)
      diag::warn(fmt::format("xmp sync after scan: {}", synced.error().display()));
  }

  stats.elapsed_ms = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
  return stats;
}

Status finish_deferred_scan_writes(LibraryDb& db) {
  // Each index and each batch of rows in a transaction of its own, so other
  // writers wait for one sort or one batch at most.
  for (const ItemIndexDefinition& ix : rebuildable_item_indexes()) {
    TRY_VOID(db.write([&](db::Connection& c) { return c.execute_batch(create_index_if_missing(ix)); }));
    db.let_waiting_writers_in();
  }
  for (;;) {
    const bool done = TRY(db.write_transaction(
        [](db::Connection& c) { return fill_deferred_search_rows(c, static_cast<std::int64_t>(kScanWriteBatch)); }));
    if (done) return {};
    db.let_waiting_writers_in();
  }
}

std::string file_id_text(std::uint64_t dev, std::uint64_t inode) {
  return inode == 0 ? std::string() : fmt::format("{}:{}", dev, inode);
}

}  // namespace marlun
