#pragma once
// Resizing for the culling models: every model input that changes size goes
// through resize_rgb, which borrows the calling thread's resampler; and the
// rotated face crops that the face mesh reads.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "cull/model_results.hpp"

namespace marlun::cull::ml {

// Always convolution whose kernel widens with the reduction factor.
enum class ResizeFilter : std::uint8_t {
  Box,         // support 1/2
  Bilinear,    // the triangle 1 - |x|, support 1
  CatmullRom,  // cubic, support 2
};

// Source pixels; a width or height below 1 is raised to 1.
struct SourceRect {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

// The rectangle resized onto a new width x height image. A rectangle of
// whole pixels of the destination's size is copied as it is. Errors are
// "resize: {}": a pixel buffer shorter than width x height x 3, an empty
// destination, or a rectangle that is not finite or reaches outside.
std::expected<Rgb8Image, std::string> resize_rgb(const Rgb8Image& src, SourceRect rect, std::uint32_t width,
                                                 std::uint32_t height, ResizeFilter filter);
// The whole image.
std::expected<Rgb8Image, std::string> resize_rgb(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                                                 ResizeFilter filter);

// A square of the image, centre (cx, cy), side `side`, turned by `angle`
// radians, all in source pixels.
struct FaceCrop {
  float cx = 0;
  float cy = 0;
  float side = 0;
  float angle = 0;
};

inline constexpr std::uint32_t kCropSide = 256;
inline constexpr std::size_t kCropValues = std::size_t{3} * kCropSide * kCropSide;

// Fills `out` (kCropValues: planes R, G, B of 256 x 256, values 0..1) with
// the crop, anti-aliased. Leaves `out` untouched when the centre is not finite
// or the side is not above 0. Faces much larger than 256 pixels are first
// shrunk with resize_rgb; when that fails the full image is sampled.
void sample_face_crop(const Rgb8Image& src, FaceCrop crop, std::span<float> out);

// The sampling itself: n x n bilinear samples per output pixel, n = 1 or 2,
// positions clamped to the image (edges repeat).
void sample_rotated_crop(const Rgb8Image& src, FaceCrop crop, std::span<float> out);

}  // namespace marlun::cull::ml
