#pragma once
// The pictures an export starts from, as 8-bit RGBA, and the pixel steps
// that follow: crop, the one target-size rule, resize.
//
// JPEG data (a JPEG file, a raw file's embedded preview) is decoded only as
// large as the size target needs and turned upright; pictures from the
// general codecs keep the orientation they are stored in. A large picture
// keeps its decode's slot of the large-decode gate until it is freed.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "decode/export/export_options.hpp"
#include "decode/io/decode_env.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/io/tiff_scan.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "decode/media/media_kind.hpp"

namespace marlun::decode {

using ByteVec = std::vector<std::uint8_t>;

struct DecodedPicture {
  Rgba8Image image;             // upright for the JPEG and DNG routes
  std::optional<ByteVec> icc;   // the source's embedded profile
  std::optional<ByteVec> jpeg;  // the JPEG data the pixels came from
};

// The longer side a scaled JPEG decode must reach; `use` false: full size.
struct DecodeHint {
  bool use = false;
  std::uint32_t long_edge = 0;
  friend bool operator==(const DecodeHint&, const DecodeHint&) = default;
};

inline constexpr std::uint32_t kEnlargeMaxSide = 20'000;
inline constexpr double kEnlargeMaxPixels = 150'000'000.0;

// What an export into a picture format refuses by the file's kind alone,
// before reading a byte of it: "PDF needs macOS for now", "export: {Kind} can
// only be exported as Original". Nothing for a kind that is decoded.
std::optional<ThumbError> export_kind_refusal(MediaKind kind);

// Errors: unsupported "export: this format needs the OS decoder", "PDF needs
// macOS for now", "export: {Kind} can only be exported as Original"; the
// decoders' own errors otherwise. JPEG data that ends early (a file or a raw
// file's preview cut short) fails as "jpeg: Premature end of JPEG file" (or
// libjpeg's other text of an early end) and is not handed to the general
// codecs, which would read the same cut stream; the web copies ask to keep
// such pictures, as the thumbnails do.
ThumbResult<DecodedPicture> decode_for_export(const std::filesystem::path& source, MediaKind kind, std::uint32_t px,
                                              std::optional<records::SizeMode> mode, const DecodeEnv& env,
                                              JpegCutShort cut_short = JpegCutShort::Fail);

// A JPEG file, or a raw file's embedded preview, decoded and resized to
// fit_dimensions' size in one pass on the calling thread (Lanczos-3, straight
// alpha), upright, when the size target shrinks it: the whole picture is
// never held. Nothing for any other source or target, and for a stream the
// pass could not take but the usual route might (it then answers with its
// own errors); a stream cut short fails here as decode_for_export fails it.
std::optional<ThumbResult<DecodedPicture>> decode_shrunk_for_export(const std::filesystem::path& source, MediaKind kind,
                                                                    std::uint32_t px,
                                                                    std::optional<records::SizeMode> mode,
                                                                    const DecodeEnv& env);

DecodeHint export_decode_hint(std::uint32_t px, std::optional<records::SizeMode> mode, std::optional<PixelSize> known,
                              std::uint16_t orientation);

ThumbResult<DecodedPicture> decode_jpeg_bytes_oriented(ByteVec jpeg, std::uint16_t orientation, DecodeHint hint,
                                                       const DecodeEnv& env,
                                                       JpegCutShort cut_short = JpegCutShort::Fail);

// Rectangle x, y, w, h in fractions of the picture. Error: unsupported
// "export: bad crop rectangle".
ThumbResult<Rgba8Image> crop_rgba(Rgba8Image image, const std::array<float, 4>& rect);

// The output size for a target; (W, H) unchanged when nothing applies.
PixelSize fit_dimensions(std::uint32_t width, std::uint32_t height, std::uint32_t px,
                         std::optional<records::SizeMode> mode);

// Lanczos-3 to fit_dimensions' size; the image itself when that is its size.
// A large result keeps the large-decode slot of the picture it is made from,
// counting itself; an enlargement is counted beside its source while both
// live (in a slot of its own when the source holds none). Error: decode
// "resize: {text}".
ThumbResult<Rgba8Image> resize_for_export(Rgba8Image image, std::uint32_t px, std::optional<records::SizeMode> mode,
                                          AlphaMode alpha = AlphaMode::Straight);

}  // namespace marlun::decode
