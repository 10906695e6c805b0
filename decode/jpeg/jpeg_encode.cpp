/*
 * Compresses RGBA pixels to JPEG in memory: a whole image, rows handed in a few at a time, or
 * bands that are spliced into one stream. Whole images and bands run through compress_frame, which
 * chains start_frame, write_frame_rows and finish_frame; JpegRowWriter spreads the same three
 * steps over its own calls. A library error jumps back into whichever step is running, which
 * abandons the frame and returns false, and its text waits in the error sink until the C++ side
 * makes a ThumbError of it. Output gathers in a malloc'd buffer inside the Compressor, so it is
 * copied out before that buffer is freed.
 */
#include "decode/jpeg/jpeg_encode.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "decode/io/scoped_workers.hpp"
#include "decode/jpeg/jpeg_messages.hpp"

namespace marlun::decode {

namespace detail {

// The libjpeg side: plain structs, and longjmp only into frames that hold
// nothing with a destructor.
struct JpegErrorSink {
  // Must stay the first member: on_error_exit casts the library's jpeg_error_mgr pointer back to
  // the whole struct.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Output into one malloc'd buffer that doubles when full; freed by its owner
// on every path, so an error half-way leaks nothing.
struct JpegMemorySink {
  // First for the same reason: the sink callbacks cast c->dest back to JpegMemorySink.
  jpeg_destination_mgr pub;
  unsigned char* data;
  std::size_t capacity;
  std::size_t used;
};

// Once create_frame has run, cinfo holds pointers to the error and sink members beside it, so the
// object must stay at one address; it is passed about by pointer and never copied.
struct JpegCompressor {
  jpeg_compress_struct cinfo;
  JpegErrorSink error;
  JpegMemorySink sink;
  bool created;
};

}  // namespace detail

namespace {

using ErrorSink = detail::JpegErrorSink;
using MemorySink = detail::JpegMemorySink;
using Compressor = detail::JpegCompressor;

// Eight MCU rows, one full turn of the restart markers RST0 to RST7, so every band starts at the
// same point of the cycle.
constexpr std::uint32_t kBandUnitRows = 128;
constexpr std::uint32_t kMcuRows = 16;  // at 4:2:0
constexpr std::uint64_t kParallelPixels = 1'500'000;
constexpr std::uint32_t kParallelRows = 256;
constexpr int kHeaderSegments = 64;
constexpr std::size_t kFirstOutputBytes = 64 * 1024;

ThumbError jpeg_error(std::string_view text) { return ThumbError::decode("jpeg: " + std::string(text)); }
ThumbError library_error(std::string_view text) { return jpeg_error("TurboJPEG error: " + std::string(text)); }

// ---- the libjpeg side ----

void on_error_exit(j_common_ptr c) {
  // The library does not expect error_exit to return. The text is formatted before the jump
  // because the failing step then aborts the frame.
  auto* sink = reinterpret_cast<ErrorSink*>(c->err);
  (*c->err->format_message)(c, sink->message);
  std::longjmp(sink->jump, 1);
}

void sink_init(j_compress_ptr c) {
  auto* s = reinterpret_cast<MemorySink*>(c->dest);
  // A buffer left from an earlier frame is reused; otherwise the first one is made here, inside
  // jpeg_start_compress, so running out of memory lands in start_frame's setjmp.
  if (s->data == nullptr) {
    s->data = static_cast<unsigned char*>(std::malloc(kFirstOutputBytes));
    if (s->data == nullptr) ERREXIT1(c, JERR_OUT_OF_MEMORY, 0);
    s->capacity = kFirstOutputBytes;
  }
  s->used = 0;
  s->pub.next_output_byte = s->data;
  s->pub.free_in_buffer = s->capacity;
}

// Called when the buffer is completely full, so all of capacity counts as written. From 65536
// bytes it grows to 131072, and writing goes on at offset 65536 with 65536 bytes free. On failure
// the old block stays in data for the owner to free.
boolean sink_grow(j_compress_ptr c) {
  auto* s = reinterpret_cast<MemorySink*>(c->dest);
  const std::size_t bigger = s->capacity * 2;
  auto* grown = static_cast<unsigned char*>(std::realloc(s->data, bigger));
  if (grown == nullptr) ERREXIT1(c, JERR_OUT_OF_MEMORY, 1);
  s->data = grown;
  s->pub.next_output_byte = grown + s->capacity;
  s->pub.free_in_buffer = bigger - s->capacity;
  s->capacity = bigger;
  // TRUE tells the library that there is room again; it never has to suspend, which is why
  // write_frame_rows need not look at how many rows were taken.
  return TRUE;
}

// The library calls this from jpeg_finish_compress; until then used is still 0 and says nothing
// about the bytes produced.
void sink_term(j_compress_ptr c) {
  auto* s = reinterpret_cast<MemorySink*>(c->dest);
  s->used = s->capacity - s->pub.free_in_buffer;
}

bool create_frame(Compressor* k) {
  k->cinfo.err = jpeg_std_error(&k->error.pub);
  k->error.pub.error_exit = on_error_exit;
  k->error.pub.output_message = ignore_jpeg_message;
  k->error.message[0] = '\0';
  // The handlers are in place before this point because jpeg_create_compress can itself fail. Each
  // step sets the jump point anew, as a jmp_buf is only valid while the function that filled it is
  // still running.
  if (setjmp(k->error.jump) != 0) return false;
  jpeg_create_compress(&k->cinfo);
  // Set only after creation succeeded, so that the deleter destroys no half-made library object.
  // The destination is attached afterwards because creation clears the rest of cinfo.
  k->created = true;
  k->sink.pub.init_destination = sink_init;
  k->sink.pub.empty_output_buffer = sink_grow;
  k->sink.pub.term_destination = sink_term;
  k->cinfo.dest = &k->sink.pub;
  return true;
}

enum class Layout { Baseline, BaselineRestartRows, Progressive };

// Sets up and starts a frame; false on an error, the frame abandoned.
[[gnu::noinline]] bool start_frame(Compressor* k, std::uint32_t width, std::uint32_t height, int quality,
                                   Layout layout) {
  if (setjmp(k->error.jump) != 0) {
    // Aborting puts the compressor back in its idle state, so the one kept per thread can start
    // another frame after an error.
    jpeg_abort_compress(&k->cinfo);
    return false;
  }
  jpeg_compress_struct* c = &k->cinfo;
  c->image_width = width;
  c->image_height = height;
  c->input_components = 4;
  c->in_color_space = JCS_EXT_RGBX;
  // The defaults depend on the input colour space set above, and they overwrite quality, sampling
  // and scan settings, so everything below has to follow this call.
  jpeg_set_defaults(c);
  jpeg_set_quality(c, quality, TRUE);
  // Luma at 2x2 against chroma at 1x1 is 4:2:0, which makes an MCU 16x16 pixels; kMcuRows and the
  // band arithmetic rely on it.
  c->comp_info[0].h_samp_factor = 2;
  c->comp_info[0].v_samp_factor = 2;
  for (int i = 1; i < c->num_components; ++i) c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
  c->restart_interval = 0;
  // One restart interval per MCU row, which the library turns into a count of MCUs from the width.
  // Bands of equal width therefore declare the same interval in their headers.
  c->restart_in_rows = layout == Layout::BaselineRestartRows ? 1 : 0;
  if (layout == Layout::Progressive) {
    jpeg_simple_progression(c);
    c->optimize_coding = TRUE;
  }
  jpeg_start_compress(c, TRUE);
  return true;
}

[[gnu::noinline]] bool write_frame_rows(Compressor* k, JSAMPROW* rows, JDIMENSION count) {
  if (setjmp(k->error.jump) != 0) {
    jpeg_abort_compress(&k->cinfo);
    return false;
  }
  jpeg_write_scanlines(&k->cinfo, rows, count);
  return true;
}

// A progressive frame is coded from stored coefficients here, so this step can grow the buffer and
// fail just as writing rows can.
[[gnu::noinline]] bool finish_frame(Compressor* k) {
  if (setjmp(k->error.jump) != 0) {
    jpeg_abort_compress(&k->cinfo);
    return false;
  }
  jpeg_finish_compress(&k->cinfo);
  return true;
}

// Takes tightly packed rows of width * 4 bytes; the callers have checked that the buffer holds
// them all. The library's own next_scanline is the loop counter: 40 rows go in as 16, 16 and 8.
bool compress_frame(Compressor* k, const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height, int quality,
                    Layout layout) {
  if (!start_frame(k, width, height, quality, layout)) return false;
  JSAMPROW rows[kMcuRows];
  while (k->cinfo.next_scanline < height) {
    const JDIMENSION n = std::min<JDIMENSION>(kMcuRows, height - k->cinfo.next_scanline);
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = const_cast<JSAMPROW>(pixels + (std::size_t{k->cinfo.next_scanline} + i) * width * 4);
    if (!write_frame_rows(k, rows, n)) return false;
  }
  return finish_frame(k);
}

// ---- the C++ side ----

struct CompressorDeleter {
  // Also handles a compressor whose creation failed: new_compressor zeroes the struct, so created
  // is false and the data pointer is null, which free accepts.
  void operator()(Compressor* k) const {
    if (k->created) jpeg_destroy_compress(&k->cinfo);
    std::free(k->sink.data);
    delete k;
  }
};
using CompressorPtr = std::unique_ptr<Compressor, CompressorDeleter>;

ThumbResult<CompressorPtr> new_compressor() {
  CompressorPtr k(new Compressor{});
  if (!create_frame(k.get())) return thumb_fail(library_error(k->error.message));
  return k;
}

bool quality_ok(int quality) { return quality >= 1 && quality <= 100; }

// The library's output as an owned buffer; the sink's buffer is given back
// so a thread's compressor does not keep a large image's worth of memory.
ThumbResult<JpegBytes> compress(Compressor& k, const Rgba8Image& image, int quality) {
  const bool done = compress_frame(&k, image.pixels.data(), image.width, image.height, quality, Layout::Baseline);
  // Runs at every return below, after the returned value has been built, so the vector has its
  // copy before the buffer goes. The null pointer makes sink_init allocate again for the next
  // image.
  struct Release {
    MemorySink& s;
    ~Release() {
      std::free(s.data);
      s.data = nullptr;
      s.capacity = s.used = 0;
    }
  } release{k.sink};
  if (!done) return thumb_fail(library_error(k.error.message));
  if (k.sink.data == nullptr) return thumb_fail(jpeg_error("TurboJPEG returned null pointer"));
  return JpegBytes(k.sink.data, k.sink.data + k.sink.used);
}

struct Header {
  std::size_t end = 0;        // just past the SOS segment
  std::size_t height_at = 0;  // the frame header's two height bytes
};

// Steps from segment to segment up to SOS. It accepts only what the band encoder writes: SOI
// first, EOI last, a baseline frame header and no fill bytes between segments. The end it returns
// may lie past the data, so join_jpeg_bands compares it with the size.
std::optional<Header> walk_header(std::span<const std::uint8_t> s) {
  const std::size_t n = s.size();
  if (n < 2 || s[0] != 0xFF || s[1] != 0xD8 || s[n - 2] != 0xFF || s[n - 1] != 0xD9) return std::nullopt;
  std::size_t p = 2;
  std::optional<std::size_t> height_at;
  for (int k = 0; k < kHeaderSegments; ++k) {
    if (p >= n || n - p < 4 || s[p] != 0xFF) return std::nullopt;
    const std::uint8_t code = s[p + 1];
    const std::size_t length = std::size_t{s[p + 2]} << 8 | s[p + 3];
    // Marker, length and precision take 2 + 2 + 1 bytes, so a frame header at 158 has its height
    // at 163 and 164.
    if (code == 0xC0) height_at = p + 5;
    if (code == 0xDA) {
      if (!height_at) return std::nullopt;
      // The length counts its own two bytes but not the marker's, hence the 2 added here and in
      // the step below.
      return Header{p + 2 + length, *height_at};
    }
    p += 2 + length;
  }
  return std::nullopt;
}

}  // namespace

ThumbResult<JpegBytes> encode_jpeg_rgba(const Rgba8Image& image, int quality) {
  thread_local CompressorPtr compressor;
  if (!compressor) {
    auto made = new_compressor();
    if (!made) return thumb_fail(made.error());
    compressor = std::move(*made);
  }
  if (!quality_ok(quality)) return thumb_fail(library_error("tj3Set(): Parameter value out of range"));
  constexpr std::uint64_t int_limit = std::uint64_t{1} << 31;
  if (image.width >= int_limit) return thumb_fail(jpeg_error("integer value width overflowed"));
  // The row pitch has to fit an int as well: a width of 536870911 passes, 536870912 gives exactly
  // 2^31 and fails. With these limits the 64-bit product in the size check below cannot wrap.
  if (std::uint64_t{image.width} * 4 >= int_limit) return thumb_fail(jpeg_error("integer value pitch overflowed"));
  if (image.height >= int_limit) return thumb_fail(jpeg_error("integer value height overflowed"));
  // The struct's fields are public: never read past a buffer that does not match its size.
  if (image.pixels.size() < std::uint64_t{image.width} * image.height * 4)
    return thumb_fail(jpeg_error(
        fmt::format("{} pixel bytes are too few for {}x{}", image.pixels.size(), image.width, image.height)));
  return compress(*compressor, image, quality);
}

// Takes the compressor over from the unique_ptr and frees it with the same deleter, library object
// and output buffer together.
struct JpegRowWriter::Stream {
  explicit Stream(CompressorPtr k) : compressor(k.release()) {}
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;
  ~Stream() { CompressorDeleter{}(compressor); }
  detail::JpegCompressor* compressor;
};

JpegRowWriter::JpegRowWriter(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}
// Defaulted here, where Stream is a complete type. A moved-from writer has a null stream_, which
// the destructor tests for; write and finish must not be called on it.
JpegRowWriter::JpegRowWriter(JpegRowWriter&&) noexcept = default;
JpegRowWriter& JpegRowWriter::operator=(JpegRowWriter&&) noexcept = default;
JpegRowWriter::~JpegRowWriter() {
  if (stream_) jpeg_abort_compress(&stream_->compressor->cinfo);
}

ThumbResult<JpegRowWriter> JpegRowWriter::start(std::uint32_t width, std::uint32_t height, int quality) {
  if (!quality_ok(quality)) return thumb_fail(library_error("tj3Set(): Parameter value out of range"));
  if (width == 0 || height == 0 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
    return thumb_fail(jpeg_error(fmt::format("cannot encode {}x{}", width, height)));
  auto made = new_compressor();
  if (!made) return thumb_fail(made.error());
  auto stream = std::make_unique<Stream>(std::move(*made));
  if (!start_frame(stream->compressor, width, height, quality, Layout::Baseline))
    return thumb_fail(library_error(stream->compressor->error.message));
  return JpegRowWriter(std::move(stream));
}

ThumbResult<void> JpegRowWriter::write(const std::uint8_t* const* rows, std::uint32_t count) {
  Compressor* k = stream_->compressor;
  // next_scanline never passes image_height, so the subtraction cannot wrap. With 32 of 40 rows
  // written, 8 more are taken and 9 are refused before any is used.
  if (count > k->cinfo.image_height - k->cinfo.next_scanline) return thumb_fail(jpeg_error("more rows than the image"));
  if (count == 0) return {};
  if (!write_frame_rows(k, const_cast<JSAMPROW*>(rows), count)) return thumb_fail(library_error(k->error.message));
  return {};
}

ThumbResult<JpegBytes> JpegRowWriter::finish() {
  Compressor* k = stream_->compressor;
  // Checked first because the library treats finishing early as an error, which would abandon the
  // frame; this way the caller can still write the missing rows.
  if (k->cinfo.next_scanline != k->cinfo.image_height) return thumb_fail(jpeg_error("rows missing"));
  if (!finish_frame(k)) return thumb_fail(library_error(k->error.message));
  if (k->sink.data == nullptr) return thumb_fail(jpeg_error("TurboJPEG returned null pointer"));
  return JpegBytes(k->sink.data, k->sink.data + k->sink.used);
}

ThumbResult<JpegBytes> encode_jpeg_progressive(const Rgba8Image& image, int quality) {
  if (image.pixels.size() < std::uint64_t{image.width} * image.height * 4)
    return thumb_fail(jpeg_error("short buffer"));
  if (!quality_ok(quality) || image.width == 0 || image.height == 0 || image.width > JPEG_MAX_DIMENSION ||
      image.height > JPEG_MAX_DIMENSION)
    return thumb_fail(jpeg_error("encode failed"));
  auto k = new_compressor();
  if (!k) return thumb_fail(jpeg_error("encoder unavailable"));
  if (!compress_frame(k->get(), image.pixels.data(), image.width, image.height, quality, Layout::Progressive))
    return thumb_fail(jpeg_error("encode failed"));
  const MemorySink& s = (*k)->sink;
  if (s.data == nullptr) return thumb_fail(jpeg_error("encode failed"));
  // Copied while k still owns the buffer; both go when the function returns.
  return JpegBytes(s.data, s.data + s.used);
}

std::optional<JpegBytes> encode_jpeg_band(std::span<const std::uint8_t> band, std::uint32_t width, std::uint32_t first,
                                          std::uint32_t end, int quality) {
  if (!quality_ok(quality) || end <= first) return std::nullopt;
  const std::uint32_t rows = end - first;
  if (band.size() < std::uint64_t{width} * rows * 4) return std::nullopt;
  auto k = new_compressor();
  if (!k) return std::nullopt;
  // The band is compressed as an image of its own, so its header carries the band's height until
  // join_jpeg_bands writes the full one.
  const bool done = compress_frame(k->get(), band.data(), width, rows, quality, Layout::BaselineRestartRows);
  const MemorySink& s = (*k)->sink;
  if (!done || s.data == nullptr) return std::nullopt;
  return JpegBytes(s.data, s.data + s.used);
}

// Heights are shared out in units of 128 rows, rounded up. For 3000 rows and 4 workers, 24 units
// give 6 each, so 768 rows a band and 4 bands, the last with 696. Rounding can leave fewer bands
// than workers: 1100 rows for 8 workers make 5 bands of up to 256.
JpegBandPlan plan_jpeg_bands(std::uint32_t width, std::uint32_t height, unsigned workers) {
  if (workers <= 1 || height < kParallelRows || std::uint64_t{width} * height < kParallelPixels) return {height, 1};
  const std::uint32_t threads = std::min(workers, 8u);
  const std::uint32_t units = (height + kBandUnitRows - 1) / kBandUnitRows;
  const std::uint32_t band_rows = kBandUnitRows * std::max((units + threads - 1) / threads, 1u);
  return {band_rows, (height + band_rows - 1) / band_rows};
}

std::optional<JpegBytes> join_jpeg_bands(std::span<const JpegBand> bands, std::uint32_t height) {
  if (bands.empty() || !bands[0].bytes) return std::nullopt;
  const std::span<const std::uint8_t> first = *bands[0].bytes;
  const auto head = walk_header(first);
  if (!head || head->end > first.size()) return std::nullopt;
  const std::size_t h0 = head->end, hp = head->height_at;
  if (height > 65535 || hp + 2 > h0) return std::nullopt;

  std::size_t total = 0;
  // The 2 is for the restart marker before a band, or for the closing EOI.
  for (const auto& b : bands) total += (b.bytes ? b.bytes->size() : 0) + 2;
  JpegBytes out;
  out.reserve(total);
  out.assign(first.begin(), first.begin() + std::ptrdiff_t(h0));
  // Big-endian, as JPEG stores it: 3000 becomes 0x0B 0xB8.
  out[hp] = static_cast<std::uint8_t>(height >> 8);
  out[hp + 1] = static_cast<std::uint8_t>(height);

  // Restart intervals in the bands already joined, one per MCU row. The coder pads to a byte and
  // resets its DC prediction at a restart, which is what lets separately coded bands follow one
  // another.
  std::uint64_t intervals = 0;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!bands[i].bytes) return std::nullopt;
    const std::span<const std::uint8_t> s = *bands[i].bytes;
    const auto h = walk_header(s);
    if (!h || h->end != h0 || s.size() < h0 + 2) return std::nullopt;
    // Same tables, frame (but for its height), restart interval and scan.
    if (std::memcmp(s.data(), first.data(), hp) != 0 ||
        std::memcmp(s.data() + hp + 2, first.data() + hp + 2, h0 - hp - 2) != 0)
      return std::nullopt;
    if (i > 0) {
      out.push_back(0xFF);
      // The marker after n intervals is number (n - 1) mod 8; adding 7 avoids going below zero. A
      // band of 128 rows has 8 intervals and uses RST0 to RST6 inside, so RST7 follows it and the
      // next band's own markers carry on from RST0.
      out.push_back(static_cast<std::uint8_t>(0xD0 + (intervals + 7) % 8));
    }
    // Drops the band's header and its EOI; the size check above keeps this range from running
    // backwards.
    out.insert(out.end(), s.begin() + std::ptrdiff_t(h0), s.end() - 2);
    intervals += (std::uint64_t{bands[i].rows} + kMcuRows - 1) / kMcuRows;
  }
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

ThumbResult<JpegBytes> encode_jpeg_parallel(const Rgba8Image& image, int quality, const DecodeEnv& env) {
  const JpegBandPlan plan = plan_jpeg_bands(image.width, image.height, parallel_workers(env));
  const std::uint64_t row_bytes = std::uint64_t{image.width} * 4;
  // The size check comes before the workers start because each one cuts its rows out of the buffer
  // with subspan, which does no checking.
  if (plan.bands <= 1 || image.pixels.size() < row_bytes * image.height) return encode_jpeg_rgba(image, quality);
  std::vector<JpegBand> bands;
  auto results = run_scoped_workers(env, plan.bands, [&](unsigned i) {
    const std::uint32_t first = i * plan.band_rows;
    const std::uint32_t end = std::min(first + plan.band_rows, image.height);
    const auto rows = std::span(image.pixels).subspan(first * row_bytes, (end - first) * row_bytes);
    return JpegBand{end - first, encode_jpeg_band(rows, image.width, first, end, quality)};
  });
  for (auto& r : results) {
    // A failed worker is caught here; a band that could not be encoded arrives as an empty
    // optional and makes join_jpeg_bands return nothing, with the same fallback.
    if (!r) return encode_jpeg_rgba(image, quality);
    bands.push_back(std::move(*r));
  }
  if (auto joined = join_jpeg_bands(bands, image.height)) return std::move(*joined);
  return encode_jpeg_rgba(image, quality);
}

}  // namespace marlun::decode
