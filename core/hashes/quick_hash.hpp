#pragma once
// Quick content hashes (XXH3-64 over the first and last 64 KiB and the size),
// their backfill into the library, and duplicate groups.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

inline constexpr std::size_t kQuickHashChunk = 65536;
inline constexpr std::size_t kQuickHashStoreBatch = 1000;

// 16 lower-case hex digits; Io on any failure, IoError::unexpected_eof() when
// the file is shorter than its size said when it was opened.
Result<std::string> compute_quick_hash(const std::filesystem::path& path);

// A time as stat gives it: seconds and nanoseconds since 1970-01-01 UTC.
struct FileTimestamp {
  std::int64_t sec = 0;
  std::int64_t nsec = 0;
};

// What the caller already read about a file.
struct FileMetadata {
  std::uint64_t size = 0;
  FileTimestamp modified;
  std::optional<FileTimestamp> created;  // not every file system records it
};

struct FileIdentity {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;        // 0 before 1970
  std::uint64_t volume_serial = 0;  // device number; 0 when not read or when file_index is 0
  std::uint64_t file_index = 0;     // inode; 0 when not read
  std::int64_t created_ms = 0;      // 0 before 1970 or when unknown
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Milliseconds since 1970; 0 for earlier times.
std::int64_t unix_ms_from_timestamp(FileTimestamp t);

// Never fails: an unreadable device/inode leaves both at 0.
FileIdentity read_file_identity(const std::filesystem::path& path, const FileMetadata& meta, bool read_ids);

struct QuickHashCandidate {
  std::int64_t item_id = 0;
  std::filesystem::path path;
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
};

struct QuickHashResult {
  std::string hash;  // "" when the file ended before its size
  std::int64_t item_id = 0;
  std::int64_t size = 0;      // as the candidate had it
  std::int64_t mtime_ms = 0;  // as the candidate had it
  friend bool operator==(const QuickHashResult&, const QuickHashResult&) = default;
};

struct DuplicateGroup {
  std::string hash;
  std::vector<std::int64_t> item_ids;  // ascending
  friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

// "id, folder path, rel_path, size, mtime_ms" with the two paths joined.
std::optional<QuickHashCandidate> next_quick_hash_candidate_row(db::Statement& st, RowError& error);

// Folder path and relative path joined with one "/" (none added when the
// folder path already ends in one).
std::filesystem::path join_folder_path(std::string_view folder, std::string_view rel_path);

// Hashes every candidate on the data-parallel pool; results in candidate order.
// Failures are warned about; a short file gives "", any other failure drops the candidate.
std::vector<QuickHashResult> quick_hash_items_parallel(std::span<const QuickHashCandidate> candidates);

Result<std::int64_t> count_unhashed_items(LibraryDb& db);
// Hashes up to `limit` items without a quick hash (offline folders skipped)
// and stores the hashes; the number stored.
Result<std::uint64_t> fill_missing_quick_hashes(LibraryDb& db, std::int64_t limit);
Result<std::vector<DuplicateGroup>> find_duplicate_groups(LibraryDb& db, std::int64_t limit);

// The first candidate whose content has the wanted quick hash, or nullptr.
// path_of projects a candidate to its file path.
template <std::ranges::forward_range R, class PathOf = std::identity>
auto find_by_computed_quick_hash(std::string_view wanted, R&& candidates, PathOf path_of = {})
    -> const std::ranges::range_value_t<R>* {
  for (const auto& c : candidates) {
    auto h = compute_quick_hash(std::invoke(path_of, c));
    if (h && *h == wanted) return &c;
  }
  return nullptr;
}

}  // namespace marlun
