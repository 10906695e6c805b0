#include "core/records/export_options.hpp"

namespace marlun::records {

using json::Missing;

json::Decoded<ExportFormat> deserialize_export_format_arg(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<ExportFormat, kExportFormatNames>(v, src);
}

json::Decoded<ConflictMode> deserialize_conflict_mode(const json::Value& v, const json::Source& src) {
  return json::read_unit_enum<ConflictMode, kConflictModeNames>(v, src);
}

namespace {

constexpr json::Record<Size, 2> kSize{
    "struct Size",
    {{
        json::field<&Size::mode, json::read_unit_enum<SizeMode, kSizeModeNames>>("mode"),
        json::field<&Size::px, json::read_u32>("px"),
    }}};

using W = Watermark;
constexpr json::Record<W, 7> kWatermark{
    "struct Watermark",
    {{
        json::field<&W::text, json::read_optional<json::read_string>>("text", Missing::Absent),
        json::field<&W::image, json::read_optional<json::read_string>>("image", Missing::Absent),
        json::field<&W::pos, json::read_unit_enum<WatermarkPos, kWatermarkPosNames>>("pos"),
        json::field<&W::opacity, json::read_f32>("opacity"),
        json::field<&W::scale, json::read_f32>("scale"),
        json::field<&W::margin, json::read_f32>("margin"),
        json::field<&W::color, json::read_fixed<json::read_u8, 3>>("color"),
    }}};

// An array form must hold at least eight elements: only `maxEdge`, `size` and
// `crop` may be left off its end.
using O = ExportOptions;
constexpr json::Record<O, 9> kExportOptions{
    "struct ExportOptions",
    {{
        json::field<&O::format, deserialize_export_format_arg>("format"),
        json::field<&O::max_edge, json::read_optional<json::read_u32>>("maxEdge", Missing::Default),
        json::field<&O::size, deserialize_size_arg>("size", Missing::Default),
        json::field<&O::quality, json::read_u8>("quality"),
        json::field<&O::watermark, deserialize_watermark_arg>("watermark", Missing::Absent),
        json::field<&O::keep_metadata, json::read_bool>("keepMetadata"),
        json::field<&O::strip_gps, json::read_bool>("stripGps"),
        json::field<&O::file_name, json::read_optional<json::read_string>>("fileName", Missing::Absent),
        json::field<&O::crop, json::read_optional<json::read_fixed<json::read_f32, 4>>>("crop", Missing::Default),
    }}};

constexpr json::Record<ExportRename, 2> kExportRename{
    "struct ExportRename",
    {{
        json::field<&ExportRename::pattern, json::read_string>("pattern"),
        json::field<&ExportRename::start, json::read_u32>("start"),
    }}};

constexpr json::Record<Dest::Folder, 1> kDestFolder{"struct variant Dest::Folder",
                                                    {{json::field<&Dest::Folder::path, json::read_string>("path")}}};

}  // namespace

json::Decoded<std::optional<Size>> deserialize_size_arg(const json::Value& v, const json::Source& src) {
  if (v.is_null()) return std::optional<Size>{};
  auto r = json::decode_record(v, src, kSize);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<Size>(*r);
}

json::Decoded<std::optional<Watermark>> deserialize_watermark_arg(const json::Value& v, const json::Source& src) {
  if (v.is_null()) return std::optional<Watermark>{};
  auto r = json::decode_record(v, src, kWatermark);
  if (!r) return std::unexpected(std::move(r.error()));
  return std::optional<Watermark>(std::move(*r));
}

json::Decoded<ExportOptions> deserialize_export_options(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kExportOptions);
}

json::Decoded<ExportRename> deserialize_export_rename(const json::Value& v, const json::Source& src) {
  return json::decode_record(v, src, kExportRename);
}

json::Decoded<Dest> deserialize_dest(const json::Value& v, const json::Source& src) {
  constexpr std::string_view tag = "kind";
  auto kind = json::read_internal_tag(v, src, tag, kDestKinds, "internally tagged enum Dest");
  if (!kind) return std::unexpected(std::move(kind.error()));
  json::Source aside = src.set_aside();
  if (*kind == 2) {
    Dest::Folder folder;
    auto r = json::decode_fields(folder, kDestFolder, v, aside, tag, 1);
    if (!r) return std::unexpected(std::move(r.error()));
    return Dest{std::move(folder)};
  }
  auto r = json::expect_no_content(v, aside);
  if (!r) return std::unexpected(std::move(r.error()));
  if (*kind == 0) return Dest{Dest::App{}};
  return Dest{Dest::Beside{}};
}

std::expected<ExportOptions, std::string> deserialize_export_options_arg(const json::CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key) {
  return json::read_arg<deserialize_export_options>(args, command, key);
}

std::expected<std::optional<ExportRename>, std::string> deserialize_export_rename_arg(const json::CommandArgs& args,
                                                                                      std::string_view command,
                                                                                      std::string_view key) {
  return json::read_optional_arg<deserialize_export_rename>(args, command, key);
}

std::expected<std::optional<ConflictMode>, std::string> deserialize_conflict_mode_arg(const json::CommandArgs& args,
                                                                                      std::string_view command,
                                                                                      std::string_view key) {
  return json::read_optional_arg<deserialize_conflict_mode>(args, command, key);
}

std::expected<Dest, std::string> deserialize_convert_dest_arg(const json::CommandArgs& args, std::string_view command,
                                                              std::string_view key) {
  return json::read_arg<deserialize_dest>(args, command, key);
}

}  // namespace marlun::records
