#pragma once
// Facet counting, and small services of the local proof store.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"
#include "core/json/codec.hpp"
#include "core/query/query.hpp"
#include "core/records/item_query.hpp"

namespace marlun {

// (key, count) pairs in row order; a repeated key stays repeated.
using FacetCounts = std::vector<std::pair<std::string, std::int64_t>>;

// Reads the key of the current row from column 0.
using FacetKeyReader = Result<std::string> (*)(const db::Row& row);
Result<std::string> facet_key_text(const db::Row& row);
Result<std::string> facet_key_integer(const db::Row& row);  // in decimal

// Runs a counting query (key in column 0, count in column 1) through the
// connection's statement cache and appends the rows whose count is at least 1.
// On failure the pairs appended before it stay in `out`.
Status accumulate_facet_counts(db::Connection& c, FacetCounts& out, std::string_view sql,
                               std::span<const db::SqlValue> params, FacetKeyReader read_key);

// The values of one facet among the query's items, the query's own conditions
// on that facet left out; by count descending, then key bytes. Client-mark keys
// are "regions" and "notes", the words the filter reads.
Result<FacetCounts> count_facet_values(LibraryDb& db, const records::ItemQuery& query, records::FacetKind facet);
// The counting statement of one facet with its values; the shape and client
// mark statements give one row of counts instead of (key, count) rows.
Result<CompiledQuery> compile_facet_query(db::Connection& c, const records::ItemQuery& query, std::int64_t now_ms,
                                          records::FacetKind facet);

struct SidebarCounts {
  std::int64_t all = 0;
  std::int64_t uncategorized = 0;
  std::int64_t untagged = 0;
  std::int64_t recently_used = 0;
  std::int64_t trash = 0;
  std::int64_t tags = 0;
  friend bool operator==(const SidebarCounts&, const SidebarCounts&) = default;
};
constexpr auto json_record(const SidebarCounts*) {
  using S = SidebarCounts;
  return json::record<S>("struct SidebarCounts", json::field<&S::all>("all"),
                         json::field<&S::uncategorized>("uncategorized"), json::field<&S::untagged>("untagged"),
                         json::field<&S::recently_used>("recentlyUsed"), json::field<&S::trash>("trash"),
                         json::field<&S::tags>("tags"));
}
Result<SidebarCounts> count_sidebar_entries(LibraryDb& db);

// True when neither the item nor any of its twins is in the set (always for an empty set).
bool contains_none_of_ids(std::int64_t item_id, std::span<const std::int64_t> twin_ids,
                          const std::unordered_set<std::int64_t>& ids);

// Album options for applying a client's results.
struct ProofQuarnOpts {
  std::string pickedTag;
  std::optional<std::string> pickedLabel;
  std::string printTag;
  bool hearts = false;
  friend bool operator==(const ProofQuarnOpts&, const ProofQuarnOpts&) = default;
};

ProofQuarnOpts default_proof_tag_names();

// How read errors of stored proof records name the form they expected.
inline constexpr std::string_view kProofChangedForm = "struct ProofChanged";
inline constexpr std::string_view kProofConflictForm = "struct ProofConflict";
inline constexpr std::string_view kProofRematchForm = "struct ProofRematch";
inline constexpr std::string_view kProofUnmatchedForm = "struct ProofUnmatched";
inline constexpr std::string_view kProofHashChangedForm = "struct ProofHashChanged";
inline constexpr std::string_view kProofApplyReportForm = "struct ProofApplyReport";
inline constexpr std::string_view kPaletteColorForm = "struct PaletteColor";

}  // namespace marlun
