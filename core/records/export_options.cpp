/*
 * Turns JSON values and command arguments into the export and conversion settings. The value
 * readers for formats, sizes, watermarks, options and renames hand straight on to the codec of
 * their type. The destination is decoded by hand, because its "kind" member decides which other
 * members belong to it. The argument readers sit on top: each names a value reader as a template
 * argument and passes on the command and key that locate the argument.
 */
#include "core/records/export_options.hpp"

namespace marlun::records {

json::Decoded<ExportFormat> deserialize_export_format_arg(const json::Value& v, const json::Source& src) {
  return json::Codec<ExportFormat>::read(v, src);
}

json::Decoded<ConflictMode> deserialize_conflict_mode(const json::Value& v, const json::Source& src) {
  return json::Codec<ConflictMode>::read(v, src);
}

namespace {

// A one-member table for the folder variant; path goes through json::read_path instead of the
// default string reader.
constexpr json::Record<Dest::Folder, 1> kDestFolder{"struct variant Dest::Folder",
                                                    {{json::field<&Dest::Folder::path, json::read_path>("path")}}};

}  // namespace

json::Decoded<std::optional<Size>> deserialize_size_arg(const json::Value& v, const json::Source& src) {
  return json::Codec<std::optional<Size>>::read(v, src);
}

json::Decoded<std::optional<Watermark>> deserialize_watermark_arg(const json::Value& v, const json::Source& src) {
  return json::Codec<std::optional<Watermark>>::read(v, src);
}

json::Decoded<ExportOptions> deserialize_export_options(const json::Value& v, const json::Source& src) {
  return json::Codec<ExportOptions>::read(v, src);
}

json::Decoded<ExportRename> deserialize_export_rename(const json::Value& v, const json::Source& src) {
  return json::Codec<ExportRename>::read(v, src);
}

json::Decoded<Dest> deserialize_dest(const json::Value& v, const json::Source& src) {
  constexpr std::string_view tag = "kind";
  // The result is a position in kDestKinds, so the numbers compared below follow that array: 0 is
  // app, 1 is beside, 2 is folder.
  auto kind = json::read_internal_tag(v, src, tag, kDestKinds, "internally tagged enum Dest");
  if (!kind) return std::unexpected(std::move(kind.error()));
  json::Source aside = src.set_aside();
  if (*kind == 2) {
    Dest::Folder folder;
    // The tag key is passed along because v still holds it next to path:
    // {"kind":"folder","path":"/out"} gives index 2 and a Folder whose path is /out.
    auto r = json::decode_fields(folder, kDestFolder, v, aside, tag, 1);
    if (!r) return std::unexpected(std::move(r.error()));
    return Dest{std::move(folder)};
  }
  // The other two kinds carry no members, so one check serves both before the index picks App for
  // 0 and Beside for 1.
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
  // The optional result leaves room for a call without a rename, while options and destination
  // yield a plain value.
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
