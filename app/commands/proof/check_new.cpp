// Which published albums have client rounds newer than the one applied: the
// change feed first, then one results request per lagging album, whose
// summary is kept until the album or the feed moves.

#include <fmt/format.h>

#include "app/commands/proof/change_feed.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/commands/proof/round_commands.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "cloud/proof/client/api.hpp"
#include "core/base/diag.hpp"
#include "core/proof/albums.hpp"
#include "core/proof/submissions.hpp"

namespace marlun::app {

namespace {

// Title and id come from the album as it is now, so a rename shows even when the summary is a kept
// one.
NewActivity entry_of(const ProofAlbum& album, const ProofRoundSummary& s) {
  NewActivity e;
  e.album_id = album.id;
  e.title = album.title;
  e.seq = s.seq;
  e.submitted_at = s.submittedAt;
  e.client = s.client;
  // Clamped before the cast, since -1 would turn into 18446744073709551615 rounds.
  e.rounds = static_cast<std::uint64_t>(std::max<std::int64_t>(s.rounds, 0));
  e.picked = s.picked;
  e.notes = s.notes;
  e.regions = s.regions;
  e.region_photos = s.regionPhotos;
  e.general_note = s.generalNote;
  return e;
}

// A hit needs both sequences unchanged. A summary kept for 3 and 5 is no longer used once the
// album has applied round 5 or the feed has reached 6. A different owner empties the whole cache.
std::optional<ProofRoundSummary> cached(NewActivityCache& cache, const std::string& owner, const std::string& remote_id,
                                        std::int64_t since, std::int64_t feed_seq) {
  std::lock_guard lock(cache.mutex);
  if (cache.owner != owner) {
    cache.owner = owner;
    cache.albums.clear();
    return std::nullopt;
  }
  auto it = cache.albums.find(remote_id);
  if (it == cache.albums.end() || it->second.since != since || it->second.feed_seq != feed_seq) return std::nullopt;
  return it->second.summary;
}

void store(NewActivityCache& cache, const std::string& owner, const std::string& remote_id, CachedActivity entry) {
  std::lock_guard lock(cache.mutex);
  // Checked again because the lock is released during the request between cached and store, and
  // another call may have changed the owner meanwhile.
  if (cache.owner != owner) {
    cache.owner = owner;
    cache.albums.clear();
  }
  cache.albums[remote_id] = std::move(entry);
}

}  // namespace

CommandResult<std::vector<NewActivity>> proof_check_new(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  const std::vector<ProofAlbum> albums = TRY(list_proof_albums(session->db()));
  const bool any_published = std::any_of(albums.begin(), albums.end(),
                                         [](const ProofAlbum& a) { return a.status == "published" && a.remote_id; });
  // Comes before the pairing check, so a library with nothing published gets an empty list even
  // when no pairing exists.
  if (!any_published) return std::vector<NewActivity>{};
  auto paired = require_proof_pairing(ctx.app());
  if (!paired) return refuse(paired.error());
  Proof& proof = *ctx.app().states().try_get<Proof>();
  const auto& client = *paired->client;
  const Services::Clock clock = ctx.services().clock;
  auto latest = collect_albums_with_new_results(
      proof.feed, paired->pairing.server_url,
      [&client](std::optional<std::string_view> cursor) {
        return proof::proof_api_get_changes(client, cursor, client.poll_timeout);
      },
      [&clock] { return clock(); });
  // A failed feed ends the command, as without it there is no telling which albums lag; a failed
  // album further down costs only its own entry.
  if (!latest) return refuse(latest.error().display());
  // Only the paired server's albums: another server's remote ids mean nothing here.
  std::vector<ProofAlbum> own;
  for (const ProofAlbum& a : albums)
    if (proof::same_proof_server(a.server_url, paired->pairing.server_url)) own.push_back(a);
  // A summary belongs to one pairing of one library.
  const std::string owner =
      fmt::format("{}\n{}\n{}", paired->pairing.server_url, paired->pairing.device_id, session->key());
  std::vector<NewActivity> out;
  // The album pointers lead into `own`, which must not change during this loop.
  for (const auto& [album, feed_seq] : collect_result_albums(own, *latest)) {
    const std::string& remote = *album->remote_id;
    if (auto hit = cached(proof.activity, owner, remote, album->last_seq, feed_seq)) {
      out.push_back(entry_of(*album, *hit));
      continue;
    }
    // Asks from the round last applied to the album, not from the feed's sequence, so the rounds
    // in between count towards the summary.
    auto results = proof::proof_api_get_results(client, remote, album->last_seq, client.poll_timeout);
    if (!results) {
      diag::warn("[proof]", fmt::format("check {}: {}", album->id, results.error().display()));
      // Nothing is stored for this album, so the next check asks for it again.
      continue;
    }
    std::vector<ProofSubmission> submissions;
    // A value that does not read as a submission is skipped and the others still count.
    for (const json::Value& v : results->submissions)
      if (auto s = proof_submission_from_value(v)) submissions.push_back(std::move(*s));
    auto summary = summarize_latest_round(submissions);
    if (!summary) continue;
    // Stored under the same two sequences that cached compares, the album's first and the feed's
    // second.
    store(proof.activity, owner, remote, CachedActivity{album->last_seq, feed_seq, *summary});
    out.push_back(entry_of(*album, *summary));
  }
  return out;
}

}  // namespace marlun::app
