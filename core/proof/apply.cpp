/*
 * Carries a client's proofing result into the library, turning stars, hearts, tags, a note and
 * drawn regions into item ratings, labels, tags and comments. resolve_photo_item tells which item
 * a sent photo now stands for, and apply_result_to_item works on one item at a time. It compares
 * the result with both the item and what earlier rounds applied, so that the studio's own edits
 * can be told from proofing's. Regions keep their memory in two tables, while the rest lives in
 * the ProofAppliedState passed in, which the caller has to store. Nothing here opens a
 * transaction, so a caller needs one around a whole round.
 */
#include "core/proof/apply.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/row_readers.hpp"
#include "core/editing/event_payloads.hpp"
#include "core/editing/item_edits.hpp"
#include "core/json/strict.hpp"
#include "core/text/text_util.hpp"

namespace marlun {

namespace {

// ctx.tags may be null, and the overload without it then does the work. The result is a count,
// which the caller adds to tagsAdded.
Result<std::uint64_t> link_tags(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                                std::span<const std::string> names) {
  const std::int64_t ids[] = {item_id};
  if (ctx.tags != nullptr) return insert_item_tags(c, *ctx.tags, ids, names, ctx.now_ms, ctx.actor);
  return insert_item_tags(c, ids, names, ctx.now_ms, ctx.actor);
}

// Unlike link_tags this answers a yes or no, so a caller that needs the number of tags removed has
// to count before and after.
Result<bool> unlink_tags(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                         std::span<const std::string> names) {
  if (ctx.tags != nullptr) return delete_item_tags(c, *ctx.tags, item_id, names, ctx.now_ms, ctx.actor);
  return delete_item_tags(c, item_id, names, ctx.now_ms, ctx.actor);
}

// A region as the last round stored it. sync_regions compares it field by field with the
// normalized new region to decide whether the comment must be replaced.
struct RegionRow {
  std::optional<std::int64_t> item_id;  // photo rows only
  std::optional<std::int64_t> comment_id;
  double x = 0, y = 0, w = 0, h = 0;
  std::string shape;
  std::string note;
  bool removed = false;
  std::int64_t updated_ms = 0;
};

// Which of the two region tables, and how its rows are keyed.
struct RegionTable {
  // True when item_id is part of the row's key: the find and mark_removed statements then take the
  // item id as one more bound value, last in order.
  bool twin = false;
  std::string_view find;
  // The insert statements of both tables take the same 14 values in the same order, and the update
  // statements the same 13, so sync_regions can bind them without asking which table it has. A
  // changed column list must keep that true for both.
  std::string_view insert;
  std::string_view update;
  std::string_view live;
  std::string_view mark_removed;
};

// Keyed by region and album without the item, so a photo that now stands for another item takes
// its region rows along: the update rewrites item_id. comment_created is a literal 1, which keeps
// the bound values equal to those of the twin table.
constexpr RegionTable kPhotoRegions{
    false,
    "SELECT item_id, comment_id, x, y, w, h, shape, note, removed, updated_ms FROM proof_regions "
    "WHERE remote_id=? AND album_id=?",
    "INSERT INTO proof_regions(remote_id,album_id,item_id,comment_id,comment_created,x,y,w,h,shape,note,author,"
    "first_seq,last_seq,removed,updated_ms) VALUES(?,?,?,?,1,?,?,?,?,?,?,?,?,?,0,?)",
    "UPDATE proof_regions SET item_id=?, comment_id=?, comment_created=1, x=?, y=?, w=?, h=?, shape=?, note=?, "
    "author=COALESCE(?, author), last_seq=MAX(last_seq, ?), removed=0, updated_ms=? "
    "WHERE remote_id=? AND album_id=?",
    "SELECT remote_id, comment_id FROM proof_regions WHERE album_id=? AND item_id=? AND removed=0",
    "UPDATE proof_regions SET removed=1, comment_id=NULL, updated_ms=? WHERE remote_id=? AND album_id=?",
};

// Keyed by the item as well, so the same region can have one row, and one comment, on each twin.
// In the update, ?1 reuses the first bound value, the item id, and so adds no parameter to the
// list shared with the photo table.
constexpr RegionTable kTwinRegions{
    true,
    "SELECT item_id, comment_id, x, y, w, h, shape, note, removed, updated_ms FROM proof_twin_regions "
    "WHERE remote_id=? AND album_id=? AND item_id=?",
    "INSERT INTO proof_twin_regions(remote_id,album_id,item_id,comment_id,x,y,w,h,shape,note,author,"
    "first_seq,last_seq,removed,updated_ms) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,0,?)",
    "UPDATE proof_twin_regions SET item_id=?, comment_id=?, x=?, y=?, w=?, h=?, shape=?, note=?, "
    "author=COALESCE(?, author), last_seq=MAX(last_seq, ?), removed=0, updated_ms=? "
    "WHERE remote_id=? AND album_id=? AND item_id=?1",
    "SELECT remote_id, comment_id FROM proof_twin_regions WHERE album_id=? AND item_id=? AND removed=0",
    "UPDATE proof_twin_regions SET removed=1, comment_id=NULL, updated_ms=? WHERE remote_id=? AND album_id=? "
    "AND item_id=?",
};

// A region id is the service's, and the photo table is keyed by it alone:
// a row of another album with the same id must neither be changed nor make
// this round's insert fail.
Result<bool> region_held_elsewhere(db::Connection& c, std::string_view remote_id, std::int64_t album_id) {
  // Both tables are searched whichever one is being synced. The numbered parameters let two bound
  // values serve both halves of the union.
  auto st =
      TRY(c.prepare_cached("SELECT 1 FROM proof_regions WHERE remote_id=?1 AND album_id<>?2 "
                           "UNION ALL SELECT 1 FROM proof_twin_regions WHERE remote_id=?1 AND album_id<>?2 LIMIT 1"));
  TRY_VOID(st.bind_args(remote_id, album_id));
  auto row = TRY(st.query_optional([](db::Row) -> Result<int> { return 1; }));
  return row.has_value();
}

// Reads the columns by position, so the find statements of both tables must keep the same column
// order. For twin rows item_id is part of the search, for photo rows it is only read back and may
// differ from the item_id given.
Result<std::optional<RegionRow>> find_region(db::Connection& c, const RegionTable& t, std::string_view remote_id,
                                             std::int64_t album_id, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached(t.find));
  if (t.twin)
    TRY_VOID(st.bind_args(remote_id, album_id, item_id));
  else
    TRY_VOID(st.bind_args(remote_id, album_id));
  return st.query_optional([](db::Row r) -> Result<RegionRow> {
    RegionRow row;
    row.item_id = TRY(r.opt_i64(0));
    row.comment_id = TRY(r.opt_i64(1));
    row.x = TRY(r.f64(2));
    row.y = TRY(r.f64(3));
    row.w = TRY(r.f64(4));
    row.h = TRY(r.f64(5));
    row.shape = TRY(r.text(6));
    row.note = TRY(r.text(7));
    row.removed = TRY(r.flag(8));
    row.updated_ms = TRY(r.i64(9));
    return row;
  });
}

// Makes the stored regions of one item match the list sent: new ids are inserted, known ones
// updated, and live rows absent from the list marked removed. The list is therefore the full set,
// and an empty one removes every live region of the item. Returns true when a comment was added or
// replaced or a row was marked removed.
Result<bool> sync_regions(db::Connection& c, const RegionTable& t, const ProofApplyContext& ctx, std::int64_t item_id,
                          std::span<const ProofRegion> regions, ProofChanged& changed) {
  bool any = false;
  std::unordered_set<std::string> seen;
  for (const ProofRegion& region : regions) {
    if (region.id.empty()) continue;
    if (TRY(region_held_elsewhere(c, region.id, ctx.album_id))) {
      diag::warn(fmt::format("proof: region of another album skipped album={} region={}", ctx.album_id,
                             json::debug_quoted(region.id)));
      continue;
    }
    // Noted before any write, so that the removal pass below spares this region whichever branch
    // handles it.
    seen.insert(region.id);
    const ClientRegion n = normalize_client_region(region);
    const RegionBox box{n.x, n.y, n.w, n.h};
    const auto row = TRY(find_region(c, t, region.id, ctx.album_id, item_id));
    if (!row) {
      const std::int64_t comment = TRY(insert_proof_comment(c, item_id, n.note, box, ctx.now_ms, ctx.actor));
      auto st = TRY(c.prepare_cached(t.insert));
      TRY(st.execute(region.id, ctx.album_id, item_id, comment, n.x, n.y, n.w, n.h, n.shape, n.note, n.author, ctx.seq,
                     ctx.seq, ctx.now_ms));
      ++changed.regionsAdded;
      any = true;
      continue;
    }
    // Exact comparison of doubles works because both sides went through
    // normalize_region_coordinate. A removed row counts as changed, so a region that comes back
    // gets a new comment, and so does a photo region whose row belongs to another item.
    const bool unchanged = (t.twin || row->item_id == item_id) && row->x == n.x && row->y == n.y && row->w == n.w &&
                           row->h == n.h && !row->removed && row->shape == n.shape && row->note == n.note;
    // An unchanged region keeps its comment id without a check that the comment still exists, so a
    // comment the studio deleted does not return until the client changes the region.
    std::optional<std::int64_t> comment = row->comment_id;
    if (!unchanged) {
      // The comment is replaced rather than edited. delete_proof_comment looks up the owning item
      // itself, so this also works when the old comment sits on the item the photo stood for
      // before.
      if (TRY(proof_comment_exists(c, comment))) TRY(delete_proof_comment(c, *comment, ctx.now_ms, ctx.actor));
      comment = TRY(insert_proof_comment(c, item_id, n.note, box, ctx.now_ms, ctx.actor));
      ++changed.regionsUpdated;
      any = true;
    }
    // Runs for unchanged regions too, to raise last_seq and take a newly known author. updated_ms
    // then keeps its old value, and neither the counters nor the result report a change.
    auto st = TRY(c.prepare_cached(t.update));
    TRY(st.execute(item_id, comment, n.x, n.y, n.w, n.h, n.shape, n.note, n.author, ctx.seq,
                   unchanged ? row->updated_ms : ctx.now_ms, region.id, ctx.album_id));
  }

  // Collected in full first, because the loop below updates the same table that this query reads.
  std::vector<RegionCommentRow> live;
  {
    auto st = TRY(c.prepare_cached(t.live));
    TRY_VOID(st.bind_args(ctx.album_id, item_id));
    live = TRY(collect_rows(st, next_region_comment_row));
  }
  for (const RegionCommentRow& row : live) {
    if (seen.contains(row.remote_id)) continue;
    // The row stays as a removed one with its comment id cleared. If the same region id is sent
    // again, find_region still finds it and it is updated instead of inserted.
    if (row.comment_id) TRY(delete_proof_comment(c, *row.comment_id, ctx.now_ms, ctx.actor));
    auto st = TRY(c.prepare_cached(t.mark_removed));
    if (t.twin)
      TRY(st.execute(ctx.now_ms, row.remote_id, ctx.album_id, item_id));
    else
      TRY(st.execute(ctx.now_ms, row.remote_id, ctx.album_id));
    ++changed.regionsRemoved;
    any = true;
  }
  return any;
}

// Counts distinct lookup keys, not link rows, since item_tag_names returns a set.
Result<std::size_t> tag_count(db::Connection& c, std::int64_t item_id) {
  return TRY(item_tag_names(c, item_id)).size();
}

}  // namespace

// Any policy text other than exactly "client_wins" means that the studio wins.
ProofApplyPolicy proof_apply_policy(const ProofSettings& settings) {
  return ProofApplyPolicy{.client_wins = settings.conflict_policy == "client_wins",
                          .apply_rating = settings.apply_rating};
}

// Both parts are sanitized, and an empty title becomes "album". Title "Spring" with client "Guest"
// gives "proof:Spring (Guest)"; without a usable client name it is "proof:Spring".
std::string proof_actor_label(std::string_view album_title, const std::optional<std::string>& client_name) {
  std::string title = sanitize_client_text(album_title, false);
  if (title.empty()) title = "album";
  std::string client = client_name ? sanitize_client_text(*client_name, false) : std::string();
  if (client.empty()) return "proof:" + title;
  return "proof:" + title + " (" + client + ")";
}

// Prefix "p." gives "p.base_rating, p.applied_rating" and so on. The prefix goes into the SQL as
// it is, so it must come from code and not from data. Code that reads these columns by position
// depends on the order here.
std::string applied_state_columns(std::string_view prefix) {
  static constexpr std::string_view kColumns[] = {"base_rating",   "applied_rating",    "applied_picked",
                                                  "applied_label", "applied_tags_json", "note_comment_id",
                                                  "applied_note"};
  std::string out;
  for (std::string_view col : kColumns) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += col;
  }
  return out;
}

// Collects lookup keys from album.permissions.tags, cleaned the same way as the tags in a result,
// so that the two compare equal. A missing level or a non-array gives an empty set, and
// apply_result_to_item then drops every client tag.
std::unordered_set<std::string> album_client_tags(const json::Value& settings) {
  std::unordered_set<std::string> out;
  const json::Value* album = settings.find("album");
  const json::Value* permissions = album ? album->find("permissions") : nullptr;
  const json::Value* tags = permissions ? permissions->find("tags") : nullptr;
  if (tags == nullptr || !tags->is_array()) return out;
  for (const json::Value& tag : tags->as_array()) {
    const json::Value* name = tag.find("name");
    if (name == nullptr || !name->is_string()) continue;
    std::string clean = sanitize_client_text(name->as_string(), false);
    if (!clean.empty()) out.insert(tag_lookup_key(clean));
  }
  return out;
}

// Clamps to 0..1 and rounds to four decimals: 0.123456 becomes 1234.56, then 1235, then 0.1235.
// NaN and both infinities become 0, so infinity does not clamp to 1. A repeated value gives the
// same double, which the comparison in sync_regions needs.
double normalize_region_coordinate(double v) {
  if (!std::isfinite(v)) return 0;
  return std::round(std::clamp(v, 0.0, 1.0) * 10000.0) / 10000.0;
}

// A shape other than "rect" becomes "ellipse". An author whose name is absent or empty after
// cleaning stays unset, and the update statements then keep the author already stored.
ClientRegion normalize_client_region(const ProofRegion& region) {
  ClientRegion out;
  out.note = sanitize_client_text(region.note, true);
  out.shape = region.shape == "rect" ? "rect" : "ellipse";
  out.x = normalize_region_coordinate(region.x);
  out.y = normalize_region_coordinate(region.y);
  out.w = normalize_region_coordinate(region.w);
  out.h = normalize_region_coordinate(region.h);
  if (region.createdBy.displayName) {
    std::string author = sanitize_client_text(*region.createdBy.displayName, false);
    if (!author.empty()) out.author = std::move(author);
  }
  return out;
}

// Writes the value and its event but does not read the old rating, so the caller must pass the
// item's real current one as from. Both statements belong in one transaction, or the history could
// disagree with the item.
Status set_item_rating_from_proof(db::Connection& c, std::int64_t item_id, std::int64_t from, std::int64_t to,
                                  std::int64_t at_ms, std::string_view actor) {
  auto st = TRY(c.prepare_cached("UPDATE items SET rating=? WHERE id=?"));
  TRY(st.execute(to, item_id));
  return append_item_event(c, item_id, "rating", json::to_json(RatingChange{from, to}, 32), at_ms, actor);
}

// An empty to stores NULL and so clears the label. As with the rating, from is trusted to be the
// item's current label.
Status set_item_label_from_proof(db::Connection& c, std::int64_t item_id, const std::optional<std::string>& from,
                                 const std::optional<std::string>& to, std::int64_t at_ms, std::string_view actor) {
  auto st = TRY(c.prepare_cached("UPDATE items SET label=? WHERE id=?"));
  TRY(st.execute(to, item_id));
  return append_item_event(c, item_id, "label", json::to_json(TextChange{from, to}, 48), at_ms, actor);
}

// Returns lookup keys, not the stored spellings, so test membership with tag_lookup_key and do not
// show the results to a user.
Result<std::unordered_set<std::string>> item_tag_names(db::Connection& c, std::int64_t item_id) {
  auto st = TRY(c.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=?"));
  TRY_VOID(st.bind_args(item_id));
  auto names = TRY(st.collect([](db::Row r) -> Result<std::string> { return tag_lookup_key(TRY(r.text_view(0))); }));
  return std::unordered_set<std::string>(names.begin(), names.end());
}

// Answers an item only when exactly one present, untrashed item has the hash. LIMIT 2 is enough to
// tell one from several; with two copies there is no ground to choose, and the result is empty as
// if none were found.
Result<std::optional<std::int64_t>> find_items_by_quick_hash(db::Connection& c, std::string_view quick_hash) {
  if (quick_hash.empty()) return std::optional<std::int64_t>();
  auto st =
      TRY(c.prepare_cached("SELECT id FROM items WHERE quick_hash=? AND missing=0 AND trashed_at_ms IS NULL LIMIT 2"));
  TRY_VOID(st.bind_args(quick_hash));
  auto ids = TRY(collect_rows(st, next_id_row));
  if (ids.size() != 1) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(ids.front());
}

// Decides whether a photo stays with its item or moves to the one that now holds the same content.
// Say the photo was sent with hash B and item 7 now has hash A: if item 9 alone has B, the answer
// is Rematch to 9 with old item 7; if no item or several have B, it stays on 7 with hash_changed
// set.
Result<ProofResolution> resolve_photo_item(db::Connection& c, std::optional<std::int64_t> item_id,
                                           std::string_view quick_hash) {
  using K = ProofResolution::Kind;
  auto search_elsewhere = [&](std::optional<std::int64_t> old) -> Result<ProofResolution> {
    auto found = TRY(find_items_by_quick_hash(c, quick_hash));
    if (!found) return ProofResolution{};
    return ProofResolution{.kind = K::Rematch, .item_id = *found, .old_item_id = old};
  };
  if (!item_id) return search_elsewhere(std::nullopt);
  struct Current {
    std::optional<std::string> hash;
    bool missing = false;
  };
  auto st = TRY(c.prepare_cached("SELECT quick_hash, missing<>0 FROM items WHERE id=?"));
  TRY_VOID(st.bind_args(*item_id));
  auto cur = TRY(st.query_optional([](db::Row r) -> Result<Current> {
    return Current{TRY(r.opt_text(0)), TRY(r.flag(1))};
  }));
  if (!cur) return search_elsewhere(item_id);
  const ProofResolution keep{.kind = K::Keep, .item_id = *item_id};
  // An item without a stored hash counts as matching, since nothing speaks against it.
  const bool matches = !cur->hash || *cur->hash == quick_hash;
  if (matches && !cur->missing) return keep;
  // Without a hash for the photo there is nothing to compare or to search by, so an item that is
  // present is kept.
  if (!matches && quick_hash.empty() && !cur->missing) return keep;
  const bool fallback = !matches && !quick_hash.empty();
  auto found = TRY(find_items_by_quick_hash(c, quick_hash));
  if (found && *found != *item_id)
    return ProofResolution{.kind = K::Rematch, .item_id = *found, .old_item_id = item_id};
  if (found) return keep;
  // No single other copy was found, so the photo stays where it was, even on a missing item.
  // hash_changed is set only for a real difference between two known hashes, not for an item that
  // is merely missing.
  ProofResolution flagged = keep;
  flagged.hash_changed = fallback;
  return flagged;
}

// The text is trimmed and cut to kProofCommentChars, and an empty one is replaced by the fallback,
// so a region drawn without a note still gets a readable comment. Without a box all four
// coordinates are NULL.
Result<std::int64_t> insert_proof_comment(db::Connection& c, std::int64_t item_id, std::string_view text,
                                          std::optional<RegionBox> box, std::int64_t at_ms, std::string_view actor) {
  std::string body = collect_first_chars(trim_unicode_white_space(text), kProofCommentChars);
  if (body.empty()) body = kRegionCommentFallback;
  auto st = TRY(
      c.prepare_cached("INSERT INTO comments(item_id,text,x,y,w,h,created_ms,source) VALUES(?,?,?,?,?,?,?,'proof')"));
  if (box)
    TRY(st.execute(item_id, body, box->x, box->y, box->w, box->h, at_ms));
  else
    TRY(st.execute(item_id, body, nullptr, nullptr, nullptr, nullptr, at_ms));
  // Read straight after the insert, since a later insert on this connection, such as one for the
  // event, would replace the value.
  const std::int64_t id = c.last_insert_rowid();
  TRY_VOID(refresh_item_search_row(c, item_id));
  TRY_VOID(append_item_event(c, item_id, "comment_added", json::to_json(CommentChange{id, body}, 64 + body.size()),
                             at_ms, actor));
  return id;
}

// Returns false, not an error, when the comment is already gone. It does not look at the comment's
// source, so callers must pass only ids that proofing stored for its own comments.
Result<bool> delete_proof_comment(db::Connection& c, std::int64_t comment_id, std::int64_t at_ms,
                                  std::string_view actor) {
  // The item must be read before the delete, as the search row and the event still need it when
  // the comment row is gone.
  auto find = TRY(c.prepare_cached("SELECT item_id FROM comments WHERE id=?"));
  TRY_VOID(find.bind_args(comment_id));
  auto item = TRY(find.query_optional([](db::Row r) { return r.i64(0); }));
  if (!item) return false;
  auto del = TRY(c.prepare_cached("DELETE FROM comments WHERE id=?"));
  TRY(del.execute(comment_id));
  TRY_VOID(refresh_item_search_row(c, *item));
  TRY_VOID(append_item_event(c, *item, "comment_deleted", json::to_json(CommentChange{comment_id, std::nullopt}, 32),
                             at_ms, actor));
  return true;
}

// An unset id answers false, so a true result also tells the caller that the optional may be
// dereferenced.
Result<bool> proof_comment_exists(db::Connection& c, std::optional<std::int64_t> comment_id) {
  if (!comment_id) return false;
  auto st = TRY(c.prepare_cached("SELECT 1 FROM comments WHERE id=?"));
  TRY_VOID(st.bind_args(*comment_id));
  auto row = TRY(st.query_optional([](db::Row) -> Result<int> { return 1; }));
  return row.has_value();
}

Result<bool> sync_photo_regions(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                                std::span<const ProofRegion> regions, ProofChanged& changed) {
  return sync_regions(c, kPhotoRegions, ctx, item_id, regions, changed);
}

Result<bool> sync_twin_regions(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                               std::span<const ProofRegion> regions, ProofChanged& changed) {
  return sync_regions(c, kTwinRegions, ctx, item_id, regions, changed);
}

// Applies one photo's result to one item and updates state to match. An error can return after
// some of the writes, with state half updated, so the caller must then roll back and drop state.
// Applying the same result again with the stored state normally changes nothing, except that an
// open rating conflict is reported again and a cleared label is set again.
Result<ProofApplyOutcome> apply_result_to_item(db::Connection& c, const ProofApplyContext& ctx, std::int64_t item_id,
                                               std::string_view display_name, ProofAppliedState& state,
                                               const ProofResultPhoto& photo, bool twin, ProofChanged& changed) {
  ProofApplyOutcome out;
  // xmp is raised only for ratings, labels and tags; notes and regions report a change without it.
  auto touch = [&](bool catalogue) {
    out.changed = true;
    out.xmp = out.xmp || catalogue;
  };
  struct Current {
    std::int64_t rating = 0;
    std::optional<std::string> label;
  };
  Current cur;
  {
    auto st = TRY(c.prepare_cached("SELECT rating, label FROM items WHERE id=?"));
    TRY_VOID(st.bind_args(item_id));
    cur = TRY(st.query_row([](db::Row r) -> Result<Current> { return Current{TRY(r.i64(0)), TRY(r.opt_text(1))}; }));
  }

  if (ctx.policy.apply_rating) {
    // base is the rating to return to when the client takes the stars back, last the one proofing
    // left on the item. With nothing stored yet both fall back to the current rating, so the first
    // round finds no conflict.
    const std::int64_t base = state.base_rating.value_or(cur.rating);
    const std::int64_t last = state.applied_rating.value_or(base);
    const std::int64_t r = std::clamp<std::int64_t>(photo.rating, 0, 5);
    const bool has = photo.rating >= 1;
    // The item still has the rating proofing left, so the client's may replace it. With base 2 and
    // a client rating of 5 the item gets 5; if the client later clears it, the target is base and
    // the item returns to 2.
    if (cur.rating == last) {
      const std::int64_t target = has ? r : base;
      if (target != cur.rating) {
        TRY_VOID(set_item_rating_from_proof(c, item_id, cur.rating, target, ctx.now_ms, ctx.actor));
        ++changed.ratings;
        touch(true);
      }
      // Stored even when nothing was written. Otherwise a later studio edit would be compared with
      // an older value.
      state.applied_rating = target;
    } else if (has && r != cur.rating) {
      // The studio changed the stars since they were sent; under studio wins
      // they stay, and the applied rating too, so the conflict shows again.
      const bool client = ctx.policy.client_wins;
      // Example: 5 was applied, the studio set 3, and the client now sends 4. Under client wins
      // the item gets 4 and applied_rating becomes 4; otherwise the item stays at 3 and
      // applied_rating at 5. A client who sends no stars, or the same 3, causes no conflict.
      out.conflict =
          ProofConflict{item_id, std::string(display_name), "rating", cur.rating, r, client ? "client" : "studio"};
      if (client) {
        TRY_VOID(set_item_rating_from_proof(c, item_id, cur.rating, r, ctx.now_ms, ctx.actor));
        ++changed.ratings;
        touch(true);
        state.applied_rating = r;
      }
    }
  }

  const bool picked = proof_photo_hearted(photo);
  const std::string picked_tag(trim_unicode_white_space(ctx.options.pickedTag));
  // With no picked tag configured the heart is only remembered. A tag configured later is thus not
  // added for photos already hearted.
  if (picked_tag.empty()) {
    // Otherwise the tag is touched only when the heart changes. If the studio takes it off a
    // hearted photo, it stays off.
    state.applied_picked = picked;
  } else if (picked && !state.applied_picked) {
    const std::string names[] = {picked_tag};
    changed.tagsAdded += TRY(link_tags(c, ctx, item_id, names));
    state.applied_picked = true;
    touch(true);
  } else if (!picked && state.applied_picked) {
    const std::string names[] = {picked_tag};
    if (TRY(unlink_tags(c, ctx, item_id, names))) {
      ++changed.tagsRemoved;
      touch(true);
    }
    state.applied_picked = false;
  }

  if (ctx.options.pickedLabel) {
    // A label the item already has is never overwritten. This looks at the item and not at
    // applied_label, so a label cleared by the studio is set again while the photo stays hearted.
    if (picked && !cur.label) {
      TRY_VOID(set_item_label_from_proof(c, item_id, std::nullopt, ctx.options.pickedLabel, ctx.now_ms, ctx.actor));
      ++changed.labels;
      touch(true);
      state.applied_label = ctx.options.pickedLabel;
    } else if (!picked && state.applied_label) {
      // Only the label proofing set is cleared. If the studio has since chosen another, that one
      // stays and proofing merely forgets its own.
      if (cur.label == state.applied_label) {
        TRY_VOID(set_item_label_from_proof(c, item_id, cur.label, std::nullopt, ctx.now_ms, ctx.actor));
        ++changed.labels;
        touch(true);
      }
      state.applied_label.reset();
    }
  }

  {
    std::vector<std::string> wanted;
    for (const std::string& tag : photo.tags) {
      std::string clean = sanitize_client_text(tag, false);
      if (clean.empty()) continue;
      if (!ctx.client_tags.contains(tag_lookup_key(clean))) {
        diag::warn(fmt::format("proof: client tag not offered by the album, dropped album={} tag={}", ctx.album_id,
                               json::debug_quoted(clean)));
        continue;
      }
      wanted.push_back(std::move(clean));
    }
    const std::string print_tag(trim_unicode_white_space(ctx.options.printTag));
    // The print tag comes from the options and not from the client, so it need not be among the
    // tags the album offers.
    if (photo.print && !print_tag.empty()) wanted.push_back(print_tag);
    wanted = normalize_tag_names(wanted);

    // Read after the picked tag was handled, so a client tag or print tag of the same name counts
    // as already on the item and is not recorded a second time as applied.
    const std::unordered_set<std::string> on_item = TRY(item_tag_names(c, item_id));
    std::unordered_map<std::string, std::string> previous;  // key -> stored form
    for (const std::string& t : state.applied_tags) previous.emplace(tag_lookup_key(t), t);
    std::unordered_set<std::string> wanted_keys;
    std::vector<std::string> applied, to_add, to_remove;
    // Example: a and b were applied before, the client now sends b and c, and the studio has put c
    // on itself. Then b stays applied, a is removed, and c is neither added nor recorded, so a
    // later round will not remove it.
    for (const std::string& t : wanted) {
      const std::string key = tag_lookup_key(t);
      wanted_keys.insert(key);
      if (auto it = previous.find(key); it != previous.end()) {
        // Keeps the spelling that was stored when the tag was applied. The tag is not linked
        // again, so one the studio took off stays off.
        applied.push_back(it->second);
      } else if (!on_item.contains(key)) {
        // A tag the studio put on itself never becomes proofing's to remove.
        to_add.push_back(t);
        applied.push_back(t);
      }
    }
    for (const std::string& t : state.applied_tags)
      if (!wanted_keys.contains(tag_lookup_key(t))) to_remove.push_back(t);
    if (!to_add.empty()) {
      const std::size_t before = on_item.size();
      TRY(link_tags(c, ctx, item_id, to_add));
      const std::size_t after = TRY(tag_count(c, item_id));
      // The guard keeps the unsigned difference from wrapping round to a huge count.
      changed.tagsAdded += after > before ? after - before : 0;
      touch(true);
    }
    if (!to_remove.empty()) {
      // Counted afresh, because on_item dates from before the additions above.
      const std::size_t before = TRY(tag_count(c, item_id));
      if (TRY(unlink_tags(c, ctx, item_id, to_remove))) {
        const std::size_t after = TRY(tag_count(c, item_id));
        changed.tagsRemoved += before > after ? before - after : 0;
        touch(true);
      }
    }
    state.applied_tags = std::move(applied);
  }

  {
    std::string note = sanitize_client_text(photo.note, true);
    // Compared with the last applied text, not with the comment, so a comment the studio edited or
    // deleted is left alone until the client changes the note.
    if (note != state.applied_note) {
      if (TRY(proof_comment_exists(c, state.note_comment_id)))
        TRY(delete_proof_comment(c, *state.note_comment_id, ctx.now_ms, ctx.actor));
      // Cleared before the insert, so an emptied note leaves no id behind.
      state.note_comment_id.reset();
      if (!note.empty())
        state.note_comment_id = TRY(insert_proof_comment(c, item_id, note, std::nullopt, ctx.now_ms, ctx.actor));
      ++changed.notes;
      state.applied_note = std::move(note);
      touch(false);
    }
  }

  // A twin must use its own table: in the photo table the row has no item in its key, and syncing
  // a twin there would pull the region and its comment away from the photo's item.
  const bool regions = twin ? TRY(sync_twin_regions(c, ctx, item_id, photo.regions, changed))
                            : TRY(sync_photo_regions(c, ctx, item_id, photo.regions, changed));
  if (regions) touch(false);
  return out;
}

}  // namespace marlun
