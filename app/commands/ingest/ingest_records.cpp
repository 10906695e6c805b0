/*
 * Converts a SlowWarning to and from a JSON object whose "kind" key decides which other fields
 * belong to it, and builds the matching TypeScript union. Reading resolves the kind first and then
 * decodes the fields of that variant; writing puts the kind first and then the members of the same
 * variant. Both directions use one list of names and one field record per variant, so the two stay
 * in step.
 */
#include "app/commands/ingest/ingest_records.hpp"

namespace {

using marlun::ingest::SlowWarning;

// The usb2 cause keeps its underscore key, unlike every other key of the
// ingest payloads.
constexpr std::string_view kSlowTag = "kind";
// The position in this list is the numeric value of SlowWarning::Kind: read casts the found index
// to the enum and write indexes with the enum. Reordering one side alone would pair a name with
// another variant's fields.
constexpr std::string_view kSlowKinds[] = {"usb2", "card", "dest"};
constexpr auto kUsb2Slow = marlun::json::record<SlowWarning>("struct variant SlowWarning::Usb2",
                                                             marlun::json::field<&SlowWarning::link_mbps>("link_mbps"));
constexpr auto kCardSlow = marlun::json::record<SlowWarning>("struct variant SlowWarning::Card",
                                                             marlun::json::field<&SlowWarning::mbps>("mbps"));
constexpr auto kDestSlow = marlun::json::record<SlowWarning>("struct variant SlowWarning::Dest",
                                                             marlun::json::field<&SlowWarning::index>("index"),
                                                             marlun::json::field<&SlowWarning::mbps>("mbps"));

}  // namespace

marlun::json::Decoded<SlowWarning> marlun::json::Codec<SlowWarning>::read(const Value& v, const Source& src) {
  auto kind = read_internal_tag(v, src, kSlowTag, kSlowKinds, "internally tagged enum SlowWarning");
  if (!kind) return std::unexpected(std::move(kind.error()));
  SlowWarning slow;
  slow.kind = static_cast<SlowWarning::Kind>(*kind);
  // Everything but the kind was set aside until the kind was known.
  const Source aside = src.set_aside();
  // Members of the other variants stay untouched. For {"kind": "dest", "index": 1, "mbps": 40} the
  // tag is entry 2, so kDestSlow fills index and mbps and link_mbps is not read.
  auto r = slow.kind == SlowWarning::Kind::Usb2   ? decode_fields(slow, kUsb2Slow, v, aside, kSlowTag, 1)
           : slow.kind == SlowWarning::Kind::Card ? decode_fields(slow, kCardSlow, v, aside, kSlowTag, 1)
                                                  : decode_fields(slow, kDestSlow, v, aside, kSlowTag, 1);
  if (!r) return std::unexpected(std::move(r.error()));
  return slow;
}

void marlun::json::Codec<SlowWarning>::write(Writer& w, const SlowWarning& slow) {
  w.begin_object();
  w.key(kSlowTag);
  w.value(kSlowKinds[static_cast<std::size_t>(slow.kind)]);
  switch (slow.kind) {
    case SlowWarning::Kind::Usb2:
      write_members(w, kUsb2Slow, slow);
      break;
    case SlowWarning::Kind::Card:
      write_members(w, kCardSlow, slow);
      break;
    case SlowWarning::Kind::Dest:
      write_members(w, kDestSlow, slow);
      break;
  }
  w.end_object();
}

std::string marlun::json::Codec<SlowWarning>::ts(TsTypes& t) {
  static constexpr int kIdentity = 0;
  return t.declare(
      "SlowWarning", &kIdentity,
      [](TsTypes& types) {
        return ts_tagged_object(kSlowTag, kSlowKinds[0], ts_object(kUsb2Slow, types)) + " | " +
               ts_tagged_object(kSlowTag, kSlowKinds[1], ts_object(kCardSlow, types)) + " | " +
               ts_tagged_object(kSlowTag, kSlowKinds[2], ts_object(kDestSlow, types));
      },
      TsTypes::Kind::Alias);
}
