#pragma once
// The develop settings another raw editor recorded for a photo: shown in the
// inspector, exported as a preset or style into a folder the user picks, and
// the exported file shown in the file manager.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/items/export_plan.hpp"
#include "app/runtime/command.hpp"
#include "app/runtime/state.hpp"
#include "core/json/codec.hpp"
#include "core/sidecars/develop_settings.hpp"

namespace marlun {

inline constexpr std::string_view kDevelopSourceNames[] = {"Lightroom", "CaptureOne"};
constexpr std::span<const std::string_view> json_enum_names(const DevelopSource*) { return kDevelopSourceNames; }

constexpr auto json_record(const DevelopItem*) {
  return json::record<DevelopItem>("struct DevelopItem", json::field<&DevelopItem::key>("key"),
                                   json::field<&DevelopItem::value>("value"));
}
constexpr auto json_record(const DevelopGroup*) {
  return json::record<DevelopGroup>("struct DevelopGroup", json::field<&DevelopGroup::group>("group"),
                                    json::field<&DevelopGroup::items>("items"));
}

}  // namespace marlun

namespace marlun::app {

inline constexpr std::string_view kNoDevelopText = "no-develop";

struct DevelopSettingsReply {
  DevelopSource source = DevelopSource::Lightroom;
  std::optional<std::string> origin;  // null when embedded in the photo
  std::vector<DevelopGroup> groups;
  friend bool operator==(const DevelopSettingsReply&, const DevelopSettingsReply&) = default;
};
constexpr auto json_record(const DevelopSettingsReply*) {
  using R = DevelopSettingsReply;
  return json::record<R>("struct DevelopSettingsReply", json::field<&R::source>("source"),
                         json::field<&R::origin>("origin"), json::field<&R::groups>("groups"));
}

// The export dialog's switches; an unset one keeps its default.
struct DevelopExportOpts {
  std::optional<bool> tone, whiteBalance, color, curve, presence, grainVignette, blackWhite, sharpenNoise, crop,
      rotation, flip, geometry, lensProfile, ratingLabel, masks, icc;
};
constexpr auto json_record(const DevelopExportOpts*) {
  using O = DevelopExportOpts;
  // A short array leaves the switches after it unset, as missing keys do.
  constexpr auto kGiven = json::Missing::Default;
  return json::record<O>(
      "struct DevelopExportOpts", json::field<&O::tone>("tone", kGiven),
      json::field<&O::whiteBalance>("whiteBalance", kGiven), json::field<&O::color>("color", kGiven),
      json::field<&O::curve>("curve", kGiven), json::field<&O::presence>("presence", kGiven),
      json::field<&O::grainVignette>("grainVignette", kGiven), json::field<&O::blackWhite>("blackWhite", kGiven),
      json::field<&O::sharpenNoise>("sharpenNoise", kGiven), json::field<&O::crop>("crop", kGiven),
      json::field<&O::rotation>("rotation", kGiven), json::field<&O::flip>("flip", kGiven),
      json::field<&O::geometry>("geometry", kGiven), json::field<&O::lensProfile>("lensProfile", kGiven),
      json::field<&O::ratingLabel>("ratingLabel", kGiven), json::field<&O::masks>("masks", kGiven),
      json::field<&O::icc>("icc", kGiven));
}

// The defaults with the given switches put in.
DevelopPresetOptions resolve_develop_export_opts(const std::optional<DevelopExportOpts>& opts);

// The body of `read_develop_settings`: null for every case without settings to show.
std::optional<DevelopSettingsReply> read_develop_settings_body(LibrarySession& session, std::int64_t id);

// The body of `export_develop_settings`: the written file, remembered in
// `presets` when there are any, or the refusal text.
std::expected<std::string, std::string> export_develop_settings_body(LibrarySession& session, std::int64_t id,
                                                                     std::string_view name,
                                                                     const std::optional<DevelopExportOpts>& opts,
                                                                     std::string_view dest, ExportedPresets* presets);

extern const CommandGroup kDevelopCommands;

}  // namespace marlun::app
