#include "core/sidecars/develop_settings.hpp"

#include <array>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun {

namespace {

using S = DevelopSection;

struct ExactKey {
  std::string_view key;
  DevelopSection section;
};

constexpr ExactKey kCameraRawExact[] = {
    {"Version", S::always},
    {"ProcessVersion", S::always},
    {"Shadows", S::tone},
    {"Exposure", S::tone},
    {"Contrast", S::tone},
    {"FillLight", S::tone},
    {"Whites2012", S::tone},
    {"Blacks2012", S::tone},
    {"Brightness", S::tone},
    {"Shadows2012", S::tone},
    {"Exposure2012", S::tone},
    {"Contrast2012", S::tone},
    {"Highlights2012", S::tone},
    {"HighlightRecovery", S::tone},
    {"Tint", S::whiteBalance},
    {"Temperature", S::whiteBalance},
    {"WhiteBalance", S::whiteBalance},
    {"IncrementalTint", S::whiteBalance},
    {"IncrementalTemperature", S::whiteBalance},
    {"RedHue", S::color},
    {"BlueHue", S::color},
    {"GreenHue", S::color},
    {"Vibrance", S::color},
    {"Saturation", S::color},
    {"ShadowTint", S::color},
    {"PointColors", S::color},
    {"RedSaturation", S::color},
    {"BlueSaturation", S::color},
    {"GreenSaturation", S::color},
    {"EnableCalibration", S::color},
    {"EnableSplitToning", S::color},
    {"EnableColorAdjustments", S::color},
    {"ToneCurve", S::curve},
    {"Dehaze", S::presence},
    {"Texture", S::presence},
    {"Clarity", S::presence},
    {"Clarity2012", S::presence},
    {"Sharpness", S::sharpenNoise},
    {"SharpenRadius", S::sharpenNoise},
    {"SharpenDetail", S::sharpenNoise},
    {"SharpenEdgeMasking", S::sharpenNoise},
    {"LuminanceSmoothing", S::sharpenNoise},
    {"GrainSize", S::grainVignette},
    {"GrainAmount", S::grainVignette},
    {"GrainFrequency", S::grainVignette},
    {"VignetteAmount", S::grainVignette},
    {"VignetteMidpoint", S::grainVignette},
    {"AutoGrayscaleMix", S::blackWhite},
    {"ConvertToGrayscale", S::blackWhite},
    {"HasCrop", S::crop},
    {"CropAngle", S::rotation},
    {"LensManualDistortionAmount", S::geometry},
    {"AutoLateralCA", S::lensProfile},
    {"Rating", S::ratingLabel},
    {"Label", S::ratingLabel},
    {"RedEyeInfo", S::masks},
};

constexpr ExactKey kCameraRawPrefixes[] = {
    {"HueAdjustment", S::color},
    {"SaturationAdjustment", S::color},
    {"LuminanceAdjustment", S::color},
    {"SplitToning", S::color},
    {"ColorGrade", S::color},
    {"ToneCurve", S::curve},
    {"Parametric", S::curve},
    {"LuminanceNoiseReduction", S::sharpenNoise},
    {"ColorNoiseReduction", S::sharpenNoise},
    {"Defringe", S::sharpenNoise},
    {"PostCropVignette", S::grainVignette},
    {"GrayMixer", S::blackWhite},
    {"Crop", S::crop},
    {"Perspective", S::geometry},
    {"Upright", S::geometry},
    {"LensProfile", S::lensProfile},
    {"CameraProfile", S::lensProfile},
};

constexpr ExactKey kCaptureOneExact[] = {
    {"Shadow", S::tone},
    {"Midtone", S::tone},
    {"Exposure", S::tone},
    {"Contrast", S::tone},
    {"Highlight", S::tone},
    {"Brightness", S::tone},
    {"TargetShadow", S::tone},
    {"WhiteRecovery", S::tone},
    {"BlackRecovery", S::tone},
    {"ShadowRecovery", S::tone},
    {"TargetHighlight", S::tone},
    {"HighlightRecoveryEx", S::tone},
    {"WhiteBalance", S::whiteBalance},
    {"Saturation", S::color},
    {"ColorBalance", S::color},
    {"ColorCorrections", S::color},
    {"ColorBalanceShadow", S::color},
    {"ColorBalanceMidtone", S::color},
    {"ColorCastCorrection", S::color},
    {"ColorBalanceHighlight", S::color},
    {"Clarity", S::presence},
    {"DehazeAmount", S::presence},
    {"ClarityMethod", S::presence},
    {"ClarityStructure", S::presence},
    {"Moire", S::sharpenNoise},
    {"NrAmount", S::sharpenNoise},
    {"UsmAmount", S::sharpenNoise},
    {"UsmMethod", S::sharpenNoise},
    {"UsmRadius", S::sharpenNoise},
    {"CnrAmount", S::sharpenNoise},
    {"UsmThreshold", S::sharpenNoise},
    {"UsmHaloControl", S::sharpenNoise},
    {"NoiseDetailsAmount", S::sharpenNoise},
    {"PurpleFringingAmount", S::sharpenNoise},
    {"SurfaceSmoothnessAmount", S::sharpenNoise},
    {"Vignetting", S::grainVignette},
    {"Crop", S::crop},
    {"CropOutsideImage", S::crop},
    {"Rotation", S::rotation},
    {"Flip", S::flip},
    {"FilmCurve", S::lensProfile},
    {"LensAperture", S::lensProfile},
    {"LensFocalLength", S::lensProfile},
    {"LensChromaFringing", S::lensProfile},
    {"Basic_Rating", S::ratingLabel},
    {"Basic_ColorTag", S::ratingLabel},
    {"ICCProfile", S::icc},
};

// Order matters: the geometry prefixes that start with "Lens" come before "Lens".
constexpr ExactKey kCaptureOnePrefixes[] = {
    {"GradationCurve", S::curve},
    {"FilmGrain", S::grainVignette},
    {"Bw", S::blackWhite},
    {"GeometryKeystone", S::geometry},
    {"GeometryCanvas", S::geometry},
    {"LensShift", S::geometry},
    {"LensTilt", S::geometry},
    {"Lens", S::lensProfile},
    {"Layer", S::masks},
    {"Mask", S::masks},
    {"Spot", S::masks},
};

std::optional<DevelopSection> find_exact(std::span<const ExactKey> table, std::string_view key) {
  for (const auto& e : table)
    if (e.key == key) return e.section;
  return std::nullopt;
}

std::optional<DevelopSection> find_prefix(std::span<const ExactKey> table, std::string_view key) {
  for (const auto& e : table)
    if (key.starts_with(e.key)) return e.section;
  return std::nullopt;
}

DevelopSection classify_camera_raw_key(std::string_view key) {
  if (auto s = find_exact(kCameraRawExact, key)) return *s;
  if (auto s = find_prefix(kCameraRawPrefixes, key)) return *s;
  if (key.ends_with("BasedCorrections") || key.starts_with("Retouch") || key.starts_with("MaskGroup")) return S::masks;
  if (key.starts_with("ICC")) return S::icc;
  return S::excluded;
}

DevelopSection classify_capture_one_vocabulary(std::string_view key) {
  if (auto s = find_exact(kCaptureOneExact, key)) return *s;
  if (auto s = find_prefix(kCaptureOnePrefixes, key)) return *s;
  return S::excluded;
}

bool switch_on(const DevelopExportOpts& o, DevelopSection s) {
  switch (s) {
    case S::always:
      return true;
    case S::tone:
      return o.tone;
    case S::whiteBalance:
      return o.whiteBalance;
    case S::color:
      return o.color;
    case S::curve:
      return o.curve;
    case S::presence:
      return o.presence;
    case S::sharpenNoise:
      return o.sharpenNoise;
    case S::grainVignette:
      return o.grainVignette;
    case S::blackWhite:
      return o.blackWhite;
    case S::crop:
      return o.crop;
    case S::rotation:
      return o.rotation;
    case S::flip:
      return o.flip;
    case S::geometry:
      return o.geometry;
    case S::lensProfile:
      return o.lensProfile;
    case S::ratingLabel:
      return o.ratingLabel;
    case S::masks:
      return o.masks;
    case S::icc:
      return o.icc;
    case S::excluded:
      return false;
  }
  return false;
}

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

std::string value_display(std::string_view value) {
  if (value.starts_with('<')) return fmt::format("{} items", count_occurrences(value, "<rdf:li"));
  return std::string(value);
}

}  // namespace

const char* develop_source_name(DevelopSource source) {
  return source == DevelopSource::CaptureOne ? "CaptureOne" : "Lightroom";
}

DevelopSection classify_capture_one_key(DevelopSource source, std::string_view key) {
  return source == DevelopSource::CaptureOne ? classify_capture_one_vocabulary(key) : classify_camera_raw_key(key);
}

std::vector<DevelopEntry> select_exported_settings(const DevelopSettings& settings, const DevelopExportOpts& opts) {
  std::vector<DevelopEntry> out;
  for (const auto& [key, value] : settings.settings)
    if (switch_on(opts, classify_capture_one_key(settings.source, key))) out.emplace_back(key, value);
  return out;
}

std::string new_preset_uuid(std::string_view /*preset_name*/) {
  // 122 random bits from the system source make a repeat practically impossible.
  thread_local std::random_device rd;
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < b.size(); i += 4) {
    auto word = static_cast<std::uint32_t>(rd());
    for (std::size_t k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::optional<std::pair<std::string, std::string>> GroupSettings::next() {
  while (it_ != settings_.settings.end()) {
    const auto& [key, value] = *it_++;
    auto section = classify_capture_one_key(settings_.source, key);
    for (auto wanted : group_)
      if (wanted == section) return std::pair<std::string, std::string>(key, value_display(value));
  }
  return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> group_settings(const DevelopSettings& settings,
                                                                std::span<const DevelopSection> group) {
  std::vector<std::pair<std::string, std::string>> out;
  GroupSettings walk(settings, group);
  while (auto item = walk.next()) out.push_back(std::move(*item));
  return out;
}

Result<std::string> build_capture_one_style_text(const DevelopSettings& settings, std::string_view style_name,
                                                 const DevelopExportOpts& opts) {
  if (settings.source != DevelopSource::CaptureOne)
    return fail(CoreError::invalid_argument(
        fmt::format("settings are not {}; no cross-format export", develop_source_name(DevelopSource::CaptureOne))));
  std::string out = "<?xml version=\"1.0\"?>\n";
  out += fmt::format("<SL Engine=\"1300\" Name=\"{}\" UUID=\"{}\">\n", xml_escape(style_name),
                     new_preset_uuid(style_name));
  for (const auto& [key, value] : select_exported_settings(settings, opts))
    out += fmt::format("\t<E K=\"{}\" V=\"{}\" />\n", xml_escape(key), xml_escape(value));
  out += "</SL>\n";
  return out;
}

}  // namespace marlun
