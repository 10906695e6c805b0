#pragma once
// Develop settings read from another raw editor: their sections, the export selection,
// the display walk of one group and the Capture One style document.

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

// The section switches of a develop export; the initial values are the export dialog's defaults.
struct DevelopExportOpts {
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

// Section of a setting key in the vocabulary of its source (camera-raw or Capture One).
DevelopSection classify_capture_one_key(DevelopSource source, std::string_view key);

using DevelopEntry = std::pair<std::string_view, std::string_view>;

// The settings an export carries, in key order; views into settings.settings.
std::vector<DevelopEntry> select_exported_settings(const DevelopSettings& settings, const DevelopExportOpts& opts);

// A fresh upper-case version-4 UUID text (8-4-4-4-12 digits).
std::string new_preset_uuid(std::string_view preset_name);

// Walks the settings of one display group in key order: (key, display text) pairs.
class GroupSettings {
 public:
  GroupSettings(const DevelopSettings& settings, std::span<const DevelopSection> group)
      : settings_(settings), group_(group), it_(settings.settings.begin()) {}
  std::optional<std::pair<std::string, std::string>> next();  // next_group_setting

 private:
  const DevelopSettings& settings_;
  std::span<const DevelopSection> group_;
  std::map<std::string, std::string>::const_iterator it_;
};
std::vector<std::pair<std::string, std::string>> group_settings(const DevelopSettings& settings,
                                                                std::span<const DevelopSection> group);

// The Capture One style document; InvalidArgument for settings of another source.
Result<std::string> build_capture_one_style_text(const DevelopSettings& settings, std::string_view style_name,
                                                 const DevelopExportOpts& opts);

}  // namespace marlun
