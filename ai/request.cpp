/*
 * Turns one line of JSON into an Envelope and, as a separate step, puts its request into a
 * standard form. decode_envelope parses the line, refuses unknown keys and decodes by
 * kEnvelopeRecord, whose request field is read by read_edit_request; that takes "op" and picks the
 * variant's field table. The first fault ends the decoding with its text. Decoding neither trims
 * nor drops repeats, so a caller that needs this runs normalize_edit_request afterwards.
 */
#include "ai/request.hpp"

#include <array>
#include <span>
#include <unordered_set>

#include "core/json/codec.hpp"
#include "core/json/strict.hpp"
#include "core/text/text_util.hpp"

namespace marlun::ai {

namespace {

// Indexed by EditOp's value in both directions, so the order must follow the enum: SetRating is 2
// and kOpNames[2] is "setRating". A swapped pair would run the wrong edit without an error.
constexpr std::array<std::string_view, 6> kOpNames = {"addTags",       "removeTags",  "setRating",
                                                      "setColorLabel", "addToFolder", "removeFromFolder"};

using R = EditRequest;
// Each variant's table, fields in the order of its array form.
constexpr auto kTagsRecord =
    json::record<R>("variant with tags", json::field<&R::ids>("ids"), json::field<&R::tags>("tags"));
constexpr auto kRatingRecord =
    json::record<R>("variant with rating", json::field<&R::ids>("ids"), json::field<&R::rating>("rating"));
// The label may be left out of an object, not out of the array form.
constexpr auto kLabelRecord = json::record<R>("variant with label", json::field<&R::ids>("ids"),
                                              json::field<&R::label>("label", json::Missing::Absent));
// folderId comes before ids, unlike in the other tables; swapping them would change the array
// form.
constexpr auto kFolderRecord =
    json::record<R>("variant with folder", json::field<&R::folder_id>("folderId"), json::field<&R::ids>("ids"));

// decode_fields passes over keys it does not know; here every one is a fault.
template <class T, std::size_t N>
json::DecodeStatus refuse_unknown_keys(const json::Value& v, const json::Record<T, N>& rec, std::string_view skip) {
  // An array has no keys to check.
  if (!v.is_object()) return {};
  for (const json::Member& m : v.as_object()) {
    // "op" is in no variant's table, so it has to be let through by name. The envelope has no such
    // tag and skips nothing.
    if (!skip.empty() && m.key == skip) continue;
    bool known = false;
    // The variant's table counts, not the struct: with kRatingRecord, "label" is refused although
    // EditRequest has that member.
    for (const auto& f : rec.fields) known = known || f.key == m.key;
    if (!known) return std::unexpected(json::DecodeError{"unknown field `" + m.key + "`"});
  }
  return {};
}

template <std::size_t N>
json::DecodeStatus read_variant(EditRequest& out, const json::Record<R, N>& rec, const json::Value& v,
                                const json::Source& src) {
  if (auto unknown = refuse_unknown_keys(v, rec, "op"); !unknown) return unknown;
  return json::decode_fields(out, rec, v, src, "op", 1);
}

json::Decoded<EditRequest> read_edit_request(const json::Value& v, const json::Source& src) {
  auto tag = json::read_internal_tag(v, src, "op", kOpNames, "internally tagged enum EditRequest");
  if (!tag) return std::unexpected(std::move(tag.error()));
  EditRequest out;
  out.op = static_cast<EditOp>(*tag);
  json::DecodeStatus read;
  switch (out.op) {
    case EditOp::AddTags:
    case EditOp::RemoveTags:
      read = read_variant(out, kTagsRecord, v, src);
      break;
    case EditOp::SetRating:
      read = read_variant(out, kRatingRecord, v, src);
      break;
    case EditOp::SetColorLabel:
      read = read_variant(out, kLabelRecord, v, src);
      break;
    case EditOp::AddToFolder:
    case EditOp::RemoveFromFolder:
      read = read_variant(out, kFolderRecord, v, src);
      break;
  }
  if (!read) return std::unexpected(std::move(read.error()));
  return out;
}

using E = Envelope;
// Stands after read_edit_request because the request field names that function as its reader.
constexpr auto kEnvelopeRecord =
    json::record<E>("struct Envelope", json::field<&E::v>("v"), json::field<&E::token>("token"),
                    json::field<&E::library>("library"), json::field<&E::request, read_edit_request>("request"));

}  // namespace

// No range check: op must be one of the six enumerators.
std::string_view edit_op_name(EditOp op) { return kOpNames[static_cast<std::size_t>(op)]; }

std::expected<Envelope, std::string> decode_envelope(std::string_view line) {
  // parse_document keeps repeated keys, so that they can be refused, and
  // refuses a byte-order mark, nesting past 127 and anything after the value.
  auto parsed = json::parse_document(line);
  if (!parsed) return std::unexpected(parsed.error().display());
  const json::Value& root = *parsed;
  const json::Source src(line);
  // refuse_unknown_keys passes whatever is not an object, so a bare number or string is turned
  // away first.
  if (!root.is_object() && !root.is_array()) return std::unexpected(std::string("an envelope is an object or array"));
  if (auto unknown = refuse_unknown_keys(root, kEnvelopeRecord, {}); !unknown)
    return std::unexpected(unknown.error().display());
  auto decoded = json::decode_record<Envelope>(root, src, kEnvelopeRecord);
  if (!decoded) return std::unexpected(decoded.error().display());
  return std::move(*decoded);
}

EditRequest normalize_edit_request(EditRequest request) {
  std::unordered_set<std::int64_t> seen_ids;
  std::vector<std::int64_t> ids;
  // insert tells whether the id was new, so 7, 3, 7 becomes 7, 3; the set alone would lose the
  // order.
  for (std::int64_t id : request.ids)
    if (seen_ids.insert(id).second) ids.push_back(id);
  request.ids = std::move(ids);

  std::unordered_set<std::string> seen_tags;  // lower-case forms
  std::vector<std::string> tags;
  for (const std::string& tag : request.tags) {
    // trimmed points into request.tags, so that vector is replaced only after the loop.
    const std::string_view trimmed = trim_unicode_white_space(tag);
    if (trimmed.empty()) continue;
    // Lower case serves only the comparison, and the first spelling is stored: " Red ", "red" and
    // a blank tag give just "Red".
    if (seen_tags.insert(lowercase_text(trimmed)).second) tags.emplace_back(trimmed);
  }
  request.tags = std::move(tags);

  if (request.label) {
    std::string label = lowercase_text(trim_unicode_white_space(*request.label));
    // A label of white space alone becomes none, which for SetColorLabel means removing the label.
    request.label = label.empty() ? std::nullopt : std::optional<std::string>(std::move(label));
  }
  return request;
}

}  // namespace marlun::ai
