/*
 * Prepares decoded RGBA pictures for the web: resizing, colour conversion through Little CMS,
 * sharpening and a tiny placeholder. The colour and sharpening steps read the old pixels, write a
 * second buffer in bands of rows, and swap it in once the bands are done, so no band sees
 * another's output and a failed colour conversion leaves the picture as it was. Colour trouble
 * ends in a note, a failed resize in an error, and a failed placeholder in an empty optional.
 */
#include "decode/thumbs/web_image_steps.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <type_traits>

#include <fmt/format.h>
#include <lcms2.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "core/base/base64.hpp"
#include "decode/io/resample.hpp"
#include "decode/io/resize_fit.hpp"
#include "decode/thumbs/thumbhash.hpp"

namespace marlun::decode {

namespace {

// The product is taken in 64 bits: 40000 × 30000 × 4 is 4.8 billion, more than 32 bits hold. A
// longer buffer also passes.
bool buffer_fits(const Rgba8Image& image) {
  return image.pixels.size() >= std::uint64_t{image.width} * image.height * 4;
}

// Runs body(first_row, end_row) for bands of kWebBandRows rows on the pool.
template <class Body>
void for_each_band(std::uint32_t height, Body&& body) {
  // Rounds up so that a short last band is kept: 70 rows give 3 bands, 0-32, 32-64 and 64-70.
  // Height 0 gives none.
  const std::uint32_t bands = (height + kWebBandRows - 1) / kWebBandRows;
  tbb::parallel_for(tbb::blocked_range<std::uint32_t>(0, bands, 1), [&](const tbb::blocked_range<std::uint32_t>& r) {
    for (std::uint32_t b = r.begin(); b != r.end(); ++b)
      body(b * kWebBandRows, std::min(height, (b + 1) * kWebBandRows));
  });
}

// ---- colour ----

// What the engine reported on one context; its handler may run on any band's thread.
struct EngineLog {
  std::mutex mutex;
  std::string first;
  // Atomic because convert_to_srgb reads it without taking the mutex.
  std::atomic<bool> any{false};

  // Keeps the first message and ignores later ones; a null text still sets the flag.
  void record(const char* text) {
    std::lock_guard lock(mutex);
    if (first.empty() && text != nullptr) first = text;
    any = true;
  }
  // Hands out the first message, or the fallback when there is none, and resets the log for the
  // next stage.
  std::string take(std::string_view fallback) {
    std::lock_guard lock(mutex);
    std::string out = first.empty() ? std::string(fallback) : std::move(first);
    // A moved-from string has no promised content, so it is emptied explicitly.
    first.clear();
    any = false;
    return out;
  }
};

// The user data is the EngineLog given to cmsCreateContext in engine_context, so that log has to
// outlive the context.
void on_engine_error(cmsContext context, cmsUInt32Number, const char* text) {
  if (auto* log = static_cast<EngineLog*>(cmsGetContextUserData(context))) log->record(text);
}

struct ContextDeleter {
  void operator()(cmsContext c) const { cmsDeleteContext(c); }
};
struct ProfileDeleter {
  void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformDeleter {
  void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using ContextPtr = std::unique_ptr<std::remove_pointer_t<cmsContext>, ContextDeleter>;
using ProfilePtr = std::unique_ptr<void, ProfileDeleter>;
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// A context of its own per call, so the engine's messages reach this call only.
ContextPtr engine_context(EngineLog& log) {
  ContextPtr context(cmsCreateContext(nullptr, &log));
  if (context) cmsSetLogErrorHandlerTHR(context.get(), on_engine_error);
  return context;
}

// Adobe RGB (1998): D65 white, its primaries, gamma 563/256.
ProfilePtr adobe_rgb_profile(cmsContext context) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  // One curve serves the three channels. It stays ours, and is freed below whether or not the
  // profile could be built.
  cmsToneCurve* gamma = cmsBuildGamma(context, 563.0 / 256.0);
  if (gamma == nullptr) return nullptr;
  cmsToneCurve* curves[3] = {gamma, gamma, gamma};
  ProfilePtr profile(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
  cmsFreeToneCurve(gamma);
  return profile;
}

// Compares the red, green and blue colorants coordinate by coordinate; 0.002 of tolerance absorbs
// the rounding of stored values. A profile that lacks one of the tags counts as different, so it
// goes on to the conversion.
bool colorants_match_srgb(cmsHPROFILE profile, cmsHPROFILE srgb) {
  for (const cmsTagSignature tag : {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
    const auto* a = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tag));
    const auto* b = static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb, tag));
    if (a == nullptr || b == nullptr) return false;
    if (std::abs(a->X - b->X) > 0.002 || std::abs(a->Y - b->Y) > 0.002 || std::abs(a->Z - b->Z) > 0.002) return false;
  }
  return true;
}

// ---- sharpening ----

std::uint8_t clamp_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

ThumbResult<Rgba8Image> resize_rgba_exact(const Rgba8Image& image, std::uint32_t width, std::uint32_t height) {
  // Tested first, so a picture already at the wanted size never reaches the resampler.
  if (image.width == width && image.height == height) return image;
  if (!buffer_fits(image))
    return thumb_fail(ThumbError::decode(fmt::format("resize: source buffer of {} bytes is too small for {}x{}",
                                                     image.pixels.size(), image.width, image.height)));
  if (width == 0 || height == 0)
    return thumb_fail(ThumbError::decode(fmt::format("resize: empty destination image {}x{}", width, height)));
  Rgba8Image out = Rgba8Image::unfilled(width, height);
  auto done = thread_resampler().resample(image.pixels, image.width, image.height, out.pixels, width, height,
                                          ResampleFilter::Lanczos3, AlphaMode::Straight);
  if (!done) return thumb_fail(ThumbError::decode("resize: " + done.error()));
  return out;
}

void convert_to_srgb(Rgba8Image& image, const std::optional<std::vector<std::uint8_t>>& icc_profile, bool adobe_rgb,
                     std::vector<std::string>& notes) {
  // Without a profile or the Adobe mark the pixels are taken as sRGB, and no note is written. When
  // both are present the profile wins.
  if (!icc_profile && !adobe_rgb) return;
  // Declared before the context, and the context before the profiles and the transform:
  // destruction runs in reverse, so each object goes before the one it depends on.
  EngineLog log;
  ContextPtr context = engine_context(log);
  if (!context) {
    notes.push_back("colour conversion unavailable (no engine context): treated as sRGB");
    return;
  }
  ProfilePtr source;
  if (icc_profile) {
    // The engine takes a 32-bit length; without this test the cast below could cut a larger one
    // short.
    if (icc_profile->size() > std::numeric_limits<cmsUInt32Number>::max()) {
      notes.push_back("unreadable ICC profile (profile too large): treated as sRGB");
      return;
    }
    source.reset(cmsOpenProfileFromMemTHR(context.get(), icc_profile->data(),
                                          static_cast<cmsUInt32Number>(icc_profile->size())));
    if (!source) {
      notes.push_back(fmt::format("unreadable ICC profile ({}): treated as sRGB", log.take("not an ICC profile")));
      return;
    }
    if (cmsGetColorSpace(source.get()) != cmsSigRgbData) {
      notes.push_back("ICC profile is not RGB: treated as sRGB");
      return;
    }
  } else {
    source = adobe_rgb_profile(context.get());
  }
  ProfilePtr srgb(cmsCreate_sRGBProfileTHR(context.get()));
  if (!source || !srgb) {
    notes.push_back(
        fmt::format("colour conversion unavailable ({}): treated as sRGB", log.take("built-in profile unavailable")));
    return;
  }
  if (colorants_match_srgb(source.get(), srgb.get())) return;

  // Called for its reset, not its text: a message logged while the profiles were opened or read
  // would otherwise make the log.any test after the bands discard a good conversion.
  log.take("");
  // No cache: the transform is shared by the band threads.
  TransformPtr transform(cmsCreateTransformTHR(context.get(), source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                               INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
  if (!transform) {
    notes.push_back(
        fmt::format("colour conversion unavailable ({}): treated as sRGB", log.take("no transform for this profile")));
    return;
  }
  if (!buffer_fits(image) || image.width == 0 || image.height == 0) return;

  // The result goes to a buffer of its own, so the source pixels are still whole if a band fails.
  PixelBuffer converted(image.pixels.size());
  bool applied = true;
  try {
    const std::size_t stride = image.stride();
    for_each_band(image.height, [&](std::uint32_t first, std::uint32_t end) {
      const std::size_t at = first * stride;
      // The engine counts pixels, not bytes: a full band of 32 rows at width 2048 is 65536.
      cmsDoTransform(transform.get(), image.pixels.data() + at, converted.data() + at,
                     static_cast<cmsUInt32Number>(std::size_t(end - first) * image.width));
    });
  } catch (...) {
    applied = false;
  }
  // A band reports failure by an exception, which parallel_for passes on to this thread, or by a
  // message in the log. Either one discards the whole converted buffer, so the picture is never
  // half converted.
  if (!applied || log.any) {
    notes.push_back("colour conversion failed: treated as sRGB");
    return;
  }
  image.pixels.swap(converted);
}

// Samples a Gaussian at distances 0, 1 and 2 and scales it to a sum of 256. Sigma 0.6 gives 1, 42,
// 170, 42, 1; sigma 0.5 gives 0, 27, 202, 27, 0.
std::array<std::uint32_t, 5> web_sharpen_kernel(float sigma) {
  // The lower bound keeps the divisor d away from zero.
  const float s = std::max(sigma, 0.1f);
  const float d = 2.0f * s * s;
  const float e1 = std::exp(-1.0f / d);
  const float e2 = std::exp(-4.0f / d);
  const float total = 1.0f + 2.0f * e1 + 2.0f * e2;
  auto weight = [](float v) { return static_cast<std::uint32_t>(std::clamp(std::lround(v), 0L, 65535L)); };
  const std::uint32_t w1 = weight(e1 / total * 256.0f);
  const std::uint32_t w2 = weight(e2 / total * 256.0f);
  // The centre takes what the rounded side weights leave, so flat areas keep their brightness.
  const std::int64_t centre = 256 - 2 * std::int64_t{w1} - 2 * std::int64_t{w2};
  return {w2, w1, static_cast<std::uint32_t>(std::max<std::int64_t>(centre, 0)), w1, w2};
}

// 0.5 becomes 128 and 0.35 becomes 90.
int web_sharpen_amount(float amount) { return static_cast<int>(std::lround(amount * 256.0f)); }

// Blurs across, then down, and adds back a share of the difference between pixel and blur. The
// four channels, alpha included, get the same treatment.
void sharpen_web_variant(Rgba8Image& image, float sigma, float amount) {
  const std::uint32_t w = image.width, h = image.height;
  // The width limit also keeps stride - 8 below from wrapping under zero.
  if (w < 3 || h < 3 || !buffer_fits(image)) return;
  // The kernel is symmetric: outer, inner and centre weights.
  const auto kernel = web_sharpen_kernel(sigma);
  const std::uint32_t k_out = kernel[0], k_in = kernel[1], k_mid = kernel[2];
  const int a = web_sharpen_amount(amount);
  const std::size_t stride = image.stride();
  const std::uint8_t* src = image.pixels.data();
  PixelBuffer out(image.pixels.size());

  for_each_band(h, [&](std::uint32_t first, std::uint32_t end) {
    // The band's rows and two beyond each edge, blurred across: sums in units
    // of 1/256, at most 257 × 255, so 16 bits hold them.
    const std::uint32_t top = first >= 2 ? first - 2 : 0;
    // With the rows above, a band of rows 32-64 in a picture 100 high blurs rows 30-66.
    // Neighbouring bands compute the shared rows twice and need no exchange.
    const std::uint32_t bottom = std::min(h, end + 2);
    std::vector<std::uint16_t> across(std::size_t(bottom - top) * stride);
    for (std::uint32_t y = top; y < bottom; ++y) {
      const std::uint8_t* row = src + y * stride;
      std::uint16_t* sums = across.data() + std::size_t(y - top) * stride;
      // Bytes of the pixels 2 from either edge repeat the edge pixel.
      auto clamped = [&](std::size_t i) {
        // Clamping works on whole pixels and puts the channel back afterwards, so red is never
        // mixed with green at an edge.
        const std::int64_t x = std::int64_t(i / 4), c = std::int64_t(i % 4);
        auto at = [&](std::int64_t dx) {
          return std::uint32_t{row[std::size_t(std::clamp<std::int64_t>(x + dx, 0, w - 1) * 4 + c)]};
        };
        const std::uint32_t sum = k_out * (at(-2) + at(2)) + k_in * (at(-1) + at(1)) + k_mid * at(0);
        sums[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(sum, 65535));
      };
      const std::size_t inner_end = stride - 8;
      for (std::size_t i = 0; i < 8; ++i) clamped(i);
      for (std::size_t i = 8; i < inner_end; ++i) {
        const std::uint32_t sum = k_out * (std::uint32_t{row[i - 8]} + row[i + 8]) +
                                  k_in * (std::uint32_t{row[i - 4]} + row[i + 4]) + k_mid * row[i];
        sums[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(sum, 65535));
      }
      // At width 3 the stride is 12 and inner_end is 4; starting at 8 avoids redoing bytes the
      // first loop has done.
      for (std::size_t i = std::max<std::size_t>(inner_end, 8); i < stride; ++i) clamped(i);
    }
    for (std::uint32_t y = first; y < end; ++y) {
      auto sums_of = [&](std::int64_t dy) {
        // Rows beyond the picture repeat the edge row. The result stays within top and bottom, as
        // the band was widened by two rows.
        const std::int64_t yy = std::clamp<std::int64_t>(std::int64_t{y} + dy, 0, std::int64_t{h} - 1);
        return across.data() + std::size_t(yy - top) * stride;
      };
      const std::uint16_t *r0 = sums_of(-2), *r1 = sums_of(-1), *r2 = sums_of(0), *r3 = sums_of(1), *r4 = sums_of(2);
      const std::uint8_t* in = src + y * stride;
      std::uint8_t* dst = out.data() + y * stride;
      for (std::size_t i = 0; i < stride; ++i) {
        const std::uint32_t sum =
            k_out * (std::uint32_t{r0[i]} + r4[i]) + k_in * (std::uint32_t{r1[i]} + r3[i]) + k_mid * r2[i];
        // Both passes scaled by 256, so the sum is in units of 1/65536 and 32768 rounds it: a flat
        // 100 gives 6553600 and comes back as 100.
        const int blurred = static_cast<int>((sum + 32768) >> 16);
        const int v = in[i];
        const int diff = v - blurred;
        // Differences of one level are left alone, so rounding noise is not amplified. With a =
        // 128, value 120 over a blur of 110 gains (1280 + 128) >> 8 = 5 and becomes 125.
        dst[i] = (diff >= 2 || diff <= -2) ? clamp_byte(v + ((diff * a + 128) >> 8)) : in[i];
      }
    }
  });
  image.pixels.swap(out);
}

std::optional<std::string> make_thumbhash_placeholder(const Rgba8Image& image) {
  Rgba8Image small;
  if (std::max(image.width, image.height) > kThumbHashMaxSide) {
    const auto [w, h] = fit_size(image.width, image.height, kThumbHashMaxSide);
    small = Rgba8Image::unfilled(w, h);
    auto done = thread_resampler().resample(image.pixels, image.width, image.height, small.pixels, w, h,
                                            ResampleFilter::Box, AlphaMode::Straight);
    if (!done) return std::nullopt;
  } else {
    small = image;
    small.width = std::max(small.width, 1u);
    small.height = std::max(small.height, 1u);
  }
  // Done on the local copy, so the caller's alpha is untouched. Transparent pixels now count with
  // whatever colour they hold.
  for (std::size_t i = 3; i < small.pixels.size(); i += 4) small.pixels[i] = 255;
  auto hash = encode_thumbhash(small.width, small.height, small.pixels);
  if (!hash) return std::nullopt;
  return base64_encode_unpadded(*hash);
}

}  // namespace marlun::decode
