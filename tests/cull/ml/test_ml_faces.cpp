/*
 * Checks the steps around the face detector: padding a photo into its input tensor, decoding its
 * three output grids into scored boxes, and dropping boxes that overlap a better one. Outputs are
 * built by hand for a 64 x 32 tensor, with chosen anchors filled in and the rest left at zero.
 * Decoding keeps anchor order, while suppression returns faces by falling score. Malformed buffers
 * must be refused, and wrong output lengths must name the output concerned.
 */
#include "cull/ml/faces.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/cull/ml/ml_math_fixtures.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::cull::ml {
namespace {

using namespace testing;

using marlun::testing::kNaN;

TEST(YunetInput, PadsToMultiplesOf32WithPlanesBgr) {
  // 100 x 70 is rounded up to the next multiples of 32, 128 x 96, with the photo kept at the top
  // left.
  const Rgb8Image img = detail_image(100, 70, 8);
  auto in = yunet_input(img);
  ASSERT_TRUE(in);
  EXPECT_EQ(in->width, 128u);
  EXPECT_EQ(in->height, 96u);
  ASSERT_EQ(in->values.size(), 3u * 128 * 96);
  const std::size_t plane = 128 * 96;
  for (std::size_t y = 0; y < 96; ++y)
    for (std::size_t x = 0; x < 128; ++x) {
      const bool inside = x < 100 && y < 70;
      for (std::size_t p = 0; p < 3; ++p) {
        // 2 - p turns the photo's interleaved RGB into planes in the order blue, green, red.
        // Values stay in 0 to 255, and the padding on the right and below is 0.
        const float want = inside ? img.pixels[(y * 100 + x) * 3 + (2 - p)] : 0.0f;
        ASSERT_EQ(in->values[p * plane + y * 128 + x], want) << p << " " << x << "," << y;
      }
    }
  auto exact = yunet_input(flat_image(64, 32, 1, 2, 3));
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->width, 64u);
  EXPECT_EQ(exact->height, 32u);
  // 10 x 10 pixels need 300 bytes; a buffer of 299 must be refused, not read past its end.
  EXPECT_FALSE(yunet_input(Rgb8Image{10, 10, std::vector<std::uint8_t>(299)}));
}

// Outputs of a 64 x 32 tensor: 8 x 4, 4 x 2 and 2 x 1 anchors, all zero.
struct Outputs {
  // The array index picks the stride: 0 is 8, 1 is 16 and 2 is 32. Each anchor has four box values
  // and ten landmark values, five x, y pairs.
  std::array<std::vector<float>, 3> cls, obj, bbox, kps;
  Outputs() {
    const std::size_t n[3] = {32, 8, 2};
    for (std::size_t s = 0; s < 3; ++s) {
      cls[s].assign(n[s], 0.0f);
      obj[s].assign(n[s], 0.0f);
      bbox[s].assign(4 * n[s], 0.0f);
      kps[s].assign(10 * n[s], 0.0f);
    }
  }
  // Fills one anchor's class, objectness and box; landmark values are written directly by the
  // tests that need them.
  void anchor(std::size_t s, std::size_t i, float c, float o, std::array<float, 4> box = {0, 0, 0, 0}) {
    cls[s][i] = c;
    obj[s][i] = o;
    std::copy(box.begin(), box.end(), bbox[s].begin() + std::ptrdiff_t(4 * i));
  }
  std::array<YunetStrideOutputs, 3> spans() const {
    std::array<YunetStrideOutputs, 3> out;
    for (std::size_t s = 0; s < 3; ++s) out[s] = {cls[s], obj[s], bbox[s], kps[s]};
    return out;
  }
};

TEST(DecodeYunet, KeepsFiniteAnchorsScoringAtLeast06InStrideOrder) {
  Outputs o;
  // The score is the square root of class x objectness, here sqrt(0.81) = 0.9. The centre is ((2 +
  // 0.5) x 8, (1 + 0.25) x 8) = (20, 10) and the size e^0 x 8 = 8, so the corner lies at (16, 6).
  o.anchor(0, 10, 0.81f, 1.0f, {0.5f, 0.25f, 0.0f, 0.0f});  // row 1, col 2
  for (std::size_t k = 0; k < 10; ++k) o.kps[0][100 + k] = 0.1f * float(k + 1);
  o.anchor(0, 11, 0.36f, 1.0f);                        // score 0.6 exactly: kept
  o.anchor(0, 12, 0.35f, 1.0f);                        // below 0.6
  o.anchor(0, 13, 1.7f, 0.49f);                        // class clamped to 1: score 0.7
  o.anchor(0, 14, 1.0f, -0.5f);                        // objectness clamped to 0
  // Box sizes are stored as logarithms. Without the clamp at 10 a large value would overflow the
  // exponential.
  o.anchor(0, 15, 1.0f, 1.0f, {0, 0, 50.0f, -50.0f});  // widths clamped to e^10 and e^-10
  o.anchor(0, 16, kNaN, 1.0f);                         // NaN score
  o.anchor(0, 17, 1.0f, 1.0f);
  // Anchor 17 owns the landmark values 170 to 179, so one infinite coordinate drops a face whose
  // score is 1.
  o.kps[0][170 + 3] = std::numeric_limits<float>::infinity();  // a landmark not finite
  o.anchor(0, 18, 1.0f, 1.0f, {kNaN, 0, 0, 0});                // a box value not finite
  // The stride 16 grid is 4 anchors wide, so index 5 is row 1, column 1. Its centre is (16, 16),
  // its size 16 and its corner (8, 8).
  o.anchor(1, 5, 1.0f, 1.0f);                                  // stride 16, row 1, col 1
  o.anchor(2, 1, 0.64f, 1.0f);                                 // stride 32, row 0, col 1
  auto faces = decode_yunet_outputs(64, 32, o.spans());
  ASSERT_TRUE(faces) << faces.error();
  // Anchors 12, 14, 16, 17 and 18 are gone. The rest follow by stride and then by index, not by
  // score. The last box starts at y = -16: boxes reaching outside the tensor are not cut.
  struct Want {
    float score, x, y, w, h;
  } want[] = {
      {0.9f, 16.0f, 6.0f, 8.0f, 8.0f},
      {0.6f, 24.0f - 4.0f, 8.0f - 4.0f, 8.0f, 8.0f},
      {0.7f, 40.0f - 4.0f, 8.0f - 4.0f, 8.0f, 8.0f},
      {1.0f, 56.0f - std::exp(10.0f) * 4.0f, 8.0f - std::exp(-10.0f) * 4.0f, std::exp(10.0f) * 8.0f,
       std::exp(-10.0f) * 8.0f},
      {1.0f, 8.0f, 8.0f, 16.0f, 16.0f},
      {0.8f, 16.0f, -16.0f, 32.0f, 32.0f},
  };
  ASSERT_EQ(faces->size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    const FaceDetection& f = (*faces)[i];
    EXPECT_FLOAT_EQ(f.score, want[i].score) << i;
    EXPECT_FLOAT_EQ(f.x, want[i].x) << i;
    EXPECT_FLOAT_EQ(f.y, want[i].y) << i;
    EXPECT_FLOAT_EQ(f.w, want[i].w) << i;
    EXPECT_FLOAT_EQ(f.h, want[i].h) << i;
  }
  // Landmarks of the first: ((col + kx) x 8, (row + ky) x 8).
  const std::array<float, 10> lm = {(2 + 0.1f) * 8, (1 + 0.2f) * 8, (2 + 0.3f) * 8, (1 + 0.4f) * 8, (2 + 0.5f) * 8,
                                    (1 + 0.6f) * 8, (2 + 0.7f) * 8, (1 + 0.8f) * 8, (2 + 0.9f) * 8, (1 + 1.0f) * 8};
  for (std::size_t k = 0; k < 10; ++k) EXPECT_FLOAT_EQ((*faces)[0].landmarks[k], lm[k]) << k;
  EXPECT_EQ((*faces)[4].landmarks[0], 16.0f);  // stride 16, col 1, offset 0
}

TEST(DecodeYunet, AShortOutputIsAnError) {
  Outputs o;
  // Stride 16 has 4 x 2 = 8 anchors, so the class output is now one value short.
  o.cls[1].pop_back();
  auto faces = decode_yunet_outputs(64, 32, o.spans());
  ASSERT_FALSE(faces);
  EXPECT_EQ(faces.error(), "model output cls_16: 7 values, expected 8");
  Outputs k;
  // Stride 32 has 2 anchors of 10 landmark values each, so 20 are expected.
  k.kps[2].resize(19);
  auto short_kps = decode_yunet_outputs(64, 32, k.spans());
  ASSERT_FALSE(short_kps);
  EXPECT_EQ(short_kps.error(), "model output kps_32: 19 values, expected 20");
}

FaceDetection box(float score, float x, float y, float w, float h, float tag = 0) {
  FaceDetection f;
  f.score = score;
  f.x = x;
  f.y = y;
  f.w = w;
  f.h = h;
  // The tag sits in the first landmark value, so a test can tell which of several equal boxes
  // survived.
  f.landmarks[0] = tag;
  return f;
}

std::vector<float> tags(const std::vector<FaceDetection>& faces) {
  std::vector<float> out;
  for (const auto& f : faces) out.push_back(f.landmarks[0]);
  return out;
}

TEST(SuppressOverlappingFaces, KeepsTheBestOfEachOverlap) {
  // The limit of 0.3 itself is kept: a 3 x 10 box inside a 10 x 10 one gives 30 / 100, while 3.1 x
  // 10 gives 0.31 and goes. Two empty boxes have no union and both stay. In the chain, the second
  // box overlaps the first by 60 / 140 and is dropped. It would overlap the third by 50 / 150, but
  // a dropped box no longer counts, and the first meets the third by only 10 / 190.
  struct Case {
    std::string name;
    std::vector<FaceDetection> in;
    std::vector<float> kept;  // tags, in output order
  } cases[] = {
      {"identical boxes", {box(0.8f, 0, 0, 10, 10, 1), box(0.9f, 0, 0, 10, 10, 2)}, {2}},
      {"equal scores keep the first", {box(0.7f, 0, 0, 10, 10, 1), box(0.7f, 0, 0, 10, 10, 2)}, {1}},
      {"IoU exactly 0.3", {box(0.9f, 0, 0, 10, 10, 1), box(0.8f, 0, 0, 3, 10, 2)}, {1, 2}},
      {"IoU 0.31", {box(0.9f, 0, 0, 10, 10, 1), box(0.8f, 0, 0, 3.1f, 10, 2)}, {1}},
      {"zero areas", {box(0.9f, 5, 5, 0, 0, 1), box(0.8f, 5, 5, 0, 0, 2)}, {1, 2}},
      {"apart", {box(0.6f, 0, 0, 10, 10, 1), box(0.9f, 20, 0, 10, 10, 2), box(0.7f, 9, 0, 10, 10, 3)}, {2, 3, 1}},
      {"chain: a dropped face suppresses nothing",
       {box(0.9f, 0, 0, 10, 10, 1), box(0.8f, 4, 0, 10, 10, 2), box(0.7f, 9, 0, 10, 10, 3)},
       {1, 3}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(tags(suppress_overlapping_faces(c.in)), c.kept) << c.name;
}

TEST(SuppressOverlappingFaces, LooksAtTheBest2000Only) {
  std::vector<FaceDetection> faces;
  // Boxes 10 wide and 20 apart never overlap, so only the cap can remove faces. Scores rise with
  // i, so the best 2000 are tags 2499 down to 500.
  for (int i = 0; i < 2500; ++i) faces.push_back(box(0.6f + float(i) * 1e-4f, float(i) * 20, 0, 10, 10, float(i)));
  const auto kept = suppress_overlapping_faces(faces);
  ASSERT_EQ(kept.size(), 2000u);
  EXPECT_EQ(kept.front().landmarks[0], 2499.0f);
  EXPECT_EQ(kept.back().landmarks[0], 500.0f);
}

}  // namespace
}  // namespace marlun::cull::ml
