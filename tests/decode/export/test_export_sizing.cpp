// The target-size rule, the decode hint, the crop and the resize of exports.

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "decode/export/export_decode.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "tests/support/float_limits.hpp"

namespace marlun::decode {
namespace {

using marlun::testing::kInf;
using marlun::testing::kNaN;

// One factor scales both sides, and each result is rounded to the nearest pixel: 6000 × 4000 with
// a long edge of 1000 is divided by 6, so 4000 gives 666.7 and becomes 667. The max modes only
// shrink and the min modes only enlarge; a missing mode, a px of 0 or a zero side gives back the
// input size.
TEST(FitDimensions, Modes) {
  struct Case {
    std::uint32_t w, h, px;
    std::optional<records::SizeMode> mode;
    PixelSize expected;
  };
  using enum records::SizeMode;
  // Two caps bound an enlargement. 10000 × 10 asked for 30000 wide needs a factor of 3, but the
  // side limit of 20000 leaves 2, giving 20000 × 20. 10000 × 10000 asked for 20000 keeps to the
  // side limit yet would hold 400 million pixels, so the factor drops to sqrt(150/100) = 1.2247.
  const std::vector<Case> cases{
      {6000, 4000, 1000, maxLongEdge, {1000, 667}},
      {4000, 6000, 1000, maxWidth, {1000, 1500}},
      {4000, 6000, 1000, maxHeight, {667, 1000}},
      {6000, 4000, 1000, maxShortEdge, {1500, 1000}},
      {800, 600, 1000, maxLongEdge, {800, 600}},  // never enlarged by a max mode
      {1000, 500, 1000, maxWidth, {1000, 500}},   // equal is no change
      {20000, 10000, 2000, minWidth, {20000, 10000}},
      {100, 100, 2000, minWidth, {2000, 2000}},
      {100, 50, 300, minHeight, {600, 300}},
      {10000, 10, 30000, minWidth, {20000, 20}},        // the side cap wins, nothing snapped
      {20000, 20000, 30000, minWidth, {20000, 20000}},  // capped to no change at all
      {10000, 10000, 20000, minWidth, {12247, 12247}},  // the pixel cap: sqrt(1.5)
      {6000, 4000, 0, maxLongEdge, {6000, 4000}},
      {6000, 4000, 1000, std::nullopt, {6000, 4000}},
      {0, 4000, 1000, maxLongEdge, {0, 4000}},
      {3, 1000, 1, maxHeight, {1, 1}},  // sides never round to 0
      {999, 333, 500, maxWidth, {500, 167}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fit_dimensions(c.w, c.h, c.px, c.mode), c.expected)
        << c.w << "x" << c.h << " px " << c.px << " mode " << (c.mode ? int(*c.mode) : -1);
}

// The asked width of 50000 lies above the side limit, so for every size in the grid a cap, not the
// request, decides the factor.
TEST(FitDimensions, EnlargementStaysWithinTheCaps) {
  for (std::uint32_t w : {1u, 7u, 333u, 4000u, 19999u})
    for (std::uint32_t h : {1u, 9u, 1000u, 7777u}) {
      const auto [tw, th] = fit_dimensions(w, h, 50000, records::SizeMode::minWidth);
      if (tw == w && th == h) continue;  // too big to enlarge at all
      EXPECT_LE(std::max(tw, th), 20000u) << w << "x" << h;
      // Rounding each side up by as much as half a pixel adds about (tw + th) / 2 pixels, at most
      // 20000 for sides within the limit; the slack covers that.
      EXPECT_LE(double(tw) * th, 150'000'000.0 * 1.001 + 20000) << w << "x" << h;
      EXPECT_GE(tw, w);
      EXPECT_GE(th, h);
    }
}

// The number in an expected hint is a long edge. For the long-edge mode it is px itself, so no
// picture size is needed; the other shrinking modes work out the target size first and add 2 to
// its long edge.
TEST(ExportDecodeHint, ByMode) {
  struct Case {
    const char* what;
    std::uint32_t px;
    std::optional<records::SizeMode> mode;
    std::optional<PixelSize> known;
    // Orientations 6 and 8 swap the stored sides before the mode is applied. A stored 6000 × 4000
    // with orientation 6 is seen as 4000 × 6000, so a width of 1000 means 1000 × 1500 and a hint
    // of 1502; with orientation 1 the same request means 1000 × 667 and 1002.
    std::uint16_t orientation;
    DecodeHint expected;
  };
  using enum records::SizeMode;
  const std::vector<Case> cases{
      {"long edge is the hint", 1000, maxLongEdge, PixelSize{6000, 4000}, 1, {true, 1000}},
      {"long edge needs no size", 1000, maxLongEdge, std::nullopt, 1, {true, 1000}},
      {"portrait by orientation 6", 1000, maxWidth, PixelSize{6000, 4000}, 6, {true, 1502}},
      {"landscape", 1000, maxWidth, PixelSize{6000, 4000}, 1, {true, 1002}},
      {"orientation 3 does not swap", 1000, maxHeight, PixelSize{6000, 4000}, 3, {true, 1502}},
      {"short edge", 1000, maxShortEdge, PixelSize{6000, 4000}, 8, {true, 1502}},
      {"unknown size", 1000, maxWidth, std::nullopt, 1, {false, 0}},
      {"zero side", 1000, maxWidth, PixelSize{0, 4000}, 1, {false, 0}},
      {"enlarging modes decode full size", 1000, minWidth, PixelSize{600, 400}, 1, {false, 0}},
      {"no mode", 1000, std::nullopt, PixelSize{600, 400}, 1, {false, 0}},
      {"no change still needs its size", 8000, maxWidth, PixelSize{6000, 4000}, 1, {true, 6002}},
  };
  for (const auto& c : cases) EXPECT_EQ(export_decode_hint(c.px, c.mode, c.known, c.orientation), c.expected) << c.what;
}

// Writes each pixel's column into red and its row into green, so a crop's origin can be read back
// from its pixels. The values are single bytes and would repeat on sides above 256.
Rgba8Image numbered(std::uint32_t w, std::uint32_t h) {
  Rgba8Image img = Rgba8Image::unfilled(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      auto* p = img.pixels.data() + (std::size_t(y) * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y), p[2] = 7, p[3] = 255;
    }
  return img;
}

TEST(CropRgba, Rectangles) {
  struct Case {
    const char* what;
    std::array<float, 4> rect;
    std::uint32_t left, top, w, h;
  };
  // Fractions become pixels of the 100 × 50 picture and are clipped to it: a left of 0.9 and a
  // width of 0.5 start at column 90 and would end at 140, so 10 columns remain. At least one pixel
  // is kept in each direction.
  const std::vector<Case> cases{
      {"whole", {0, 0, 1, 1}, 0, 0, 100, 50},
      {"beyond the whole", {-0.5f, -1, 3, 3}, 0, 0, 100, 50},
      {"bottom-right tenth", {0.9f, 0.9f, 0.5f, 0.5f}, 90, 45, 10, 5},
      {"past the right edge keeps the last column", {1.2f, 0, 0.1f, 1}, 99, 0, 1, 50},
      {"middle", {0.25f, 0.2f, 0.5f, 0.5f}, 25, 10, 50, 25},
      {"thinner than a pixel", {0.5f, 0.5f, 0.001f, 0.001f}, 50, 25, 1, 1},
      {"halves round away from zero", {0.125f, 0.25f, 0.5f, 0.5f}, 13, 13, 50, 25},
  };
  for (const auto& c : cases) {
    auto out = crop_rgba(numbered(100, 50), c.rect);
    ASSERT_TRUE(out) << c.what;
    // The size checks must stop the test, because the loop below indexes the output by the
    // expected size and could read past a smaller buffer.
    ASSERT_EQ(out->width, c.w) << c.what;
    ASSERT_EQ(out->height, c.h) << c.what;
    for (std::uint32_t y = 0; y < c.h; ++y)
      for (std::uint32_t x = 0; x < c.w; ++x) {
        const auto* p = out->pixels.data() + (std::size_t(y) * c.w + x) * 4;
        ASSERT_EQ(p[0], c.left + x) << c.what;
        ASSERT_EQ(p[1], c.top + y) << c.what;
      }
  }
}

TEST(CropRgba, BadRectangles) {
  // A zero or negative extent, or a value that is not finite, is an error, whereas finite
  // rectangles reaching outside the picture are clipped.
  const std::vector<std::array<float, 4>> bad{
      {0.5f, 0.5f, 0, 0.5f}, {0, 0, 1, 0},    {0, 0, -1, 1},   {kNaN, 0, 1, 1},
      {0, kInf, 1, 1},       {0, 0, kInf, 1}, {0, 0, 1, kNaN},
  };
  for (const auto& r : bad) {
    auto out = crop_rgba(numbered(10, 10), r);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "unsupported: export: bad crop rectangle");
  }
}

TEST(ResizeForExport, SizesAndNoChange) {
  Rgba8Image flat = Rgba8Image::unfilled(300, 200);
  for (std::size_t i = 0; i < flat.pixels.size(); i += 4)
    flat.pixels[i] = 200, flat.pixels[i + 1] = 100, flat.pixels[i + 2] = 50, flat.pixels[i + 3] = 255;
  auto same = resize_for_export(flat, 500, records::SizeMode::maxLongEdge);
  ASSERT_TRUE(same);
  EXPECT_EQ(*same, flat);
  auto none = resize_for_export(flat, 100, std::nullopt);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, flat);
  for (auto [px, mode, w, h] : std::vector<std::tuple<std::uint32_t, records::SizeMode, std::uint32_t, std::uint32_t>>{
           {150, records::SizeMode::maxLongEdge, 150, 100}, {600, records::SizeMode::minWidth, 600, 400}}) {
    auto out = resize_for_export(flat, px, mode);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    // A flat picture stays flat through the filter.
    for (std::size_t i = 0; i < out->pixels.size(); i += 4) {
      ASSERT_NEAR(out->pixels[i], 200, 1);
      ASSERT_NEAR(out->pixels[i + 1], 100, 1);
      ASSERT_NEAR(out->pixels[i + 2], 50, 1);
      ASSERT_EQ(out->pixels[i + 3], 255);
    }
  }
  // Whatever the calls took from the shared gate has to be given back by now.
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

TEST(ResizeForExport, BufferShorterThanItsSizeIsADecodeError) {
  // A 10 × 10 RGBA picture needs 400 bytes and this one has 40. The target width of 5 asks for a
  // real resize, since 10 or more would change nothing.
  Rgba8Image broken{10, 10, PixelBuffer(40)};
  auto out = resize_for_export(std::move(broken), 5, records::SizeMode::maxWidth);
  ASSERT_FALSE(out);
  EXPECT_TRUE(out.error().is(ThumbError::Kind::Decode));
  EXPECT_TRUE(out.error().display().starts_with("decode: resize: ")) << out.error().display();
}

TEST(ResizeForExport, PremultipliedLeavesClearPixelsNoColour) {
  // Left half clear red, right half opaque blue: straight filtering bleeds red into the edge.
  Rgba8Image img = Rgba8Image::unfilled(64, 8);
  for (std::uint32_t y = 0; y < 8; ++y)
    for (std::uint32_t x = 0; x < 64; ++x) {
      auto* p = img.pixels.data() + (std::size_t(y) * 64 + x) * 4;
      const bool clear = x < 32;
      p[0] = clear ? 255 : 0, p[1] = 0, p[2] = clear ? 0 : 255, p[3] = clear ? 0 : 255;
    }
  auto pre = resize_for_export(img, 16, records::SizeMode::maxWidth, AlphaMode::Premultiplied);
  ASSERT_TRUE(pre);
  ASSERT_EQ(pre->width, 16u);
  ASSERT_EQ(pre->height, 2u);
  // The edge falls between columns 7 and 8 after the fourfold reduction. Pixels with an alpha of
  // 16 or less are passed over, as hardly any of their colour would show.
  for (std::uint32_t x = 0; x < 16; ++x) {
    const auto* p = pre->pixels.data() + (std::size_t(1) * 16 + x) * 4;
    if (p[3] > 16) {
      EXPECT_LT(p[0], 40) << x;
    }
  }
}

}  // namespace
}  // namespace marlun::decode
