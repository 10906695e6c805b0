/*
 * Resizes RGB images and cuts rotated face squares into planar float tensors. resize_rgb checks
 * its input, copies when no scaling is needed, and otherwise widens the pixels within the filter's
 * reach to four channels for the thread's resampler. sample_face_crop shrinks a large face with
 * resize_rgb, moves the crop into the small image's coordinates and lets sample_rotated_crop do
 * the sampling. The scratch buffers are kept per thread, so concurrent calls do not share them.
 */
#include "cull/ml/imgproc.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "cull/saturate.hpp"
#include "decode/io/resample.hpp"

namespace marlun::cull::ml {

namespace {

decode::ResampleFilter resampler_filter(ResizeFilter f) {
  switch (f) {
    case ResizeFilter::Box:
      return decode::ResampleFilter::Box;
    case ResizeFilter::Bilinear:
      return decode::ResampleFilter::Triangle;
    case ResizeFilter::CatmullRom:
      return decode::ResampleFilter::CatmullRom;
  }
  return decode::ResampleFilter::Triangle;
}

// Kernel half-width in source pixels before any widening. It must match the filter chosen in
// resampler_filter, or reach would cut off pixels that the kernel needs.
double support_of(ResizeFilter f) {
  switch (f) {
    case ResizeFilter::Box:
      return 0.5;
    case ResizeFilter::Bilinear:
      return 1.0;
    case ResizeFilter::CatmullRom:
      return 2.0;
  }
  // The widest support, so a value outside the enum takes in too many pixels rather than too few.
  return 2.0;
}

bool whole_number(double v) { return v == std::floor(v); }

// The columns or rows lo..hi of the source that the filter can reach from a
// span start..start+length mapped onto `out` pixels; clamped to 0..in.
std::pair<std::uint32_t, std::uint32_t> reach(double start, double length, std::uint32_t out, std::uint32_t in,
                                              double support) {
  // The kernel widens with the reduction: 400 pixels onto 100 with support 1 give 4 + 2 = 6. When
  // enlarging, the factor stays at 1. The extra 2 pixels are slack.
  const double margin = support * std::max(length / out, 1.0) + 2.0;
  const auto lo = std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(start - margin)), 0);
  const auto hi = std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(start + length + margin)), in);
  // Keeps the end from falling below the start, so the caller's unsigned x1 - x0 cannot wrap.
  return {static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(std::max(hi, lo))};
}

}  // namespace

std::expected<Rgb8Image, std::string> resize_rgb(const Rgb8Image& src, SourceRect rect, std::uint32_t width,
                                                 std::uint32_t height, ResizeFilter filter) {
  // Raised before the bounds check: a width of 0.5 at left 99.5 of a 100-pixel image becomes 1,
  // ends at 100.5 and is refused. NaN is not below 1, so it stays and fails that check.
  if (rect.width < 1) rect.width = 1;
  if (rect.height < 1) rect.height = 1;
  // Two u32 sides times 3 need up to 66 bits.
  const unsigned __int128 need = static_cast<unsigned __int128>(src.width) * src.height * 3;
  // Checked first, because the copies below read the source without bounds checks.
  if (need > src.pixels.size())
    return std::unexpected(fmt::format("resize: source buffer of {} bytes is too small for {}x{}", src.pixels.size(),
                                       src.width, src.height));
  if (src.width == 0 || src.height == 0)
    return std::unexpected(fmt::format("resize: empty source image {}x{}", src.width, src.height));
  if (width == 0 || height == 0)
    return std::unexpected(fmt::format("resize: empty destination image {}x{}", width, height));
  // Written so that NaN fails.
  const bool inside = rect.left >= 0 && rect.top >= 0 && rect.left + rect.width <= double(src.width) &&
                      rect.top + rect.height <= double(src.height);
  if (!inside)
    return std::unexpected(fmt::format("resize: source rectangle {},{} {}x{} is not inside {}x{}", rect.left, rect.top,
                                       rect.width, rect.height, src.width, src.height));

  Rgb8Image out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 3, 0)};
  const std::size_t src_stride = std::size_t{src.width} * 3, dst_stride = std::size_t{width} * 3;
  // Without scaling or a fractional offset the pixels are copied row by row, and `filter` has no
  // effect.
  if (whole_number(rect.left) && whole_number(rect.top) && rect.width == width && rect.height == height) {
    const auto left = static_cast<std::size_t>(rect.left), top = static_cast<std::size_t>(rect.top);
    for (std::size_t y = 0; y < height; ++y)
      std::memcpy(out.pixels.data() + y * dst_stride, src.pixels.data() + (top + y) * src_stride + left * 3,
                  dst_stride);
    return out;
  }

  // The resampler works on four channels: widen only the part the filter reaches.
  const double support = support_of(filter);
  const auto [x0, x1] = reach(rect.left, rect.width, width, src.width, support);
  const auto [y0, y1] = reach(rect.top, rect.height, height, src.height, support);
  const std::uint32_t pw = x1 - x0, ph = y1 - y0;
  // Kept between calls so that repeated resizes on a thread can reuse the memory. They do not
  // leave this function; the result is copied into `out`.
  thread_local std::vector<std::uint8_t> part, wide;
  part.resize(std::size_t{pw} * ph * 4);
  for (std::size_t y = 0; y < ph; ++y) {
    const std::uint8_t* s = src.pixels.data() + (y0 + y) * src_stride + std::size_t{x0} * 3;
    std::uint8_t* d = part.data() + y * pw * 4;
    for (std::size_t x = 0; x < pw; ++x, s += 3, d += 4) {
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
      // Constant opaque alpha, dropped again when the result is narrowed to three channels.
      d[3] = 255;
    }
  }
  wide.resize(std::size_t{width} * height * 4);
  // The region is relative to the widened part, not to the source: a left of 100.5 with x0 = 94
  // becomes 6.5.
  const decode::Resampler::Region region{rect.left - x0, rect.top - y0, rect.width, rect.height};
  auto done =
      decode::thread_resampler().resample_region(part, pw, ph, region, wide, width, height, resampler_filter(filter));
  if (!done) return std::unexpected(fmt::format("resize: {}", done.error()));
  const std::uint8_t* s = wide.data();
  std::uint8_t* d = out.pixels.data();
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i, s += 4, d += 3) {
    d[0] = s[0];
    d[1] = s[1];
    d[2] = s[2];
  }
  return out;
}

std::expected<Rgb8Image, std::string> resize_rgb(const Rgb8Image& src, std::uint32_t width, std::uint32_t height,
                                                 ResizeFilter filter) {
  return resize_rgb(src, SourceRect{0, 0, double(src.width), double(src.height)}, width, height, filter);
}

// Goes backwards from each output pixel: its sample points are turned and moved into the source,
// read bilinearly and averaged. `out` must hold kCropValues, otherwise nothing is written.
void sample_rotated_crop(const Rgb8Image& src, FaceCrop crop, std::span<float> out) {
  if (out.size() < kCropValues) return;
  const float s = crop.side;
  // Source pixels per output pixel.
  const float e = s / 256.0f;
  const float nc = std::ceil(e);
  // 1 or 2; NaN and values at or below 0 give 1.
  const int n = nc > 1.0f ? 2 : 1;
  const float nf = static_cast<float>(n);
  const float c = std::cos(crop.angle), sn = std::sin(crop.angle);
  const std::int64_t W = src.width, H = src.height;
  const float max_x = static_cast<float>(std::max<std::int64_t>(W - 1, 0));
  const float max_y = static_cast<float>(std::max<std::int64_t>(H - 1, 0));
  const std::uint8_t* px = src.pixels.data();
  const std::size_t size = src.pixels.size();
  // A pixel outside the image or beyond the data reads as 0.
  auto at = [&](std::int64_t x, std::int64_t y, int ch) -> float {
    if (x < 0 || y < 0 || x >= W || y >= H) return 0.0f;
    const std::size_t i =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)) * 3 +
        static_cast<std::size_t>(ch);
    // Covers a pixel buffer shorter than the image's stated size.
    return i < size ? static_cast<float>(px[i]) : 0.0f;
  };
  const float norm = 1.0f / (nf * nf);
  const std::size_t plane = std::size_t{kCropSide} * kCropSide;
  const auto run = [&](auto read) {
    for (std::uint32_t r = 0; r < kCropSide; ++r) {
      for (std::uint32_t col = 0; col < kCropSide; ++col) {
        float sum[3] = {0, 0, 0};
        for (int k = 0; k < n; ++k) {
          for (int l = 0; l < n; ++l) {
            // Sample offset from the crop's centre, before turning. With a side of 512 and n = 2,
            // the first column samples at 0.25 * 2 - 256 = -255.5 and 0.75 * 2 - 256 = -254.5.
            const float u = ((static_cast<float>(l) + 0.5f) / nf + static_cast<float>(col)) * e - s / 2.0f;
            const float v = ((static_cast<float>(k) + 0.5f) / nf + static_cast<float>(r)) * e - s / 2.0f;
            // Turned by the crop's angle and moved to its centre. Subtracting 0.5 makes whole
            // numbers fall on pixel centres, since the first pixel's centre lies at 0.5.
            float x = c * u - sn * v + crop.cx - 0.5f;
            float y = sn * u + c * v + crop.cy - 0.5f;
            // Written so that NaN lands on 0.
            x = x > 0.0f ? (x < max_x ? x : max_x) : 0.0f;
            y = y > 0.0f ? (y < max_y ? y : max_y) : 0.0f;
            const float fx0 = std::floor(x), fy0 = std::floor(y);
            const auto x0 = saturating_cast<std::int64_t>(fx0), y0 = saturating_cast<std::int64_t>(fy0);
            const float fx = x - fx0, fy = y - fy0;
            // In the last column or row both neighbours are the same pixel, so the blend just
            // returns it.
            const std::int64_t x1 = std::min<std::int64_t>(x0 + 1, W - 1), y1 = std::min<std::int64_t>(y0 + 1, H - 1);
            for (int ch = 0; ch < 3; ++ch) {
              const float p00 = read(x0, y0, ch), p10 = read(x1, y0, ch), p01 = read(x0, y1, ch),
                          p11 = read(x1, y1, ch);
              const float top = p00 + (p10 - p00) * fx;
              const float bottom = p01 + (p11 - p01) * fx;
              sum[ch] += top + (bottom - top) * fy;
            }
          }
        }
        const std::size_t o = std::size_t{r} * kCropSide + col;
        // Averages the n * n samples, scales bytes to 0..1 and writes each channel to its own
        // plane.
        for (int ch = 0; ch < 3; ++ch) out[std::size_t(ch) * plane + o] = sum[ch] * norm / 255.0f;
      }
    }
  };
  // The positions are clamped into the image, so with all its pixels present
  // every read is inside and needs no check; past 2^24 the float clamp is not exact.
  constexpr std::int64_t kExact = std::int64_t{1} << 24;
  // The divisions test W * H * 3 against the buffer without overflow, and W > 0 comes first to
  // avoid dividing by zero. The side limit matters because floats past 2^24 skip integers: for W =
  // 2^24 + 4, W - 1 rounds up to W, one past the last column.
  const bool whole = W > 0 && H > 0 && W <= kExact && H <= kExact &&
                     size / 3 / static_cast<std::size_t>(W) >= static_cast<std::size_t>(H);
  if (whole)
    run([&](std::int64_t x, std::int64_t y, int ch) {
      return static_cast<float>(
          px[(static_cast<std::size_t>(y) * static_cast<std::size_t>(W) + static_cast<std::size_t>(x)) * 3 +
             static_cast<std::size_t>(ch)]);
    });
  else
    run(at);
}

void sample_face_crop(const Rgb8Image& src, FaceCrop crop, std::span<float> out) {
  if (!std::isfinite(crop.cx) || !std::isfinite(crop.cy) || !(crop.side > 0.0f)) return;
  const float e = crop.side / 256.0f;
  // True for sides above 320. Up to there the 2 x 2 sampling covers the reduction.
  if (e > 1.25f) {
    // Half the bounding box of the turned square plus two output pixels of margin: a side of 1000
    // at 45 degrees gives about 707 + 8 = 715.
    const float f = 2.0f * e + (std::fabs(std::cos(crop.angle)) + std::fabs(std::sin(crop.angle))) * crop.side / 2.0f;
    // NaN margins saturate to 0 and so give an empty region.
    const std::int64_t x0 = std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(crop.cx - f)), 0);
    const std::int64_t y0 = std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(crop.cy - f)), 0);
    // Clipped to the image; a region wholly outside it ends up below 1 and skips the shrink.
    const std::int64_t rw =
        std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(crop.cx + f)), src.width) - x0;
    const std::int64_t rh =
        std::min<std::int64_t>(saturating_cast<std::int64_t>(std::ceil(crop.cy + f)), src.height) - y0;
    if (rw >= 1 && rh >= 1) {
      const float fw = static_cast<float>(rw), fh = static_cast<float>(rh);
      // Shrinks by e, so the crop's side lands near 256: with a side of 1024, e is 4 and a region
      // 1600 wide becomes 400. The floor of 1 avoids an empty destination, which resize_rgb
      // refuses.
      const std::uint32_t u = std::max<std::uint32_t>(saturating_round<std::uint32_t>(fw / e), 1);
      const std::uint32_t v = std::max<std::uint32_t>(saturating_round<std::uint32_t>(fh / e), 1);
      auto small =
          resize_rgb(src, SourceRect{double(x0), double(y0), double(rw), double(rh)}, u, v, ResizeFilter::Bilinear);
      if (small) {
        const float fu = static_cast<float>(u), fv = static_cast<float>(v);
        // Rounding u and v separately can make the two scales differ slightly, so the centre uses
        // the scale of its own axis and the side uses their mean. x0 and y0 are subtracted first
        // because the small image starts at the region's corner.
        const FaceCrop moved{(crop.cx - static_cast<float>(x0)) * fu / fw, (crop.cy - static_cast<float>(y0)) * fv / fh,
                             crop.side * (fu / fw + fv / fh) / 2.0f, crop.angle};
        sample_rotated_crop(*small, moved, out);
        return;
      }
    }
  }
  // Reached for small faces, for regions outside the image and after a failed resize.
  sample_rotated_crop(src, crop, out);
}

}  // namespace marlun::cull::ml
