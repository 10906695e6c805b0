#pragma once
// Radiance and OpenEXR files as 8-bit RGBA at their full size: a global tone
// map (log-average key, white point at the 99.5th percentile of luminance,
// extended Reinhard on luminance) and the sRGB transfer table.

#include <cstdint>
#include <filesystem>
#include <span>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/srgb_table.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint64_t kHdrMaxPixels = 200'000'000;
inline constexpr std::uint64_t kHdrMaxEstimate = std::uint64_t{1} << 30;

// Errors: io when the file cannot be opened; decode with the codec's text, or
// "HDR: bad image size {w}x{h}", "HDR: {w}x{h} needs ~{MB} MB to decode".
ThumbResult<Rgba8Image> decode_hdr_image(const std::filesystem::path& path, const DecodeEnv& env);

// The memory a decode of this size needs: 2 × the decoded bytes + 4 bytes a
// pixel, saturating at the largest 64-bit value.
std::uint64_t hdr_decode_estimate(std::uint64_t decoded_bytes, std::uint32_t width, std::uint32_t height);

struct HdrExposure {
  float key = 1.0f;
  float inv_white_sq = 1.0f;  // 1 / Lw²
};

// Key and white point from a subsample of the pixels.
HdrExposure hdr_exposure(std::span<const float> pixels, unsigned channels, std::uint64_t count);

// Maps `out.size() / 4` pixels of `channels` (3 or 4) linear floats with the
// exposure: what tone_map_hdr does to each band, for callers that convert
// their pixels to linear light a band at a time.
void tone_map_hdr_pixels(std::span<const float> in, unsigned channels, std::span<std::uint8_t> out,
                         const HdrExposure& exposure, const SrgbTable& table);

// `pixels`: width × height pixels of `channels` (3 or 4) floats. Bands of rows
// run on parallel_workers(env) threads; the result does not depend on their number.
Rgba8Image tone_map_hdr(std::span<const float> pixels, unsigned channels, std::uint32_t width, std::uint32_t height,
                        const DecodeEnv& env);

}  // namespace marlun::decode
