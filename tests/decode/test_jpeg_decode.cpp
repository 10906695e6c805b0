/*
 * Tests JPEG decoding at reduced scales, both as a whole picture and row by row, and the sizes
 * chosen for web variants. Test files come from the encoder helper and are then cut, given a false
 * frame size or stretched with extra scans to reach the limits. The decompressor belongs to the
 * thread and is reused, so several tests decode a good file after a failed or abandoned one. The
 * row reader is held to the whole decode with the same target and both flags on: equal pixels,
 * whatever the batch size.
 */
#include "decode/jpeg/jpeg_decode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "decode/io/large_decode_gate.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/loopback_listener.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::encode_jpeg;
using testing::JpegEncodeSpec;

// Shortens the common call: both trailing flags off and a cut file tolerated, since no cut-short
// mode is passed. Tests that need the flags or the strict mode call decode_jpeg_scaled directly.
ThumbResult<Rgba8Image> decode(const Bytes& b, std::uint32_t target, std::optional<unsigned> d = std::nullopt) {
  return decode_jpeg_scaled(b, target, d, false, false);
}

// Rewrites the frame header's size; the data stays that of the small image,
// so whatever decodes past it is the library's fill-in.
Bytes with_frame_size(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  // Looks for a baseline (C0) or progressive (C2) frame header. After the marker come two length
  // bytes and one for precision, so height is at p + 5 and width at p + 7, high byte first. The
  // search goes byte by byte from behind the start marker and stops at the first match, and the
  // loop bound keeps p + 8 inside the buffer.
  for (std::size_t p = 2; p + 9 < jpeg.size(); ++p) {
    if (jpeg[p] == 0xFF && (jpeg[p + 1] == 0xC0 || jpeg[p + 1] == 0xC2)) {
      jpeg[p + 5] = std::uint8_t(h >> 8), jpeg[p + 6] = std::uint8_t(h);
      jpeg[p + 7] = std::uint8_t(w >> 8), jpeg[p + 8] = std::uint8_t(w);
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// Every scan after the first repeated until the file holds `scans` of them.
Bytes with_scan_count(const Bytes& progressive, int scans) {
  // Finds the last start-of-scan marker and counts how many there are. Inside compressed data a
  // 0xFF byte is followed by a stuffed zero, so FF DA does not turn up there by chance.
  std::size_t last_sos = 0;
  int present = 0;
  for (std::size_t p = 0; p + 1 < progressive.size(); ++p)
    if (progressive[p] == 0xFF && progressive[p + 1] == 0xDA) last_sos = p, ++present;
  // The tail is the last scan alone, without the two-byte end marker. Copies of it are appended
  // until the count is reached, and the end marker is put back once. A file with 6 scans asked for
  // 500 gets 494 copies; one that already has enough gets none.
  const Bytes tail(progressive.begin() + std::ptrdiff_t(last_sos), progressive.end() - 2);
  Bytes out(progressive.begin(), progressive.end() - 2);
  for (int i = present; i < scans; ++i) testing::append(out, tail);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

TEST(JpegScaled, SizeFollowsTheTargetOrTheFixedDenominator) {
  // The scale is the smallest of 1/8, 1/4, 1/2 and 1/1 whose long side still reaches the target.
  // 1/8 gives 125, enough for 125 but not for 126, which moves to 1/4. 1/2 gives 500, so 501 needs
  // the full size. Target 0 asks for the smallest.
  const Bytes big = encode_jpeg({.width = 1000, .height = 600});
  // Odd sides round up: 101 × 51 becomes 51 × 26 at 1/2 and 13 × 7 at 1/8.
  const Bytes odd = encode_jpeg({.width = 101, .height = 51});
  struct Case {
    const Bytes* jpeg;
    std::uint32_t target;
    std::optional<unsigned> d;
    std::uint32_t w, h;
  } cases[] = {
      {&big, 0, {}, 125, 75},
      {&big, 125, {}, 125, 75},
      {&big, 126, {}, 250, 150},
      {&big, 501, {}, 1000, 600},
      {&big, kJpegFullSize, {}, 1000, 600},
      {&odd, 0, 2u, 51, 26},
      {&odd, kJpegFullSize, 8u, 13, 7},  // a fixed denominator ignores the target
      {&odd, 13, {}, 13, 7},
      {&odd, 14, {}, 26, 13},
  };
  for (const auto& c : cases) {
    auto im = decode(*c.jpeg, c.target, c.d);
    ASSERT_TRUE(im) << im.error().display();
    EXPECT_EQ(im->width, c.w) << c.target;
    EXPECT_EQ(im->height, c.h) << c.target;
    EXPECT_EQ(im->pixels.size(), std::size_t(c.w) * c.h * 4);
  }
}

TEST(JpegScaled, PixelsAreRgbInOrderAndOpaque) {
  // A decode that swapped channels, shifted rows or left alpha at 0 shows
  // against the picture that was encoded.
  for (int components : {3, 1}) {
    // Top quality and full-resolution chroma keep the coding loss small, so a tight bound on the
    // error is possible. Grey is encoded with one component but still has to come out as RGBA.
    const JpegEncodeSpec spec{
        .width = 96, .height = 64, .components = components, .quality = 100, .luma_h = 1, .luma_v = 1};
    const auto source = testing::test_picture(spec.width, spec.height, components, spec.seed);
    auto im = decode(encode_jpeg(spec), kJpegFullSize);
    ASSERT_TRUE(im);
    double error = 0;
    for (std::size_t i = 0; i < std::size_t(spec.width) * spec.height; ++i) {
      const std::uint8_t* p = &im->pixels[i * 4];
      EXPECT_EQ(p[3], 255);
      if (components == 1) {
        EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]);
        error += std::abs(int(p[0]) - source[i]);
      } else {
        for (int c = 0; c < 3; ++c) error += std::abs(int(p[c]) - source[i * 3 + c]);
      }
    }
    // The bound is a mean over all samples, not a limit for each one; single samples may differ
    // more.
    EXPECT_LT(error / (double(spec.width) * spec.height * components), 6.0) << components;
  }
}

TEST(JpegScaled, RefusalsCarryTheirTexts) {
  const Bytes small = encode_jpeg({.width = 64, .height = 48});
  const Bytes lossless = testing::jpeg_bytes({.width = 300, .height = 200, .sof = 0xC3, .segments = {}});
  // The size is over the limit and the coding is lossless, and the expected text is the one about
  // size. That check must therefore come before the one for lossless data.
  const Bytes lossless_huge = testing::jpeg_bytes({.width = 20001, .height = 10000, .sof = 0xC3, .segments = {}});
  // 20001 × 10000 is only just above 200 million. It is refused even at a denominator of 8, where
  // the output would be small, so the limit counts the pixels of the source. A denominator of 3
  // must give an error, not be rounded to a supported scale.
  struct Case {
    Bytes jpeg;
    std::optional<unsigned> d;
    std::string text;  // exact, or a prefix when it ends in "…"
  } cases[] = {
      {with_frame_size(small, 20001, 10000), 8u, "jpeg: 20001x10000 is larger than 200000000 pixels"},
      {with_frame_size(small, 10000, 20001), 8u, "jpeg: 10000x20001 is larger than 200000000 pixels"},
      {lossless, {}, "jpeg: lossless (raw data), not a preview"},
      {lossless_huge, {}, "jpeg: 20001x10000 is larger than 200000000 pixels"},
      {testing::bytes_of("not a jpeg at all"), {}, "jpeg: …"},
      {Bytes{}, {}, "jpeg: …"},
      {small, 3u, "jpeg: …"},
      {with_scan_count(encode_jpeg({.width = 16, .height = 16, .components = 1, .progressive = true}), 501),
       {},
       "jpeg: Progressive JPEG image has more than 500 scans"},
  };
  for (const auto& c : cases) {
    auto im = decode(c.jpeg, 256, c.d);
    ASSERT_FALSE(im) << c.text;
    EXPECT_TRUE(im.error().is(ThumbError::Kind::Decode));
    if (c.text.ends_with("…"))
      EXPECT_TRUE(im.error().text().starts_with("jpeg: ")) << im.error().text();
    else
      EXPECT_EQ(im.error().text(), c.text);
    // The thread's decompressor is fit for the next file after any failure.
    auto next = decode(small, 0);
    ASSERT_TRUE(next) << c.text << ": " << next.error().display();
    // Target 0 means 1/8, so 64 pixels become 8. A scale or error left over from the failed file
    // would show here.
    EXPECT_EQ(next->width, 8u);
  }
}

TEST(JpegScaled, TheLargestAllowedSizeAndManyScansStillDecode) {
  const Bytes small = encode_jpeg({.width = 64, .height = 48});
  // 20000 × 10000 is exactly 200 million, so the limit itself is allowed. The data runs out after
  // the small picture, which this mode tolerates, and 1/8 gives 2500 × 1250.
  auto at_limit = decode(with_frame_size(small, 20000, 10000), 0, 8u);
  ASSERT_TRUE(at_limit) << at_limit.error().display();
  EXPECT_EQ(at_limit->width, 2500u);
  EXPECT_EQ(at_limit->height, 1250u);
  const Bytes progressive = encode_jpeg({.width = 16, .height = 16, .components = 1, .progressive = true});
  // 500 scans is the last accepted number; the refusal test uses 501.
  auto scans = decode(with_scan_count(progressive, 500), kJpegFullSize);
  ASSERT_TRUE(scans) << scans.error().display();
  EXPECT_EQ(scans->width, 16u);
}

TEST(JpegScaled, AFileCutShortStillDecodesWithoutAnError) {
  const Bytes whole = encode_jpeg({.width = 320, .height = 240});
  auto full = decode(whole, kJpegFullSize);
  ASSERT_TRUE(full);
  // Half of the bytes keep the headers and the upper part of the picture. The comparison further
  // down covers 16 rows, 320 × 4 × 16 = 20480 bytes, and leaves out what was filled in below the
  // cut.
  const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  auto half = decode(cut, kJpegFullSize);
  ASSERT_TRUE(half) << half.error().display();
  EXPECT_EQ(half->width, 320u);
  EXPECT_EQ(half->height, 240u);
  // The top rows are there as in the whole file.
  EXPECT_TRUE(std::equal(half->pixels.begin(), half->pixels.begin() + 320 * 4 * 16, full->pixels.begin()));
}

TEST(JpegScaled, AFileCutShortFailsWhenTheCallerAsks) {
  // Same decode as the helper's, except that missing data is an error instead of being filled in.
  const auto strict = [](const Bytes& b) {
    return decode_jpeg_scaled(b, kJpegFullSize, std::nullopt, false, false, JpegCutShort::Fail);
  };
  const Bytes whole = encode_jpeg({.width = 320, .height = 240});
  const Bytes progressive = encode_jpeg({.width = 320, .height = 240, .progressive = true});
  auto full = strict(whole);
  ASSERT_TRUE(full) << full.error().display();
  // On an undamaged file the strict mode must not change a single pixel.
  EXPECT_EQ(*full, *decode(whole, kJpegFullSize));
  // The second cut loses nothing but the end marker, so all picture data is present, yet it counts
  // as cut short too. The progressive cut may still have data for the whole area, so the check
  // cannot rely on missing rows.
  const struct {
    const char* what;
    Bytes jpeg;
  } cuts[] = {
      {"half of a baseline file", Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2))},
      {"all but the end marker", Bytes(whole.begin(), whole.end() - 2)},
      {"two thirds of a progressive file",
       Bytes(progressive.begin(), progressive.begin() + std::ptrdiff_t(progressive.size() * 2 / 3))},
  };
  for (const auto& c : cuts) {
    auto got = strict(c.jpeg);
    ASSERT_FALSE(got) << c.what;
    EXPECT_EQ(got.error().display(), "decode: jpeg: Premature end of JPEG file") << c.what;
    EXPECT_TRUE(is_jpeg_cut_short(got.error())) << c.what;
    // At a reduced scale too, and a thumbnail still gets its picture.
    EXPECT_FALSE(decode_jpeg_scaled(c.jpeg, 40, std::nullopt, true, true, JpegCutShort::Fail)) << c.what;
    EXPECT_TRUE(decode(c.jpeg, kJpegFullSize)) << c.what;
  }
  // The thread's decompressor forgets the cut stream.
  auto again = strict(whole);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *full);
  // Recognition needs both the decode kind and the exact message. Another text of the same kind
  // fails, and so does the same text under another kind.
  EXPECT_FALSE(is_jpeg_cut_short(ThumbError::decode("jpeg: bad dimensions")));
  EXPECT_FALSE(is_jpeg_cut_short(ThumbError::unsupported("jpeg: Premature end of JPEG file")));
}

TEST(JpegScaled, ProgressiveAndRestartMarkedFilesDecodeLikePlainOnes) {
  // All three encodes use the same picture and quality, so they hold the same coefficients in a
  // different arrangement. That is why the results are compared exactly, without a tolerance.
  const Bytes plain = encode_jpeg({.width = 200, .height = 120, .quality = 100});
  const Bytes restarts = encode_jpeg({.width = 200, .height = 120, .quality = 100, .restart_rows = 1});
  const Bytes progressive = encode_jpeg({.width = 200, .height = 120, .quality = 100, .progressive = true});
  auto a = decode(plain, kJpegFullSize);
  auto b = decode(restarts, kJpegFullSize);
  auto c = decode(progressive, kJpegFullSize);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
}

TEST(JpegScaled, TakesNoLargeDecodeSlot) {
  // The producers that call the decoder hold the slots; a decode that took
  // one of its own under them would wait for ever once both are held.
  LargeDecodeSlot first(kLargeDecodeBytes + 1);
  // Both slots stay held until the end of the test. A decoder that asked for one would hang here
  // instead of failing an expectation.
  LargeDecodeSlot second(kLargeDecodeBytes + 1);
  ASSERT_TRUE(first.holds_slot() && second.holds_slot());
  const Bytes jpeg = encode_jpeg({.width = 2100, .height = 2100, .quality = 50});  // 17.6 MB of RGBA
  auto im = decode(jpeg, kJpegFullSize);
  ASSERT_TRUE(im);
  // Shows that the picture really is above the size that counts as large; a smaller one would
  // prove nothing about the slots.
  EXPECT_GT(im->pixels.size(), kLargeDecodeBytes);
}

TEST(JpegScaled, EachThreadDecodesWithItsOwnDecompressor) {
  const Bytes a = encode_jpeg({.width = 300, .height = 200, .seed = 1});
  const Bytes b = encode_jpeg({.width = 200, .height = 300, .seed = 2});
  // The expected pictures are decoded first on the test's own thread, so the workers only read
  // shared data.
  const auto want_a = decode(a, kJpegFullSize);
  const auto want_b = decode(b, kJpegFullSize);
  Threads threads;
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < 4; ++t)
    runs.push_back(marlun::testing::run_beside(threads, [&, t] {
      bool same = true;
      for (int i = 0; i < 10; ++i) {
        // Adding t makes neighbouring threads start with different files, and each thread switches
        // file on every round. State shared between threads or carried over from the last file
        // would give wrong pixels or sizes.
        const bool use_a = (i + t) % 2 == 0;
        const auto got = decode(use_a ? a : b, kJpegFullSize);
        same = same && got && *got == *(use_a ? want_a : want_b);
      }
      return same;
    }));
  // The tasks refer to local variables, so every result has to be collected before the test
  // returns. get also waits for its task.
  for (auto& r : runs) EXPECT_TRUE(r.get());
}

// The reader's rows, `batch` at a time, as one image.
ThumbResult<Rgba8Image> read_by_rows(const Bytes& jpeg, std::uint32_t target, std::uint32_t batch) {
  auto reader = JpegRowReader::open(jpeg, target, true);
  if (!reader) return thumb_fail(reader.error());
  Rgba8Image out = Rgba8Image::blank(reader->width(), reader->height());
  // The reader writes through one pointer per row, and a call may return fewer rows than asked
  // for. So y advances by the number returned, and the pointers are set anew before each call.
  std::vector<std::uint8_t*> rows(batch);
  for (std::uint32_t y = 0;;) {
    // Pointers past the bottom are clamped to the last row so that each one stays valid. With 76
    // rows and batches of 16, the call at y = 64 has 12 real rows and four pointers to row 75.
    for (std::uint32_t i = 0; i < batch; ++i)
      rows[i] = out.pixels.data() + std::size_t{std::min(y + i, out.height - 1)} * out.stride();
    auto got = reader->read(rows.data(), batch);
    if (!got) return thumb_fail(got.error());
    // Zero rows is the normal end of the picture and not an error.
    if (*got == 0) break;
    y += *got;
  }
  return out;
}

TEST(JpegRowReader, RowsAreTheWholeFastDecodesInAnyBatches) {
  struct Case {
    JpegEncodeSpec spec;
    std::uint32_t target;
  } cases[] = {
      {{.width = 403, .height = 301}, 100},  // 1/4, odd sides
      {{.width = 403, .height = 301}, 60},   // 1/8
      {{.width = 403, .height = 301}, 300},  // 1/1
      {{.width = 640, .height = 480, .luma_h = 1, .luma_v = 1}, 320},
      {{.width = 640, .height = 480, .luma_h = 2, .luma_v = 1}, 320},
      {{.width = 250, .height = 170, .components = 1}, 125},
      {{.width = 333, .height = 222, .progressive = true}, 170},
      {{.width = 320, .height = 240, .restart_rows = 1}, 160},
  };
  for (const auto& c : cases) {
    const Bytes jpeg = encode_jpeg(c.spec);
    // The reference uses both flags on, unlike the decode helper. With them off, pixels could
    // differ without the reader being at fault.
    auto whole = decode_jpeg_scaled(jpeg, c.target, std::nullopt, true, true);
    ASSERT_TRUE(whole) << whole.error().display();
    // One row at a time, a count that does not divide the usual block heights, and 16 rows at
    // once. The batches must not influence how chroma is interpolated across their borders.
    for (std::uint32_t batch : {1u, 3u, 16u}) {
      auto rows = read_by_rows(jpeg, c.target, batch);
      ASSERT_TRUE(rows) << rows.error().display();
      EXPECT_TRUE(*rows == *whole) << c.spec.width << "x" << c.spec.height << " for " << c.target << ", " << batch;
    }
  }
}

TEST(JpegRowReader, AFileCutShortGivesTheWholeDecodesRowsAndRefusalsTheirTexts) {
  const Bytes whole = encode_jpeg({.width = 320, .height = 240});
  const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  auto rows = read_by_rows(cut, 160, 16);
  ASSERT_TRUE(rows) << rows.error().display();
  EXPECT_TRUE(*rows == *decode_jpeg_scaled(cut, 160, std::nullopt, true, true));

  const Bytes small = encode_jpeg({.width = 64, .height = 48});
  // The refusal comes from open, before the caller has a size to allocate for.
  auto huge = JpegRowReader::open(with_frame_size(small, 20001, 10000), 256, true);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(), "jpeg: 20001x10000 is larger than 200000000 pixels");
  for (const Bytes& bad : {testing::bytes_of("not a jpeg at all"), Bytes{}}) {
    auto refused = JpegRowReader::open(bad, 256, true);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().is(ThumbError::Kind::Decode));
    EXPECT_TRUE(refused.error().text().starts_with("jpeg: ")) << refused.error().text();
  }
}

TEST(JpegRowReader, AReaderLeftHalfReadLeavesTheThreadsDecoderFit) {
  const Bytes jpeg = encode_jpeg({.width = 320, .height = 240});
  {
    // The inner scope matters: the reader is dropped there after two of its 30 rows, while the
    // decompressor is in the middle of a file.
    auto reader = JpegRowReader::open(jpeg, 0, true);
    ASSERT_TRUE(reader);
    std::vector<std::uint8_t> row(std::size_t{reader->width()} * 4);
    std::uint8_t* rows[1] = {row.data()};
    ASSERT_EQ(*reader->read(rows, 1), 1u);
    // Reading goes on from the new object with the next row. The emptied one is destroyed at the
    // same brace and must not disturb the shared decompressor.
    auto moved = std::move(*reader);
    EXPECT_EQ(*moved.read(rows, 1), 1u);
  }
  auto next = decode_jpeg_scaled(jpeg, 0, std::nullopt, true, true);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->width, 40u);
}

TEST(WebVariantSizes, EachClassFitsItsBoxAndNothingGrows) {
  // Class 0 fits into 800 × 400: 6000 × 4000 is limited by height and becomes 600 × 400, and a
  // square becomes 400 × 400. The others go by a long side of 2048, 3072 and 1000. Sides are
  // rounded, so 4000 × 1000 / 6000 = 666.7 gives 667. A side that would round to 0 is kept at 1,
  // but an empty picture stays 0 × 0.
  struct Case {
    std::uint32_t w, h;
    std::vector<WebVariantSize> want;
  } cases[] = {
      {6000, 4000, {{0, 600, 400}, {1, 2048, 1365}, {2, 3072, 2048}, {3, 1000, 667}}},
      {500, 300, {{0, 500, 300}, {1, 500, 300}, {2, 500, 300}, {3, 500, 300}}},
      {1000, 1000, {{0, 400, 400}, {1, 1000, 1000}, {2, 1000, 1000}, {3, 1000, 1000}}},
      {100000, 1, {{0, 800, 1}, {1, 2048, 1}, {2, 3072, 1}, {3, 1000, 1}}},
      {0, 0, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}},
  };
  for (const auto& c : cases) {
    const std::uint8_t classes[] = {0, 1, 2, 3};
    EXPECT_EQ(web_variant_sizes(classes, c.w, c.h), c.want) << c.w << "x" << c.h;
  }
  // An unknown class, here 9, gets the size of class 0 but keeps its own number. The results
  // follow the order of the request, not the order of the classes.
  const std::uint8_t other[] = {3, 9, 0};
  EXPECT_EQ(web_variant_sizes(other, 6000, 4000),
            (std::vector<WebVariantSize>{{3, 1000, 667}, {9, 600, 400}, {0, 600, 400}}));
}

}  // namespace
}  // namespace marlun::decode
