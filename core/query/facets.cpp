/*
 * Counts, for one facet at a time, how many of a query's items have each value, and computes the
 * sidebar totals. compile_facet_query turns the query into a WHERE text with bound values and puts
 * it into the facet's counting statement; count_facet_values runs that statement and sorts the
 * pairs. Statements come in two forms, rows of key and count or a single row of counts, and the
 * reader chosen must fit the form. Both public counts leave out items hidden by locked folders
 * only through conditions in the SQL, not by filtering afterwards.
 */
#include "core/query/facets.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"

namespace marlun {

Result<std::string> facet_key_text(const db::Row& row) { return row.text(0); }

Result<std::string> facet_key_integer(const db::Row& row) { return std::to_string(TRY(row.i64(0))); }

Status accumulate_facet_counts(db::Connection& c, FacetCounts& out, std::string_view sql,
                               std::span<const db::SqlValue> params, FacetKeyReader read_key) {
  auto st = TRY(c.prepare_cached(sql));
  std::vector<db::Param> bound(params.begin(), params.end());
  TRY_VOID(st.bind(bound));
  for (;;) {
    const bool has = TRY(st.step());
    if (!has) break;
    const auto row = st.row();
    const std::int64_t count = TRY(row.i64(1));
    if (count < 1) continue;
    // The key is read only for rows that are kept, so a row without a positive count cannot fail
    // on its key.
    auto key = TRY(read_key(row));
    out.emplace_back(std::move(key), count);
  }
  return {};
}

bool contains_none_of_ids(std::int64_t item_id, std::span<const std::int64_t> twin_ids,
                          const std::unordered_set<std::int64_t>& ids) {
  if (ids.empty()) return true;
  if (ids.contains(item_id)) return false;
  for (std::int64_t id : twin_ids)
    if (ids.contains(id)) return false;
  return true;
}

ProofQuarnOpts default_proof_tag_names() {
  return ProofQuarnOpts{
      .pickedTag = "Kh\u00e1ch th\u1ea3 tim",
      .pickedLabel = std::nullopt,
      .printTag = "\u1ea2nh ph\u00f3ng",
      .hearts = false,
  };
}

}  // namespace marlun

namespace marlun {

namespace {

using records::FacetKind;

// The recursion pairs each folder with itself, then climbs to a parent for as long as that parent
// shows sub-folder content. With A over B over C, an item in C counts for all three if A and B
// both show it; if B does not, the climb from C stops at once and A is not reached either.
// DISTINCT counts an item filed in both B and C once for A. UNION drops pairs already found, which
// also ends the recursion should parents form a loop.
std::string vfolder_facet_sql(const std::string& where) {
  return fmt::format(
      "WITH RECURSIVE anc(desc_id, anc_id) AS (\n"
      "  SELECT id, id FROM vfolders\n"
      "  UNION\n"
      "  SELECT a.desc_id, v.parent_id FROM anc a JOIN vfolders v ON v.id=a.anc_id\n"
      "  JOIN vfolders p ON p.id=v.parent_id AND p.show_subfolder_content=1\n"
      "  WHERE v.parent_id IS NOT NULL)\n"
      "SELECT anc.anc_id, COUNT(DISTINCT vi.item_id)\n"
      "FROM anc JOIN vfolder_items vi ON vi.vfolder_id=anc.desc_id\n"
      "JOIN items i ON i.id=vi.item_id\n"
      "WHERE {} GROUP BY anc.anc_id",
      where);
}

// The condition text w lands straight after WHERE, and some cases add AND behind it, so it must
// not be empty. An item with three tags adds one to each of the three tag rows, so tag counts can
// add up to more than the number of items.
std::string facet_sql(FacetKind facet, const std::string& w) {
  switch (facet) {
    case FacetKind::rating:
      return fmt::format("SELECT i.rating, COUNT(*) FROM items i WHERE {} GROUP BY i.rating", w);
    case FacetKind::label:
      return fmt::format("SELECT i.label, COUNT(*) FROM items i WHERE {} AND i.label IS NOT NULL GROUP BY i.label", w);
    case FacetKind::ext:
      return fmt::format("SELECT i.ext, COUNT(*) FROM items i WHERE {} GROUP BY i.ext", w);
    case FacetKind::tag:
      return fmt::format(
          "SELECT t.name, COUNT(*) FROM items i JOIN item_tags it ON it.item_id=i.id\n"
          "             JOIN tags t ON t.id=it.tag_id WHERE {} GROUP BY t.id",
          w);
    case FacetKind::camera:
      return fmt::format("SELECT i.camera, COUNT(*) FROM items i WHERE {} AND i.camera IS NOT NULL GROUP BY i.camera",
                         w);
    case FacetKind::lens:
      return fmt::format("SELECT i.lens, COUNT(*) FROM items i WHERE {} AND i.lens IS NOT NULL GROUP BY i.lens", w);
    case FacetKind::vFolder:
      return vfolder_facet_sql(w);
    case FacetKind::shape: {
      std::string sums;
      // The columns follow the order of kShapeNames, and the reader names them by position, so the
      // enum values must run in that same order from 0. SUM over no rows is NULL in SQL; COALESCE
      // makes it a 0 that can be read as an integer.
      for (std::size_t k = 0; k < records::kShapeNames.size(); ++k) {
        if (k) sums += ",";
        sums += fmt::format("COALESCE(SUM({}),0)", shape_predicate_sql(static_cast<records::Shape>(k)));
      }
      return fmt::format("SELECT {} FROM items i WHERE {}", sums, w);
    }
    // An item with both a region and a note counts in both columns. Their order must match
    // kClientMarkKeys.
    case FacetKind::clientMark:
      return fmt::format("SELECT COALESCE(SUM({}),0), COALESCE(SUM({}),0) FROM items i WHERE {}", kClientRegionSql,
                         kClientNoteSql, w);
  }
  return {};
}

// One row of counts, each named by its key; zero counts are left out.
Status accumulate_row_counts(db::Connection& c, FacetCounts& out, const CompiledQuery& q,
                             std::span<const std::string_view> keys) {
  auto st = TRY(c.prepare_cached(q.sql));
  std::vector<db::Param> bound(q.params.begin(), q.params.end());
  TRY_VOID(st.bind(bound));
  return st.query_row([&](db::Row r) -> Status {
    // Column k is named by keys[k], so the statement must give at least as many columns as there
    // are keys.
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const std::int64_t n = TRY(r.i64(static_cast<int>(k)));
      if (n > 0) out.emplace_back(std::string(keys[k]), n);
    }
    return {};
  });
}

// The filter reads the word "notes", so the facet offers the same key.
constexpr std::array<std::string_view, 2> kClientMarkKeys{"regions", "notes"};

}  // namespace

Result<CompiledQuery> compile_facet_query(db::Connection& c, const records::ItemQuery& query, std::int64_t now_ms,
                                          FacetKind facet) {
  QueryContext ctx = TRY(resolve_query_context(c, query, now_ms));
  // This has to be set before filter_to_sql builds the conditions. A query for rating 5 then still
  // counts the items of the other ratings, while its remaining conditions apply as usual.
  ctx.skip_facet = facet;
  SqlConditions where = filter_to_sql(query, ctx);
  CompiledQuery out;
  out.sql = facet_sql(facet, fmt::format("{}", fmt::join(where.conds, " AND ")));
  out.params = std::move(where.params);
  return out;
}

Result<FacetCounts> count_facet_values(LibraryDb& db, const records::ItemQuery& query, FacetKind facet) {
  return db.read([&](db::Connection& c) -> Result<FacetCounts> {
    const CompiledQuery q = TRY(compile_facet_query(c, query, db.now_ms(), facet));
    FacetCounts out;
    if (facet == FacetKind::shape) {
      TRY_VOID(accumulate_row_counts(c, out, q, records::kShapeNames));
    } else if (facet == FacetKind::clientMark) {
      TRY_VOID(accumulate_row_counts(c, out, q, kClientMarkKeys));
    } else {
      // Ratings and virtual folder ids are integers in the database and become decimal text; the
      // other keys here are read as text.
      const bool integer_key = facet == FacetKind::rating || facet == FacetKind::vFolder;
      TRY_VOID(accumulate_facet_counts(c, out, q.sql, q.params, integer_key ? facet_key_integer : facet_key_text));
    }
    // Ties are broken on the key as text, for integer keys too: at equal counts "10" comes before
    // "9".
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      return a.first < b.first;
    });
    return out;
  });
}

Result<SidebarCounts> count_sidebar_entries(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<SidebarCounts> {
    const bool locked = TRY(has_locked_folders(c));
    // The text starts with AND because it is appended to a finished condition list, and each
    // statement that takes it names the items table i.
    const std::string lock = locked ? fmt::format(" AND {}", LOCK_EXCLUSION_SQL) : std::string();
    struct Totals {
      std::int64_t total, viewed, trashed;
    };
    // One scan gives three counts: a CASE without ELSE yields NULL, which COUNT skips. Trashed
    // items are therefore not filtered in WHERE here, unlike in the two statements below.
    auto totals_st = TRY(
        c.prepare(fmt::format("SELECT COUNT(CASE WHEN trashed_at_ms IS NULL THEN 1 END),\n"
                              "       COUNT(CASE WHEN trashed_at_ms IS NULL AND viewed_at_ms IS NOT NULL THEN 1 END),\n"
                              "       COUNT(CASE WHEN trashed_at_ms IS NOT NULL THEN 1 END)\n"
                              "       FROM items i WHERE missing=0 AND companion_of IS NULL{}",
                              lock)));
    const Totals t = TRY(totals_st.query_row([](db::Row r) -> Result<Totals> {
      return Totals{TRY(r.i64(0)), TRY(r.i64(1)), TRY(r.i64(2))};
    }));
    auto folders_st = TRY(c.prepare(
        fmt::format("SELECT COUNT(DISTINCT vi.item_id) FROM vfolder_items vi JOIN items i ON i.id=vi.item_id\n"
                    "       WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}",
                    lock)));
    const std::int64_t in_folders = TRY(folders_st.query_row([](db::Row r) { return r.i64(0); }));
    auto tagged_st = TRY(
        c.prepare(fmt::format("SELECT COUNT(DISTINCT it.item_id) FROM item_tags it JOIN items i ON i.id=it.item_id\n"
                              "       WHERE i.missing=0 AND i.trashed_at_ms IS NULL AND i.companion_of IS NULL{}",
                              lock)));
    const std::int64_t tagged = TRY(tagged_st.query_row([](db::Row r) { return r.i64(0); }));
    const std::int64_t tags = TRY(count_used_tags(c));
    // Uncategorized and untagged are found by subtraction, which works only while all three
    // statements share the same conditions on missing, trashed, companion and locked items. With
    // 100 items, 30 in folders and 45 tagged, they are 70 and 55. Change one statement and the
    // others must follow.
    return SidebarCounts{t.total, t.total - in_folders, t.total - tagged, t.viewed, t.trashed, tags};
  });
}

}  // namespace marlun
