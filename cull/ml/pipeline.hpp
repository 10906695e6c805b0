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

// The pipeline with its errors as `Runtime`; a fault inside it becomes
// "internal error in analyze".
std::expected<ModelResults, MlError> analyze_photo_ml(const ModelSet& set, const Rgb8Image& working,
                                                      const RerenderFn& rerender);

// The analysis driver's model step over `set`, which must outlive it.
MlStep make_ml_step(const ModelSet& set);

}  // namespace marlun::cull
