#pragma once
// The machinery under the PSD composite decoder: a buffered reader of
// positioned reads (so band threads share one open file without a shared file
// position), the PackBits row decoder, and the bands that add the sampled rows
// of their output rows into 32-bit accumulators.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/base/threads.hpp"
#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// The failure of a damaged PSD file, "PSD: <reason>".
std::unexpected<ThumbError> psd_corrupt(const char* reason);

inline constexpr std::size_t kPsdReadBuffer = 1024 * 1024;

class PsdSectionReader {
 public:
  PsdSectionReader(std::shared_ptr<ReadAt> file, std::uint64_t file_size, std::uint64_t position)
      : file_(std::move(file)), file_size_(file_size), file_pos_(position) {}

  // Errors: corrupt "PSD: image data truncated" (nothing left in the file),
  // io "file is shorter than expected (truncated while reading?)" (the file
  // shrank), or the system's read error.
  std::expected<void, ThumbError> read_exact(std::span<std::uint8_t> out);
  // Error: corrupt "PSD: section runs past the end of the file".
  std::expected<void, ThumbError> skip(std::uint64_t n);
  ThumbResult<std::uint16_t> read_u16();
  ThumbResult<std::uint32_t> read_u32();
  ThumbResult<std::uint64_t> read_u64();

  std::uint64_t position() const { return file_pos_ - filled_ + cursor_; }

 private:
  std::shared_ptr<ReadAt> file_;
  std::vector<std::uint8_t> buffer_;
  std::size_t filled_ = 0;
  std::size_t cursor_ = 0;
  std::uint64_t file_size_;
  std::uint64_t file_pos_;
};

// Expands one stored PackBits row into exactly out.size() bytes; bytes after
// a complete row are ignored. Errors are corrupt "PSD: RLE row too short",
// "... RLE literal past row end", "... RLE run past row end", "... RLE row too long".
std::expected<void, ThumbError> unpack_rle_row(std::span<const std::uint8_t> stored, std::span<std::uint8_t> out);

// Where the stored data of one needed channel row lies.
struct PsdRowEntry {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Rows at offsets 0, t, 2t (fewer when f < 3) of every f-tall block.
inline bool psd_row_is_sampled(std::uint32_t y, std::uint32_t factor, std::uint32_t step, std::uint32_t samples) {
  const std::uint32_t m = y % factor;
  return m % step == 0 && m / step < samples;
}

// What every band shares, read-only.
struct PsdBandPlan {
  std::uint32_t width = 0;   // source
  std::uint32_t height = 0;  // source
  std::uint32_t out_width = 0;
  std::uint32_t channels = 0;  // needed channels
  std::uint32_t factor = 1;
  std::uint32_t step = 1;
  std::uint32_t samples = 1;
  std::uint32_t bytes_per_sample = 1;
  bool rle = false;
  std::vector<PsdRowEntry> rows;              // channel × height + row
  std::vector<std::uint32_t> column_offsets;  // per source column
  std::shared_ptr<ReadAt> file;
  std::uint64_t file_size = 0;

  std::size_t row_bytes() const { return std::size_t(width) * bytes_per_sample; }
};

// Adds band k (output rows from k × rows_per_band) into its own accumulators.
std::expected<void, ThumbError> decode_psd_band(const PsdBandPlan& plan, std::uint32_t k, std::uint32_t rows_per_band,
                                                std::span<std::uint32_t> acc);

// One band per chunk of rows_per_band output rows, the first on the calling
// thread and the others on threads of `threads`; one result per band in band
// order. A band that throws gives decode "PSD band thread panicked".
std::vector<std::expected<void, ThumbError>> run_psd_bands(const PsdBandPlan& plan, std::uint32_t rows_per_band,
                                                           std::span<std::uint32_t> acc, Workers& threads);

}  // namespace marlun::decode
