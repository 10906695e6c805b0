#pragma once
// The Huffman-coded lossless JPEG process (SOF3) as DNG tiles use it: one
// frame of 1 to 4 components of 2 to 16 bits, one interleaved scan,
// predictors 1 to 7, a point transform and restart intervals of whole lines.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

struct LosslessFrame {
  std::uint32_t width = 0;       // samples per line, 1..65535
  std::uint32_t height = 0;      // lines, 1..65535
  std::uint32_t components = 0;  // 1..4
  std::uint32_t precision = 0;   // 2..16
  std::vector<std::uint8_t> component_ids;
};

struct HuffmanTable {
  struct Entry {
    std::uint8_t length = 0;  // 0: no code of 9 bits or fewer starts with these bits
    std::uint8_t symbol = 0;
  };
  std::array<Entry, 512> lookup{};  // by the next 9 bits
  std::vector<std::uint8_t> values;
  std::array<std::int32_t, 18> maxcode{};
  std::array<std::int32_t, 17> valptr{};
  std::array<std::int32_t, 17> mincode{};
};

// From the 16 code counts of a DHT table and its symbols. Errors: corrupt
// "lossless JPEG: over-subscribed Huffman table".
ThumbResult<HuffmanTable> build_huffman_table(const std::array<std::uint8_t, 17>& counts,
                                              std::span<const std::uint8_t> symbols);

// Samples ordered by line, column, then component: (y × width + x) × components + c.
// Errors: corrupt "lossless JPEG: …", unsupported "not a lossless JPEG" and
// "lossless JPEG restart interval not a whole row". Nothing after the first
// scan is read; a frame of more than `sample_limit` samples is refused before
// anything is allocated.
ThumbResult<std::vector<std::uint16_t>> decode_lossless_jpeg(std::span<const std::uint8_t> stream,
                                                             std::size_t sample_limit);

// The entropy-coded data after the scan header, one table per component in
// scan order. Running out of data is no error: missing bits read as zeros.
ThumbResult<std::vector<std::uint16_t>> decode_lossless_scan(std::span<const std::uint8_t> data,
                                                             const LosslessFrame& frame,
                                                             std::span<const HuffmanTable* const> tables,
                                                             unsigned predictor, unsigned point_transform,
                                                             std::uint32_t lines_per_restart);

}  // namespace marlun::decode
