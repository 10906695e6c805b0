/*
 * Answers three questions about finished photos from the library database and from the change feed
 * held in memory. The news command joins the stored albums with the feed by remote id, while the
 * summary and the folder lookup use the database alone. The feed is shared state, read here under
 * its own mutex; the albums are loaded before that mutex is taken.
 */
#include "app/commands/finals/final_views.hpp"

#include <algorithm>
#include <mutex>

#include "app/commands/proof/proof_frame.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/side_states.hpp"
#include "cloud/proof/client/addresses.hpp"
#include "core/proof/finals.hpp"

namespace marlun::app {

std::vector<FinalNewsEntry> collect_final_news(const std::vector<ProofAlbum>& albums, const ProofChangeFeed& feed) {
  std::vector<FinalNewsEntry> out;
  if (feed.albums.empty()) return out;
  for (const ProofAlbum& a : albums) {
    // Remote ids are each server's own: another server's album of the same
    // id is not this one.
    if (a.status != "published" || !a.remote_id || !proof::same_proof_server(feed.server_url, a.server_url)) continue;
    const auto it = feed.albums.find(*a.remote_id);
    // An album the feed lists without final activity is left out, not reported with zero counts.
    if (it == feed.albums.end() || !it->second.final_activity) continue;
    const FeedFinalActivity& f = *it->second.final_activity;
    // Filled by position: unread and changes have the same type, so swapping them would still
    // compile.
    out.push_back(FinalNewsEntry{a.id, *a.remote_id, a.title, f.unread, f.changes, f.approved_at, f.last_message_at,
                                 f.last_review_at});
  }
  return out;
}

CommandResult<std::vector<FinalNewsEntry>> proof_final_news(CallContext& ctx, const NoArgs&) {
  SessionHandle session = TRY(ctx.session());
  Proof& proof = *TRY(proof_of(ctx));
  // Read before the lock, so a slow database query does not keep the feed's mutex from others.
  const std::vector<ProofAlbum> albums = TRY(list_proof_albums(session->db()));
  // Waits for a feed poll under way, so the reply shows the poll's outcome.
  std::lock_guard lock(proof.feed.mutex);
  return collect_final_news(albums, proof.feed);
}

CommandResult<FinalSummary> proof_final_summary(CallContext& ctx, const ProofFinalSummaryArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  // A system clock set before 1970 gives a negative time; it is passed on as 0.
  return TRY(summarize_final_folder(db, args.albumId, std::max<std::int64_t>(0, db.now_ms())));
}

CommandResult<std::optional<FinalAlbumRef>> proof_final_album(CallContext& ctx, const ProofFinalAlbumArgs& args) {
  SessionHandle session = TRY(ctx.session());
  LibraryDb& db = session->db();
  const std::optional<std::int64_t> found = TRY(find_final_album(db, args.path.string(), kFinishedFolderName));
  // A folder that belongs to no album is a successful reply without a value, not a refusal.
  if (!found) return std::optional<FinalAlbumRef>();
  const ProofAlbum album = TRY(load_proof_album(db, *found));
  return std::optional<FinalAlbumRef>(FinalAlbumRef{album.id, album.title});
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

constexpr CommandUnit kProofFinalViewUnits[] = {
    COMMAND(proof_final_album, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_final_news, Body::BlockingPool, Lib::Ignored),
    COMMAND(proof_final_summary, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kProofFinalViewCommands{CommandOwner::ProofFinals, kProofFinalViewUnits};

}  // namespace marlun::app
