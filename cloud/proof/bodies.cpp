/*
 * Turns the typed inputs of the proofing service into JSON objects, with the smaller converters
 * for tiers, tags, rules and variants nested inside the larger bodies. A body starts as an empty
 * object and gains its members through put_member, which keeps them sorted by key, so the order of
 * the calls does not affect the text. Absent values are handled in three ways: nullable writes
 * null, put_if leaves the member out, and put_clearable tells an unchanged setting from a cleared
 * one. Values are written as given, without range or length checks, and the calls share no state.
 */
#include "cloud/proof/bodies.hpp"

#include <algorithm>
#include <utility>

namespace marlun::proof {

namespace {

json::Value empty_object() { return json::Value(json::Object{}); }

// The key stays in the body when the optional is empty, with null as its value. An optional
// holding an empty string is still written as "", not as null.
json::Value nullable(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }
json::Value nullable(const std::optional<std::int64_t>& number) {
  return number ? json::Value(*number) : json::Value();
}

// Keeps the order of the items; an empty vector gives [] rather than null or a missing member.
template <class T, class Write>
json::Value array_of(const std::vector<T>& items, Write write) {
  json::Array out;
  out.reserve(items.size());
  for (const T& item : items) out.push_back(write(item));
  return json::Value(std::move(out));
}

json::Value tag_to_json(const TagOption& tag) {
  json::Value o = empty_object();
  put_member(o, "id", tag.id);
  put_member(o, "name", tag.name);
  put_member(o, "color", nullable(tag.color));
  return o;
}

json::Value variant_to_json(const VariantInput& v) {
  json::Value o = empty_object();
  put_member(o, "kind", v.kind);
  put_member(o, "format", v.format);
  // The braces widen the 32-bit size to 64 bits and stop the build if the field ever becomes a
  // type that would narrow.
  put_member(o, "width", std::uint64_t{v.width});
  put_member(o, "height", std::uint64_t{v.height});
  put_member(o, "bytes", v.bytes);
  put_member(o, "sha256", v.sha256);
  return o;
}

// A member carried only when there is a value: a patch's change, an input's optional setting.
template <class Change>
void put_if(json::Value& o, std::string_view key, const std::optional<Change>& change) {
  // The test is on presence, not on the value, so false, 0 and "" are sent when the optional holds
  // them.
  if (change) put_member(o, key, json::Value(*change));
}
// Two optionals give three outcomes. For expires_at, an empty outer one adds nothing, an outer one
// holding an empty inner one gives {"expiresAt":null}, and 5 gives {"expiresAt":5}.
template <class T>
void put_clearable(json::Value& o, std::string_view key, const std::optional<std::optional<T>>& change) {
  if (change) put_member(o, key, nullable(*change));
}

}  // namespace

void put_member(json::Value& object, std::string_view key, json::Value value) {
  json::Object& members = object.as_object();
  // The binary search is right only while the list is already sorted, so members added by other
  // means must keep that order. With "id" and "name" present, "color" goes in at index 0; putting
  // "id" again replaces its value and adds no second member.
  auto at = std::lower_bound(members.begin(), members.end(), key,
                             [](const json::Member& m, std::string_view k) { return m.key < k; });
  // The end test must come first: a key greater than all the present ones gives end(), which
  // cannot be read.
  if (at != members.end() && at->key == key)
    at->value = std::move(value);
  else
    members.insert(at, json::Member{std::string(key), std::move(value)});
}

json::Value selection_rule_to_json(const SelectionRule& rule) {
  json::Value o = empty_object();
  put_member(o, "kind", rule.kind);
  put_member(o, "min", nullable(rule.min));
  put_member(o, "max", nullable(rule.max));
  return o;
}

json::Value package_tier_to_json(const PackageTier& tier) {
  json::Value o = empty_object();
  put_member(o, "id", tier.id);
  put_member(o, "name", tier.name);
  put_member(o, "price", tier.price);
  put_member(o, "includedCount", tier.included_count);
  return o;
}

json::Value package_to_json(const Package& package) {
  json::Value o = empty_object();
  put_member(o, "includedCount", nullable(package.included_count));
  put_member(o, "extraPrice", package.extra_price);
  put_member(o, "currency", package.currency);
  // An empty tier list and a missing tier id are left out here, while a missing includedCount is
  // sent as null. package_catalog_to_json differs: it sends its tiers even when there are none.
  if (!package.tiers.empty()) put_member(o, "tiers", array_of(package.tiers, package_tier_to_json));
  if (package.tier_id) put_member(o, "tierId", *package.tier_id);
  return o;
}

json::Value permissions_to_json(const Permissions& permissions) {
  json::Value o = empty_object();
  put_member(o, "rating", permissions.rating);
  put_member(o, "tags", array_of(permissions.tags, tag_to_json));
  put_member(o, "regions", permissions.regions);
  put_member(o, "photoNotes", permissions.photo_notes);
  put_member(o, "generalNote", permissions.general_note);
  put_member(o, "download", permissions.download);
  return o;
}

json::Value package_catalog_to_json(const PackageCatalog& catalog) {
  json::Value o = empty_object();
  put_member(o, "tiers", array_of(catalog.tiers, package_tier_to_json));
  put_member(o, "extraPrice", catalog.extra_price);
  return o;
}

json::Value album_input_to_json(const AlbumInput& input) {
  json::Value o = empty_object();
  put_member(o, "title", input.title);
  put_member(o, "accessCode", nullable(input.access_code));
  put_member(o, "selectionRule", selection_rule_to_json(input.selection_rule));
  put_member(o, "package", package_to_json(input.package));
  put_member(o, "permissions", permissions_to_json(input.permissions));
  put_member(o, "theme", input.theme);
  put_member(o, "watermarked", input.watermarked);
  put_member(o, "showFileNames", input.show_file_names);
  put_member(o, "expiresAt", nullable(input.expires_at));
  put_if(o, "eventDate", input.event_date);
  put_if(o, "printLimit", input.print_limit);
  return o;
}

json::Value album_patch_to_json(const AlbumPatch& patch) {
  json::Value o = empty_object();
  put_if(o, "title", patch.title);
  put_clearable(o, "accessCode", patch.access_code);
  // put_if builds a json::Value straight from the held value, so a struct needs its own converter.
  // The nested object is written whole: changing one permission means sending the full set.
  if (patch.selection_rule) put_member(o, "selectionRule", selection_rule_to_json(*patch.selection_rule));
  if (patch.package) put_member(o, "package", package_to_json(*patch.package));
  if (patch.permissions) put_member(o, "permissions", permissions_to_json(*patch.permissions));
  put_if(o, "theme", patch.theme);
  put_if(o, "watermarked", patch.watermarked);
  put_if(o, "showFileNames", patch.show_file_names);
  put_clearable(o, "expiresAt", patch.expires_at);
  put_if(o, "status", patch.status);
  put_clearable(o, "coverPhotoId", patch.cover_photo_id);
  put_clearable(o, "eventDate", patch.event_date);
  // A single optional, so a patch can set the print limit but has no way to send null for it,
  // unlike eventDate above.
  put_if(o, "printLimit", patch.print_limit);
  return o;
}

json::Value brand_patch_to_json(const BrandPatch& patch) {
  // A patch with nothing set gives {}, not null.
  json::Value o = empty_object();
  put_clearable(o, "accent", patch.accent);
  put_clearable(o, "zalo", patch.zalo);
  put_clearable(o, "hotline", patch.hotline);
  return o;
}

namespace {

// The members a proof photo and a final photo share.
template <class Input>
json::Value photo_basics(const Input& input) {
  // PhotoInput and FinalPhotoInput are unrelated types that merely share member names, so renaming
  // one of these members in only one of them breaks the build here.
  json::Value o = empty_object();
  put_member(o, "quarnItemId", input.quarn_item_id);
  put_member(o, "quickHash", input.quick_hash);
  put_member(o, "fileName", input.file_name);
  put_member(o, "sortOrder", input.sort_order);
  put_member(o, "thumbhash", input.thumbhash);
  put_member(o, "variants", array_of(input.variants, variant_to_json));
  return o;
}

}  // namespace

json::Value photo_input_to_json(const PhotoInput& input) {
  json::Value o = photo_basics(input);
  put_if(o, "scene", input.scene);
  put_if(o, "groupKey", input.group_key);
  return o;
}

json::Value final_photo_input_to_json(const FinalPhotoInput& input) {
  json::Value o = photo_basics(input);
  put_member(o, "relDir", input.rel_dir);
  put_member(o, "sourceQuarnItemId", nullable(input.source_quarn_item_id));
  put_member(o, "note", input.note);
  return o;
}

json::Value delivery_input_to_json(const DeliveryInput& input) {
  json::Value o = empty_object();
  put_member(o, "url", input.url);
  put_member(o, "scope", input.scope);
  put_member(o, "files", input.files);
  put_member(o, "bytes", input.bytes);
  return o;
}

}  // namespace marlun::proof
