/*
 * Turns one photo into face observations, an image embedding and an aesthetic score by running the
 * models of a set in a fixed order. The working copy is shrunk to a model image and that again to
 * a detection image; boxes found on a copy are scaled back to working pixels, so the later face
 * stages share one coordinate space. Sorted faces then go through the mesh and blendshape models,
 * which write into slots running parallel to the face list. A session is taken from its pool for
 * each stage, and one stopwatch is passed down to collect the times. Errors travel up as text and
 * end the run, except in the aesthetic stage.
 */
#include "cull/ml/pipeline.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <compare>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/base/diag.hpp"
#include "cull/ml/charm.hpp"
#include "cull/ml/clip.hpp"
#include "cull/ml/expression.hpp"
#include "cull/ml/eyes.hpp"
#include "cull/ml/faces.hpp"
#include "cull/ml/imgproc.hpp"
#include "cull/ml/unit_range.hpp"

namespace marlun::cull {

namespace {

using ml::ResizeFilter;

// Long sides in pixels: the model image has at most 1280 and the detection image at most 640,
// while the retry for photos without faces is scaled to 320.
constexpr std::uint32_t kModelSide = 1280;
constexpr std::uint32_t kDetectSide = 640;
constexpr std::uint32_t kSmallSide = 320;
// Upper limit of crops in one face mesh run. The last batch of a pass may be smaller, so the batch
// dimension follows the real count.
constexpr std::size_t kMeshBatch = 8;
// The first crops plus at most two rounds of re-crops.
constexpr int kMeshPasses = 3;
// Degrees in one radian; used only for the log text, the crop angles stay in radians.
constexpr float kDegrees = 57.29578f;

// Adds the time of each timed step to one field of the times, when there are any.
class Stopwatch {
 public:
  // The times are borrowed and may be null; then steps run without the clock being read.
  explicit Stopwatch(MlStageTimes* times) : times_(times) {}
  // Returns exactly what the step returns, void included, so a call can be wrapped without
  // changing its type.
  template <class F>
  decltype(auto) time(double MlStageTimes::*field, F&& step) {
    if (!times_) return step();
    // The destructor does the adding, so the lap is closed after the step's result is built and
    // also when the step throws. Laps add up: a nested step counts in its own field and in the one
    // around it.
    struct Lap {
      double* into;
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
      ~Lap() { *into += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
    } lap{&(times_->*field)};
    return step();
  }

 private:
  MlStageTimes* times_;
};

// Leaves the value type open, so the same helper serves functions returning faces, a score or
// nothing.
std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

void log_line(const std::string& text) { diag::warn("cull-ml:", text); }

// True when both sides are non-zero and the buffer holds at least three bytes a pixel; 4 x 2 needs
// 24. Spare bytes at the end are accepted.
bool valid_image(const Rgb8Image& image) {
  if (image.width == 0 || image.height == 0) return false;
  std::size_t n = 0;
  // A product that wraps round could look small enough for a short buffer, so overflow counts as
  // invalid.
  if (__builtin_mul_overflow(static_cast<std::size_t>(image.width), static_cast<std::size_t>(image.height), &n) ||
      __builtin_mul_overflow(n, std::size_t{3}, &n))
    return false;
  return image.pixels.size() >= n;
}

std::uint32_t long_side(const Rgb8Image& image) { return std::max(image.width, image.height); }

// The image itself when its long side is at most `side`, else a copy whose long side is `side`.
std::expected<std::optional<Rgb8Image>, std::string> fit_long_side(const Rgb8Image& image, std::uint32_t side,
                                                                   ResizeFilter filter, bool always = false) {
  // The long side becomes the divisor below, so the image must not be empty; run_pipeline checks
  // that before its first call.
  const double m = long_side(image);
  // An empty optional tells the caller to go on with its own image and saves a copy. With `always`
  // the result is filled, even if that means scaling up.
  if (!always && m <= side) return std::optional<Rgb8Image>();
  const auto scaled = [&](std::uint32_t v) {
    // For 6000 x 4000 and side 1280 this gives 1280 x 853. The lower limit keeps a thin image
    // alive: 5000 x 1 would otherwise round to a height of 0.
    return static_cast<std::uint32_t>(std::max(1.0, std::round(static_cast<double>(v) * side / m)));
  };
  auto resized = ml::resize_rgb(image, scaled(image.width), scaled(image.height), filter);
  if (!resized) return fail(resized.error());
  return std::optional<Rgb8Image>(std::move(*resized));
}

// Takes a factor for each axis because rounding the sides of a copy can make the two differ
// slightly. The score is left alone.
void scale_face(FaceDetection& f, float sx, float sy) {
  for (std::size_t m = 0; m < 5; ++m) {
    f.landmarks[2 * m] *= sx;
    f.landmarks[2 * m + 1] *= sy;
  }
  f.x *= sx;
  f.w *= sx;
  f.y *= sy;
  f.h *= sy;
}

// Faces of `image`, rescaled to the working copy's W x H.
std::expected<std::vector<FaceDetection>, std::string> detect_timed(ml::SessionPool& detector, const Rgb8Image& image,
                                                                    Stopwatch& watch);

std::expected<std::vector<FaceDetection>, std::string> detect_scaled(ml::SessionPool& pool, const Rgb8Image& image,
                                                                     const Rgb8Image& working, Stopwatch& watch) {
  auto faces = detect_timed(pool, image, watch);
  if (!faces) return faces;
  // With a 640 wide detection image and a 2560 wide working copy the factor is 4, so a box at x =
  // 100 moves to 400.
  const float sx = static_cast<float>(working.width) / static_cast<float>(image.width);
  const float sy = static_cast<float>(working.height) / static_cast<float>(image.height);
  for (FaceDetection& f : *faces) scale_face(f, sx, sy);
  return faces;
}

// Face ordering: largest box first, stable, areas in IEEE total order.
void order_faces(std::vector<FaceDetection>& faces) {
  // The sort needs a strict weak ordering, which a plain `<` breaks as soon as one area is NaN.
  // The swapped operands make the order descending.
  std::stable_sort(faces.begin(), faces.end(), [](const FaceDetection& a, const FaceDetection& b) {
    return std::strong_order(b.w * b.h, a.w * a.h) < 0;
  });
}

// Where sharp face crops come from. The image is borrowed and has to stay alive until the mesh
// stage is done; the scale is its width over the working copy's.
struct FaceSource {
  const Rgb8Image* image;
  float scale;
};

// Asks for a larger render when faces are small, and falls back to the working copy at scale 1
// whenever no larger one is wanted or usable. Expects the faces sorted by size, since only the
// first 24 are looked at.
FaceSource sharper_source(const std::vector<FaceDetection>& faces, const Rgb8Image& working,
                          const RerenderFn& rerender) {
  const FaceSource plain{&working, 1.0f};
  const float E = static_cast<float>(long_side(working));
  std::vector<float> a, b;
  for (std::size_t i = 0; i < faces.size() && i < 24; ++i) {
    const FaceDetection& f = faces[i];
    // Written as a negation so that a NaN score is skipped too.
    if (!(f.score >= 0.8f)) continue;
    // Distance between the first two landmarks, the eyes in YuNet's order, in working pixels.
    const float d = std::hypot(f.landmarks[2] - f.landmarks[0], f.landmarks[3] - f.landmarks[1]);
    // The same distance as if the long side were 1440, which makes the limits independent of the
    // working size: 40 pixels at a long side of 2880 count as 20.
    const float dp = d * 1440.0f / E;
    if (dp >= 12.0f && dp < 40.0f) a.push_back(d);
    if (dp < 64.0f) b.push_back(d);
  }
  // One face from 12 up to 40 is enough to ask for more detail. Without one it takes at least
  // three faces below 64, which are then the very small or the nearly large ones.
  const std::vector<float>* list = !a.empty() ? &a : (b.size() >= 3 ? &b : nullptr);
  if (!list || !rerender) return plain;
  const float smallest = *std::min_element(list->begin(), list->end());
  // Aims at 64 pixels between the eyes of the smallest listed face: 40 gives 1.6, while 10 would
  // give 6.4 and is held at 2.5, and 60 is raised to 1.25. The inner limit of 1 avoids a division
  // by zero.
  const float s = std::clamp(64.0f / std::max(smallest, 1.0f), 1.25f, 2.5f);
  const Rgb8Image* larger = rerender(static_cast<std::uint32_t>(std::lround(s * E)));
  if (!larger || !valid_image(*larger)) return plain;
  const float sx = static_cast<float>(larger->width) / static_cast<float>(working.width);
  const float sy = static_cast<float>(larger->height) / static_cast<float>(working.height);
  // The render may come back smaller than asked. It is taken only if it is over 5 % wider and its
  // aspect agrees within 1 %, because one scale serves both axes afterwards.
  if (!(sx > 1.05f) || !(std::fabs(sy / sx - 1.0f) < 0.01f)) return plain;
  return {larger, sx};
}

// Returns one slot per face in the order of `faces`; a slot stays empty if no result was merged
// into it. A failing batch ends the stage and drops the slots filled so far.
std::expected<std::vector<std::optional<ml::FaceMeshSlot>>, std::string> mesh_stage(
    const ModelSet& set, const std::vector<FaceDetection>& faces, const Rgb8Image& model_image, float q,
    FaceSource source, Stopwatch& watch) {
  std::vector<std::optional<ml::FaceMeshSlot>> slots(faces.size());
  std::vector<ml::MeshCrop> crops = ml::first_mesh_crops(faces, source.scale);
  // Later passes hold only the crops asked for by the pass before, so the loop usually ends early.
  for (int pass = 0; pass < kMeshPasses && !crops.empty(); ++pass) {
    std::vector<ml::MeshCrop> next;
    // Nineteen crops run as batches of 8, 8 and 3.
    for (std::size_t start = 0; start < crops.size(); start += kMeshBatch) {
      const std::span<const ml::MeshCrop> batch(crops.data() + start, std::min(kMeshBatch, crops.size() - start));
      const std::size_t n = batch.size();
      // The input tensor points into this buffer instead of copying it, so it has to stay alive
      // and unresized until the run is over.
      std::vector<float> input(n * ml::kCropValues, 0.0f);
      watch.time(&MlStageTimes::crops, [&] {
        for (std::size_t k = 0; k < n; ++k) {
          // Chosen for each crop, so one batch can mix crops from the model image with crops from
          // the sharper source.
          const ml::CropSource where = ml::mesh_crop_source(batch[k], q, source.scale);
          ml::sample_face_crop(where.from_model_image ? model_image : *source.image, where.crop,
                               std::span<float>(input.data() + k * ml::kCropValues, ml::kCropValues));
        }
      });
      std::vector<float> landmarks, logits;
      {
        // The session is held only inside this block; decoding and re-cropping go on without one.
        auto session = watch.time(&MlStageTimes::pool_wait, [&] { return set.face_mesh->take(); });
        if (!session) return fail(session.error().text());
        const ml::TensorInput in = ml::float_input(set.face_mesh_input, input,
                                                   {static_cast<std::int64_t>(n), 3, ml::kCropSide, ml::kCropSide});
        ml::RunInputs tensors = (*session)->inputs();
        if (auto made = tensors.add(in); !made) return fail(fmt::format("face mesh input: {}", made.error()));
        const std::string names[] = {"Identity", "Identity_1"};
        auto outputs = watch.time(&MlStageTimes::inference, [&] { return (*session)->run(tensors, names); });
        if (!outputs) return fail(fmt::format("face mesh: {}", outputs.error()));
        // The minimum count guarantees that the row taken for each crop below stays inside the
        // vector.
        auto lm = outputs->floats("Identity", n * ml::kMeshValues);
        if (!lm) return fail(lm.error());
        auto pr = outputs->floats("Identity_1", n);
        if (!pr) return fail(pr.error());
        landmarks = std::move(*lm);
        logits = std::move(*pr);
      }
      for (std::size_t k = 0; k < n; ++k) {
        const std::span<const float> row(landmarks.data() + k * ml::kMeshValues, ml::kMeshValues);
        ml::FaceMeshSlot result = ml::decode_mesh_crop(row, logits[k], batch[k].angle);
        // Read before the result is moved into the merge.
        const bool confident = result.presence >= 0.5f;
        // The crop carries its face index, so the slot is found even though later passes skip
        // faces. A weak result can still be merged, but only a merged and confident one may ask
        // for a re-crop.
        if (!ml::merge_mesh_result(slots[batch[k].face], std::move(result)) || !confident) continue;
        if (auto again = ml::mesh_recrop(batch[k], row)) {
          diag::debug("cull-ml:", fmt::format("face {} re-cropped: eye line {:.0f}° instead of {:.0f}°", batch[k].face,
                                              again->angle * kDegrees, batch[k].angle * kDegrees));
          next.push_back(*again);
        }
      }
    }
    // Re-crops from the last pass are dropped, so a face whose crop never settles cannot keep the
    // loop going.
    crops = pass + 1 < kMeshPasses ? std::move(next) : std::vector<ml::MeshCrop>();
  }
  return slots;
}

// Adds expression data to accepted meshes, one face per run on a single session. Slots that do not
// qualify keep what the mesh stage gave them.
std::expected<void, std::string> blendshape_stage(const ModelSet& set,
                                                  std::vector<std::optional<ml::FaceMeshSlot>>& slots,
                                                  Stopwatch& watch) {
  // Holds pointers into `slots`, which therefore must not be resized before the last score is
  // applied.
  std::vector<std::pair<ml::FaceMeshSlot*, std::array<float, 2 * ml::kBlendshapeLandmarkCount>>> work;
  watch.time(&MlStageTimes::inputs, [&] {
    for (auto& slot : slots) {
      if (!slot || !ml::has_accepted_mesh(*slot)) continue;
      if (auto in = ml::blendshape_input(slot->landmarks)) work.emplace_back(&*slot, *in);
    }
  });
  // Leaves before a session is taken, so a photo without usable meshes does not wait for the pool.
  if (work.empty()) return {};
  auto session = watch.time(&MlStageTimes::pool_wait, [&] { return set.blendshapes->take(); });
  if (!session) return fail(session.error().text());
  const std::string names[] = {"blendshapes"};
  for (auto& [slot, values] : work) {
    const ml::TensorInput in =
        ml::float_input(set.blendshapes_input, values, {1, static_cast<std::int64_t>(ml::kBlendshapeLandmarkCount), 2});
    ml::RunInputs tensors = (*session)->inputs();
    if (auto made = tensors.add(in); !made) return fail(fmt::format("blendshapes input: {}", made.error()));
    auto outputs = watch.time(&MlStageTimes::inference, [&] { return (*session)->run(tensors, names); });
    if (!outputs) return fail(fmt::format("blendshapes: {}", outputs.error()));
    auto scores = outputs->floats("blendshapes", ml::kBlendshapeScores);
    if (!scores) return fail(scores.error());
    ml::apply_blendshapes(*slot, std::span<const float>(scores->data(), ml::kBlendshapeScores));
  }
  return {};
}

// Converts working pixels to fractions of the photo, held to its edges. Without a slot the eye,
// pose and expression fields keep their defaults.
FaceObservation observe(const FaceDetection& f, const std::optional<ml::FaceMeshSlot>& slot, float W, float H) {
  FaceObservation o;
  o.bbox.x = ml::clamp01(f.x / W);
  o.bbox.y = ml::clamp01(f.y / H);
  // Measured between the two clamped edges, so the box cannot reach outside the photo. At W =
  // 1000, x = -50 and w = 250 become left 0 and width 0.2, not 0.25.
  o.bbox.w = ml::clamp01((f.x + f.w) / W) - o.bbox.x;
  o.bbox.h = ml::clamp01((f.y + f.h) / H) - o.bbox.y;
  o.confidence = ml::clamp01(f.score);
  for (std::size_t m = 0; m < 5; ++m)
    o.landmarks[m] = NormPoint{ml::clamp01(f.landmarks[2 * m] / W), ml::clamp01(f.landmarks[2 * m + 1] / H)};
  o.area_ratio = o.bbox.w * o.bbox.h;
  if (slot) {
    o.right_eye_open = slot->right_eye_open;
    o.left_eye_open = slot->left_eye_open;
    o.mesh_presence = slot->presence;
    o.pose = slot->pose;
    o.expression = slot->expression;
  }
  return o;
}

// Runs the image encoder on the model image and returns the normalised vector. An output shorter
// than the set's embedding length is an error; a longer one is cut to it.
std::expected<std::vector<float>, std::string> embedding_stage(const ModelSet& set, const Rgb8Image& model_image,
                                                               Stopwatch& watch) {
  auto input = watch.time(&MlStageTimes::inputs, [&] { return ml::prepare_clip_input(model_image); });
  if (!input) return fail(input.error());
  auto session = watch.time(&MlStageTimes::pool_wait, [&] { return set.clip->take(); });
  if (!session) return fail(session.error().text());
  const ml::TensorInput in =
      ml::float_input(set.clip_input, *input,
                      {1, 3, static_cast<std::int64_t>(ml::kClipSide), static_cast<std::int64_t>(ml::kClipSide)});
  ml::RunInputs tensors = (*session)->inputs();
  if (auto made = tensors.add(in); !made) return fail(fmt::format("clip input: {}", made.error()));
  const std::string names[] = {"image_embeds"};
  auto outputs = watch.time(&MlStageTimes::inference, [&] { return (*session)->run(tensors, names); });
  if (!outputs) return fail(fmt::format("clip vision: {}", outputs.error()));
  auto raw = outputs->floats("image_embeds", set.embedding_length);
  if (!raw) return fail(raw.error());
  return ml::normalize_embedding(std::span<const float>(raw->data(), set.embedding_length));
}

// Reads the working copy itself, not the shrunken model image. Its error texts start with "charm:"
// from the session step on, as they end up in the log.
std::expected<float, std::string> charm_score(const ModelSet& set, const Rgb8Image& working, Stopwatch& watch) {
  auto tokens = watch.time(&MlStageTimes::tokens, [&] { return ml::build_charm_tokens(working, *set.charm_pos); });
  if (!tokens) return fail(tokens.error());
  const auto n = static_cast<std::int64_t>(tokens->count);
  // The shape below promises one scale id per token, so the two counts have to agree before the
  // buffer is wrapped.
  if (tokens->scale_ids.size() != tokens->count)
    return fail(fmt::format("charm: scale: {} scale ids for {} tokens", tokens->scale_ids.size(), n));
  auto session = watch.time(&MlStageTimes::pool_wait, [&] { return set.charm->take(); });
  if (!session) return fail(fmt::format("charm: run: {}", session.error().text()));
  // All three tensors point into `tokens`, which has to live until the run returns.
  const ml::TensorInput patches =
      ml::float_input("patches", tokens->patches,
                      {1, n, 3, static_cast<std::int64_t>(ml::kPatchSide), static_cast<std::int64_t>(ml::kPatchSide)});
  const ml::TensorInput pos = ml::float_input("pos_embed", tokens->pos_embed, {1, n, set.charm_pos->dim});
  const ml::TensorInput scale = ml::int64_input("scale_ids", tokens->scale_ids, {1, n});
  ml::RunInputs tensors = (*session)->inputs();
  if (auto made = tensors.add(patches); !made) return fail(fmt::format("charm: patches: {}", made.error()));
  if (auto made = tensors.add(pos); !made) return fail(fmt::format("charm: pos: {}", made.error()));
  if (auto made = tensors.add(scale); !made) return fail(fmt::format("charm: scale: {}", made.error()));
  const std::string names[] = {"score"};
  auto outputs = watch.time(&MlStageTimes::inference, [&] { return (*session)->run(tensors, names); });
  if (!outputs) return fail(fmt::format("charm: run: {}", outputs.error()));
  auto score = outputs->floats("score", 1);
  if (!score) return fail(fmt::format("charm: run: {}", score.error()));
  return ml::charm_aesthetic(score->front());
}

// Runs the detector once on the image as given; boxes come back unscaled, which is why
// detect_scaled wraps it.
std::expected<std::vector<FaceDetection>, std::string> detect_timed(ml::SessionPool& detector, const Rgb8Image& image,
                                                                    Stopwatch& watch) {
  auto input = watch.time(&MlStageTimes::inputs, [&] { return ml::yunet_input(image); });
  if (!input) return fail(fmt::format("yunet input: {}", input.error()));
  auto session = watch.time(&MlStageTimes::pool_wait, [&] { return detector.take(); });
  if (!session) return fail(session.error().text());
  const ml::TensorInput in =
      ml::float_input("input", input->values,
                      {1, 3, static_cast<std::int64_t>(input->height), static_cast<std::int64_t>(input->width)});
  ml::RunInputs tensors = (*session)->inputs();
  if (auto made = tensors.add(in); !made) return fail(fmt::format("yunet input: {}", made.error()));
  // The order matters: each stride adds cls, obj, bbox and kps, and the indexing by 4 * i below
  // relies on it. The second stride owns values 4 to 7.
  std::vector<std::string> names;
  for (std::uint32_t s : ml::kYunetStrides)
    for (const char* kind : {"cls", "obj", "bbox", "kps"}) names.push_back(fmt::format("{}_{}", kind, s));
  auto outputs = watch.time(&MlStageTimes::inference, [&] { return (*session)->run(tensors, names); });
  if (!outputs) return fail(fmt::format("yunet: {}", outputs.error()));
  std::vector<std::vector<float>> values;
  for (const std::string& name : names) {
    // A minimum of 0 accepts any length, so only the presence and type of the output are checked
    // here.
    auto v = outputs->floats(name, 0);
    if (!v) return fail(v.error());
    values.push_back(std::move(*v));
  }
  std::array<ml::YunetStrideOutputs, 3> strides;
  for (std::size_t i = 0; i < 3; ++i)
    strides[i] = {values[4 * i], values[4 * i + 1], values[4 * i + 2], values[4 * i + 3]};
  auto faces = ml::decode_yunet_outputs(input->width, input->height, strides);
  if (!faces) return fail(faces.error());
  return ml::suppress_overlapping_faces(std::move(*faces));
}

std::expected<ModelResults, std::string> run_pipeline(const ModelSet& set, const Rgb8Image& working,
                                                      const RerenderFn& rerender, Stopwatch& watch) {
  ModelResults results;
  results.models = set.labels();
  if (!valid_image(working)) return results;
  const float W = static_cast<float>(working.width), H = static_cast<float>(working.height);

  auto model_copy =
      watch.time(&MlStageTimes::inputs, [&] { return fit_long_side(working, kModelSide, ResizeFilter::Box); });
  if (!model_copy) return fail(model_copy.error());
  // Refers either into `model_copy` or to the caller's image; the optional has to stay in place
  // for the rest of the run.
  const Rgb8Image& model_image = *model_copy ? **model_copy : working;
  // Made from the model image, not from the working copy: 2560 x 1920 goes to 1280 x 960 and then
  // to 640 x 480.
  auto detect_copy = watch.time(&MlStageTimes::inputs,
                                [&] { return fit_long_side(model_image, kDetectSide, ResizeFilter::Bilinear); });
  if (!detect_copy) return fail(detect_copy.error());
  const Rgb8Image& detection = *detect_copy ? **detect_copy : model_image;

  auto found = detect_scaled(*set.detector, detection, working, watch);
  if (!found) return fail(found.error());
  std::vector<FaceDetection> faces = std::move(*found);

  // A second try for photos where nothing was found. The size test makes sure the retry image
  // really is smaller than the first one.
  if (faces.empty() && long_side(detection) >= kSmallSide + 1) {
    // `always` guarantees a filled optional, which the double dereference below needs.
    auto small = watch.time(&MlStageTimes::inputs,
                            [&] { return fit_long_side(detection, kSmallSide, ResizeFilter::Bilinear, true); });
    if (!small) return fail(small.error());
    auto small_faces = detect_timed(*set.detector, **small, watch);
    if (!small_faces) return fail(small_faces.error());
    const float sx = W / static_cast<float>((*small)->width), sy = H / static_cast<float>((*small)->height);
    for (FaceDetection& f : *small_faces) {
      // Tested in pixels of the small copy, before scaling. With 320 x 240 from a 1920 high photo,
      // 64 there means 512 in the working copy.
      if (!(f.h >= 64.0f)) continue;
      scale_face(f, sx, sy);
      faces.push_back(f);
    }
  }

  // How much more detail the model image has than the detection image. It is 1 when no smaller
  // copy was made, which rules out the second detection.
  const float r = static_cast<float>(long_side(model_image)) / static_cast<float>(long_side(detection));
  const float to_det = H / static_cast<float>(detection.height);
  // Turns a height in working pixels back into detection pixels: at 1920 over 480 a face of 120
  // counts as 30 and is small.
  const auto h_det = [&](const FaceDetection& f) { return f.h / to_det; };
  const bool small_faces =
      faces.size() > 2 || (!faces.empty() && h_det(faces[0]) < 40.0f) || (faces.size() >= 2 && h_det(faces[1]) < 40.0f);
  // A crowd or a small face is worth a second, costlier detection, provided the model image is at
  // least a quarter larger.
  if (r >= 1.25f && small_faces) {
    auto more = detect_scaled(*set.detector, model_image, working, watch);
    if (!more) return fail(more.error());
    // Both lists are in working pixels, so a face found twice overlaps itself and the suppression
    // can drop the double.
    faces.insert(faces.end(), more->begin(), more->end());
    faces = ml::suppress_overlapping_faces(std::move(faces));
  }
  // Has to come before the slots are made: from here on position i means the same face in `faces`,
  // `slots` and the results.
  order_faces(faces);

  // Sized even without a mesh model, because the loop that builds the observations reads one slot
  // per face.
  std::vector<std::optional<ml::FaceMeshSlot>> slots(faces.size());
  if (set.face_mesh && !faces.empty()) {
    const FaceSource source = sharper_source(faces, working, rerender);
    // Factor from working pixels to model image pixels.
    const float q = static_cast<float>(model_image.width) / W;
    auto meshed = mesh_stage(set, faces, model_image, q, source, watch);
    if (!meshed) return fail(meshed.error());
    slots = std::move(*meshed);
    // Nested under the mesh because its input is made from the mesh landmarks.
    if (set.blendshapes) {
      auto shaped = blendshape_stage(set, slots, watch);
      if (!shaped) return fail(shaped.error());
    }
  }
  for (std::size_t i = 0; i < faces.size(); ++i) results.faces.push_back(observe(faces[i], slots[i], W, H));

  if (set.clip) {
    auto embedding = embedding_stage(set, model_image, watch);
    if (!embedding) return fail(embedding.error());
    results.embedding = std::move(*embedding);
  }
  if (set.charm && set.charm_pos) {
    auto score = charm_score(set, working, watch);
    if (score)
      results.aesthetic = *score;
    else
      log_line(score.error());
  }
  return results;
}

}  // namespace

std::expected<std::vector<FaceDetection>, std::string> detect_faces(ml::SessionPool& detector, const Rgb8Image& image) {
  Stopwatch none(nullptr);
  return detect_timed(detector, image, none);
}

std::expected<ModelResults, std::string> run_ml_pipeline(const ModelSet& set, const Rgb8Image& working,
                                                         const RerenderFn& rerender) {
  Stopwatch none(nullptr);
  return run_pipeline(set, working, rerender, none);
}

std::expected<ModelResults, std::string> run_ml_pipeline(const ModelSet& set, const Rgb8Image& working,
                                                         const RerenderFn& rerender, MlStageTimes* times) {
  Stopwatch watch(times);
  if (!times) return run_pipeline(set, working, rerender, watch);
  // The total surrounds the other steps and so includes their times. Nothing is reset, so one
  // object can collect several photos.
  return watch.time(&MlStageTimes::total, [&] { return run_pipeline(set, working, rerender, watch); });
}

std::expected<ModelResults, MlError> analyze_photo_ml(const ModelSet& set, const Rgb8Image& working,
                                                      const RerenderFn& rerender) {
  // Allocation failures and other standard exceptions end here as an error value; their own text
  // is dropped.
  try {
    auto results = run_ml_pipeline(set, working, rerender);
    if (!results) return std::unexpected(MlError::runtime(std::move(results.error())));
    return std::move(*results);
  } catch (const std::exception&) {
    return std::unexpected(MlError::runtime("internal error in analyze"));
  }
}

MlStep make_ml_step(const ModelSet& set) {
  // The labels are read once, now, while the models are reached through the reference at each
  // photo.
  return MlStep{set.labels(), [&set](const Rgb8Image& working, const RerenderFn& rerender) {
                  return analyze_photo_ml(set, working, rerender);
                }};
}

}  // namespace marlun::cull
