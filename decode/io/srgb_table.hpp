#pragma once
// The 12-bit-indexed sRGB transfer table that turns linear light into 8-bit
// values; the raw renderer and the HDR tone mapper share it.

#include <array>
#include <cstdint>

namespace marlun::decode {

using SrgbTable = std::array<std::uint8_t, 4096>;

// Entry i is the sRGB encoding of i / 4095, in single precision, rounded to 0..255.
SrgbTable build_srgb_table();

// Clamps v to 0..1 (NaN counts as 0) and returns the entry of v × 4095 + 0.5.
inline std::uint8_t srgb_table_lookup(const SrgbTable& table, float v) {
  // Written so NaN fails the first test and lands on 0.
  float clamped = v > 0.0f ? v : 0.0f;
  clamped = clamped < 1.0f ? clamped : 1.0f;
  auto index = static_cast<std::uint32_t>(clamped * 4095.0f + 0.5f);
  return table[index < 4095u ? index : 4095u];
}

}  // namespace marlun::decode
