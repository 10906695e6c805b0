/*
 * Looks for a present, untrashed item with the same address or the same content, the address
 * first. Both public look-ups share one content search, which asks for a stored hash and then
 * hashes a few same-size files itself. That hashing runs after the database read has returned, so
 * no snapshot stays open while files are read. An empty result means no match among the rows
 * tried, as the number of unhashed candidates is capped.
 */
#include "core/scan/duplicates.hpp"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "core/database/items.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace fs = std::filesystem;

namespace {

// When hashed is set, the second query was not run and unhashed is empty.
struct ContentCandidates {
  std::optional<std::int64_t> hashed;
  std::vector<std::pair<std::int64_t, fs::path>> unhashed;
};

// `exclude` 0 excludes nothing: item ids start at 1.
Result<std::optional<std::int64_t>> find_content_duplicate(LibraryDb& db, std::string_view hash, std::uint64_t size,
                                                           std::int64_t exclude) {
  // The same cast as in upsert_item_row, so a size above 2^63 still equals its stored value.
  const auto isize = static_cast<std::int64_t>(size);
  // Both lookups in one snapshot: the hash pass storing the item's hash
  // between them would hide it from both.
  auto found = TRY(db.read([&](db::Connection& c) -> Result<ContentCandidates> {
    return db::with_read_snapshot(c, [&]() -> Result<ContentCandidates> {
      ContentCandidates out;
      auto hashed = TRY(
          c.prepare_cached("SELECT id FROM items WHERE quick_hash=? AND size=? AND missing=0 AND trashed_at_ms IS NULL "
                           "AND id<>? ORDER BY id LIMIT 1"));
      TRY_VOID(hashed.bind_args(hash, isize, exclude));
      out.hashed = TRY(hashed.query_optional([](db::Row r) { return r.i64(0); }));
      if (out.hashed) return out;
      auto unhashed = TRY(c.prepare_cached(
          "SELECT i.id, f.path, i.rel_path FROM items i JOIN folders f ON f.id=i.folder_id "
          "WHERE i.quick_hash IS NULL AND i.size=? AND i.missing=0 AND i.trashed_at_ms IS NULL AND i.id<>? "
          "ORDER BY i.id LIMIT ?"));
      // Of 40 unhashed items of this size, the 16 with the lowest ids are tried and the other 24
      // are passed over.
      TRY_VOID(unhashed.bind_args(isize, exclude, static_cast<std::int64_t>(kUnhashedCandidateLimit)));
      out.unhashed = TRY(unhashed.collect([](db::Row r) -> Result<std::pair<std::int64_t, fs::path>> {
        return std::pair{TRY(r.i64(0)), join_folder_path(TRY(r.text(1)), TRY(r.text(2)))};
      }));
      return out;
    });
  }));
  if (found.hashed) return found.hashed;
  // The hit points into found.unhashed, so its id is copied out before found goes away.
  if (auto* hit = find_by_computed_quick_hash(hash, found.unhashed, [](const auto& c) { return c.second; }))
    return std::optional<std::int64_t>(hit->first);
  return std::optional<std::int64_t>();
}

}  // namespace

Result<std::optional<std::int64_t>> find_library_duplicate(LibraryDb& db, std::string_view quick_hash,
                                                           std::uint64_t size) {
  // No item is excluded: if the hashed file is registered itself, its own item can be the answer.
  return find_content_duplicate(db, quick_hash, size, 0);
}

Result<std::optional<std::int64_t>> find_duplicate_item(LibraryDb& db, const fs::path& file, std::string_view url) {
  // A file that has no item yet gives 0, which excludes nothing.
  const std::int64_t own = TRY(find_item_by_file_path(db, file)).value_or(0);
  const std::string_view trimmed = trim_unicode_white_space(url);
  if (!trimmed.empty()) {
    auto by_url = TRY(db.read([&](db::Connection& c) -> Result<std::optional<std::int64_t>> {
      auto st = TRY(c.prepare_cached(
          "SELECT id FROM items WHERE url=? AND missing=0 AND trashed_at_ms IS NULL AND id<>? ORDER BY id LIMIT 1"));
      TRY_VOID(st.bind_args(trimmed, own));
      return st.query_optional([](db::Row r) { return r.i64(0); });
    }));
    // A match by address returns before the file's size and hash are read, so an unreadable file
    // fails here only when the address found nothing.
    if (by_url) return by_url;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return fail(CoreError::io_last());
  const std::string hash = TRY(compute_quick_hash(file));
  return find_content_duplicate(db, hash, static_cast<std::uint64_t>(st.st_size), own);
}

}  // namespace marlun
