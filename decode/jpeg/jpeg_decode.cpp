#include "decode/jpeg/jpeg_decode.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <jerror.h>
#include <jpeglib.h>

#include "decode/jpeg/jpeg_markers.hpp"
#include "decode/jpeg/jpeg_messages.hpp"

namespace marlun::decode {

namespace detail {

// Reads the pieces in order; past the last one it answers an end marker with
// a warning, as libjpeg's own memory source does, so a cut file still decodes.
struct JpegPiecesSource {
  jpeg_source_mgr pub;
  const std::span<const std::uint8_t>* pieces;
  std::size_t count;
  std::size_t next;
};

// Everything libjpeg touches lives here, at a fixed address; the helpers that
// call into libjpeg hold only plain locals, so a longjmp out of the library
// skips no destructor.
struct JpegDecompressor {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  jpeg_progress_mgr progress;
  JpegPiecesSource source;
  bool created = false;
  // The first warning of a premature end in the current stream, if any.
  bool cut_short = false;
  char cut_message[JMSG_LENGTH_MAX];

  JpegDecompressor() = default;
  JpegDecompressor(const JpegDecompressor&) = delete;
  JpegDecompressor& operator=(const JpegDecompressor&) = delete;
  ~JpegDecompressor() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

}  // namespace detail

namespace {

constexpr long kMaxMemoryBytes = 512L * 1024 * 1024;

using Decompressor = detail::JpegDecompressor;
using PiecesSource = detail::JpegPiecesSource;

Decompressor* owner(j_common_ptr c) { return static_cast<Decompressor*>(c->client_data); }

[[noreturn]] void on_error(j_common_ptr c) {
  Decompressor* d = owner(c);
  (*c->err->format_message)(c, d->message);
  std::longjmp(d->jump, 1);
}

// Warnings are counted as libjpeg's own handler counts them, and the first
// one that says the stream ended early is kept (trace messages are dropped).
void on_message(j_common_ptr c, int level) {
  if (level >= 0) return;
  ++c->err->num_warnings;
  const int code = c->err->msg_code;
  Decompressor* d = owner(c);
  if (!d->cut_short && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) {
    (*c->err->format_message)(c, d->cut_message);
    d->cut_short = true;
  }
}

void on_progress(j_common_ptr c) {
  auto* cinfo = reinterpret_cast<j_decompress_ptr>(c);
  if (cinfo->input_scan_number > kJpegMaxScans) {
    Decompressor* d = owner(c);
    std::snprintf(d->message, sizeof d->message, "Progressive JPEG image has more than %d scans", kJpegMaxScans);
    std::longjmp(d->jump, 1);
  }
}

void source_init(j_decompress_ptr) {}
void source_term(j_decompress_ptr) {}

boolean source_fill(j_decompress_ptr cinfo) {
  static const JOCTET kEnd[2] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<PiecesSource*>(cinfo->src);
  while (src->next < src->count) {
    const auto piece = src->pieces[src->next++];
    if (piece.empty()) continue;
    src->pub.next_input_byte = piece.data();
    src->pub.bytes_in_buffer = piece.size();
    return TRUE;
  }
  WARNMS(cinfo, JWRN_JPEG_EOF);
  src->pub.next_input_byte = kEnd;
  src->pub.bytes_in_buffer = 2;
  return TRUE;
}

void source_skip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  auto* src = reinterpret_cast<PiecesSource*>(cinfo->src);
  auto left = static_cast<std::size_t>(count);
  while (left > src->pub.bytes_in_buffer) {
    left -= src->pub.bytes_in_buffer;
    source_fill(cinfo);
  }
  src->pub.next_input_byte += left;
  src->pub.bytes_in_buffer -= left;
}

// 0 on success. The struct is already at its final address.
[[gnu::noinline]] int create_decompressor(Decompressor* d) {
  d->cinfo.err = jpeg_std_error(&d->err);
  d->err.error_exit = on_error;
  d->err.emit_message = on_message;
  d->err.output_message = ignore_jpeg_message;
  d->cinfo.client_data = d;
  if (setjmp(d->jump) != 0) {
    jpeg_destroy_decompress(&d->cinfo);
    return 1;
  }
  jpeg_create_decompress(&d->cinfo);
  d->cinfo.client_data = d;  // jpeg_create_decompress clears the struct but keeps err and client_data
  d->cinfo.mem->max_memory_to_use = kMaxMemoryBytes;
  d->progress.progress_monitor = on_progress;
  d->cinfo.progress = &d->progress;
  d->source.pub.init_source = source_init;
  d->source.pub.fill_input_buffer = source_fill;
  d->source.pub.skip_input_data = source_skip;
  d->source.pub.resync_to_restart = jpeg_resync_to_restart;
  d->source.pub.term_source = source_term;
  d->cinfo.src = &d->source.pub;
  return 0;
}

// 0 when the header was read; on 1 the message and msg_code say why and the
// decompressor is ready for the next stream.
[[gnu::noinline]] int read_header(Decompressor* d, const std::span<const std::uint8_t>* pieces, std::size_t count) {
  jpeg_abort_decompress(&d->cinfo);  // a stream left half-read by a throw must not go on
  d->source.pieces = pieces;
  d->source.count = count;
  d->source.next = 0;
  d->source.pub.next_input_byte = nullptr;
  d->source.pub.bytes_in_buffer = 0;
  d->err.msg_code = 0;
  d->err.num_warnings = 0;
  d->cut_short = false;
  if (setjmp(d->jump) != 0) {
    jpeg_abort_decompress(&d->cinfo);
    return 1;
  }
  jpeg_read_header(&d->cinfo, TRUE);
  return 0;
}

// Starts the output of the stream whose header was read at 1/denominator;
// 0 on success, and on 1 the stream is abandoned.
[[gnu::noinline]] int start_rows(Decompressor* d, unsigned denominator, bool fast_upsample, bool fast_dct,
                                 JDIMENSION width, JDIMENSION height) {
  if (setjmp(d->jump) != 0) {
    jpeg_abort_decompress(&d->cinfo);
    return 1;
  }
  j_decompress_ptr c = &d->cinfo;
  c->scale_num = 1;
  c->scale_denom = denominator;
  c->do_fancy_upsampling = fast_upsample ? FALSE : TRUE;
  c->dct_method = fast_dct ? JDCT_IFAST : JDCT_ISLOW;
  c->out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(c);
  if (c->output_width != width || c->output_height != height) {
    std::snprintf(d->message, sizeof d->message, "scaled size %ux%u, expected %ux%u", c->output_width, c->output_height,
                  width, height);
    jpeg_abort_decompress(c);
    return 1;
  }
  jpeg_start_decompress(c);
  return 0;
}

// Up to `count` more rows of a started stream: how many came, or -1 when it
// failed (the stream is abandoned then).
[[gnu::noinline]] long read_rows(Decompressor* d, JSAMPROW* rows, JDIMENSION count) {
  if (setjmp(d->jump) != 0) {
    jpeg_abort_decompress(&d->cinfo);
    return -1;
  }
  return long{jpeg_read_scanlines(&d->cinfo, rows, count)};
}

// Decodes the stream whose header was read into rows; 0 on success. The
// stream is abandoned afterwards either way (no need to read up to EOI).
int decode_rows(Decompressor* d, unsigned denominator, bool fast_upsample, bool fast_dct, JSAMPROW* rows,
                JDIMENSION width, JDIMENSION height) {
  if (start_rows(d, denominator, fast_upsample, fast_dct, width, height) != 0) return 1;
  j_decompress_ptr c = &d->cinfo;
  while (c->output_scanline < c->output_height) {
    const long got = read_rows(d, rows + c->output_scanline, c->output_height - c->output_scanline);
    if (got < 0) return 1;
    if (got == 0) break;
  }
  jpeg_abort_decompress(c);
  return 0;
}

// The thread's decompressor, made on first use; null when it cannot be made
// (the next call tries again).
Decompressor* thread_decompressor() {
  thread_local std::unique_ptr<Decompressor> mine;
  if (!mine) {
    auto made = std::make_unique<Decompressor>();
    if (create_decompressor(made.get()) != 0) return nullptr;
    made->created = true;
    mine = std::move(made);
  }
  return mine.get();
}

ThumbError jpeg_error(const char* text) { return ThumbError::decode(fmt::format("jpeg: {}", text)); }

struct FrameSize {
  std::uint32_t width;
  std::uint32_t height;
};

// libjpeg 2.1 refuses a lossless frame while reading the header; its size
// still decides which of our errors the file gets.
std::optional<FrameSize> lossless_frame(std::span<const std::uint8_t> b) {
  std::size_t p = 2;
  while (p + 4 <= b.size() && b[p] == 0xFF) {
    while (p + 1 < b.size() && b[p + 1] == 0xFF) ++p;
    if (p + 4 > b.size()) break;
    const std::uint8_t code = b[p + 1];
    if (code == 0xD8 || code == 0xD9 || code == 0xDA) break;
    if ((code >= 0xD0 && code <= 0xD7) || code == 0x01) {
      p += 2;
      continue;
    }
    const std::size_t len = std::size_t(b[p + 2]) << 8 | b[p + 3];
    if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
      if (code != 0xC3 || p + 9 > b.size()) break;
      return FrameSize{std::uint32_t(b[p + 7]) << 8 | b[p + 8], std::uint32_t(b[p + 5]) << 8 | b[p + 6]};
    }
    p += 2 + len;
  }
  return std::nullopt;
}

ThumbResult<void> check_size(std::uint64_t w, std::uint64_t h) {
  if (w < 1 || h < 1) return thumb_fail(ThumbError::decode("jpeg: bad dimensions"));
  if (w * h > kJpegMaxPixels)
    return thumb_fail(ThumbError::decode(fmt::format("jpeg: {}x{} is larger than {} pixels", w, h, kJpegMaxPixels)));
  return {};
}

// The thread's decompressor with the header of `pieces` read and checked.
ThumbResult<Decompressor*> open_stream(detail::JpegPieces pieces) {
  Decompressor* d = thread_decompressor();
  if (d == nullptr) return thumb_fail(ThumbError::decode("tj3Init failed"));
  if (read_header(d, pieces.data(), pieces.size()) != 0) {
    if (d->err.msg_code == JERR_SOF_UNSUPPORTED && pieces.size() == 1) {
      if (auto frame = lossless_frame(pieces[0])) {
        if (auto ok = check_size(frame->width, frame->height); !ok) return thumb_fail(ok.error());
        return thumb_fail(ThumbError::decode("jpeg: lossless (raw data), not a preview"));
      }
    }
    return thumb_fail(jpeg_error(d->message));
  }
  if (auto ok = check_size(d->cinfo.image_width, d->cinfo.image_height); !ok) {
    jpeg_abort_decompress(&d->cinfo);
    return thumb_fail(ok.error());
  }
  return d;
}

bool valid_denominator(unsigned d) { return d == 1 || d == 2 || d == 4 || d == 8; }

std::uint32_t scaled(std::uint32_t side, unsigned d) { return std::uint32_t((std::uint64_t{side} + d - 1) / d); }

ThumbResult<void> decode_open(Decompressor* d, unsigned denominator, bool fast_upsample, bool fast_dct,
                              std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dest,
                              JpegCutShort cut_short) {
  const std::size_t stride = std::size_t(width) * 4;
  if (dest.size() != stride * height) {
    jpeg_abort_decompress(&d->cinfo);
    return thumb_fail(ThumbError::decode("jpeg: output buffer does not match the image"));
  }
  std::vector<JSAMPROW> rows(height);
  for (std::uint32_t r = 0; r < height; ++r) rows[r] = dest.data() + stride * r;
  if (decode_rows(d, denominator, fast_upsample, fast_dct, rows.data(), width, height) != 0)
    return thumb_fail(jpeg_error(d->message));
  if (cut_short == JpegCutShort::Fail && d->cut_short) return thumb_fail(jpeg_error(d->cut_message));
  return {};
}

// libjpeg's texts of the two warnings of a premature end, as jpeg_error gives them.
const std::array<std::string, 2>& cut_short_texts() {
  static const std::array<std::string, 2> texts = [] {
    jpeg_error_mgr err;
    jpeg_std_error(&err);
    return std::array<std::string, 2>{fmt::format("jpeg: {}", err.jpeg_message_table[JWRN_JPEG_EOF]),
                                      fmt::format("jpeg: {}", err.jpeg_message_table[JWRN_HIT_MARKER])};
  }();
  return texts;
}

}  // namespace

ThumbResult<Rgba8Image> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target,
                                           std::optional<unsigned> denominator, bool fast_upsample, bool fast_dct,
                                           JpegCutShort cut_short) {
  const std::span<const std::uint8_t> pieces[1] = {jpeg};
  auto opened = open_stream(pieces);
  if (!opened) return thumb_fail(opened.error());
  Decompressor* d = *opened;
  const std::uint32_t w = d->cinfo.image_width;
  const std::uint32_t h = d->cinfo.image_height;
  const unsigned denom = denominator.value_or(jpeg_scale_denominator(std::max(w, h), target));
  if (!valid_denominator(denom)) {
    jpeg_abort_decompress(&d->cinfo);
    return thumb_fail(jpeg_error("Unsupported scaling factor"));
  }
  Rgba8Image out = Rgba8Image::unfilled(scaled(w, denom), scaled(h, denom));
  if (auto ok = decode_open(d, denom, fast_upsample, fast_dct, out.width, out.height, out.pixels, cut_short); !ok)
    return thumb_fail(ok.error());
  return out;
}

struct JpegRowReader::Stream {
  Decompressor d;
  std::span<const std::uint8_t> pieces[1];
};

JpegRowReader::JpegRowReader(std::unique_ptr<Stream> stream, std::uint32_t width, std::uint32_t height)
    : stream_(std::move(stream)), width_(width), height_(height) {}
JpegRowReader::JpegRowReader(JpegRowReader&&) noexcept = default;
JpegRowReader& JpegRowReader::operator=(JpegRowReader&&) noexcept = default;
JpegRowReader::~JpegRowReader() {
  if (stream_) jpeg_abort_decompress(&stream_->d.cinfo);
}

ThumbResult<JpegRowReader> JpegRowReader::open(std::span<const std::uint8_t> jpeg, std::uint32_t target, bool fast) {
  auto stream = std::make_unique<Stream>();
  Decompressor* d = &stream->d;
  if (create_decompressor(d) != 0) return thumb_fail(ThumbError::decode("tj3Init failed"));
  d->created = true;
  stream->pieces[0] = jpeg;
  if (read_header(d, stream->pieces, 1) != 0) return thumb_fail(jpeg_error(d->message));
  const std::uint32_t w = d->cinfo.image_width, h = d->cinfo.image_height;
  if (auto ok = check_size(w, h); !ok) return thumb_fail(ok.error());
  const unsigned denom = jpeg_scale_denominator(std::max(w, h), target);
  const std::uint32_t sw = scaled(w, denom), sh = scaled(h, denom);
  if (start_rows(d, denom, fast, fast, sw, sh) != 0) return thumb_fail(jpeg_error(d->message));
  return JpegRowReader(std::move(stream), sw, sh);
}

ThumbResult<std::uint32_t> JpegRowReader::read(std::uint8_t* const* rows, std::uint32_t count) {
  Decompressor* d = &stream_->d;
  const std::uint32_t left = d->cinfo.output_height - d->cinfo.output_scanline;
  if (left == 0) return 0u;
  const long got = read_rows(d, const_cast<JSAMPROW*>(rows), std::min(count, left));
  if (got < 0) return thumb_fail(jpeg_error(d->message));
  // Only a suspending source gives nothing, and ours never suspends.
  if (got == 0) return thumb_fail(jpeg_error("no rows decoded"));
  return static_cast<std::uint32_t>(got);
}

std::optional<ThumbError> JpegRowReader::cut_short() const {
  if (!stream_ || !stream_->d.cut_short) return std::nullopt;
  return jpeg_error(stream_->d.cut_message);
}

bool is_jpeg_cut_short(const ThumbError& error) {
  if (!error.is(ThumbError::Kind::Decode)) return false;
  const auto& texts = cut_short_texts();
  return std::find(texts.begin(), texts.end(), error.text()) != texts.end();
}

std::vector<WebVariantSize> web_variant_sizes(std::span<const std::uint8_t> classes, std::uint32_t width,
                                              std::uint32_t height) {
  const double w = width;
  const double h = height;
  const double long_side = std::max(w, h);
  const double short_side = std::min(w, h);
  auto side = [](double v) {
    const double r = std::round(v);
    const double clamped = std::min(std::max(r, 0.0), 4294967295.0);
    return std::max<std::uint32_t>(std::uint32_t(clamped), 1);
  };
  std::vector<WebVariantSize> out;
  out.reserve(classes.size());
  for (std::uint8_t c : classes) {
    double s = 0;
    switch (c) {
      case 1:
        s = 2048 / long_side;
        break;
      case 2:
        s = 3072 / long_side;
        break;
      case 3:
        s = 1000 / long_side;
        break;
      default:
        s = std::min(800 / long_side, 400 / std::max(short_side, 1.0));
    }
    if (s >= 1)
      out.push_back({c, width, height});
    else
      out.push_back({c, side(w * s), side(h * s)});
  }
  return out;
}

namespace detail {

ThumbResult<void> decode_jpeg_into(JpegPieces pieces, unsigned denominator, bool fast_upsample, bool fast_dct,
                                   std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dest,
                                   JpegCutShort cut_short) {
  if (!valid_denominator(denominator)) return thumb_fail(jpeg_error("Unsupported scaling factor"));
  auto opened = open_stream(pieces);
  if (!opened) return thumb_fail(opened.error());
  return decode_open(*opened, denominator, fast_upsample, fast_dct, width, height, dest, cut_short);
}

}  // namespace detail

}  // namespace marlun::decode
