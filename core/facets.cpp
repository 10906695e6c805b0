/*
 * Turns the rows of a caller's query into key and count pairs, reading the key column through a
 * function the caller picks, so text and integer keys share one loop.
 */
#include "core/facets.hpp"

#include <vector>

namespace marlun {

Result<std::string> facet_key_text(const db::Row& row) { return row.text(0); }

Result<std::string> facet_key_integer(const db::Row& row) { return std::to_string(TRY(row.i64(0))); }

// Appends to out, so one list can gather the rows of several queries; equal keys are not merged.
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
    // A count below 1 drops the row before its key is read.
    if (count < 1) continue;
    auto key = TRY(read_key(row));
    out.emplace_back(std::move(key), count);
  }
  return {};
}

bool contains_none_of_ids(std::int64_t item_id, std::span<const std::int64_t> twin_ids,
                          const std::unordered_set<std::int64_t>& ids) {
  // With no ids to look for, nothing can match.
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
