#pragma once
// Seeded detail for pictures the tests measure or encode: gradients, blocks
// and hashed noise in every channel.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace marlun::testing {

// Interleaved 8-bit RGB, rows top to bottom; the same seed gives the same bytes.
inline std::vector<std::uint8_t> detail_rgb(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::vector<std::uint8_t> pixels(std::size_t{w} * h * 3);
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const std::size_t p = i / 3;
    const std::uint32_t x = static_cast<std::uint32_t>(p % w), y = static_cast<std::uint32_t>(p / w);
    const std::uint32_t base = (x * 7 + y * 3 + ((x / 9 + y / 5) % 3) * 50) & 0xFF;
    pixels[i] = static_cast<std::uint8_t>((base + (state >> 26)) & 0xFF);
  }
  return pixels;
}

}  // namespace marlun::testing
