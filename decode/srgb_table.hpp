#pragma once
// The plain sRGB transfer curve as a 4096-entry table, so that no power
// function runs per pixel when linear light becomes 8-bit output.

#include <array>
#include <cstdint>

namespace marlun::decode {

using SrgbTable = std::array<std::uint8_t, 4096>;

// Entry i: the 8-bit sRGB encoding of linear i / 4095, in single precision.
SrgbTable build_srgb_table();

// v clamped to 0..1 (NaN counts as 0), then entry trunc(v × 4095 + 0.5).
std::uint8_t srgb_table_lookup(const SrgbTable& table, float v);

}  // namespace marlun::decode
