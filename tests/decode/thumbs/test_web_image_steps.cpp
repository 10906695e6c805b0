/*
 * Tests the steps that turn a decoded RGBA picture into a web image: exact resizing, sharpening,
 * conversion to sRGB, and the base64 thumbhash placeholder. Flat pictures give results that can be
 * worked out by hand, while textured ones expose any changed byte. Sharpening and colour
 * conversion edit the image in place, so tests keep the source and work on a copy. Both are also
 * run in task arenas of different sizes and must give identical bytes.
 */
#include "decode/thumbs/web_image_steps.hpp"

#include <gtest/gtest.h>

#include <lcms2.h>
#include <tbb/task_arena.h>

#include "decode/thumbs/thumbhash.hpp"
#include "tests/decode/thumbs/icc_profiles.hpp"

namespace marlun::decode {
namespace {

Rgba8Image filled(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Rgba8Image image = Rgba8Image::unfilled(w, h);
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = rgba[i % 4];
  return image;
}

// Gradients and a hash-like texture, different in every channel.
Rgba8Image textured(std::uint32_t w, std::uint32_t h) {
  Rgba8Image image = Rgba8Image::unfilled(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t(y) * w + x) * 4;
      // Unsigned arithmetic wraps, and the shift keeps the top six bits, so noise is 0 to 63. Blue
      // then stays within 252 and alpha between 192 and 255.
      const std::uint32_t noise = (x * 2654435761u ^ y * 40503u) >> 26;
      // The last column reaches 255. The max avoids dividing by zero when the picture is one pixel
      // wide, a size the sharpening test uses.
      p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      p[2] = std::uint8_t(noise * 4);
      p[3] = std::uint8_t(255 - noise);
    }
  return image;
}

// The caller must keep x and y inside the image and its buffer complete.
std::array<std::uint8_t, 4> pixel(const Rgba8Image& image, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = image.pixels.data() + (std::size_t(y) * image.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Runs f inside an arena with at most this many threads, so TBB work started by f is held to that
// limit, and hands back f's result.
template <class F>
auto with_threads(int threads, F&& f) {
  tbb::task_arena arena(threads);
  return arena.execute(std::forward<F>(f));
}

// ---- resize ----

TEST(ResizeRgbaExact, OwnSizeIsAnEqualCopy) {
  const Rgba8Image image = textured(37, 23);
  auto copy = resize_rgba_exact(image, 37, 23);
  ASSERT_TRUE(copy);
  EXPECT_EQ(*copy, image);
}

TEST(ResizeRgbaExact, ResizesToTheExactSize) {
  const Rgba8Image image = filled(300, 200, {10, 20, 30, 40});
  // Covers shrinking, growing one side while shrinking the other, and a single pixel, where w / 2
  // and h / 2 are both 0 and still valid.
  for (auto [w, h] : {std::pair{100u, 67u}, {301u, 199u}, {1u, 1u}, {600u, 50u}}) {
    auto out = resize_rgba_exact(image, w, h);
    ASSERT_TRUE(out) << w << "x" << h;
    EXPECT_EQ(out->width, w);
    EXPECT_EQ(out->height, h);
    ASSERT_EQ(out->pixels.size(), std::size_t(w) * h * 4);
    // A flat picture stays flat, alpha not premultiplied into the colour.
    EXPECT_EQ(pixel(*out, w / 2, h / 2), (std::array<std::uint8_t, 4>{10, 20, 30, 40}));
  }
}

TEST(ResizeRgbaExact, ShortBufferFails) {
  Rgba8Image image = filled(20, 20, {1, 2, 3, 4});
  // One byte short of the 1600 that 20 × 20 needs.
  image.pixels.resize(20 * 20 * 4 - 1);
  auto out = resize_rgba_exact(image, 10, 10);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().kind(), ThumbError::Kind::Decode);
  EXPECT_TRUE(out.error().text().starts_with("resize: ")) << out.error().text();

  // Here the source is complete and only the target width is at fault; the error carries the same
  // prefix.
  auto zero = resize_rgba_exact(filled(4, 4, {}), 0, 3);
  ASSERT_FALSE(zero);
  EXPECT_TRUE(zero.error().text().starts_with("resize: ")) << zero.error().text();
}

// ---- sharpening ----

TEST(SharpenWebVariant, KernelAndAmount) {
  // Weights are in 256ths and add up to 256 (27 + 202 + 27), so blurring keeps a flat area at its
  // level.
  EXPECT_EQ(web_sharpen_kernel(0.5f), (std::array<std::uint32_t, 5>{0, 27, 202, 27, 0}));
  EXPECT_EQ(web_sharpen_kernel(0.6f), (std::array<std::uint32_t, 5>{1, 42, 170, 42, 1}));
  // Below 0.1 the sigma is 0.1: all weight in the centre.
  EXPECT_EQ(web_sharpen_kernel(0.0f), (std::array<std::uint32_t, 5>{0, 0, 256, 0, 0}));
  EXPECT_EQ(web_sharpen_kernel(-3.0f), web_sharpen_kernel(0.1f));
  // The amount is in 256ths as well, rounded to nearest: 0.35 × 256 is 89.6, hence 90 below.
  EXPECT_EQ(web_sharpen_amount(0.5f), 128);
  EXPECT_EQ(web_sharpen_amount(0.35f), 90);
}

TEST(SharpenWebVariant, LeavesTinyAndFlatImagesAlone) {
  // A side shorter than three pixels is enough to skip sharpening, however long the other is. The
  // texture makes an unwanted change visible.
  for (auto [w, h] : {std::pair{2u, 100u}, {100u, 2u}, {1u, 1u}}) {
    const Rgba8Image image = textured(w, h);
    Rgba8Image out = image;
    sharpen_web_variant(out, 0.5f, 0.5f);
    EXPECT_EQ(out, image) << w << "x" << h;
  }
  const Rgba8Image grey = filled(50, 70, {128, 128, 128, 255});
  Rgba8Image out = grey;
  sharpen_web_variant(out, 0.6f, 0.35f);
  EXPECT_EQ(out, grey);
}

TEST(SharpenWebVariant, MovesOnlyBytesTwoOrMoreFromTheirBlur) {
  // One pixel in a flat field of 100; sigma 0.5 puts 202/256 of the centre on
  // itself each way, so its blur is 100 + (v − 100) × 0.62, rounded down.
  struct Case {
    std::uint8_t centre;
    std::uint8_t want;
  };
  // The step added is (difference × 128 + 128) >> 8. For 110 the difference is 4, and 640 >> 8
  // adds 2. For 96 it is -2, and -128 >> 8 gives -1, where a division would give 0 and leave 96
  // unchanged.
  const Case cases[] = {
      {103, 103},  // blurred 102: 1 away, stays
      {104, 105},  // blurred 102: 2 away, moves up by (2 × 128 + 128) >> 8
      {96, 95},    // blurred 98: moves down; the shift is arithmetic
      {110, 112},  // blurred 106
      {100, 100},
  };
  for (const auto& c : cases) {
    // The five-tap kernel reaches two pixels each way, so from the centre of a 5 × 5 picture it
    // never needs a pixel beyond the border.
    Rgba8Image image = filled(5, 5, {100, 100, 100, 100});
    std::uint8_t* centre = image.pixels.data() + (2 * 5 + 2) * 4;
    std::fill(centre, centre + 4, c.centre);
    sharpen_web_variant(image, 0.5f, 0.5f);
    // All four bytes alike, alpha included.
    EXPECT_EQ(pixel(image, 2, 2), (std::array<std::uint8_t, 4>{c.want, c.want, c.want, c.want})) << int(c.centre);
  }
  // The neighbours of 110 blur to 101: 1 away, they stay.
  Rgba8Image image = filled(5, 5, {100, 100, 100, 100});
  // Only the red byte is raised this time.
  image.pixels[(2 * 5 + 2) * 4] = 110;
  sharpen_web_variant(image, 0.5f, 0.5f);
  EXPECT_EQ(pixel(image, 1, 2)[0], 100);
  EXPECT_EQ(pixel(image, 2, 1)[0], 100);
}

TEST(SharpenWebVariant, BandEdgesAreSeamless) {
  // A bright row just above a band edge and one well inside a band come out
  // the same, shifted: each band reads its neighbours' rows.
  auto with_line = [](std::uint32_t row) {
    Rgba8Image image = filled(9, 80, {60, 60, 60, 255});
    for (std::uint32_t x = 0; x < 9; ++x) image.pixels[(std::size_t(row) * 9 + x) * 4 + 1] = 200;
    sharpen_web_variant(image, 0.6f, 0.35f);
    return image;
  };
  for (std::uint32_t edge : {31u, 32u, 33u}) {
    const Rgba8Image at_edge = with_line(edge);
    const Rgba8Image inside = with_line(edge - 16);
    // Covers three rows either side of the line. The kernel spreads it by two, so the outermost
    // rows also show that nothing leaks further.
    for (std::uint32_t dy = 0; dy < 7; ++dy)
      EXPECT_EQ(pixel(at_edge, 4, edge - 3 + dy), pixel(inside, 4, edge - 19 + dy)) << edge << " " << dy;
  }
}

TEST(SharpenWebVariant, SameResultOnAnyNumberOfThreads) {
  const Rgba8Image image = textured(123, 211);
  auto run = [&](int threads) {
    return with_threads(threads, [&] {
      Rgba8Image out = image;
      sharpen_web_variant(out, 0.6f, 0.35f);
      return out;
    });
  };
  const Rgba8Image one = run(1);
  // Without this, a sharpening step that did nothing would pass the comparisons below.
  EXPECT_NE(one, image);
  EXPECT_EQ(run(2), one);
  EXPECT_EQ(run(8), one);
}

// ---- colour ----

using Profile = std::vector<std::uint8_t>;

using testing::adobe_profile;
using testing::icc_bytes;

Profile srgb_profile() { return icc_bytes(cmsCreate_sRGBProfile()); }

// sRGB's primaries and white with a plain power curve.
Profile srgb_primaries_with_gamma(double gamma) {
  const cmsCIExyY white{0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  // One curve serves all three channels, so it is freed once, and only after the profile's bytes
  // have been made.
  cmsToneCurve* curves[3] = {g, g, g};
  Profile p = icc_bytes(cmsCreateRGBProfile(&white, &primaries, curves));
  cmsFreeToneCurve(g);
  return p;
}

Profile grey_profile() {
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  // The white point belongs to lcms and must not be freed; the curve is ours.
  Profile p = icc_bytes(cmsCreateGrayProfile(cmsD50_xyY(), g));
  cmsFreeToneCurve(g);
  return p;
}

TEST(ConvertToSrgb, AdobeRgbMapsToItsSrgbValues) {
  // Adobe RGB shares sRGB's red primary but its red is brighter: linear 1.398
  // times sRGB's. Green and blue differ too. Expected from the two spaces' matrices.
  struct Case {
    std::array<std::uint8_t, 4> adobe;
    std::array<int, 3> srgb;
  };
  // For red 128: (128 / 255)^2.2 is 0.2195, times 1.398 is 0.307, which sRGB encodes as about 150.
  // Full red would be 1.398, above the top of the range, so it ends at 255.
  const Case cases[] = {
      {{128, 0, 0, 200}, {150, 0, 0}}, {{255, 0, 0, 255}, {255, 0, 0}},  // beyond sRGB: clipped
      {{0, 128, 0, 10}, {0, 129, 0}},  {{0, 0, 128, 0}, {0, 0, 132}},   {{128, 128, 128, 255}, {129, 129, 129}},
  };
  // The embedded profile and the bare Adobe flag are two ways to the same conversion and must meet
  // the same values.
  for (const bool from_profile : {false, true}) {
    for (const auto& c : cases) {
      Rgba8Image image = filled(3, 2, c.adobe);
      std::vector<std::string> notes;
      const std::optional<Profile> icc = from_profile ? std::optional(adobe_profile()) : std::nullopt;
      convert_to_srgb(image, icc, !from_profile, notes);
      EXPECT_TRUE(notes.empty());
      // The last pixel of the last row, so a loop that stopped early would show.
      const auto got = pixel(image, 2, 1);
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(got[k], c.srgb[k], 2) << from_profile << " " << int(c.adobe[k]) << " " << k;
      EXPECT_EQ(got[3], c.adobe[3]) << "alpha passes through";
    }
  }
}

TEST(ConvertToSrgb, SrgbOrNothingLeavesThePixels) {
  const Rgba8Image image = textured(40, 70);
  struct Case {
    const char* name;
    std::optional<Profile> icc;
    bool adobe;
  };
  const Case cases[] = {
      {"no profile, no flag", std::nullopt, false},
      {"sRGB profile", srgb_profile(), false},
      {"sRGB profile wins over the flag", srgb_profile(), true},
      // Only the colorants are compared: a linear curve on sRGB's primaries passes as sRGB.
      {"sRGB colorants, linear", srgb_primaries_with_gamma(1.0), false},
  };
  for (const auto& c : cases) {
    Rgba8Image out = image;
    std::vector<std::string> notes;
    convert_to_srgb(out, c.icc, c.adobe, notes);
    // Exact equality: even a one-level rounding change from a needless sRGB to sRGB transform
    // would fail.
    EXPECT_EQ(out, image) << c.name;
    EXPECT_TRUE(notes.empty()) << c.name;
  }
}

TEST(ConvertToSrgb, UnusableProfilesAddOneNote) {
  const Rgba8Image image = textured(16, 16);
  Profile cut = adobe_profile();
  cut.resize(cut.size() / 2);
  struct Case {
    const char* name;
    // Not optional, unlike the test above: an empty profile still counts as present, so it earns a
    // note instead of letting the Adobe flag apply.
    Profile icc;
    std::string prefix, suffix;
  };
  const Case cases[] = {
      {"garbage", Profile(200, 0x41), "unreadable ICC profile (", "): treated as sRGB"},
      // Read lazily: the header parses, the missing tags fail the transform.
      {"cut short", cut, "colour conversion unavailable (", "): treated as sRGB"},
      {"empty", Profile{}, "unreadable ICC profile (", "): treated as sRGB"},
      {"grey", grey_profile(), "ICC profile is not RGB: treated as sRGB", ""},
  };
  for (const auto& c : cases) {
    Rgba8Image out = image;
    // The earlier entry shows that notes are appended to, not replaced; a size of 2 then means
    // exactly one was added.
    std::vector<std::string> notes{"earlier"};
    convert_to_srgb(out, c.icc, true, notes);  // the flag does not rescue a bad profile
    EXPECT_EQ(out, image) << c.name;
    ASSERT_EQ(notes.size(), 2u) << c.name;
    EXPECT_TRUE(notes[1].starts_with(c.prefix) && notes[1].ends_with(c.suffix)) << c.name << ": " << notes[1];
    // The bracketed text comes from the colour engine, so its wording is not pinned, only that
    // there is some. The grey note is fixed and has no such part.
    if (!c.suffix.empty()) {
      EXPECT_GT(notes[1].size(), c.prefix.size() + c.suffix.size()) << "the engine's message";
    }
  }
}

TEST(ConvertToSrgb, SameResultOnAnyNumberOfThreads) {
  const Rgba8Image image = textured(77, 150);
  auto run = [&](int threads) {
    return with_threads(threads, [&] {
      Rgba8Image out = image;
      std::vector<std::string> notes;
      // No profile and the flag set, which selects the Adobe RGB conversion, so there is real work
      // to split between threads.
      convert_to_srgb(out, std::nullopt, true, notes);
      return out;
    });
  };
  const Rgba8Image one = run(1);
  EXPECT_NE(one, image);
  EXPECT_EQ(run(3), one);
  EXPECT_EQ(run(8), one);
}

// ---- placeholder ----

std::vector<std::uint8_t> from_base64(const std::string& text) {
  static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    const auto v = alphabet.find(ch);
    // Padding is not in the alphabet, so a stray '=' fails here.
    EXPECT_NE(v, std::string::npos) << ch;
    // Each character adds six bits, and a byte is taken off the top once eight are waiting. "Zm8"
    // brings 18 bits: a byte after the second character, another after the third, and two spare
    // bits that are dropped. Older bits left above the byte vanish in the narrowing cast.
    bits = bits << 6 | std::uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(std::uint8_t(bits >> count));
    }
  }
  return out;
}

TEST(ThumbhashPlaceholder, SmallPicturesAreHashedAtTheirOwnSizeAndOpaque) {
  Rgba8Image image = textured(80, 60);
  auto text = make_thumbhash_placeholder(image);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find('='), std::string::npos);
  // Done after the placeholder was made from the translucent picture. The hashes match only if
  // alpha is overwritten with 255 and the colours are left as they are, not blended with a
  // background.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  EXPECT_EQ(from_base64(*text), encode_thumbhash(80, 60, image.pixels).value());
  // The textured picture has transparent pixels; the placeholder never carries alpha.
  EXPECT_EQ(from_base64(*text)[2] & 0x80, 0);
}

TEST(ThumbhashPlaceholder, LargePicturesAreShrunkToAHundred) {
  struct Case {
    std::uint32_t w, h;
    std::uint8_t luminance_count;  // low three bits of byte 3: the short side's luminance terms
    bool landscape;
  };
  // 300 × 200 → 100 × 67 (round(4.69) = 5 terms); 200 × 600 → 33 × 100 (round(2.31) = 2).
  const Case cases[] = {{300, 200, 5, true}, {200, 600, 2, false}, {5000, 40, 1, true}};
  // 5000 × 40 scales to 100 × 0.8, so the short side becomes one pixel. Its share of the 7 terms,
  // 0.07, would round to none, yet the count stays at 1.
  for (const auto& c : cases) {
    auto text = make_thumbhash_placeholder(filled(c.w, c.h, {30, 60, 90, 255}));
    ASSERT_TRUE(text) << c.w;
    const auto hash = from_base64(*text);
    ASSERT_GE(hash.size(), 5u);
    EXPECT_EQ(hash[3] & 7, c.luminance_count) << c.w;
    EXPECT_EQ((hash[4] & 0x80) != 0, c.landscape) << c.w;
  }
}

TEST(ThumbhashPlaceholder, NothingFromABrokenImage) {
  Rgba8Image image = filled(300, 200, {1, 2, 3, 4});
  // Leaves 100 of the 240,000 bytes that the size calls for. The placeholder reports this as an
  // empty optional, with no error text as the resize has.
  image.pixels.resize(100);
  EXPECT_EQ(make_thumbhash_placeholder(image), std::nullopt);
  EXPECT_EQ(make_thumbhash_placeholder(Rgba8Image{}), std::nullopt);
}

}  // namespace
}  // namespace marlun::decode
