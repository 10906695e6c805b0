/*
 * Holds the answers of the change feed and of an album's results as plain structs, each paired
 * with a json_record overload that ties its members to JSON keys. Changes carries ChangedAlbum
 * entries, which may carry a ChangedFinal; Results carries a Live with its LiveClient list. The
 * codec selects an overload by the pointer type of its argument, and the unnamed pointer is never
 * read. A member added to a struct joins the defaulted comparison by itself but must be added to
 * json_record by hand. The structs have no checks of their own: counts, times and sequence numbers
 * are held as they come.
 */
#pragma once
// What the clients did: the studio's change feed, an album's live activity
// and the verdict counts of a final review.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun::proof {

// The verdict counts of a final review in a change-feed entry.
struct ChangedFinal {
  // The counts are independent numbers; nothing here makes the four verdicts add up to total.
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t changes = 0;
  std::int64_t updated = 0;
  std::int64_t none = 0;
  // An empty optional keeps "no approval time" apart from a time of 0.
  std::optional<std::int64_t> approved_at;
  friend bool operator==(const ChangedFinal&, const ChangedFinal&) = default;
};

// Being constexpr, the function is implicitly inline, so the header can be included in several
// sources without duplicate definitions.
constexpr auto json_record(const ChangedFinal*) {
  using json::field;
  using json::Missing;
  // The keys are matched to members by hand: approved_at is "approvedAt" in JSON, and a typing
  // slip in a key would still compile.
  return json::record<ChangedFinal>(
      "struct ChangedFinal", field<&ChangedFinal::total>("total", Missing::Default),
      field<&ChangedFinal::ok>("ok", Missing::Default), field<&ChangedFinal::changes>("changes", Missing::Default),
      field<&ChangedFinal::updated>("updated", Missing::Default), field<&ChangedFinal::none>("none", Missing::Default),
      field<&ChangedFinal::approved_at>("approvedAt", Missing::Default));
}

// One album of the change feed.
struct ChangedAlbum {
  std::string id;
  std::string status;
  // rev and latest_seq are separate numbers and are registered under separate keys; do not use one
  // in place of the other.
  std::int64_t rev = 0;
  std::int64_t latest_seq = 0;
  std::int64_t updated_at = 0;
  std::int64_t heart_count = 0;
  std::int64_t print_count = 0;
  std::optional<std::int64_t> last_activity_at;
  // Held as free text rather than an enum, so a phase unknown to this code can still be stored;
  // whoever compares it must allow for other values. A newly made entry starts as "select".
  std::string phase = "select";  // "select", then "final"
  std::int64_t final_round = 0;
  std::int64_t unread = 0;
  std::optional<std::int64_t> last_message_at;
  std::optional<std::int64_t> last_review_at;
  // Held by value, so ChangedFinal must be fully defined above this struct. Empty means the entry
  // has no final counts, which is not the same as counts that are all 0.
  std::optional<ChangedFinal> final;
  // Compares all members, times included, so two entries with equal counts but a different
  // updated_at are unequal.
  friend bool operator==(const ChangedAlbum&, const ChangedAlbum&) = default;
};

constexpr auto json_record(const ChangedAlbum*) {
  using json::field;
  using json::Missing;
  // id, status, rev, latestSeq and updatedAt are registered without Missing::Default; the other
  // members carry it.
  return json::record<ChangedAlbum>(
      "struct ChangedAlbum", field<&ChangedAlbum::id>("id"), field<&ChangedAlbum::status>("status"),
      field<&ChangedAlbum::rev>("rev"), field<&ChangedAlbum::latest_seq>("latestSeq"),
      field<&ChangedAlbum::updated_at>("updatedAt"), field<&ChangedAlbum::heart_count>("heartCount", Missing::Default),
      field<&ChangedAlbum::print_count>("printCount", Missing::Default),
      field<&ChangedAlbum::last_activity_at>("lastActivityAt", Missing::Default),
      field<&ChangedAlbum::phase>("phase", Missing::Default),
      field<&ChangedAlbum::final_round>("finalRound", Missing::Default),
      field<&ChangedAlbum::unread>("unread", Missing::Default),
      field<&ChangedAlbum::last_message_at>("lastMessageAt", Missing::Default),
      field<&ChangedAlbum::last_review_at>("lastReviewAt", Missing::Default),
      field<&ChangedAlbum::final>("final", Missing::Default));
}

// The verdict counts of a final-delivery state.
struct FinalCounts {
  // The same five counts as ChangedFinal, without the approval time. The two are separate types,
  // so one cannot be assigned to or compared with the other.
  std::int64_t total = 0;
  std::int64_t ok = 0;
  std::int64_t changes = 0;
  std::int64_t updated = 0;
  std::int64_t none = 0;
  friend bool operator==(const FinalCounts&, const FinalCounts&) = default;
};

constexpr auto json_record(const FinalCounts*) {
  using json::field;
  using json::Missing;
  return json::record<FinalCounts>(
      "struct FinalCounts", field<&FinalCounts::total>("total", Missing::Default),
      field<&FinalCounts::ok>("ok", Missing::Default), field<&FinalCounts::changes>("changes", Missing::Default),
      field<&FinalCounts::updated>("updated", Missing::Default), field<&FinalCounts::none>("none", Missing::Default));
}

// A client viewing the album now.
struct LiveClient {
  std::string id;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> last_seen_at;
  friend bool operator==(const LiveClient&, const LiveClient&) = default;
};

constexpr auto json_record(const LiveClient*) {
  using json::field;
  // No field carries Missing::Default here; the display name and the time of last sight are
  // optional through their C++ type instead.
  return json::record<LiveClient>("struct LiveClient", field<&LiveClient::id>("id"),
                                  field<&LiveClient::display_name>("displayName"),
                                  field<&LiveClient::last_seen_at>("lastSeenAt"));
}

// What the client is doing in the album right now.
struct Live {
  std::int64_t rev = 0;
  std::int64_t picked_count = 0;
  std::optional<std::int64_t> last_activity_at;
  // Comparing two Live values compares this list in order, so the same clients listed in another
  // order count as a difference.
  std::vector<LiveClient> clients;
  friend bool operator==(const Live&, const Live&) = default;
};

constexpr auto json_record(const Live*) {
  using json::field;
  using json::Missing;
  return json::record<Live>("struct Live", field<&Live::rev>("rev", Missing::Default),
                            field<&Live::picked_count>("pickedCount", Missing::Default),
                            field<&Live::last_activity_at>("lastActivityAt", Missing::Default),
                            field<&Live::clients>("clients", Missing::Default));
}

// One page of the studio's change feed.
struct Changes {
  // proof_api_get_changes sends it percent-encoded as the "since" query value and leaves the query
  // out when it is empty.
  std::string cursor;  // handed back with the next call, never looked into
  bool more = false;
  std::vector<ChangedAlbum> albums;
  friend bool operator==(const Changes&, const Changes&) = default;
};

constexpr auto json_record(const Changes*) {
  using json::field;
  using json::Missing;
  // Only "more" carries Missing::Default; the cursor and the album list do not.
  return json::record<Changes>("struct Changes", field<&Changes::cursor>("cursor"),
                               field<&Changes::more>("more", Missing::Default), field<&Changes::albums>("albums"));
}

// An album's client results after a sequence number.
struct Results {
  std::string album_id;
  // proof_api_get_results never asks for a number below 0, since it raises a negative one to 0
  // first.
  std::int64_t since = 0;
  std::int64_t latest_seq = 0;
  Live live;
  std::vector<json::Value> submissions;  // as the service sent each, read by the proof store
  friend bool operator==(const Results&, const Results&) = default;
};

constexpr auto json_record(const Results*) {
  using json::field;
  using json::Missing;
  // "live" is the one member with Missing::Default; a default Live has zero counts, no activity
  // time and no clients.
  return json::record<Results>("struct Results", field<&Results::album_id>("albumId"), field<&Results::since>("since"),
                               field<&Results::latest_seq>("latestSeq"),
                               field<&Results::live>("live", Missing::Default),
                               field<&Results::submissions>("submissions"));
}

}  // namespace marlun::proof
