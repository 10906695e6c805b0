#pragma once
// Encodes test JPEGs with libjpeg's compressor: baseline or progressive,
// chosen sampling, restart markers every n MCU rows or every n MCUs.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace marlun::testing {

struct JpegEncodeSpec {
  std::uint32_t width = 64;
  std::uint32_t height = 48;
  int components = 3;  // 1 (grey) or 3
  int quality = 90;
  int luma_h = 2;  // 2×2: 4:2:0, 2×1: 4:2:2, 1×1: 4:4:4
  int luma_v = 2;
  int restart_rows = 0;      // restart_in_rows
  int restart_interval = 0;  // restart_interval, in MCUs
  bool progressive = false;
  std::uint32_t seed = 1;  // picks the picture
};

// A picture with gradients and fine detail, so every restart interval has
// different bytes and any misplaced row shows.
inline std::vector<std::uint8_t> test_picture(std::uint32_t w, std::uint32_t h, int components, std::uint32_t seed) {
  std::vector<std::uint8_t> px(std::size_t(w) * h * components);
  std::uint8_t* out = px.data();
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t noise = ((x * 2654435761u) ^ (y * 40503u + seed * 977u)) >> 27;
      const std::uint32_t block = ((x / 24 + y / 16 + seed) % 5) * 30;
      for (int c = 0; c < components; ++c)
        *out++ = std::uint8_t((x * (c + 1) * 3 + y * (3 - c) * 2 + block + noise * 4) & 0xFF);
    }
  return px;
}

// `pixels`, when given, replace the seeded picture: width × height ×
// components bytes, rows top to bottom.
inline std::vector<std::uint8_t> encode_jpeg(const JpegEncodeSpec& spec,
                                             const std::vector<std::uint8_t>* pixels = nullptr) {
  const std::vector<std::uint8_t> px =
      pixels != nullptr ? *pixels : test_picture(spec.width, spec.height, spec.components, spec.seed);
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  // Our own fixtures never fail to encode; if one does the test cannot go on.
  err.error_exit = [](j_common_ptr cinfo) {
    (*cinfo->err->output_message)(cinfo);
    std::abort();
  };
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = spec.width;
  c.image_height = spec.height;
  c.input_components = spec.components;
  c.in_color_space = spec.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, spec.quality, TRUE);
  if (spec.components == 3) {
    c.comp_info[0].h_samp_factor = spec.luma_h;
    c.comp_info[0].v_samp_factor = spec.luma_v;
  }
  c.restart_in_rows = spec.restart_rows;
  c.restart_interval = static_cast<unsigned>(spec.restart_interval);
  if (spec.progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  const std::size_t stride = std::size_t(spec.width) * spec.components;
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + stride * c.next_scanline);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

}  // namespace marlun::testing
