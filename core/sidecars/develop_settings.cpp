/*
 * Sorts the develop settings of a source into sections by key and builds on that sorting the
 * entries an export carries, the rows of the display groups and the Capture One style document.
 * Each key goes through the rules of its own source, exact names before prefixes, and a key that
 * matches none ends in S::excluded, which no switch or group brings back. The style writer stamps
 * its document with a UUID hashed from the name, the clock, a counter shared by all threads and
 * random keys held per thread.
 */
#include "core/sidecars/develop_settings.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "core/text/text_util.hpp"

namespace marlun {

namespace {

using S = DevelopSection;

// Row of the exact and the prefix tables alike: whether `key` is a whole name or only its
// beginning depends on which of the two finders gets the table.
struct ExactKey {
  std::string_view key;
  DevelopSection section;
};

// Compared with the whole key, case included, before the prefixes are tried. That order lets a
// name leave the section of its prefix: "CropAngle" is rotation by its row here, while "CropTop"
// has no row and falls through to the prefix "Crop", section crop.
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

// No entry here begins with another one, so their order has no effect yet. A longer form of an
// existing prefix with a different section would have to go above it.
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

// A row does not cover longer names: "ColorBalanceShadow" needs its own beside "ColorBalance". A
// longer name without a row is excluded unless a prefix below takes it.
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

// The first matching row wins, not the longest: "LensShiftX" is geometry only because "LensShift"
// is met before "Lens".
std::optional<DevelopSection> find_prefix(std::span<const ExactKey> table, std::string_view key) {
  for (const auto& e : table)
    if (key.starts_with(e.key)) return e.section;
  return std::nullopt;
}

DevelopSection camera_raw_section(std::string_view key) {
  if (auto s = find_exact(kCameraRawExact, key)) return *s;
  if (auto s = find_prefix(kCameraRawPrefixes, key)) return *s;
  // Reached only when both tables miss. The first test looks at the end of the key, which a prefix
  // row cannot do: "GradientBasedCorrections" goes to masks whatever it starts with.
  if (key.ends_with("BasedCorrections") || key.starts_with("Retouch") || key.starts_with("MaskGroup")) return S::masks;
  if (key.starts_with("ICC")) return S::icc;
  return S::excluded;
}

DevelopSection classify_capture_one_vocabulary(std::string_view key) {
  if (auto s = find_exact(kCaptureOneExact, key)) return *s;
  if (auto s = find_prefix(kCaptureOnePrefixes, key)) return *s;
  return S::excluded;
}

// S::always and S::excluded ignore the options. A new section needs a case here, or the final
// return keeps its keys out of every export.
bool switch_on(const DevelopPresetOptions& o, DevelopSection s) {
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

// Counts matches that do not overlap, as each search resumes past the previous match. The needle
// must not be empty: the position would then never advance and the loop would not end.
std::size_t count_occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto pos = text.find(needle); pos != std::string_view::npos; pos = text.find(needle, pos + needle.size())) ++n;
  return n;
}

std::string value_display(std::string_view value) {
  // A value that starts with "<" is nested markup, shown as a count of its list items. Closing
  // tags do not add to it, since "</rdf:li>" has a "/" after the "<": a list of three opened and
  // closed items gives "3 items".
  if (value.starts_with('<')) return fmt::format("{} items", count_occurrences(value, "<rdf:li"));
  return std::string(value);
}

}  // namespace

const char* develop_source_name(DevelopSource source) {
  return source == DevelopSource::CaptureOne ? "CaptureOne" : "Lightroom";
}

DevelopPresetOptions default_develop_export_opts() { return DevelopPresetOptions{}; }

DevelopSection classify_camera_raw_key(std::string_view key) { return camera_raw_section(key); }

DevelopSection classify_develop_key(DevelopSource source, std::string_view key) {
  return source == DevelopSource::CaptureOne ? classify_capture_one_vocabulary(key) : camera_raw_section(key);
}

// The entries own no text, so the settings must outlive the result and keep these map elements
// unchanged. A temporary passed here would leave the views dangling.
std::vector<DevelopEntry> select_develop_entries(const DevelopSettings& settings, const DevelopPresetOptions& opts) {
  std::vector<DevelopEntry> out;
  for (const auto& [key, value] : settings.settings)
    if (switch_on(opts, classify_develop_key(settings.source, key))) out.emplace_back(key, value);
  return out;
}

namespace {

// SipHash-1-3 over a whole message.
class SipHash13 {
 public:
  SipHash13(std::uint64_t k0, std::uint64_t k1)
      : v0_(k0 ^ 0x736f6d6570736575ULL),
        v1_(k1 ^ 0x646f72616e646f6dULL),
        v2_(k0 ^ 0x6c7967656e657261ULL),
        v3_(k1 ^ 0x7465646279746573ULL) {}

  // Good for one message per object: the rounds change v0_ to v3_ and nothing sets them back to
  // the keyed start.
  std::uint64_t hash(std::span<const std::uint8_t> data) {
    const std::size_t blocks = data.size() / 8;
    for (std::size_t b = 0; b < blocks; ++b) {
      std::uint64_t m = 0;
      // Bytes are joined lowest first by shifts, so the hash does not depend on the byte order of
      // the machine.
      for (std::size_t k = 0; k < 8; ++k) m |= std::uint64_t{data[b * 8 + k]} << (8 * k);
      v3_ ^= m;
      round();
      v0_ ^= m;
    }
    // The closing word holds the length modulo 256 in its top byte and the zero to seven leftover
    // bytes below it. For 11 bytes, one block is consumed above, bytes 8 to 10 land at bits 0, 8
    // and 16, and the top byte is 0x0B.
    std::uint64_t last = std::uint64_t{data.size() & 0xff} << 56;
    for (std::size_t k = blocks * 8; k < data.size(); ++k) last |= std::uint64_t{data[k]} << (8 * (k - blocks * 8));
    v3_ ^= last;
    round();
    v0_ ^= last;
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  // `b` must lie between 1 and 63, because a shift by 64 is undefined; the rounds use 13, 16, 17,
  // 21 and 32.
  static std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
  void round() {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  std::uint64_t v0_, v1_, v2_, v3_;
};

// Seeded once per thread, through the thread_local in new_preset_uuid, so no lock is needed. Two
// draws of 32 bits fill each 64-bit key.
struct ThreadHashKeys {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
  ThreadHashKeys() {
    std::random_device rd;
    k0 = (std::uint64_t{rd()} << 32) | rd();
    k1 = (std::uint64_t{rd()} << 32) | rd();
  }
};

// The one state the threads share here. The atomic increment hands each call its own number, and
// relaxed order is enough because no other data is published through it.
std::atomic<std::uint64_t> g_uuid_counter{0};

// Appends the low `bytes` bytes of `v`, lowest first. At most 16 may be asked for, the width of
// the shifted type.
void put_le(std::vector<std::uint8_t>& out, unsigned __int128 v, int bytes) {
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}

}  // namespace

std::string new_preset_uuid(std::string_view preset_name) {
  const std::uint64_t counter = g_uuid_counter.fetch_add(1, std::memory_order_relaxed);
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // A clock set before the epoch gives zero instead of a negative count that would wrap to a huge
  // unsigned one.
  const unsigned __int128 nanos = ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
  thread_local ThreadHashKeys keys;

  std::array<std::uint8_t, 16> b{};
  // One hash yields 8 bytes, so two fill the 16. Both see the same name, counter and time; `half`
  // and the stepped key set them apart.
  for (std::uint64_t half = 0; half < 2; ++half) {
    std::vector<std::uint8_t> message(preset_name.begin(), preset_name.end());
    // 0xFF never occurs in UTF-8, so it marks where the name ends and the numbers begin. A
    // five-byte name makes a message of 5 + 1 + 8 + 16 + 8 = 38 bytes.
    message.push_back(0xFF);
    put_le(message, counter, 8);
    put_le(message, nanos, 16);
    put_le(message, half, 8);
    // The key steps after each hash, so even equal messages on one thread would be hashed under
    // different keys.
    const std::uint64_t h = SipHash13(keys.k0++, keys.k1).hash(message);
    for (int k = 0; k < 8; ++k)
      b[half * 8 + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(h >> (56 - 8 * k));
  }
  // Version and variant bits overwrite hash bits and so must come after the loop. 0xA7 in byte 6
  // becomes 0x47, and 0xE5 in byte 8 becomes 0xA5; the third group thus starts with 4, the fourth
  // with 8, 9, A or B.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  return fmt::format(
      "{:02X}{:02X}{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}", b[0],
      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

std::optional<DevelopItem> next_group_item(DevelopSettingsIter& pos, DevelopSettingsIter end,
                                           std::span<const DevelopSection> sections, DevelopSource source) {
  while (pos != end) {
    // Steps before the key is judged, so the next call resumes behind a returned row as well as
    // behind a skipped one. The reference stays valid, as it refers to the map element and not to
    // the iterator.
    const auto& [key, value] = *pos++;
    const DevelopSection section = classify_develop_key(source, key);
    for (auto wanted : sections)
      if (wanted == section) return DevelopItem{key, value_display(value)};
  }
  return std::nullopt;
}

std::vector<DevelopGroup> group_develop_settings(const DevelopSettings& settings) {
  // The array has two slots for every group, and `count` tells how many are read; groups with one
  // section repeat it as filler.
  struct GroupDef {
    const char* name;
    std::array<DevelopSection, 2> sections;
    std::size_t count;
  };
  static constexpr GroupDef kGroups[] = {
      {"Tone", {S::tone, S::tone}, 1},
      {"WhiteBalance", {S::whiteBalance, S::whiteBalance}, 1},
      {"Color", {S::color, S::blackWhite}, 2},
      {"Curve", {S::curve, S::curve}, 1},
      {"Detail", {S::presence, S::sharpenNoise}, 2},
      {"Effects", {S::grainVignette, S::grainVignette}, 1},
  };
  std::vector<DevelopGroup> out;
  for (const auto& def : kGroups) {
    DevelopGroup group{def.name, {}};
    // Each group walks the whole map again from the start. Rows of a group with two sections
    // therefore mix in key order: under "Color", "GrayMixerRed" comes before "Vibrance".
    auto pos = settings.settings.cbegin();
    const std::span<const DevelopSection> sections(def.sections.data(), def.count);
    while (auto item = next_group_item(pos, settings.settings.cend(), sections, settings.source))
      group.items.push_back(std::move(*item));
    if (!group.items.empty()) out.push_back(std::move(group));
  }
  return out;
}

Result<std::string> write_capture_one_style(const DevelopSettings& settings, std::string_view style_name,
                                            const DevelopPresetOptions& opts) {
  // Keys are written unchanged under the Capture One vocabulary, so settings of another source are
  // refused before any text is built.
  if (settings.source != DevelopSource::CaptureOne)
    return fail(CoreError::invalid_argument(
        fmt::format("settings are not {}; no cross-format export", develop_source_name(DevelopSource::CaptureOne))));
  std::string out = "<?xml version=\"1.0\"?>\n";
  out += fmt::format("<SL Engine=\"1300\" Name=\"{}\" UUID=\"{}\">\n", xml_escape(style_name),
                     new_preset_uuid(style_name));
  // With no entry selected the result is still a complete document, an SL element without E lines.
  for (const auto& [key, value] : select_develop_entries(settings, opts))
    out += fmt::format("\t<E K=\"{}\" V=\"{}\" />\n", xml_escape(key), xml_escape(value));
  out += "</SL>\n";
  return out;
}

}  // namespace marlun
