#pragma once
// The request bodies of the proofing service, built as JSON objects: their
// text lists the members in ascending byte order of the keys, whatever order
// they were put in. A member whose value is absent is written as null when
// the body carries it; which members a body carries is the body's own rule.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/proof/album_settings.hpp"
#include "core/json/codec.hpp"
#include "core/json/value.hpp"

namespace marlun::proof {

// Puts `key` into `object` in its sorted place; a key already there takes
// the new value.
void put_member(json::Value& object, std::string_view key, json::Value value);

// One prepared image variant of a photo to register.
struct VariantInput {
  std::string kind;
  std::string format;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t bytes = 0;
  std::string sha256;
  friend bool operator==(const VariantInput&, const VariantInput&) = default;
};

// A new album.
struct AlbumInput {
  std::string title;
  std::optional<std::string> access_code;
  SelectionRule selection_rule;
  Package package;
  Permissions permissions;
  std::string theme;
  bool watermarked = false;
  bool show_file_names = false;
  std::optional<std::int64_t> expires_at;
  std::optional<std::string> event_date;    // left out when none
  std::optional<std::int64_t> print_limit;  // left out when none
  friend bool operator==(const AlbumInput&, const AlbumInput&) = default;
};
json::Value album_input_to_json(const AlbumInput& input);

// The stored and argument form: the same members, `accessCode`, `expiresAt`,
// `eventDate` and `printLimit` optional.
constexpr auto json_record(const AlbumInput*) {
  using A = AlbumInput;
  using json::field;
  return json::record<A>(
      "struct AlbumInput", field<&A::title>("title"), field<&A::access_code>("accessCode"),
      field<&A::selection_rule>("selectionRule"), field<&A::package>("package"), field<&A::permissions>("permissions"),
      field<&A::theme>("theme"), field<&A::watermarked>("watermarked"), field<&A::show_file_names>("showFileNames"),
      field<&A::expires_at>("expiresAt"), field<&A::event_date>("eventDate"), field<&A::print_limit>("printLimit"));
}

// The settings to change on an album: none means unchanged and leaves the
// member out. The settings that can be cleared hold a second optional,
// none when cleared, which is sent as null.
struct AlbumPatch {
  std::optional<std::string> title;
  std::optional<std::optional<std::string>> access_code;
  std::optional<SelectionRule> selection_rule;
  std::optional<Package> package;
  std::optional<Permissions> permissions;
  std::optional<std::string> theme;
  std::optional<bool> watermarked;
  std::optional<bool> show_file_names;
  std::optional<std::optional<std::int64_t>> expires_at;
  std::optional<std::string> status;
  std::optional<std::optional<std::string>> cover_photo_id;
  std::optional<std::optional<std::string>> event_date;
  std::optional<std::int64_t> print_limit;
};
json::Value album_patch_to_json(const AlbumPatch& patch);

// The studio's brand texts to change, unchanged, cleared or set as in AlbumPatch.
struct BrandPatch {
  std::optional<std::optional<std::string>> accent;
  std::optional<std::optional<std::string>> zalo;
  std::optional<std::optional<std::string>> hotline;
};
json::Value brand_patch_to_json(const BrandPatch& patch);

// One album photo to register.
struct PhotoInput {
  std::int64_t quarn_item_id = 0;
  std::string quick_hash;
  std::string file_name;
  std::int64_t sort_order = 0;
  std::string thumbhash;
  std::vector<VariantInput> variants;
  std::optional<std::string> scene;      // left out when none
  std::optional<std::string> group_key;  // left out when none
};
json::Value photo_input_to_json(const PhotoInput& input);

// One finished photo to register.
struct FinalPhotoInput {
  std::int64_t quarn_item_id = 0;
  std::string quick_hash;
  std::string file_name;
  std::int64_t sort_order = 0;
  std::string thumbhash;
  std::vector<VariantInput> variants;
  std::string rel_dir;
  std::optional<std::int64_t> source_quarn_item_id;
  std::string note;
};
json::Value final_photo_input_to_json(const FinalPhotoInput& input);

// A delivery link to record.
struct DeliveryInput {
  std::string url;
  std::string scope;
  std::int64_t files = 0;
  std::int64_t bytes = 0;
};
json::Value delivery_input_to_json(const DeliveryInput& input);

}  // namespace marlun::proof
