#include "decode/io/heif_image.hpp"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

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

}  // namespace

std::uint64_t heif_decode_estimate(std::uint32_t width, std::uint32_t height, int luma_bits, int chroma_bits,
                                   bool alpha) {
  // Unknown depths count as deep ones.
  const bool deep = luma_bits > 8 || chroma_bits > 8 || luma_bits <= 0 || chroma_bits <= 0;
  const std::uint64_t sample = deep ? 2 : 1;
  std::uint64_t per_pixel = deep ? 15 : 10;
  // The alpha plane is decoded and copied as the others are, and comes out as a fourth channel.
  if (alpha) per_pixel += 2 * sample + 1;
  return std::uint64_t{width} * height * per_pixel;
}

ThumbResult<HeifPicture> decode_heif_bytes(std::span<const std::uint8_t> bytes) {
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
  const std::uint64_t estimate =
      heif_decode_estimate(width, height, heif_image_handle_get_luma_bits_per_pixel(handle.get()),
                           heif_image_handle_get_chroma_bits_per_pixel(handle.get()), alpha) +
      bytes.size();
  if (estimate > kLimits.max_estimate)
    return thumb_fail(
        ThumbError::decode(fmt::format("image: {}x{} needs ~{} MB to decode", width, height, estimate >> 20)));
  LargeDecodeSlot slot(estimate);

  std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
  if (!options) return thumb_fail(ThumbError::decode("HEIF: out of memory"));
  options->convert_hdr_to_8bit = 1;
  heif_image* raw_image = nullptr;
  if (auto e = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
      e.code != heif_error_Ok)
    return thumb_fail(heif_failure(e));
  std::unique_ptr<heif_image, ImageFree> image(raw_image);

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
  if (alpha) {
    if (heif_image_handle_is_premultiplied_alpha(handle.get()) != 0) {
      std::uint8_t* p = out.image.pixels.data();
      for (std::uint64_t i = 0; i < pixels; ++i, p += 4)
        for (int c = 0; c < 3; ++c) p[c] = std::uint8_t(std::min(255u, p[c] + (255u - p[3])));
    } else {
      composite_over_white(out.image.pixels);
    }
  }
  // libheif's planes are gone: from now on the slot counts the picture, for
  // as long as it lives.
  slot.recount(out.image.pixels.size());
  out.image.hold = DecodeHold(std::move(slot));
  return out;
}

ThumbResult<HeifPicture> decode_heif_file(const std::filesystem::path& path, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) return thumb_fail(reader.error());
  const std::uint64_t size = reader->file_size();
  if (size > kMaxHeifFileBytes) return thumb_fail(ThumbError::unsupported("HEIF: file size"));
  auto bytes = read_embedded_jpeg(*reader, 0, size);
  if (!bytes) return thumb_fail(bytes.error());
  return decode_heif_bytes(*bytes);
}

}  // namespace marlun::decode
