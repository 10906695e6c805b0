#pragma once
// The per-format decoders behind decode_codec_image, and the byte stream
// they read through. Internal to the codec.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/error.hpp"
#include "decode/io/image_codec.hpp"
#include "decode/io/source_reader.hpp"

namespace marlun::decode::codec {

// A file read front to back through a buffer, with seeking, for libraries that
// pull bytes. The first failed read is kept: the library sees the end of the
// data, and the caller reports the read error instead of the library's.
class CodecInput {
 public:
  CodecInput(ReadAt& file, std::uint64_t size) : file_(file), size_(size) {}

  std::uint64_t size() const { return size_; }
  std::uint64_t tell() const { return pos_; }
  void seek(std::uint64_t pos) { pos_ = pos; }
  // Up to n bytes at the position; fewer at the end or after a failure.
  std::size_t read(std::uint8_t* out, std::size_t n);
  // Up to out.size() bytes at `offset`, not moving the position.
  std::size_t read_at(std::span<std::uint8_t> out, std::uint64_t offset);
  const std::optional<IoError>& failure() const { return failure_; }

 private:
  ReadAt& file_;
  std::uint64_t size_;
  std::uint64_t pos_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_at_ = 0;
  std::optional<IoError> failure_;
};

struct CodecHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The decoder's own output: its channels and sample size, before any
  // conversion to 8-bit RGBA.
  std::uint64_t native_bytes = 0;
  bool has_alpha = false;
  // The colour samples come out already multiplied by alpha.
  bool premultiplied = false;
};

class CodecDecoder {
 public:
  virtual ~CodecDecoder() = default;
  const CodecHeader& header() const { return header_; }
  virtual std::optional<std::vector<std::uint8_t>> icc() { return std::nullopt; }
  // EXIF orientation 1..8; 1 when none is reported.
  virtual std::uint16_t orientation() { return 1; }
  // Writes every byte of `rgba` (width × height × 4) as stored, not turned.
  virtual ThumbResult<void> decode(std::span<std::uint8_t> rgba) = 0;

 protected:
  CodecHeader header_;
};

using DecoderResult = ThumbResult<std::unique_ptr<CodecDecoder>>;

// Each reads the header only. Errors: decode with the library's text; the
// input's read failure, when there was one, as io.
DecoderResult open_png_decoder(CodecInput& in, const CodecLimits& limits);
DecoderResult open_jpeg_decoder(CodecInput& in, const CodecLimits& limits);
DecoderResult open_tiff_decoder(CodecInput& in, const CodecLimits& limits);
DecoderResult open_webp_decoder(CodecInput& in, const CodecLimits& limits);
DecoderResult open_gif_decoder(CodecInput& in, const CodecLimits& limits);
DecoderResult open_bmp_decoder(CodecInput& in, const CodecLimits& limits);

// The failure of a library call: the input's read error when one happened, else decode `text`.
ThumbError codec_failure(const CodecInput& in, std::string text);

// The orientation in an EXIF block (a TIFF structure); 1 when it has none.
std::uint16_t exif_block_orientation(std::span<const std::uint8_t> tiff);

// The whole file in memory, within `max_bytes`. Errors: io, or decode
// "Memory limit exceeded".
ThumbResult<PixelBuffer> read_whole(CodecInput& in, std::uint64_t max_bytes);

}  // namespace marlun::decode::codec
