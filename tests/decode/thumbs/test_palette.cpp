// Dominant colours: the median cut's choices on exact pictures, merging of
// near colours, the colour limit, sampling, and the JPEG path.
#include <gtest/gtest.h>

#include <numeric>

#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/thumbs/palette.hpp"
#include "tests/decode/thumbs/card_pictures.hpp"

namespace marlun::decode {
namespace {

using testing::flat;
using testing::jpeg_of;
using testing::picture;
using testing::Rgb;

// Unwraps the result for the tests below. A failure is reported here with its error text and turns
// into an empty list, so the caller's own comparison fails instead of reading a missing value.
std::vector<PaletteColor> palette(const Rgba8Image& image, std::uint32_t max_colors = 9) {
  auto p = detail::palette_of_image(image, max_colors);
  EXPECT_TRUE(p) << p.error().display();
  return p.value_or(std::vector<PaletteColor>{});
}

// The start value is 0.0f because accumulate sums in the type of its start value; an int 0 would
// cut each partial sum of ratios down to 0.
float ratio_sum(const std::vector<PaletteColor>& p) {
  return std::accumulate(p.begin(), p.end(), 0.0f, [](float s, const PaletteColor& c) { return s + c.ratio; });
}

TEST(Palette, AFlatPictureIsOneColourWhateverTheLimit) {
  for (std::uint32_t limit : {1u, 2u, 9u, 64u, 100u}) {
    const auto p = palette(flat(64, 48, {30, 120, 200}), limit);
    ASSERT_EQ(p.size(), 1u) << limit;
    EXPECT_EQ(p[0], (PaletteColor{{30, 120, 200}, 1.0f})) << limit;
  }
}

// Red and blue spread equally; red is the earlier channel, so the first
// split sorts by red and the blue samples form the first box.
TEST(Palette, RedAndBlueHalvesSplitOnRedAndKeepBoxOrder) {
  const auto halves = picture(64, 64, [](auto x, auto) { return x < 32 ? Rgb{255, 0, 0} : Rgb{0, 0, 255}; });
  EXPECT_EQ(palette(halves), (std::vector<PaletteColor>{{{0, 0, 255}, 0.5f}, {{255, 0, 0}, 0.5f}}));
  // Here blue comes first in scan order while in the other picture both colours share each row.
  // Equal palettes show that the order of equal ratios comes from the split, not from which pixel
  // is met first.
  const auto stacked = picture(64, 64, [](auto, auto y) { return y < 32 ? Rgb{0, 0, 255} : Rgb{255, 0, 0}; });
  EXPECT_EQ(palette(stacked), palette(halves));
}

TEST(Palette, MoreCommonColoursComeFirst) {
  const auto image = picture(64, 64, [](auto x, auto y) {
    if (y < 8) return Rgb{250, 250, 250};
    return x < 16 ? Rgb{0, 128, 0} : Rgb{20, 20, 160};
  });
  const auto p = palette(image);
  ASSERT_EQ(p.size(), 3u);
  // 48 columns by 56 rows are 2688 of 4096 pixels, 0.65625. All three ratios are multiples of
  // 1/4096, which a float holds exactly, so they can be compared with ==.
  EXPECT_EQ(p[0], (PaletteColor{{20, 20, 160}, 48.0f * 56 / 4096}));
  EXPECT_EQ(p[1], (PaletteColor{{0, 128, 0}, 16.0f * 56 / 4096}));
  EXPECT_EQ(p[2], (PaletteColor{{250, 250, 250}, 0.125f}));
}

// 100 and 107 in red lie 7 apart: one colour, the count-weighted mean
// rounded down (3 × 100 + 107) / 4 = 101.75.
TEST(Palette, NearColoursMergeIntoTheirWeightedMean) {
  const auto image = picture(64, 64, [](auto x, auto) { return x < 48 ? Rgb{100, 100, 100} : Rgb{107, 100, 100}; });
  EXPECT_EQ(palette(image), (std::vector<PaletteColor>{{{101, 100, 100}, 1.0f}}));
  // 10 apart is no longer near.
  const auto apart = picture(64, 64, [](auto x, auto) { return x < 48 ? Rgb{100, 100, 100} : Rgb{110, 100, 100}; });
  EXPECT_EQ(palette(apart), (std::vector<PaletteColor>{{{100, 100, 100}, 0.75f}, {{110, 100, 100}, 0.25f}}));
}

// 256 colours far apart from each other, in 4 × 4 blocks.
Rgba8Image many_colours() {
  // The block index i runs from 0 to 255: the last block is 15 * 16 + 15. Its digits pick the
  // channels, so i = 255 gives (252, 252, 240), and two different blocks differ by at least 36 in
  // some channel.
  return picture(64, 64, [](auto x, auto y) {
    const unsigned i = (y / 4) * 16 + x / 4;
    return Rgb{std::uint8_t((i % 8) * 36), std::uint8_t((i / 8 % 8) * 36), std::uint8_t((i / 64) * 80)};
  });
}

TEST(Palette, TheLimitCapsTheColoursAt64) {
  const auto image = many_colours();
  const auto nine = palette(image, 9);
  EXPECT_LE(nine.size(), 9u);
  // A range and not an exact count: a box's mean can fall near another's and merge with it, which
  // leaves fewer colours than the limit.
  EXPECT_GE(nine.size(), 7u);
  const auto capped = palette(image, 64);
  EXPECT_GT(capped.size(), 32u);
  EXPECT_LE(capped.size(), 64u);
  EXPECT_EQ(palette(image, 100), capped);
  // A limit of 2147483648 must act as 64 does, so the cap has to come before anything is sized
  // from the number asked for.
  EXPECT_EQ(palette(image, 1u << 31), capped);
  for (const auto* p : {&nine, &capped}) {
    EXPECT_NEAR(ratio_sum(*p), 1.0f, 1e-5f);
    for (std::size_t i = 1; i < p->size(); ++i) EXPECT_GE((*p)[i - 1].ratio, (*p)[i].ratio);
  }
}

// 640 wide samples every 10th pixel in both directions: only the red
// columns are ever seen.
TEST(Palette, LargePicturesAreSampledEveryNthPixel) {
  const auto image = picture(640, 64, [](auto x, auto) { return x % 10 == 0 ? Rgb{200, 0, 0} : Rgb{0, 0, 200}; });
  EXPECT_EQ(palette(image), (std::vector<PaletteColor>{{{200, 0, 0}, 1.0f}}));
  // At 64 wide every pixel counts.
  const auto narrow = picture(64, 64, [](auto x, auto) { return x % 2 == 0 ? Rgb{200, 0, 0} : Rgb{0, 0, 200}; });
  // With a step of 2 only the even columns would be seen and one colour would remain; two colours
  // prove that the step is 1.
  EXPECT_EQ(palette(narrow).size(), 2u);
}

TEST(Palette, ZeroColoursIsEmptyWithoutDecoding) {
  const std::vector<std::uint8_t> garbage = {'n', 'o', 'p', 'e'};
  // The next test shows the same four bytes failing with a limit of 9, so success here means the
  // limit is looked at before the data.
  auto p = extract_palette(garbage, 0);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->empty());
}

TEST(Palette, BytesThatAreNotAJpegFailWithTheDecodersError) {
  const std::vector<std::vector<std::uint8_t>> inputs = {{}, {'n', 'o', 'p', 'e'}, {0xFF, 0xD8, 0xFF, 0xD9}};
  for (const auto& bytes : inputs) {
    auto p = extract_palette(bytes, 9);
    ASSERT_FALSE(p);
    auto d = decode_jpeg_scaled(bytes, 64, std::nullopt, true, true);
    ASSERT_FALSE(d);
    EXPECT_EQ(p.error().display(), d.error().display());
  }
}

TEST(Palette, AnImageWithoutPixelsIsEmpty) {
  for (const auto& image : {Rgba8Image::blank(0, 8), Rgba8Image::blank(8, 0)}) {
    auto p = detail::palette_of_image(image, 9);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), "decode: palette: empty image");
  }
}

// A 256-pixel thumbnail is decoded at 1/4 with the fast modes.
TEST(Palette, AThumbnailJpegIsDecodedAtAQuarter) {
  const auto image = picture(256, 192, [](auto x, auto y) {
    return Rgb{std::uint8_t(x), std::uint8_t(y), std::uint8_t(x < 128 ? 40 : 220)};
  });
  const auto jpeg = jpeg_of(image, 85);
  auto decoded = decode_jpeg_scaled(jpeg, 0, 4, true, true);
  ASSERT_TRUE(decoded);
  auto p = extract_palette(jpeg, 9);
  ASSERT_TRUE(p) << p.error().display();
  // Equal only if extract_palette chose the same denominator and the same fast modes, since either
  // would change the pixels that are counted.
  EXPECT_EQ(*p, palette(*decoded, 9));
  EXPECT_NEAR(ratio_sum(*p), 1.0f, 1e-5f);
}

TEST(Palette, AFlatJpegIsOneColour) {
  auto p = extract_palette(jpeg_of(flat(256, 256, {30, 120, 200})), 9);
  ASSERT_TRUE(p) << p.error().display();
  ASSERT_EQ(p->size(), 1u);
  EXPECT_EQ((*p)[0].ratio, 1.0f);
  // JPEG's colour conversion and rounding may shift a flat colour slightly, hence the tolerance of
  // 3 a channel, while the ratio must be exactly 1.
  for (int c = 0; c < 3; ++c) EXPECT_NEAR((*p)[0].rgb[c], (std::array{30, 120, 200})[c], 3);
}

}  // namespace
}  // namespace marlun::decode
