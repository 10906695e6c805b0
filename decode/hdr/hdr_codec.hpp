#pragma once
// The image reader the HDR decoder goes through: the format is told by the
// file's leading bytes, else by its extension; the reader takes its limits
// before a decoder is made, and every decoder says its size and the bytes of
// its decoded image before it decodes. Radiance RGBE is our own decoder
// (decode/hdr/radiance.hpp), OpenEXR goes through the OpenEXR library. Both give
// 32-bit float RGB, or RGBA when an EXR file has alpha.
//
// Errors from making or running a decoder are decode errors with the codec's
// own text; only opening the file is an io error.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

struct HdrLimits {
  std::uint32_t max_width = 100'000;
  std::uint32_t max_height = 100'000;
  std::uint64_t max_alloc = std::uint64_t{1} << 30;
};

enum class HdrFormat { Radiance, OpenExr };

struct FloatImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  unsigned channels = 3;      // 3: RGB, 4: RGBA
  std::vector<float> pixels;  // interleaved, rows top to bottom
};

class HdrDecoder {
 public:
  virtual ~HdrDecoder() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Bytes of the image decode() returns.
  virtual std::uint64_t decoded_bytes() const = 0;
  virtual ThumbResult<FloatImage> decode() = 0;
};

class HdrImageReader {
 public:
  // Errors: io when the file cannot be opened or its first bytes read.
  static ThumbResult<HdrImageReader> open(const std::filesystem::path& path);
  // A file already open; `name` only gives the extension.
  static ThumbResult<HdrImageReader> over(std::shared_ptr<ReadAt> file, std::uint64_t size,
                                          const std::filesystem::path& name);

  std::optional<HdrFormat> format() const { return format_; }
  void set_limits(const HdrLimits& limits) { limits_ = limits; }
  // Reads the header. Errors: decode, an unknown format, a malformed header
  // or a side above the limits.
  ThumbResult<std::unique_ptr<HdrDecoder>> make_decoder();

 private:
  std::shared_ptr<ReadAt> file_;
  std::uint64_t size_ = 0;
  std::optional<HdrFormat> format_;
  HdrLimits limits_;
};

}  // namespace marlun::decode
