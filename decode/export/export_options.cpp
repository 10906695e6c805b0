/*
 * Turns export settings into the size target shared by the export steps, and enumeration values
 * into their JSON tags and back.
 */
#include "decode/export/export_options.hpp"

namespace marlun::decode {

json::Decoded<std::size_t> read_enum_from_json(const json::Value& v, const json::Source& src,
                                               std::span<const std::string_view> tags) {
  return json::read_unit_variant(v, src, tags);
}

json::Decoded<records::SizeMode> deserialize_size_mode_arg(const json::Value& v, const json::Source& src) {
  return read_enum_from_json<records::SizeMode>(v, src);
}

SizeTarget export_size_target(const records::ExportOptions& options) {
  SizeTarget t;
  // A present size wins even when its px is 0; max_edge is then not consulted.
  if (options.size) {
    t = {options.size->px, options.size->mode};
  } else if (options.max_edge) {
    t = {*options.max_edge, records::SizeMode::maxLongEdge};
  }
  // Without a mode, a zero target equals a default SizeTarget.
  if (t.px == 0) t.mode.reset();
  return t;
}

// The value indexes the table directly, so names must stay in enumerator order.
std::string_view export_format_tag(ExportFormat format) { return records::kExportFormatNames[std::size_t(format)]; }
std::string_view size_mode_tag(records::SizeMode mode) { return records::kSizeModeNames[std::size_t(mode)]; }

}  // namespace marlun::decode
