#pragma once
// The pixel steps of the web copies: an exact resize, the conversion of a
// source's colours to sRGB, the unsharp mask of shrunk copies and the
// ThumbHash placeholder. Plain functions of their arguments; the colour
// conversion and the sharpening hand bands of rows to the data-parallel pool
// (the caller's task arena decides how many threads that is).

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Rows per task of the band steps.
inline constexpr std::uint32_t kWebBandRows = 32;

// A copy when the size already matches; else Lanczos-3 on straight alpha, no
// cropping. Errors: decode "resize: " and the resampler's text (a buffer
// shorter than the size, a zero side).
ThumbResult<Rgba8Image> resize_rgba_exact(const Rgba8Image& image, std::uint32_t width, std::uint32_t height);

// Converts to sRGB in place when the source has an RGB profile other than
// sRGB, or has none but is marked Adobe RGB; alpha passes through. Never
// fails: a profile or transform that cannot be used leaves the pixels and
// appends one note.
void convert_to_srgb(Rgba8Image& image, const std::optional<std::vector<std::uint8_t>>& icc_profile, bool adobe_rgb,
                     std::vector<std::string>& notes);

// The 5-tap blur (w2, w1, centre, w1, w2) in units of 1/256.
std::array<std::uint32_t, 5> web_sharpen_kernel(float sigma);
// The amount in 8.8 fixed point.
int web_sharpen_amount(float amount);

// Unsharp mask in fixed point; images under 3 pixels on a side are left alone.
void sharpen_web_variant(Rgba8Image& image, float sigma, float amount);

// The ThumbHash, in unpadded base64, of the picture shrunk to at most 100 on
// its long side (box filter) and made opaque; nothing when that fails.
std::optional<std::string> make_thumbhash_placeholder(const Rgba8Image& image);

}  // namespace marlun::decode
