/*
 * Turns an HDR file into 8-bit RGBA in two stages: a guarded decode to linear floats, then a
 * global tone map. The size and memory checks rely on figures the decoder gives in advance, so an
 * oversized image is refused before decode() is called. The tone map derives one exposure from a
 * sample of the whole image, then applies it band by band on workers. The bands only read that
 * exposure and the lookup table, so their number cannot change the result.
 */
#include "decode/hdr/hdr_image.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "decode/hdr/hdr_codec.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/scoped_workers.hpp"
#include "decode/io/srgb_table.hpp"

namespace marlun::decode {

namespace {

// Lower bound on the sample count for larger images. The step rounds down, so 1,000,000 pixels
// give step 3 and 333,334 samples, and the count stays below twice this value.
constexpr std::uint64_t kSampleTarget = 262'144;

// Only finite positive light counts; the rest is black.
float light(float v) { return std::isfinite(v) && v > 0.0f ? v : 0.0f; }

float luminance(float r, float g, float b) { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }

void map_rows(std::span<const float> in, unsigned channels, std::span<std::uint8_t> out, const HdrExposure& e,
              const SrgbTable& table) {
  const std::size_t n = out.size() / 4;
  for (std::size_t i = 0; i < n; ++i) {
    const float* p = in.data() + i * channels;
    float r = light(p[0]) * e.key, g = light(p[1]) * e.key, b = light(p[2]) * e.key;
    const float y = luminance(r, g, b);
    // Extended Reinhard: with a white point of 4, inv_white_sq is 1/16 and y = 4 gives s = 1.25 /
    // 5 = 0.25, so white lands exactly on 1. One factor for all three channels keeps their ratios.
    const float s = y > 0.0f ? (1.0f + y * e.inv_white_sq) / (1.0f + y) : 0.0f;
    r *= s;
    g *= s;
    b *= s;
    // Blending is done in linear light, so it has to come before the sRGB lookup. A NaN alpha
    // counts as opaque.
    if (channels == 4) {
      // Laid over white.
      const float a = std::isnan(p[3]) ? 1.0f : std::clamp(p[3], 0.0f, 1.0f);
      r = r * a + (1.0f - a);
      g = g * a + (1.0f - a);
      b = b * a + (1.0f - a);
    }
    std::uint8_t* o = out.data() + i * 4;
    o[0] = srgb_table_lookup(table, r);
    o[1] = srgb_table_lookup(table, g);
    o[2] = srgb_table_lookup(table, b);
    o[3] = 255;
  }
}

}  // namespace

void tone_map_hdr_pixels(std::span<const float> in, unsigned channels, std::span<std::uint8_t> out,
                         const HdrExposure& exposure, const SrgbTable& table) {
  map_rows(in, channels, out, exposure, table);
}

// A 4000x3000 float RGB image has 144,000,000 decoded bytes, so the estimate is 288,000,000 +
// 48,000,000 = 336,000,000. It saturates because the caller compares it with a maximum, which a
// wrapped sum could slip under.
std::uint64_t hdr_decode_estimate(std::uint64_t decoded_bytes, std::uint32_t width, std::uint32_t height) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t bytes = decoded_bytes >= (std::uint64_t{1} << 63) ? kMax : decoded_bytes;
  std::uint64_t twice = 0, pixels4 = 0, sum = 0;
  if (__builtin_mul_overflow(bytes, std::uint64_t{2}, &twice) ||
      __builtin_mul_overflow(std::uint64_t(width) * height, std::uint64_t{4}, &pixels4) ||
      __builtin_add_overflow(twice, pixels4, &sum))
    return kMax;
  return sum;
}

HdrExposure hdr_exposure(std::span<const float> pixels, unsigned channels, std::uint64_t count) {
  const std::uint64_t step = count >= kSampleTarget ? count / kSampleTarget : 1;
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(count / step + 1));
  double log_sum = 0.0;
  for (std::uint64_t i = 0; i < count; i += step) {
    const float* p = pixels.data() + i * channels;
    const float y = luminance(light(p[0]), light(p[1]), light(p[2]));
    samples.push_back(y);
    // The offset keeps the logarithm finite for black pixels. A fully black image averages 0.0001,
    // and the clamp below brings its key of 1800 down to 64.
    log_sum += std::log(double(y) + 0.0001);
  }
  HdrExposure e;
  if (samples.empty()) return e;
  const double average = std::exp(log_sum / double(samples.size()));
  e.key = std::clamp(static_cast<float>(0.18 / std::max(average, 0.000001)), 0.015625f, 64.0f);
  // 1001 samples give k = 995. nth_element puts the right value at that index without a full sort,
  // but it reorders the samples.
  const auto k = static_cast<std::size_t>(static_cast<float>(samples.size() - 1) * 0.995f);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(k), samples.end());
  // Scaled by the key because map_rows works on exposed values. When white is held at 1,
  // inv_white_sq is 1 and the curve becomes the identity, so an image without strong highlights is
  // only scaled.
  const float white = std::max(samples[k] * e.key, 1.0f);
  e.inv_white_sq = 1.0f / (white * white);
  return e;
}

Rgba8Image tone_map_hdr(std::span<const float> pixels, unsigned channels, std::uint32_t width, std::uint32_t height,
                        const DecodeEnv& env) {
  Rgba8Image out = Rgba8Image::blank(width, height);
  const std::uint64_t count = std::uint64_t(width) * height;
  if (count == 0) return out;
  const HdrExposure exposure = hdr_exposure(pixels, channels, count);
  const SrgbTable table = build_srgb_table();

  const unsigned threads = parallel_workers(env);
  // Rounded up, so the last band may be shorter and there may be fewer bands than threads: 5 rows
  // on 4 threads make 2 rows a band and 3 bands. The division needs threads to be at least 1.
  const std::uint32_t rows_per_band = std::max<std::uint32_t>(1, (height + threads - 1) / threads);
  const std::size_t out_chunk = std::size_t(rows_per_band) * width * 4;
  const std::size_t in_chunk = std::size_t(rows_per_band) * width * channels;
  const unsigned bands = (height + rows_per_band - 1) / rows_per_band;
  auto results = run_scoped_workers(env, bands, [&](unsigned k) {
    const std::size_t start = std::size_t(k) * out_chunk;
    const std::size_t len = std::min(out_chunk, out.pixels.size() - start);
    // The input span runs on to the end of the image; map_rows takes its pixel count from the
    // output span, which is cut to the band. Bands write separate rows, so they need no lock.
    map_rows(pixels.subspan(std::size_t(k) * in_chunk), channels, std::span(out.pixels).subspan(start, len), exposure,
             table);
    return true;
  });
  (void)results;
  return out;
}

ThumbResult<Rgba8Image> decode_hdr_image(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = HdrImageReader::open(path);
  if (!reader) return thumb_fail(reader.error());
  reader->set_limits(HdrLimits{});
  auto decoder = reader->make_decoder();
  if (!decoder) return thumb_fail(decoder.error());
  const std::uint32_t w = (*decoder)->width(), h = (*decoder)->height();
  const std::uint64_t pixels = std::uint64_t(w) * h;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  if (pixels == 0 || pixels > kHdrMaxPixels) return thumb_fail(ThumbError::decode("HDR: bad image size " + size));
  const std::uint64_t estimate = hdr_decode_estimate((*decoder)->decoded_bytes(), w, h);
  // Float RGB costs 24 + 4 bytes a pixel here, so this limit is met at about 38.3 million pixels,
  // well before kHdrMaxPixels.
  if (estimate > kHdrMaxEstimate)
    return thumb_fail(
        ThumbError::decode("HDR: " + size + " needs ~" + std::to_string(estimate >> 20) + " MB to decode"));
  // Stays in scope until the function returns, so it spans the tone map as well as the decode.
  LargeDecodeSlot slot(estimate);
  auto image = (*decoder)->decode();
  // The decoder is finished with once the floats exist; what it owns is released before the output
  // image is allocated.
  decoder->reset();
  if (!image) return thumb_fail(image.error());
  return tone_map_hdr(image->pixels, image->channels, image->width, image->height, env);
}

}  // namespace marlun::decode
