// The trim of a client's hearts down to the package: the proposal, and the
// move of the chosen photos' items from the picked tag to "Loại bớt" and back.

#include <set>

#include <fmt/format.h>

#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/round_commands.hpp"
#include "app/commands/proof/trim.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/diag.hpp"
#include "core/hashes/phash.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/item_listings.hpp"
#include "core/proof/trim_items.hpp"
#include "core/xmp/sidecar_writer.hpp"

namespace marlun::app {

namespace {

// The package's included count and current tier name; both none without a
// pairing, before the album exists on the service, or while another server is
// paired (the album's id names another album there, or none).
CommandResult<std::pair<std::optional<std::int64_t>, std::optional<std::string>>> package_size(
    CallContext& ctx, const ProofAlbum& album) {
  std::pair<std::optional<std::int64_t>, std::optional<std::string>> out;
  auto paired = require_proof_pairing(ctx.app());
  // These cases are a success without a target, so the preview still lists the picked photos. A
  // fetch that fails further down is refused instead, because then a limit may exist that could
  // not be read.
  if (!paired || !album.remote_id || check_album_server(paired->pairing, album.server_url)) return out;
  auto fetched = proof::proof_api_get_album(*paired->client, *album.remote_id);
  if (!fetched) return refuse(fetched.error().display());
  const proof::Package& p = fetched->package;
  out.first = p.included_count;
  // A tier id that matches none of the package's tiers leaves the name empty while the count still
  // stands.
  if (p.tier_id)
    for (const proof::PackageTier& t : p.tiers)
      if (t.id == *p.tier_id) {
        out.second = t.name;
        break;
      }
  return out;
}

// The photo's own item, then its twins, those that still exist.
std::vector<const TrimItemFacts*> photo_items(const ProofPhoto& photo,
                                              const std::unordered_map<std::int64_t, TrimItemFacts>& facts) {
  // The pointers lead into the caller's facts map, so that map must outlive the result. Callers
  // read element 0 as the photo's representative: its own item, or the first surviving twin when
  // that item is gone.
  std::vector<const TrimItemFacts*> out;
  auto add = [&](std::int64_t id) {
    if (auto it = facts.find(id); it != facts.end()) out.push_back(&it->second);
  };
  if (photo.item_id) add(*photo.item_id);
  for (std::int64_t t : photo.twin_item_ids) add(t);
  return out;
}

bool any_tagged(const std::vector<const TrimItemFacts*>& items, std::string_view tag) {
  for (const TrimItemFacts* f : items)
    if (tag_list_contains(f->tags, tag)) return true;
  return false;
}

// Runs after the tags have moved in the database, so a failed sidecar write is logged and does not
// turn the finished move into an error.
void rewrite_sidecars(LibraryDb& db, std::span<const std::int64_t> ids, std::string_view what) {
  if (auto w = write_xmp_if_enabled(db, ids); !w)
    diag::warn("proof:", fmt::format("XMP sau {}: {}", what, w.error().display()));
}

}  // namespace

// Changes no tags: it gathers one entry per picked photo, works out the excess over the package,
// and lets build_trim_groups order the entries and mark the proposal.
CommandResult<TrimPreview> proof_trim_preview(CallContext& ctx, const ProofLibAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  const ProofAlbum album = TRY(load_proof_album(db, args.album_id));
  auto tag = read_album_trim_options(album.settings);
  if (!tag) return refuse(tag.error());
  TrimPreview out;
  out.picked_tag = *tag;
  std::tie(out.target, out.tier_name) = TRY(package_size(ctx, album));
  const std::vector<std::int64_t> noted_list = TRY(list_items_with_proof_notes(db));
  const std::set<std::int64_t> noted(noted_list.begin(), noted_list.end());
  const std::vector<ProofPhoto> photos = TRY(list_proof_photos(db, args.album_id));
  const auto facts = TRY(load_album_item_facts(db, args.album_id));
  for (const ProofPhoto& photo : photos) {
    const auto items = photo_items(photo, facts);
    if (items.empty()) continue;
    // Counted before the picked test, since a photo that was moved away normally no longer carries
    // the picked tag and would be skipped by the next line.
    if (any_tagged(items, kTrimmedTag)) ++out.trimmed;
    if (!any_tagged(items, out.picked_tag)) continue;
    TrimItem t;
    t.item_id = items[0]->id;
    t.file_name = items[0]->name;
    t.rating = items[0]->rating;
    t.liked = any_tagged(items, kLikedTag);
    // One note on any copy of the photo is enough, just as one tagged copy is enough for the like.
    for (const TrimItemFacts* f : items) t.noted = t.noted || noted.contains(f->id);
    out.items.push_back(std::move(t));
  }
  out.picked = static_cast<std::int64_t>(out.items.size());
  // With 63 picked and a target of 50, `over` becomes 13. Without a target, or within it, nothing
  // is proposed.
  if (out.target && out.picked > *out.target) out.over = out.picked - *out.target;
  std::vector<std::vector<std::int64_t>> groups;
  // Similarity only matters when something has to go, so the comparison is left out otherwise.
  if (out.over > 0 && out.picked >= 2) {
    std::vector<std::int64_t> ids;
    for (const TrimItem& t : out.items) ids.push_back(t.item_id);
    // A failed grouping is tolerated: the groups stay empty and the ranking rests on stars, notes
    // and likes.
    if (auto g = group_similar_items(db, ids, kTrimSimilarity)) groups = std::move(*g);
  }
  build_trim_groups(out.items, groups, out.over);
  return out;
}

CommandResult<std::uint64_t> proof_trim_apply(CallContext& ctx, const TrimApplyArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  const ProofAlbum album = TRY(load_proof_album(db, args.album_id));
  auto tag = read_album_trim_options(album.settings);
  if (!tag) return refuse(tag.error());
  // A set, so repeated ids in the request neither move nor count a photo twice.
  const std::set<std::int64_t> drop(args.drop_ids.begin(), args.drop_ids.end());
  const std::vector<ProofPhoto> photos = TRY(list_proof_photos(db, args.album_id));
  std::vector<std::int64_t> changes;
  std::uint64_t count = 0;
  for (const ProofPhoto& photo : photos) {
    // Naming any one copy chooses the whole photo. All its copies then move together; a copy left
    // under the picked tag would keep the photo counted as picked in the next preview.
    bool chosen = photo.item_id && drop.contains(*photo.item_id);
    for (std::int64_t t : photo.twin_item_ids) chosen = chosen || drop.contains(t);
    if (!chosen) continue;
    if (photo.item_id) changes.push_back(*photo.item_id);
    changes.insert(changes.end(), photo.twin_item_ids.begin(), photo.twin_item_ids.end());
    // Counts photos, not items: a photo with two twins adds three ids to `changes` but one here.
    ++count;
  }
  if (changes.empty()) return std::uint64_t{0};
  // The move comes first and returns on error, so sidecars are rewritten and the change is
  // announced only once the tags have moved.
  TRY_VOID(move_items_between_tags(db, changes, *tag, kTrimmedTag, SidecarAsk::Yes));
  rewrite_sidecars(db, changes, "Lọc bớt");
  emit_library_changed(ctx.app(), session);
  return count;
}

// Takes no list of photos: every surviving item of the album that carries the trimmed tag goes
// back to the picked tag, whichever trim put it there. Copies are tested one by one, so untagged
// twins stay as they are.
CommandResult<std::uint64_t> proof_trim_undo(CallContext& ctx, const ProofLibAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  const ProofAlbum album = TRY(load_proof_album(db, args.album_id));
  auto tag = read_album_trim_options(album.settings);
  if (!tag) return refuse(tag.error());
  const std::vector<ProofPhoto> photos = TRY(list_proof_photos(db, args.album_id));
  const auto facts = TRY(load_album_item_facts(db, args.album_id));
  std::vector<std::int64_t> changes;
  std::uint64_t count = 0;
  for (const ProofPhoto& photo : photos) {
    bool any = false;
    for (const TrimItemFacts* f : photo_items(photo, facts)) {
      if (!tag_list_contains(f->tags, kTrimmedTag)) continue;
      changes.push_back(f->id);
      any = true;
    }
    if (any) ++count;
  }
  if (changes.empty()) return std::uint64_t{0};
  TRY_VOID(move_items_between_tags(db, changes, kTrimmedTag, *tag, SidecarAsk::Yes));
  rewrite_sidecars(db, changes, "Hoàn tác lọc bớt");
  emit_library_changed(ctx.app(), session);
  return count;
}

}  // namespace marlun::app
