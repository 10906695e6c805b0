#pragma once
// A plain libjpeg decode for checking what the encoder wrote: the pixels,
// the library's error text and how many warnings (restart-marker sequence
// errors among them) it met.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace marlun::testing {

struct ReadJpeg {
  bool ok = false;
  std::string error;
  long warnings = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
};

namespace jpeg_reader_detail {

struct Sink {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

inline void error_exit(j_common_ptr c) {
  auto* s = reinterpret_cast<Sink*>(c->err);
  (*c->err->format_message)(c, s->message);
  std::longjmp(s->jump, 1);
}
inline void quiet(j_common_ptr) {}

// Only trivial locals here: the error handler jumps back into this frame.
inline bool decode_frame(jpeg_decompress_struct* d, Sink* sink, const std::uint8_t* data, unsigned long size,
                         std::vector<std::uint8_t>* rgb) {
  if (setjmp(sink->jump) != 0) return false;
  jpeg_create_decompress(d);
  jpeg_mem_src(d, data, size);
  jpeg_read_header(d, TRUE);
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  rgb->resize(std::size_t{d->output_width} * d->output_height * 3);
  while (d->output_scanline < d->output_height) {
    JSAMPROW row = rgb->data() + std::size_t{d->output_scanline} * d->output_width * 3;
    jpeg_read_scanlines(d, &row, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace jpeg_reader_detail

inline ReadJpeg read_jpeg(std::span<const std::uint8_t> bytes) {
  ReadJpeg out;
  jpeg_decompress_struct d{};
  jpeg_reader_detail::Sink sink{};
  d.err = jpeg_std_error(&sink.pub);
  sink.pub.error_exit = jpeg_reader_detail::error_exit;
  sink.pub.output_message = jpeg_reader_detail::quiet;
  out.ok = jpeg_reader_detail::decode_frame(&d, &sink, bytes.data(), bytes.size(), &out.rgb);
  if (!out.ok) out.error = sink.message;
  out.warnings = sink.pub.num_warnings;
  out.width = d.output_width;
  out.height = d.output_height;
  jpeg_destroy_decompress(&d);
  return out;
}

// The marker codes of a stream in order (SOI, segments, RSTn inside the
// entropy-coded data, EOI), without stuffed bytes.
inline std::vector<std::uint8_t> jpeg_markers(std::span<const std::uint8_t> s) {
  std::vector<std::uint8_t> codes;
  std::size_t p = 0;
  bool in_scan = false;
  while (p + 1 < s.size()) {
    if (s[p] != 0xFF || s[p + 1] == 0x00 || s[p + 1] == 0xFF) {
      ++p;
      continue;
    }
    const std::uint8_t code = s[p + 1];
    codes.push_back(code);
    if (code == 0xD8 || (code >= 0xD0 && code <= 0xD7) || code == 0xD9) {
      p += 2;
      continue;
    }
    if (in_scan) break;
    if (p + 3 >= s.size()) break;
    const std::size_t length = std::size_t{s[p + 2]} << 8 | s[p + 3];
    p += 2 + length;
    if (code == 0xDA) in_scan = true;
  }
  return codes;
}

}  // namespace marlun::testing
