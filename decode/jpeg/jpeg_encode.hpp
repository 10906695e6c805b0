#pragma once
// JPEG output of thumbnails, previews and exports: baseline, 4:2:0, the
// library's standard Huffman tables; the web copies' progressive form. Large images are encoded as bands on
// scoped threads and spliced into one stream with restart markers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

using JpegBytes = std::vector<std::uint8_t>;

// Quality 1..100; alpha is ignored. One compressor per thread, kept for the
// thread's life. Errors (decode kind): "jpeg: TurboJPEG error: " and the
// library's text (a quality outside 1..100 gives "tj3Set(): Parameter value
// out of range"), "jpeg: TurboJPEG returned null pointer", "jpeg: integer
// value {width|pitch|height} overflowed".
ThumbResult<JpegBytes> encode_jpeg_rgba(const Rgba8Image& image, int quality);

// What encode_jpeg_rgba makes of an image, given its rows in order a few at
// a time by a caller that never holds the image whole. A compressor of its
// own; the frame is abandoned when the writer goes unfinished.
class JpegRowWriter {
 public:
  // Errors as encode_jpeg_rgba gives them for the quality; a side of 0 or
  // above the library's limit is refused.
  static ThumbResult<JpegRowWriter> start(std::uint32_t width, std::uint32_t height, int quality);
  JpegRowWriter(JpegRowWriter&&) noexcept;
  JpegRowWriter& operator=(JpegRowWriter&&) noexcept;
  ~JpegRowWriter();

  // The next `count` rows of width × 4 bytes; more than the image has fail.
  ThumbResult<void> write(const std::uint8_t* const* rows, std::uint32_t count);
  // The JPEG, once every row was written.
  ThumbResult<JpegBytes> finish();

 private:
  struct Stream;
  explicit JpegRowWriter(std::unique_ptr<Stream> stream);
  std::unique_ptr<Stream> stream_;
};

// The same result contract; images from 256 rows and 1,500,000 pixels up are
// encoded in bands on parallel_workers(env) threads. Any band failure falls
// back to encode_jpeg_rgba, which then reports errors.
ThumbResult<JpegBytes> encode_jpeg_parallel(const Rgba8Image& image, int quality, const DecodeEnv& env);

// The web copies' form: progressive with optimised Huffman tables, 4:2:0,
// the fourth byte of each pixel ignored; a compressor of its own for each
// call. Errors (decode kind): "jpeg: short buffer" (fewer pixel bytes than
// the size needs), "jpeg: encoder unavailable", "jpeg: encode failed" (also
// for a quality outside 1..100 or a side outside 1..65500).
ThumbResult<JpegBytes> encode_jpeg_progressive(const Rgba8Image& image, int quality);

// Rows first..end of an image `width` wide (`band` holds exactly those rows)
// as a complete JPEG with a restart marker after every MCU row; nothing on
// any failure. Makes and drops its own compressor.
std::optional<JpegBytes> encode_jpeg_band(std::span<const std::uint8_t> band, std::uint32_t width, std::uint32_t first,
                                          std::uint32_t end, int quality);

struct JpegBandPlan {
  std::uint32_t band_rows = 0;  // a multiple of 128; the last band may be shorter
  std::uint32_t bands = 1;      // 1: encode in one pass
};

// How an image of width × height is cut for `workers` threads (already
// capped at 8): one band when the image is too small or one thread is all.
JpegBandPlan plan_jpeg_bands(std::uint32_t width, std::uint32_t height, unsigned workers);

struct JpegBand {
  std::uint32_t rows = 0;
  std::optional<JpegBytes> bytes;
};

// One stream of the bands in order: band 0's header carrying the full
// height, each band's entropy-coded data, restart markers between them, EOI.
// Nothing when a band is missing, its header differs from band 0's, or the
// height does not fit the frame header.
std::optional<JpegBytes> join_jpeg_bands(std::span<const JpegBand> bands, std::uint32_t height);

}  // namespace marlun::decode
