#pragma once
// A JPEG shrunk on load: decoded at the DCT scale the wanted size needs and
// resampled to that size as its rows come, on the calling thread. The
// picture is never held whole, so a 24-megapixel file costs a few rows of
// memory instead of tens of megabytes, and a core keeps its rows in cache
// from the decoder to the resampler. Export, the viewer's preview and the web
// copies share it; each says which size and filter it wants.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "decode/io/resample.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"
#include "decode/io/tiff_scan.hpp"
#include "decode/jpeg/jpeg_decode.hpp"

namespace marlun::decode {

// The bytes a result may have unless told otherwise: what needs no
// large-decode slot.
inline constexpr std::uint64_t kShrinkMaxResultBytes = 16 * 1024 * 1024;

struct JpegShrink {
  // The long side the DCT-scaled decode must still reach (0 gives 1/8).
  std::uint32_t decode_target = 0;
  ResampleFilter filter = ResampleFilter::Lanczos3;
  bool fast = false;  // fast upsampling and DCT
  JpegCutShort cut_short = JpegCutShort::Keep;
  // A larger result is declined. Above 16 MiB the caller holds a large-decode
  // slot for the pass (it may take it in the fit, which runs first).
  std::uint64_t max_result_bytes = kShrinkMaxResultBytes;
};

// The size wanted for a decoded picture whose upright size is given.
using ShrinkFit = std::function<PixelSize(PixelSize upright)>;

// The picture upright by `orientation`, at the size `fit` gives for the
// decoded picture's upright size. Nothing when the wanted size is larger
// than the decoded picture on either side, or its bytes are above
// max_result_bytes: the caller decodes as before. Errors are the
// decoder's, as decode_jpeg_scaled gives them for the same stream and
// `cut_short`, and "resize: " with the resampler's text.
std::optional<ThumbResult<Rgba8Image>> decode_jpeg_shrunk(std::span<const std::uint8_t> jpeg, std::uint16_t orientation,
                                                          const JpegShrink& how, const ShrinkFit& fit);

}  // namespace marlun::decode
