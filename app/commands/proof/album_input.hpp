#pragma once
// The album the front end asks for: its reading from the command argument
// and from the stored settings document, the checks of its values, and the
// settings document built from it once, when the album is made.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cloud/proof/bodies.hpp"
#include "core/json/codec.hpp"
#include "core/query/facets.hpp"
#include "core/records/export_options.hpp"

namespace marlun {

// Every member may be left out and then keeps its default ("Khách thả tim",
// "Ảnh phóng", no label, no hearts); a null is a type error except for the label.
constexpr auto json_record(const ProofQuarnOpts*) {
  using Q = ProofQuarnOpts;
  using json::field;
  using json::Missing;
  return json::record<Q>("struct ProofQuarnOpts", field<&Q::pickedTag>("pickedTag", Missing::Default),
                         field<&Q::pickedLabel>("pickedLabel", Missing::Default),
                         field<&Q::printTag>("printTag", Missing::Default),
                         field<&Q::hearts>("hearts", Missing::Default));
}

}  // namespace marlun

namespace marlun::app {

// The request of a new album.
struct AlbumCreateRequest {
  proof::AlbumInput album;
  ProofQuarnOpts quarn = default_proof_tag_names();
  std::optional<records::Watermark> watermark;
  json::Value source;
  std::optional<std::int64_t> cover_item_id;
};

json::Decoded<proof::AlbumInput> read_album_input(const json::Value& v, const json::Source& src = {});
// The defaults for what is missing.
json::Decoded<ProofQuarnOpts> read_proof_quarn_opts(const json::Value& v, const json::Source& src = {});
json::Decoded<AlbumCreateRequest> read_album_create_request(const json::Value& v, const json::Source& src = {});

inline constexpr std::size_t kMaxAlbumPhotos = 5000;
inline constexpr std::size_t kMaxAlbumTags = 20;
inline constexpr std::size_t kMaxAlbumTagChars = 40;
inline constexpr std::size_t kMinAccessCodeChars = 4;
inline constexpr std::size_t kMaxAccessCodeChars = 32;

// The code of the first rule the request breaks ("proof-bad-request",
// "proof-bad-title", "proof-no-photos", ...), none when it may be made.
std::optional<std::string_view> validate_album_input(const AlbumCreateRequest& req,
                                                     std::span<const std::int64_t> item_ids);

// The document kept with the album, and the access code as sent when it is
// not blank; the code never enters the document.
struct AlbumSettingsDocument {
  json::Value document;
  std::optional<std::string> access_code;
};
AlbumSettingsDocument build_album_settings_json(const AlbumCreateRequest& req);

// The watermark in the document's form: floats widened, non-finite as null.
json::Value watermark_to_json(const records::Watermark& w);

}  // namespace marlun::app
