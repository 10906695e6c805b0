#pragma once
// The analysis of one photo for culling: a working copy, its capture facts,
// the technical measures, the models when they are in use, and the face
// measures that need pixels.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "cull/analysis/face.hpp"
#include "cull/measures.hpp"
#include "cull/model_results.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::cull {

inline constexpr std::uint32_t kWorkingCopySide = 1440;

// What the driver calls; the defaults are the real decoders and measures.
// Tests put fakes in.
struct AnalysisDeps {
  std::function<decode::ThumbResult<Rgb8Image>(const std::filesystem::path&, std::uint32_t max_side)> decode;
  std::function<std::optional<ExifInfo>(const std::filesystem::path&)> facts;
  std::function<TechnicalMetrics(const Rgb8Image&)> technical_metrics;
  std::function<std::optional<float>(const Rgb8Image& source, const FaceObservation&)> face_sharpness;
  std::function<float(const Rgb8Image&, const NormRect&)> crop_sharpness;
  std::function<std::optional<SkinExposure>(const Rgb8Image&, const FaceObservation&)> skin_exposure;
  std::function<std::optional<std::uint64_t>(const Rgb8Image&, const FaceObservation&)> body_hash;

  static AnalysisDeps standard();
};

// Error: the primary's decode error text, or "cannot decode" when only a
// second try of the primary succeeds. ml null: no models.
std::expected<WireMeasured, std::string> analyze_photo(const std::filesystem::path& primary,
                                                       std::span<const std::filesystem::path> companions,
                                                       std::uint64_t file_size, const MlStep* ml);
std::expected<WireMeasured, std::string> analyze_photo(const std::filesystem::path& primary,
                                                       std::span<const std::filesystem::path> companions,
                                                       std::uint64_t file_size, const MlStep* ml,
                                                       const AnalysisDeps& deps);

// The working copy halved for the fallback face sharpness when its long side
// is 2880 or more; otherwise nullopt (the working copy serves).
std::optional<Rgb8Image> reduced_copy(const Rgb8Image& working);

// Whether a larger rendering may stand in for the working copy of w x h.
bool larger_rendering_usable(const Rgb8Image& larger, std::uint32_t w, std::uint32_t h);

}  // namespace marlun::cull
