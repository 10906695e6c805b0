/*
 * Reads just the marker bytes and a few header fields through the SourceReader, jumping from
 * segment to segment by their lengths. The walk ends at the first frame header, so EXIF and MPF
 * segments are found only ahead of it. The helpers then judge the frame found and pick a decoding
 * scale.
 */
#include "decode/jpeg/jpeg_markers.hpp"

#include "decode/io/source_stream.hpp"

namespace marlun::decode {

JpegScan scan_jpeg_markers(SourceReader& r, std::uint64_t start, std::uint64_t end) {
  JpegScan scan;
  end = std::min(end, r.file_size());
  if (start >= end || end - start <= 3) return scan;
  if (read_u8_at(r, start) != 0xFF || read_u8_at(r, start + 1) != 0xD8) return scan;
  std::uint64_t pos = start + 2;
  unsigned markers = 0;
  while (pos < end) {
    if (read_u8_at(r, pos) != 0xFF) break;
    ++markers;
    std::uint64_t q = pos + 1;
    std::optional<std::uint8_t> m;
    while (q < end) {
      m = read_u8_at(r, q);
      if (!m || *m != 0xFF) break;
      ++q;
    }
    // Fill up to the range's last byte, or an unreadable byte: the walk ends.
    if (q >= end || !m || *m == 0xFF) break;
    const std::uint8_t code = *m;
    if (code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {
      pos = q + 1;
    } else if (code == 0xD9 || code == 0xDA) {
      break;
    } else {
      auto length = read_be_u16_bounded(r, q + 1, end);
      if (!length || *length < 2) break;
      const std::uint64_t data = q + 3;
      const std::uint64_t next = q + 1 + *length;
      // The range C0 to CF holds the frame headers except C4, C8 and CC, which are Huffman tables,
      // a reserved code and arithmetic conditioning.
      if (code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) {
        auto precision = q + 4 <= end ? read_u8_at(r, q + 3) : std::nullopt;
        scan.precision = precision;
        if (precision == 8) {
          auto h = read_be_u16_bounded(r, q + 4, end);
          auto w = read_be_u16_bounded(r, q + 6, end);
          auto n = q + 9 <= end ? read_u8_at(r, q + 8) : std::nullopt;
          if (h && w && n) scan.frame = JpegFrame{*w, *h, *n, code};
        }
        break;
      }
      if (code == 0xE1 && !scan.exif && next <= end) {
        // q is at the marker code, so the length is at q + 1, the tag at q + 3 and the TIFF data
        // at q + 9.
        if (*length >= 2 + 6 && bytes_equal_at(r, data, std::string_view("Exif\0\0", 6)))
          scan.exif = std::pair{q + 9, next - (q + 9)};
      } else if (code == 0xE2 && !scan.mpf_offset) {
        if (q + 7 < end && bytes_equal_at(r, data, std::string_view("MPF\0", 4))) scan.mpf_offset = q + 7;
      }
      if (next >= end) break;
      pos = next;
    }
    if (markers >= 4096) break;
  }
  return scan;
}

std::string unsupported_precision_text(std::uint8_t precision) {
  return std::to_string(precision) + "-bit JPEG is not supported";
}

// The scaled side is rounded up. For 4000 with 600 wanted, 1/8 gives 500, too small, and 1/4 gives
// 1000, so the answer is 4.
unsigned jpeg_scale_denominator(std::uint32_t s, std::uint32_t t) {
  for (unsigned d : {8u, 4u, 2u})
    if ((std::uint64_t{s} + d - 1) / d >= t) return d;
  return 1;
}

bool is_accepted_frame(const JpegFrame& f) {
  const bool kind = f.marker == 0xC0 || f.marker == 0xC1 || f.marker == 0xC2 || f.marker == 0xC9 || f.marker == 0xCA;
  return kind && (f.components == 1 || f.components == 3) && f.width > 0 && f.height > 0;
}

}  // namespace marlun::decode
