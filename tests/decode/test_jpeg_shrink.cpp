/*
 * Checks the decode that shrinks and turns an image in one go against the longer way: decode
 * whole, resample, then apply the orientation. The fit callback receives the decoded size as it
 * will stand upright and answers with the size wanted. Results have two layers: an empty outer
 * value means the shrink declined, while an inner error means the decode itself failed.
 */
#include "decode/jpeg/jpeg_shrink.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "decode/io/orientation.hpp"
#include "decode/io/resample.hpp"
#include "tests/support/jpeg_encoder.hpp"

namespace marlun::decode {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::encode_jpeg;

// What a whole decode at the same scale, the resampler and the turn give.
Rgba8Image whole_then_resized(const Bytes& jpeg, std::uint32_t target, std::uint32_t dw, std::uint32_t dh,
                              ResampleFilter filter, std::uint16_t orientation) {
  // dw and dh are sides as stored, since the turn comes after the resampling; for orientations 5
  // to 8 the returned image has them swapped.
  auto whole = decode_jpeg_scaled(jpeg, target, std::nullopt, false, false);
  // EXPECT and an early return, because gtest's ASSERT macros only work in functions returning
  // void.
  EXPECT_TRUE(whole) << whole.error().display();
  if (!whole) return {};
  Rgba8Image out = Rgba8Image::blank(dw, dh);
  auto done = Resampler().resample(whole->pixels, whole->width, whole->height, out.pixels, dw, dh, filter);
  EXPECT_TRUE(done);
  return apply_exif_orientation(std::move(out), orientation);
}

// A fit that ignores the size offered and answers `size`. If `seen` is given, it receives the
// upright size and must outlive the decode call.
ShrinkFit fixed(PixelSize size, PixelSize* seen = nullptr) {
  return [size, seen](PixelSize upright) {
    if (seen != nullptr) *seen = upright;
    return size;
  };
}

TEST(JpegShrink, GivesTheWholeDecodesResizedBytesUprightForEveryOrientation) {
  const Bytes jpeg = encode_jpeg({.width = 600, .height = 400, .seed = 3});
  for (const ResampleFilter filter : {ResampleFilter::Lanczos3, ResampleFilter::Hamming})
    for (std::uint16_t o = 1; o <= 8; ++o) {
      const std::string what = fmt::format("orientation {} filter {}", o, int(filter));
      // Orientations 5 to 8 include a quarter turn, so width and height change places.
      const bool turned = o >= 5;
      // Decoded at 1/2 (300 × 200 stored), shrunk to 240 on the long side.
      const PixelSize upright = turned ? PixelSize{200, 300} : PixelSize{300, 200};
      const PixelSize wanted = turned ? PixelSize{160, 240} : PixelSize{240, 160};
      PixelSize seen{};
      // Target 250 picks scale 1/2: 600/2 = 300 still covers it, 600/4 = 150 does not.
      auto got = decode_jpeg_shrunk(jpeg, o, {250, filter}, fixed(wanted, &seen));
      ASSERT_TRUE(got && *got) << what;
      EXPECT_EQ(seen, upright) << what;
      const Rgba8Image& image = **got;
      ASSERT_EQ(PixelSize(image.width, image.height), wanted) << what;
      const Rgba8Image expected = whole_then_resized(jpeg, 250, 240, 160, filter, o);
      EXPECT_TRUE(image.pixels == std::vector<std::uint8_t>(expected.pixels.begin(), expected.pixels.end())) << what;
    }
}

TEST(JpegShrink, KeepsTheDecodedSizeWhenTheFitAsksForIt) {
  const Bytes jpeg = encode_jpeg({.width = 640, .height = 480});
  // 640/2 is exactly 320, so the fit asks for the decoded size and the pixels must come through
  // unchanged.
  auto got = decode_jpeg_shrunk(jpeg, 1, {320}, fixed({320, 240}));
  ASSERT_TRUE(got && *got);
  auto whole = decode_jpeg_scaled(jpeg, 320, std::nullopt, false, false);
  ASSERT_TRUE(whole);
  EXPECT_TRUE((*got)->pixels == std::vector<std::uint8_t>(whole->pixels.begin(), whole->pixels.end()));
}

TEST(JpegShrink, DeclinesWhatItCannotMakeSmall) {
  const Bytes jpeg = encode_jpeg({.width = 640, .height = 480});
  struct Case {
    const char* what;
    PixelSize wanted;
    std::uint64_t max_bytes;
  } cases[] = {
      {"wider than decoded", {400, 200}, kShrinkMaxResultBytes},
      {"taller than decoded", {200, 300}, kShrinkMaxResultBytes},
      {"an empty side", {0, 100}, kShrinkMaxResultBytes},
      {"more bytes than allowed", {200, 150}, 200 * 150 * 4 - 1},
  };
  // Every case decodes to 320 × 240 first, so 400 is too wide and 300 too tall; the last needs
  // 120000 bytes with 119999 allowed.
  for (const auto& c : cases) {
    JpegShrink how{320};
    how.max_result_bytes = c.max_bytes;
    EXPECT_FALSE(decode_jpeg_shrunk(jpeg, 1, how, fixed(c.wanted)).has_value()) << c.what;
  }
  JpegShrink exact{320};
  // The limit is inclusive: a result of exactly this many bytes is made.
  exact.max_result_bytes = 200 * 150 * 4;
  EXPECT_TRUE(decode_jpeg_shrunk(jpeg, 1, exact, fixed({200, 150})).has_value());
}

TEST(JpegShrink, AStreamCutShortFailsOnlyWhenAskedAsTheWholeDecodeFails) {
  const Bytes whole = encode_jpeg({.width = 640, .height = 480});
  const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  auto expected = decode_jpeg_scaled(cut, 320, std::nullopt, false, false, JpegCutShort::Fail);
  ASSERT_FALSE(expected);
  JpegShrink fail{320};
  fail.cut_short = JpegCutShort::Fail;
  auto failed = decode_jpeg_shrunk(cut, 1, fail, fixed({200, 150}));
  // The outer value is present: a cut stream is reported as an error, not declined.
  ASSERT_TRUE(failed.has_value());
  ASSERT_FALSE(*failed);
  EXPECT_EQ(failed->error().display(), expected.error().display());
  EXPECT_TRUE(is_jpeg_cut_short(failed->error()));

  // With cut_short left at its default the same stream still gives an image of the full size asked
  // for.
  auto kept = decode_jpeg_shrunk(cut, 1, {320}, fixed({200, 150}));
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(PixelSize((*kept)->width, (*kept)->height), PixelSize(200, 150));
}

TEST(JpegShrink, ANonJpegFailsWithTheDecodersText) {
  // SOI followed directly by EOI: the markers are valid but there is no image to decode.
  const Bytes junk = {0xFF, 0xD8, 0xFF, 0xD9};
  auto expected = decode_jpeg_scaled(junk, 100, std::nullopt, false, false);
  ASSERT_FALSE(expected);
  auto got = decode_jpeg_shrunk(junk, 1, {100}, fixed({10, 10}));
  ASSERT_TRUE(got.has_value());
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error().display(), expected.error().display());
}

}  // namespace
}  // namespace marlun::decode
