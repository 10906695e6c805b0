/*
 * Checks apply_exif_orientation on small images whose pixels name their own source row and column.
 * labelled builds such an image and at reads a pixel back as a (row, col) pair, so a test compares
 * positions, not colours. The cases cover values that must change nothing, the source pixel that
 * each of 2 to 8 brings to the top left, and pairs of values that undo each other.
 */
#include "decode/io/orientation.hpp"

#include <gtest/gtest.h>

namespace marlun::decode {
namespace {

// A W×H image whose pixel at (r, c) carries r and c, so every move is visible.
Rgba8Image labelled(std::uint32_t w, std::uint32_t h) {
  Rgba8Image im = Rgba8Image::blank(w, h);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      // r and c go into single bytes, so the labels stay unique only while both sides are at most
      // 256.
      auto* p = &im.pixels[(std::size_t(r) * w + c) * 4];
      p[0] = std::uint8_t(r), p[1] = std::uint8_t(c), p[2] = 7, p[3] = 255;
    }
  return im;
}

std::pair<int, int> at(const Rgba8Image& im, std::uint32_t r, std::uint32_t c) {
  const auto* p = &im.pixels[(std::size_t(r) * im.width + c) * 4];
  return {p[0], p[1]};
}

TEST(ExifOrientation, OutsideTwoToEightIsUnchanged) {
  for (std::uint16_t o : {0, 1, 9, 65535}) EXPECT_EQ(apply_exif_orientation(labelled(3, 2), o), labelled(3, 2)) << o;
}

TEST(ExifOrientation, EachValueTakesTheCornerItShould) {
  // 3 wide, 2 high; the destination's top-left pixel comes from this source (row, col).
  struct Case {
    // Values 5 to 8 swap the sides, hence 2 wide and 3 high. For 6 the source's bottom-left pixel,
    // (1, 0), arrives at the top left.
    std::uint16_t o;
    std::uint32_t w, h;
    std::pair<int, int> top_left;
  } cases[] = {{2, 3, 2, {0, 2}}, {3, 3, 2, {1, 2}}, {4, 3, 2, {1, 0}}, {5, 2, 3, {0, 0}},
               {6, 2, 3, {1, 0}}, {7, 2, 3, {1, 2}}, {8, 2, 3, {0, 2}}};
  for (const auto& k : cases) {
    Rgba8Image out = apply_exif_orientation(labelled(3, 2), k.o);
    EXPECT_EQ(out.width, k.w) << k.o;
    EXPECT_EQ(out.height, k.h) << k.o;
    EXPECT_EQ(out.pixels.size(), std::size_t(k.w) * k.h * 4);
    EXPECT_EQ(at(out, 0, 0), k.top_left) << k.o;
  }
}

TEST(ExifOrientation, InversePairsGiveTheInputBack) {
  const Rgba8Image in = labelled(5, 3);
  for (auto [a, b] : {std::pair{6, 8}, {8, 6}, {3, 3}, {2, 2}, {4, 4}, {5, 5}, {7, 7}})
    EXPECT_EQ(apply_exif_orientation(apply_exif_orientation(in, a), b), in) << a << "," << b;
}

}  // namespace
}  // namespace marlun::decode
