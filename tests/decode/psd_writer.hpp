#pragma once
// Writes small PSD and PSB files for the decoder tests: the fixed header, the
// three skipped sections and a raw or PackBits composite.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "tests/decode/fixtures.hpp"

namespace marlun::testing {

// PackBits as Photoshop writes it: repeat runs of 2 to 128, literals of up to 128.
inline Bytes packbits(std::span<const std::uint8_t> row) {
  Bytes out;
  std::size_t i = 0;
  while (i < row.size()) {
    std::size_t run = 1;
    while (i + run < row.size() && run < 128 && row[i + run] == row[i]) ++run;
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(257 - run));
      out.push_back(row[i]);
      i += run;
      continue;
    }
    std::size_t lit = 1;
    while (i + lit < row.size() && lit < 128 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), row.begin() + i, row.begin() + i + lit);
    i += lit;
  }
  return out;
}

struct PsdSpec {
  std::uint16_t version = 1;  // 2: PSB
  std::uint16_t channels = 3;
  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint16_t depth = 8;
  std::uint16_t mode = 3;
  Bytes color_data, resources, layers;
  std::uint16_t compression = 0;  // 1: PackBits
  // Stored samples of each channel, rows top to bottom (2 bytes big-endian
  // each at depth 16); missing planes are written as zeros.
  std::vector<Bytes> planes;
};

inline Bytes psd_header_bytes(const PsdSpec& s) {
  Bytes out;
  append(out, "8BPS");
  put_u16(out, s.version, false);
  out.insert(out.end(), 6, 0);
  put_u16(out, s.channels, false);
  put_u32(out, s.height, false);
  put_u32(out, s.width, false);
  put_u16(out, s.depth, false);
  put_u16(out, s.mode, false);
  return out;
}

inline Bytes psd_bytes(const PsdSpec& s) {
  const bool psb = s.version == 2;
  Bytes out = psd_header_bytes(s);
  put_u32(out, static_cast<std::uint32_t>(s.color_data.size()), false);
  append(out, s.color_data);
  put_u32(out, static_cast<std::uint32_t>(s.resources.size()), false);
  append(out, s.resources);
  if (psb) put_u32(out, 0, false);
  put_u32(out, static_cast<std::uint32_t>(s.layers.size()), false);
  append(out, s.layers);
  put_u16(out, s.compression, false);
  const std::size_t row_bytes = std::size_t(s.width) * (s.depth / 8);
  std::vector<Bytes> rows;
  for (std::size_t c = 0; c < s.channels; ++c) {
    for (std::size_t y = 0; y < s.height; ++y) {
      Bytes row(row_bytes, 0);
      if (c < s.planes.size() && s.planes[c].size() >= (y + 1) * row_bytes)
        std::copy_n(s.planes[c].begin() + static_cast<std::ptrdiff_t>(y * row_bytes), row_bytes, row.begin());
      rows.push_back(s.compression == 1 ? packbits(row) : row);
    }
  }
  if (s.compression == 1)
    for (const auto& r : rows)
      psb ? put_u32(out, static_cast<std::uint32_t>(r.size()), false)
          : put_u16(out, static_cast<std::uint32_t>(r.size()), false);
  for (const auto& r : rows) append(out, r);
  return out;
}

}  // namespace marlun::testing
