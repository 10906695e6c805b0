#pragma once
// The culling models' run over one photo: faces, their eyes, pose and
// expression, the image embedding and the aesthetic score.

#include <expected>
#include <string>

#include "cull/ml/model_set.hpp"
#include "cull/model_results.hpp"

namespace marlun::cull {

// The detector on one image: its faces in that image's pixels, after overlap
// suppression. Errors: "yunet input: {}", "yunet: {}", the pool's and the
// output reading's texts.
std::expected<std::vector<FaceDetection>, std::string> detect_faces(ml::SessionPool& detector, const Rgb8Image& image);

// Every stage whose model is in `set`, in order, on the working copy. A
// working copy that is empty or shorter than its size gives no measures but
// the label text. Errors are the failing stage's text; an aesthetic model
// that fails is only logged ("cull-ml: ...").
std::expected<ModelResults, std::string> run_ml_pipeline(const ModelSet& set, const Rgb8Image& working,
                                                         const RerenderFn& rerender);

// Where one photo's model run spent its time, in seconds, for the benchmark.
struct MlStageTimes {
  double inputs = 0;     // resized copies and the models' input tensors
  double crops = 0;      // face crops for the face mesh
  double tokens = 0;     // the aesthetic model's tokens
  double inference = 0;  // model runs
  double pool_wait = 0;  // taking a session from its pool (opening one included)
  double total = 0;      // the whole run
};

// The same run, adding its times to `times` when given.
std::expected<ModelResults, std::string> run_ml_pipeline(const ModelSet& set, const Rgb8Image& working,
                                                         const RerenderFn& rerender, MlStageTimes* times);

// The pipeline with its errors as `Runtime`; a fault inside it becomes
// "internal error in analyze".
std::expected<ModelResults, MlError> analyze_photo_ml(const ModelSet& set, const Rgb8Image& working,
                                                      const RerenderFn& rerender);

// The analysis driver's model step over `set`, which must outlive it.
MlStep make_ml_step(const ModelSet& set);

}  // namespace marlun::cull
