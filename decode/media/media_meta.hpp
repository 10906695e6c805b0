#pragma once
// The facts the library shows and stores about a photo, read without pixels:
// display size, orientation, camera and lens, exposure, capture time, serial
// number and rating.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "decode/io/decode_env.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/io/tiff_scan.hpp"

namespace marlun::decode {

struct MediaMeta {
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> lens;
  std::optional<std::string> shutter;     // "1/250", "0.3s", "15s"
  std::optional<std::string> date_taken;  // "2024-05-17T09:30:00" with "+07:00" when the file gives one
  std::optional<std::string> body_serial;
  std::optional<std::uint32_t> iso;
  std::optional<float> aperture;      // one decimal
  std::optional<float> focal_length;  // millimetres, one decimal
  std::optional<std::uint16_t> sub_sec_ms;
  std::optional<std::uint8_t> rating;
  std::uint16_t orientation = 1;  // 1 to 8
  std::uint32_t width = 0;        // display size: swapped for orientations 5 to 8; 0 when unknown
  std::uint32_t height = 0;
};

// Chooses its way by the file's kind. Errors: io, unsupported ("unknown file
// type", "audio has no image metadata", ...), corrupt, decode.
ThumbResult<MediaMeta> read_media_meta(const std::filesystem::path& path, const DecodeEnv& env);

MediaMeta build_media_meta(const ExifFields& exif, std::optional<PixelSize> size,
                           std::optional<std::uint16_t> orientation_override);

// "YYYY:MM:DD HH:MM:SS" (separators not checked) as "YYYY-MM-DDTHH:MM:SS",
// with a "+HH:MM" offset appended when given in that form.
std::optional<std::string> format_exif_date_time(std::string_view text, std::optional<std::string_view> offset);

}  // namespace marlun::decode
