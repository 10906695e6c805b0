// JPEG through libjpeg at full size: grey, YCbCr/RGB and CMYK/YCCK (Adobe's
// inverted form too), the EXIF orientation of APP1 and the ICC profile of APP2.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "decode/io/codec_decoders.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "decode/jpeg/jpeg_messages.hpp"

namespace marlun::decode::codec {

namespace {

// Keeps everything libjpeg needs between calls in one place. read_header fills it, read_rows goes
// on with the same cinfo, and a fatal error in either leaves its text in message and jumps back
// through jump. cinfo holds pointers to err and progress, so the struct must stay at one address
// once read_header has run.
struct JpegState {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  jpeg_progress_mgr progress;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool created;
};

// libjpeg requires error_exit not to return, hence the longjmp into whichever of read_header or
// read_rows set jump last.
[[noreturn]] void on_error(j_common_ptr c) {
  auto* s = static_cast<JpegState*>(c->client_data);
  (*c->err->format_message)(c, s->message);
  std::longjmp(s->jump, 1);
}

// Bounds the work a progressive stream can demand: scan 500 is still decoded, scan 501 ends the
// decode like a fatal error.
void on_progress(j_common_ptr c) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(c);
  if (cinfo->is_decompressor && cinfo->input_scan_number > kJpegMaxScans) {
    auto* s = static_cast<JpegState*>(c->client_data);
    std::snprintf(s->message, sizeof s->message, "Progressive JPEG image has more than %d scans", kJpegMaxScans);
    std::longjmp(s->jump, 1);
  }
}

[[gnu::noinline]] int read_header(JpegState* s, const std::uint8_t* data, std::size_t size, long max_memory) {
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = on_error;
  s->err.output_message = ignore_jpeg_message;
  // Set before jpeg_create_decompress because on_error finds the state through it, and creation
  // itself can fail.
  s->cinfo.client_data = s;
  if (setjmp(s->jump) != 0) return 1;
  jpeg_create_decompress(&s->cinfo);
  // Reached only when creation did not jump out, so the destructor never destroys a half-made
  // decompressor.
  s->created = true;
  s->cinfo.client_data = s;
  s->cinfo.mem->max_memory_to_use = max_memory;
  s->progress.progress_monitor = on_progress;
  s->cinfo.progress = &s->progress;
  // libjpeg reads from data in place, so the buffer must outlive the decoder state.
  jpeg_mem_src(&s->cinfo, data, static_cast<unsigned long>(size));
  // Must precede jpeg_read_header, which otherwise skips APP1 without keeping it; 0xFFFF covers
  // the longest possible marker.
  jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_read_header(&s->cinfo, TRUE);
  return 0;
}

// Rows of the output colour space into `rgba`; `scratch` holds one row of
// grey or CMYK samples.
[[gnu::noinline]] int read_rows(JpegState* s, std::uint8_t* rgba, std::uint8_t* scratch) {
  // Set anew because the jump target from read_header died when that function returned.
  if (setjmp(s->jump) != 0) return 1;
  j_decompress_ptr c = &s->cinfo;
  const J_COLOR_SPACE in = c->jpeg_color_space;
  const bool cmyk = in == JCS_CMYK || in == JCS_YCCK;
  const bool grey = in == JCS_GRAYSCALE;
  c->out_color_space = cmyk ? JCS_CMYK : grey ? JCS_GRAYSCALE : JCS_EXT_RGBA;
  jpeg_start_decompress(c);
  const std::size_t width = c->output_width;
  const bool inverted = c->saw_Adobe_marker != 0;
  while (c->output_scanline < c->output_height) {
    std::uint8_t* out = rgba + width * 4 * c->output_scanline;
    JSAMPROW row = (cmyk || grey) ? scratch : out;
    if (jpeg_read_scanlines(c, &row, 1) != 1) break;
    if (grey) {
      for (std::size_t x = 0; x < width; ++x) {
        out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = scratch[x];
        out[4 * x + 3] = 255;
      }
    } else if (cmyk) {
      for (std::size_t x = 0; x < width; ++x) {
        const std::uint8_t* p = scratch + 4 * x;
        // Adobe writes the inks inverted: the stored value is already 255 − ink.
        const unsigned k = inverted ? p[3] : 255u - p[3];
        for (int ch = 0; ch < 3; ++ch) {
          const unsigned v = inverted ? p[ch] : 255u - p[ch];
          // Scales each colour by black, with 127 added to round to nearest. Adobe samples 200 and
          // k 128 give (25600 + 127) / 255 = 100; plain samples 55 and 127 are flipped to the same
          // pair.
          out[4 * x + ch] = std::uint8_t((v * k + 127) / 255);
        }
        out[4 * x + 3] = 255;
      }
    }
  }
  // Rows a damaged stream did not reach are left white rather than unset.
  for (std::size_t y = c->output_scanline; y < c->output_height; ++y) std::memset(rgba + width * 4 * y, 255, width * 4);
  // Abort, not finish: jpeg_finish_decompress raises an error when rows are still unread.
  jpeg_abort_decompress(c);
  return 0;
}

class JpegDecoder final : public CodecDecoder {
 public:
  JpegDecoder(CodecInput& in, PixelBuffer bytes) : in_(in), bytes_(std::move(bytes)) {
    // Clears created, so destruction is valid even if open never ran.
    std::memset(&state_, 0, sizeof state_);
  }
  ~JpegDecoder() override {
    if (state_.created) jpeg_destroy_decompress(&state_.cinfo);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  ThumbResult<void> open(const CodecLimits& limits) {
    // Capped so the value fits a 32-bit long: a 4 GiB limit becomes 2147483647.
    const long max_memory = static_cast<long>(std::min<std::uint64_t>(limits.max_alloc, 0x7FFFFFFF));
    if (read_header(&state_, bytes_.data(), bytes_.size(), max_memory) != 0)
      return thumb_fail(codec_failure(in_, state_.message));
    const auto& c = state_.cinfo;
    header_.width = c.image_width;
    header_.height = c.image_height;
    const std::uint64_t channels = c.jpeg_color_space == JCS_GRAYSCALE ? 1 : 3;
    // Widened before multiplying: 65500 × 65500 × 3 is about 12.9 billion, beyond 32 bits.
    header_.native_bytes = std::uint64_t{header_.width} * header_.height * channels;
    for (jpeg_saved_marker_ptr m = c.marker_list; m != nullptr; m = m->next)
      if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
        // The TIFF data starts after the six-byte Exif prefix. The first such block wins; APP1
        // markers with other content are passed over.
        orientation_ = exif_block_orientation({m->data + 6, m->data_length - 6});
        break;
      }
    return {};
  }

  std::optional<std::vector<std::uint8_t>> icc() override { return extract_jpeg_icc_profile(bytes_); }
  std::uint16_t orientation() override { return orientation_; }

  ThumbResult<void> decode(std::span<std::uint8_t> rgba) override {
    // Allocated here because a longjmp out of read_rows would skip its destructor there. Four
    // bytes per pixel fit CMYK; grey uses a quarter.
    std::vector<std::uint8_t> scratch(std::size_t(header_.width) * 4);
    if (read_rows(&state_, rgba.data(), scratch.data()) != 0) return thumb_fail(codec_failure(in_, state_.message));
    return {};
  }

 private:
  CodecInput& in_;
  PixelBuffer bytes_;
  JpegState state_;
  std::uint16_t orientation_ = 1;
};

}  // namespace

DecoderResult open_jpeg_decoder(CodecInput& in, const CodecLimits& limits) {
  auto bytes = read_whole(in, limits.max_alloc);
  if (!bytes) return thumb_fail(bytes.error());
  auto d = std::make_unique<JpegDecoder>(in, std::move(*bytes));
  if (auto ok = d->open(limits); !ok) return thumb_fail(ok.error());
  return std::unique_ptr<CodecDecoder>(std::move(d));
}

}  // namespace marlun::decode::codec
