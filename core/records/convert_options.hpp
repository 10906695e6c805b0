#pragma once
// What a batch conversion is asked to make: the kind of conversion and the
// encoder settings, kept as the front end sent them and clamped where used.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/json/codec.hpp"

namespace marlun::records {

// The values are those of decode::ConvertPreset.
enum class ConvertKind : std::uint8_t { heicToJpg, pngToWebp, movToMp4, compressJpg };
inline constexpr std::array<std::string_view, 4> kConvertKindNames{"heicToJpg", "pngToWebp", "movToMp4", "compressJpg"};
constexpr std::span<const std::string_view> json_enum_names(const ConvertKind*) { return kConvertKindNames; }

// The names error texts use.
inline constexpr std::array<std::string_view, 4> kConvertKindDebugNames{"HeicToJpg", "PngToWebp", "MovToMp4",
                                                                        "CompressJpg"};
// The extension of the files a kind writes.
inline constexpr std::array<std::string_view, 4> kConvertKindOutputExtensions{"jpg", "webp", "mp4", "jpg"};

constexpr std::string_view convert_kind_debug_name(ConvertKind kind) {
  return kConvertKindDebugNames[static_cast<std::size_t>(kind)];
}
constexpr std::string_view convert_kind_output_extension(ConvertKind kind) {
  return kConvertKindOutputExtensions[static_cast<std::size_t>(kind)];
}

struct ConvertOptions {
  ConvertKind kind = ConvertKind::heicToJpg;
  std::uint8_t quality = 90;              // the JPEG kinds only; WebP output is lossless
  std::optional<std::uint32_t> max_edge;  // 0 counts as none
  friend bool operator==(const ConvertOptions&, const ConvertOptions&) = default;
};
constexpr auto json_record(const ConvertOptions*) {
  using O = ConvertOptions;
  return json::record<O>("struct ConvertOptions", json::field<&O::kind>("kind"),
                         json::field<&O::quality>("quality", json::Missing::Default),
                         json::field<&O::max_edge>("maxEdge"));
}

}  // namespace marlun::records
