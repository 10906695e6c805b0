/*
 * Computes the sRGB table entry by entry.
 */
#include "decode/io/srgb_table.hpp"

#include <algorithm>
#include <cmath>

namespace marlun::decode {

SrgbTable build_srgb_table() {
  SrgbTable table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    const float x = static_cast<float>(i) / 4095.0f;
    const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1.0f / 2.4f) - 0.055f;
    // Adding 0.5 makes the truncating cast round to nearest, and the clamp holds the top entry at
    // 255.
    const float e = std::clamp(s * 255.0f + 0.5f, 0.0f, 255.0f);
    table[i] = static_cast<std::uint8_t>(e);
  }
  return table;
}

}  // namespace marlun::decode
