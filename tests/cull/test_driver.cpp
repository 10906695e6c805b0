/*
 * Runs analyze_photo against in-memory fakes to pin down the order of decodes, the source image
 * used for the face measures and the handling of failures. A test fills a Fakes with decoders and
 * facts keyed by path, passes its deps() to the driver, then checks the returned record and the
 * calls the fakes logged. The fake metrics report the image size as hashes, so a result tells
 * which image was measured. Other tests call larger_rendering_usable and reduced_copy directly,
 * and the last one uses real files with the driver's default dependencies.
 */
#include <map>

#include <gtest/gtest.h>
#include <cmath>

#include "cull/analysis/mod.hpp"
#include "tests/cull/camera_jpeg.hpp"
#include "tests/cull/cull_fixtures.hpp"

namespace marlun::cull {
namespace {

using namespace testing;
namespace fs = std::filesystem;
using decode::ThumbError;

// A fake world: which paths decode, at what size, and what each measure saw.
struct Fakes {
  // Each decoder receives the requested long side and may honour it, ignore it or fail. A path
  // without an entry fails as unsupported.
  std::map<fs::path, std::function<decode::ThumbResult<Rgb8Image>(std::uint32_t)>> files;
  std::map<fs::path, ExifInfo> facts;
  std::vector<std::pair<fs::path, std::uint32_t>> decodes;
  std::vector<std::uint32_t> face_sharpness_widths;  // width of the source each call got
  std::vector<std::uint32_t> crop_widths;
  std::vector<NormRect> crop_rects;
  // Empty by default, which sends the driver to the crop_sharpness fallback. Tests of the source
  // image set it so that the fallback stays unused.
  std::optional<float> face_sharpness_result;

  // The lambdas capture this, so the Fakes object must outlive the returned deps and must not be
  // moved while they are in use.
  AnalysisDeps deps() {
    AnalysisDeps d;
    d.decode = [this](const fs::path& p, std::uint32_t side) -> decode::ThumbResult<Rgb8Image> {
      // Logged before the lookup, so attempts on unknown or failing paths count too, and tests can
      // compare the complete sequence.
      decodes.emplace_back(p, side);
      auto it = files.find(p);
      if (it == files.end()) return decode::thumb_fail(ThumbError::unsupported("unknown file type"));
      return it->second(side);
    };
    d.facts = [this](const fs::path& p) -> std::optional<ExifInfo> {
      auto it = facts.find(p);
      return it == facts.end() ? std::nullopt : std::optional(it->second);
    };
    d.technical_metrics = [](const Rgb8Image& img) {
      TechnicalMetrics t;
      t.hashes.phash = img.width;  // marks which image was measured
      t.hashes.dhash = img.height;
      return t;
    };
    d.face_sharpness = [this](const Rgb8Image& src, const FaceObservation&) {
      face_sharpness_widths.push_back(src.width);
      return face_sharpness_result;
    };
    d.crop_sharpness = [this](const Rgb8Image& src, const NormRect& r) {
      crop_widths.push_back(src.width);
      crop_rects.push_back(r);
      // A fixed value that differs from the 0.7 and 0.9 used elsewhere, so a face sharpness of
      // 0.25 proves that the fallback supplied it.
      return 0.25f;
    };
    d.skin_exposure = [](const Rgb8Image&, const FaceObservation&) { return std::optional(SkinExposure{0.5f, 0.1f}); };
    d.body_hash = [](const Rgb8Image&, const FaceObservation&) { return std::optional<std::uint64_t>(42); };
    return d;
  }
};

// Ignores the requested side, like a file that offers one fixed size. Asking such a file for a
// larger rendering brings back the same pixels.
auto image_of(std::uint32_t w, std::uint32_t h) {
  return [w, h](std::uint32_t) -> decode::ThumbResult<Rgb8Image> { return flat_image(w, h, 100, 100, 100); };
}

// Decodes at the requested long side with the given aspect.
auto scalable(std::uint32_t w, std::uint32_t h) {
  return [w, h](std::uint32_t side) -> decode::ThumbResult<Rgb8Image> {
    // For a 1440 x 1024 source and a side of 2880 the factor is 2, giving 2880 x 2048. Adding 0.5
    // rounds to the nearest pixel, because the cast alone would truncate.
    const double s = static_cast<double>(side) / std::max(w, h);
    return flat_image(static_cast<std::uint32_t>(w * s + 0.5), static_cast<std::uint32_t>(h * s + 0.5), 1, 2, 3);
  };
}

// The error is captured by value, so the same failure can be returned on repeated attempts.
auto failing(ThumbError e) {
  return [e](std::uint32_t) -> decode::ThumbResult<Rgb8Image> { return decode::thumb_fail(e); };
}

// The eyes one above the other, eye_dy of the height apart.
FaceObservation face_with_eyes(float eye_dy) {
  FaceObservation f;
  f.bbox = {0.2f, 0.2f, 0.4f, 0.4f};
  f.landmarks[0] = {0.3f, 0.25f};
  f.landmarks[1] = {0.3f, 0.25f + eye_dy};
  return f;
}

// Builds a model step that returns the given faces and, if ask is set, first requests a rendering
// with that long side. The driver has to take the model names from labels, which is why the result
// carries a different text in models.
MlStep ml_returning(std::vector<FaceObservation> faces, std::optional<std::uint32_t> ask = std::nullopt) {
  MlStep step;
  step.labels = "yunet+mesh-ear3";
  step.run = [faces, ask](const Rgb8Image&, const RerenderFn& rerender) -> std::expected<ModelResults, MlError> {
    // The returned pointer is not used here. The call matters because it fills the driver's slot,
    // from which face sharpness may later take its source.
    if (ask) rerender(*ask);
    ModelResults r;
    r.faces = faces;
    r.embedding = std::vector<float>{0.5f, 0.5f};
    r.aesthetic = 6.5f;
    r.models = "ignored by the driver";
    return r;
  };
  return step;
}

// With the fakes these paths are just map keys and no file is opened. kXmpJpeg is not given a
// decoder in any test, so as a companion it stands for a file that fails and has to be passed
// over.
const fs::path kRaw = "/photos/a.nef";
const fs::path kJpeg = "/photos/a.jpg";
const fs::path kXmpJpeg = "/photos/b.jpg";

TEST(AnalyzePhoto, NoModelsFillsFactsAndMetrics) {
  Fakes f;
  f.files[kJpeg] = image_of(1440, 960);
  ExifInfo e;
  e.orientation = 6;
  e.camera_model = "X-T5";
  // Set on purpose: the driver must drop the position, so the check below expects gps to be empty
  // although the facts supplied one.
  e.gps = GpsPosition{1, 2};
  f.facts[kJpeg] = e;
  const auto r = analyze_photo(kJpeg, {}, 12345, nullptr, f.deps());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->models, "none");
  EXPECT_TRUE(r->measures.faces.empty());
  EXPECT_FALSE(r->measures.subject);
  EXPECT_FALSE(r->measures.aesthetic);
  EXPECT_FALSE(r->embedding);
  EXPECT_FALSE(r->measures.warning);
  EXPECT_EQ(r->measures.edge, 1440u);
  EXPECT_EQ(r->measures.exif.camera_model, "X-T5");
  EXPECT_EQ(r->measures.exif.orientation, 6);
  // The size comes from the argument of analyze_photo, as the facts leave it unset.
  EXPECT_EQ(r->measures.exif.file_size, 12345u);
  EXPECT_FALSE(r->measures.exif.gps);
  EXPECT_EQ(r->measures.metrics.hashes.phash, 1440u);
  EXPECT_EQ(f.decodes, (std::vector<std::pair<fs::path, std::uint32_t>>{{kJpeg, 1440}}));
}

// Facts and pixels are chosen separately. If the raw file's facts can be read they win even though
// its pixels come from the companion; only without them do the facts of the decoding companion
// apply.
TEST(AnalyzePhoto, CompanionDecodesWhenThePrimaryCannot) {
  const struct {
    bool primary_facts;
    const char* expected_model;
  } cases[] = {{true, "from raw"}, {false, "from jpeg"}};
  for (const auto& c : cases) {
    Fakes f;
    f.files[kRaw] = failing(ThumbError::decode("no pixels"));
    f.files[kJpeg] = image_of(1000, 800);
    ExifInfo raw, jpeg;
    raw.camera_model = "from raw";
    jpeg.camera_model = "from jpeg";
    if (c.primary_facts) f.facts[kRaw] = raw;
    f.facts[kJpeg] = jpeg;
    const std::vector<fs::path> companions{kXmpJpeg, kJpeg};
    const auto r = analyze_photo(kRaw, companions, 7, nullptr, f.deps());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->measures.exif.camera_model, c.expected_model);
    EXPECT_EQ(r->measures.edge, 1000u);
    EXPECT_EQ(f.decodes.size(), 3u);  // raw, b.jpg (unknown), a.jpg
  }
}

// When no file decodes, the message describes the primary and not the last companion tried. The
// driver gets it by decoding the primary once more after the companions have failed, so the log
// ends with the primary.
TEST(AnalyzePhoto, ErrorsAreThePrimarysOwn) {
  Fakes f;
  f.files[kRaw] = failing(ThumbError::corrupt("bad TIFF"));
  f.files[kJpeg] = failing(ThumbError::decode("no pixels"));
  const std::vector<fs::path> companions{kJpeg};
  EXPECT_EQ(analyze_photo(kRaw, companions, 0, nullptr, f.deps()).error(), "corrupt: bad TIFF");
  EXPECT_EQ(f.decodes.back().first, kRaw);  // the primary once more

  Fakes g;
  g.files[kRaw] = failing(ThumbError::decode("no pixels"));
  EXPECT_EQ(analyze_photo(kRaw, {}, 0, nullptr, g.deps()).error(), "decode: no pixels");

  // The second try of the primary succeeds: the photo still failed to decode.
  Fakes h;
  // The first attempt fails and the second returns an image. There is then no error text to
  // report, so the driver falls back to a general message and does not use the late image.
  int calls = 0;
  h.files[kRaw] = [&calls](std::uint32_t) -> decode::ThumbResult<Rgb8Image> {
    if (calls++ == 0) return decode::thumb_fail(ThumbError::io({}));
    return flat_image(10, 10, 0, 0, 0);
  };
  EXPECT_EQ(analyze_photo(kRaw, {}, 0, nullptr, h.deps()).error(), "cannot decode");
}

// A photo without readable facts still succeeds. Its facts equal a default ExifInfo apart from the
// file size, and orientation 0 keeps it apart from a file that was read and is upright, which has
// 1.
TEST(AnalyzePhoto, UnreadableFactsGiveOrientationZero) {
  Fakes f;
  f.files[kJpeg] = image_of(50, 40);
  const auto r = analyze_photo(kJpeg, {}, 99, nullptr, f.deps());
  ASSERT_TRUE(r);
  ExifInfo expected;
  expected.file_size = 99;
  EXPECT_EQ(r->measures.exif, expected);
  EXPECT_EQ(r->measures.exif.orientation, 0);
}

// A failing model step costs only the model results: facts and metrics are kept and the error text
// becomes the warning. An exception is caught as well, and its own text does not appear in the
// warning. The labels are still recorded as models after a failure.
TEST(AnalyzePhoto, ModelFailuresBecomeWarnings) {
  const struct {
    std::function<std::expected<ModelResults, MlError>(const Rgb8Image&, const RerenderFn&)> run;
    const char* warning;
  } cases[] = {
      {[](const Rgb8Image&, const RerenderFn&) -> std::expected<ModelResults, MlError> {
         return std::unexpected(MlError::runtime("session failed"));
       },
       "ml: onnx runtime error: session failed"},
      {[](const Rgb8Image&, const RerenderFn&) -> std::expected<ModelResults, MlError> {
         return std::unexpected(MlError::missing("yunet.onnx"));
       },
       "ml: model file missing: yunet.onnx"},
      {[](const Rgb8Image&, const RerenderFn&) -> std::expected<ModelResults, MlError> {
         return std::unexpected(MlError::checksum_mismatch("clip.onnx"));
       },
       "ml: model checksum mismatch for clip.onnx"},
      {[](const Rgb8Image&, const RerenderFn&) -> std::expected<ModelResults, MlError> {
         throw std::runtime_error("bad");
       },
       "ml: onnx runtime error: internal error in analyze"},
  };
  for (const auto& c : cases) {
    Fakes f;
    f.files[kJpeg] = image_of(300, 200);
    ExifInfo e;
    e.iso = 100;
    f.facts[kJpeg] = e;
    const MlStep ml{"yunet", c.run};
    const auto r = analyze_photo(kJpeg, {}, 5, &ml, f.deps());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->measures.warning, c.warning);
    EXPECT_TRUE(r->measures.faces.empty());
    EXPECT_FALSE(r->embedding);
    EXPECT_FALSE(r->measures.aesthetic);
    EXPECT_EQ(r->models, "yunet");
    EXPECT_EQ(r->measures.exif.iso, 100u);
    EXPECT_EQ(r->measures.metrics.hashes.phash, 300u);
  }
}

// Sharpness is filled in for all ten faces, but skin exposure and body hash only for the first
// eight, indexes 0 to 7. The order in which the models return faces therefore decides which ones
// get the extra measures.
TEST(AnalyzePhoto, ModelResultsAndTheEighthFace) {
  Fakes f;
  f.files[kJpeg] = image_of(1440, 960);
  std::vector<FaceObservation> faces(10, face_with_eyes(0.1f));
  faces[3].sharpness = 0.9f;  // kept as the models gave it
  const MlStep ml = ml_returning(faces);
  const auto r = analyze_photo(kJpeg, {}, 5, &ml, f.deps());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->models, "yunet+mesh-ear3");
  EXPECT_EQ(r->embedding, (std::vector<float>{0.5f, 0.5f}));
  EXPECT_EQ(r->measures.aesthetic, 6.5f);
  ASSERT_EQ(r->measures.faces.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    const auto& face = r->measures.faces[i];
    EXPECT_EQ(face.sharpness, i == 3 ? 0.9f : 0.25f) << i;  // the crop fallback otherwise
    EXPECT_EQ(face.skin_luma.has_value(), i < 8) << i;
    EXPECT_EQ(face.skin_clipped.has_value(), i < 8) << i;
    EXPECT_EQ(face.body_hash.has_value(), i < 8) << i;
  }
  // Nine calls for ten faces, because face 3 arrived with a sharpness and is not measured again.
  EXPECT_EQ(f.face_sharpness_widths.size(), 9u);
  // The fallback rectangle: the upper middle of the face box.
  ASSERT_FALSE(f.crop_rects.empty());
  // For the box at 0.2, 0.2 with sides of 0.4 this gives x and y 0.26, width 0.28 and height 0.22.
  // The cut is 15 % from the left, right and top but 30 % from the bottom.
  EXPECT_FLOAT_EQ(f.crop_rects[0].x, 0.2f + 0.15f * 0.4f);
  EXPECT_FLOAT_EQ(f.crop_rects[0].y, 0.2f + 0.15f * 0.4f);
  EXPECT_FLOAT_EQ(f.crop_rects[0].w, 0.7f * 0.4f);
  EXPECT_FLOAT_EQ(f.crop_rects[0].h, 0.55f * 0.4f);
}

// From a longer side of 2880 on, the face is measured on a copy of half the size; one pixel less
// and the full image is used. The longer side decides, so the portrait case with width 1920 is
// halved to 960. The reported edge stays that of the decoded image.
TEST(AnalyzePhoto, ReducedCopyFromTwoThousandEightHundredEighty) {
  const struct {
    std::uint32_t w, h, crop_width, edge;
  } cases[] = {{2880, 1920, 1440, 2880}, {2879, 1919, 2879, 2879}, {1920, 2880, 960, 2880}, {2881, 100, 1440, 2881}};
  for (const auto& c : cases) {
    Fakes f;
    f.files[kJpeg] = image_of(c.w, c.h);
    const MlStep ml = ml_returning({face_with_eyes(0.1f)});
    const auto r = analyze_photo(kJpeg, {}, 5, &ml, f.deps());
    ASSERT_TRUE(r);
    ASSERT_EQ(f.crop_widths.size(), 1u);
    EXPECT_EQ(f.crop_widths[0], c.crop_width) << c.w;
    EXPECT_EQ(r->measures.edge, c.edge) << c.w;
    EXPECT_EQ(r->measures.metrics.hashes.phash, c.w);  // measured on the working copy
  }
}

TEST(AnalyzePhoto, LargerRenderingForSmallEyes) {
  // Working copy 1440 x 1024: eyes dy * 1024 pixels apart, exact in f32
  // for these binary fractions, and the 1440 scale is the copy's own.
  const struct {
    // Passed to face_with_eyes as the vertical gap, so it is a fraction of the height, 1024. The
    // value 63.0f / 1024 thus means exactly 63 pixels.
    float eye_dx;
    std::optional<std::uint32_t> ask;
    std::uint32_t source_width;
  } cases[] = {
      {63.0f / 1024, 2880, 2880},          // small eyes, usable rendering
      {64.0f / 1024, 2880, 1440},          // exactly 64: the working copy
      {63.0f / 1024, std::nullopt, 1440},  // never asked for: nothing in the slot
      {63.0f / 1024, 1700, 1440},          // 1700 < 1.25 * 1440: dropped
      {63.0f / 1024, 1800, 1800},          // exactly the threshold is kept
  };
  for (const auto& c : cases) {
    Fakes f;
    f.files[kJpeg] = scalable(1440, 1024);
    f.face_sharpness_result = 0.7f;
    const MlStep ml = ml_returning({face_with_eyes(c.eye_dx)}, c.ask);
    const auto r = analyze_photo(kJpeg, {}, 5, &ml, f.deps());
    ASSERT_TRUE(r);
    // One call per face: the driver settles on a source before measuring and does not try both
    // images.
    ASSERT_EQ(f.face_sharpness_widths.size(), 1u);
    EXPECT_EQ(f.face_sharpness_widths[0], c.source_width) << c.eye_dx << " " << c.ask.value_or(0);
    EXPECT_EQ(r->measures.faces[0].sharpness, 0.7f);
    EXPECT_TRUE(f.crop_widths.empty());
  }
}

// The first request decides what the slot holds for the rest of the photo. Files are tried in
// order, the primary first, until one yields a large enough rendering.
TEST(AnalyzePhoto, RerenderSlotIsFilledOnceAndTriesCompanions) {
  Fakes f;
  f.files[kRaw] = [](std::uint32_t side) -> decode::ThumbResult<Rgb8Image> {
    if (side == 1440) return flat_image(1440, 960, 0, 0, 0);
    return flat_image(1600, 1066, 0, 0, 0);  // an embedded preview: too small
  };
  f.files[kJpeg] = scalable(1440, 960);
  std::vector<const Rgb8Image*> answers;
  MlStep ml;
  ml.labels = "yunet";
  ml.run = [&answers](const Rgb8Image&, const RerenderFn& rerender) -> std::expected<ModelResults, MlError> {
    answers.push_back(rerender(2880));
    answers.push_back(rerender(4000));  // answered from the slot
    return ModelResults{};
  };
  const std::vector<fs::path> companions{kXmpJpeg, kJpeg};
  ASSERT_TRUE(analyze_photo(kRaw, companions, 5, &ml, f.deps()));
  ASSERT_EQ(answers.size(), 2u);
  ASSERT_NE(answers[0], nullptr);
  EXPECT_EQ(answers[0]->width, 2880u);
  EXPECT_EQ(answers[1], answers[0]);
  // At 2880 the raw file gives only 1600 pixels, below the limit of 1800, so the search moves on
  // to the companions. No entry asks for 4000, which shows that the second request caused no
  // decode.
  const std::vector<std::pair<fs::path, std::uint32_t>> expected{
      {kRaw, 1440}, {kRaw, 2880}, {kXmpJpeg, 2880}, {kJpeg, 2880}};
  EXPECT_EQ(f.decodes, expected);

  // Nothing found is remembered too.
  Fakes g;
  // This file has 1440 pixels whatever side is requested, so no rendering reaches the limit. The
  // two logged decodes are the working copy and a single search; the second request gets its null
  // without another attempt.
  g.files[kJpeg] = image_of(1440, 960);
  int asked = 0;
  ml.run = [&asked](const Rgb8Image&, const RerenderFn& rerender) -> std::expected<ModelResults, MlError> {
    asked += rerender(2880) == nullptr;
    asked += rerender(2880) == nullptr;
    return ModelResults{};
  };
  ASSERT_TRUE(analyze_photo(kJpeg, {}, 5, &ml, g.deps()));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(g.decodes.size(), 2u);
}

// A rendering is usable if it is wider than the working copy and its aspect differs by less than 1
// %. The aspect check keeps out an image with another crop, on which normalised face coordinates
// would land elsewhere.
TEST(LargerRendering, UsableTable) {
  const struct {
    std::uint32_t lw, lh, w, h;
    bool usable;
  } cases[] = {
      {2880, 1920, 1440, 960, true},  {1440, 1920, 1440, 960, false},  // same width
      {1439, 960, 1440, 960, false},  {2880, 1901, 1440, 960, true},   // 1.515 / 1.5 - 1 = 0.0099
      {2880, 1900, 1440, 960, false},                                  // 1.0105: 1 % off
      {2880, 1940, 1440, 960, false},                                  // 1.4845 / 1.5 = 0.98969: 1 % off the other way
      {2880, 0, 1440, 960, false},                                     // aspect 2880: far off
      {2880, 1920, 1440, 0, false},
  };
  for (const auto& c : cases) {
    // Width and height are set without any pixels, as the decision depends on the dimensions
    // alone.
    const Rgb8Image larger{c.lw, c.lh, {}};
    // Expected from |(lw / max(lh, 1)) / (w / max(h, 1)) - 1| < 0.01 worked by hand.
    const double ratio = (double(c.lw) / std::max(c.lh, 1u)) / (double(c.w) / std::max(c.h, 1u));
    const bool by_hand = c.lw > c.w && std::fabs(ratio - 1) < 0.01;
    // The function is compared with the formula, and the formula with the table's answer, so a
    // slip in either one shows up.
    EXPECT_EQ(larger_rendering_usable(larger, c.w, c.h), by_hand) << c.lw << "x" << c.lh;
    EXPECT_EQ(by_hand, c.usable) << c.lw << "x" << c.lh;
  }
}

// Each output pixel is the rounded mean of its source block, channel by channel. An image with a
// longer side below 2880 gives no copy at all.
TEST(ReducedCopy, BlockArithmetic) {
  EXPECT_FALSE(reduced_copy(flat_image(2879, 2000, 0, 0, 0)));
  // Even sides: 2 x 2 blocks, rounded mean (sum + 2) / 4.
  Rgb8Image even = flat_image(2880, 4, 0, 0, 0);
  const std::uint8_t block[4] = {1, 2, 2, 2};  // sum 7: (7 + 2) / 4 = 2
  even.pixels[0] = block[0];
  even.pixels[3] = block[1];
  even.pixels[2880 * 3] = block[2];
  even.pixels[2880 * 3 + 3] = block[3];
  even.pixels[2880 * 3 + 4] = 255;  // green of a block pixel
  even.pixels[1] = 255;
  even.pixels[4] = 255;
  // The green sum is 1020, and (1020 + 2) / 4 is 255 in integer arithmetic. The sum needs more
  // than eight bits, or it would wrap. Blue stays 0, which shows that the channels are not mixed.
  even.pixels[2880 * 3 + 1] = 255;  // four times 255: stays 255
  const auto r = reduced_copy(even);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->width, 1440u);
  EXPECT_EQ(r->height, 2u);
  EXPECT_EQ(r->pixels[0], 2);
  EXPECT_EQ(r->pixels[1], 255);
  EXPECT_EQ(r->pixels[2], 0);
  // Odd width 2881: W2 = 1440, rx = 2881/1440 = 2.000694 in f32. Column
  // blocks: i = 0 covers ceil(0) .. ceil(2.0007) = 0..2 (three columns).
  Rgb8Image odd = flat_image(2881, 2, 0, 0, 0);
  // The first block covers three columns and two rows, six pixels in all. If it stopped after two
  // columns, this 9 would be missed and the result would be 0.
  odd.pixels[2 * 3] = 9;  // column 2 of row 0, red
  const auto o = reduced_copy(odd);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->width, 1440u);
  EXPECT_EQ(o->height, 1u);
  EXPECT_EQ(o->pixels[0], 2);  // (9 + 3) / 6
  // One row: no rows at all, no fault.
  const auto thin = reduced_copy(flat_image(3000, 1, 5, 5, 5));
  // Half of one row rounds down to a height of 0. The copy exists but holds no pixels, so a caller
  // cannot take a present result to mean a non-empty image.
  ASSERT_TRUE(thin);
  EXPECT_EQ(thin->height, 0u);
  EXPECT_TRUE(thin->pixels.empty());
}

// No deps are passed, so the real decoder and facts reader run. The text in a.nef can supply
// neither pixels nor facts, hence both must come from the JPEG companion, while the file size is
// still the one passed in.
TEST(AnalyzePhoto, RealFilesRawWithJpegCompanion) {
  TempDir dir;
  marlun::testing::write_file(dir / "a.nef", "neither a raw file nor anything else");
  CameraFacts facts;
  facts.model = "X-T5 companion";
  write_bytes(dir / "a.jpg", camera_jpeg(detail_image(640, 480, 4), facts));
  const std::vector<fs::path> companions{dir / "a.jpg"};
  const auto r = analyze_photo(dir / "a.nef", companions, 4321, nullptr);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->measures.edge, 640u);
  EXPECT_EQ(r->measures.exif.camera_model, "X-T5 companion");
  EXPECT_EQ(r->measures.exif.captured_at_ms, 1717250589250);
  EXPECT_EQ(r->measures.exif.file_size, 4321u);
  EXPECT_NE(r->measures.metrics.hashes.dhash, 0u);
  EXPECT_EQ(r->models, "none");

  const auto alone = analyze_photo(dir / "a.nef", {}, 1, nullptr);
  ASSERT_FALSE(alone);
  EXPECT_FALSE(alone.error().empty());
  // The second attempt on the primary fails too, so its own error text is reported and not the
  // general message.
  EXPECT_NE(alone.error(), "cannot decode");
}

}  // namespace
}  // namespace marlun::cull
