/*
 * Checks the thumbhash encoder on flat pictures whose header bytes, length and average colour can
 * be worked out by hand, then its alpha layout and the inputs it refuses. Pictures come from one
 * flat-colour builder, and a small decoder turns the header back into a colour. The unpadded
 * base64 encoder is tested here too.
 */
#include "core/base/base64.hpp"
#include "decode/thumbs/thumbhash.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace marlun::decode {
namespace {

std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); ++i) px[i] = rgba[i % 4];
  return px;
}

// The average colour a viewer reads back out of the first three bytes.
std::array<double, 3> average_rgb(const std::vector<std::uint8_t>& hash) {
  // Three six-bit fields, lowest first, so the hash needs at least three bytes. White's 3F 08 02
  // gives 63, 32 and 32: l is 1, while p and q are 0.016, as 31.5 has no exact code.
  const std::uint32_t h24 = hash[0] | hash[1] << 8 | hash[2] << 16;
  const double l = (h24 & 63) / 63.0;
  const double p = ((h24 >> 6) & 63) / 31.5 - 1;
  const double q = ((h24 >> 12) & 63) / 31.5 - 1;
  // Undoes l = (r + g + b) / 3, p = (r + g) / 2 - b and q = r - g.
  const double b = l - 2.0 / 3.0 * p;
  const double r = (3 * l - b + q) / 2;
  return {r, r - q, b};
}

TEST(ThumbHash, HeaderOfKnownPictures) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    std::array<std::uint8_t, 4> rgba;
    std::vector<std::uint8_t> head;  // the first five bytes
    // Five header bytes plus two terms to a byte, rounded up: 37 terms take 19, so 24.
    std::size_t length;
  };
  // Opaque: 7 luminance terms on the long side. Square: 27 + 5 + 5 terms in 19 bytes;
  // 100 × 50 landscape keeps 4 rows of luminance (18 + 5 + 5 terms in 14 bytes) and sets bit 15.
  const Case cases[] = {
      {"white square", 32, 32, {255, 255, 255, 255}, {0x3F, 0x08, 0x02, 0x07, 0x00}, 24},
      {"black square", 32, 32, {0, 0, 0, 255}, {0x00, 0x08, 0x02, 0x07, 0x00}, 24},
      {"white landscape", 100, 50, {255, 255, 255, 255}, {0x3F, 0x08, 0x02, 0x04, 0x80}, 19},
      {"white portrait", 50, 100, {255, 255, 255, 255}, {0x3F, 0x08, 0x02, 0x04, 0x00}, 19},
  };
  for (const auto& c : cases) {
    auto hash = encode_thumbhash(c.w, c.h, solid(c.w, c.h, c.rgba));
    ASSERT_TRUE(hash) << c.name;
    EXPECT_EQ(hash->size(), c.length) << c.name;
    EXPECT_EQ(std::vector<std::uint8_t>(hash->begin(), hash->begin() + 5), c.head) << c.name;
    EXPECT_EQ((*hash)[2] & 0x80, 0) << c.name << ": no alpha flag";
  }
}

TEST(ThumbHash, AverageColourSurvives) {
  const std::array<std::array<std::uint8_t, 4>, 4> colours{
      {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {200, 120, 40, 255}}};
  for (const auto& c : colours) {
    auto hash = encode_thumbhash(40, 30, solid(40, 30, c));
    ASSERT_TRUE(hash);
    const auto avg = average_rgb(*hash);
    // Rounding the six-bit fields can move a channel by about 0.02, so 0.05 leaves room.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(avg[k], c[k] / 255.0, 0.05) << int(c[0]) << "," << int(c[1]) << "," << k;
  }
}

TEST(ThumbHash, AlphaSetsItsFlagAndAddsAByte) {
  auto px = solid(20, 20, {90, 90, 90, 255});
  // Half of the 1600 bytes is ten full rows; only alpha changes.
  for (std::size_t i = 0; i < px.size() / 2; i += 4) px[i + 3] = 0;  // top half clear
  auto hash = encode_thumbhash(20, 20, px);
  ASSERT_TRUE(hash);
  EXPECT_NE((*hash)[2] & 0x80, 0);
  // 5 luminance terms a side (14 AC), 5 + 5 colour, 14 alpha: 19 bytes after a 6-byte header.
  EXPECT_EQ(hash->size(), 25u);
}

TEST(ThumbHash, RefusesWhatItCannotHash) {
  EXPECT_EQ(encode_thumbhash(101, 10, solid(101, 10, {1, 2, 3, 255})), std::nullopt);
  EXPECT_EQ(encode_thumbhash(10, 101, solid(10, 101, {1, 2, 3, 255})), std::nullopt);
  // An empty buffer is the right length for zero width, so the size itself is refused.
  EXPECT_EQ(encode_thumbhash(0, 10, {}), std::nullopt);
  auto px = solid(10, 10, {1, 2, 3, 255});
  px.pop_back();
  EXPECT_EQ(encode_thumbhash(10, 10, px), std::nullopt);
  // Both ends of the accepted range, 1 and 100, are inclusive.
  EXPECT_TRUE(encode_thumbhash(100, 100, solid(100, 100, {1, 2, 3, 255})));
  EXPECT_TRUE(encode_thumbhash(1, 1, solid(1, 1, {1, 2, 3, 255})));
}

TEST(ThumbHash, Base64WithoutPadding) {
  auto b = [](std::string_view s) {
    return marlun::base64_encode_unpadded(std::vector<std::uint8_t>(s.begin(), s.end()));
  };
  EXPECT_EQ(b(""), "");
  EXPECT_EQ(b("f"), "Zg");
  EXPECT_EQ(b("fo"), "Zm8");
  EXPECT_EQ(b("foo"), "Zm9v");
  EXPECT_EQ(b("foob"), "Zm9vYg");
  EXPECT_EQ(b("fooba"), "Zm9vYmE");
  // These bytes split into 62, 63, 62, 63, which pins the standard alphabet's last two characters.
  EXPECT_EQ(marlun::base64_encode_unpadded(std::vector<std::uint8_t>{0xFB, 0xFF, 0xBF}), "+/+/");
}

}  // namespace
}  // namespace marlun::decode
