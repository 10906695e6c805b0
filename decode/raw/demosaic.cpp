/*
 * Renders a raw mosaic by taking red, the mean of two greens, and blue from each 2×2 block.
 * demosaic_cfa first works out what is the same for the whole picture (area, matrix, white
 * balance, gain, levels, lookup table) and stores it in one Render, which the bands only read.
 * Each band runs render_rows on its own rows of the output, so the bands need no lock. The order
 * per pixel matters: black level, vignette, white balance with clipping, matrix and gain, then the
 * table.
 */
#include "decode/raw/demosaic.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "decode/io/scoped_workers.hpp"

namespace marlun::decode {
namespace {

using Mat3 = std::array<double, 9>;

// Row-major product a·b: applied to a column vector, it performs b first and then a.
Mat3 multiply(const Mat3& a, const Mat3& b) {
  Mat3 out{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += a[3 * r + k] * b[3 * k + c];
      out[3 * r + c] = s;
    }
  return out;
}

constexpr std::array<float, 9> kIdentity{1, 0, 0, 0, 1, 0, 0, 0, 1};

// Everything a band needs, computed once.
struct Render {
  // Borrowed, so the CfaImage has to outlive every band.
  const CfaImage* image;
  OutputArea area;
  std::array<float, 9> m;
  std::array<float, 3> wb;
  float gain;
  // Per 2×2 position: black level, and weights that pick red, green and blue.
  std::array<float, 4> black, range, wr, wg, wb_pick;
  bool vignette;
  // The optical centre in output pixels, and the squared distance from it to the farthest corner.
  // They are only set when vignette is true.
  double vcx = 0, vcy = 0, vnorm = 1;
  SrgbTable table;
};

// Vignette is a template parameter so that pictures without a correction skip the polynomial
// without a test per pixel. The caller's out points at the band's first row, while first_row
// counts from the top of the whole picture.
template <bool Vignette>
void render_rows(const Render& p, std::size_t first_row, std::size_t rows, std::uint8_t* out) {
  const CfaImage& im = *p.image;
  const std::size_t width = p.area.width;
  const float b0 = p.black[0], b1 = p.black[1], b2 = p.black[2], b3 = p.black[3];
  const float d0 = p.range[0], d1 = p.range[1], d2 = p.range[2], d3 = p.range[3];
  const float m0 = p.m[0], m1 = p.m[1], m2 = p.m[2], m3 = p.m[3], m4 = p.m[4], m5 = p.m[5], m6 = p.m[6], m7 = p.m[7],
              m8 = p.m[8];
  const float wbr = p.wb[0], wbg = p.wb[1], wbb = p.wb[2], gain = p.gain;
  // Linear values for a row of output pixels, then the table lookups.
  std::vector<float> lin(width * 3);
  for (std::size_t r = first_row; r < first_row + rows; ++r) {
    // Pattern position 0 is the active area's top-left sample. The crop origin is even and each
    // output row steps two samples, so row0[2 * c] stays at position 0 throughout.
    const std::size_t y0 = im.active_area.top + p.area.origin_y + 2 * r;
    const std::size_t x0 = im.active_area.left + p.area.origin_x;
    const std::uint16_t* row0 = im.samples.data() + y0 * im.width + x0;
    const std::uint16_t* row1 = row0 + im.width;
    float* l = lin.data();
    for (std::size_t c = 0; c < width; ++c) {
      // Scales black to 0 and white to 1. With black 512 and white 16383, a sample of 500 gives a
      // negative value and is raised to 0.
      const float v0 = std::max((static_cast<float>(row0[2 * c]) - b0) / d0, 0.0f);
      const float v1 = std::max((static_cast<float>(row0[2 * c + 1]) - b1) / d1, 0.0f);
      const float v2 = std::max((static_cast<float>(row1[2 * c]) - b2) / d2, 0.0f);
      const float v3 = std::max((static_cast<float>(row1[2 * c + 1]) - b3) / d3, 0.0f);
      // The weights are 0 or 1, so these sums are exactly the picked samples.
      float red = v0 * p.wr[0] + v1 * p.wr[1] + v2 * p.wr[2] + v3 * p.wr[3];
      // Two of the four positions are green, so the sum is halved to give their mean.
      float green = (v0 * p.wg[0] + v1 * p.wg[1] + v2 * p.wg[2] + v3 * p.wg[3]) * 0.5f;
      float blue = v0 * p.wb_pick[0] + v1 * p.wb_pick[1] + v2 * p.wb_pick[2] + v3 * p.wb_pick[3];
      if constexpr (Vignette) {
        // Uses the row within the whole picture, not within the band, so the correction runs on
        // smoothly across band edges. The 0.5 measures from the pixel's middle.
        const double dx = static_cast<double>(c) + 0.5 - p.vcx, dy = static_cast<double>(r) + 0.5 - p.vcy;
        const double t = (dx * dx + dy * dy) / p.vnorm;
        const RadialVignette& v = *im.vignette;
        // A polynomial in t, the squared radius: t is 0 at the optical centre and about 1 at the
        // farthest corner. The clamp keeps extreme coefficients from blacking out or blowing up
        // the edges.
        double g = 1 + t * (v.k0 + t * (v.k1 + t * (v.k2 + t * (v.k3 + t * v.k4))));
        const auto fg = static_cast<float>(std::clamp(g, 0.25, 8.0));
        red *= fg;
        green *= fg;
        blue *= fg;
      }
      // Clipping before the matrix keeps blown highlights neutral. All three channels stop at 1,
      // and since each matrix row sums to 1, (1, 1, 1) comes out as equal parts.
      red = std::min(red * wbr, 1.0f);
      green = std::min(green * wbg, 1.0f);
      blue = std::min(blue * wbb, 1.0f);
      l[3 * c] = (m0 * red + m1 * green + m2 * blue) * gain;
      l[3 * c + 1] = (m3 * red + m4 * green + m5 * blue) * gain;
      l[3 * c + 2] = (m6 * red + m7 * green + m8 * blue) * gain;
    }
    std::uint8_t* o = out + (r - first_row) * width * 4;
    for (std::size_t c = 0; c < width; ++c) {
      // Nothing clips the values after the matrix and gain, so the lookup receives some below 0
      // and some above 1.
      o[4 * c] = srgb_table_lookup(p.table, l[3 * c]);
      o[4 * c + 1] = srgb_table_lookup(p.table, l[3 * c + 1]);
      o[4 * c + 2] = srgb_table_lookup(p.table, l[3 * c + 2]);
      o[4 * c + 3] = 255;
    }
  }
}

}  // namespace

// Uses the default crop if it fits inside the active area and is at least 16×16, otherwise the
// whole active area. Halving drops an odd last row or column: 101 samples make 50 pixels.
OutputArea demosaic_output_area(const CfaImage& im) {
  const std::size_t active_h = im.active_area.bottom - im.active_area.top;
  const std::size_t active_w = im.active_area.right - im.active_area.left;
  OutputArea a;
  std::size_t used_w = active_w, used_h = active_h;
  if (im.default_crop) {
    // Converting a double beyond the size range is undefined, so huge values stop at 2^62.
    auto trunc = [](double v) -> std::size_t {
      // Written so that NaN as well as zero and negative values give 0.
      if (!(v > 0)) return 0;
      return v < 0x1p62 ? static_cast<std::size_t>(v) : std::size_t{1} << 62;
    };
    // Rounded down to even so the crop starts on a whole pattern block: an origin of 13.7 becomes
    // 12. An odd origin would swap the colours.
    const std::size_t ox = trunc(im.default_crop->origin_x) & ~std::size_t{1};
    const std::size_t oy = trunc(im.default_crop->origin_y) & ~std::size_t{1};
    const std::size_t cw = trunc(im.default_crop->crop_width), ch = trunc(im.default_crop->crop_height);
    // Sizes are compared as differences so huge values cannot wrap.
    if (ox <= active_w && cw <= active_w - ox && ch >= 16 && cw >= 16 && oy <= active_h && ch <= active_h - oy) {
      a.origin_x = ox;
      a.origin_y = oy;
      used_w = cw;
      used_h = ch;
    }
  }
  a.width = used_w / 2;
  a.height = used_h / 2;
  return a;
}

std::array<float, 9> rgb_from_camera(const std::optional<std::array<double, 9>>& color_matrix) {
  if (!color_matrix) return kIdentity;
  static constexpr Mat3 kSrgbToXyz{0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                                   0.072169, 0.019334, 0.119193, 0.950227};
  // The file's matrix takes XYZ to camera, so this product takes linear sRGB to camera. Its
  // inverse is what the renderer needs.
  Mat3 cam = multiply(*color_matrix, kSrgbToXyz);
  for (int r = 0; r < 3; ++r) {
    const double sum = cam[3 * r] + cam[3 * r + 1] + cam[3 * r + 2];
    // The negated comparison also catches a NaN sum. Dividing each row by its sum makes sRGB white
    // map to equal camera values, and the inverse then keeps that property.
    if (!(std::fabs(sum) >= 1e-9)) return kIdentity;
    for (int c = 0; c < 3; ++c) cam[3 * r + c] /= sum;
  }
  const Mat3& a = cam;
  const double c00 = a[4] * a[8] - a[5] * a[7], c01 = a[5] * a[6] - a[3] * a[8], c02 = a[3] * a[7] - a[4] * a[6];
  const double det = a[0] * c00 + a[1] * c01 + a[2] * c02;
  // An infinite entry turns into NaN in the division above and is caught here.
  if (!std::isfinite(det) || std::fabs(det) < 1e-9) return kIdentity;
  const Mat3 inv{c00 / det, (a[2] * a[7] - a[1] * a[8]) / det, (a[1] * a[5] - a[2] * a[4]) / det,
                 c01 / det, (a[0] * a[8] - a[2] * a[6]) / det, (a[2] * a[3] - a[0] * a[5]) / det,
                 c02 / det, (a[1] * a[6] - a[0] * a[7]) / det, (a[0] * a[4] - a[1] * a[3]) / det};
  std::array<float, 9> out{};
  for (int i = 0; i < 9; ++i) out[i] = static_cast<float>(inv[i]);
  return out;
}

// Every neutral value must be above 0. For (0.5, 2, 1) the inverses are (2, 0.5, 1) and the result
// is (4, 1, 2). With no multiplier below 1, a full-scale sample reaches the clipping point in each
// channel.
std::array<float, 3> white_balance_multipliers(const std::array<float, 3>& n) {
  std::array<float, 3> m{1.0f / n[0], 1.0f / n[1], 1.0f / n[2]};
  const float smallest = std::min({m[0], m[1], m[2]});
  for (float& v : m) v /= smallest;
  return m;
}

void apply_contrast_curve(SrgbTable& table) {
  constexpr float kTwoPi = 6.2831855f;
  for (auto& e : table) {
    const float x = static_cast<float>(e) / 255.0f;
    // The sine term is zero at 0, one half and 1, so black, middle grey and white stay put while
    // darks sink and lights rise: 64 becomes 48 and 191 becomes 207. A second call would add the
    // contrast again.
    const float y = x - 0.4f * std::sin(kTwoPi * x) / kTwoPi;
    e = static_cast<std::uint8_t>(std::clamp(y * 255.0f + 0.5f, 0.0f, 255.0f));
  }
}

BandPlan demosaic_bands(std::size_t output_height, unsigned workers) {
  const std::size_t threads = std::max(1u, workers);
  BandPlan plan;
  // Both divisions round up. Ten rows on 4 workers give 3 rows per band and 4 bands, the last with
  // 1 row; nine rows on 8 workers give only 5 bands of up to 2 rows.
  plan.rows_per_band = std::max<std::size_t>(1, (output_height + threads - 1) / threads);
  plan.bands = (output_height + plan.rows_per_band - 1) / plan.rows_per_band;
  return plan;
}

ThumbResult<Rgba8Image> demosaic_cfa(const CfaImage& im, const DecodeEnv& env) {
  const OutputArea area = demosaic_output_area(im);
  if (area.width == 0 || area.height == 0) return thumb_fail(ThumbError::corrupt("DNG: empty crop"));

  Render p;
  p.image = &im;
  p.area = area;
  p.m = rgb_from_camera(im.color_matrix);
  p.wb = white_balance_multipliers(im.as_shot_neutral);
  // The exposure is in stops, with 0.75 added for all files: an exposure of 0 gives a gain of
  // about 1.68.
  p.gain = std::pow(2.0f, im.baseline_exposure + 0.75f);
  for (int k = 0; k < 4; ++k) {
    p.black[k] = im.black_levels[k];
    // A divisor in render_rows, so the white level must lie above every black level.
    p.range[k] = im.white_level - im.black_levels[k];
    const std::uint8_t colour = im.cfa_pattern[k];
    p.wr[k] = colour == 0 ? 1.0f : 0.0f;
    p.wg[k] = colour == 1 ? 1.0f : 0.0f;
    p.wb_pick[k] = colour == 2 ? 1.0f : 0.0f;
  }
  p.vignette = im.vignette.has_value();
  if (p.vignette) {
    const double w = static_cast<double>(area.width), h = static_cast<double>(area.height);
    p.vcx = im.vignette->cx * w;
    p.vcy = im.vignette->cy * h;
    // The farther side in each direction gives the farthest corner. A 200×100 picture with a
    // central optical centre gives 100² + 50² = 12,500.
    const double dx = std::max(p.vcx, w - p.vcx), dy = std::max(p.vcy, h - p.vcy);
    p.vnorm = std::max(dx * dx + dy * dy, 1.0);
  }
  p.table = build_srgb_table();
  apply_contrast_curve(p.table);

  Rgba8Image out = Rgba8Image::blank(static_cast<std::uint32_t>(area.width), static_cast<std::uint32_t>(area.height));
  const BandPlan plan = demosaic_bands(area.height, parallel_workers(env));
  auto results = run_scoped_workers(env, static_cast<unsigned>(plan.bands), [&](unsigned k) {
    const std::size_t first = k * plan.rows_per_band;
    // The last band may be shorter, and without the minimum it would write past the end of the
    // picture.
    const std::size_t rows = std::min(plan.rows_per_band, area.height - first);
    std::uint8_t* dst = out.pixels.data() + first * area.width * 4;
    if (p.vignette)
      render_rows<true>(p, first, rows, dst);
    else
      render_rows<false>(p, first, rows, dst);
    return true;
  });
  // A band returns true when it finishes, so an empty result means its rows were not completely
  // drawn.
  for (const auto& r : results)
    if (!r) throw std::runtime_error("demosaic band failed");
  return out;
}

}  // namespace marlun::decode
