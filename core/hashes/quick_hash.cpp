/*
 * Computes a fast content hash from a file's head, tail and size, fills it in for items that have
 * none, and lists items whose hashes are equal. Filling reads a bounded set of candidates, hashes
 * them in parallel outside any database callback and then writes the results in batches. Each
 * result carries the size and modification time its candidate row had, and the update checks them
 * again, so a row changed in the meantime keeps no outdated hash. Equal hashes suggest equal files
 * but do not prove it, since the middle of a large file is not read.
 */
#include "core/hashes/quick_hash.hpp"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <xxhash.h>

#include "core/base/diag.hpp"
#include "core/base/fd.hpp"
#include "core/base/list_walks.hpp"
#include "core/database/folder_locks.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// Exactly n bytes at offset; a short file is the unexpected-end-of-file error.
Status read_exact_at(int fd, unsigned char* buf, std::size_t n, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < n) {
    // pread may return fewer bytes than asked for, so each round continues where the last one
    // ended.
    ssize_t r = ::pread(fd, buf + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(CoreError::io_last());
    }
    // Zero bytes before n is reached means the file ends early, for instance because it shrank
    // after its size was taken.
    if (r == 0) return fail(CoreError::io(IoError::unexpected_eof()));
    got += static_cast<std::size_t>(r);
  }
  return {};
}

// Lets unique_ptr free the state on every return path, the failed reads included.
struct XxhStateFree {
  void operator()(XXH3_state_t* s) const { XXH3_freeState(s); }
};

constexpr std::string_view kCountUnhashedSql =
    "SELECT COUNT(*) FROM items\n"
    "                  WHERE quick_hash IS NULL AND missing=0 AND trashed_at_ms IS NULL AND companion_of IS NULL";

// The row must still have the size and modification time of the candidate, and a hash already
// stored is never overwritten. A row that fails either test counts as not changed.
constexpr std::string_view kStoreHashSql =
    "UPDATE items SET quick_hash=? WHERE id=? AND size=? AND mtime_ms=?\n"
    "                         AND quick_hash IS NULL";

// The folders in the order that the folder list gives them.
constexpr std::string_view kFolderIdsSql = "SELECT id FROM folders ORDER BY added_at_ms, id";

std::string candidate_sql(std::size_t excluded_folders) {
  std::string sql =
      "SELECT i.id, f.path, i.rel_path, i.size, i.mtime_ms FROM items i\n"
      "                 JOIN folders f ON f.id=i.folder_id\n"
      "                 WHERE i.quick_hash IS NULL AND i.missing=0 AND i.read_failures < ";
  sql += "3";
  sql += "\n                   AND f.id NOT IN (";
  // Two folders give "?,?". None gives an empty list, which SQLite accepts and NOT IN then passes
  // for each row. The limit is the last placeholder, so it must be bound after the folder ids.
  for (std::size_t i = 0; i < excluded_folders; ++i) sql += i ? ",?" : "?";
  sql += ")\n                 ORDER BY i.id LIMIT ?";
  return sql;
}

std::string duplicate_sql(bool lock_filter) {
  std::string sql =
      "SELECT i.quick_hash, group_concat(i.id) FROM items i\n"
      "                  WHERE i.quick_hash IS NOT NULL AND i.quick_hash<>'' AND i.missing=0\n"
      "                    AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL";
  if (lock_filter) {
    sql += " AND ";
    sql += LOCK_EXCLUSION_SQL;
  }
  sql +=
      "\n                  GROUP BY i.quick_hash HAVING COUNT(*)>1\n"
      "                  ORDER BY COUNT(*) DESC, i.quick_hash LIMIT ?";
  return sql;
}

}  // namespace

Result<std::string> compute_quick_hash(const std::filesystem::path& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fail(CoreError::io_last());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_last());
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);

  std::unique_ptr<XXH3_state_t, XxhStateFree> state(XXH3_createState());
  if (!state) return fail(CoreError::io(IoError::other("out of memory")));
  XXH3_64bits_reset(state.get());
  std::vector<unsigned char> buf(kQuickHashChunk);

  const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, kQuickHashChunk));
  TRY_VOID(read_exact_at(fd.get(), buf.data(), head, 0));
  XXH3_64bits_update(state.get(), buf.data(), head);
  // With a 64 KiB chunk, a file of 100000 bytes has a tail of 34464 from offset 65536, so it is
  // read whole. One of 200000 bytes has a tail of 65536 from offset 134464, and the bytes between
  // are skipped.
  if (size > kQuickHashChunk) {
    // Up to the last 64 KiB, never overlapping the head.
    const std::size_t tail = static_cast<std::size_t>(std::min<std::uint64_t>(size - kQuickHashChunk, kQuickHashChunk));
    TRY_VOID(read_exact_at(fd.get(), buf.data(), tail, size - tail));
    XXH3_64bits_update(state.get(), buf.data(), tail);
  }
  // The size tells apart files that share head and tail but differ in length. Writing it out
  // lowest byte first keeps the hash the same on machines of either byte order.
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(size >> (8 * i));
  XXH3_64bits_update(state.get(), le, sizeof le);
  // Padded to 16 digits, so a digest of 255 becomes 00000000000000ff and each hash has the same
  // length.
  return fmt::format("{:016x}", static_cast<std::uint64_t>(XXH3_64bits_digest(state.get())));
}

// Times before 1970 become 0. Otherwise nanoseconds are cut to whole milliseconds: 2 s and
// 345678901 ns give 2345.
std::int64_t unix_ms_from_timestamp(FileTimestamp t) {
  if (t.sec < 0) return 0;
  // A damaged or foreign file system can report any time; saturate, never overflow.
  constexpr std::int64_t kMaxSec = std::numeric_limits<std::int64_t>::max() / 1000 - 1;
  // The limit stays one second under the largest whole value, which leaves room for the
  // milliseconds added below.
  if (t.sec > kMaxSec) return std::numeric_limits<std::int64_t>::max();
  return t.sec * 1000 + t.nsec / 1000000;
}

FileIdentity read_file_identity(const std::filesystem::path& path, const FileMetadata& meta, bool read_ids) {
  FileIdentity id;
  id.size = meta.size;
  id.mtime_ms = unix_ms_from_timestamp(meta.modified);
  id.created_ms = meta.created ? unix_ms_from_timestamp(*meta.created) : 0;
  if (!read_ids) return id;
  struct stat st {};
  // A failed stat is not an error here: the size and times from meta are still returned, and the
  // ids keep their defaults.
  if (::stat(path.c_str(), &st) != 0) return id;
  id.file_index = static_cast<std::uint64_t>(st.st_ino);
  id.volume_serial = id.file_index == 0 ? 0 : static_cast<std::uint64_t>(st.st_dev);
  return id;
}

// Joins as text, because the path operator would drop the folder if rel_path began with a slash.
// "/photos" and "a.jpg" give "/photos/a.jpg", and a folder that already ends in a slash gets no
// second one.
std::filesystem::path join_folder_path(std::string_view folder, std::string_view rel_path) {
  std::string joined(folder);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += rel_path;
  return std::filesystem::path(std::move(joined));
}

std::optional<QuickHashCandidate> next_quick_hash_candidate_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](db::Row r) -> Result<QuickHashCandidate> {
    QuickHashCandidate c;
    c.item_id = TRY(r.i64(0));
    auto folder = TRY(r.text_view(1));
    auto rel = TRY(r.text_view(2));
    // The views point into the current row and end with the next step; joining copies them into
    // the candidate.
    c.path = join_folder_path(folder, rel);
    c.size = TRY(r.i64(3));
    c.mtime_ms = TRY(r.i64(4));
    return c;
  });
}

std::vector<QuickHashResult> quick_hash_items_parallel(std::span<const QuickHashCandidate> candidates) {
  // One slot per candidate lets the threads write without a lock, since no two share an index, and
  // keeps the results in candidate order.
  std::vector<std::optional<QuickHashResult>> slots(candidates.size());
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, candidates.size()), [&](const auto& range) {
    for (std::size_t i = range.begin(); i != range.end(); ++i) {
      const auto& c = candidates[i];
      auto h = compute_quick_hash(c.path);
      if (h) {
        slots[i] = QuickHashResult{std::move(*h), c.item_id, c.size, c.mtime_ms};
        continue;
      }
      diag::warn(fmt::format("quick_hash {}: {}", path_text_lossy(c.path), h.error().display()));
      const auto& e = h.error();
      // A file that ended early still gets a result, so its row is filled and not picked again.
      // Other errors leave the slot empty and the column null, so a later run can try the file
      // again.
      if (e.is(CoreError::Kind::Io) && e.io_error().kind == IoError::Kind::UnexpectedEof)
        slots[i] = QuickHashResult{"", c.item_id, c.size, c.mtime_ms};
    }
  });
  std::vector<QuickHashResult> out;
  out.reserve(slots.size());
  for (auto& s : slots)
    if (s) out.push_back(std::move(*s));
  return out;
}

Result<std::int64_t> count_unhashed_items(LibraryDb& db) {
  return db.read([](db::Connection& c) { return c.query_scalar<std::int64_t>(kCountUnhashedSql); });
}

Result<std::uint64_t> fill_missing_quick_hashes(LibraryDb& db, std::int64_t limit) {
  auto folder_ids = TRY(db.read([](db::Connection& c) -> Result<std::vector<std::int64_t>> {
    auto st = TRY(c.prepare_cached(kFolderIdsSql));
    return collect_rows(st, next_id_row);
  }));
  const auto online = db.online_snapshot();  // a folder without an entry is online
  std::vector<std::int64_t> offline;
  for (auto id : folder_ids) {
    auto it = online.find(id);
    if (it != online.end() && !it->second) offline.push_back(id);
  }

  auto candidates = TRY(db.read([&](db::Connection& c) -> Result<std::vector<QuickHashCandidate>> {
    auto st = TRY(c.prepare(candidate_sql(offline.size())));
    std::vector<db::Param> params(offline.begin(), offline.end());
    // SQLite takes a negative LIMIT as no limit at all, so values below 1 become 0 and select
    // nothing.
    params.emplace_back(limit < 1 ? std::int64_t{0} : limit);
    TRY_VOID(st.bind(params));
    return collect_rows(st, next_quick_hash_candidate_row);
  }));

  auto results = quick_hash_items_parallel(candidates);
  if (results.empty()) return 0;

  std::uint64_t total = 0;
  // Each batch is its own transaction. If a later one fails, the call returns the error, but the
  // batches before it stay stored.
  for (std::size_t start = 0; start < results.size(); start += kQuickHashStoreBatch) {
    const std::size_t end = std::min(results.size(), start + kQuickHashStoreBatch);
    // The writer is held per batch only, so edits and scans interleave.
    total += TRY(db.write_transaction([&](db::Connection& c) -> Result<std::uint64_t> {
      auto st = TRY(c.prepare_cached(kStoreHashSql));
      std::uint64_t changed = 0;
      for (std::size_t i = start; i < end; ++i) {
        const auto& r = results[i];
        changed += static_cast<std::uint64_t>(TRY(st.execute(r.hash, r.item_id, r.size, r.mtime_ms)));
      }
      return changed;
    }));
  }
  return total;
}

Result<std::vector<DuplicateGroup>> find_duplicate_groups(LibraryDb& db, std::int64_t limit) {
  return db.read([&](db::Connection& c) -> Result<std::vector<DuplicateGroup>> {
    const bool locked = TRY(has_locked_folders(c));
    auto st = TRY(c.prepare_cached(duplicate_sql(locked)));
    TRY_VOID(st.bind_args(limit < 1 ? std::int64_t{0} : limit));
    return collect_rows(st, [](db::Statement& s, RowError& error) {
      return next_mapped_row(s, error, [](db::Row r) -> Result<DuplicateGroup> {
        DuplicateGroup g;
        g.hash = TRY(r.text(0));
        // group_concat promises no order, so a list such as "7,3,12" is split into ids and then
        // sorted.
        ListedIdCursor ids(TRY(r.text_view(1)));
        while (auto id = next_listed_id(ids)) g.item_ids.push_back(*id);
        sort_ids_unstable(g.item_ids);
        return g;
      });
    });
  });
}

}  // namespace marlun
