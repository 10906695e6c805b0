#pragma once
// Perceptual hashes of photos stored per item, and the grouping of photos
// whose hashes lie close together.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/row_readers.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// A visible still image whose stored hash is missing or stale.
struct PhashCandidate {
  std::int64_t id = 0;
  std::string path;  // folder path joined with rel_path, as UTF-8 text
  std::int64_t size = 0;
  std::int64_t mtime_ms = 0;
  friend bool operator==(const PhashCandidate&, const PhashCandidate&) = default;
};

struct PhashEntry {
  std::int64_t id = 0;
  std::uint64_t hash = 0;
  std::optional<double> aspect;  // width / height when both are known and positive
  friend bool operator==(const PhashEntry&, const PhashEntry&) = default;
};

// A computed hash, for the item's modification time it was computed at.
struct PhashRecord {
  std::int64_t item_id = 0;
  std::uint64_t hash = 0;
  std::int64_t mtime_ms = 0;
};

using PhashGroup = std::vector<std::int64_t>;  // at least two ids, seed first

// Row readers and collectors of the two queries below.
std::optional<PhashCandidate> next_phash_candidate_row(db::Statement& st, RowError& error);
std::optional<PhashEntry> next_phash_row(db::Statement& st, RowError& error);
Result<std::vector<PhashCandidate>> collect_phash_candidates(db::Statement& st);
Result<std::vector<PhashEntry>> collect_phash_rows(db::Statement& st);

// `restriction`, when present, narrows to those item ids (an empty list selects nothing).
Result<std::vector<PhashCandidate>> list_items_needing_phash(
    LibraryDb& db, const std::optional<std::vector<std::int64_t>>& restriction);
// One transaction; records of items that no longer exist are passed over.
Status upsert_item_phash(LibraryDb& db, std::span<const PhashRecord> records);
// Current hashes of visible items that no closed lock hides, ascending id.
Result<std::vector<PhashEntry>> load_item_phashes(LibraryDb& db,
                                                  const std::optional<std::vector<std::int64_t>>& restriction);

// Greedy grouping: each unvisited entry in order seeds a group of the later
// unvisited entries within the similarity (1 - differing bits / 64) of the seed.
std::vector<PhashGroup> group_by_phash_similarity(std::span<const PhashEntry> entries, float threshold);
Result<std::vector<PhashGroup>> group_similar_items(LibraryDb& db,
                                                    const std::optional<std::vector<std::int64_t>>& restriction,
                                                    float threshold);

}  // namespace marlun
