#pragma once
// JPEG decoding at a reduced DCT scale straight into RGBA, and the sizes of
// the web copies.
//
// The decoders here take no large-decode slot: the producers that call them
// (previews, web copies, palettes) hold one for the whole job, and a second
// slot taken underneath could wait for ever on a gate whose two slots are
// held by such callers.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

inline constexpr std::uint64_t kJpegMaxPixels = 200'000'000;
// Scan limit of a progressive JPEG: more scans are refused, not decoded.
inline constexpr int kJpegMaxScans = 500;
// A target of this size decodes at full size.
inline constexpr std::uint32_t kJpegFullSize = 0xFFFFFFFF;

// What a stream that ends early gives. libjpeg warns ("Premature end of JPEG
// file" when the data runs out, "Corrupt JPEG data: premature end of data
// segment" when a marker comes where picture data should) and fills the rest
// with grey. Thumbnails and previews keep that picture; an export must not
// write it as if whole, and asks for the warning as a failure.
enum class JpegCutShort { Keep, Fail };

// Decodes at 1/denominator (1, 2, 4 or 8); without a denominator the
// coarsest scale whose long side still reaches `target` (0 gives 1/8).
// Warnings (damaged data, a file cut short) keep the image as decoded; only
// fatal errors fail, as "jpeg: " and the library's text. Opaque output.
// With JpegCutShort::Fail a premature end fails too, as "jpeg: " and the
// text of its warning (the first one, when both come).
ThumbResult<Rgba8Image> decode_jpeg_scaled(std::span<const std::uint8_t> jpeg, std::uint32_t target,
                                           std::optional<unsigned> denominator, bool fast_upsample, bool fast_dct,
                                           JpegCutShort cut_short = JpegCutShort::Keep);

// The rows decode_jpeg_scaled gives for `target` (both fast flags from
// `fast`, warnings kept), a few at a time, for a caller that uses each batch
// before it reads the next one and so never holds the picture whole. A
// decompressor of its own; the stream is abandoned when the reader goes.
class JpegRowReader {
 public:
  // A fatal error as "jpeg: " and the library's text; a frame too large as
  // decode_jpeg_scaled refuses it.
  static ThumbResult<JpegRowReader> open(std::span<const std::uint8_t> jpeg, std::uint32_t target, bool fast);
  JpegRowReader(JpegRowReader&&) noexcept;
  JpegRowReader& operator=(JpegRowReader&&) noexcept;
  ~JpegRowReader();

  // The decoded size.
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Up to `count` next rows of width × 4 bytes into rows[0..]: how many,
  // 0 once every row was read; a fatal error as "jpeg: " and its text.
  ThumbResult<std::uint32_t> read(std::uint8_t* const* rows, std::uint32_t count);
  // The first warning of a premature end seen so far, as decode_jpeg_scaled
  // fails with it under JpegCutShort::Fail.
  std::optional<ThumbError> cut_short() const;

 private:
  struct Stream;
  JpegRowReader(std::unique_ptr<Stream> stream, std::uint32_t width, std::uint32_t height);
  std::unique_ptr<Stream> stream_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// Whether a decode failed for a premature end (JpegCutShort::Fail): another
// decoder of the same bytes would only see the same cut stream.
bool is_jpeg_cut_short(const ThumbError& error);

struct WebVariantSize {
  std::uint8_t size_class = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const WebVariantSize&) const = default;
};

// One entry per class, in order; copies are never enlarged. Class 1: 2048 on
// the long side, 2: 3072, 3: 1000, any other: within 800 long and 400 short.
std::vector<WebVariantSize> web_variant_sizes(std::span<const std::uint8_t> classes, std::uint32_t width,
                                              std::uint32_t height);

namespace detail {

// A JPEG stream given as consecutive pieces, read as if joined: the strip
// decoder feeds a patched header, a slice of the file and an end marker
// without copying the slice.
using JpegPieces = std::span<const std::span<const std::uint8_t>>;

// Decodes at 1/denominator into `dest`, rows of width × 4 bytes; fails when
// the scaled size is not exactly width × height or dest is not that size,
// and as decode_jpeg_scaled does for a premature end.
ThumbResult<void> decode_jpeg_into(JpegPieces pieces, unsigned denominator, bool fast_upsample, bool fast_dct,
                                   std::uint32_t width, std::uint32_t height, std::span<std::uint8_t> dest,
                                   JpegCutShort cut_short = JpegCutShort::Keep);

}  // namespace detail

}  // namespace marlun::decode
