#pragma once
// Shrinks a decoded image so that its longer side fits a limit; never enlarges.

#include <cstdint>
#include <utility>

#include "decode/io/decode_env.hpp"
#include "decode/io/rgba_image.hpp"
#include "decode/io/thumb_error.hpp"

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
// The same, in bands of rows on parallel_workers(env) threads when the result
// is large; a band may differ from the single pass by one level where the
// band's start rounds differently.
ThumbResult<Rgba8Image> resize_rgba_to_fit(Rgba8Image image, std::uint32_t limit, const DecodeEnv& env);

// Bands of rows for a result of dh rows and `pixels` pixels on up to
// `workers` threads: 1 when small, else at most `workers`, each at least
// kMinBandRows rows.
inline constexpr std::uint64_t kParallelResizeMinPixels = 1'000'000;
inline constexpr std::uint32_t kMinBandRows = 128;
unsigned resize_bands(std::uint64_t pixels, std::uint32_t dh, unsigned workers);

}  // namespace marlun::decode
