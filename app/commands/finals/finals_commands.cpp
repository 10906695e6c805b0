/*
 * Each handler gets a checked session, client and remote id from open_final_call, makes its
 * request to the proofing service and turns the outcome into a front end record or a refusal text.
 * Getting and reopening a review also copy the client's verdicts into the library through
 * apply_final_review_states and announce a library change if something differed. Requests that a
 * window waits for are bounded by the client's poll_timeout; reopening and the evidence image pass
 * no such limit.
 */
#include "app/commands/finals/finals_commands.hpp"

#include "app/commands/finals/final_send.hpp"
#include "app/commands/proof/proof_frame.hpp"
#include "app/commands/proof/proof_state.hpp"
#include "app/runtime/events.hpp"
#include "cloud/proof/client/api.hpp"

namespace marlun::app {

namespace {

// What every finals body starts from: the paired client, then the album's id
// on the service (so an unpaired application says so before anything else).
struct FinalCall {
  // Kept for the whole call, because the handlers go on using its database after open_final_call
  // has returned.
  SessionHandle session;
  std::shared_ptr<cloud::ProofClient> client;
  std::string remote;
};

// Handlers take the remote id from here and not from the database directly, so no request goes out
// for an album of another server. The first check that fails decides the refusal text.
CommandResult<FinalCall> open_final_call(CallContext& ctx, std::int64_t album_id) {
  SessionHandle session = TRY(ctx.session());
  PairedProof paired = TRY(paired_proof(ctx));
  auto album = require_remote_album(session->db(), album_id);
  if (!album) return refuse(std::move(album.error()));
  // Its remote id names nothing, or another album, on any other server.
  if (auto other = check_album_server(paired.pairing, album->album.server_url)) return refuse(std::move(*other));
  return FinalCall{std::move(session), std::move(paired.client), std::move(album->remote_id)};
}

// The fallback for service errors. A handler that has its own text for a certain status must test
// for it before calling this.
std::unexpected<Refusal> refuse_cloud(const cloud::CloudError& e) { return refuse(e.display()); }

// Status and code must both match: a 409 with any other code keeps the service's own error text.
bool is_conflict(const cloud::CloudError& e) {
  return e.is(cloud::CloudError::Kind::ProofServer) && e.status() == 409 && e.code() == "conflict";
}

// Pages of the log fetched for one call, so a service that always says
// "more" cannot keep the command going.
constexpr int kMaxLogPages = 10;

}  // namespace

// Takes the record by value and moves its strings out. The album id comes from the caller, since
// the front end knows albums by their local id.
StudioFinalView build_studio_final_view(std::int64_t album_id, proof::StudioFinal final) {
  // Filled by position, so the order must follow StudioFinalView. The empty last member is the
  // photo list, which the loop below fills.
  StudioFinalView view{album_id,
                       std::move(final.phase),
                       final.round,
                       final.approved_at,
                       std::move(final.approval_digest),
                       std::move(final.delivery),
                       final.counts,
                       final.unread,
                       {}};
  for (proof::StudioFinalPhoto& p : final.photos) {
    // latest_review starts empty here and stays so for a photo without a review.
    StudioFinalPhotoView photo{std::move(p.photo_id),  p.quarn_item_id,      p.source_quarn_item_id,
                               std::move(p.file_name), std::move(p.rel_dir), p.version,
                               std::move(p.state),     std::nullopt,         p.comments};
    if (p.latest_review) {
      proof::FinalReview& r = *p.latest_review;
      photo.latest_review = FinalReviewView{std::move(r.review_id),
                                            r.version,
                                            std::move(r.verdict),
                                            std::move(r.note),
                                            std::move(r.regions),
                                            std::move(r.via),
                                            std::move(r.client.display_name),
                                            r.at};
    }
    view.photos.push_back(std::move(photo));
  }
  return view;
}

// The optional details are moved over as they are; one the service did not give stays empty, and
// the record's JSON table decides how that is written.
FinalLogEntry final_log_entry(proof::FinalLogItem item) {
  return FinalLogEntry{item.id,
                       item.at,
                       std::move(item.kind),
                       std::move(item.photo_id),
                       item.round,
                       item.version,
                       std::move(item.verdict),
                       std::move(item.note),
                       std::move(item.regions),
                       std::move(item.by)};
}

CommandResult<std::optional<StudioFinalView>> proof_final_get(CallContext& ctx, const FinalAlbumArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  // The window waits for these reads: a service that refuses or hangs
  // answers in the poll's seconds, tries included, not after minutes.
  auto applied = apply_final_review_states(call.session->db(), *call.client, args.album_id, call.remote,
                                           call.client->poll_timeout);
  if (!applied) return refuse_cloud(applied.error());
  // Sent before the check for an empty reply, so that changed verdicts are announced even when the
  // caller gets no view.
  if (applied->changed) emit_library_changed(ctx.app(), call.session);
  const proof::StudioFinal& f = applied->final;
  // The view is withheld only when all three hold. An album outside the final phase with round 2
  // still gets one, even if its photo list is empty, so past rounds stay visible.
  if (f.phase != "final" && f.round == 0 && f.photos.empty()) return std::optional<StudioFinalView>();
  // `f` refers into the record moved here, so it must not be read after this line.
  return std::optional(build_studio_final_view(args.album_id, std::move(applied->final)));
}

CommandResult<json::Null> proof_final_reopen(CallContext& ctx, const FinalAlbumArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  // A conflict means there was no approval to reopen and gets its own refusal text. Once the
  // service has accepted the reopening, the command succeeds whatever happens below.
  if (auto reopened = proof::proof_api_reopen_final(*call.client, call.remote, std::nullopt); !reopened) {
    if (is_conflict(reopened.error())) return refuse("proof-final-not-approved");
    return refuse_cloud(reopened.error());
  }
  // A failed re-read is left to the next proof_final_get.
  auto applied = apply_final_review_states(call.session->db(), *call.client, args.album_id, call.remote);
  if (applied && applied->changed) emit_library_changed(ctx.app(), call.session);
  return json::Null{};
}

CommandResult<std::vector<FinalLogEntry>> proof_final_log(CallContext& ctx, const FinalAlbumArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  // The board reads the log right after the final review: the whole walk,
  // every page and its tries, ends within the poll's seconds.
  const cloud::ProofClient& client = *call.client;
  // Set once, before the first page. With a poll_timeout of 10000 ms and 6000 ms spent on earlier
  // pages, the next request gets 4000 ms, not a new 10000.
  const auto ends = client.clock.now() + client.poll_timeout;
  std::vector<FinalLogEntry> out;
  std::int64_t after = 0;
  // If the tenth page still reports more, the entries gathered so far are the reply.
  for (int page = 0; page < kMaxLogPages; ++page) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ends - client.clock.now());
    // Once the deadline has passed, `left` is negative; the request is then given zero instead.
    auto got = proof::proof_api_get_final_log(client, call.remote, after, std::max(left, std::chrono::milliseconds(0)));
    // One failed page refuses the whole call; the pages already read are dropped, not returned as
    // a partial log.
    if (!got) return refuse_cloud(got.error());
    for (proof::FinalLogItem& item : got->items) out.push_back(final_log_entry(std::move(item)));
    // The test for an empty `out` also protects the out.back() below. It looks at all entries so
    // far, so an empty later page that claims more passes here and is stopped by the cursor check:
    // with `after` at 40, the last id is still 40.
    if (out.empty() || !got->more) break;
    // A cursor that does not move on would ask for the same page again.
    if (out.back().id <= after) break;
    // The last entry's id is the next cursor, which relies on the service listing ids in rising
    // order.
    after = out.back().id;
  }
  return out;
}

CommandResult<BytesReply> proof_final_evidence(CallContext& ctx, const FinalEvidenceArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  auto image = proof::proof_api_get_evidence(*call.client, call.remote, args.photo_id, args.version);
  if (!image) {
    const cloud::CloudError& e = image.error();
    // Any 404 from the service ends here, whichever part of the request it was about; other errors
    // keep their own text.
    if (e.is(cloud::CloudError::Kind::ProofServer) && e.status() == 404) return refuse("proof-final-no-evidence");
    return refuse_cloud(e);
  }
  return BytesReply{std::move(*image)};
}

CommandResult<proof::MessageList> proof_messages(CallContext& ctx, const FinalAlbumArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  auto list = proof::proof_api_get_messages(*call.client, call.remote, std::nullopt, call.client->poll_timeout);
  if (!list) return refuse_cloud(list.error());
  return std::move(*list);
}

CommandResult<proof::Message> proof_post_message(CallContext& ctx, const PostMessageArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  // The window waits for the message to go: a hanging service answers in the poll's seconds.
  auto posted =
      proof::proof_api_post_message(*call.client, call.remote, args.text, args.photo_id, call.client->poll_timeout);
  if (!posted) return refuse_cloud(posted.error());
  return std::move(*posted);
}

// Nothing is changed locally, so a view already on screen keeps its unread count until
// proof_final_get fetches the state again.
CommandResult<json::Null> proof_mark_read(CallContext& ctx, const MarkReadArgs& args) {
  FinalCall call = TRY(open_final_call(ctx, args.album_id));
  if (auto marked =
          proof::proof_api_mark_messages_read(*call.client, call.remote, args.up_to, call.client->poll_timeout);
      !marked)
    return refuse_cloud(marked.error());
  return json::Null{};
}

namespace {

using Body = BodyPlace;
using Lib = LibCheck;

// All of these run on the blocking pool because they wait for the network. proof_final_send is
// declared in final_send.hpp and only registered here.
constexpr CommandUnit kProofFinalUnits[] = {
    COMMAND(proof_final_evidence, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_final_get, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_final_log, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_final_reopen, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_final_send, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_mark_read, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_messages, Body::BlockingPool, Lib::Checked),
    COMMAND(proof_post_message, Body::BlockingPool, Lib::Checked),
};

}  // namespace

const CommandGroup kProofFinalCommands{CommandOwner::ProofFinals, kProofFinalUnits};

}  // namespace marlun::app
