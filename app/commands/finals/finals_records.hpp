/*
 * Plain structs carry the arguments, replies and progress of the final delivery between the front
 * end and the command handlers. Beside each one, a constexpr json_record overload lists its JSON
 * name and keys; the pointer parameter only selects the overload by type and is never read.
 * Members use snake case and keys camel case, so a member can be renamed freely, while a changed
 * key string breaks the front end. The two functions declared at the end turn the service's
 * records into views and fill them by position, so reordering members here means changing those
 * functions too.
 */
#pragma once
// The arguments, replies and event payload of the final delivery commands.
// Service records pass through where their own tables already write the
// front end's form (messages, regions, the delivery link, the counts).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/proof/changes.hpp"
#include "cloud/proof/final_log.hpp"
#include "cloud/proof/final_state.hpp"
#include "cloud/proof/messages.hpp"
#include "core/json/codec.hpp"

namespace marlun::app {

// ---- Arguments ----

struct FinalAlbumArgs {
  // The library's own album id. The handlers look up the service's id from it, so the front end
  // never has to send one.
  std::int64_t album_id = 0;
};
constexpr auto json_record(const FinalAlbumArgs*) {
  using A = FinalAlbumArgs;
  return json::record<A>("struct FinalAlbumArgs", json::field<&A::album_id>("albumId"));
}

struct FinalEvidenceArgs {
  std::int64_t album_id = 0;
  // Handed to the service unchanged; together with the version it selects one image.
  std::string photo_id;
  std::int64_t version = 0;
};
constexpr auto json_record(const FinalEvidenceArgs*) {
  using A = FinalEvidenceArgs;
  return json::record<A>("struct FinalEvidenceArgs", json::field<&A::album_id>("albumId"),
                         json::field<&A::photo_id>("photoId"), json::field<&A::version>("version"));
}

struct PostMessageArgs {
  std::int64_t album_id = 0;
  std::string text;
  // Without a value, the message is posted with no photo id.
  std::optional<std::string> photo_id;
};
constexpr auto json_record(const PostMessageArgs*) {
  using A = PostMessageArgs;
  return json::record<A>("struct PostMessageArgs", json::field<&A::album_id>("albumId"), json::field<&A::text>("text"),
                         json::field<&A::photo_id>("photoId"));
}

struct MarkReadArgs {
  std::int64_t album_id = 0;
  // Text, not a number: it goes to the service as received, without being parsed here.
  std::string up_to;
};
constexpr auto json_record(const MarkReadArgs*) {
  using A = MarkReadArgs;
  return json::record<A>("struct MarkReadArgs", json::field<&A::album_id>("albumId"), json::field<&A::up_to>("upTo"));
}

// ---- The delivery ----

// The payload of "proof://final-progress", once per batch.
struct FinalProgress {
  std::int64_t album_id = 0;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  // Compares every member, so two events of the same album with different counts are unequal.
  friend bool operator==(const FinalProgress&, const FinalProgress&) = default;
};
constexpr auto json_record(const FinalProgress*) {
  using P = FinalProgress;
  return json::record<P>("struct FinalProgress", json::field<&P::album_id>("albumId"), json::field<&P::done>("done"),
                         json::field<&P::total>("total"));
}

// A file of a final delivery that was not delivered, and why (a text for the
// user, not an error). Named "FinalFailure" in the front end's types.
struct FinalSendFailure {
  std::string file_name;
  // Goes with file_name, since two folders of one album can hold files of the same name.
  std::string rel_dir;
  std::string error;
  friend bool operator==(const FinalSendFailure&, const FinalSendFailure&) = default;
};
constexpr auto json_record(const FinalSendFailure*) {
  using F = FinalSendFailure;
  return json::record<F>("struct FinalFailure", json::field<&F::file_name>("fileName"),
                         json::field<&F::rel_dir>("relDir"), json::field<&F::error>("error"));
}

struct FinalSendResult {
  std::int64_t sent = 0;
  std::int64_t round = 0;
  // Files that failed are listed inside a successful reply, so a caller has to look here even when
  // the command itself was not refused.
  std::vector<FinalSendFailure> failed;
  friend bool operator==(const FinalSendResult&, const FinalSendResult&) = default;
};
constexpr auto json_record(const FinalSendResult*) {
  using R = FinalSendResult;
  return json::record<R>("struct FinalSendResult", json::field<&R::sent>("sent"), json::field<&R::round>("round"),
                         json::field<&R::failed>("failed"));
}

// ---- The review ----

struct FinalReviewView {
  std::string review_id;
  // The version this review was given for. It is separate from the photo's own version, and the
  // two need not be equal.
  std::int64_t version = 0;
  std::string verdict;
  std::string note;
  std::vector<proof::FinalRegion> regions;
  std::string via;
  // The only detail of the reviewing client that is passed on; empty when the service gave no
  // name.
  std::optional<std::string> client_name;
  std::int64_t at = 0;
};
constexpr auto json_record(const FinalReviewView*) {
  using V = FinalReviewView;
  using json::field;
  return json::record<V>("struct FinalReviewView", field<&V::review_id>("reviewId"), field<&V::version>("version"),
                         field<&V::verdict>("verdict"), field<&V::note>("note"), field<&V::regions>("regions"),
                         field<&V::via>("via"), field<&V::client_name>("clientName"), field<&V::at>("at"));
}

struct StudioFinalPhotoView {
  std::string photo_id;
  std::int64_t quarn_item_id = 0;
  std::optional<std::int64_t> source_quarn_item_id;
  std::string file_name;
  std::string rel_dir;
  std::int64_t version = 0;
  std::string state;
  // Empty for a photo without a review, so readers must check it before using a verdict. Only the
  // latest review is held here; earlier ones have to come from the log.
  std::optional<FinalReviewView> latest_review;
  std::int64_t comments = 0;
};
constexpr auto json_record(const StudioFinalPhotoView*) {
  using V = StudioFinalPhotoView;
  using json::field;
  return json::record<V>("struct StudioFinalPhotoView", field<&V::photo_id>("photoId"),
                         field<&V::quarn_item_id>("quarnItemId"), field<&V::source_quarn_item_id>("sourceQuarnItemId"),
                         field<&V::file_name>("fileName"), field<&V::rel_dir>("relDir"), field<&V::version>("version"),
                         field<&V::state>("state"), field<&V::latest_review>("latestReview"),
                         field<&V::comments>("comments"));
}

// What the client said of an album's finals; the service's album id stays behind.
struct StudioFinalView {
  // Copied from the command's argument, so the front end can match the reply to the album it asked
  // for.
  std::int64_t album_id = 0;
  std::string phase;
  // A round of 0 outside the final phase and without photos makes proof_final_get answer with no
  // view at all.
  std::int64_t round = 0;
  std::optional<std::int64_t> approved_at;
  std::optional<std::string> approval_digest;
  std::optional<proof::Delivery> delivery;
  proof::FinalCounts counts;
  std::int64_t unread = 0;
  // In the order the service listed them; building the view does not sort or filter.
  std::vector<StudioFinalPhotoView> photos;
};
constexpr auto json_record(const StudioFinalView*) {
  using V = StudioFinalView;
  using json::field;
  return json::record<V>("struct StudioFinalView", field<&V::album_id>("albumId"), field<&V::phase>("phase"),
                         field<&V::round>("round"), field<&V::approved_at>("approvedAt"),
                         field<&V::approval_digest>("approvalDigest"), field<&V::delivery>("delivery"),
                         field<&V::counts>("counts"), field<&V::unread>("unread"), field<&V::photos>("photos"));
}

// One entry of the review log: the optional details only when the service gave them.
struct FinalLogEntry {
  // Doubles as the paging cursor: proof_final_log asks for the entries after the last id it has.
  std::int64_t id = 0;
  std::int64_t at = 0;
  std::string kind;
  std::optional<std::string> photo_id;
  std::optional<std::int64_t> round;
  std::optional<std::int64_t> version;
  std::optional<std::string> verdict;
  std::optional<std::string> note;
  std::optional<std::vector<proof::FinalRegion>> regions;
  proof::LogActor by;
};
constexpr auto json_record(const FinalLogEntry*) {
  using E = FinalLogEntry;
  using json::field;
  using json::skip_none;
  // photo_id is the one optional here without skip_none, so its key is treated differently from
  // round, version, verdict, note and regions, which are left out when empty. Front end code must
  // allow for those five keys being absent.
  return json::record<E>("struct FinalLogEntry", field<&E::id>("id"), field<&E::at>("at"), field<&E::kind>("kind"),
                         field<&E::photo_id>("photoId"), field<&E::round>("round", skip_none),
                         field<&E::version>("version", skip_none), field<&E::verdict>("verdict", skip_none),
                         field<&E::note>("note", skip_none), field<&E::regions>("regions", skip_none),
                         field<&E::by>("by"));
}

// Both builders take their record by value and move from it. A caller that passes an lvalue pays
// for a copy, and one that moves it in must not read it afterwards.
StudioFinalView build_studio_final_view(std::int64_t album_id, proof::StudioFinal final);
FinalLogEntry final_log_entry(proof::FinalLogItem item);

}  // namespace marlun::app
