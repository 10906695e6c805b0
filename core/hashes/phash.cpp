/*
 * Finds photos that lack a current perceptual hash, stores the hashes it is given and groups
 * photos by how few bits their hashes differ in. A hash is current only while the modification
 * time stored with it equals the item's, so an edited photo drops out of the grouping and becomes
 * a candidate again until a new hash is stored. Grouping works on rows loaded in id order, and
 * that order decides which photo seeds a group.
 */
#include "core/hashes/phash.hpp"

#include <bit>
#include <cmath>

#include "core/database/folder_locks.hpp"
#include "core/hashes/quick_hash.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// The columns carry the alias i, so a query that takes in this text must name items that way.
constexpr std::string_view kVisible = "i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL";
// Audio, video and fonts have no picture to compare.
constexpr std::string_view kNonImageExts =
    "'mp4','m4v','mov','mp3','wav','aac','flac','m4a','ttf','otf','ttc','woff','woff2'";

// Selecting the values under EXISTS makes a vanished item insert nothing instead of an orphan row.
// The WHERE also lets SQLite parse ON CONFLICT after a SELECT, where it could otherwise be read as
// a join's ON.
constexpr std::string_view kUpsertSql =
    "INSERT INTO item_phash(item_id,hash,mtime_ms) SELECT ?1,?2,?3 WHERE EXISTS(SELECT 1 FROM items WHERE id=?1)\n"
    "                     ON CONFLICT(item_id) DO UPDATE SET hash=excluded.hash, mtime_ms=excluded.mtime_ms";

std::string needing_sql(const IdRestriction& r) {
  std::string sql =
      "SELECT i.id, f.path, i.rel_path, i.size, i.mtime_ms FROM items i\n"
      "               JOIN folders f ON f.id=i.folder_id\n"
      "               LEFT JOIN item_phash p ON p.item_id=i.id\n"
      "              WHERE ";
  sql += kVisible;
  sql += " AND lower(i.ext) NOT IN (";
  sql += kNonImageExts;
  // The left join gives a null p.item_id when no hash is stored; a stored one with another
  // modification time is stale. Either case makes the item a candidate.
  sql += ")\n                AND (p.item_id IS NULL OR p.mtime_ms<>i.mtime_ms)";
  sql += r.clause;
  sql += "\n              ORDER BY i.id";
  return sql;
}

std::string load_sql(const IdRestriction& r, bool lock_filter) {
  std::string sql =
      "SELECT i.id, p.hash, i.width, i.height FROM items i\n"
      "                   JOIN item_phash p ON p.item_id=i.id AND p.mtime_ms=i.mtime_ms\n"
      "                  WHERE ";
  sql += kVisible;
  sql += " AND lower(i.ext) NOT IN (";
  sql += kNonImageExts;
  sql += ")";
  sql += r.clause;
  if (lock_filter) {
    sql += " AND ";
    sql += LOCK_EXCLUSION_SQL;
  }
  sql += "\n                  ORDER BY i.id";
  return sql;
}

Status bind_restriction(db::Statement& st, const IdRestriction& r) {
  // The restriction clause is the only part of these queries that can bring a parameter, so at
  // most one value is bound.
  if (r.param) return st.bind_args(*r.param);
  return st.bind({});
}

}  // namespace

std::optional<PhashCandidate> next_phash_candidate_row(db::Statement& st, RowError& error) {
  // The quick hash reader fits because needing_sql selects the same five columns in the same
  // order; change both together.
  auto c = next_quick_hash_candidate_row(st, error);
  if (!c) return std::nullopt;
  return PhashCandidate{c->item_id, path_text_lossy(c->path), c->size, c->mtime_ms};
}

std::optional<PhashEntry> next_phash_row(db::Statement& st, RowError& error) {
  return next_mapped_row(st, error, [](db::Row r) -> Result<PhashEntry> {
    PhashEntry e;
    e.id = TRY(r.i64(0));
    // SQLite integers are signed, so the 64 bits are reinterpreted, not converted: a hash with all
    // bits set is stored as -1 and comes back unchanged.
    e.hash = std::bit_cast<std::uint64_t>(TRY(r.i64(1)));
    auto w = TRY(r.opt_i64(2));
    auto h = TRY(r.opt_i64(3));
    if (w && h && *w > 0 && *h > 0) e.aspect = static_cast<double>(*w) / static_cast<double>(*h);
    return e;
  });
}

Result<std::vector<PhashCandidate>> collect_phash_candidates(db::Statement& st) {
  return collect_rows(st, next_phash_candidate_row);
}

Result<std::vector<PhashEntry>> collect_phash_rows(db::Statement& st) { return collect_rows(st, next_phash_row); }

Result<std::vector<PhashCandidate>> list_items_needing_phash(
    LibraryDb& db, const std::optional<std::vector<std::int64_t>>& restriction) {
  const IdRestriction r = item_id_restriction_clause(restriction);
  const std::string sql = needing_sql(r);
  return db.read([&](db::Connection& c) -> Result<std::vector<PhashCandidate>> {
    auto st = TRY(c.prepare(sql));
    TRY_VOID(bind_restriction(st, r));
    return collect_phash_candidates(st);
  });
}

Status upsert_item_phash(LibraryDb& db, std::span<const PhashRecord> records) {
  if (records.empty()) return {};
  return db.write_transaction([&](db::Connection& c) -> Status {
    auto st = TRY(c.prepare_cached(kUpsertSql));
    for (const auto& rec : records)
      TRY_VOID(st.execute(rec.item_id, std::bit_cast<std::int64_t>(rec.hash), rec.mtime_ms));
    return {};
  });
}

Result<std::vector<PhashEntry>> load_item_phashes(LibraryDb& db,
                                                  const std::optional<std::vector<std::int64_t>>& restriction) {
  const IdRestriction r = item_id_restriction_clause(restriction);
  return db.read([&](db::Connection& c) -> Result<std::vector<PhashEntry>> {
    const bool locked = TRY(has_locked_folders(c));
    auto st = TRY(c.prepare(load_sql(r, locked)));
    TRY_VOID(bind_restriction(st, r));
    return collect_phash_rows(st);
  });
}

std::vector<PhashGroup> group_by_phash_similarity(std::span<const PhashEntry> entries, float threshold) {
  // NaN stays NaN, and then no comparison passes.
  float t = threshold;
  // At 0 even hashes that differ in all 64 bits pass, and at 1 only equal hashes do.
  if (t < 0.0f) t = 0.0f;
  if (t > 1.0f) t = 1.0f;

  std::vector<std::uint8_t> visited(entries.size(), 0);
  std::vector<PhashGroup> groups;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (visited[i]) continue;
    const PhashEntry& seed = entries[i];
    PhashGroup group{seed.id};
    for (std::size_t k = i + 1; k < entries.size(); ++k) {
      if (visited[k]) continue;
      const PhashEntry& other = entries[k];
      // Shapes too far apart are never grouped, however close the hashes: 1.5 against 1.33 differs
      // by 0.17 and is passed over. When either aspect is unknown, the hashes alone decide.
      if (seed.aspect && other.aspect && std::fabs(*seed.aspect - *other.aspect) > 0.1) continue;
      const int d = std::popcount(seed.hash ^ other.hash);
      // The factor is -1/64. With 6 differing bits s is 0.90625, which passes a threshold of 0.9;
      // with 7 it is 0.890625, which does not.
      const float s = static_cast<float>(d) * -0.015625f + 1.0f;
      if (s >= t) {
        group.push_back(other.id);
        visited[k] = 1;
      }
    }
    // A seed that found no partner gives no group. Members are compared with the seed only, so two
    // of them can differ from each other by more than the threshold allows.
    if (group.size() >= 2) {
      visited[i] = 1;
      groups.push_back(std::move(group));
    }
  }
  return groups;
}

Result<std::vector<PhashGroup>> group_similar_items(LibraryDb& db,
                                                    const std::optional<std::vector<std::int64_t>>& restriction,
                                                    float threshold) {
  auto entries = TRY(load_item_phashes(db, restriction));
  return group_by_phash_similarity(entries, threshold);
}

}  // namespace marlun
