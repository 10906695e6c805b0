#pragma once
// Radiance RGBE (.hdr) files: text header lines up to an empty line, the
// resolution line "-Y <height> +X <width>", then one scanline per row, flat,
// in the old run-length form or in the newer per-component runs.

#include <cstdint>
#include <memory>
#include <vector>

#include "decode/io/source_reader.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

struct RadianceHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t data_offset = 0;  // of the first scanline
};

// Errors are decode errors "Radiance HDR: ...".
ThumbResult<RadianceHeader> read_radiance_header(ReadAt& file, std::uint64_t size);

// All rows as float RGB (width × height × 3); the caller has checked the size.
ThumbResult<std::vector<float>> decode_radiance_pixels(ReadAt& file, std::uint64_t size, const RadianceHeader& header);

// One RGBE pixel as linear float RGB.
void rgbe_to_float(const std::uint8_t rgbe[4], float out[3]);

}  // namespace marlun::decode
