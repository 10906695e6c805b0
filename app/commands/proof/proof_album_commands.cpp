/*
 * Carries the commands for one album from its creation to its deletion, with the library database,
 * the credential store and the proofing server kept in step. Creation claims the single job slot,
 * writes the album and its code, then hands the claim to the upload job; each failure before that
 * hand-over releases the slot. Commands that use a remote id first compare the album's server with
 * the paired one. Where both sides change, the server is asked first and the library follows its
 * answer.
 */
#include "app/commands/proof/proof_album_commands.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "app/commands/items/item_services.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_frame.hpp"
#include "app/commands/proof/publish_start.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/services.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/diag.hpp"
#include "core/database/items.hpp"
#include "core/proof/album_settings.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/planning.hpp"
#include "core/proof/round_history.hpp"
#include "core/text/text_util.hpp"
#include "core/xmp/xmp_settings.hpp"

namespace marlun::app {

namespace {

constexpr std::string_view kProofTarget = "marlun_quarn_lib::proof";

// A warning of the proof workers; `album` names the album it is about, when it is about one.
void log_line(std::string_view text, std::optional<std::int64_t> album = std::nullopt) {
  if (album)
    diag::warn(fmt::format("{}: proof: {} album={}", kProofTarget, text, *album));
  else
    diag::warn(fmt::format("{}: proof: {}", kProofTarget, text));
}

std::unexpected<Refusal> refuse_cloud(const cloud::CloudError& e) { return refuse(e.display()); }

// The pairing, and the album on the paired server: a remote id must never
// reach another server than the one it was made on.
CommandResult<PairedProof> paired_for_album(CallContext& ctx, const ProofAlbum& album) {
  PairedProof paired = TRY(paired_proof(ctx));
  // The check answers a refusal text when the servers differ and nothing when they match.
  if (auto other = check_album_server(paired.pairing, album.server_url)) return refuse(std::move(*other));
  return paired;
}

// Names the running job's album once it exists; the slot was claimed first.
void name_claimed_job(Proof& proof, std::int64_t album_id) {
  // The job may be gone by now, so its presence is tested under the same lock that guards the
  // write.
  std::lock_guard lock(proof.job_mutex);
  if (proof.job) proof.job->album_id = album_id;
}

// Stores the new album's code; on any failure the album goes again.
CommandResult<void> store_album_access_code(CallContext& ctx, Proof& proof, const LibrarySession& session,
                                            std::int64_t album_id, const std::string& code) {
  // The result of the clean-up is ignored so that the caller hears the first error, the one that
  // stopped the storing.
  auto fail = [&](std::string text) -> CommandResult<void> {
    (void)delete_local_proof_album(session.db(), album_id);
    return refuse(std::move(text));
  };
  auto album = load_proof_album(session.db(), album_id);
  if (!album) return fail(album.error().display());
  const auto& setup = ctx.services().cloud;
  if (!setup) return fail(cloud::CloudError::credential_store("no credential store").display());
  // The key is built from the session key, the album id and its creation time, which is why the
  // album is loaded first. proof_delete_album builds it from the same three values and must keep
  // doing so to find the code.
  auto written =
      write_access_code_secret(proof, *setup, access_code_key(session.key(), album_id, album->created_ms), code);
  if (!written) return fail(written.error().display());
  return {};
}

}  // namespace

// Shape and size together reach at most 40 + 10 = 50, so one more star, worth 100, outweighs both.
// A 6000 x 4000 photo with 4 stars has the ratio 1.5 and 24 megapixels: 400 + 40 + 8 = 448. A
// portrait photo gets nothing for shape, a square one 30.
std::optional<std::int64_t> cover_score(const CoverCandidate& c) {
  if (c.width <= 0 || c.height <= 0) return std::nullopt;
  // Ratings outside 0 to 5 are pulled in, so a negative one counts as no stars and the score never
  // drops below 0.
  const std::int64_t stars = 100 * std::clamp<std::int64_t>(c.rating, 0, 5);
  // The sides are multiplied as doubles, where large values can't overflow as an integer product
  // could.
  const double w = static_cast<double>(c.width);
  const double h = static_cast<double>(c.height);
  std::int64_t shape = 0;
  if (w >= h) {
    const double ratio = w / h;
    shape = ratio >= 1.3 && ratio <= 1.8 ? 40 : 30;
  }
  const double megapixels = std::min(w * h / 1'000'000.0, 30.0);
  const auto size = static_cast<std::int64_t>(megapixels / 30.0 * 10.0);
  return stars + shape + size;
}

bool create_album_smart_folders(LibraryDb& db, std::int64_t album_id) {
  auto made = set_album_smart_group(db, album_id, default_album_folder_names());
  if (!made) {
    log_line(fmt::format("thư mục thông minh của album: {}", made.error().display()), album_id);
    return false;
  }
  // An empty answer is a success that made no new group; proof_migrate_hearts must not count it as
  // a change.
  return made->has_value();
}

bool move_heart_tag(LibraryDb& db, XmpServices* xmp) {
  auto changed = migrate_album_hearts(db);
  if (!changed) {
    log_line(fmt::format("chuyển tag tim: {}", changed.error().display()));
    return false;
  }
  // With no item changed there is no sidecar to write, so the XMP settings are not even read.
  if (changed->empty()) return false;
  auto settings = load_xmp_settings(db);
  if (!settings) {
    log_line(fmt::format("XMP sau chuyển tag tim: {}", settings.error().display()));
  } else if (settings->write) {
    if (xmp == nullptr) {
      log_line(fmt::format("XMP sau chuyển tag tim: {}", not_available_yet("XMP sidecar writer")));
    } else if (auto w = xmp->write_item_xmp_sidecars(db, *changed); !w) {
      log_line(fmt::format("XMP sau chuyển tag tim: {}", w.error().display()));
    }
  }
  // Still true after a sidecar failure: the hearts have moved in the database, and the caller has
  // to announce that.
  return true;
}

CommandResult<std::int64_t> proof_create_album(CallContext& ctx, const ProofCreateAlbumArgs& args) {
  // Input is checked before the session or the pairing is touched, so a bad request leaves nothing
  // to undo.
  if (auto code = validate_album_input(args.req, args.ids)) return refuse(std::string(*code));
  Proof* proof = TRY(proof_of(ctx));
  SessionHandle session = TRY(ctx.session());
  PairedProof paired = TRY(paired_proof(ctx));
  // The slot is claimed before anything is made, so a job that starts
  // meanwhile refuses this call instead of leaving a draft behind.
  auto claimed = claim_proof_job(*proof, 0);
  if (!claimed) return refuse(std::move(claimed.error()));
  // The access code comes back apart from the document: the document goes into the album row, the
  // code into the credential store.
  AlbumSettingsDocument settings = build_album_settings_json(args.req);
  const std::string title(trim_unicode_white_space(args.req.album.title));
  auto created = create_proof_album(session->db(), paired.pairing.server_url, title, settings.document, args.ids);
  if (!created) {
    // Each way out between the claim and the start of the job has to clear the slot, or later jobs
    // would find it taken.
    clear_proof_job(*proof);
    return refuse(created.error());
  }
  const std::int64_t album_id = *created;
  if (settings.access_code) {
    auto stored = store_album_access_code(ctx, *proof, *session, album_id, *settings.access_code);
    // Wiped before the result is looked at, so the code is gone from this copy on success and on
    // failure.
    wipe_string(*settings.access_code);
    if (!stored) {
      clear_proof_job(*proof);
      return std::unexpected(std::move(stored.error()));
    }
  }
  (void)create_album_smart_folders(session->db(), album_id);
  // Failed smart folders are only logged and don't stop the album; proof_migrate_hearts tries them
  // again for albums without a group.
  name_claimed_job(*proof, album_id);
  emit_library_changed(ctx.app(), session);
  // The claim moves into the job here, so this function no longer clears the slot, not even when
  // the start is refused.
  auto started = start_claimed_proof_upload_job(ctx.app(), session, album_id, std::move(*claimed));
  if (!started) return refuse(std::move(started.error()));
  return album_id;
}

CommandResult<Null> proof_retry_failed(CallContext& ctx, const ProofAlbumIdArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // Only the test matters: a device without a pairing is refused before a job is started, and the
  // pairing itself is dropped.
  TRY(paired_proof(ctx));
  auto started = spawn_proof_upload_job(ctx.app(), session, args.album_id);
  if (!started) return refuse(std::move(started.error()));
  return Null{};
}

// Answers the same whether or not there was a job to cancel.
CommandResult<Null> proof_cancel(CallContext& ctx, const NoArgs&) {
  Proof* proof = TRY(proof_of(ctx));
  (void)cancel_proof_job(*proof);
  return Null{};
}

CommandResult<std::optional<std::string>> proof_delete_album(CallContext& ctx, const ProofAlbumIdArgs& args) {
  Proof* proof = TRY(proof_of(ctx));
  SessionHandle session = TRY(ctx.session());
  // With no job running the left side is empty, which never equals an id, so the deletion goes on.
  if (busy_proof_album(*proof) == args.album_id) return refuse("proof-busy");
  const ProofAlbum album = TRY(load_proof_album(session->db(), args.album_id));
  std::optional<std::string> note;
  // An album that never reached the server needs no pairing and can be deleted on an unpaired
  // device.
  if (album.remote_id) {
    PairedProof paired = TRY(paired_proof(ctx));
    if (check_album_server(paired.pairing, album.server_url)) {
      // Its remote id names nothing, or someone else's album, on the paired
      // server: never sent there, the album goes from here alone.
      note = "proof-deleted-here-only";
    } else {
      auto deleted = proof::proof_api_delete_album(*paired.client, *album.remote_id);
      // Already gone at the service: the local album follows.
      if (!deleted && !(deleted.error().is(cloud::CloudError::Kind::ProofServer) && deleted.error().status() == 404))
        return refuse_cloud(deleted.error());
    }
  }
  TRY_VOID(delete_local_proof_album(session->db(), args.album_id));
  if (const auto& setup = ctx.services().cloud) {
    // Writing none removes the code. The key comes from the album loaded above, since its row is
    // already deleted.
    auto removed = write_access_code_secret(*proof, *setup, access_code_key(session->key(), album.id, album.created_ms),
                                            std::nullopt);
    if (!removed) return refuse_cloud(removed.error());
  }
  return note;
}

CommandResult<std::string> proof_publish(CallContext& ctx, const ProofPublishArgs& args) {
  // Comes first so that an unpaired device hears of the pairing before anything about the album.
  // paired_for_album asks again below because it needs the loaded album's server.
  TRY(paired_proof(ctx));
  SessionHandle session = TRY(ctx.session());
  const ProofAlbum album = TRY(load_proof_album(session->db(), args.album_id));
  if (!album.remote_id) return refuse("proof-not-created");
  PairedProof paired = TRY(paired_for_album(ctx, album));
  auto published = proof::proof_api_publish_album(*paired.client, *album.remote_id, args.force);
  if (!published) {
    if (published.error().is(cloud::CloudError::Kind::UntrustedAddress)) return refuse("proof-untrusted-url");
    return refuse(proof_error_code(published.error()));
  }
  // The address in the server's answer is not passed on as it stands: it is checked against the
  // album's own server and, when known, its slug. The album is marked published only after this
  // check.
  auto link = proof::validate_guest_link(album.server_url, published->url,
                                         album.slug ? std::optional<std::string_view>(*album.slug) : std::nullopt);
  if (!link) return refuse("proof-untrusted-url");
  TRY_VOID(set_proof_album_status(session->db(), album.id, "published"));
  return std::move(*link);
}

CommandResult<std::int64_t> proof_set_print_limit(CallContext& ctx, const ProofPrintLimitArgs& args) {
  if (args.limit < 0 || args.limit > kMaxPrintLimit) return refuse("proof-print-limit");
  SessionHandle session = TRY(ctx.session());
  const ProofAlbum album = TRY(load_proof_album(session->db(), args.album_id));
  if (!album.remote_id) return refuse("proof-not-created");
  PairedProof paired = TRY(paired_for_album(ctx, album));
  proof::AlbumPatch patch;
  patch.print_limit = args.limit;
  auto updated = proof::proof_api_update_album(*paired.client, *album.remote_id, patch);
  if (!updated) return refuse_cloud(updated.error());
  // The library and the caller get the value the server answered, not the one asked for, so all
  // three agree.
  const std::int64_t stored = updated->print_limit;
  TRY_VOID(set_album_print_limit(session->db(), album.id, stored));
  (void)emit<ProofEvents, "proof-albums-changed">(ctx.app());
  return stored;
}

CommandResult<std::optional<std::int64_t>> proof_suggest_cover(CallContext& ctx, const ProofSuggestCoverArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  // A set makes the lookups below quick and lets duplicate ids count once.
  const std::set<std::int64_t> wanted(args.ids.begin(), args.ids.end());
  if (wanted.empty()) return std::optional<std::int64_t>();
  const std::vector<PlannedPhoto> photos = TRY(plan_proof_photos(db, args.ids));
  std::optional<std::int64_t> best;
  // Starts below the lowest score, so a photo that scores 0 can still be proposed.
  std::int64_t best_score = -1;
  // Planned photos past the first 5000 are not looked at, which bounds the row reads.
  const std::size_t n = std::min(photos.size(), kMaxCoverEntries);
  for (std::size_t i = 0; i < n; ++i) {
    const PlannedPhoto& photo = photos[i];
    std::optional<std::int64_t> id;
    // The primary is taken when it was chosen itself, otherwise the first companion that was; a
    // photo with neither is skipped.
    if (wanted.contains(photo.primary.id)) {
      id = photo.primary.id;
    } else {
      for (const auto& twin : photo.companions)
        if (wanted.contains(twin.id)) {
          id = twin.id;
          break;
        }
    }
    if (!id) continue;
    const std::optional<ItemRow> row = TRY(get_item_row(db, *id));
    // An item that is missing, trashed, has a duration or is itself a companion can't become the
    // cover.
    if (!row || row->missing || row->trashed || row->duration_ms || row->companion_of) continue;
    const auto score = cover_score({row->id, row->rating, row->width.value_or(0), row->height.value_or(0)});
    // The first of equal scores stays.
    if (score && *score >= 0 && *score > best_score) {
      best_score = *score;
      best = row->id;
    }
  }
  return best;
}

CommandResult<std::uint64_t> proof_migrate_hearts(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  // The tag move adds 1 however many items it changed, and each album given a new group adds 1.
  // Moved hearts and two new groups answer 3; 0 means nothing changed and no event is sent.
  std::uint64_t count = move_heart_tag(db, ctx.services().xmp.get()) ? 1 : 0;
  const std::vector<ProofAlbum> albums = TRY(list_proof_albums(db));
  for (const ProofAlbum& album : albums)
    if (album.status != "deleted" && create_album_smart_folders(db, album.id)) ++count;
  if (count > 0) emit_library_changed(ctx.app(), session);
  return count;
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Only proof_cancel stays in the calling task, as it just signals the job. The two with
// Lib::Checked are those that take item ids from the caller.
constexpr CommandUnit kProofAlbumUnits[] = {
    COMMAND(proof_cancel, Body::InTask, Lib::Ignored),
    COMMAND(proof_create_album, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_delete_album, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_migrate_hearts, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_publish, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_retry_failed, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_set_print_limit, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_suggest_cover, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kProofAlbumCommands{CommandOwner::Proof, kProofAlbumUnits};

}  // namespace marlun::app
