/*
 * Holds one album as the service reports it and maps its JSON keys to members. The nested settings
 * and summaries bring their own `json_record` from album_settings.hpp, so this record names them
 * as single fields.
 */
#pragma once
// The service's record of one album, as its create, read and change calls
// answer it.

#include <cstdint>
#include <optional>
#include <string>

#include "cloud/proof/album_settings.hpp"
#include "core/json/codec.hpp"

namespace marlun::proof {

struct Album {
  std::string id;
  std::string slug;
  std::string url;  // the guest link; `slug` is its last segment
  std::string title;
  std::string status;
  // Tells that a code is set, not what it is; no member here carries the code itself.
  bool has_access_code = false;
  std::int64_t access_version = 0;
  SelectionRule selection_rule;
  Package package;
  Permissions permissions;
  std::string theme;
  bool watermarked = false;
  bool show_file_names = false;
  // Empty means no value was given, which stays distinct from a timestamp of 0.
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> cover_photo_id;
  std::optional<std::string> event_date;
  std::int64_t print_limit = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> published_at;
  AlbumCounts counts;
  AlbumActivity activity;
  // Compares the counters and timestamps too, so two reads of an album with unchanged settings
  // differ once, say, `activity.latest_seq` goes from 4 to 5.
  friend bool operator==(const Album&, const Album&) = default;
};

// The pointer is unnamed and unused; its type alone selects this overload. A member added to
// `Album` needs a field here as well, or it keeps its initial value after a read yet still takes
// part in `==`.
constexpr auto json_record(const Album*) {
  using json::field;
  using json::Missing;
  return json::record<Album>(
      "struct Album", field<&Album::id>("id"), field<&Album::slug>("slug"), field<&Album::url>("url"),
      field<&Album::title>("title"), field<&Album::status>("status"), field<&Album::has_access_code>("hasAccessCode"),
      field<&Album::access_version>("accessVersion", Missing::Default), field<&Album::selection_rule>("selectionRule"),
      field<&Album::package>("package"), field<&Album::permissions>("permissions"), field<&Album::theme>("theme"),
      field<&Album::watermarked>("watermarked"), field<&Album::show_file_names>("showFileNames"),
      field<&Album::expires_at>("expiresAt"), field<&Album::cover_photo_id>("coverPhotoId"),
      field<&Album::event_date>("eventDate"), field<&Album::print_limit>("printLimit", Missing::Default),
      field<&Album::created_at>("createdAt"), field<&Album::updated_at>("updatedAt"),
      field<&Album::published_at>("publishedAt"), field<&Album::counts>("counts", Missing::Default),
      field<&Album::activity>("activity", Missing::Default));
}

}  // namespace marlun::proof
