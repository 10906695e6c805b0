#pragma once
// The fast preview rendering of a raw colour-filter mosaic: every 2×2 block
// becomes one pixel of a half-size image, white-balanced, converted through
// the file's colour matrix and encoded with a gently contrasted sRGB curve.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "decode/io/decode_env.hpp"
#include "decode/io/pixel_buffer.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/srgb_table.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// The parameters of a DNG FixVignetteRadial opcode, all finite; cx and cy are
// the optical centre as fractions of the width and height.
struct RadialVignette {
  double k0 = 0, k1 = 0, k2 = 0, k3 = 0, k4 = 0, cx = 0.5, cy = 0.5;
  bool operator==(const RadialVignette&) const = default;
};

struct ActiveArea {
  std::size_t top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const ActiveArea&) const = default;
};

// Relative to the top-left corner of the active area; both sizes above 0.
struct DefaultCrop {
  double origin_x = 0, origin_y = 0, crop_width = 0, crop_height = 0;
  bool operator==(const DefaultCrop&) const = default;
};

// Left unset when made: the tile workers write every position.
using MosaicSamples = std::vector<std::uint16_t, PixelAllocator<std::uint16_t>>;

// The raw mosaic of a DNG file with everything the rendering needs.
struct CfaImage {
  std::size_t width = 0;   // row stride of samples; at least 16
  std::size_t height = 0;  // at least 16
  MosaicSamples samples;   // as stored: no black subtraction, no scaling
  ActiveArea active_area;
  std::array<std::uint8_t, 4> cfa_pattern{0, 1, 1, 2};  // 2×2 row-major: 0 red, 1 green, 2 blue
  std::array<float, 4> black_levels{};
  float white_level = 65535.0f;  // above 0 and every black level
  std::array<float, 3> as_shot_neutral{1.0f, 1.0f, 1.0f};
  float baseline_exposure = 0.0f;                     // −4..4
  std::optional<std::array<double, 9>> color_matrix;  // CIE XYZ (D65) to camera, row-major
  std::optional<DefaultCrop> default_crop;
  std::optional<RadialVignette> vignette;
  std::uint16_t orientation = 1;  // applied by the caller
};

// The used part of the active area: origin inside it and size in output pixels.
struct OutputArea {
  std::size_t origin_x = 0, origin_y = 0;
  std::size_t width = 0, height = 0;  // in 2×2 blocks
  bool operator==(const OutputArea&) const = default;
};
OutputArea demosaic_output_area(const CfaImage& image);

// Camera colour to linear sRGB, each row of the camera matrix normalised to
// sum 1; the identity for a missing or degenerate matrix.
std::array<float, 9> rgb_from_camera(const std::optional<std::array<double, 9>>& color_matrix);
// 1 / neutral, divided by the smallest so the smallest is exactly 1.
std::array<float, 3> white_balance_multipliers(const std::array<float, 3>& as_shot_neutral);

// Replaces each entry by its contrast-curved value (slope 0.6 at the ends, 1.4 in the middle).
void apply_contrast_curve(SrgbTable& table);

// Rows per band and band count for an output height on `workers` threads.
struct BandPlan {
  std::size_t rows_per_band = 1;
  std::size_t bands = 0;
};
BandPlan demosaic_bands(std::size_t output_height, unsigned workers);

// The half-size RGBA image, on parallel_workers(env) bands. Error: corrupt
// "DNG: empty crop" when the used area has no whole 2×2 block. A band that
// fails fails the whole call (it throws).
ThumbResult<Rgba8Image> demosaic_cfa(const CfaImage& image, const DecodeEnv& env);

}  // namespace marlun::decode
