// The resampler against a plain double-precision convolution, and resizing to fit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include <fmt/format.h>

#include "core/base/threads.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/resize_fit.hpp"

namespace marlun::decode {
namespace {

// Deterministic noise, so failures repeat.
Rgba8Image noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  Rgba8Image im = Rgba8Image::blank(w, h);
  // Unsigned arithmetic wraps modulo 2^32, which is well defined and gives the same sequence on
  // each platform.
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& b : im.pixels) {
    s = s * 1664525u + 1013904223u;
    // The top byte is used because the low bits of such a generator repeat after very short
    // periods.
    b = static_cast<std::uint8_t>(s >> 24);
  }
  return im;
}

// The kernels are written in units of the widened pixel; reference_weights divides the distance
// before calling. Outside its support a kernel gives 0. Area has no entry here because its weights
// are overlaps, not samples of a curve.
double reference_kernel(ResampleFilter f, double x) {
  const double pi = std::numbers::pi;
  // At 0 the formula would be 0 / 0, so its limit of 1 is returned.
  auto sinc = [&](double v) { return v == 0 ? 1.0 : std::sin(pi * v) / (pi * v); };
  const double a = std::fabs(x);
  switch (f) {
    case ResampleFilter::Box:
      // Open on one side and closed on the other, so a pixel centre exactly on the border between
      // two windows counts in one of them, not in both or neither.
      return (x > -0.5 && x <= 0.5) ? 1 : 0;
    case ResampleFilter::Triangle:
      return std::max(0.0, 1 - a);
    case ResampleFilter::Hamming:
      return a < 1 ? sinc(x) * (0.54 + 0.46 * std::cos(pi * x)) : 0;
    case ResampleFilter::CatmullRom:
      // Keys' cubic with a = -1/2.
      if (a < 1) return 1.5 * a * a * a - 2.5 * a * a + 1;
      // Both pieces reach 0 at a = 1 (1.5 - 2.5 + 1 and -0.5 + 2.5 - 4 + 2), so the curve has no
      // step where they meet.
      if (a < 2) return -0.5 * a * a * a + 2.5 * a * a - 4 * a + 2;
      return 0;
    case ResampleFilter::Lanczos3:
      return a < 3 ? sinc(x) * sinc(x / 3) : 0;
    case ResampleFilter::Area:
      break;
  }
  return 0;
}

// weights[i][x]: the normalised weight of source pixel x for output pixel i.
std::vector<std::vector<double>> reference_weights(ResampleFilter f, std::uint32_t in, std::uint32_t out) {
  // scale is the number of source pixels per output pixel. When shrinking, the kernel is stretched
  // by it so that no source pixel is skipped; when enlarging, it keeps its own width. From 37 to
  // 11 the scale is about 3.36, from 8 to 20 it is 0.4 and widen stays 1.
  const double scale = double(in) / out, widen = std::max(scale, 1.0);
  std::vector<std::vector<double>> w(out, std::vector<double>(in, 0.0));
  for (std::uint32_t i = 0; i < out; ++i) {
    // Pixels are measured at their centres, hence the half. With a scale of 0.4 output pixel 0 is
    // centred on source position 0.2.
    const double center = (i + 0.5) * scale;
    double sum = 0;
    for (std::uint32_t x = 0; x < in; ++x) {
      // Area weighs a pixel by how much of it lies in the window. From 5 to 2 pixels, output 0
      // covers 0 to 2.5, so the first three pixels get 1, 1 and 0.5, which is 0.4, 0.4 and 0.2
      // after normalising.
      if (f == ResampleFilter::Area)
        w[i][x] = std::max(0.0, std::min(x + 1.0, center + widen / 2) - std::max(double(x), center - widen / 2));
      else
        w[i][x] = reference_kernel(f, (x + 0.5 - center) / widen);
      sum += w[i][x];
    }
    // Windows at the image edge lose the part that lies outside. Dividing by the sum makes up for
    // it; otherwise the borders would darken.
    for (auto& v : w[i]) v /= sum;
  }
  return w;
}

std::vector<double> reference_resample(const Rgba8Image& src, std::uint32_t dw, std::uint32_t dh, ResampleFilter f) {
  const auto wx = reference_weights(f, src.width, dw), wy = reference_weights(f, src.height, dh);
  // Rows are filtered first into mid, which keeps the source height at the output width, then
  // columns. Neither pass rounds or clamps, so overshoot from the negative lobes is still there
  // when the caller clamps the final value.
  std::vector<double> mid(std::size_t(src.height) * dw * 4, 0.0), out(std::size_t(dh) * dw * 4, 0.0);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t i = 0; i < dw; ++i)
      for (std::uint32_t x = 0; x < src.width; ++x)
        for (int c = 0; c < 4; ++c)
          mid[(std::size_t(y) * dw + i) * 4 + c] += wx[i][x] * src.pixels[(std::size_t(y) * src.width + x) * 4 + c];
  for (std::uint32_t j = 0; j < dh; ++j)
    for (std::uint32_t y = 0; y < src.height; ++y)
      for (std::size_t v = 0; v < std::size_t(dw) * 4; ++v) out[j * dw * 4 + v] += wy[j][y] * mid[y * dw * 4 + v];
  return out;
}

Rgba8Image run(const Rgba8Image& src, std::uint32_t dw, std::uint32_t dh, ResampleFilter f,
               AlphaMode alpha = AlphaMode::Straight) {
  Rgba8Image out = Rgba8Image::blank(dw, dh);
  // A failure here is recorded but does not stop the test; the caller then compares against a
  // blank image.
  auto r = thread_resampler().resample(src.pixels, src.width, src.height, out.pixels, dw, dh, f, alpha);
  EXPECT_TRUE(r) << r.error();
  return out;
}

constexpr ResampleFilter kFilters[] = {ResampleFilter::Box,        ResampleFilter::Triangle, ResampleFilter::Hamming,
                                       ResampleFilter::CatmullRom, ResampleFilter::Lanczos3, ResampleFilter::Area};

struct SizeCase {
  std::uint32_t sw, sh, dw, dh;
};
// Down, up, mixed, odd sides, one-pixel sides, strong reductions.
constexpr SizeCase kSizes[] = {{37, 23, 11, 7}, {8, 8, 20, 13}, {9, 14, 17, 5}, {1, 9, 1, 3},     {9, 1, 4, 1},
                               {5, 5, 1, 1},    {1, 1, 7, 3},   {300, 2, 7, 1}, {64, 48, 64, 48}, {3, 101, 2, 9}};

TEST(Resampler, EveryFilterMatchesTheDoublePrecisionConvolutionWithinOne) {
  for (ResampleFilter f : kFilters)
    for (const auto& s : kSizes) {
      const Rgba8Image src = noise(s.sw, s.sh, s.sw * 31 + s.dh);
      const Rgba8Image got = run(src, s.dw, s.dh, f);
      const std::vector<double> want = reference_resample(src, s.dw, s.dh, f);
      int worst = 0;
      for (std::size_t i = 0; i < want.size(); ++i) {
        // Catmull-Rom and Lanczos3 have negative weights and can leave the range 0 to 255, so the
        // reference is clamped before it is rounded.
        const int expected = static_cast<int>(std::lround(std::clamp(want[i], 0.0, 255.0)));
        // The largest error of the whole image is collected first, so a bad case gives one failure
        // and not one for each byte.
        worst = std::max(worst, std::abs(expected - got.pixels[i]));
      }
      EXPECT_LE(worst, 1) << "filter " << int(f) << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
    }
}

// Holds only if the weights of each window still add up to exactly one after any rounding. A sum
// slightly off could be hidden at 0 or 255 by clamping, but would turn 201 into 200 or 202. Alpha
// is full, so both alpha modes must agree.
TEST(Resampler, AFlatImageStaysFlat) {
  for (ResampleFilter f : kFilters)
    for (const auto& s : kSizes)
      for (AlphaMode alpha : {AlphaMode::Straight, AlphaMode::Premultiplied}) {
        Rgba8Image src = Rgba8Image::blank(s.sw, s.sh);
        for (std::size_t i = 0; i < src.pixels.size(); i += 4)
          src.pixels[i] = 201, src.pixels[i + 1] = 0, src.pixels[i + 2] = 255, src.pixels[i + 3] = 255;
        const Rgba8Image got = run(src, s.dw, s.dh, f, alpha);
        Rgba8Image want = Rgba8Image::blank(s.dw, s.dh);
        for (std::size_t i = 0; i < want.pixels.size(); i += 4)
          want.pixels[i] = 201, want.pixels[i + 1] = 0, want.pixels[i + 2] = 255, want.pixels[i + 3] = 255;
        EXPECT_EQ(got, want) << "filter " << int(f) << " " << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh;
      }
}

TEST(Resampler, PremultipliedAlphaLendsNoColourFromClearPixels) {
  // Opaque blue beside clear red, halved to one pixel.
  Rgba8Image src = Rgba8Image::blank(2, 1);
  src.pixels = {0, 0, 255, 255, 255, 0, 0, 0};
  // Each channel is averaged alone: (0 + 255) / 2 = 127.5 rounds to 128, so red from the invisible
  // pixel leaks into the result.
  const Rgba8Image straight = run(src, 1, 1, ResampleFilter::Box, AlphaMode::Straight);
  EXPECT_EQ(straight.pixels, (std::vector<std::uint8_t>{128, 0, 128, 128}));
  // Colours are weighted by alpha before filtering and divided by the filtered alpha afterwards.
  // Red contributes 255 × 0, while blue comes back as 127.5 / 0.5 = 255, at half alpha.
  const Rgba8Image premul = run(src, 1, 1, ResampleFilter::Box, AlphaMode::Premultiplied);
  EXPECT_EQ(premul.pixels, (std::vector<std::uint8_t>{0, 0, 255, 128}));
  // Wholly clear stays clear with no colour left behind.
  src.pixels = {10, 20, 30, 0, 40, 50, 60, 0};
  // The filtered alpha is 0, so there is nothing to divide the colour by; zeros are required here.
  EXPECT_EQ(run(src, 1, 1, ResampleFilter::Hamming, AlphaMode::Premultiplied).pixels,
            (std::vector<std::uint8_t>{0, 0, 0, 0}));
}

TEST(Resampler, StraightAlphaFiltersTheFourChannelsAlike) {
  // Alpha is filtered like colour: a channel's result does not depend on the others.
  const Rgba8Image src = noise(13, 11, 5);
  Rgba8Image swapped = src;
  for (std::size_t i = 0; i < swapped.pixels.size(); i += 4) std::swap(swapped.pixels[i], swapped.pixels[i + 3]);
  Rgba8Image a = run(src, 5, 4, ResampleFilter::Lanczos3), b = run(swapped, 5, 4, ResampleFilter::Lanczos3);
  // Undoes the swap made before filtering, so both results are equal only if red and alpha went
  // through the same arithmetic.
  for (std::size_t i = 0; i < b.pixels.size(); i += 4) std::swap(b.pixels[i], b.pixels[i + 3]);
  EXPECT_EQ(a, b);
}

TEST(Resampler, ScratchReuseDoesNotChangeResults) {
  // One resampler through a big, a small and the big job again: stale scratch would show.
  Resampler r;
  const Rgba8Image big = noise(90, 70, 1), small = noise(7, 3, 2);
  Rgba8Image first = Rgba8Image::blank(31, 17), again = Rgba8Image::blank(31, 17), tiny = Rgba8Image::blank(2, 2);
  ASSERT_TRUE(r.resample(big.pixels, 90, 70, first.pixels, 31, 17, ResampleFilter::CatmullRom));
  // The job in between differs in size, filter and alpha mode, so leftovers of several kinds could
  // disturb the third run.
  ASSERT_TRUE(r.resample(small.pixels, 7, 3, tiny.pixels, 2, 2, ResampleFilter::Area, AlphaMode::Premultiplied));
  ASSERT_TRUE(r.resample(big.pixels, 90, 70, again.pixels, 31, 17, ResampleFilter::CatmullRom));
  EXPECT_EQ(first, again);
  // The small result is checked as well, since it ran in scratch that the big job had filled.
  EXPECT_EQ(tiny, run(small, 2, 2, ResampleFilter::Area, AlphaMode::Premultiplied));
}

// The rows are filtered a band at a time; bands of a single output row give
// the whole pass's bytes, shrinking and enlarging, whole and in a region.
TEST(Resampler, BandsGiveTheWholePassBytes) {
  struct Case {
    std::uint32_t sw, sh, dw, dh;
    Resampler::Region region;
    AlphaMode alpha;
  };
  const Case cases[] = {
      {90, 70, 31, 17, {0, 0, 90, 70}, AlphaMode::Straight},
      {20, 15, 47, 38, {0, 0, 20, 15}, AlphaMode::Premultiplied},
      {64, 96, 23, 40, {5.5, 10.25, 40, 61.5}, AlphaMode::Straight},
  };
  for (const Case& c : cases)
    for (ResampleFilter f : kFilters) {
      SCOPED_TRACE(fmt::format("{}x{} to {}x{}, filter {}", c.sw, c.sh, c.dw, c.dh, static_cast<int>(f)));
      const Rgba8Image src = noise(c.sw, c.sh, c.dw);
      Rgba8Image whole = Rgba8Image::blank(c.dw, c.dh), banded = Rgba8Image::blank(c.dw, c.dh);
      // The second argument limits a band to one output row. This gives the largest possible
      // number of band borders, and the same loops run in both resamplers, so a difference can
      // come from the banding alone.
      Resampler one_pass, one_row_bands(ResampleLoops::Fastest, 1);
      ASSERT_TRUE(one_pass.resample_region(src.pixels, c.sw, c.sh, c.region, whole.pixels, c.dw, c.dh, f, c.alpha));
      ASSERT_TRUE(
          one_row_bands.resample_region(src.pixels, c.sw, c.sh, c.region, banded.pixels, c.dw, c.dh, f, c.alpha));
      EXPECT_EQ(whole, banded);
    }
}

TEST(Resampler, RefusesEmptySidesAndShortBuffers) {
  Resampler r;
  // 16 bytes are exactly 2 × 2 pixels. The cases pass shortened views of these buffers: 15 is a
  // single byte short and 12 a whole pixel.
  std::vector<std::uint8_t> src(16), dst(16);
  struct Case {
    std::size_t src_bytes;
    std::uint32_t sw, sh;
    std::size_t dst_bytes;
    std::uint32_t dw, dh;
    const char* text;
  } cases[] = {
      {16, 0, 4, 16, 2, 2, "empty source image 0x4"},
      {16, 2, 2, 16, 2, 0, "empty destination image 2x0"},
      {15, 2, 2, 16, 2, 2, "source buffer of 15 bytes is too small for 2x2"},
      {16, 2, 2, 12, 2, 2, "destination buffer of 12 bytes is too small for 2x2"},
      // w × h × 4 beyond any buffer: refused, not wrapped round.
      {16, 4294967295u, 4294967295u, 16, 1, 1, "source buffer of 16 bytes is too small for 4294967295x4294967295"},
  };
  for (const auto& k : cases) {
    auto res = r.resample(std::span(src).first(k.src_bytes), k.sw, k.sh, std::span(dst).first(k.dst_bytes), k.dw, k.dh,
                          ResampleFilter::Hamming);
    ASSERT_FALSE(res) << k.text;
    EXPECT_EQ(res.error(), k.text);
  }
}

// The weights of a region start..start+length of an axis of `in` pixels.
std::vector<std::vector<double>> reference_region_weights(ResampleFilter f, std::uint32_t in, double start,
                                                          double length, std::uint32_t out) {
  // As in reference_weights, but the centres are shifted by start: a region from 5.5 of length 20
  // and 7 outputs has its first centre at 5.5 + 1.43 = 6.93. The sum runs over the whole axis, so
  // a wide kernel uses real pixels outside the region. Area must not be passed: its kernel is 0
  // everywhere, and normalising would divide by a zero sum.
  const double scale = length / out, widen = std::max(scale, 1.0);
  std::vector<std::vector<double>> w(out, std::vector<double>(in, 0.0));
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = start + (i + 0.5) * scale;
    double sum = 0;
    for (std::uint32_t x = 0; x < in; ++x) sum += w[i][x] = reference_kernel(f, (x + 0.5 - center) / widen);
    for (auto& v : w[i]) v /= sum;
  }
  return w;
}

TEST(Resampler, ARegionMatchesTheDoublePrecisionConvolutionWithinOne) {
  struct Case {
    std::uint32_t sw, sh;
    Resampler::Region region;
    std::uint32_t dw, dh;
  } cases[] = {
      {40, 30, {5.5, 3.25, 20.0, 12.5}, 7, 5},     // shrink a fractional window
      {40, 30, {0, 0, 40, 30}, 13, 9},             // the whole image, as resample
      {40, 30, {30.0, 20.0, 10.0, 10.0}, 25, 25},  // enlarge a corner: the filter reads past its edges
      {9, 9, {4.0, 4.0, 1.0, 1.0}, 3, 3},          // one pixel spread out
  };
  for (ResampleFilter f : {ResampleFilter::Box, ResampleFilter::Triangle, ResampleFilter::CatmullRom}) {
    for (const auto& c : cases) {
      const Rgba8Image src = noise(c.sw, c.sh, c.dw * 7 + c.sh);
      Rgba8Image got = Rgba8Image::blank(c.dw, c.dh);
      auto r = thread_resampler().resample_region(src.pixels, c.sw, c.sh, c.region, got.pixels, c.dw, c.dh, f);
      ASSERT_TRUE(r) << r.error();
      const auto wx = reference_region_weights(f, c.sw, c.region.left, c.region.width, c.dw);
      const auto wy = reference_region_weights(f, c.sh, c.region.top, c.region.height, c.dh);
      int worst = 0;
      for (std::uint32_t j = 0; j < c.dh; ++j)
        for (std::uint32_t i = 0; i < c.dw; ++i)
          for (int ch = 0; ch < 4; ++ch) {
            // Sums over both axes at once with the product of the two weights, which equals two
            // passes. It is slow, but the images are at most 40 pixels wide.
            double v = 0;
            for (std::uint32_t y = 0; y < c.sh; ++y)
              for (std::uint32_t x = 0; x < c.sw; ++x)
                v += wy[j][y] * wx[i][x] * src.pixels[(std::size_t(y) * c.sw + x) * 4 + ch];
            const int expected = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
            worst = std::max(worst, std::abs(expected - got.pixels[(std::size_t(j) * c.dw + i) * 4 + ch]));
          }
      EXPECT_LE(worst, 1) << "filter " << int(f) << " region " << c.region.left << "," << c.region.top;
    }
  }
}

TEST(Resampler, RefusesRegionsOutsideTheSourceOrNotFinite) {
  // Both buffers have the full size for their images, so the region is the one thing left to
  // refuse.
  std::vector<std::uint8_t> src(10 * 10 * 4, 9), dst(4 * 4 * 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The cases begin before the source, end past it (6 + 5 against 10), are empty or negative, or
  // are not finite. Comparisons with NaN are false, so a test like left < 0 would let it through;
  // the bounds have to be checked in a way that NaN fails.
  for (Resampler::Region bad :
       {Resampler::Region{-0.5, 0, 5, 5}, Resampler::Region{6, 0, 5, 5}, Resampler::Region{0, 0, 0, 5},
        Resampler::Region{0, 2, 5, -1}, Resampler::Region{nan, 0, 5, 5}, Resampler::Region{0, 0, 5, nan},
        Resampler::Region{0, 0, std::numeric_limits<double>::infinity(), 5}}) {
    auto r = thread_resampler().resample_region(src, 10, 10, bad, dst, 4, 4, ResampleFilter::Triangle);
    ASSERT_FALSE(r) << bad.left << " " << bad.width;
    EXPECT_TRUE(r.error().starts_with("source region ")) << r.error();
  }
}

// Every source row pushed, every ready output row taken after each push.
Rgba8Image run_by_rows(const Rgba8Image& src, std::uint32_t dw, std::uint32_t dh, ResampleFilter f,
                       RowResampler& rows) {
  Rgba8Image out = Rgba8Image::blank(dw, dh);
  // start is called on the object passed in, which may have finished another job before.
  auto started = rows.start(src.width, src.height, dw, dh, f);
  EXPECT_TRUE(started) << started.error();
  std::uint32_t made = 0;
  const std::size_t row_bytes = std::size_t{dw} * 4;
  // One pushed row can complete several output rows when enlarging, so rows are taken until none
  // is ready. Leaving one behind would make the next push fail.
  auto drain = [&] {
    while (const std::uint8_t* row = rows.take()) {
      EXPECT_LT(made, dh);
      // EXPECT_LT records a surplus row but carries on, so this return is what keeps the copy
      // below from writing past the end of out.
      if (made >= dh) return;
      // The row is copied before the next take or push, so nothing here depends on how long the
      // returned pointer stays valid.
      std::copy(row, row + row_bytes, out.pixels.begin() + std::ptrdiff_t(made * row_bytes));
      ++made;
    }
  };
  for (std::uint32_t y = 0; y < src.height; ++y) {
    EXPECT_TRUE(rows.push(src.pixels.data() + std::size_t{y} * src.width * 4));
    drain();
  }
  drain();
  // All output rows must have arrived once the last source row is in, and a further take gives
  // null.
  EXPECT_EQ(made, dh);
  EXPECT_EQ(rows.take(), nullptr);
  return out;
}

TEST(RowResampler, GivesTheWholeResamplersBytesRowByRow) {
  RowResampler rows;  // one for every case: a second start must forget the first
  std::vector<SizeCase> sizes(std::begin(kSizes), std::end(kSizes));
  // Near 1 (a camera file's half scale to a 2560 preview), and a strong reduction.
  sizes.push_back({300, 200, 256, 171});
  sizes.push_back({750, 500, 240, 160});
  for (ResampleFilter f : kFilters)
    for (const auto& c : sizes) {
      // Same seed formula as in the convolution test, so for the shared sizes both tests filter
      // the same images.
      const Rgba8Image src = noise(c.sw, c.sh, c.sw * 31 + c.dh);
      EXPECT_TRUE(run_by_rows(src, c.dw, c.dh, f, rows) == run(src, c.dw, c.dh, f))
          << int(f) << ": " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
    }
}

// The vector loops of every width against the plain ones, byte for byte:
// camera sizes, the filters' widest windows, sources narrower than a window,
// widths that leave every remainder of four pixels.
TEST(Resampler, EveryLoopGivesThePlainLoopsBytes) {
  std::vector<SizeCase> sizes(std::begin(kSizes), std::end(kSizes));
  for (const SizeCase& c : std::initializer_list<SizeCase>{{750, 500, 512, 341},
                                                           {750, 500, 341, 512},
                                                           {2000, 6, 64, 3},
                                                           {2, 3, 5, 7},
                                                           {3, 2, 1, 1},
                                                           {17, 5, 16, 5},
                                                           {40, 3, 13, 2},
                                                           {40, 3, 14, 2},
                                                           {40, 3, 15, 2},
                                                           {40, 3, 9, 2}})
    sizes.push_back(c);
  const ResampleLoops kinds[] = {ResampleLoops::Fastest, ResampleLoops::Width128};
  // The portable loops are the reference: the convolution test allows a difference of one level,
  // this one none.
  Resampler plain(ResampleLoops::Portable);
  // Each kind gets its own resampler of both sorts, built from the kind and found at the same
  // index, and kept through all sizes and filters.
  std::vector<Resampler> whole(std::begin(kinds), std::end(kinds));
  std::vector<RowResampler> by_rows(std::begin(kinds), std::end(kinds));
  for (ResampleFilter f : kFilters)
    for (const auto& c : sizes)
      for (AlphaMode alpha : {AlphaMode::Straight, AlphaMode::Premultiplied}) {
        const Rgba8Image src = noise(c.sw, c.sh, c.sw * 7 + c.dw);
        Rgba8Image want = Rgba8Image::blank(c.dw, c.dh), got = Rgba8Image::blank(c.dw, c.dh);
        ASSERT_TRUE(plain.resample(src.pixels, c.sw, c.sh, want.pixels, c.dw, c.dh, f, alpha));
        for (std::size_t i = 0; i < std::size(kinds); ++i) {
          ASSERT_TRUE(whole[i].resample(src.pixels, c.sw, c.sh, got.pixels, c.dw, c.dh, f, alpha));
          const std::string what =
              fmt::format("loops {}, filter {}: {}x{} -> {}x{}", int(kinds[i]), int(f), c.sw, c.sh, c.dw, c.dh);
          EXPECT_TRUE(got == want) << what;
          // RowResampler::start is given no alpha mode here, so its rows can be compared with the
          // straight result alone.
          if (alpha == AlphaMode::Straight) {
            EXPECT_TRUE(run_by_rows(src, c.dw, c.dh, f, by_rows[i]) == want) << "by rows, " << what;
          }
        }
      }
}

// A start like the last one keeps its windows; another size or filter
// makes new ones.
TEST(RowResampler, AStartOfTheSameSizesGivesTheSameBytesAsAFreshOne) {
  RowResampler rows;
  // The second case repeats the first, the third swaps the sides, and the fourth returns to sizes
  // that were used earlier but not last. Because the list ends with the sizes it begins with,
  // going to the next filter repeats the same start once (Hamming to Hamming) and then changes the
  // filter alone (Hamming to Lanczos3).
  const SizeCase cases[] = {{750, 500, 512, 341}, {750, 500, 512, 341}, {500, 750, 341, 512}, {750, 500, 512, 341}};
  for (ResampleFilter f : {ResampleFilter::Hamming, ResampleFilter::Hamming, ResampleFilter::Lanczos3})
    for (std::uint32_t i = 0; i < std::size(cases); ++i) {
      const SizeCase& c = cases[i];
      // The seed changes with the case, so source rows left over from the previous run would not
      // match even when the sizes do.
      const Rgba8Image src = noise(c.sw, c.sh, i + 1);
      RowResampler fresh;
      EXPECT_TRUE(run_by_rows(src, c.dw, c.dh, f, rows) == run_by_rows(src, c.dw, c.dh, f, fresh))
          << int(f) << " case " << i;
    }
}

TEST(RowResampler, RefusesARowWhileAnOutputRowWaitsAndEmptySides) {
  RowResampler rows;
  const Rgba8Image src = noise(6, 6, 3);
  // From 6 to 3 rows the scale is 2 and the triangle reaches 2 source rows to each side. Output
  // row 0 is centred at 1, so source rows 0 to 2 complete it.
  ASSERT_TRUE(rows.start(6, 6, 3, 3, ResampleFilter::Triangle));
  std::uint32_t pushed = 0;
  while (rows.push(src.pixels.data() + std::size_t{pushed} * 24)) ++pushed;
  // Refused before all six went in: the first output row is ready and holds its rows.
  EXPECT_LT(pushed, 6u);
  EXPECT_NE(rows.take(), nullptr);
  // The row that was refused is offered again and now goes in: a refused push has consumed
  // nothing, and taking the waiting row made room.
  EXPECT_TRUE(rows.push(src.pixels.data() + std::size_t{pushed} * 24));

  EXPECT_EQ(rows.start(0, 4, 2, 2, ResampleFilter::Hamming).error(), "empty source image 0x4");
  EXPECT_EQ(rows.start(4, 4, 2, 0, ResampleFilter::Hamming).error(), "empty destination image 2x0");
}

TEST(ResizeToFit, Sizes) {
  struct Case {
    std::uint32_t w, h, limit, nw, nh;
  } cases[] = {
      {6000, 4000, 1024, 1024, 683},
      {4000, 1, 256, 256, 1},
      {6000, 4000, 0, 1, 1},
      {300, 200, 300, 300, 200},
      {300, 200, 5000, 300, 200},
      {300, 200, 150, 150, 100},
      {200, 300, 150, 100, 150},
      {3, 1, 2, 2, 1},
      // Half away from zero: 5 × 0.5 = 2.5 gives 3.
      {10, 5, 5, 5, 3},
      {0, 0, 10, 1, 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(fit_size(k.w, k.h, k.limit), std::make_pair(k.nw, k.nh)) << k.w << "x" << k.h << " in " << k.limit;
}

TEST(ResizeToFit, AnImageThatFitsComesBackUntouched) {
  for (std::uint32_t limit : {300u, 5000u}) {
    Rgba8Image im = noise(300, 200, 9);
    const Rgba8Image copy = im;
    // The address is noted before the image is moved in. Finding the same address in the result
    // shows that the buffer was handed through and not copied.
    const std::uint8_t* buffer = im.pixels.data();
    auto out = resize_rgba_to_fit(std::move(im), limit);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixels.data(), buffer);
    EXPECT_EQ(*out, copy);
  }
}

TEST(ResizeToFit, ShrinksWithTheHammingFilter) {
  const Rgba8Image src = noise(300, 200, 4);
  // src is passed as a copy because the next check filters it again directly.
  auto out = resize_rgba_to_fit(src, 150);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width, 150u);
  EXPECT_EQ(out->height, 100u);
  EXPECT_EQ(*out, run(src, 150, 100, ResampleFilter::Hamming));
}

TEST(ResizeToFit, AShortBufferFailsWithTheResizeText) {
  // One byte less than 20 × 10 × 4. The limit of 5 is below the width, so a resize is really
  // attempted and the buffer check is reached.
  Rgba8Image im{20, 10, PixelBuffer(20 * 10 * 4 - 1)};
  auto out = resize_rgba_to_fit(std::move(im), 5);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "decode: resize: source buffer of 799 bytes is too small for 20x10");
}

TEST(ResizeToFit, BandsOnlyForLargeResultsAndNeverThinnerThanTheirMinimum) {
  struct Case {
    std::uint64_t pixels;
    std::uint32_t rows;
    // The last two numbers are the workers available and the bands expected. 1707 rows would allow
    // 13 bands of 128, so the 8 workers decide; 300 rows allow 2, so the height decides.
    unsigned workers, bands;
  } const cases[] = {
      {2560ull * 1707, 1707, 8, 8},  // a screen-sized preview: every worker
      {2560ull * 1707, 1707, 1, 1},  // one processor
      {1024ull * 683, 683, 8, 1},    // a thumbnail stays one pass
      {20000ull * 300, 300, 8, 2},   // a wide panorama: bands of at least 128 rows
      {20000ull * 100, 100, 8, 1},
  };
  for (const auto& k : cases)
    EXPECT_EQ(resize_bands(k.pixels, k.rows, k.workers), k.bands) << k.pixels << " px, " << k.rows << " rows";
}

TEST(ResizeToFit, BandsOnThreadsMatchTheSinglePassWithinOneLevel) {
  // Sizes whose bands start at fractional source rows, upright and wide.
  struct Case {
    std::uint32_t w, h, limit;
  } const cases[] = {{3001, 2003, 2560}, {1203, 3001, 1700}, {4000, 1500, 1999}};
  Threads threads;
  // The same eight workers that the band count below is computed with.
  const DecodeEnv env{nullptr, 8, nullptr, &threads};
  for (const auto& k : cases) {
    const Rgba8Image src = noise(k.w, k.h, k.w);
    // Without an env the resize runs as a single pass, which serves as the reference here.
    auto single = resize_rgba_to_fit(src, k.limit);
    auto banded = resize_rgba_to_fit(src, k.limit, env);
    ASSERT_TRUE(single && banded);
    ASSERT_EQ(banded->width, single->width);
    ASSERT_EQ(banded->height, single->height);
    // Makes sure the case really is split; with one band the comparison would prove nothing.
    ASSERT_GT(resize_bands(std::uint64_t{banded->width} * banded->height, banded->height, 8), 1u);
    int worst = 0;
    std::size_t differing = 0;
    for (std::size_t i = 0; i < single->pixels.size(); ++i) {
      const int d = std::abs(int(single->pixels[i]) - int(banded->pixels[i]));
      worst = std::max(worst, d);
      differing += d != 0;
    }
    EXPECT_LE(worst, 1) << k.w << "x" << k.h;
    // Besides the limit of one level, fewer than one byte in a thousand may differ at all. For
    // 2560 × 1709 that is under 17,500 of some 17.5 million bytes, room for rare rounding
    // differences but not for a visible seam.
    EXPECT_LT(differing, single->pixels.size() / 1000) << k.w << "x" << k.h;
  }
}

TEST(ResizeToFit, BandsFailWithTheResizeTextAndLeaveAFittingImageUntouched) {
  Threads threads;
  const DecodeEnv env{nullptr, 8, nullptr, &threads};
  // The result would be 2560 × 1707, a size that eight workers split into bands, so the length
  // check has to hold on that path too and give the same text as the single pass.
  Rgba8Image short_buffer{3000, 2000, PixelBuffer(3000 * 2000 * 4 - 1)};
  auto out = resize_rgba_to_fit(std::move(short_buffer), 2560, env);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().display(), "decode: resize: source buffer of 23999999 bytes is too small for 3000x2000");
  Rgba8Image fits = noise(300, 200, 2);
  const std::uint8_t* buffer = fits.pixels.data();
  // The image is within the limit, so threads or not, it must come back in its own buffer.
  auto same = resize_rgba_to_fit(std::move(fits), 2560, env);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->pixels.data(), buffer);
}

}  // namespace
}  // namespace marlun::decode
