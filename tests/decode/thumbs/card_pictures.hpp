/*
 * Builds RGBA test images pixel by pixel from a colour function of x and y, and encodes them as
 * JPEG bytes.
 */
#pragma once
// Pictures drawn by the hash and palette tests, and their JPEGs.

#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "decode/io/rgba_image.hpp"
#include "decode/jpeg/jpeg_encode.hpp"

namespace marlun::testing {

using Rgb = std::array<std::uint8_t, 3>;

inline decode::Rgba8Image picture(std::uint32_t w, std::uint32_t h,
                                  const std::function<Rgb(std::uint32_t, std::uint32_t)>& colour) {
  auto image = decode::Rgba8Image::unfilled(w, h);
  // The buffer starts unfilled, so the loops must write each pixel; px runs through the rows
  // without a gap.
  std::uint8_t* px = image.pixels.data();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x, px += 4) {
      const Rgb c = colour(x, y);
      px[0] = c[0], px[1] = c[1], px[2] = c[2], px[3] = 255;
    }
  return image;
}

inline decode::Rgba8Image flat(std::uint32_t w, std::uint32_t h, Rgb c) {
  return picture(w, h, [c](std::uint32_t, std::uint32_t) { return c; });
}

inline std::vector<std::uint8_t> jpeg_of(const decode::Rgba8Image& image, int quality = 90) {
  auto bytes = decode::encode_jpeg_rgba(image, quality);
  // A failed encode fails the test but does not stop it: the caller gets an empty vector.
  EXPECT_TRUE(bytes) << bytes.error().display();
  return bytes ? std::move(*bytes) : std::vector<std::uint8_t>{};
}

}  // namespace marlun::testing
