/*
 * Fills the set of functions that the analysis calls with the real decoder, facts reader and
 * measuring functions, one forwarding lambda for each.
 */
#include "cull/analysis/face.hpp"
#include "cull/analysis/facts.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/analysis/sharpness.hpp"
#include "decode/thumbs/render_preview.hpp"

namespace marlun::cull {

// The lambdas capture nothing, so the returned set refers to no local state and may outlive this
// call.
AnalysisDeps AnalysisDeps::standard() {
  AnalysisDeps d;
  d.decode = [](const std::filesystem::path& path, std::uint32_t side) {
    // Many photos decode at once on the pool; each decode keeps to its thread.
    return decode::decode_rgb_for_analysis(path, side, decode::DecodeEnv{});
  };
  d.facts = [](const std::filesystem::path& path) { return read_photo_facts(path); };
  d.technical_metrics = [](const Rgb8Image& image) { return compute_technical_metrics(image); };
  // The cull:: is needed: inside this member function the bare name would find the AnalysisDeps
  // member instead of the free function.
  d.face_sharpness = [](const Rgb8Image& image, const FaceObservation& face) {
    return cull::face_sharpness(image, face);
  };
  d.crop_sharpness = [](const Rgb8Image& image, const NormRect& rect) { return cull::crop_sharpness(image, rect); };
  d.skin_exposure = [](const Rgb8Image& image, const FaceObservation& face) {
    return cull::skin_exposure(image, face);
  };
  d.body_hash = [](const Rgb8Image& image, const FaceObservation& face) { return cull::body_hash(image, face); };
  return d;
}

}  // namespace marlun::cull
