#pragma once
// HEIF, HEIC and AVIF stills through libheif: the primary image of the file,
// turned and cropped by the file's own transformations (irot, imir, clap),
// as 8-bit RGBA. The EXIF orientation of such files only repeats what irot
// and imir say, so it is never applied on top. Stills whose samples are light
// levels (PQ or HLG, cameras' HDR stills) are tone-mapped as the Radiance and
// OpenEXR files are, into sRGB; other deep stills are cut to 8 bits.
//
// Every limit is checked from the file's boxes before any pixel memory is
// taken, and large decodes wait for the large-decode gate; the picture
// returned keeps its slot (Rgba8Image::hold) until it is freed. Tiles of a
// grid image are decoded on the calling thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

namespace marlun::decode {

// The whole file is read into memory for libheif; larger files are refused.
inline constexpr std::uint64_t kMaxHeifFileBytes = 256 * 1024 * 1024;

struct HeifPicture {
  Rgba8Image image;  // upright; transparency composited over white
  std::optional<std::vector<std::uint8_t>> icc;
};

// What decoding such a file holds at its peak, by its own sample depth and
// planes: libde265's picture with its block records, libheif's copy of the
// planes and their conversion to 8-bit RGB (measured on 24-megapixel files:
// 9.5 bytes a pixel for 8-bit samples, 14 for 10 bits through libheif's
// conversion, whatever the chroma subsampling), an alpha plane's samples and
// the fourth channel. The RGBA copy comes once libheif's conversion has freed
// its planes. Deeper stills read from libheif's own planes (`from_planes`)
// hold no conversion beside them: 6 bytes a pixel for the planes, then 4 for
// each pixel of the picture made of them, `picture_pixels` when it is made
// smaller (10 a pixel at full size: a 10-bit 50-megapixel still, measured).
std::uint64_t heif_decode_estimate(std::uint32_t width, std::uint32_t height, int luma_bits, int chroma_bits,
                                   bool alpha, bool from_planes = false, std::uint64_t picture_pixels = 0);

// Io for open and read failures; "HEIF: " and libheif's text for files it
// refuses (unsupported) or cannot decode (decode); the codec path's size texts
// for images too large.
//
// With `fit_within`, a deep still read from libheif's planes comes out smaller
// by a whole factor, each pixel the mean of its block, as long as its longer
// side stays at least `fit_within`; the caller scales it the rest of the way
// (a 2560-pixel preview of a camera's 8640x5760 still: 2880x1920, 22 MB, not
// 199). Other stills, and 0, give the full size.
ThumbResult<HeifPicture> decode_heif_file(const std::filesystem::path& path, const DecodeEnv& env,
                                          std::uint32_t fit_within = 0);
ThumbResult<HeifPicture> decode_heif_bytes(std::span<const std::uint8_t> bytes, std::uint32_t fit_within = 0);

}  // namespace marlun::decode
