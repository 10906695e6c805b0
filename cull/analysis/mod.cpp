/*
 * Measures one photo: it decodes a working copy, reads the capture facts, computes technical
 * metrics, runs the optional model step and then completes each detected face. The decoding and
 * measuring functions come in through AnalysisDeps. Only a photo for which no candidate decodes
 * gives an error; a failed model step leaves a warning beside the other results. A larger
 * rendering is decoded only if the model step asks for one, and the face measurements afterwards
 * reuse it.
 */
#include "cull/analysis/mod.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include "cull/saturate.hpp"

namespace marlun::cull {
namespace {

// The once-only slot of the larger rendering and its loader.
class LargerRendering {
 public:
  // Keeps references to the dependencies and paths, so these must outlive the object.
  LargerRendering(const AnalysisDeps& deps, const std::filesystem::path& primary,
                  std::span<const std::filesystem::path> companions, std::uint32_t working_long_side)
      : deps_(deps), primary_(primary), companions_(companions), long_side_(working_long_side) {}

  // The first request fixes the size; later ones get its answer.
  const Rgb8Image* load(std::uint32_t side) {
    // A failed attempt is remembered as well, so a photo without a larger rendering is not decoded
    // again at each request.
    if (tried_) return image_ ? &*image_ : nullptr;
    tried_ = true;
    // A rendering must be at least 1.25 times the working long side to be worth using. For a
    // working side of 2000 that is 2500; anything smaller is dropped and the next companion is
    // tried.
    const float threshold = 1.25f * static_cast<float>(long_side_);
    const auto attempt = [&](const std::filesystem::path& path) {
      auto decoded = deps_.decode(path, side);
      if (!decoded) return false;
      if (static_cast<float>(std::max(decoded->width, decoded->height)) < threshold) return false;
      image_ = std::move(*decoded);
      return true;
    };
    if (!attempt(primary_))
      for (const auto& companion : companions_)
        if (attempt(companion)) break;
    return image_ ? &*image_ : nullptr;
  }

  // Never starts a decode; null means that nothing was requested or nothing was large enough.
  const Rgb8Image* held() const { return image_ ? &*image_ : nullptr; }

 private:
  const AnalysisDeps& deps_;
  const std::filesystem::path& primary_;
  std::span<const std::filesystem::path> companions_;
  std::uint32_t long_side_;
  bool tried_ = false;
  std::optional<Rgb8Image> image_;
};

}  // namespace

// Face positions are relative to the picture, so they carry over only if both renderings have the
// same shape. For a 3000 x 2000 working copy, 6000 x 4000 fits, while 6000 x 4500 is about 11% off
// and is refused.
bool larger_rendering_usable(const Rgb8Image& larger, std::uint32_t w, std::uint32_t h) {
  if (larger.width <= w) return false;
  const float larger_aspect = static_cast<float>(larger.width) / static_cast<float>(std::max(larger.height, 1u));
  const float aspect = static_cast<float>(w) / static_cast<float>(std::max(h, 1u));
  return std::fabs(larger_aspect / aspect - 1.0f) < 0.01f;
}

std::optional<Rgb8Image> reduced_copy(const Rgb8Image& working) {
  const std::uint32_t w = working.width;
  const std::uint32_t h = working.height;
  // Smaller pictures get no copy, and the caller falls back to the working image.
  if (std::max(w, h) < 2880) return std::nullopt;
  Rgb8Image out{w / 2, h / 2, {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 3);
  const float rx = static_cast<float>(w) / static_cast<float>(out.width);
  const float ry = static_cast<float>(h) / static_cast<float>(out.height);
  // Gives the half-open source range of one output pixel. Each block ends where the next begins,
  // so none overlap: reducing 2881 to 1440 gives 0 to 3, then 3 to 5. The limits by n catch float
  // rounding at the far edge.
  const auto span = [](std::uint32_t i, float ratio, std::uint32_t n) {
    const std::uint32_t a = std::min(saturating_cast<std::uint32_t>(std::ceil(static_cast<float>(i) * ratio)), n - 1);
    const std::uint32_t b =
        std::clamp(saturating_cast<std::uint32_t>(std::ceil(static_cast<float>(i + 1) * ratio)), a, n);
    return std::pair{a, std::max(b, a + 1)};  // never an empty block
  };
  const std::size_t stride = std::size_t{w} * 3;
  for (std::uint32_t j = 0; j < out.height; ++j) {
    const auto [r0, r1] = span(j, ry, h);
    for (std::uint32_t i = 0; i < out.width; ++i) {
      const auto [c0, c1] = span(i, rx, w);
      std::uint32_t sum[3] = {0, 0, 0};
      for (std::uint32_t r = r0; r < r1; ++r)
        for (std::uint32_t c = c0; c < c1; ++c)
          for (int ch = 0; ch < 3; ++ch) sum[ch] += working.pixels[r * stride + c * 3 + ch];
      const std::uint32_t n = (r1 - r0) * (c1 - c0);
      std::uint8_t* dst = out.pixels.data() + (std::size_t{j} * out.width + i) * 3;
      // Adding n / 2 rounds to nearest: a sum of 10 over 4 pixels gives 3, not 2.
      for (int ch = 0; ch < 3; ++ch) dst[ch] = static_cast<std::uint8_t>(std::min((sum[ch] + n / 2) / n, 255u));
    }
  }
  return out;
}

std::expected<WireMeasured, std::string> analyze_photo(const std::filesystem::path& primary,
                                                       std::span<const std::filesystem::path> companions,
                                                       std::uint64_t file_size, const MlStep* ml) {
  // Built on the first call and shared by all later ones.
  static const AnalysisDeps deps = AnalysisDeps::standard();
  return analyze_photo(primary, companions, file_size, ml, deps);
}

std::expected<WireMeasured, std::string> analyze_photo(const std::filesystem::path& primary,
                                                       std::span<const std::filesystem::path> companions,
                                                       std::uint64_t file_size, const MlStep* ml,
                                                       const AnalysisDeps& deps) {
  // Working copy: the first candidate that decodes.
  std::optional<Rgb8Image> working;
  const std::filesystem::path* decoded_path = nullptr;
  if (auto first = deps.decode(primary, kWorkingCopySide)) {
    working = std::move(*first);
    decoded_path = &primary;
  } else {
    for (const auto& companion : companions)
      if (auto image = deps.decode(companion, kWorkingCopySide)) {
        working = std::move(*image);
        decoded_path = &companion;
        break;
      }
  }
  if (!working) {
    // The primary's own error names the photo's problem, not a companion's.
    auto again = deps.decode(primary, kWorkingCopySide);
    if (!again) return std::unexpected(again.error().display());
    // Reached if the repeated decode succeeds after all, which leaves no error to pass on.
    return std::unexpected(std::string("cannot decode"));
  }
  const Rgb8Image& image = *working;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const std::uint32_t long_side = std::max(w, h);

  WireMeasured out;
  PhotoMeasures& m = out.measures;
  std::optional<ExifInfo> facts = deps.facts(primary);
  // The companion's facts are a fallback, read only if the primary has none and the picture came
  // from another file.
  if (!facts && *decoded_path != primary) facts = deps.facts(*decoded_path);
  m.exif = facts.value_or(ExifInfo{});
  // Size and position are set here whichever file the facts came from: the size is the caller's,
  // and gps is always cleared.
  m.exif.file_size = file_size;
  m.exif.gps.reset();

  m.metrics = deps.technical_metrics(image);

  LargerRendering larger(deps, primary, companions, long_side);
  out.models = "none";
  if (ml) {
    // Set before the run, so the labels are reported even if the step fails.
    out.models = ml->labels;
    const RerenderFn rerender = [&larger](std::uint32_t side) { return larger.load(side); };
    std::expected<ModelResults, MlError> results = std::unexpected(MlError::runtime("internal error in analyze"));
    // Anything thrown out of the model step becomes an ordinary error, so the facts and metrics
    // gathered so far survive.
    try {
      results = ml->run(image, rerender);
    } catch (...) {
      results = std::unexpected(MlError::runtime("internal error in analyze"));
    }
    if (results) {
      m.faces = std::move(results->faces);
      out.embedding = std::move(results->embedding);
      m.subject = std::move(results->subject);
      m.aesthetic = results->aesthetic;
    } else {
      m.warning = "ml: " + results.error().display();
    }
  }

  const Rgb8Image* larger_image = larger.held();
  const bool usable = larger_image && larger_rendering_usable(*larger_image, w, h);
  std::optional<Rgb8Image> reduced;
  // Needed only for the crop fallback below, so a photo without faces skips the cost.
  if (!m.faces.empty()) reduced = reduced_copy(image);
  const Rgb8Image& reduced_or_working = reduced ? *reduced : image;

  for (std::size_t i = 0; i < m.faces.size(); ++i) {
    FaceObservation& face = m.faces[i];
    // A sharpness already supplied by the model step is kept.
    if (!face.sharpness) {
      const NormPoint& a = face.landmarks[0];
      const NormPoint& b = face.landmarks[1];
      const float dx = (b.x - a.x) * static_cast<float>(w);
      const float dy = (b.y - a.y) * static_cast<float>(h);
      // Rescales the distance between the first two landmarks to a long side of 1440, so the limit
      // of 64 does not depend on the working size. Landmarks 0.02 apart across a 2880 pixel wide
      // copy are 57.6 pixels, which become 28.8, so the larger rendering is used if it fits.
      const float eye_distance = std::sqrt(dx * dx + dy * dy) * 1440.0f / static_cast<float>(std::max(long_side, 1u));
      const Rgb8Image& source = eye_distance < 64.0f && usable ? *larger_image : image;
      face.sharpness = deps.face_sharpness(source, face);
      if (!face.sharpness) {
        const NormRect& r = face.bbox;
        // Takes the inner part of the face box: 15% is cut from the left, right and top, and 30%
        // from the bottom.
        face.sharpness = deps.crop_sharpness(reduced_or_working,
                                             NormRect{r.x + 0.15f * r.w, r.y + 0.15f * r.h, 0.7f * r.w, 0.55f * r.h});
      }
    }
    // Only the first eight faces get these measurements. Where body_hash stays absent, the face
    // comparison in grouping skips it.
    if (i < 8) {
      if (auto skin = deps.skin_exposure(image, face)) {
        face.skin_luma = skin->luma;
        face.skin_clipped = skin->clipped;
      }
      face.body_hash = deps.body_hash(image, face);
    }
  }
  // Records the working copy's long side, even if some faces were measured on the larger
  // rendering.
  m.edge = long_side;
  return out;
}

}  // namespace marlun::cull
