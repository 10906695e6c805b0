#include "decode/io/heif_image.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "decode/hdr/hdr_image.hpp"
#include "decode/io/image_codec.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/source_reader.hpp"

namespace marlun::decode {

namespace {

constexpr CodecLimits kLimits{};

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct OptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};

// heif_init loads the codec plugins once; never undone, as workers may decode
// until the process ends.
void init_libheif() {
  static const bool done = [] {
    heif_init(nullptr);
    return true;
  }();
  (void)done;
}

ThumbError heif_failure(const heif_error& e) {
  std::string text = "HEIF: ";
  text += e.message != nullptr && *e.message != '\0' ? e.message : "decoding failed";
  switch (e.code) {
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
      return ThumbError::unsupported(std::move(text));
    default:
      return ThumbError::decode(std::move(text));
  }
}

std::optional<std::vector<std::uint8_t>> icc_of(const heif_image_handle* handle) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
  if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC) return std::nullopt;
  const std::size_t size = heif_image_handle_get_raw_color_profile_size(handle);
  if (size == 0 || size > (std::size_t{4} << 20)) return std::nullopt;
  std::vector<std::uint8_t> icc(size);
  if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok) return std::nullopt;
  return icc;
}

// A still whose samples carry light beyond SDR's white: PQ (absolute, up to
// 10,000 cd/m²) or HLG (relative), as cameras' HDR stills (Canon's .HIF) are.
enum class HeifHdr : std::uint8_t { None, Pq, Hlg };

struct HeifHdrSignal {
  HeifHdr curve = HeifHdr::None;
  bool wide_primaries = false;  // BT.2020, turned into BT.709's
};

HeifHdrSignal heif_hdr_signal(const heif_image_handle* handle) {
  if (heif_image_handle_get_luma_bits_per_pixel(handle) <= 8) return {};
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || nclx == nullptr) return {};
  HeifHdrSignal out;
  if (nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_PQ)
    out.curve = HeifHdr::Pq;
  else if (nclx->transfer_characteristics == heif_transfer_characteristic_ITU_R_BT_2100_0_HLG)
    out.curve = HeifHdr::Hlg;
  out.wide_primaries = nclx->color_primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
  heif_nclx_color_profile_free(nclx);
  return out;
}

// The reference white of BT.2408 is 1.0: 203 cd/m² of PQ, 75 % of HLG's signal.
constexpr double kPqReferenceWhite = 203.0;
constexpr double kHlgReferenceWhite = 0.2647;

double pq_signal_to_light(double e) {
  constexpr double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  constexpr double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1.0 / m2);
  const double nits = 10000.0 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1.0 / m1);
  return nits / kPqReferenceWhite;
}

double hlg_signal_to_light(double e) {
  constexpr double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  e = std::clamp(e, 0.0, 1.0);
  const double scene = e <= 0.5 ? e * e / 3.0 : (std::exp((e - c) / a) + b) / 12.0;
  return scene / kHlgReferenceWhite;
}

// Each code of the decoded samples as linear light, 1.0 the reference white.
std::vector<float> heif_light_of_codes(HeifHdr curve, int bits) {
  const std::size_t codes = std::size_t{1} << bits;
  std::vector<float> light(codes);
  const double top = static_cast<double>(codes - 1);
  for (std::size_t i = 0; i < codes; ++i) {
    const double e = static_cast<double>(i) / top;
    light[i] = static_cast<float>(curve == HeifHdr::Pq ? pq_signal_to_light(e) : hlg_signal_to_light(e));
  }
  return light;
}

// Linear RGB (and alpha from 0 to 1) of a row of R'G'B'(A) codes of `bits`,
// the BT.2020 primaries turned into BT.709's when the file has them.
void heif_codes_to_light(const std::uint16_t* codes, std::uint32_t width, std::size_t channels, int bits,
                         const std::vector<float>& light, bool wide, bool premultiplied, float* dst) {
  const auto top = static_cast<float>((1u << bits) - 1);
  for (std::uint32_t x = 0; x < width; ++x, codes += channels, dst += channels) {
    float r = light[codes[0]], g = light[codes[1]], b = light[codes[2]];
    if (wide) {
      const float r7 = 1.6605f * r - 0.5876f * g - 0.0728f * b;
      const float g7 = -0.1246f * r + 1.1329f * g - 0.0083f * b;
      const float b7 = -0.0182f * r - 0.1006f * g + 1.1187f * b;
      r = r7, g = g7, b = b7;
    }
    if (channels == 4) {
      const float a = static_cast<float>(codes[3]) / top;
      // The mapping lays straight colours over white.
      if (premultiplied && a > 0.0f) r /= a, g /= a, b /= a;
      dst[3] = a;
    }
    dst[0] = r, dst[1] = g, dst[2] = b;
  }
}

// `count` pixels of row y from column x as R'G'B'(A) codes of the deep
// picture's bits, each below 2^bits.
using DeepRows = std::function<void(std::uint32_t y, std::uint32_t x, std::uint32_t count, std::uint16_t* codes)>;

// libheif's interleaved little-endian RGB (its own conversion of the planes).
std::optional<DeepRows> interleaved_rows(const heif_image* image, std::uint32_t width, std::size_t channels,
                                         int& bits) {
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  bits = heif_image_get_bits_per_pixel_range(image, heif_channel_interleaved);
  if (plane == nullptr || bits <= 8 || bits > 16 || stride < 0 ||
      static_cast<std::size_t>(stride) < std::size_t{width} * channels * 2)
    return std::nullopt;
  const std::uint32_t mask = (1u << bits) - 1;
  return [plane, stride, channels, mask](std::uint32_t y, std::uint32_t x, std::uint32_t count, std::uint16_t* codes) {
    const std::uint8_t* src = plane + std::size_t(y) * static_cast<std::size_t>(stride) + std::size_t(x) * channels * 2;
    for (std::size_t k = 0; k < std::size_t{count} * channels; ++k, src += 2)
      codes[k] = static_cast<std::uint16_t>((std::uint32_t(src[0]) | std::uint32_t(src[1]) << 8) & mask);
  };
}

// One plane of libheif's picture and how its samples are read.
struct DeepPlane {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0, height = 0;
  int bits = 0;
  std::uint32_t at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = data + std::size_t(y) * stride;
    if (bits <= 8) return p[x];
    std::uint16_t v = 0;
    std::memcpy(&v, p + std::size_t(x) * 2, 2);
    return v & ((1u << bits) - 1);
  }
};

std::optional<DeepPlane> deep_plane(const heif_image* image, heif_channel channel, std::uint32_t width,
                                    std::uint32_t height) {
  int stride = 0;
  const std::uint8_t* data = heif_image_get_plane_readonly(image, channel, &stride);
  const int bits = heif_image_get_bits_per_pixel_range(image, channel);
  if (data == nullptr || stride < 0 || bits <= 0 || bits > 16 ||
      heif_image_get_width(image, channel) != static_cast<int>(width) ||
      heif_image_get_height(image, channel) != static_cast<int>(height) ||
      static_cast<std::size_t>(stride) < std::size_t{width} * (bits > 8 ? 2 : 1))
    return std::nullopt;
  return DeepPlane{data, static_cast<std::size_t>(stride), width, height, bits};
}

// The decoded deep picture as libheif gives it when asked for no colour
// space of its own: R, G and B planes of one depth (it turns the decoder's
// YCbCr into them, tile by tile for a grid), read a row at a time, so no
// further copy of the whole picture is held. Asked for interleaved 8-bit
// RGB instead, libheif holds two 8-bit copies beside those planes (a
// camera's 50-megapixel 10-bit still: 593 MB at the decode's peak, against
// 496 read from the planes). None when the planes are not of that kind.
std::optional<DeepRows> native_rows(const heif_image* image, std::uint32_t width, std::uint32_t height, bool alpha,
                                    int& bits) {
  if (heif_image_get_colorspace(image) != heif_colorspace_RGB || heif_image_get_chroma_format(image) != heif_chroma_444)
    return std::nullopt;
  std::array<std::optional<DeepPlane>, 4> planes{deep_plane(image, heif_channel_R, width, height),
                                                 deep_plane(image, heif_channel_G, width, height),
                                                 deep_plane(image, heif_channel_B, width, height), std::nullopt};
  if (alpha) planes[3] = deep_plane(image, heif_channel_Alpha, width, height);
  for (std::size_t k = 0; k < (alpha ? 4u : 3u); ++k)
    if (!planes[k] || planes[k]->bits != planes[0]->bits || planes[k]->bits <= 8) return std::nullopt;
  bits = planes[0]->bits;
  const std::size_t channels = alpha ? 4 : 3;
  return [planes, channels](std::uint32_t y, std::uint32_t x0, std::uint32_t count, std::uint16_t* codes) {
    for (std::uint32_t x = x0; x < x0 + count; ++x)
      for (std::size_t k = 0; k < channels; ++k) *codes++ = static_cast<std::uint16_t>(planes[k]->at(x, y));
  };
}

// The rows of a picture `factor` times smaller each way: each code the mean
// of its block of the source (the last blocks of a side that does not divide
// hold fewer), so a preview never needs the full-size 8-bit copy beside
// libheif's planes.
DeepRows reduced_rows(DeepRows source, std::uint32_t width, std::uint32_t height, std::size_t channels,
                      std::uint32_t factor) {
  return [source = std::move(source), width, height, channels, factor](std::uint32_t y, std::uint32_t x0,
                                                                       std::uint32_t count, std::uint16_t* codes) {
    const std::uint32_t sx0 = x0 * factor, sx1 = std::min(width, (x0 + count) * factor);
    const std::uint32_t sy0 = y * factor, sy1 = std::min(height, sy0 + factor);
    std::vector<std::uint32_t> sums(std::size_t{count} * channels, 0);
    std::vector<std::uint16_t> row(std::size_t{sx1 - sx0} * channels);
    for (std::uint32_t sy = sy0; sy < sy1; ++sy) {
      source(sy, sx0, sx1 - sx0, row.data());
      for (std::uint32_t sx = sx0; sx < sx1; ++sx)
        for (std::size_t k = 0; k < channels; ++k)
          sums[std::size_t((sx - sx0) / factor) * channels + k] += row[std::size_t(sx - sx0) * channels + k];
    }
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t bx0 = (x0 + i) * factor, bx1 = std::min(width, bx0 + factor);
      const std::uint32_t n = (bx1 - bx0) * (sy1 - sy0);
      for (std::size_t k = 0; k < channels; ++k)
        codes[std::size_t(i) * channels + k] =
            static_cast<std::uint16_t>((sums[std::size_t(i) * channels + k] + n / 2) / n);
    }
  };
}

// The decoded deep picture tone-mapped as the other HDR sources are: one
// exposure from a sample of the whole picture, then a row at a time, so no
// float copy of the whole picture is held.
HeifPicture tone_map_heif(const DeepRows& rows, int bits, std::uint32_t width, std::uint32_t height, bool alpha,
                          bool premultiplied, const HeifHdrSignal& signal) {
  const std::size_t channels = alpha ? 4 : 3;
  const std::vector<float> light = heif_light_of_codes(signal.curve, bits);

  constexpr std::uint64_t kSamples = 262'144;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  const std::uint64_t step = pixels > kSamples ? pixels / kSamples : 1;
  std::vector<float> samples;
  samples.reserve(static_cast<std::size_t>(pixels / step + 1) * channels);
  std::vector<float> one(channels);
  std::vector<std::uint16_t> codes(std::size_t{width} * channels);
  for (std::uint64_t i = 0; i < pixels; i += step) {
    const auto y = static_cast<std::uint32_t>(i / width), x = static_cast<std::uint32_t>(i % width);
    rows(y, x, 1, codes.data());
    heif_codes_to_light(codes.data(), 1, channels, bits, light, signal.wide_primaries, premultiplied, one.data());
    samples.insert(samples.end(), one.begin(), one.end());
  }
  const HdrExposure exposure = hdr_exposure(samples, static_cast<unsigned>(channels), samples.size() / channels);
  const SrgbTable table = build_srgb_table();

  HeifPicture out{Rgba8Image::unfilled(width, height), std::nullopt};
  std::vector<float> row(std::size_t{width} * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    rows(y, 0, width, codes.data());
    heif_codes_to_light(codes.data(), width, channels, bits, light, signal.wide_primaries, premultiplied, row.data());
    tone_map_hdr_pixels(
        row, static_cast<unsigned>(channels),
        std::span(out.image.pixels.data() + std::size_t(y) * out.image.stride(), std::size_t{width} * 4), exposure,
        table);
  }
  return out;
}

// Transparency over white, as every picture of the program is shown.
void lay_over_white(Rgba8Image& image, bool premultiplied) {
  if (!premultiplied) {
    composite_over_white(image.pixels);
    return;
  }
  std::uint8_t* p = image.pixels.data();
  for (std::uint64_t i = 0; i < std::uint64_t{image.width} * image.height; ++i, p += 4)
    for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, p[c] + (255u - p[3])));
}

}  // namespace

std::uint64_t heif_decode_estimate(std::uint32_t width, std::uint32_t height, int luma_bits, int chroma_bits,
                                   bool alpha, bool from_planes, std::uint64_t picture_pixels) {
  // Unknown depths count as deep ones.
  const bool deep = luma_bits > 8 || chroma_bits > 8 || luma_bits <= 0 || chroma_bits <= 0;
  const std::uint64_t sample = deep ? 2 : 1;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  // The alpha plane is decoded and copied as the others are, and comes out as a fourth channel.
  const std::uint64_t alpha_bytes = alpha ? 2 * sample + 1 : 0;
  if (deep && from_planes) {
    // The planes and the decoder's picture, then the picture made of them.
    const std::uint64_t made = picture_pixels != 0 && picture_pixels < pixels ? picture_pixels : pixels;
    return pixels * (6 + alpha_bytes) + made * 4;
  }
  return pixels * ((deep ? 15 : 10) + alpha_bytes);
}

ThumbResult<HeifPicture> decode_heif_bytes(std::span<const std::uint8_t> bytes, std::uint32_t fit_within) {
  init_libheif();
  if (bytes.size() < 12) return thumb_fail(ThumbError::corrupt("HEIF: file too short"));
  std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
  if (!ctx) return thumb_fail(ThumbError::decode("HEIF: out of memory"));
  heif_context_set_max_decoding_threads(ctx.get(), 0);
  heif_context_set_maximum_image_size_limit(ctx.get(), static_cast<int>(kLimits.max_width));
  if (auto e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr);
      e.code != heif_error_Ok)
    return thumb_fail(heif_failure(e));
  heif_image_handle* raw_handle = nullptr;
  if (auto e = heif_context_get_primary_image_handle(ctx.get(), &raw_handle); e.code != heif_error_Ok)
    return thumb_fail(heif_failure(e));
  std::unique_ptr<heif_image_handle, HandleFree> handle(raw_handle);

  // The size after the file's transformations, which is what comes out.
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  if (w <= 0 || h <= 0) return thumb_fail(ThumbError::corrupt("HEIF: image has no size"));
  const auto width = static_cast<std::uint32_t>(w), height = static_cast<std::uint32_t>(h);
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (width > kLimits.max_width || height > kLimits.max_height || pixels > kLimits.max_pixels)
    return thumb_fail(
        ThumbError::decode(fmt::format("image: {}x{} is larger than {} pixels", width, height, kLimits.max_pixels)));
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
  const int luma_bits = heif_image_handle_get_luma_bits_per_pixel(handle.get());
  const int chroma_bits = heif_image_handle_get_chroma_bits_per_pixel(handle.get());
  const bool premultiplied = heif_image_handle_is_premultiplied_alpha(handle.get()) != 0;
  const HeifHdrSignal hdr = heif_hdr_signal(handle.get());
  const bool light = hdr.curve != HeifHdr::None;
  const bool from_planes = luma_bits > 8 && chroma_bits > 0;
  // Read from the planes, a picture wanted smaller is made smaller by a whole
  // factor that keeps its longer side at least that long.
  const std::uint32_t longer = std::max(width, height);
  const std::uint32_t factor = from_planes && fit_within != 0 ? std::max(1u, longer / fit_within) : 1u;
  const std::uint32_t made_w = (width + factor - 1) / factor, made_h = (height + factor - 1) / factor;
  const std::uint64_t estimate =
      heif_decode_estimate(width, height, luma_bits, chroma_bits, alpha, from_planes, std::uint64_t{made_w} * made_h) +
      bytes.size();
  if (estimate > kLimits.max_estimate)
    return thumb_fail(
        ThumbError::decode(fmt::format("image: {}x{} needs ~{} MB to decode", width, height, estimate >> 20)));
  LargeDecodeSlot slot(estimate);
  // From now on the slot counts the picture, for as long as it lives.
  const auto keep_slot = [&slot](HeifPicture& picture) {
    slot.recount(picture.image.pixels.size());
    picture.image.hold = DecodeHold(std::move(slot));
  };

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return thumb_fail(ThumbError::decode("HEIF: out of memory"));
  // PQ and HLG samples are light levels, not display values: they are read
  // whole and tone-mapped; every other deep still is cut to 8 bits.
  options->convert_hdr_to_8bit = light ? 0 : 1;
  heif_image* raw_image = nullptr;
  // Deep stills are read from libheif's planes, a row at a time; only planes
  // of a kind not read here go through its conversion to interleaved RGB.
  if (from_planes) {
    if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_undefined, heif_chroma_undefined,
                                   options.get());
        e.code != heif_error_Ok)
      return thumb_fail(heif_failure(e));
    std::unique_ptr<heif_image, ImageFree> image(raw_image);
    raw_image = nullptr;
    int bits = 0;
    if (std::optional<DeepRows> rows = native_rows(image.get(), width, height, alpha, bits)) {
      if (factor > 1) rows = reduced_rows(std::move(*rows), width, height, alpha ? 4 : 3, factor);
      if (light) {
        HeifPicture mapped = tone_map_heif(*rows, bits, made_w, made_h, alpha, premultiplied, hdr);
        rows.reset();
        image.reset();
        keep_slot(mapped);
        return mapped;
      }
      HeifPicture out{Rgba8Image::unfilled(made_w, made_h), icc_of(handle.get())};
      const std::size_t channels = alpha ? 4 : 3;
      const std::uint32_t top = (1u << bits) - 1;
      std::vector<std::uint16_t> codes(std::size_t{made_w} * channels);
      for (std::uint32_t y = 0; y < made_h; ++y) {
        (*rows)(y, 0, made_w, codes.data());
        std::uint8_t* dst = out.image.pixels.data() + std::size_t(y) * out.image.stride();
        const std::uint16_t* c = codes.data();
        for (std::uint32_t x = 0; x < made_w; ++x, c += channels, dst += 4) {
          for (std::size_t k = 0; k < 3; ++k) dst[k] = static_cast<std::uint8_t>((c[k] * 255u + top / 2) / top);
          dst[3] = alpha ? static_cast<std::uint8_t>((c[3] * 255u + top / 2) / top) : 255;
        }
      }
      rows.reset();
      image.reset();
      if (alpha) lay_over_white(out.image, premultiplied);
      keep_slot(out);
      return out;
    }
    image.reset();
    // libheif's conversion holds what it holds for any deep still.
    slot.recount(heif_decode_estimate(width, height, luma_bits, chroma_bits, alpha) + bytes.size());
  }
  const heif_chroma chroma = light ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                   : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, chroma, options.get());
      e.code != heif_error_Ok)
    return thumb_fail(heif_failure(e));
  std::unique_ptr<heif_image, ImageFree> image(raw_image);
  if (light) {
    int bits = 0;
    std::optional<DeepRows> rows;
    if (heif_image_get_primary_width(image.get()) == w && heif_image_get_primary_height(image.get()) == h)
      rows = interleaved_rows(image.get(), width, alpha ? 4 : 3, bits);
    if (!rows) return thumb_fail(ThumbError::decode("HEIF: decoder returned no deep RGB image"));
    HeifPicture mapped = tone_map_heif(*rows, bits, width, height, alpha, premultiplied, hdr);
    rows.reset();
    image.reset();
    keep_slot(mapped);
    return mapped;
  }
  int stride = 0;
  const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  const int out_w = heif_image_get_primary_width(image.get());
  const int out_h = heif_image_get_primary_height(image.get());
  if (plane == nullptr || out_w != w || out_h != h ||
      heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
    return thumb_fail(ThumbError::decode("HEIF: decoder returned no 8-bit RGB image"));
  const std::size_t channels = alpha ? 4 : 3;
  if (stride < 0 || static_cast<std::size_t>(stride) < std::size_t{width} * channels)
    return thumb_fail(ThumbError::decode("HEIF: decoder returned no 8-bit RGB image"));

  HeifPicture out{Rgba8Image::unfilled(width, height), icc_of(handle.get())};
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* src = plane + std::size_t(y) * static_cast<std::size_t>(stride);
    std::uint8_t* dst = out.image.pixels.data() + std::size_t(y) * out.image.stride();
    if (alpha) {
      std::copy_n(src, std::size_t{width} * 4, dst);
      continue;
    }
    for (std::uint32_t x = 0; x < width; ++x, src += 3, dst += 4) {
      dst[0] = src[0];
      dst[1] = src[1];
      dst[2] = src[2];
      dst[3] = 255;
    }
  }
  image.reset();
  if (alpha) lay_over_white(out.image, premultiplied);
  keep_slot(out);
  return out;
}

ThumbResult<HeifPicture> decode_heif_file(const std::filesystem::path& path, const DecodeEnv& env,
                                          std::uint32_t fit_within) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  const std::uint64_t size = reader->file_size();
  if (size > kMaxHeifFileBytes) return thumb_fail(ThumbError::unsupported("HEIF: file size"));
  auto bytes = read_embedded_jpeg(*reader, 0, size);
  if (!bytes) return thumb_fail(bytes.error());
  return decode_heif_bytes(*bytes, fit_within);
}

}  // namespace marlun::decode
