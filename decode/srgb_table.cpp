/*
 * Samples the curve at 4096 even steps and answers lookups with the sample nearest to the clamped
 * input.
 */
#include "decode/srgb_table.hpp"

#include <algorithm>
#include <cmath>

namespace marlun::decode {

SrgbTable build_srgb_table() {
  SrgbTable t{};
  for (std::size_t i = 0; i < t.size(); ++i) {
    const float x = static_cast<float>(i) / 4095.0f;
    const float s = x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 0.41666666f) - 0.055f;
    t[i] = static_cast<std::uint8_t>(std::clamp(s * 255.0f + 0.5f, 0.0f, 255.0f));
  }
  return t;
}

std::uint8_t srgb_table_lookup(const SrgbTable& table, float v) {
  // NaN fails both comparisons and lands on 0.
  const float c = v > 0.0f ? std::min(v, 1.0f) : 0.0f;
  // The added 0.5 makes the truncating cast round to nearest: v = 0.5 gives 2047.5 + 0.5, entry
  // 2048.
  const auto i = static_cast<std::uint32_t>(c * 4095.0f + 0.5f);
  return table[std::min<std::uint32_t>(i, 4095)];
}

}  // namespace marlun::decode
