// The model set and the per-photo pipeline on small stand-in models made at
// test time, run by the real ONNX Runtime library of the build tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/threads.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/ml/model_set.hpp"
#include "cull/ml/pipeline.hpp"
#include "tests/cull/ml/ml_fixtures.hpp"

namespace marlun::cull {
namespace {

using marlun::testing::TempDir;
namespace t = ml::testing;

// The build has to define this macro as the path of the runtime library; without it the file does
// not compile.
const std::filesystem::path kLibrary = MARLUN_ORT_BUILD_COPY;

// The slot is started once per process, by the initialiser of the second static, which runs after
// s exists. The expectation stands outside that initialiser, so a failed start is reported at each
// call and not just in the first test that asks.
const ml::RuntimeSlot& slot() {
  static ml::RuntimeSlot s;
  static const bool started = s.init(kLibrary).has_value();
  EXPECT_TRUE(started);
  return s;
}

// Moves the bytes into one shared, constant vector. Copies of the handle then share the model's
// bytes, and an empty handle is how the tests say that a model is absent.
ml::ModelBytes share(t::Bytes b) { return std::make_shared<const std::vector<std::uint8_t>>(std::move(b)); }

// Every stand-in, made once for the whole file.
struct Models {
  TempDir dir;
  ml::ModelBytes yunet, yunet_data, mesh, blendshapes, clip, charm, pos;
  Models() {
    yunet = share(t::make_model(dir, "yunet", "yunet.onnx"));
    yunet_data = share(t::make_model(dir, "yunet", "yunet_data.onnx", "data"));
    mesh = share(t::make_model(dir, "mesh", "mesh.onnx"));
    blendshapes = share(t::make_model(dir, "blendshapes", "blendshapes.onnx"));
    clip = share(t::make_model(dir, "clip", "clip.onnx"));
    charm = share(t::make_model(dir, "charm", "charm.onnx"));
    pos = share(t::make_model(dir, "pos", "pos.npy", "4 8"));
  }
};

const Models& models() {
  static const Models m;
  return m;
}

// Returns a fresh set of inputs by value. A test may empty or swap one entry without touching what
// the next test gets, since the bytes behind the handles are constant. The first string of an
// entry begins the model's label, the second is the file name that a "missing" error shows.
ModelSetInputs full_inputs() {
  const Models& m = models();
  ModelSetInputs in;
  in.yunet = {"yunet-2023mar", "face_detection_yunet_2023mar.onnx", m.yunet};
  in.face_mesh = {"facemesh-v2", "face_landmarks_detector_Nx3x256x256.onnx", m.mesh};
  in.blendshapes = {"blendshapes-v2", "face_blendshapes_v2.onnx", m.blendshapes};
  in.clip = {"clip-b32-int8", "clip-vit-b32-vision-int8.onnx", m.clip};
  in.charm_para = {"charm-para-int8pc", "charm_para_int8.onnx", m.charm};
  in.charm_pos = {"dinov2-small-pos", "charm_dinov2_small_pos.npy", m.pos};
  return in;
}

// A failed load is recorded without stopping the test, as a fatal assertion cannot be used in a
// function that returns a value. The result is then null, so callers must assert on it before they
// use it.
std::unique_ptr<ModelSet> load_ok(const ModelSetInputs& in, ModelSetOptions options = {}) {
  auto set = load_model_set(in, options, slot());
  EXPECT_TRUE(set) << (set ? "" : set.error().display());
  return set ? std::move(*set) : nullptr;
}

// 640 x 480, dark grey, with a white square filling the detector's stride-32
// cell (column 10, row 7): pixels 320..351 x 224..255.
Rgb8Image square_photo(std::uint32_t w = 640, std::uint32_t h = 480) {
  // The cast comes first so that the whole product is computed in size_t and not in 32 bits.
  Rgb8Image img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 3, 20)};
  // The tests against h and w keep the square inside the buffer for photos smaller than its far
  // corner.
  for (std::uint32_t y = 224; y < 256 && y < h; ++y)
    for (std::uint32_t x = 320; x < 352 && x < w; ++x)
      for (int c = 0; c < 3; ++c) img.pixels[(std::size_t{y} * w + x) * 3 + c] = 255;
  return img;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Labels are joined with "+" in a fixed order, and a model whose partner is absent is dropped with
// its label: blendshapes need the mesh, and Charm needs its position table. Charm does not need
// CLIP, as the last case shows.
TEST(ModelSetLoad, LabelsFollowTheModelsPresent) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*edit)(ModelSetInputs&);
    const char* labels;
    bool mesh, blendshapes, clip, charm;
  };
  const Case cases[] = {
      {"all", [](ModelSetInputs&) {},
       "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb+charm-para-int8pc-t1", true, true, true,
       true},
      {"detector alone",
       [](ModelSetInputs& in) {
         // Only the handles are emptied; names and file names stay. The load still succeeds, since
         // the detector is the one model here that it cannot do without.
         in.face_mesh.bytes = in.blendshapes.bytes = in.clip.bytes = in.charm_para.bytes = in.charm_pos.bytes = {};
       },
       "yunet-2023mar", false, false, false, false},
      {"blendshapes without mesh", [](ModelSetInputs& in) { in.face_mesh.bytes = {}; },
       "yunet-2023mar+clip-b32-int8-lb+charm-para-int8pc-t1", false, false, true, true},
      {"charm without its table", [](ModelSetInputs& in) { in.charm_pos.bytes = {}; },
       "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+clip-b32-int8-lb", true, true, true, false},
      {"charm without clip", [](ModelSetInputs& in) { in.clip.bytes = {}; },
       "yunet-2023mar+facemesh-v2-ear3+blendshapes-v2-eye1+charm-para-int8pc-t1", true, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModelSetInputs in = full_inputs();
    c.edit(in);
    auto set = load_ok(in);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->labels(), c.labels);
    EXPECT_TRUE(set->detector);
    EXPECT_EQ(bool(set->face_mesh), c.mesh);
    EXPECT_EQ(bool(set->blendshapes), c.blendshapes);
    EXPECT_EQ(bool(set->clip), c.clip);
    EXPECT_EQ(bool(set->charm), c.charm);
    // The table is expected exactly when Charm itself is, so a set never holds one without the
    // other in these cases.
    EXPECT_EQ(bool(set->charm_pos), c.charm);
    // Without CLIP the length is 0, which tells a reader of the set that no embedding will come.
    EXPECT_EQ(set->embedding_length, c.clip ? 512u : 0u);
    EXPECT_EQ(make_ml_step(*set).labels, c.labels);
  }
}

// Each pool is the smaller of the processor count and a cap of its own: 4 for detector and mesh, 2
// for CLIP, 8 for Charm. With 3 processors that gives 3, 3, 2 and 3; with 64 the caps themselves.
TEST(ModelSetLoad, PoolSizesFollowTheProcessorCount) {
  struct Case {
    unsigned cores;
    std::size_t detector, mesh, clip, charm;
  };
  for (const Case& c : {Case{1, 1, 1, 1, 1}, Case{64, 4, 4, 2, 8}, Case{3, 3, 3, 2, 3}}) {
    SCOPED_TRACE(c.cores);
    auto set = load_ok(full_inputs(), ModelSetOptions{1, c.cores});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->detector->pool_size(), c.detector);
    EXPECT_EQ(set->face_mesh->pool_size(), c.mesh);
    // Blendshapes get as many sessions as the mesh.
    EXPECT_EQ(set->blendshapes->pool_size(), c.mesh);
    EXPECT_EQ(set->clip->pool_size(), c.clip);
    EXPECT_EQ(set->charm->pool_size(), c.charm);
  }
  // Thread counts outside 1..64 are brought into it.
  for (unsigned threads : {0u, 1000u}) {
    // The first option is the thread count of a session, the second the processor count. 0 becomes
    // 1 and 1000 becomes 64; neither is refused.
    auto set = load_ok(full_inputs(), ModelSetOptions{threads, 2});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->detector->request().intra_op_threads, threads == 0 ? 1u : 64u);
  }
}

// Each block spoils a fresh copy of the full inputs, so that the error can come only from what the
// block changed.
TEST(ModelSetLoad, FailuresAreThePartsErrors) {
  const Models& m = models();
  {
    ModelSetInputs in = full_inputs();
    // A missing detector fails the load, whereas the other models may be missing and merely take
    // their measures with them.
    in.yunet.bytes = {};
    auto set = load_model_set(in, {}, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), MlError::missing("face_detection_yunet_2023mar.onnx"));
    EXPECT_EQ(set.error().display(), "model file missing: face_detection_yunet_2023mar.onnx");
  }
  {
    ModelSetInputs in = full_inputs();
    // This variant of the detector is whole, but the patch step does not find the input it looks
    // for, so the load stops there with the patch's own text.
    in.yunet.bytes = m.yunet_data;
    auto set = load_model_set(in, {}, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error(), MlError::runtime("onnx patch: model input not found"));
  }
  {
    ModelSetInputs in = full_inputs();
    // The first 40 bytes of a good model: the patch step has to notice the cut. Only the prefix of
    // its message is checked.
    in.yunet.bytes = share(t::Bytes(m.yunet->begin(), m.yunet->begin() + 40));
    auto set = load_model_set(in, {}, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), MlError::Kind::Runtime);
    EXPECT_TRUE(set.error().text().starts_with("onnx patch: ")) << set.error().text();
  }
  {
    ModelSetInputs in = full_inputs();
    // A table that is present but unreadable fails the whole load, while an absent one only
    // switches Charm off.
    in.charm_pos.bytes = share(t::text("not a table"));
    auto set = load_model_set(in, {}, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), MlError::Kind::Runtime);
    EXPECT_TRUE(set.error().text().starts_with("charm: ")) << set.error().text();
  }
  {
    // A file that is no model at all cannot open a session.
    ModelSetInputs in = full_inputs();
    // In ONNX's protobuf layout, field 7 is the graph, 11 in it an input, and 1 in that the
    // input's name; the last field is the format version. So an input name "x" can be read, but
    // there is nothing to run, and the failure comes from opening the session.
    in.clip.bytes =
        share(t::cat({t::len_field(7, t::len_field(11, t::len_field(1, t::text("x")))), t::varint_field(1, 8)}));
    auto set = load_model_set(in, {}, slot());
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().kind(), MlError::Kind::Runtime);
    EXPECT_TRUE(set.error().text().starts_with("clip-vision: ")) << set.error().text();
  }
  {
    // Sessions open side by side; with two that fail, the error is the
    // earlier model's every time, whichever failed first.
    const auto not_a_model =
        share(t::cat({t::len_field(7, t::len_field(11, t::len_field(1, t::text("x")))), t::varint_field(1, 8)}));
    // Which session fails first depends on thread timing, so one round could pass by luck.
    for (int round = 0; round < 5; ++round) {
      ModelSetInputs in = full_inputs();
      in.face_mesh.bytes = not_a_model;
      // Charm comes after the face mesh in the set's order, so its failure must not be the one
      // reported.
      in.charm_para.bytes = not_a_model;
      auto set = load_model_set(in, {}, slot());
      ASSERT_FALSE(set);
      EXPECT_TRUE(set.error().text().starts_with("face-mesh: ")) << set.error().text();
    }
  }
}

// The call takes nothing but the bytes, so the name is known without a session.
TEST(ModelSetLoad, FirstGraphInputIsReadFromTheBytes) {
  EXPECT_EQ(first_graph_input(*models().mesh).value(), "input");
  EXPECT_EQ(first_graph_input(*models().clip).value(), "pixel_values");
  EXPECT_EQ(first_graph_input(*models().charm).value(), "patches");
}

TEST(MlPipeline, BrightSquareIsOneFaceWithEveryMeasure) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  const Rgb8Image photo = square_photo();
  std::vector<std::uint32_t> asked;
  // Returning null means that no larger rendering is to be had. The run must go on with the
  // working copy, and the list keeps each side that was asked for.
  const RerenderFn rerender = [&](std::uint32_t side) -> const Rgb8Image* {
    asked.push_back(side);
    return nullptr;
  };
  auto r = analyze_photo_ml(*set, photo, rerender);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->models, set->labels());
  ASSERT_EQ(r->faces.size(), 1u);
  const FaceObservation& f = r->faces[0];

  // The cell's box: centre (10.5, 7.5) x 32, side 2 x 32.
  EXPECT_NEAR(f.bbox.x, 304.0 / 640, 1e-6);
  // Left edge 10.5 x 32 - 32 = 304 and top 7.5 x 32 - 32 = 208, each divided by the photo's own
  // width or height, as boxes are kept as fractions.
  EXPECT_NEAR(f.bbox.y, 208.0 / 480, 1e-6);
  EXPECT_NEAR(f.bbox.w, 64.0 / 640, 1e-6);
  EXPECT_NEAR(f.bbox.h, 64.0 / 480, 1e-6);
  // Share of the photo's area: 0.1 x 0.1333 = 0.0133.
  EXPECT_NEAR(f.area_ratio, (64.0 / 640) * (64.0 / 480), 1e-6);
  EXPECT_FLOAT_EQ(f.confidence, 1.0f);
  const std::vector<double> kps = t::model_values("yunet-kps");
  ASSERT_EQ(kps.size(), 10u);
  // The ten values are x, y pairs for five landmarks. They are offsets in cells from the cell's
  // corner (10, 7), not from its centre, hence no 0.5 here.
  for (std::size_t m = 0; m < 5; ++m) {
    EXPECT_NEAR(f.landmarks[m].x, (10 + kps[2 * m]) * 32 / 640, 1e-6);
    EXPECT_NEAR(f.landmarks[m].y, (7 + kps[2 * m + 1]) * 32 / 480, 1e-6);
  }

  // Eye distance 12.8 px is 28.8 at 1440: a larger rendering is asked for,
  // at 2.5 x 640, the most allowed.
  EXPECT_EQ(asked, std::vector<std::uint32_t>{1600});

  // The mesh stand-in: presence logit 2, eye aspect ratio 0.3 on both sides.
  ASSERT_TRUE(f.mesh_presence);
  // The model gives a raw logit and the result holds a probability: sigmoid(2) is about 0.881.
  EXPECT_NEAR(*f.mesh_presence, sigmoid(2.0), 1e-6);
  ASSERT_TRUE(f.pose);
  // Angles are in degrees: this yaw is about -3.37 and the pitch below about 1.35.
  EXPECT_NEAR(f.pose->yaw, std::atan2(-8.0, 136.0) * 180 / M_PI, 1e-4);
  EXPECT_NEAR(f.pose->pitch, std::atan2(4.0, 170.0) * 180 / M_PI, 1e-4);
  EXPECT_NEAR(f.pose->roll, 0.0, 1e-5);
  EXPECT_NEAR(f.pose->mouth_open, 10.0 / 40.0, 1e-6);

  // The blendshape stand-in's scores, read at the Part's positions.
  const std::vector<double> b = t::model_values("blendshapes");
  ASSERT_EQ(b.size(), 52u);
  ASSERT_TRUE(f.expression);
  // In each pair of scores the left eye comes first: 9 is left and 10 right, 19 left and 20 right.
  EXPECT_NEAR(f.expression->eye_blink_right.value(), b[10], 1e-6);
  EXPECT_NEAR(f.expression->eye_blink_left.value(), b[9], 1e-6);
  EXPECT_NEAR(f.expression->eye_squint_right.value(), b[20], 1e-6);
  EXPECT_NEAR(f.expression->eye_squint_left.value(), b[19], 1e-6);
  EXPECT_NEAR(f.expression->jaw_open.value(), b[25], 1e-6);
  // The sum of the two scores is held to 0..2 and halved, so smile stays in 0..1: 0.6 and 0.8 give
  // 0.7.
  const double smile = std::min(std::max(b[44] + b[45], 0.0), 2.0) / 2;
  EXPECT_NEAR(f.expression->smile.value(), smile, 1e-6);
  // (0.3 - 0.145) / 0.012 is about 12.9 and is cut to 5, so the eye aspect ratio adds 0.5 x 5 =
  // 2.5 to the logit below.
  const double z = std::clamp((0.3 - 0.145) / 0.012, -5.0, 5.0);
  // The weight of the squint runs from +0.2 with no smile to -0.35 with a full one, so a squint
  // counts towards closed on a still face and towards open on a smiling one. At m = 0.7 the first
  // term is 0, and sigmoid(2.5) gives about 0.92.
  const auto open = [&](double blink, double squint) {
    const double m = blink + squint * (0.2 * (1 - smile) - 0.35 * smile);
    return sigmoid((0.7 - m) / 0.05 + 0.5 * z);
  };
  EXPECT_NEAR(f.right_eye_open.value(), open(b[10], b[20]), 1e-5);
  EXPECT_NEAR(f.left_eye_open.value(), open(b[9], b[19]), 1e-5);

  // The driver fills these.
  EXPECT_FALSE(f.sharpness);
  EXPECT_FALSE(f.skin_luma);
  EXPECT_FALSE(f.body_hash);

  // The CLIP stand-in's fixed vector, normalised.
  const std::vector<double> e = t::model_values("clip");
  ASSERT_EQ(e.size(), 512u);
  double norm = 0;
  for (double v : e) norm += v * v;
  norm = std::sqrt(norm);
  ASSERT_TRUE(r->embedding);
  ASSERT_EQ(r->embedding->size(), 512u);
  for (std::size_t i = 0; i < 512; ++i) EXPECT_NEAR((*r->embedding)[i], e[i] / norm, 1e-6) << i;

  // Charm's 3 on the 1..10 scale.
  ASSERT_TRUE(r->aesthetic);
  // The line maps 1 to 1 and 5 to 10; 3 lands on 5.5.
  EXPECT_NEAR(*r->aesthetic, (3 - 1) * 2.25 + 1, 1e-6);
  EXPECT_FALSE(r->subject);
}

TEST(MlPipeline, FacesComeBackInWorkingCopyPixels) {
  // 1440 x 960 is detected on 640 x 427; the square covers exactly what
  // becomes the detector's cell (10, 7) there.
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  const std::uint32_t W = 1440, H = 960;
  Rgb8Image photo{W, H, std::vector<std::uint8_t>(std::size_t{W} * H * 3, 20)};
  // Columns 720..791 are the cell's 320..351 times 2.25. The height scales by 960 / 427 instead,
  // which puts the cell between 503.6 and 575.5, and rows 504..574 are the whole rows inside it.
  for (std::uint32_t y = 504; y < 575; ++y)
    for (std::uint32_t x = 720; x < 792; ++x)
      for (int c = 0; c < 3; ++c) photo.pixels[(std::size_t{y} * W + x) * 3 + c] = 255;
  // The side asked for stays under the cap here, 2.5 x 1440 = 3600. On a 640 wide photo the same
  // sum, 64 / 12.8 x 640, also gives 3200 but is cut to 1600.
  std::vector<std::uint32_t> asked;
  auto r = run_ml_pipeline(*set, photo, [&](std::uint32_t side) -> const Rgb8Image* {
    asked.push_back(side);
    return nullptr;
  });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->faces.size(), 1u);
  const FaceObservation& f = r->faces[0];
  EXPECT_NEAR(f.bbox.x, 304.0 / 640, 1e-5);
  // The divisor is the rounded detection height 427, not 426.67, so the two axes have slightly
  // different scales.
  EXPECT_NEAR(f.bbox.y, 208.0 / 427, 1e-5);
  EXPECT_NEAR(f.bbox.w, 64.0 / 640, 1e-5);
  EXPECT_NEAR(f.bbox.h, 64.0 / 427, 1e-5);
  // Eye distance 12.8 detection pixels is 28.8 working pixels: 64 / 28.8 x 1440 asked.
  EXPECT_EQ(asked, std::vector<std::uint32_t>{3200});
}

// Ordering the faces by area must leave ties as they were; an unstable sort could swap these two.
TEST(MlPipeline, FacesOfEqualAreaKeepTheDetectorsOrder) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  Rgb8Image photo{640, 480, std::vector<std::uint8_t>(640u * 480u * 3u, 20)};
  // The lower right cell is painted first, so the expected order cannot come from the order of
  // painting.
  for (auto [col, row] : {std::pair{15u, 10u}, std::pair{3u, 2u}})
    for (std::uint32_t y = row * 32; y < row * 32 + 32; ++y)
      for (std::uint32_t x = col * 32; x < col * 32 + 32; ++x)
        for (int c = 0; c < 3; ++c) photo.pixels[(std::size_t{y} * 640 + x) * 3 + c] = 255;
  // With no callback at all, small faces are measured on the working copy.
  auto r = run_ml_pipeline(*set, photo, nullptr);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->faces.size(), 2u);
  // Same score, same box size: the anchor grid's order, row by row.
  EXPECT_NEAR(r->faces[0].bbox.x, (3.5 * 32 - 32) / 640, 1e-6);
  // Left edges are 80 pixels for column 3 and 464 for column 15.
  EXPECT_NEAR(r->faces[1].bbox.x, (15.5 * 32 - 32) / 640, 1e-6);
  for (const FaceObservation& f : r->faces) EXPECT_TRUE(f.pose);
}

TEST(MlPipeline, LargerRenderingServesSmallFacesWhenItFits) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  // A rendering 2.5 x as large in both directions is used; the face's
  // measures come out the same, as the stand-ins answer with fixed values.
  const Rgb8Image larger{1600, 1200, std::vector<std::uint8_t>(1600u * 1200u * 3u, 20)};
  // The callback lends a pointer to an image that this test owns, so the image must outlive the
  // run. It is plain grey: the one face can only have been found on the working copy.
  auto r = run_ml_pipeline(*set, square_photo(), [&](std::uint32_t) { return &larger; });
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->faces.size(), 1u);
  EXPECT_TRUE(r->faces[0].pose);
}

// The blendshape bytes are still given but go unused without the mesh, so pose, expression and
// both eye values are empty together. What the detector alone can tell, such as the area, remains.
TEST(MlPipeline, MissingModelsLeaveTheirMeasuresEmpty) {
  ModelSetInputs in = full_inputs();
  in.face_mesh.bytes = {};
  in.charm_para.bytes = {};
  auto set = load_ok(in);
  ASSERT_TRUE(set);
  auto r = run_ml_pipeline(*set, square_photo(), nullptr);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->faces.size(), 1u);
  const FaceObservation& f = r->faces[0];
  EXPECT_GT(f.area_ratio, 0.0f);
  EXPECT_FALSE(f.right_eye_open);
  EXPECT_FALSE(f.left_eye_open);
  EXPECT_FALSE(f.mesh_presence);
  EXPECT_FALSE(f.pose);
  EXPECT_FALSE(f.expression);
  EXPECT_TRUE(r->embedding);
  // No linear head: without Charm there is no aesthetic.
  EXPECT_FALSE(r->aesthetic);
}

TEST(MlPipeline, UnusableWorkingCopyGivesOnlyTheLabels) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  // No pixels; one byte short of 10 x 10 x 3 = 300; and sides whose product wraps to 0 in 32 bits,
  // where it would seem to match the empty buffer.
  const Rgb8Image cases[] = {
      Rgb8Image{0, 0, {}},
      Rgb8Image{10, 10, std::vector<std::uint8_t>(299)},
      Rgb8Image{0x80000000u, 0x80000000u, {}},
  };
  for (const Rgb8Image& img : cases) {
    auto r = run_ml_pipeline(*set, img, nullptr);
    // A bad picture is an empty success, not an error, so the labels are still there to be stored.
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->models, set->labels());
    EXPECT_TRUE(r->faces.empty());
    EXPECT_FALSE(r->embedding);
    EXPECT_FALSE(r->aesthetic);
  }
}

// The embedding and the aesthetic are taken from the whole photo and do not depend on a face being
// found.
TEST(MlPipeline, NoFaceOnAPlainPhoto) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  const Rgb8Image plain{800, 600, std::vector<std::uint8_t>(800u * 600u * 3u, 30)};
  auto r = run_ml_pipeline(*set, plain, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->faces.empty());
  EXPECT_TRUE(r->embedding);
  EXPECT_TRUE(r->aesthetic);
}

TEST(MlPipeline, AMismatchedModelFailsThePhotoWithItsStage) {
  // The image model in the face mesh's place: its input is 224 pixels, not 256.
  ModelSetInputs in = full_inputs();
  // The load passes, since these bytes open as a session like any other; the wrong input size
  // shows only when a face is run.
  in.face_mesh.bytes = models().clip;
  auto set = load_ok(in);
  ASSERT_TRUE(set);
  auto r = analyze_photo_ml(*set, square_photo(), nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), MlError::Kind::Runtime);
  // The prefix names the stage of the run, with a space; errors from loading the same model begin
  // with "face-mesh: ", with a hyphen.
  EXPECT_TRUE(r.error().text().starts_with("face mesh: ")) << r.error().text();

  // The face mesh in the image model's place lacks "image_embeds"... and its input.
  ModelSetInputs in2 = full_inputs();
  in2.clip.bytes = models().blendshapes;
  auto set2 = load_ok(in2);
  ASSERT_TRUE(set2);
  // run_ml_pipeline gives its error as plain text, where analyze_photo_ml wraps it in an MlError
  // of kind Runtime.
  auto r2 = run_ml_pipeline(*set2, square_photo(), nullptr);
  ASSERT_FALSE(r2);
  EXPECT_TRUE(r2.error().starts_with("clip vision: ")) << r2.error();
}

TEST(MlPipeline, CharmFailureKeepsThePhoto) {
  // A model that does not take Charm's inputs: the run fails, is logged, and
  // the photo keeps every other measure; without a linear head no aesthetic.
  ModelSetInputs in = full_inputs();
  in.charm_para.bytes = models().blendshapes;
  auto set = load_ok(in);
  ASSERT_TRUE(set);
  auto r = run_ml_pipeline(*set, square_photo(), nullptr);
  ASSERT_TRUE(r) << r.error();
  // Unlike a mesh or CLIP failure, which fails the whole photo, this one costs just the aesthetic.
  EXPECT_EQ(r->faces.size(), 1u);
  EXPECT_TRUE(r->embedding);
  EXPECT_FALSE(r->aesthetic);
}

TEST(MlPipeline, TheDriverCarriesTheModelsResults) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  const MlStep step = make_ml_step(*set);
  std::vector<std::uint32_t> sides;
  AnalysisDeps deps = AnalysisDeps::standard();
  // Stands in for decoding: the path is ignored, the working copy side gets the square photo, and
  // any other side fails. Each request is recorded first, so refused ones are in the list too.
  deps.decode = [&](const std::filesystem::path&, std::uint32_t side) -> decode::ThumbResult<Rgb8Image> {
    sides.push_back(side);
    if (side == kWorkingCopySide) return square_photo();
    return decode::thumb_fail(decode::ThumbError::unsupported("no larger rendering"));
  };
  deps.facts = [](const std::filesystem::path&) { return std::optional<ExifInfo>(); };
  auto r = analyze_photo("/photos/a.jpg", {}, 5, &step, deps);
  ASSERT_TRUE(r) << r.error();
  // The refused larger rendering is no cause for a warning; the face is measured from the working
  // copy.
  EXPECT_FALSE(r->measures.warning);
  EXPECT_EQ(r->models, set->labels());
  ASSERT_EQ(r->measures.faces.size(), 1u);
  EXPECT_TRUE(r->measures.faces[0].pose);
  ASSERT_TRUE(r->embedding);
  EXPECT_EQ(r->embedding->size(), 512u);
  // The same (3 - 1) x 2.25 + 1 as in the pipeline's own test; 5.5 is exact in a float, so
  // equality is fair.
  EXPECT_EQ(r->measures.aesthetic, 5.5f);
  // The small face asked for a larger rendering once.
  EXPECT_EQ(sides, (std::vector<std::uint32_t>{kWorkingCopySide, 1600}));
}

TEST(MlPipeline, ATimedRunGivesTheSameResultsAndItsStagesFitItsTotal) {
  auto set = load_ok(full_inputs());
  ASSERT_TRUE(set);
  const Rgb8Image photo = square_photo();
  auto plain = run_ml_pipeline(*set, photo, nullptr);
  ASSERT_TRUE(plain) << plain.error();
  MlStageTimes times;
  auto timed = run_ml_pipeline(*set, photo, nullptr, &times);
  ASSERT_TRUE(timed) << timed.error();
  ASSERT_EQ(timed->faces.size(), plain->faces.size());
  // Exact equality, with no tolerance: taking times must not change what is computed.
  EXPECT_EQ(timed->faces[0].bbox.x, plain->faces[0].bbox.x);
  EXPECT_EQ(timed->faces[0].right_eye_open, plain->faces[0].right_eye_open);
  EXPECT_EQ(timed->embedding, plain->embedding);
  EXPECT_EQ(timed->aesthetic, plain->aesthetic);
  // Every model ran and every stage was reached; the parts never overlap.
  for (double part : {times.inputs, times.crops, times.tokens, times.inference}) EXPECT_GT(part, 0.0);
  // A single caller may never wait for a session, so 0 is allowed here, unlike for the parts
  // above.
  EXPECT_GE(times.pool_wait, 0.0);
  // The total may be larger than the sum, as work between the timed parts counts only there.
  EXPECT_LE(times.inputs + times.crops + times.tokens + times.inference + times.pool_wait, times.total);
}

TEST(MlPipeline, ManyPhotosAtOnceShareOneSet) {
  // Two processors give the detector a pool of two sessions, which the six callers below have to
  // share.
  auto set = load_ok(full_inputs(), ModelSetOptions{1, 2});
  ASSERT_TRUE(set);
  const Rgb8Image photo = square_photo();
  // An empty entry means that the run failed, which a count of 0 would hide. Each caller writes
  // only its own element, so no lock is needed.
  std::vector<std::optional<std::size_t>> faces(6);
  Threads threads;
  // Declared after threads and therefore destroyed before it.
  WorkerGroup callers(threads);
  for (std::size_t i = 0; i < faces.size(); ++i)
    callers.start("test-caller", [&, i] {
      // Failures are only noted here and checked on the test's own thread, since a fatal assertion
      // would leave just this lambda.
      auto r = run_ml_pipeline(*set, photo, nullptr);
      if (r) faces[i] = r->faces.size();
    });
  // The callers hold references to this test's locals and write into faces, so nothing may be read
  // until all are done.
  callers.wait();
  for (const auto& n : faces) EXPECT_EQ(n, std::optional<std::size_t>(1));
  EXPECT_LE(set->detector->open_count(), 2u);
}

}  // namespace
}  // namespace marlun::cull
