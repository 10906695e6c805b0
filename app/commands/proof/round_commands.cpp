// The album list, the results round with its history, report and conflicts,
// and the clients' notes and regions.

#include "app/commands/proof/round_commands.hpp"

#include "app/commands/proof/proof_frame.hpp"

#include <set>

#include "app/commands/proof/change_feed.hpp"
#include "app/commands/proof/heart_move.hpp"
#include "app/commands/proof/proof_events.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/json/writer.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/final_known.hpp"
#include "core/proof/item_listings.hpp"
#include "core/proof/proof_settings.hpp"
#include "core/proof/round_sync.hpp"
#include "core/proof/submissions.hpp"

namespace marlun::app {

namespace {

// Strict on type: only a JSON true counts, so "true" as text or the number 1 reads as no code. The
// first member with the key decides.
bool has_access_code(const json::Value& settings) {
  if (!settings.is_object()) return false;
  for (const json::Member& m : settings.as_object())
    if (m.key == "hasAccessCode") return m.value.is_bool() && m.value.as_bool();
  return false;
}

// Objects rebuilt with their members in key order, at every depth.
json::Value sorted(const json::Value& v) {
  if (v.is_array()) {
    json::Array out;
    for (const json::Value& e : v.as_array()) out.push_back(sorted(e));
    return json::Value(std::move(out));
  }
  if (v.is_object()) {
    json::Object out;
    for (const json::Member& m : v.as_object()) out.push_back(json::Member{m.key, sorted(m.value)});
    return json::Value(std::move(out));
  }
  return v;
}

// With a repeated key the last member wins. The result points into `v` and is valid only while `v`
// lives unchanged; null means that `v` is no object or lacks the key.
const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const json::Value* found = nullptr;
  for (const json::Member& m : v.as_object())
    if (m.key == key) found = &m.value;
  return found;
}

std::optional<std::int64_t> int_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  if (m == nullptr) return std::nullopt;
  // Integers may arrive signed or unsigned. An unsigned value above INT64_MAX, such as
  // 9223372036854775808, gives none instead of wrapping to a negative number, and so does any
  // value of another kind.
  if (m->kind() == json::Value::Kind::Int) return m->as_int();
  if (m->kind() == json::Value::Kind::UInt && m->as_uint() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(m->as_uint());
  return std::nullopt;
}

}  // namespace

// What is known of the final review of an album whose server is not the
// paired one: its last state, else what its sent finals say.
class KnownFinals {
 public:
  explicit KnownFinals(LibraryDb& db) : db_(db) {}
  // The first call loads both tables for the whole library, so a list of many albums costs two
  // reads rather than two per album.
  std::optional<KnownFinal> of(std::int64_t album_id) {
    if (!loaded_) load();
    if (auto it = states_.find(album_id); it != states_.end()) {
      auto state = json::decode_text_order<KnownFinal>(it->second);
      // A state that decodes has the last word: in any phase but "final" the answer is none, even
      // when sent finals exist. Only a state that does not decode falls through to the sent
      // counts.
      if (state) return state->phase == "final" ? std::optional(std::move(*state)) : std::nullopt;
    }
    if (auto it = sent_.find(album_id); it != sent_.end()) {
      const SentFinalCounts& n = it->second;
      // Built from the sent finals alone, so only the phase and the counts are filled here.
      KnownFinal f;
      f.phase = "final";
      f.counts = proof::FinalCounts{n.total, n.ok, n.changes, n.updated, n.none};
      return f;
    }
    return std::nullopt;
  }

 private:
  void load() {
    // Set before the reads, so that a failing read is not tried again for each album in the list.
    loaded_ = true;
    // Unreadable, they say nothing: the album then shows what the library alone knows.
    if (auto states = load_known_finals(db_)) states_ = std::move(*states);
    if (auto sent = count_sent_finals(db_)) sent_ = std::move(*sent);
  }
  LibraryDb& db_;
  bool loaded_ = false;
  std::map<std::int64_t, std::string> states_;
  std::map<std::int64_t, SentFinalCounts> sent_;
};

// Lists the albums from the library and adds what this run of the application knows: the busy job,
// the live feed and the pairing. It makes no call to the proofing service itself. A missing
// pairing, code or valid link leaves its field unset and does not fail the list.
CommandResult<std::vector<ProofAlbumListEntry>> proof_albums(CallContext& ctx, const ProofAlbumsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  Proof& proof = *TRY(proof_of(ctx));
  const std::optional<std::int64_t> running = busy_proof_album(proof);
  const std::vector<ProofAlbum> albums = TRY(list_proof_albums(session->db()));
  const auto& setup = ctx.services().cloud;
  // No pairing, or one that cannot be read, is no server of any album.
  std::optional<std::string> paired_server;
  // The pairing is read once, ahead of the loop, and not at all for an empty list.
  if (!albums.empty())
    if (auto paired = require_proof_pairing(ctx.app())) paired_server = paired->pairing.server_url;
  KnownFinals known(session->db());
  std::vector<ProofAlbumListEntry> out;
  out.reserve(albums.size());
  for (const ProofAlbum& a : albums) {
    ProofAlbumListEntry e;
    e.id = a.id;
    e.remote_id = a.remote_id;
    e.server_url = a.server_url;
    e.title = a.title;
    e.slug = a.slug;
    e.settings = a.settings;
    e.status = a.status;
    e.last_seq = a.last_seq;
    e.last_sync_ms = a.last_sync_ms;
    e.created_ms = a.created_ms;
    e.published_ms = a.published_ms;
    e.photo_count = a.photo_count;
    e.ready_count = a.ready_count;
    e.failed_count = a.failed_count;
    e.zoom_done_count = a.zoom_done_count;
    e.zoom_failed_count = a.zoom_failed_count;
    e.cover_ids = a.cover_ids;
    // The secret is read only when the caller asked for codes and the settings say that one
    // exists. The key joins library, album id and creation time, and has to be formed just as it
    // was when the code was stored.
    if (args.with_codes.value_or(false) && setup && has_access_code(a.settings))
      e.access_code = read_access_code_secret(proof, *setup, access_code_key(session->key(), a.id, a.created_ms));
    // The stored link is checked against the album's own server and slug before it is handed out.
    // One that fails is left out of the entry, and the album is still listed.
    if (a.url) {
      auto link = proof::validate_guest_link(a.server_url, *a.url,
                                             a.slug ? std::optional<std::string_view>(*a.slug) : std::nullopt);
      if (link) e.url = std::move(*link);
    }
    if (a.remote_id) {
      if (auto live = feed_activity(proof.feed, a.server_url, *a.remote_id)) {
        // No stored round, or one that cannot be read, counts as revision 0. The last field tells
        // whether the feed is ahead: stored 4 with live 5 gives true, stored 5 with live 5 gives
        // false.
        const std::int64_t stored = latest_round_rev(session->db(), a.id).value_or(0);
        e.live = LiveCounts{live->heart_count, live->print_count, stored < live->rev};
      }
    }
    e.busy = running && *running == a.id;
    e.paired_server = paired_server && proof::same_proof_server(*paired_server, a.server_url);
    // The last known final is looked up only for albums whose server is not the paired one, so a
    // list with none of them never loads those tables.
    if (!e.paired_server) e.last_final = known.of(a.id);
    out.push_back(std::move(e));
  }
  return out;
}

// Fetches what the clients sent since last_seq, applies it to the library and then tells the
// views. Everything that can refuse the request without the network (pairing, album, remote id,
// matching server) is checked first.
CommandResult<ProofUpdateReply> proof_update(CallContext& ctx, const ProofLibAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  auto paired = require_proof_pairing(ctx.app());
  if (!paired) return refuse(paired.error());
  const ProofAlbum album = TRY(load_proof_album(db, args.album_id));
  if (!album.remote_id) return refuse("proof-not-created");
  // Has to come before the request: the client belongs to the paired server, where this album's
  // remote id would mean nothing or name something else.
  if (auto refused = check_album_server(paired->pairing, album.server_url)) return refuse(*refused);
  // The activity check's deadline, retries included: a service that refuses or
  // hangs stops the update in seconds, not after minutes of tries.
  auto results =
      proof::proof_api_get_results(*paired->client, *album.remote_id, album.last_seq, paired->client->poll_timeout);
  if (!results) return refuse(results.error().display());
  ProofUpdateReply reply;
  reply.live_picked = results->live.picked_count;
  reply.live_clients = results->live.clients.size();
  reply.last_activity_at = results->live.last_activity_at;
  bool hearts_moved = false;
  // The report is set only in this branch, so a reply without one tells the caller that no
  // submission arrived.
  if (!results->submissions.empty()) {
    std::vector<ProofSubmission> submissions;
    std::vector<std::string> texts;
    // Every submission is decoded before the first write. One that breaks the contract refuses the
    // whole update while the library is still untouched, and last_seq stays where it was, so the
    // next update asks for the same ones again.
    for (const json::Value& element : results->submissions) {
      auto s = proof_submission_from_value(element);
      if (!s) return refuse("lần gửi không đúng hợp đồng: " + s.error().display());
      submissions.push_back(std::move(*s));
      // `texts` grows in step with `submissions`: the text at an index belongs to the submission
      // at that index.
      texts.push_back(json::to_text(sorted(element)));
    }
    hearts_moved = run_heart_tag_move(db);
    const ProofSettings settings = TRY(read_proof_settings(db));
    // Any stored policy text other than "client_wins" makes the first flag false.
    const ProofApplyPolicy policy{settings.conflict_policy == "client_wins", settings.apply_rating};
    ProofApplyReport report = TRY(apply_proof_results(db, args.album_id, submissions, texts, policy));
    if (report.appliedSeq) {
      for (const json::Value& element : results->submissions) {
        // The tier is taken from the raw element whose seq is the applied one. With elements of
        // seq 4 and 5 and appliedSeq 5, the first is passed over and the second read. An element
        // without a usable seq gives none here, which never equals the applied number.
        if (!element.is_object() || int_member(element, "seq") != report.appliedSeq) continue;
        if (const json::Value* tier = member(element, "tier"); tier != nullptr && !tier->is_null()) reply.tier = *tier;
        break;
      }
    }
    reply.report = std::move(report);
  } else {
    // The heart move runs without submissions too, and its result still counts for the library
    // event below.
    hearts_moved = run_heart_tag_move(db);
  }
  // A client who only wrote holds no round: without the count, such an update reads as nothing new.
  // The update is done by now: a count that does not come in time is left out.
  if (auto messages =
          proof::proof_api_get_messages(*paired->client, *album.remote_id, std::nullopt, paired->client->poll_timeout))
    reply.unread = messages->unread;
  // Submissions may be applied without changing an item, so a report alone does not announce a
  // library change. The album event below asks only for a report.
  if (hearts_moved || (reply.report && reply.report->changed.items > 0)) emit_library_changed(ctx.app(), session);
  // The album's rounds and sync time moved: every view of the album list reads it again.
  if (reply.report) (void)emit<ProofEvents, "proof-albums-changed">(ctx.app());
  return reply;
}

CommandResult<std::vector<ProofRoundHistoryEntry>> proof_history(CallContext& ctx, const ProofAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_proof_rounds(session->db(), args.album_id));
}

CommandResult<std::optional<ProofApplyReport>> proof_last_report(CallContext& ctx, const ProofAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(load_last_proof_report(session->db(), args.album_id));
}

CommandResult<std::vector<std::int64_t>> proof_resolve_conflicts(CallContext& ctx, const ResolveConflictsArgs& args) {
  SessionHandle session = TRY(ctx.session());
  auto changed = TRY(resolve_proof_conflicts(session->db(), args.album_id, args.item_ids));
  // The library event costs every view a refresh, so it is sent only when some item really
  // changed.
  if (!changed.empty()) emit_library_changed(ctx.app(), session);
  return changed;
}

CommandResult<std::vector<std::int64_t>> proof_noted_items(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_items_with_proof_notes(session->db()));
}

// Notes and regions are read one after the other, and a failure of either fails the command, so
// the caller never gets half an answer.
CommandResult<ItemProofNotes> proof_item_notes(CallContext& ctx, const ProofItemArgs& args) {
  SessionHandle session = TRY(ctx.session());
  ItemProofNotes out;
  out.notes = TRY(list_item_proof_notes(session->db(), args.item_id));
  out.regions = TRY(list_item_proof_regions(session->db(), args.item_id));
  return out;
}

CommandResult<std::vector<ItemProofRegion>> proof_regions(CallContext& ctx, const ProofItemArgs& args) {
  SessionHandle session = TRY(ctx.session());
  return TRY(list_item_proof_regions(session->db(), args.item_id));
}

// Gives each library item once, at the place of its first photo; photos without an item are
// skipped. Photos with items 7, none, 3, 7 give 7, 3.
CommandResult<std::vector<std::int64_t>> proof_album_items(CallContext& ctx, const ProofAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  const std::vector<ProofPhoto> photos = TRY(list_proof_photos(session->db(), args.album_id));
  std::vector<std::int64_t> out;
  std::set<std::int64_t> seen;
  for (const ProofPhoto& p : photos)
    if (p.item_id && seen.insert(*p.item_id).second) out.push_back(*p.item_id);
  return out;
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// Every unit runs on the blocking pool, since the bodies wait on the database and some on the
// network. Of the commands defined above, the two that write to the library, proof_update and
// proof_resolve_conflicts, are Lib::Checked, and the reading ones are Lib::Ignored. A new command
// here needs the same choice.
constexpr CommandUnit kProofRoundUnits[] = {
    COMMAND(proof_album_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_albums, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_check_new, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_history, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_item_notes, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_last_report, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_noted_items, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_regions, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_resolve_conflicts, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_trim_apply, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_trim_preview, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_trim_undo, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_update, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kProofRoundCommands{CommandOwner::Proof, kProofRoundUnits};

}  // namespace marlun::app
