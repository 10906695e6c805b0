/*
 * Decodes the upload options from JSON values into Mode, Share and Finals, returning the first
 * error met instead of a partly filled result. Mode has its tag beside its own fields, whereas
 * Share keeps its content apart from the tag, so deserialize_drive_share first finds both and then
 * lets visit_drive_share_variant read the content for that kind. The functions ending in _arg run
 * the same decoders on a named argument of a command.
 */
#include "core/records/drive_options.hpp"

namespace marlun::records {

namespace {

constexpr std::string_view kShareExpecting = "adjacently tagged enum Share";

// The template's 2 is the length of the field list and has to change with it; the same goes for
// kFinals.
constexpr json::Record<Mode::Jpeg, 2> kJpeg{"struct variant Mode::Jpeg",
                                            {{
                                                json::field<&Mode::Jpeg::max_edge, json::read_u32>("maxEdge"),
                                                json::field<&Mode::Jpeg::quality, json::read_u8>("quality"),
                                            }}};

constexpr json::Record<Finals, 2> kFinals{"struct Finals",
                                          {{
                                              json::field<&Finals::album_id, json::read_i64>("albumId"),
                                              json::field<&Finals::with_originals, json::read_bool>("withOriginals"),
                                          }}};

}  // namespace

json::Decoded<ShareKind> deserialize_drive_share_kind(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<ShareKind, kShareKinds>(v, src);
}

json::Decoded<Share> visit_drive_share_variant(ShareKind kind, const json::Value& content, const json::Source& src) {
  if (kind == ShareKind::emails) {
    auto emails = json::read_list<json::read_string>(content, src);
    if (!emails) return std::unexpected(std::move(emails.error()));
    return Share{Share::Emails{std::move(*emails)}};
  }
  // Only null fits the variant without content, so even an empty list is refused here.
  if (!content.is_null())
    return std::unexpected(json::invalid_type(content, "unit variant Share::AnyoneWithLink", src));
  return Share{Share::AnyoneWithLink{}};
}

json::Decoded<Mode> deserialize_drive_mode(const json::Value& v, const json::Source& src) {
  constexpr std::string_view tag = "kind";
  auto kind = json::read_internal_tag(v, src, tag, kModeKinds, "internally tagged enum Mode");
  if (!kind) return std::unexpected(std::move(kind.error()));
  json::Source aside = src.set_aside();
  // The kind is an index into kModeKinds: 1 is "jpeg", and 0 falls through to Original below.
  // Reordering those names would change what is decoded.
  if (*kind == 1) {
    Mode::Jpeg jpeg;
    auto r = json::decode_fields(jpeg, kJpeg, v, aside, tag, 1);
    if (!r) return std::unexpected(std::move(r.error()));
    return Mode{jpeg};
  }
  auto r = json::expect_no_content(v, aside);
  if (!r) return std::unexpected(std::move(r.error()));
  return Mode{Mode::Original{}};
}

json::Decoded<Share> deserialize_drive_share(const json::Value& v, const json::Source& src) {
  if (v.is_object()) {
    // The content may come before the tag; it waits until the tag is known.
    const json::Member* content = nullptr;
    // Kept only to notice a second "kind"; the decoded value lives in kind.
    const json::Member* kind_member = nullptr;
    std::optional<ShareKind> kind;
    // Keys other than these two are passed over. A bad kind fails at once, while bad content is
    // found only after the loop, so the kind's error wins even when "emails" comes first.
    for (const json::Member& m : v.as_object()) {
      if (m.key == "emails") {
        if (content != nullptr) return std::unexpected(json::duplicate_field(m, src));
        content = &m;
      } else if (m.key == "kind") {
        if (kind_member != nullptr) return std::unexpected(json::duplicate_field(m, src));
        kind_member = &m;
        auto k = deserialize_drive_share_kind(m.value, src);
        if (!k) return std::unexpected(std::move(k.error()));
        kind = *k;
      }
    }
    if (!kind) return std::unexpected(json::missing_field("kind", v, src));
    // Without an "emails" key the link variant is complete, but the emails variant is an error. A
    // link share that has the key must hold null there.
    if (content == nullptr) {
      if (*kind == ShareKind::emails) return std::unexpected(json::missing_field("emails", v, src));
      return Share{Share::AnyoneWithLink{}};
    }
    return visit_drive_share_variant(*kind, content->value, src.set_aside());
  }
  // The array form is the tag followed by the content, such as ["emails", ["a"]]. The link variant
  // needs its second element too: ["anyone_with_link", null].
  if (v.is_array()) {
    const auto& items = v.as_array();
    if (items.empty()) return std::unexpected(json::invalid_length(0, kShareExpecting, v, src));
    auto k = json::read_variant_tag(items[0], src, kShareKinds);
    if (!k) return std::unexpected(std::move(k.error()));
    // Checked after the tag is read, so a single unknown name is reported as a bad tag, not as a
    // wrong length.
    if (items.size() < 2) return std::unexpected(json::invalid_length(1, kShareExpecting, v, src));
    // The index into kShareKinds is cast straight to ShareKind, so both must list the variants in
    // the same order: 1 is emails in each.
    auto share = visit_drive_share_variant(static_cast<ShareKind>(*k), items[1], src);
    if (!share) return share;
    // Surplus elements are looked for last, so an error in the content is reported before one
    // about the length.
    if (items.size() > 2) return std::unexpected(json::surplus_elements(v, 2, 2, src));
    return share;
  }
  return std::unexpected(json::invalid_type(v, kShareExpecting, src));
}

json::Decoded<Finals> deserialize_finals(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kFinals);
}

std::expected<Mode, std::string> deserialize_drive_mode_arg(const json::CommandArgs& args, std::string_view command,
                                                            std::string_view key) {
  return json::read_arg<deserialize_drive_mode>(args, command, key);
}

std::expected<Share, std::string> deserialize_drive_share_arg(const json::CommandArgs& args, std::string_view command,
                                                              std::string_view key) {
  return json::read_arg<deserialize_drive_share>(args, command, key);
}

// Unlike the mode and share arguments, this one can succeed without a value, so callers have to
// tell an error from an empty optional.
std::expected<std::optional<Finals>, std::string> deserialize_finals_arg(const json::CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key) {
  return json::read_optional_arg<deserialize_finals>(args, command, key);
}

}  // namespace marlun::records
