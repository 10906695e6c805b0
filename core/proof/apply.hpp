#pragma once
// Writing one client result onto one library item: rating, picked tag and
// label, client tags, the note and the regions, with the applied state that
// remembers what proofing itself left there, so that a later round changes
// only proofing's own marks and never the studio's edits. Also the matching
// of a proof photo to its item and the proof comments and region rows.
//
// Everything here runs on the caller's writer connection inside its
// transaction; the caller rolls the whole round back on any error.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/base/error.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/sqlite.hpp"
#include "core/editing/tags.hpp"
#include "core/json/value.hpp"
#include "core/proof/apply_report.hpp"
#include "core/proof/proof_settings.hpp"
#include "core/proof/submissions.hpp"
#include "core/query/facets.hpp"

namespace marlun {

inline constexpr std::string_view kRegionCommentFallback = "V\u00f9ng khoanh c\u1ee7a kh\u00e1ch";
inline constexpr std::size_t kProofCommentChars = 10000;

struct ProofApplyPolicy {
  bool client_wins = false;  // the client's stars win over stars the studio changed
  bool apply_rating = true;
  friend bool operator==(const ProofApplyPolicy&, const ProofApplyPolicy&) = default;
};
// What the stored proof settings ask for; unknown policies read as studio wins.
ProofApplyPolicy proof_apply_policy(const ProofSettings& settings);

struct ProofApplyContext {
  std::string actor;
  ProofQuarnOpts options;
  ProofApplyPolicy policy;
  std::int64_t album_id = 0;
  std::int64_t seq = 0;
  std::int64_t now_ms = 0;
  // The album's own client tags, cleaned and lower-cased: a client may pick
  // among them but not add names of its own to the library's tag list.
  std::unordered_set<std::string> client_tags;
  // The library's tags, loaded once per round inside its transaction; none:
  // each tag call reads them itself.
  TagNameMap* tags = nullptr;
};

struct ProofApplyOutcome {
  std::optional<ProofConflict> conflict;
  bool changed = false;
  bool xmp = false;  // rating, label or tags: what the sidecars hold
};

// Where a proof photo's result goes.
struct ProofResolution {
  enum class Kind : std::uint8_t { Unresolved, Keep, Rematch };
  Kind kind = Kind::Unresolved;
  std::int64_t item_id = 0;  // Keep: the item; Rematch: the new item
  bool hash_changed = false;
  std::optional<std::int64_t> old_item_id{};  // Rematch
  friend bool operator==(const ProofResolution&, const ProofResolution&) = default;
};

// A client region as stored: coordinates in 0..1 to four decimals, the shape
// "rect" or "ellipse", note and author cleaned.
struct ClientRegion {
  std::string note;
  std::string shape;
  double x = 0, y = 0, w = 0, h = 0;
  std::optional<std::string> author;
  friend bool operator==(const ClientRegion&, const ClientRegion&) = default;
};

// "proof:" + title (or "album") + " (" + client + ")" when there is a client.
std::string proof_actor_label(std::string_view album_title, const std::optional<std::string>& client_name);
// The seven applied-state columns, each after `prefix`, joined by ", ".
std::string applied_state_columns(std::string_view prefix);
// The names of "album"."permissions"."tags" of a settings document, cleaned
// and lower-cased; none for a document without them.
std::unordered_set<std::string> album_client_tags(const json::Value& settings);

double normalize_region_coordinate(double v);
ClientRegion normalize_client_region(const ProofRegion& region);

Status set_item_rating_from_proof(db::Connection& c, std::int64_t item_id, std::int64_t from, std::int64_t to,
                                  std::int64_t at_ms, std::string_view actor);
Status set_item_label_from_proof(db::Connection& c, std::int64_t item_id, const std::optional<std::string>& from,
                                 const std::optional<std::string>& to, std::int64_t at_ms, std::string_view actor);
// The item's tag names, lower-cased.
Result<std::unordered_set<std::string>> item_tag_names(db::Connection& c, std::int64_t item_id);

// The one present, untrashed item with the quick hash; none for none, two or an empty hash.
Result<std::optional<std::int64_t>> find_items_by_quick_hash(db::Connection& c, std::string_view quick_hash);
Result<ProofResolution> resolve_photo_item(db::Connection& c, std::optional<std::int64_t> item_id,
                                           std::string_view quick_hash);

struct RegionBox {
  double x = 0, y = 0, w = 0, h = 0;
};
// A 'proof' comment: the text trimmed and cut to 10,000 characters (the
// region fallback text when empty), the search row rebuilt, "comment_added".
Result<std::int64_t> insert_proof_comment(db::Connection& c, std::int64_t item_id, std::string_view text,
                                          std::optional<RegionBox> box, std::int64_t at_ms, std::string_view actor);
// False when the comment is gone already.
Result<bool> delete_proof_comment(db::Connection& c, std::int64_t comment_id, std::int64_t at_ms,
                                  std::string_view actor);
Result<bool> proof_comment_exists(db::Connection& c, std::optional<std::int64_t> comment_id);

// The item's region rows brought in line with the client's list. A region
// id that another album holds is passed over with a warning: ids come from
// the client, and a row of another album is not this round's to change.
Result<bool> sync_photo_regions(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                                std::span<const ProofRegion> regions, ProofChanged& changed);
Result<bool> sync_twin_regions(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                               std::span<const ProofRegion> regions, ProofChanged& changed);

// Applies one result to one item and updates `state` to what is now applied.
Result<ProofApplyOutcome> apply_result_to_item(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                                               std::string_view display_name, ProofAppliedState& state,
                                               const ProofResultPhoto& photo, bool twin, ProofChanged& changed);

}  // namespace marlun
