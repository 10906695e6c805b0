/*
 * Pairs the plain structs that the proof commands take and return with constexpr json_record
 * overloads, which tie each listed member to its camelCase JSON key. The structs hold data and, at
 * most, a defaulted comparison; the commands fill or read them. An overload is chosen by its
 * pointer type alone, and the pointer is unnamed and never read, so no object is needed to get a
 * mapping. Some records nest: the album list entry carries LiveCounts and KnownFinal, and the trim
 * preview carries TrimItem, so a changed key in an inner record changes the outer reply too.
 */
#pragma once
// The arguments and replies of the album list, the results rounds, the
// new-activity check, the clients' notes and regions and the trim.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cloud/proof/changes.hpp"
#include "cloud/proof/messages.hpp"
#include "core/database/proof_readers.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"
#include "core/proof/apply_report.hpp"

namespace marlun {

// The regions as the viewer and the inspector draw them; a coordinate that
// is not finite is written as null.
constexpr auto json_record(const ItemProofRegion*) {
  using R = ItemProofRegion;
  using json::field;
  // This overload stands in marlun and not in marlun::app because argument-dependent lookup
  // searches the namespace of the type pointed to. Moved below with the others, it would no longer
  // be found that way. The key is a string of its own beside the member pointer: renaming
  // remote_id in C++ leaves "remoteId" as it is, while changing the string changes what the page
  // receives.
  return json::record<R>("struct ItemProofRegion", field<&R::remote_id>("remoteId"), field<&R::comment_id>("commentId"),
                         field<&R::x>("x"), field<&R::y>("y"), field<&R::w>("w"), field<&R::h>("h"),
                         field<&R::shape>("shape"), field<&R::note>("note"), field<&R::author>("author"));
}

}  // namespace marlun

namespace marlun::app {

struct ProofAlbumsArgs {
  // Three states reach the command: true, false and none. None is not the same as false here, so
  // the choice of a default belongs to the command and not to this record.
  std::optional<bool> with_codes;
};
constexpr auto json_record(const ProofAlbumsArgs*) {
  using A = ProofAlbumsArgs;
  return json::record<A>("struct ProofAlbumsArgs", json::field<&A::with_codes>("withCodes"));
}

// The album list holds this as an optional, so counts of zero and no counts at all stay apart:
// hearts 0 with prints 0 is an answer, while an empty optional says that there is none.
struct LiveCounts {
  std::int64_t hearts = 0;
  std::int64_t prints = 0;
  bool unsent = false;
  // A member added later joins this comparison by itself, but not the JSON: json_record lists its
  // fields by hand and must be extended with it.
  friend bool operator==(const LiveCounts&, const LiveCounts&) = default;
};
constexpr auto json_record(const LiveCounts*) {
  using L = LiveCounts;
  return json::record<L>("struct LiveCounts", json::field<&L::hearts>("hearts"), json::field<&L::prints>("prints"),
                         json::field<&L::unsent>("unsent"));
}

// An album's final review as its server last told it (or, from before that
// was kept, as its sent finals tell it): what the board shows while the
// album's server is not the paired one.
struct KnownFinal {
  std::string phase;
  std::int64_t round = 0;
  // None means no approval time is known; a 0 would read as a real point in time.
  std::optional<std::int64_t> approved_at;
  std::optional<std::string> approval_digest;
  std::optional<proof::Delivery> delivery;
  proof::FinalCounts counts;
  std::int64_t unread = 0;
  friend bool operator==(const KnownFinal&, const KnownFinal&) = default;
};
constexpr auto json_record(const KnownFinal*) {
  using K = KnownFinal;
  using json::field;
  using json::Missing;
  // The plain members round, counts and unread are marked Missing::Default, so text without these
  // keys still reads, with round 0, unread 0 and default counts. The optionals need no mark, since
  // none already stands for a missing key. The phase has no such mark, so text to be read back has
  // to carry it. A plain member added later needs the mark too if text written before it is still
  // to be read.
  return json::record<K>("struct KnownFinal", field<&K::phase>("phase"), field<&K::round>("round", Missing::Default),
                         field<&K::approved_at>("approvedAt"), field<&K::approval_digest>("approvalDigest"),
                         field<&K::delivery>("delivery"), field<&K::counts>("counts", Missing::Default),
                         field<&K::unread>("unread", Missing::Default));
}

// One row of the reply of proof_albums. Optional members may be none for an album that has no such
// value, while server_url, title and status are plain strings and can at most be empty, so a
// reader has to tell empty from none by member.
struct ProofAlbumListEntry {
  std::int64_t id = 0;
  std::optional<std::string> remote_id;
  std::string server_url;
  std::string title;
  std::optional<std::string> slug;
  std::optional<std::string> url;
  // Held as a JSON value and not as a struct, so a new key inside the settings needs no change to
  // this record.
  json::Value settings;
  std::string status;
  std::int64_t last_seq = 0;
  std::optional<std::int64_t> last_sync_ms;
  std::int64_t created_ms = 0;
  std::optional<std::int64_t> published_ms;
  std::int64_t photo_count = 0;
  std::int64_t ready_count = 0;
  std::int64_t failed_count = 0;
  std::int64_t zoom_done_count = 0;
  std::int64_t zoom_failed_count = 0;
  std::vector<std::int64_t> cover_ids;
  std::optional<std::string> access_code;
  bool busy = false;
  // None is distinct from a LiveCounts full of zeros, so a reader must test for presence before it
  // shows numbers.
  std::optional<LiveCounts> live;
  // The album's server is the paired one; else nothing here may ask it anything.
  bool paired_server = false;
  // Only while the server is another: its final review as last known.
  std::optional<KnownFinal> last_final;
};
constexpr auto json_record(const ProofAlbumListEntry*) {
  using A = ProofAlbumListEntry;
  using json::field;
  return json::record<A>("struct ProofAlbumListEntry", field<&A::id>("id"), field<&A::remote_id>("remoteId"),
                         field<&A::server_url>("serverUrl"), field<&A::title>("title"), field<&A::slug>("slug"),
                         field<&A::url>("url"), field<&A::settings>("settings"), field<&A::status>("status"),
                         field<&A::last_seq>("lastSeq"), field<&A::last_sync_ms>("lastSyncMs"),
                         field<&A::created_ms>("createdMs"), field<&A::published_ms>("publishedMs"),
                         field<&A::photo_count>("photoCount"), field<&A::ready_count>("readyCount"),
                         field<&A::failed_count>("failedCount"), field<&A::zoom_done_count>("zoomDoneCount"),
                         field<&A::zoom_failed_count>("zoomFailedCount"), field<&A::cover_ids>("coverIds"),
                         field<&A::access_code>("accessCode"), field<&A::busy>("busy"), field<&A::live>("live"),
                         field<&A::paired_server>("pairedServer"), field<&A::last_final>("lastFinal"));
}

// An album of the open library the page believes open.
struct ProofLibAlbumArgs {
  // The same single id as in ProofAlbumArgs, but in a type of its own, so the compiler refuses one
  // where the other is expected. The update and the trim's preview and undo take this one.
  std::int64_t album_id = 0;
};
constexpr auto json_record(const ProofLibAlbumArgs*) {
  using A = ProofLibAlbumArgs;
  return json::record<A>("struct ProofLibAlbumArgs", json::field<&A::album_id>("albumId"));
}

// Taken by the history, last report and album items commands. Merging it with ProofLibAlbumArgs
// would lose the difference between the two groups of commands that their signatures now show.
struct ProofAlbumArgs {
  std::int64_t album_id = 0;
};
constexpr auto json_record(const ProofAlbumArgs*) {
  using A = ProofAlbumArgs;
  return json::record<A>("struct ProofAlbumArgs", json::field<&A::album_id>("albumId"));
}

// Serves both proof_item_notes and proof_regions. It names no album, so both commands have only
// the item to go by.
struct ProofItemArgs {
  std::int64_t item_id = 0;
};
constexpr auto json_record(const ProofItemArgs*) {
  using A = ProofItemArgs;
  return json::record<A>("struct ProofItemArgs", json::field<&A::item_id>("itemId"));
}

struct ProofUpdateReply {
  // Separate from the live figures below: a reply without a report can still carry live_picked,
  // live_clients and last_activity_at.
  std::optional<ProofApplyReport> report;
  std::int64_t live_picked = 0;
  std::uint64_t live_clients = 0;
  std::optional<std::int64_t> last_activity_at;
  json::Value tier;  // the applied submission's, passed through
  // The client's messages the studio has not read; none when the service could not say.
  std::optional<std::int64_t> unread;
};
constexpr auto json_record(const ProofUpdateReply*) {
  using R = ProofUpdateReply;
  using json::field;
  return json::record<R>("struct ProofUpdateReply", field<&R::report>("report"), field<&R::live_picked>("livePicked"),
                         field<&R::live_clients>("liveClients"), field<&R::last_activity_at>("lastActivityAt"),
                         field<&R::tier>("tier"), field<&R::unread>("unread"));
}

// None, or a missing key, means every photo of the album.
struct ResolveConflictsArgs {
  std::int64_t album_id = 0;
  // An empty list is a value and not none: [] names no photo, while null or an absent key stands
  // for all of them. Code that builds or reads this must not fold the two together, or a request
  // for nothing would become a request for everything.
  std::optional<std::vector<std::int64_t>> item_ids;
};
constexpr auto json_record(const ResolveConflictsArgs*) {
  using A = ResolveConflictsArgs;
  return json::record<A>("struct ResolveConflictsArgs", json::field<&A::album_id>("albumId"),
                         json::field<&A::item_ids>("itemIds"));
}

// proof_check_new returns a list of these, so no news can be told by an empty list. The title
// travels beside album_id, which lets the page name the album without a second request.
struct NewActivity {
  std::int64_t album_id = 0;
  std::string title;
  std::int64_t seq = 0;
  std::int64_t submitted_at = 0;
  std::optional<std::string> client;
  std::uint64_t rounds = 0;
  std::int64_t picked = 0;
  std::int64_t notes = 0;
  std::int64_t regions = 0;
  std::int64_t region_photos = 0;
  bool general_note = false;
  friend bool operator==(const NewActivity&, const NewActivity&) = default;
};
constexpr auto json_record(const NewActivity*) {
  using N = NewActivity;
  using json::field;
  return json::record<N>("struct NewActivity", field<&N::album_id>("albumId"), field<&N::title>("title"),
                         field<&N::seq>("seq"), field<&N::submitted_at>("submittedAt"), field<&N::client>("client"),
                         field<&N::rounds>("rounds"), field<&N::picked>("picked"), field<&N::notes>("notes"),
                         field<&N::regions>("regions"), field<&N::region_photos>("regionPhotos"),
                         field<&N::general_note>("generalNote"));
}

struct ItemProofNotes {
  std::vector<std::string> notes;
  // The same record type that proof_regions returns by itself, so a change to the region mapping
  // shows in both replies.
  std::vector<ItemProofRegion> regions;
};
constexpr auto json_record(const ItemProofNotes*) {
  using N = ItemProofNotes;
  return json::record<N>("struct ItemProofNotes", json::field<&N::notes>("notes"), json::field<&N::regions>("regions"));
}

struct TrimItem {
  std::int64_t item_id = 0;
  std::string file_name;
  std::int64_t rating = 0;
  bool liked = false;
  bool noted = false;
  // None, not 0, marks an item without such an id, so no id value is set aside for a special
  // meaning.
  std::optional<std::int64_t> dup_of;
  // Part of the preview only: proof_trim_apply receives plain ids in TrimApplyArgs and no
  // TrimItem, so this flag has no effect until its item's id is sent there.
  bool drop = false;
  friend bool operator==(const TrimItem&, const TrimItem&) = default;
};
constexpr auto json_record(const TrimItem*) {
  using T = TrimItem;
  using json::field;
  return json::record<T>("struct TrimItem", field<&T::item_id>("itemId"), field<&T::file_name>("fileName"),
                         field<&T::rating>("rating"), field<&T::liked>("liked"), field<&T::noted>("noted"),
                         field<&T::dup_of>("dupOf"), field<&T::drop>("drop"));
}

struct TrimPreview {
  // Optional apart from tier_name, so either can be present without the other; a reader should
  // check each before using it.
  std::optional<std::int64_t> target;
  std::optional<std::string> tier_name;
  std::int64_t picked = 0;
  std::int64_t over = 0;
  std::string picked_tag;
  std::int64_t trimmed = 0;
  std::vector<TrimItem> items;
};
constexpr auto json_record(const TrimPreview*) {
  using T = TrimPreview;
  using json::field;
  return json::record<T>("struct TrimPreview", field<&T::target>("target"), field<&T::tier_name>("tierName"),
                         field<&T::picked>("picked"), field<&T::over>("over"), field<&T::picked_tag>("pickedTag"),
                         field<&T::trimmed>("trimmed"), field<&T::items>("items"));
}

struct TrimApplyArgs {
  std::int64_t album_id = 0;
  // A plain list, unlike the item_ids of ResolveConflictsArgs: it has no none that could mean
  // every photo. The undo command's argument holds only the album id, so these ids are not sent a
  // second time to take a trim back.
  std::vector<std::int64_t> drop_ids;
};
constexpr auto json_record(const TrimApplyArgs*) {
  using A = TrimApplyArgs;
  return json::record<A>("struct TrimApplyArgs", json::field<&A::album_id>("albumId"),
                         json::field<&A::drop_ids>("dropIds"));
}

}  // namespace marlun::app
