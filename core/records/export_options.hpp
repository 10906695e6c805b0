/*
 * Pairs the enums and plain structs with what the codec needs to read them: an enum gets an array
 * of names reached through json_enum_names, a struct gets a json_record table that binds members
 * to JSON keys. Both are overloads on a pointer type, so the type alone selects the right one.
 * Dest has neither; it wraps a variant and is read by deserialize_dest with the help of
 * kDestKinds. The functions at the end come in two layers: readers of a JSON value, and readers
 * that take the value from a command's arguments.
 */
#pragma once
// The settings that export and conversion commands receive: the export
// options with their resize rule and watermark, the renaming of the output
// files, what to do with a name that is taken, and a conversion's
// destination. They are kept as given.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/args.hpp"
#include "core/json/codec.hpp"

namespace marlun::records {

// Enumerators and names are matched by position: png has value 1 and its name is element 1. Insert
// or reorder in both lists together, or a name will stand for another format.
enum class ExportFormat : std::uint8_t { jpeg, png, webp, tiff, original };
inline constexpr std::array<std::string_view, 5> kExportFormatNames{"jpeg", "png", "webp", "tiff", "original"};
// The pointer is unnamed and never read. It exists to pick the overload, so a null pointer of the
// right type will do.
constexpr std::span<const std::string_view> json_enum_names(const ExportFormat*) { return kExportFormatNames; }

enum class ConflictMode : std::uint8_t { keepBoth, skip };
inline constexpr std::array<std::string_view, 2> kConflictModeNames{"keepBoth", "skip"};
constexpr std::span<const std::string_view> json_enum_names(const ConflictMode*) { return kConflictModeNames; }

// Position links value and name here too: minWidth is value 4 and element 4 of kSizeModeNames.
enum class SizeMode : std::uint8_t { maxWidth, maxHeight, maxLongEdge, maxShortEdge, minWidth, minHeight };
inline constexpr std::array<std::string_view, 6> kSizeModeNames{"maxWidth",     "maxHeight", "maxLongEdge",
                                                                "maxShortEdge", "minWidth",  "minHeight"};
constexpr std::span<const std::string_view> json_enum_names(const SizeMode*) { return kSizeModeNames; }

// One resize rule. The struct puts no limit on px, so zero can be held as well.
struct Size {
  SizeMode mode = SizeMode::maxWidth;
  std::uint32_t px = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

// The first nine values run row by row over a three by three grid, so value / 3 is the row and
// value % 3 the column: right is 5, hence row 1, column 2. tile is 9 and lies outside that scheme.
enum class WatermarkPos : std::uint8_t {
  topLeft,
  top,
  topRight,
  left,
  center,
  right,
  bottomLeft,
  bottom,
  bottomRight,
  tile,
};
inline constexpr std::array<std::string_view, 10> kWatermarkPosNames{
    "topLeft", "top", "topRight", "left", "center", "right", "bottomLeft", "bottom", "bottomRight", "tile"};
constexpr std::span<const std::string_view> json_enum_names(const WatermarkPos*) { return kWatermarkPosNames; }

// text and image are independent optionals, so the type allows both, either or neither. opacity
// and scale start at 0, so code that fills a watermark by hand has to set them itself.
struct Watermark {
  std::optional<std::string> text;
  std::optional<std::string> image;
  WatermarkPos pos = WatermarkPos::topLeft;
  float opacity = 0.0f;
  float scale = 0.0f;
  float margin = 0.0f;
  std::array<std::uint8_t, 3> color{};
  // Floats are compared exactly, so a NaN in one of them makes a watermark unequal even to itself.
  friend bool operator==(const Watermark&, const Watermark&) = default;
};

struct ExportOptions {
  ExportFormat format = ExportFormat::jpeg;
  std::optional<std::uint32_t> max_edge;  // used only when `size` is absent
  std::optional<Size> size;
  std::uint8_t quality = 0;
  std::optional<Watermark> watermark;
  bool keep_metadata = false;
  bool strip_gps = false;
  std::optional<std::string> file_name;
  // For example {0.25, 0, 0.5, 1} keeps the middle half of the width at full height.
  std::optional<std::array<float, 4>> crop;  // left, top, width, height as fractions
  friend bool operator==(const ExportOptions&, const ExportOptions&) = default;
};

struct ExportRename {
  std::string pattern;
  std::uint32_t start = 0;
  friend bool operator==(const ExportRename&, const ExportRename&) = default;
};

constexpr auto json_record(const Size*) {
  // Keys are spelled apart from the member names, so renaming a C++ member leaves the JSON
  // unchanged.
  return json::record<Size>("struct Size", json::field<&Size::mode>("mode"), json::field<&Size::px>("px"));
}

constexpr auto json_record(const Watermark*) {
  using W = Watermark;
  // image is read as a path by its own reader and states its own rule for a missing key; text uses
  // the default reader of its type.
  return json::record<W>("struct Watermark", json::field<&W::text>("text"),
                         json::field<&W::image, json::read_optional<json::read_path>>("image", json::Missing::Absent),
                         json::field<&W::pos>("pos"), json::field<&W::opacity>("opacity"),
                         json::field<&W::scale>("scale"), json::field<&W::margin>("margin"),
                         json::field<&W::color>("color"));
}

// An array form must hold at least eight elements: only `maxEdge`, `size` and
// `crop` may be left off its end.
constexpr auto json_record(const ExportOptions*) {
  using O = ExportOptions;
  // Position decides in the array form, so maxEdge and size keep their places as long as quality
  // follows them. crop is last of the nine, so leaving it out gives the minimum of eight.
  return json::record<O>("struct ExportOptions", json::field<&O::format>("format"),
                         json::field<&O::max_edge>("maxEdge", json::Missing::Default),
                         json::field<&O::size>("size", json::Missing::Default), json::field<&O::quality>("quality"),
                         json::field<&O::watermark>("watermark"), json::field<&O::keep_metadata>("keepMetadata"),
                         json::field<&O::strip_gps>("stripGps"), json::field<&O::file_name>("fileName"),
                         json::field<&O::crop>("crop", json::Missing::Default));
}

constexpr auto json_record(const ExportRename*) {
  return json::record<ExportRename>("struct ExportRename", json::field<&ExportRename::pattern>("pattern"),
                                    json::field<&ExportRename::start>("start"));
}

// Where converted copies go.
struct Dest {
  struct App {  // the application's conversions folder
    friend bool operator==(const App&, const App&) = default;
  };
  struct Beside {  // next to each source
    friend bool operator==(const Beside&, const Beside&) = default;
  };
  struct Folder {
    std::string path;
    friend bool operator==(const Folder&, const Folder&) = default;
  };
  // App comes first, so a default-constructed Dest holds App.
  std::variant<App, Beside, Folder> value;  // in the order of kDestKinds
  friend bool operator==(const Dest&, const Dest&) = default;
};
// deserialize_dest tests fixed positions in this array, so a new kind needs a branch there as well
// as a new alternative in the variant.
inline constexpr std::array<std::string_view, 3> kDestKinds{"app", "beside", "folder"};

// Value readers.
json::Decoded<ExportFormat> deserialize_export_format_arg(const json::Value& v, const json::Source& src);
json::Decoded<std::optional<Size>> deserialize_size_arg(const json::Value& v, const json::Source& src);
json::Decoded<std::optional<Watermark>> deserialize_watermark_arg(const json::Value& v, const json::Source& src);
json::Decoded<ExportOptions> deserialize_export_options(const json::Value& v, const json::Source& src);
json::Decoded<ConflictMode> deserialize_conflict_mode(const json::Value& v, const json::Source& src);
json::Decoded<ExportRename> deserialize_export_rename(const json::Value& v, const json::Source& src);
json::Decoded<Dest> deserialize_dest(const json::Value& v, const json::Source& src);

// Command arguments; failures are the call's rejection text.
std::expected<ExportOptions, std::string> deserialize_export_options_arg(const json::CommandArgs& args,
                                                                         std::string_view command,
                                                                         std::string_view key = "options");
// Failure and absence stay apart: the expected carries an error text, while a successful result
// may still hold an empty optional.
std::expected<std::optional<ExportRename>, std::string> deserialize_export_rename_arg(const json::CommandArgs& args,
                                                                                      std::string_view command,
                                                                                      std::string_view key = "rename");
std::expected<std::optional<ConflictMode>, std::string> deserialize_conflict_mode_arg(
    const json::CommandArgs& args, std::string_view command, std::string_view key = "onConflict");
std::expected<Dest, std::string> deserialize_convert_dest_arg(const json::CommandArgs& args, std::string_view command,
                                                              std::string_view key = "dest");

}  // namespace marlun::records
