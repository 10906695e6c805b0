#pragma once
// HEIC and AVIF files written by libheif's own encoders, for the decoder's
// tests: a picture of four flat quadrants, its orientation stored as irot and
// imir boxes, with an optional EXIF block, at 8 bits or more per sample.

#include <libheif/heif.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace marlun::testing {

struct HeifSpec {
  std::uint32_t width = 64, height = 48;
  heif_compression_format format = heif_compression_HEVC;
  int orientation = 1;             // written as irot/imir
  std::vector<std::uint8_t> exif;  // TIFF block, empty for none
  bool alpha = false;              // the top-left quadrant fully transparent
  int bits = 8;                    // 10 and 12 as cameras' HDR stills have them
  const char* chroma = nullptr;    // the encoder's subsampling ("420", "422", "444"); its own when null
  // Deep samples of the four quadrants (top left, top right, bottom left,
  // bottom right) in place of heif_quadrant_colour, and the colour signal
  // the file names (nclx), for HDR stills: unset, the encoder's own.
  std::optional<std::array<std::array<std::uint16_t, 3>, 4>> codes;
  std::optional<heif_transfer_characteristics> transfer;
  heif_color_primaries primaries = heif_color_primaries_ITU_R_BT_709_5;
  bool full_range = true;  // false: the limited range (64–940 of 10 bits) cameras write
  // The YCbCr matrix named; unset, BT.2020's for its primaries, else BT.709's.
  std::optional<heif_matrix_coefficients> matrix;
};

// Red top left, green top right, blue bottom left, black bottom right.
inline std::array<std::uint8_t, 3> heif_quadrant_colour(bool right, bool bottom) {
  if (!bottom) return right ? std::array<std::uint8_t, 3>{0, 255, 0} : std::array<std::uint8_t, 3>{255, 0, 0};
  return right ? std::array<std::uint8_t, 3>{0, 0, 0} : std::array<std::uint8_t, 3>{0, 0, 255};
}

inline std::vector<std::uint8_t> write_heif(const HeifSpec& s) {
  auto check = [](heif_error e) {
    if (e.code != heif_error_Ok) throw std::runtime_error(std::string("libheif: ") + e.message);
  };
  heif_context* ctx = heif_context_alloc();
  heif_image* image = nullptr;
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  const bool deep = s.bits > 8;
  const heif_chroma chroma = deep ? (s.alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (s.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  check(heif_image_create(w, h, heif_colorspace_RGB, chroma, &image));
  check(heif_image_add_plane(image, heif_channel_interleaved, w, h, s.bits));
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  const int channels = s.alpha ? 4 : 3;
  const std::uint32_t top = (1u << s.bits) - 1;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto c = heif_quadrant_colour(x >= w / 2, y >= h / 2);
      const std::uint32_t a = (s.alpha && x < w / 2 && y < h / 2) ? 0 : 255;
      const std::uint32_t v[4] = {c[0], c[1], c[2], a};
      const std::size_t quadrant = (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0);
      for (int k = 0; k < channels; ++k) {
        const std::uint32_t scaled =
            s.codes && k < 3 ? (*s.codes)[quadrant][static_cast<std::size_t>(k)] : v[k] * top / 255;
        if (deep) {
          std::uint8_t* p = plane + y * stride + (x * channels + k) * 2;
          p[0] = std::uint8_t(scaled), p[1] = std::uint8_t(scaled >> 8);
        } else {
          plane[y * stride + x * channels + k] = std::uint8_t(scaled);
        }
      }
    }
  heif_encoder* encoder = nullptr;
  check(heif_context_get_encoder_for_format(ctx, s.format, &encoder));
  check(heif_encoder_set_lossy_quality(encoder, 95));
  if (s.chroma != nullptr) check(heif_encoder_set_parameter(encoder, "chroma", s.chroma));
  heif_encoding_options* options = heif_encoding_options_alloc();
  options->image_orientation = static_cast<heif_orientation>(s.orientation);
  heif_color_profile_nclx* nclx = nullptr;
  if (s.transfer) {
    nclx = heif_nclx_color_profile_alloc();
    nclx->transfer_characteristics = *s.transfer;
    nclx->color_primaries = s.primaries;
    nclx->matrix_coefficients = s.matrix ? *s.matrix
                                : s.primaries == heif_color_primaries_ITU_R_BT_2020_2_and_2100_0
                                    ? heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance
                                    : heif_matrix_coefficients_ITU_R_BT_709_5;
    nclx->full_range_flag = s.full_range ? 1 : 0;
    check(heif_image_set_nclx_color_profile(image, nclx));
    options->output_nclx_profile = nclx;
    // libheif leaves the colour box out by default, for one viewer's sake.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  heif_image_handle* handle = nullptr;
  check(heif_context_encode_image(ctx, image, encoder, options, &handle));
  if (!s.exif.empty())
    check(heif_context_add_exif_metadata(ctx, handle, s.exif.data(), static_cast<int>(s.exif.size())));
  std::vector<std::uint8_t> out;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* user) {
                       auto* o = static_cast<std::vector<std::uint8_t>*>(user);
                       o->insert(o->end(), static_cast<const std::uint8_t*>(data),
                                 static_cast<const std::uint8_t*>(data) + size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
                     }};
  check(heif_context_write(ctx, &writer, &out));
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  if (nclx != nullptr) heif_nclx_color_profile_free(nclx);
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(ctx);
  return out;
}

}  // namespace marlun::testing
