#pragma once
// Raw files that carry no usable preview and that the DNG fast path declines
// (packed bit depths, other makers' containers): libraw unpacks the sensor
// mosaic, and the same half-size rendering as the DNG path turns it into a
// picture. Only 2×2 Bayer mosaics are rendered; anything else is refused.
// libraw also points at the camera's own preview in containers that our
// readers do not walk, such as Canon's CRW heap.

#include <cstdint>
#include <filesystem>
#include <span>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// Io for open and read failures; unsupported "raw: " and the reason for files
// libraw does not know or that hold no Bayer mosaic; decode "raw: " and
// libraw's text for data it cannot unpack. Upright.
ThumbResult<Rgba8Image> decode_raw_mosaic_file(const std::filesystem::path& path, const DecodeEnv& env);
ThumbResult<Rgba8Image> decode_raw_mosaic_bytes(std::span<const std::uint8_t> bytes, const DecodeEnv& env);

// The byte range of the file where libraw finds the camera's preview (not
// always a JPEG: the caller looks), and the file's orientation. Unsupported
// "raw: " and the reason when libraw does not know the file or it names none.
struct RawPreviewPlace {
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::uint16_t orientation = 1;
};
ThumbResult<RawPreviewPlace> find_raw_preview(std::span<const std::uint8_t> bytes);

}  // namespace marlun::decode
