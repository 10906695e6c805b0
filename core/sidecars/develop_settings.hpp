#pragma once
// Develop settings read from another raw editor: their sections, the export selection,
// the display groups and the Capture One style document.

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace marlun {

enum class DevelopSource { Lightroom, CaptureOne };

// "Lightroom" or "CaptureOne".
const char* develop_source_name(DevelopSource source);

struct DevelopSettings {
  std::optional<std::filesystem::path> origin;  // the sidecar or settings file; none when embedded
  std::map<std::string, std::string> settings;  // ascending byte order of the keys
  DevelopSource source = DevelopSource::Lightroom;
};

// The codes are stable: sections 1 to 16 follow the export switches one to one.
enum class DevelopSection : int {
  always = 0,
  tone = 1,
  whiteBalance = 2,
  color = 3,
  curve = 4,
  presence = 5,
  sharpenNoise = 6,
  grainVignette = 7,
  blackWhite = 8,
  crop = 9,
  rotation = 10,
  flip = 11,
  geometry = 12,
  lensProfile = 13,
  ratingLabel = 14,
  masks = 15,
  icc = 16,
  excluded = 17,
};

// What the two develop writers take: the preset group and the section switches.
struct DevelopPresetOptions {
  std::string group = "Marlun";
  bool tone = true;
  bool whiteBalance = true;
  bool color = true;
  bool curve = true;
  bool presence = true;
  bool grainVignette = true;
  bool blackWhite = true;
  bool sharpenNoise = false;
  bool crop = false;
  bool rotation = false;
  bool flip = false;
  bool geometry = false;
  bool lensProfile = false;
  bool ratingLabel = false;
  bool masks = false;
  bool icc = false;
};

// The export dialog's defaults: group "Marlun", the first seven switches on.
DevelopPresetOptions default_develop_export_opts();

// Section of a setting key in the vocabulary of its source.
DevelopSection classify_develop_key(DevelopSource source, std::string_view key);
// Section of a camera-raw key (without its "crs:" prefix).
DevelopSection classify_camera_raw_key(std::string_view key);

using DevelopEntry = std::pair<std::string_view, std::string_view>;

// The settings an export carries, in key order; views into settings.settings.
std::vector<DevelopEntry> select_develop_entries(const DevelopSettings& settings, const DevelopPresetOptions& opts);

// A fresh upper-case version-4 UUID text (8-4-4-4-12 digits); two calls never repeat in practice.
std::string new_preset_uuid(std::string_view preset_name);

// One row of a display group: the key and the value as shown.
struct DevelopItem {
  std::string key;
  std::string value;
  friend bool operator==(const DevelopItem&, const DevelopItem&) = default;
};

struct DevelopGroup {
  std::string group;
  std::vector<DevelopItem> items;  // never empty, in key order
  friend bool operator==(const DevelopGroup&, const DevelopGroup&) = default;
};

using DevelopSettingsIter = std::map<std::string, std::string>::const_iterator;

// Advances `pos` to just past the next setting whose section is in `sections`; its row, or none at `end`.
std::optional<DevelopItem> next_group_item(DevelopSettingsIter& pos, DevelopSettingsIter end,
                                           std::span<const DevelopSection> sections, DevelopSource source);

// The six display groups that have rows, in their fixed order.
std::vector<DevelopGroup> group_develop_settings(const DevelopSettings& settings);

// The Capture One style document; InvalidArgument for settings of another source.
Result<std::string> write_capture_one_style(const DevelopSettings& settings, std::string_view style_name,
                                            const DevelopPresetOptions& opts);

}  // namespace marlun
