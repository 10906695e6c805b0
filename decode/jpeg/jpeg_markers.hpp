#pragma once
// A walk over a JPEG's markers without decoding: the first frame header, the
// EXIF block and the multi-picture (MPF) index.

#include <cstdint>
#include <optional>
#include <string>

#include "decode/io/source_reader.hpp"

namespace marlun::decode {

struct JpegFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t components = 0;
  std::uint8_t marker = 0;  // 0xC0 to 0xCF
};

struct JpegScan {
  // The TIFF data of the first "Exif\0\0" APP1 segment: (offset, length).
  std::optional<std::pair<std::uint64_t, std::uint64_t>> exif;
  // The multi-picture header (its byte-order mark) of the first "MPF\0" APP2.
  std::optional<std::uint64_t> mpf_offset;
  // The first frame header, when its precision is 8.
  std::optional<JpegFrame> frame;
  // The bits per sample the first frame header gives, whatever they are: a
  // 12-bit JPEG is a JPEG, only not one this program decodes.
  std::optional<std::uint8_t> precision;
};

// "12-bit JPEG is not supported", for a frame whose precision is not 8.
std::string unsupported_precision_text(std::uint8_t precision);

// Never fails: a range that is not a JPEG gives nothing found. Stops at SOS,
// EOI, the first frame header, a bad length or after 4096 markers.
JpegScan scan_jpeg_markers(SourceReader& reader, std::uint64_t start, std::uint64_t end);

// 8, 4, 2 or 1: the coarsest scale whose long side still reaches `wanted`.
unsigned jpeg_scale_denominator(std::uint32_t long_side, std::uint32_t wanted);

// Baseline, extended or progressive, Huffman or arithmetic; 1 or 3
// components; a size above 0. Lossless and CMYK frames are never previews.
bool is_accepted_frame(const JpegFrame& frame);

}  // namespace marlun::decode
