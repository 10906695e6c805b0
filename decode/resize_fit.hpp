#pragma once
// Shrinks a decoded image so that its longer side fits a limit; never enlarges.

#include <cstdint>
#include <utility>

#include "decode/rgba_image.hpp"
#include "decode/thumb_error.hpp"

namespace marlun::decode {

// The size an image of w × h gets for a longest side of at most `limit`:
// scaled by limit / max(w, h) and rounded half away from zero, each side
// at least 1 and at most `limit`; an image that fits keeps its size (sides of
// 0 become 1).
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h, std::uint32_t limit);

// The image itself, untouched, when it already has the fitted size; else a
// new image resampled with the Hamming filter on straight alpha by the
// thread's resampler. Errors: decode "resize: " and the resampler's text.
ThumbResult<Rgba8Image> resize_rgba_to_fit(Rgba8Image image, std::uint32_t limit);

}  // namespace marlun::decode
