/*
 * Reads the stored rounds of an album and acts on what they hold. The listing compares each
 * round's snapshot with the one before it, and two small readers fetch the last report and the
 * newest revision. Conflict resolution and the heart tag migration both start from the latest
 * applied snapshot, change items and proof rows in one transaction, and ask for sidecars inside
 * it. Both return the ids of the items they really changed.
 */
#include "core/proof/round_history.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "core/database/proof_readers.hpp"
#include "core/database/sidecar_asks.hpp"
#include "core/editing/tags.hpp"
#include "core/json/writer.hpp"
#include "core/proof/album_settings.hpp"
#include "core/proof/albums.hpp"
#include "core/text/list_order.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun {

namespace {

// The migration matches and writes these names in the library's tags, so changing a text here
// leaves tags already stored under the old one unmatched.
constexpr std::string_view kHeartTag = "Kh\u00e1ch th\u1ea3 tim";
constexpr std::string_view kOldPickedTag = "Kh\u00e1ch ch\u1ecdn";
constexpr std::string_view kLikedTag = "Kh\u00e1ch th\u00edch";
constexpr std::string_view kTrimTag = "Lo\u1ea1i b\u1edbt";

// Text that does not parse gives a default value instead of an error, so one damaged snapshot does
// not fail a whole listing.
json::Value parse_or_null(std::string_view text) {
  auto v = json::parse_value(text);
  return v ? std::move(*v) : json::Value();
}

// Only a JSON true counts: an absent member, 1 or "true" does not.
bool is_true(const json::Value* v) { return v != nullptr && v->is_bool() && v->as_bool(); }

// A boolean "heart" decides alone, even when false; the two other flags count only without it. So
// heart false with picked true is no heart, while picked true by itself is one.
bool value_hearted(const json::Value& photo) {
  const json::Value* heart = photo.find("heart");
  if (heart != nullptr && heart->is_bool()) return heart->as_bool();
  return is_true(photo.find("picked")) || is_true(photo.find("liked"));
}

ProofPhotoMap photo_map(const json::Array& photos, bool (*counts)(const json::Value&)) {
  std::vector<std::pair<std::string, std::string>> refs;
  for (const json::Value& p : photos) {
    if (!p.is_object() || !counts(p)) continue;
    if (auto ref = find_photo_ref_fields(p)) refs.push_back(std::move(*ref));
  }
  ProofPhotoMap out;
  for (auto& [id, name] : sort_round_photo_refs(std::move(refs))) out.emplace_hint(out.end(), id, std::move(name));
  return out;
}

// Only these five keys pass, and only with string values, cleaned as client text. Without a device
// object the result is none; an object with no usable key gives an empty object.
std::optional<json::Value> cleaned_device(const json::Value* device) {
  if (device == nullptr || !device->is_object()) return std::nullopt;
  json::Object out;
  for (std::string_view key : {"browser", "city", "country", "kind", "os"}) {
    const json::Value* v = device->find(key);
    if (v != nullptr && v->is_string())
      out.push_back(json::Member{std::string(key), sanitize_client_text(v->as_string(), false)});
  }
  return json::Value(std::move(out));
}

// The applied round with the highest seq, or none. A newer round that was fetched but not applied
// is left out.
Result<std::optional<std::string>> latest_applied_snapshot(db::Connection& c, std::int64_t album_id) {
  auto st = TRY(c.prepare(
      "SELECT snapshot_json FROM proof_rounds WHERE album_id=? AND applied_ms IS NOT NULL ORDER BY seq DESC LIMIT 1"));
  TRY_VOID(st.bind_args(album_id));
  return st.query_optional([](db::Row r) { return r.text(0); });
}

}  // namespace

// Photos are matched by id and only reported by name, so a renamed photo is no change. Without
// another map each name counts as absent from it.
std::vector<std::string> names_absent_from(const ProofPhotoMap& map, const ProofPhotoMap* other) {
  std::vector<std::string> out;
  for (const auto& [id, name] : map)
    if (other == nullptr || !other->contains(id)) out.push_back(name);
  sort_proof_names_case_insensitive(out);
  return out;
}

Result<std::vector<ProofRoundHistoryEntry>> list_proof_rounds(LibraryDb& db, std::int64_t album_id) {
  // Rounds are walked from the oldest on, since each one's changes are measured against the round
  // before; the list is turned newest first at the end.
  auto rows = TRY(db.read([&](db::Connection& c) -> Result<std::vector<ProofRoundRow>> {
    auto st = TRY(c.prepare(
        "SELECT seq, client_name, general_note, picked_count, submitted_ms, fetched_ms, applied_ms, snapshot_json\n"
        "FROM proof_rounds WHERE album_id=? ORDER BY seq"));
    TRY_VOID(st.bind_args(album_id));
    return collect_rows(st, next_proof_round_row);
  }));
  std::vector<ProofRoundHistoryEntry> out;
  out.reserve(rows.size());
  ProofPhotoMap prev_hearts, prev_prints;
  bool first = true;
  for (const ProofRoundRow& row : rows) {
    const json::Value snap = parse_or_null(row.snapshot_json);
    ProofPhotoMap hearts, prints;
    std::int64_t notes = 0;
    const json::Value* photos = snap.find("photos");
    if (photos != nullptr && photos->is_array() && !photos->as_array().empty()) {
      hearts = photo_map(photos->as_array(), value_hearted);
      prints = photo_map(photos->as_array(), [](const json::Value& p) { return is_true(p.find("print")); });
      for (const json::Value& p : photos->as_array()) {
        const json::Value* note = p.is_object() ? p.find("note") : nullptr;
        if (note != nullptr && note->is_string() && !trim_unicode_white_space(note->as_string()).empty()) ++notes;
      }
    }
    ProofRoundHistoryEntry e;
    e.seq = row.seq;
    e.clientName = row.client_name;
    e.submittedMs = row.submitted_ms;
    e.fetchedMs = row.fetched_ms;
    e.appliedMs = row.applied_ms;
    // The stored count stands in when the snapshot yields no hearted photo, as when it cannot be
    // parsed.
    e.heartCount = hearts.empty() ? row.picked_count : static_cast<std::int64_t>(hearts.size());
    e.printCount = static_cast<std::int64_t>(prints.size());
    e.notes = notes;
    e.generalNote = row.general_note;
    // The first round has nothing to compare with, so its hearts are all added and none removed.
    // If round 1 hearts a and b and round 2 hearts b and c, round 2 adds c and removes a.
    e.added = names_absent_from(hearts, first ? nullptr : &prev_hearts);
    e.removed = first ? std::vector<std::string>{} : names_absent_from(prev_hearts, &hearts);
    e.printsAdded = names_absent_from(prints, first ? nullptr : &prev_prints);
    e.printsRemoved = first ? std::vector<std::string>{} : names_absent_from(prev_prints, &prints);
    if (const json::Value* digest = snap.find("digest");
        digest != nullptr && digest->is_string() && !digest->as_string().empty())
      e.digest = sanitize_client_text(digest->as_string(), false);
    e.device = cleaned_device(snap.find("device"));
    out.push_back(std::move(e));
    // The maps are moved away, so this must stay after their last use in the entry.
    prev_hearts = std::move(hearts);
    prev_prints = std::move(prints);
    first = false;
  }
  std::reverse(out.begin(), out.end());
  return out;
}

Result<std::optional<ProofApplyReport>> load_last_proof_report(LibraryDb& db, std::int64_t album_id) {
  // The order is by time of applying, so an older round applied again later comes first; seq only
  // breaks ties. A report that does not parse counts as no report, while a database error is
  // passed on.
  auto text = TRY(db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = TRY(c.prepare(
        "SELECT report_json FROM proof_rounds WHERE album_id=? AND report_json IS NOT NULL ORDER BY applied_ms DESC, "
        "seq DESC LIMIT 1"));
    TRY_VOID(st.bind_args(album_id));
    return st.query_optional([](db::Row r) { return r.text(0); });
  }));
  if (!text) return std::optional<ProofApplyReport>();
  auto report = deserialize_proof_apply_report(*text);
  if (!report) return std::optional<ProofApplyReport>();
  return std::optional<ProofApplyReport>(std::move(*report));
}

Result<std::int64_t> latest_round_rev(LibraryDb& db, std::int64_t album_id) {
  // Unlike latest_applied_snapshot this takes the newest round, applied or not. The result is 0
  // without a round, without a "rev", or when "rev" is not stored as an integer, such as "3" in
  // quotes.
  auto text = TRY(db.read([&](db::Connection& c) -> Result<std::optional<std::string>> {
    auto st = TRY(c.prepare("SELECT snapshot_json FROM proof_rounds WHERE album_id=? ORDER BY seq DESC LIMIT 1"));
    TRY_VOID(st.bind_args(album_id));
    return st.query_optional([](db::Row r) { return r.text(0); });
  }));
  if (!text) return std::int64_t{0};
  const json::Value snap = parse_or_null(*text);
  const json::Value* rev = snap.find("rev");
  if (rev == nullptr || (rev->kind() != json::Value::Kind::Int && rev->kind() != json::Value::Kind::UInt))
    return std::int64_t{0};
  return rev->to_i64().value_or(0);
}

// ---- Conflicts ----

Result<std::vector<std::int64_t>> resolve_proof_conflicts(LibraryDb& db, std::int64_t album_id,
                                                          const std::optional<std::vector<std::int64_t>>& item_ids,
                                                          const ProofSidecarWriter& sidecars) {
  // Settles differing ratings in the client's favour: the stars of the last applied round
  // overwrite those of the linked items and their twins, whatever the items hold now. Without an
  // applied round there is nothing to settle and the list is empty.
  const ProofAlbum album = TRY(load_proof_album(db, album_id));
  auto text = TRY(db.read([&](db::Connection& c) { return latest_applied_snapshot(c, album_id); }));
  std::vector<std::int64_t> out;
  if (!text) return out;
  auto round = proof_submission_from_json_text(*text);
  if (!round) return fail(CoreError::invalid_argument("round snapshot: " + round.error().display()));
  const std::string actor = proof_actor_label(album.title, round->client.displayName);
  std::optional<std::unordered_set<std::int64_t>> chosen;
  // No list means all photos of the album; an empty list means none of them.
  if (item_ids) chosen.emplace(item_ids->begin(), item_ids->end());

  TRY_VOID(db.write_transaction([&](db::Connection& c) -> Status {
    const std::int64_t now = proof_now_ms(db);
    auto photos_st =
        TRY(c.prepare("SELECT id, item_id, remote_id FROM proof_photos WHERE album_id=? AND item_id IS NOT NULL"));
    TRY_VOID(photos_st.bind_args(album_id));
    auto photos = TRY(collect_rows(photos_st, next_linked_proof_photo_row));
    auto twins_st =
        TRY(c.prepare("SELECT t.photo_id, t.item_id FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id "
                      "WHERE p.album_id=?"));
    TRY_VOID(twins_st.bind_args(album_id));
    std::unordered_map<std::int64_t, std::vector<std::int64_t>> twins;
    TRY(twins_st.collect([&](db::Row r) -> Result<int> {
      twins[TRY(r.i64(0))].push_back(TRY(r.i64(1)));
      return 0;
    }));
    auto rating_of = [&](std::int64_t item) -> Result<std::optional<std::int64_t>> {
      auto st = TRY(c.prepare_cached("SELECT rating FROM items WHERE id=?"));
      TRY_VOID(st.bind_args(item));
      return st.query_optional([](db::Row r) { return r.i64(0); });
    };
    for (const LinkedProofPhotoRow& p : photos) {
      const std::vector<std::int64_t>& tw = twins[p.id];
      // Choosing one member settles the whole picture: with item 5 and twins 6 and 7, asking for 6
      // alone updates all three.
      if (chosen && !chosen->contains(p.item_id) &&
          std::none_of(tw.begin(), tw.end(), [&](std::int64_t t) { return chosen->contains(t); }))
        continue;
      const ProofResultPhoto* entry = nullptr;
      for (const ProofResultPhoto& r : round->photos)
        if ((p.remote_id && r.photoId == *p.remote_id) || r.quarnItemId == p.item_id) {
          entry = &r;
          break;
        }
      // No stars from the client is not a rating of 0, so the item keeps its own.
      if (entry == nullptr || entry->rating < 1) continue;
      const std::int64_t stars = std::min<std::int64_t>(entry->rating, 5);
      if (auto old = TRY(rating_of(p.item_id))) {
        if (*old != stars) {
          TRY_VOID(set_item_rating_from_proof(c, p.item_id, *old, stars, now, actor));
          out.push_back(p.item_id);
        }
        // Stored even when the rating already agreed, so that applied_rating matches the item from
        // here on. Only a real change puts the id in the result.
        auto st = TRY(c.prepare_cached("UPDATE proof_photos SET applied_rating=? WHERE id=?"));
        TRY(st.execute(stars, p.id));
      }
      for (std::int64_t t : tw) {
        auto old = TRY(rating_of(t));
        // A twin whose item row is gone is passed over, and the others still get their stars.
        if (!old) continue;
        if (*old != stars) {
          TRY_VOID(set_item_rating_from_proof(c, t, *old, stars, now, actor));
          out.push_back(t);
        }
        auto st = TRY(c.prepare_cached("UPDATE proof_photo_twins SET applied_rating=? WHERE photo_id=? AND item_id=?"));
        TRY(st.execute(stars, p.id, t));
      }
    }
    // Asked for inside the transaction, so the requests are kept or rolled back together with the
    // ratings.
    return ask_for_sidecars(c, out);
  }));

  if (!out.empty()) {
    // This runs after the commit, so a failed write is only logged and the new ratings stay. A
    // writer handed in replaces the default, which writes nothing when the XMP settings have
    // writing off.
    auto written = sidecars ? sidecars(db, out) : [&]() -> Result<std::uint64_t> {
      const XmpSettings s = TRY(load_xmp_settings(db));
      if (!s.write) return std::uint64_t{0};
      return TRY(write_item_xmp_sidecars(db, out)).written;
    }();
    if (!written) diag::warn(fmt::format("proof: XMP write failed error={}", written.error().display()));
  }
  return out;
}

// ---- Heart tag migration ----

Result<std::vector<std::int64_t>> migrate_albums_to_heart_tag(db::Connection& c, std::int64_t now_ms) {
  // Moves each album that is not deleted from the picked and liked tags to one heart tag. The loop
  // over the albums adds the new tag and rewrites the settings; old tags come off in a second
  // pass. It is all one transaction, so an error leaves neither tags nor settings half moved.
  return db::with_transaction(c, [&]() -> Result<std::vector<std::int64_t>> {
    auto albums_st =
        TRY(c.prepare("SELECT id, title, settings_json FROM proof_albums WHERE status<>'deleted' ORDER BY id"));
    auto albums = TRY(collect_rows(albums_st, next_proof_album_settings_row));
    // A set, because an item can gain a tag, lose another and be in several albums, yet is
    // reported once.
    std::set<std::int64_t> changed;
    struct Removal {
      std::vector<std::string> tags;
      std::vector<std::int64_t> items;
      std::string actor;
    };
    std::vector<Removal> removals;
    // Read once for the run: each tag call would otherwise read every tag of the library.
    TagNameMap tags = TRY(load_tag_name_map(c));
    const std::string old_key = lowercase_text(kOldPickedTag);

    for (const ProofAlbumSettingsRow& album : albums) {
      auto parsed = json::parse_value(album.settings_json);
      if (!parsed || !parsed->is_object()) {
        diag::warn(fmt::format("proof: album settings unreadable, heart migration skipped album={}", album.id));
        continue;
      }
      json::Value settings = std::move(*parsed);
      // Albums already on hearts are passed over. The end of this loop writes the flag as true,
      // which keeps a second run from repeating the work.
      if (read_album_apply_options(settings).hearts) continue;

      std::string picked_name(kOldPickedTag);
      if (const json::Value* quarn = settings.find("quarn"); quarn != nullptr && quarn->is_object())
        if (const json::Value* tag = quarn->find("pickedTag"); tag != nullptr && tag->is_string())
          picked_name = tag->as_string();
      picked_name = std::string(trim_unicode_white_space(picked_name));
      // An absent, empty or old default name moves to kHeartTag, but a studio's own name stays the
      // target. With "Approved" the target is "Approved" and only kLikedTag is old; with no name
      // set, kOldPickedTag is old as well.
      const bool old_name = picked_name.empty() || lowercase_text(picked_name) == old_key;
      const std::string target = old_name ? std::string(kHeartTag) : picked_name;
      std::vector<std::string> old_tags{std::string(kLikedTag)};
      if (!picked_name.empty() && lowercase_text(picked_name) != lowercase_text(target))
        old_tags.push_back(picked_name);
      std::string title = sanitize_client_text(album.title, false);
      // The actor is "proof:Wedding" for an album titled Wedding, and "proof:album" when cleaning
      // leaves no title.
      const std::string actor = "proof:" + (title.empty() ? std::string("album") : title);

      auto snap_text = TRY(latest_applied_snapshot(c, album.id));
      std::optional<ProofSubmission> round;
      if (snap_text)
        if (auto r = proof_submission_from_json_text(*snap_text)) round = std::move(*r);
      // Without a readable applied round no tags are touched and only the settings change.
      if (round) {
        // The keys and pointers refer into round->photos, so round must stay unchanged while the
        // maps are in use. When an id repeats, the last entry wins.
        std::unordered_map<std::string_view, const ProofResultPhoto*> by_id;
        std::unordered_map<std::int64_t, const ProofResultPhoto*> by_item;
        for (const ProofResultPhoto& p : round->photos) {
          by_id[p.photoId] = &p;
          by_item[p.quarnItemId] = &p;
        }
        auto photos_st = TRY(c.prepare("SELECT id, item_id, remote_id FROM proof_photos WHERE album_id=?"));
        TRY_VOID(photos_st.bind_args(album.id));
        auto photos = TRY(collect_rows(photos_st, next_proof_photo_item_row));
        for (const ProofPhotoItemRow& p : photos) {
          const ProofResultPhoto* entry = nullptr;
          if (p.remote_id)
            if (auto it = by_id.find(*p.remote_id); it != by_id.end()) entry = it->second;
          // The item id is tried only when the remote id found nothing.
          if (entry == nullptr && p.item_id)
            if (auto it = by_item.find(*p.item_id); it != by_item.end()) entry = it->second;
          if (entry == nullptr || !proof_photo_hearted(*entry)) continue;
          std::vector<std::int64_t> items;
          if (p.item_id) items.push_back(*p.item_id);
          auto twins_st = TRY(c.prepare_cached("SELECT item_id FROM proof_photo_twins WHERE photo_id=?"));
          TRY_VOID(twins_st.bind_args(p.id));
          for (std::int64_t t : TRY(collect_rows(twins_st, next_id_row))) items.push_back(t);
          // One member with kTrimTag keeps the heart tag off the whole picture, twins included.
          // The applied_picked marks below are set all the same.
          bool trimmed = false;
          for (std::int64_t item : items) {
            auto st =
                TRY(c.prepare_cached("SELECT 1 FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=? AND "
                                     "t.name=? COLLATE NOCASE"));
            TRY_VOID(st.bind_args(item, kTrimTag));
            if (TRY(st.query_optional([](db::Row) -> Result<int> { return 1; }))) trimmed = true;
          }
          if (!trimmed) {
            const std::string names[] = {target};
            for (std::int64_t item : items) {
              if (!TRY(item_exists(c, item))) continue;
              const std::int64_t one[] = {item};
              if (TRY(insert_item_tags(c, tags, one, names, now_ms, actor)) > 0) changed.insert(item);
            }
          }
          TRY(c.execute("UPDATE proof_photos SET applied_picked=1 WHERE id=?", p.id));
          TRY(c.execute("UPDATE proof_photo_twins SET applied_picked=1 WHERE photo_id=?", p.id));
        }
        // This takes all linked items of the album, hearted or not, since old tags can sit on
        // either. UNION lists an item once even if it is both a photo's item and a twin.
        auto items_st =
            TRY(c.prepare("SELECT item_id FROM proof_photos WHERE album_id=?1 AND item_id IS NOT NULL\n"
                          "UNION SELECT t.item_id FROM proof_photo_twins t JOIN proof_photos p ON p.id=t.photo_id "
                          "WHERE p.album_id=?1"));
        TRY_VOID(items_st.bind_args(album.id));
        removals.push_back(Removal{old_tags, TRY(collect_album_item_ids(items_st)), actor});
      }

      json::Object& members = settings.as_object();
      auto quarn = std::find_if(members.begin(), members.end(), [](const json::Member& m) { return m.key == "quarn"; });
      if (quarn == members.end()) {
        members.push_back(json::Member{"quarn", json::Value(json::Object{})});
        // push_back may move the members, so the iterator is taken anew.
        quarn = members.end() - 1;
      } else if (!quarn->value.is_object()) {
        quarn->value = json::Value(json::Object{});
      }
      json::Object& q = quarn->value.as_object();
      // Both keys are dropped before they are added, so neither can appear twice; the other
      // members of "quarn" stay as they were.
      std::erase_if(q, [](const json::Member& m) { return m.key == "pickedTag" || m.key == "hearts"; });
      q.push_back(json::Member{"pickedTag", json::Value(target)});
      q.push_back(json::Member{"hearts", json::Value(true)});
      settings.normalize();
      json::Writer w(album.settings_json.size() + 64);
      w.value(settings);
      TRY(c.execute("UPDATE proof_albums SET settings_json=? WHERE id=?", w.take(), album.id));
    }

    // By now the hearted items of all albums have their new tag, so no item loses an old tag
    // before the new one is in place.
    for (const Removal& r : removals)
      for (std::int64_t item : r.items) {
        if (!TRY(item_exists(c, item))) continue;
        if (TRY(delete_item_tags(c, tags, item, r.tags, now_ms, r.actor))) changed.insert(item);
      }
    std::vector<std::int64_t> out(changed.begin(), changed.end());
    TRY_VOID(ask_for_sidecars(c, out));
    return out;
  });
}

Result<std::vector<std::int64_t>> migrate_album_hearts(LibraryDb& db) {
  // Uses write and not write_transaction, because the migration opens its own transaction on the
  // connection it is given.
  return db.write([&](db::Connection& c) { return migrate_albums_to_heart_tag(c, proof_now_ms(db)); });
}

}  // namespace marlun
