/*
 * Turns the front end's JSON into an album request, checks its values and builds the settings
 * document stored with the album. Reading settles only shape and defaults; validate_album_input
 * then judges the values against the chosen photo ids. build_album_settings_json does no checks of
 * its own, so it expects a request that has passed them. It hands the access code back beside the
 * document, which records only whether there was one.
 */
#include "app/commands/proof/album_input.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/proof/albums.hpp"
#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::app {

namespace {

constexpr auto kAlbumInputRecord = json::record_of<proof::AlbumInput>;
constexpr auto kQuarnRecord = json::record_of<ProofQuarnOpts>;

// Cover, watermark and source are optional; album and quarn refuse null.
struct RequestRows {
  std::optional<proof::AlbumInput> album;
  std::optional<ProofQuarnOpts> quarn;
  std::optional<records::Watermark> watermark;
  json::Value source;
  std::optional<std::int64_t> cover_item_id;
};

// Passes the value, null included, straight to read_album_input, so a null album is an error and
// not an empty optional. A success therefore always holds an album.
json::Decoded<std::optional<proof::AlbumInput>> read_required_album(const json::Value& v, const json::Source& s) {
  auto r = read_album_input(v, s);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<proof::AlbumInput>(std::move(*r));
}

// Runs only when the member is present; an absent one leaves the optional empty, which
// read_album_create_request relies on to keep the default names.
json::Decoded<std::optional<ProofQuarnOpts>> read_present_quarn(const json::Value& v, const json::Source& s) {
  auto r = read_proof_quarn_opts(v, s);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<ProofQuarnOpts>(std::move(*r));
}

constexpr auto request_rows() {
  using R = RequestRows;
  using json::field;
  using json::Missing;
  return json::record<R>("struct CreateRequest", field<&R::album, read_required_album>("album", Missing::Fail),
                         field<&R::quarn, read_present_quarn>("quarn", Missing::Absent),
                         field<&R::watermark, records::deserialize_watermark_arg>("watermark", Missing::Absent),
                         field<&R::source>("source", Missing::Default),
                         field<&R::cover_item_id>("coverItemId", Missing::Absent));
}

// The ranges 0x00-0x1F and 0x7F-0x9F; a negative value is not counted as a control character.
bool is_control(UChar32 c) { return (c >= 0 && c < 0x20) || (c >= 0x7F && c <= 0x9F); }

// Length and characters are judged on the trimmed title, so a line feed at the end passes while
// one between two words is refused. The request's title itself is left untrimmed.
std::optional<std::string_view> check_title(std::string_view title) {
  const std::string_view t = trim_unicode_white_space(title);
  if (t.empty() || utf8::char_count(t) > kMaxAlbumTitleChars) return "proof-bad-title";
  // decode_at moves `i` past the character it reads, which is why the loop has no step of its own.
  for (std::size_t i = 0; i < t.size();)
    if (is_control(utf8::decode_at(t, i))) return "proof-bad-title";
  return std::nullopt;
}

// Counts characters, not bytes: "ảnh1" takes six bytes in UTF-8 but has four characters and just
// reaches the minimum. White space is refused anywhere, the ends included, because the code is
// later passed on untrimmed.
bool access_code_fits(std::string_view code) {
  const std::size_t n = utf8::char_count(code);
  if (n < kMinAccessCodeChars || n > kMaxAccessCodeChars) return false;
  for (std::size_t i = 0; i < code.size();) {
    const UChar32 c = utf8::decode_at(code, i);
    if (utf8::is_white_space(c) || is_control(c)) return false;
  }
  return true;
}

// Each kind allows exactly the bounds it uses, and a stray one fails: "min" with a max set is
// refused. "range" takes 5 to 5 but not 5 to 3, and "exact" needs both bounds present and equal,
// such as 10 and 10. An unknown kind fails.
bool rule_fits(const proof::SelectionRule& r) {
  const auto at_least_one = [](const std::optional<std::int64_t>& b) { return b && *b >= 1; };
  if (r.kind == "none") return !r.min && !r.max;
  if (r.kind == "min") return at_least_one(r.min) && !r.max;
  if (r.kind == "max") return !r.min && at_least_one(r.max);
  if (r.kind == "range") return at_least_one(r.min) && at_least_one(r.max) && *r.max >= *r.min;
  if (r.kind == "exact") return at_least_one(r.min) && r.max && *r.max == *r.min;
  return false;
}

bool one_of(std::string_view v, std::initializer_list<std::string_view> set) {
  return std::ranges::find(set, v) != set.end();
}

// JSON has no NaN or infinity. Widening keeps the float's exact value, so 0.1f becomes about
// 0.10000000149 and not 0.1.
json::Value finite_or_null(float f) { return std::isfinite(f) ? json::Value(double(f)) : json::Value(nullptr); }

}  // namespace

json::Decoded<proof::AlbumInput> read_album_input(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kAlbumInputRecord);
}

json::Decoded<ProofQuarnOpts> read_proof_quarn_opts(const json::Value& v, const json::Source& src) {
  // Decoding starts from the default tag names, so a member left out keeps its default while the
  // ones present overwrite it.
  ProofQuarnOpts out = default_proof_tag_names();
  auto r = json::decode_fields(out, kQuarnRecord, v, src);
  if (!r) return std::unexpected(std::move(r.error()));
  return out;
}

json::Decoded<AlbumCreateRequest> read_album_create_request(const json::Value& v, const json::Source& src) {
  static constexpr auto rows = request_rows();
  auto r = json::decode_record(v, src, rows);
  if (!r) return std::unexpected(std::move(r.error()));
  AlbumCreateRequest req;
  // The dereference holds because a missing album fails the decoding and read_required_album never
  // yields an empty optional.
  req.album = std::move(*r->album);
  // When the member was absent, `req.quarn` keeps the default names from its initializer.
  if (r->quarn) req.quarn = std::move(*r->quarn);
  req.watermark = std::move(r->watermark);
  req.source = std::move(r->source);
  req.cover_item_id = r->cover_item_id;
  return req;
}

std::optional<std::string_view> validate_album_input(const AlbumCreateRequest& req, std::span<const std::int64_t> ids) {
  const proof::AlbumInput& a = req.album;
  // Checked before the empty list, so a request with a cover and no photos gives
  // "proof-bad-request" and not "proof-no-photos". The order of the checks decides which code the
  // user gets.
  if (req.cover_item_id && std::ranges::find(ids, *req.cover_item_id) == ids.end()) return "proof-bad-request";
  if (auto bad = check_title(a.title)) return bad;
  if (ids.empty()) return "proof-no-photos";
  if (ids.size() > kMaxAlbumPhotos) return "proof-too-many";
  if (a.access_code && !access_code_fits(*a.access_code)) return "proof-bad-code";
  if (!rule_fits(a.selection_rule)) return "proof-bad-rule";
  if ((a.package.included_count && *a.package.included_count < 0) || a.package.extra_price < 0)
    return "proof-bad-package";
  const auto& tags = a.permissions.tags;
  if (tags.size() > kMaxAlbumTags) return "proof-bad-tags";
  // Blankness is judged on the trimmed name but length on the whole: 39 letters with a space at
  // each end make 41 and are refused.
  for (const proof::TagOption& t : tags)
    if (trim_unicode_white_space(t.name).empty() || utf8::char_count(t.name) > kMaxAlbumTagChars)
      return "proof-bad-tags";
  if (!one_of(a.permissions.download, {"off", "1000", "2048"})) return "proof-bad-request";
  if (!one_of(a.theme, {"gray", "dark", "light"})) return "proof-bad-request";
  if (req.quarn.pickedLabel &&
      !one_of(*req.quarn.pickedLabel, {"red", "orange", "yellow", "green", "aqua", "blue", "purple", "pink"}))
    return "proof-bad-request";
  return std::nullopt;
}

json::Value watermark_to_json(const records::Watermark& w) {
  json::Array color;
  // Widened to an integer so that each channel is written as a number from 0 to 255.
  for (std::uint8_t c : w.color) color.emplace_back(std::int64_t{c});
  json::Value o = json::Value::object({});
  proof::put_member(o, "text", w.text ? json::Value(*w.text) : json::Value(nullptr));
  proof::put_member(o, "image", w.image ? json::Value(*w.image) : json::Value(nullptr));
  proof::put_member(o, "pos", json::Value(records::kWatermarkPosNames[static_cast<std::size_t>(w.pos)]));
  proof::put_member(o, "opacity", finite_or_null(w.opacity));
  proof::put_member(o, "scale", finite_or_null(w.scale));
  proof::put_member(o, "margin", finite_or_null(w.margin));
  proof::put_member(o, "color", json::Value(std::move(color)));
  return o;
}

AlbumSettingsDocument build_album_settings_json(const AlbumCreateRequest& req) {
  AlbumSettingsDocument out;
  const auto& code = req.album.access_code;
  const bool has_code = code && !trim_unicode_white_space(*code).empty();
  if (has_code) out.access_code = *code;

  json::Value album = proof::album_input_to_json(req.album);
  // album_input_to_json may write the code, and the document is stored, so the member is taken out
  // here; `hasAccessCode` below is what remains of it.
  std::erase_if(album.as_object(), [](const json::Member& m) { return m.key == "accessCode"; });
  json::Value quarn = json::Value::object({});
  proof::put_member(quarn, "pickedTag", json::Value(req.quarn.pickedTag));
  proof::put_member(quarn, "pickedLabel",
                    req.quarn.pickedLabel ? json::Value(*req.quarn.pickedLabel) : json::Value(nullptr));
  proof::put_member(quarn, "printTag", json::Value(req.quarn.printTag));
  proof::put_member(quarn, "hearts", json::Value(req.quarn.hearts));

  json::Value doc = json::Value::object({});
  proof::put_member(doc, "album", std::move(album));
  proof::put_member(doc, "hasAccessCode", json::Value(has_code));
  proof::put_member(doc, "quarn", std::move(quarn));
  proof::put_member(doc, "watermark", req.watermark ? watermark_to_json(*req.watermark) : json::Value(nullptr));
  proof::put_member(doc, "source", req.source);
  // A request without a cover stores an explicit null, which choose_cover_photo reads as no cover.
  proof::put_member(doc, "coverItemId", req.cover_item_id ? json::Value(*req.cover_item_id) : json::Value(nullptr));
  out.document = std::move(doc);
  return out;
}

}  // namespace marlun::app
