#pragma once
// The final-delivery state of an album: each finished photo with its staged
// version, its review state and the client's latest review.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cloud/proof/changes.hpp"
#include "cloud/proof/messages.hpp"
#include "core/json/codec.hpp"

namespace marlun::proof {

// An area the client marked on a version, in fractions of the photo's size.
struct FinalRegion {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::string shape;  // "rect" draws a rectangle, anything else a ring
  std::string note;
  friend bool operator==(const FinalRegion&, const FinalRegion&) = default;
};

// The service writes a region without a note with its note null.
inline json::Decoded<std::string> read_region_note(const json::Value& v, const json::Source& s) {
  if (v.is_null()) return std::string();
  return json::read_string(v, s);
}

constexpr auto json_record(const FinalRegion*) {
  using json::field;
  using json::Missing;
  return json::record<FinalRegion>("struct FinalRegion", field<&FinalRegion::x>("x"), field<&FinalRegion::y>("y"),
                                   field<&FinalRegion::w>("w"), field<&FinalRegion::h>("h"),
                                   field<&FinalRegion::shape>("shape", Missing::Default),
                                   field<&FinalRegion::note, read_region_note>("note", Missing::Default));
}

// A version the service holds staged.
struct StagedVersion {
  std::int64_t version = 0;
  std::string status;
  std::string quick_hash;
  friend bool operator==(const StagedVersion&, const StagedVersion&) = default;
};

constexpr auto json_record(const StagedVersion*) {
  using json::field;
  return json::record<StagedVersion>("struct StagedVersion", field<&StagedVersion::version>("version"),
                                     field<&StagedVersion::status>("status"),
                                     field<&StagedVersion::quick_hash>("quickHash"));
}

// The client who gave a verdict.
struct ClientRef {
  std::string id;
  std::optional<std::string> display_name;
  friend bool operator==(const ClientRef&, const ClientRef&) = default;
};

constexpr auto json_record(const ClientRef*) {
  using json::field;
  using json::Missing;
  return json::record<ClientRef>("struct ClientRef", field<&ClientRef::id>("id"),
                                 field<&ClientRef::display_name>("displayName", Missing::Default));
}

// The client's verdict on one version; "changes" asks for changes.
struct FinalReview {
  std::string review_id;
  std::int64_t version = 0;
  std::string verdict;
  std::string note;
  std::vector<FinalRegion> regions;
  std::string via;
  ClientRef client;
  std::int64_t at = 0;
  friend bool operator==(const FinalReview&, const FinalReview&) = default;
};

constexpr auto json_record(const FinalReview*) {
  using json::field;
  using json::Missing;
  return json::record<FinalReview>(
      "struct FinalReview", field<&FinalReview::review_id>("reviewId"), field<&FinalReview::version>("version"),
      field<&FinalReview::verdict>("verdict"), field<&FinalReview::note>("note", Missing::Default),
      field<&FinalReview::regions>("regions", Missing::Default), field<&FinalReview::via>("via", Missing::Default),
      field<&FinalReview::client>("client"), field<&FinalReview::at>("at"));
}

// One finished photo of the final review.
struct StudioFinalPhoto {
  std::string photo_id;
  std::int64_t quarn_item_id = 0;
  std::optional<std::int64_t> source_quarn_item_id;
  std::string file_name;
  std::string rel_dir;
  std::int64_t version = 0;
  std::optional<std::string> quick_hash;
  std::optional<StagedVersion> staged;
  std::string state;  // "none", "ok", "changes", "updated", or the service's own
  std::optional<FinalReview> latest_review;
  std::int64_t comments = 0;
  friend bool operator==(const StudioFinalPhoto&, const StudioFinalPhoto&) = default;
};

constexpr auto json_record(const StudioFinalPhoto*) {
  using json::field;
  using json::Missing;
  return json::record<StudioFinalPhoto>(
      "struct StudioFinalPhoto", field<&StudioFinalPhoto::photo_id>("photoId"),
      field<&StudioFinalPhoto::quarn_item_id>("quarnItemId"),
      field<&StudioFinalPhoto::source_quarn_item_id>("sourceQuarnItemId"),
      field<&StudioFinalPhoto::file_name>("fileName"), field<&StudioFinalPhoto::rel_dir>("relDir", Missing::Default),
      field<&StudioFinalPhoto::version>("version"), field<&StudioFinalPhoto::quick_hash>("quickHash"),
      field<&StudioFinalPhoto::staged>("staged"), field<&StudioFinalPhoto::state>("state"),
      field<&StudioFinalPhoto::latest_review>("latestReview", Missing::Default),
      field<&StudioFinalPhoto::comments>("comments", Missing::Default));
}

// The final-delivery state of one album.
struct StudioFinal {
  std::string album_id;
  std::string phase;  // "final" while finals are under review
  std::int64_t round = 0;
  std::optional<std::int64_t> approved_at;
  std::optional<std::string> approval_digest;
  std::optional<Delivery> delivery;
  FinalCounts counts;
  std::int64_t unread = 0;
  std::vector<StudioFinalPhoto> photos;
  friend bool operator==(const StudioFinal&, const StudioFinal&) = default;
};

constexpr auto json_record(const StudioFinal*) {
  using json::field;
  using json::Missing;
  return json::record<StudioFinal>(
      "struct StudioFinal", field<&StudioFinal::album_id>("albumId"), field<&StudioFinal::phase>("phase"),
      field<&StudioFinal::round>("round"), field<&StudioFinal::approved_at>("approvedAt"),
      field<&StudioFinal::approval_digest>("approvalDigest"), field<&StudioFinal::delivery>("delivery"),
      field<&StudioFinal::counts>("counts", Missing::Default), field<&StudioFinal::unread>("unread", Missing::Default),
      field<&StudioFinal::photos>("photos"));
}

// The (quarnItemId, state) pairs the library copies: photos whose state is
// exactly one of the four the program knows; the others are passed over.
std::vector<std::pair<std::int64_t, std::string>> known_final_states(const StudioFinal& final);

}  // namespace marlun::proof
