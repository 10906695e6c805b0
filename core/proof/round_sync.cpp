/*
 * Applies fetched client submissions to an album: the one with the highest seq changes the
 * library, the others are only stored. apply_proof_results picks that submission and fills the
 * apply context before it opens the writer transaction. Inside it the rounds are stored,
 * run_photo_stage matches album photos to results and applies them to items and twins, and the
 * round is marked applied. The report is shared by these steps, and StageResult carries the
 * touched item ids out to the sidecar write that follows the commit.
 */
#include "core/proof/round_sync.hpp"

#include <chrono>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/editing/ratings.hpp"
#include "core/editing/tags.hpp"
#include "core/json/strict.hpp"
#include "core/proof/album_settings.hpp"
#include "core/proof/albums.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun {

namespace {

// A twin item of an album photo, with its own applied state, so each twin is compared and written
// back apart from the photo's main item.
struct TwinRow {
  std::int64_t item_id = 0;
  std::string name;
  ProofAppliedState applied;
};

// The set counts an item once even when several photos or twins reach it. The sidecar list may
// hold repeats, which the caller removes before writing.
struct StageResult {
  std::set<std::int64_t> changed_items;
  std::vector<std::int64_t> sidecar_items;
};

// Stands in for a photo the submission does not mention, so such a row runs through the same steps
// with no heart, rating 0 and no tags, note or regions.
const ProofResultPhoto kNoResult{};

// Decides whether an unresolved photo is worth reporting. A rating of 0 counts as no input, and so
// does an explicit `heart` of false when nothing else is set.
bool has_client_input(const ProofResultPhoto& p) {
  return proof_photo_hearted(p) || p.print || p.rating >= 1 || !p.tags.empty() || !p.note.empty() || !p.regions.empty();
}

// A name that cleaning leaves empty becomes none, so a nameless client and one with an unusable
// name are stored and reported alike.
std::optional<std::string> cleaned_name(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  std::string clean = sanitize_client_text(*name, false);
  if (clean.empty()) return std::nullopt;
  return clean;
}

// The sort order here is also the order in which photos are applied and entered in the report; id
// breaks ties so that it stays the same between runs.
Result<std::vector<ProofPhotoRow>> read_photo_rows(db::Connection& c, std::int64_t album_id) {
  auto st = TRY(c.prepare("SELECT id, item_id, remote_id, quick_hash, file_name, " + applied_state_columns("") +
                          " FROM proof_photos WHERE album_id=? ORDER BY sort_order, id"));
  TRY_VOID(st.bind_args(album_id));
  return collect_rows(st, next_proof_photo_match_row);
}

// Groups the twins by photo row id, ascending by item id within a photo. The inner join on items
// drops twins whose item no longer exists.
Result<std::unordered_map<std::int64_t, std::vector<TwinRow>>> read_twin_rows(db::Connection& c,
                                                                              std::int64_t album_id) {
  auto st = TRY(c.prepare("SELECT t.photo_id, t.item_id, i.name, " + applied_state_columns("t.") +
                          " FROM proof_photo_twins t\n"
                          "                       JOIN proof_photos p ON p.id=t.photo_id JOIN items i ON "
                          "i.id=t.item_id\n"
                          "                      WHERE p.album_id=? ORDER BY t.photo_id, t.item_id"));
  TRY_VOID(st.bind_args(album_id));
  std::unordered_map<std::int64_t, std::vector<TwinRow>> out;
  TRY(st.collect([&](db::Row r) -> Result<int> {
    const std::int64_t photo = TRY(r.i64(0));
    // The applied state starts at column 3, behind photo_id, item_id and name; a column added
    // before it must shift this index.
    out[photo].push_back(TwinRow{TRY(r.i64(1)), TRY(r.text(2)), TRY(read_applied_state(r, 3))});
    return 0;
  }));
  return out;
}

std::string tags_text(const std::vector<std::string>& tags) { return json::to_json(tags, 16 + tags.size() * 16); }

Status run_photo_stage(db::Connection& c, const ProofApplyContext& ctx, const ProofSubmission& latest,
                       ProofApplyReport& report, StageResult& out) {
  std::vector<ProofPhotoRow> rows = TRY(read_photo_rows(c, ctx.album_id));
  auto twins = TRY(read_twin_rows(c, ctx.album_id));

  // Both maps borrow from latest.photos, which must stay unchanged while they live. When two
  // photos share a key, the last one in the submission wins.
  std::unordered_map<std::string_view, const ProofResultPhoto*> by_id;
  std::unordered_map<std::int64_t, const ProofResultPhoto*> by_item;
  for (const ProofResultPhoto& p : latest.photos) {
    by_id[p.photoId] = &p;
    by_item[p.quarnItemId] = &p;
  }
  std::unordered_set<std::string> matched;

  for (ProofPhotoRow& row : rows) {
    // The remote id decides first. The item id is tried only when the row has no remote id or the
    // submission lacks it.
    const ProofResultPhoto* found = nullptr;
    if (row.remote_id)
      if (auto it = by_id.find(*row.remote_id); it != by_id.end()) found = it->second;
    if (found == nullptr && row.item_id)
      if (auto it = by_item.find(*row.item_id); it != by_item.end()) found = it->second;
    const ProofResultPhoto& photo = found ? *found : kNoResult;

    std::string photo_id;
    // Only a result with a photo id is entered in `matched`; the closing loop reports the
    // submitted photos whose id is not there.
    if (found && !found->photoId.empty()) {
      photo_id = found->photoId;
      matched.insert(photo_id);
    } else {
      photo_id = row.remote_id.value_or("");
    }
    // A differing hash from the service is only logged and reported. The item is resolved below
    // with the library's own quick_hash.
    if (!photo.quickHash.empty() && photo.quickHash != row.quick_hash) {
      diag::warn(fmt::format("proof: server quickHash differs from Quarn's, ignored album={} photo={}", ctx.album_id,
                             json::debug_quoted(photo_id)));
      report.serverHashMismatch.push_back(photo_id);
    }
    std::vector<TwinRow> row_twins;
    if (auto it = twins.find(row.id); it != twins.end()) row_twins = std::move(it->second);

    const ProofResolution res = TRY(resolve_photo_item(c, row.item_id, row.quick_hash));
    std::optional<ProofConflict> conflict;
    if (res.kind == ProofResolution::Kind::Unresolved) {
      // A photo without an item is left out of the report when it has twins, which still receive
      // the result below, or when the client did nothing on it.
      if (row_twins.empty() && has_client_input(photo))
        report.unmatched.push_back(ProofUnmatched{photo_id, row.item_id.value_or(photo.quarnItemId), row.file_name});
    } else {
      const std::int64_t target = res.item_id;
      if (res.kind == ProofResolution::Kind::Rematch) {
        report.rematched.push_back(ProofRematch{photo_id, res.old_item_id, target, "quickHash"});
        // OR IGNORE keeps a uniqueness clash from failing the whole transaction: the row then
        // keeps its old item_id, while the result is still applied to the target.
        auto move_photo = TRY(c.prepare_cached("UPDATE OR IGNORE proof_photos SET item_id=? WHERE id=?"));
        TRY(move_photo.execute(target, row.id));
        // The album's regions follow the photo to its new item. `IS` also matches a null item_id,
        // which `=` would not.
        auto move_regions =
            TRY(c.prepare_cached("UPDATE proof_regions SET item_id=? WHERE album_id=? AND item_id IS ?"));
        TRY(move_regions.execute(target, ctx.album_id, res.old_item_id));
      }
      if (res.hash_changed) report.hashChanged.push_back(ProofHashChanged{photo_id, target, row.file_name});
      if (TRY(item_exists(c, target))) {
        const ProofApplyOutcome o =
            TRY(apply_result_to_item(c, ctx, target, row.file_name, row.applied, photo, false, report.changed));
        // The state that apply_result_to_item left in row.applied is stored for the next sync. The
        // remote id is filled in only where it is null, and an empty photo id is never stored, as
        // NULLIF turns it into null.
        auto write = TRY(c.prepare_cached(
            "UPDATE proof_photos SET applied_rating=?, applied_picked=?, applied_label=?, applied_tags_json=?, "
            "note_comment_id=?,\n                                applied_note=?, remote_id=COALESCE(remote_id, "
            "NULLIF(?, '')) WHERE id=?"));
        const ProofAppliedState& a = row.applied;
        TRY(write.execute(a.applied_rating, a.applied_picked, a.applied_label, tags_text(a.applied_tags),
                          a.note_comment_id, a.applied_note, photo_id, row.id));
        if (o.changed) out.changed_items.insert(target);
        if (o.xmp) out.sidecar_items.push_back(target);
        conflict = o.conflict;
      }
    }
    for (TwinRow& twin : row_twins) {
      if (!TRY(item_exists(c, twin.item_id))) continue;
      // A twin's changes go into a throwaway tally, so report.changed gets its detailed figures
      // from main items alone; the twin's item id still counts towards changed.items.
      ProofChanged thrown_away;
      const ProofApplyOutcome o =
          TRY(apply_result_to_item(c, ctx, twin.item_id, twin.name, twin.applied, photo, true, thrown_away));
      auto write = TRY(c.prepare_cached(
          "UPDATE proof_photo_twins SET applied_rating=?, applied_picked=?, applied_label=?, applied_tags_json=?, "
          "note_comment_id=?,\n                                applied_note=? WHERE photo_id=? AND item_id=?"));
      const ProofAppliedState& a = twin.applied;
      TRY(write.execute(a.applied_rating, a.applied_picked, a.applied_label, tags_text(a.applied_tags),
                        a.note_comment_id, a.applied_note, row.id, twin.item_id));
      if (o.changed) out.changed_items.insert(twin.item_id);
      if (o.xmp) out.sidecar_items.push_back(twin.item_id);
      // One conflict per photo is reported: the main item's if it has one, else that of the first
      // twin in item id order.
      if (!conflict) conflict = o.conflict;
    }
    if (conflict) report.conflicts.push_back(std::move(*conflict));
  }
  for (const ProofResultPhoto& p : latest.photos)
    if (!matched.contains(p.photoId)) report.unmatched.push_back(ProofUnmatched{p.photoId, p.quarnItemId, p.fileName});
  return {};
}

// Measured on the steady clock, which never runs backwards, so the cast to unsigned cannot wrap.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// The default writer. With writing switched off or no ids it reports 0 written, which is a
// success.
Result<std::uint64_t> write_sidecars_if_enabled(LibraryDb& db, std::span<const std::int64_t> ids) {
  const XmpSettings settings = TRY(load_xmp_settings(db));
  if (!settings.write || ids.empty()) return std::uint64_t{0};
  return TRY(write_item_xmp_sidecars(db, ids)).written;
}

}  // namespace

Result<ProofApplyReport> apply_proof_results(LibraryDb& db, std::int64_t album_id,
                                             std::span<const ProofSubmission> submissions,
                                             std::span<const std::string> texts, ProofApplyPolicy policy,
                                             const ProofSidecarWriter& sidecars) {
  const auto start = std::chrono::steady_clock::now();
  const ProofAlbum album = TRY(load_proof_album(db, album_id));
  ProofApplyReport report;
  report.albumLocalId = album_id;
  report.albumRemoteId = album.remote_id;
  for (const ProofSubmission& s : submissions) report.fetchedSeqs.push_back(s.seq);
  report.currency = "VND";
  // With nothing fetched the library is not written; the album must still load, or the call fails.
  if (submissions.empty()) {
    report.elapsedMs = elapsed_ms(start);
    return report;
  }

  // `>=` lets the later of equal seqs win: for seqs 4, 7, 7 the index ends at 2.
  std::size_t latest_index = 0;
  for (std::size_t i = 0; i < submissions.size(); ++i)
    if (submissions[i].seq >= submissions[latest_index].seq) latest_index = i;
  const ProofSubmission& latest = submissions[latest_index];
  ProofApplyContext ctx;
  ctx.options = read_album_apply_options(album.settings);
  // Checked before the transaction opens, so an unknown label fails the call before any round is
  // stored.
  if (ctx.options.pickedLabel && !is_known_label(*ctx.options.pickedLabel))
    return fail(CoreError::invalid_argument("unknown label " + json::debug_quoted(*ctx.options.pickedLabel)));
  ctx.client_tags = album_client_tags(album.settings);
  ctx.policy = policy;
  ctx.album_id = album_id;
  ctx.seq = latest.seq;

  const std::optional<std::string> client = cleaned_name(latest.client.displayName);
  ctx.actor = proof_actor_label(album.title, client);
  report.appliedSeq = latest.seq;
  report.client = client;
  report.submittedAt = latest.submittedAt;
  report.generalNote = sanitize_client_text(latest.generalNote, true);
  report.pickedCount = latest.pickedCount;
  report.extraCount = latest.extraCount;
  report.extraAmount = latest.extraAmount;
  if (!latest.currency.empty()) report.currency = latest.currency;
  for (const ProofResultPhoto& p : latest.photos) {
    if (!trim_unicode_white_space(p.note).empty()) ++report.notePhotos;
    if (!p.regions.empty()) ++report.regionPhotos;
  }

  // With two submissions and one text, index 0 keeps its text as received and index 1 is
  // serialized from the parsed record.
  auto snapshot_of = [&](std::size_t i) -> std::string {
    if (i < texts.size()) return texts[i];
    return proof_submission_to_json_text(submissions[i]);
  };

  StageResult stage;
  std::int64_t applied_ms = 0;
  TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
    // One time serves as fetched, applied and last sync time, and later identifies this sync's
    // mark on the round.
    const std::int64_t now = proof_now_ms(db);
    ctx.now_ms = now;
    auto insert =
        TRY(c.prepare("INSERT OR IGNORE INTO "
                      "proof_rounds(album_id,seq,client_name,general_note,picked_count,extra_count,extra_amount,"
                      "submitted_ms,fetched_ms,snapshot_json)\n                     VALUES(?,?,?,?,?,?,?,?,?,?)"));
    for (std::size_t i = 0; i < submissions.size(); ++i) {
      const ProofSubmission& s = submissions[i];
      TRY(insert.execute(album_id, s.seq, cleaned_name(s.client.displayName), sanitize_client_text(s.generalNote, true),
                         s.pickedCount, s.extraCount, s.extraAmount, s.submittedAt, now, snapshot_of(i)));
    }
    // A round fetched again keeps its first fetch time, but what it shows
    // must be what was applied, or history, conflicts and the heart
    // migration would read an older state than the library holds.
    auto refresh = TRY(c.prepare(
        "UPDATE proof_rounds SET client_name=?, general_note=?, picked_count=?, extra_count=?, extra_amount=?, "
        "submitted_ms=?, snapshot_json=? WHERE album_id=? AND seq=?"));
    TRY(refresh.execute(client, report.generalNote, latest.pickedCount, latest.extraCount, latest.extraAmount,
                        latest.submittedAt, snapshot_of(latest_index), album_id, latest.seq));

    // The map lives only inside this transaction body, so the pointer in ctx is cleared before the
    // map goes out of scope.
    TagNameMap tags = TRY(load_tag_name_map(c));
    ctx.tags = &tags;
    TRY_VOID(run_photo_stage(c, ctx, latest, report, stage));
    ctx.tags = nullptr;
    report.changed.items = stage.changed_items.size();
    // With the round: a kill before the sidecars below are written leaves them asked for.
    TRY_VOID(ask_for_sidecars(c, stage.sidecar_items));

    // MAX keeps last_seq from going back: with 9 stored, applying round 7 leaves 9.
    auto album_update = TRY(c.prepare("UPDATE proof_albums SET last_seq=MAX(last_seq,?), last_sync_ms=? WHERE id=?"));
    TRY(album_update.execute(latest.seq, now, album_id));
    // Marked applied in the same transaction: a kill after the commit must
    // not leave the library changed by a round that reads as unapplied.
    report.elapsedMs = elapsed_ms(start);
    // This stored report has no sidecar count yet; the update after the commit replaces it.
    auto mark = TRY(c.prepare("UPDATE proof_rounds SET applied_ms=?, report_json=? WHERE album_id=? AND seq=?"));
    TRY(mark.execute(now, serialize_proof_apply_report(report), album_id, latest.seq));
    applied_ms = now;
    return {};
  }));

  std::vector<std::int64_t> ids = std::move(stage.sidecar_items);
  // std::unique drops only neighbouring repeats, hence the sort first: 5, 3, 5 becomes 3, 5.
  sort_ids_unstable(ids);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (!ids.empty()) {
    // A failed sidecar write is only logged, because the round is already committed and the
    // sidecars remain asked for.
    auto written = sidecars ? sidecars(db, ids) : write_sidecars_if_enabled(db, ids);
    if (written)
      report.xmpWritten = *written;
    else
      diag::warn(fmt::format("proof: XMP write failed error={}", written.error().display()));
  }

  report.elapsedMs = elapsed_ms(start);
  const std::string text = serialize_proof_apply_report(report);
  TRY(db.write([&](db::Connection& c) -> Result<std::int64_t> {
    // Only this sync's own mark: a later sync of the same round keeps its report.
    return c.execute("UPDATE proof_rounds SET report_json=? WHERE album_id=? AND seq=? AND applied_ms=?", text,
                     album_id, latest.seq, applied_ms);
  }));
  return report;
}

}  // namespace marlun
