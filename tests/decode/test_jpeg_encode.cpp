// JPEG encoding in one pass and in spliced bands: what libjpeg reads back,
// the band plan, the splice and its fall-backs.
#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "decode/jpeg/jpeg_encode.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/decode/jpeg_reader.hpp"

namespace marlun::decode {
namespace {

using testing::jpeg_markers;
using testing::read_jpeg;

// Smooth gradients with some noise: enough detail for every block to differ.
Rgba8Image picture(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  Rgba8Image im = Rgba8Image::blank(w, h);
  // The seed is fixed, so two calls with the same size give the same colours. The tests that
  // compare repeated encodes and different alpha values depend on that.
  std::uint32_t s = 12345;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      s = s * 1664525u + 1013904223u;
      std::uint8_t* p = &im.pixels[(std::size_t(y) * w + x) * 4];
      // The ramp reaches 255 in the last column. The max keeps a picture one pixel wide or high
      // from dividing by zero.
      p[0] = std::uint8_t(x * 255 / std::max(w - 1, 1u));
      p[1] = std::uint8_t(y * 255 / std::max(h - 1, 1u));
      // The top four bits give 0 to 15, so blue stays between 120 and 135 and never wraps.
      p[2] = std::uint8_t(128 + int(s >> 28) - 8);
      p[3] = alpha;
    }
  return im;
}

// Sets the number of processors that the parallel encode is told about, so the band count does not
// depend on the machine running the test.
testing::BandEnv with_processors(unsigned n) { return testing::BandEnv(n); }

// Success becomes the word "ok", so an unexpected success shows up as a readable mismatch instead
// of an access to a missing error.
std::string error_of(const ThumbResult<JpegBytes>& r) { return r ? std::string("ok") : r.error().display(); }

std::size_t count(const std::vector<std::uint8_t>& codes, std::uint8_t code) {
  return std::size_t(std::count(codes.begin(), codes.end(), code));
}

// The two bytes of a frame header's height.
std::uint32_t frame_height(const JpegBytes& b) {
  // Walks from segment to segment. The length field counts its own two bytes but not the marker,
  // hence 2 + length. The frame header comes before the compressed data, so the walk does not have
  // to cross any. Only baseline frames are recognised; without one the result is 0.
  for (std::size_t p = 2; p + 8 < b.size();) {
    if (b[p + 1] == 0xC0) return std::uint32_t{b[p + 5]} << 8 | b[p + 6];
    p += 2 + (std::size_t{b[p + 2]} << 8 | b[p + 3]);
  }
  return 0;
}

ThumbResult<JpegBytes> write_by_rows(const Rgba8Image& im, int quality, std::uint32_t batch) {
  auto writer = JpegRowWriter::start(im.width, im.height, quality);
  if (!writer) return thumb_fail(writer.error());
  std::vector<const std::uint8_t*> rows(batch);
  for (std::uint32_t y = 0; y < im.height;) {
    // The last batch is cut to the rows that are left, because the writer refuses more rows than
    // the image has.
    const std::uint32_t n = std::min(batch, im.height - y);
    for (std::uint32_t i = 0; i < n; ++i) rows[i] = im.pixels.data() + std::size_t{y + i} * im.stride();
    if (auto ok = writer->write(rows.data(), n); !ok) return thumb_fail(ok.error());
    y += n;
  }
  return writer->finish();
}

TEST(JpegRowWriter, WritesTheBytesOfTheOnePassEncodeInAnyBatches) {
  // The sizes cover sides that are no multiple of 16, a single pixel, and 17 rows, which is one
  // past a full block row. The qualities include both ends, 1 and 100.
  for (const auto& [w, h, q] : {std::tuple{67u, 45u, 80}, {1u, 1u, 100}, {300u, 17u, 1}, {16u, 200u, 85}}) {
    const Rgba8Image im = picture(w, h);
    auto one_pass = encode_jpeg_rgba(im, q);
    ASSERT_TRUE(one_pass) << error_of(one_pass);
    // 7 does not divide 16, so rows must be collected across calls before a block row is complete.
    for (std::uint32_t batch : {1u, 7u, 16u}) {
      auto rows = write_by_rows(im, q, batch);
      ASSERT_TRUE(rows) << error_of(rows);
      EXPECT_TRUE(*rows == *one_pass) << w << "x" << h << " q" << q << ", " << batch;
    }
  }
}

TEST(JpegRowWriter, RefusesBadQualitySidesAndRowsThatDoNotFit) {
  EXPECT_EQ(JpegRowWriter::start(8, 8, 0).error().text(),
            "jpeg: TurboJPEG error: tj3Set(): Parameter value out of range");
  EXPECT_EQ(JpegRowWriter::start(0, 8, 80).error().text(), "jpeg: cannot encode 0x8");
  EXPECT_EQ(JpegRowWriter::start(8, 70000, 80).error().text(), "jpeg: cannot encode 8x70000");
  const Rgba8Image im = picture(8, 4);
  // All five pointers name the same row, as only their number matters here.
  const std::uint8_t* rows[5] = {im.pixels.data(), im.pixels.data(), im.pixels.data(), im.pixels.data(),
                                 im.pixels.data()};
  auto writer = JpegRowWriter::start(8, 4, 80);
  ASSERT_TRUE(writer);
  // A refused call must leave the writer as it was. The five rows are turned down whole, the next
  // three are accepted, finish fails with one missing, and the fourth row still completes the
  // file.
  EXPECT_EQ(writer->write(rows, 5).error().text(), "jpeg: more rows than the image");
  ASSERT_TRUE(writer->write(rows, 3));
  EXPECT_EQ(writer->finish().error().text(), "jpeg: rows missing");
  ASSERT_TRUE(writer->write(rows, 1));
  auto done = writer->finish();
  ASSERT_TRUE(done) << error_of(done);
  EXPECT_EQ(read_jpeg(*done).width, 8u);
}

TEST(JpegEncode, OnePassIsBaseline420AndReadsBack) {
  const Rgba8Image im = picture(67, 45);
  auto bytes = encode_jpeg_rgba(im, 90);
  ASSERT_TRUE(bytes) << error_of(bytes);
  const auto codes = jpeg_markers(*bytes);
  EXPECT_EQ(count(codes, 0xC0), 1u);
  EXPECT_EQ(count(codes, 0xDD), 0u);  // no restart interval
  EXPECT_EQ(codes.back(), 0xD9);
  // SOF0: Y sampled 2×2, Cb and Cr 1×1.
  const std::uint8_t sof0[] = {0xFF, 0xC0};
  // Counted from the marker, byte 9 is the number of components and each component then takes
  // three bytes: id, sampling, table. The sampling bytes are therefore at 11, 14 and 17, with the
  // horizontal factor in the high half.
  const auto sof = std::search(bytes->begin(), bytes->end(), std::begin(sof0), std::end(sof0));
  ASSERT_NE(sof, bytes->end());
  EXPECT_EQ(sof[9], 3);
  EXPECT_EQ(sof[11], 0x22);
  EXPECT_EQ(sof[14], 0x11);
  EXPECT_EQ(sof[17], 0x11);

  const auto back = read_jpeg(*bytes);
  ASSERT_TRUE(back.ok) << back.error;
  EXPECT_EQ(back.warnings, 0);
  ASSERT_EQ(back.width, 67u);
  ASSERT_EQ(back.height, 45u);
  double diff = 0;
  for (std::size_t i = 0; i < std::size_t(67) * 45; ++i)
    for (int c = 0; c < 3; ++c) diff += std::abs(int(back.rgb[i * 3 + c]) - int(im.pixels[i * 4 + c]));
  // The mean error per sample stays small in spite of the noise and the halved chroma. A swapped
  // channel or shifted row would go far beyond it.
  EXPECT_LT(diff / (67.0 * 45 * 3), 4.0);
}

TEST(JpegEncode, AlphaDoesNotChangeTheOutputAndRepeatsAreIdentical) {
  auto opaque = encode_jpeg_rgba(picture(40, 30, 255), 80);
  auto clear = encode_jpeg_rgba(picture(40, 30, 0), 80);
  auto again = encode_jpeg_rgba(picture(40, 30, 255), 80);
  ASSERT_TRUE(opaque && clear && again);
  EXPECT_EQ(*opaque, *clear);
  EXPECT_EQ(*opaque, *again);
}

TEST(JpegEncode, RefusedInputsGiveTheirTexts) {
  const Rgba8Image small = picture(8, 8);
  // Each size just leaves the signed 32-bit range: 2147483648 is 2^31, and 536870912 × 4 bytes per
  // pixel is 2^31 as well. These images have no pixels, yet the overflow is what gets reported, so
  // it is checked before the buffer length. 4 × 4 needs 64 bytes, and 63 is one short.
  struct Case {
    Rgba8Image image;
    int quality;
    const char* text;
  } cases[] = {
      {small, 0, "decode: jpeg: TurboJPEG error: tj3Set(): Parameter value out of range"},
      {small, 101, "decode: jpeg: TurboJPEG error: tj3Set(): Parameter value out of range"},
      {small, -5, "decode: jpeg: TurboJPEG error: tj3Set(): Parameter value out of range"},
      // Sizes only: these never allocate their pixels.
      {Rgba8Image{2147483648u, 1, {}}, 80, "decode: jpeg: integer value width overflowed"},
      {Rgba8Image{536870912u, 1, {}}, 80, "decode: jpeg: integer value pitch overflowed"},
      {Rgba8Image{1, 2147483648u, {}}, 80, "decode: jpeg: integer value height overflowed"},
      {Rgba8Image{4, 4, PixelBuffer(63)}, 80, "decode: jpeg: 63 pixel bytes are too few for 4x4"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_of(encode_jpeg_rgba(k.image, k.quality)), k.text) << k.text;
  // The library's own refusal comes back with the prefix, and the thread's compressor still works after it.
  const auto wide = encode_jpeg_rgba(Rgba8Image::blank(70000, 1), 80);
  EXPECT_TRUE(error_of(wide).starts_with("decode: jpeg: TurboJPEG error: ")) << error_of(wide);
  EXPECT_TRUE(encode_jpeg_rgba(small, 80));
}

TEST(JpegEncode, ProgressiveFormReadsBackLikeTheBaselineOne) {
  const Rgba8Image im = picture(67, 45);
  auto progressive = encode_jpeg_progressive(im, 85);
  auto baseline = encode_jpeg_rgba(im, 85);
  ASSERT_TRUE(progressive && baseline) << error_of(progressive);
  const auto codes = jpeg_markers(*progressive);
  EXPECT_EQ(count(codes, 0xC2), 1u);
  EXPECT_EQ(count(codes, 0xC0), 0u);
  // Optimised tables for this picture, not the standard ones: smaller.
  EXPECT_LT(progressive->size(), baseline->size());
  const auto a = read_jpeg(*progressive);
  const auto b = read_jpeg(*baseline);
  ASSERT_TRUE(a.ok && b.ok) << a.error;
  EXPECT_EQ(a.warnings, 0);
  // The same coefficients, only ordered differently.
  EXPECT_EQ(a.rgb, b.rgb);
  // Alpha is ignored; a fresh compressor each time gives the same bytes.
  EXPECT_EQ(*encode_jpeg_progressive(picture(67, 45, 0), 85), *progressive);
}

TEST(JpegEncode, ProgressiveFormRefusals) {
  // The length check comes first here, so the huge width is reported as a short buffer and not as
  // an overflow. 0 × 5 needs no bytes, passes that check and fails in the encode.
  struct Case {
    Rgba8Image image;
    int quality;
    const char* text;
  } cases[] = {
      {Rgba8Image{4, 4, PixelBuffer(63)}, 80, "decode: jpeg: short buffer"},
      {Rgba8Image{2147483648u, 1, {}}, 80, "decode: jpeg: short buffer"},  // checked before anything else
      {picture(8, 8), 0, "decode: jpeg: encode failed"},
      {picture(8, 8), 101, "decode: jpeg: encode failed"},
      {Rgba8Image{0, 5, {}}, 80, "decode: jpeg: encode failed"},
      {Rgba8Image::blank(70000, 1), 80, "decode: jpeg: encode failed"},
  };
  for (const auto& k : cases) EXPECT_EQ(error_of(encode_jpeg_progressive(k.image, k.quality)), k.text) << k.text;
}

TEST(JpegBands, Plan) {
  // Band heights are the rows per worker rounded up to a multiple of 128: 3000 / 8 = 375 becomes
  // 384, and 3000 / 384 rounds up to 8 bands. For 2000 × 750 on 4, 187.5 becomes 256 and only 3
  // bands are needed. 128 rows are eight block rows, so each band starts where the cycle of eight
  // restart markers starts. 1224 × 1225 is 1,499,400 pixels, just under the 1.5 million threshold.
  struct Case {
    std::uint32_t w, h;
    unsigned workers;
    std::uint32_t band_rows, bands;
  } cases[] = {
      {4000, 3000, 8, 384, 8},
      {4000, 3000, 6, 512, 6},
      {6000, 4000, 8, 512, 8},
      {2000, 750, 4, 256, 3},
      {20000, 256, 2, 128, 2},
      // One pass: too few pixels, too few rows, one thread.
      {1224, 1225, 4, 1225, 1},
      {6000, 255, 8, 255, 1},
      {4000, 3000, 1, 3000, 1},
      {4000, 3000, 0, 3000, 1},
      // Few 128-row units: fewer bands than threads.
      {6000, 256, 8, 128, 2},
  };
  for (const auto& k : cases) {
    const JpegBandPlan p = plan_jpeg_bands(k.w, k.h, k.workers);
    EXPECT_EQ(p.bands, k.bands) << k.w << "x" << k.h << " on " << k.workers;
    // For a single band only the count is compared.
    if (k.bands > 1) {
      EXPECT_EQ(p.band_rows, k.band_rows) << k.w << "x" << k.h << " on " << k.workers;
    }
  }
}

TEST(JpegBands, TheSplicedStreamIsTheRestartMarkedEncodeOfTheWholeImage) {
  // 2000 × 750: exactly the pixel threshold. 1100 × 1400: sides that are no
  // multiple of an MCU, so the last band ends in a partial MCU row.
  for (auto [w, h] : {std::pair{2000u, 750u}, std::pair{1100u, 1400u}}) {
    const Rgba8Image im = picture(w, h);
    auto single = encode_jpeg_rgba(im, 85);
    ASSERT_TRUE(single);
    const auto single_read = read_jpeg(*single);
    ASSERT_TRUE(single_read.ok) << single_read.error;

    // One encode with a restart marker after every MCU row: what the splice must equal byte for byte.
    const auto whole = encode_jpeg_band(im.pixels, w, 0, h, 85);
    ASSERT_TRUE(whole);

    for (unsigned processors : {1u, 2u, 8u}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " on " << processors);
      auto spliced = encode_jpeg_parallel(im, 85, with_processors(processors));
      ASSERT_TRUE(spliced) << error_of(spliced);
      // One processor takes the ordinary encode, which has no restart markers, so it is compared
      // with that and not with the marked reference.
      if (processors == 1) {
        EXPECT_EQ(*spliced, *single);
        continue;
      }
      EXPECT_EQ(*spliced, *whole);
      EXPECT_EQ(frame_height(*spliced), h);
      const auto codes = jpeg_markers(*spliced);
      EXPECT_EQ(count(codes, 0xDD), 1u);
      // RST0..RST7 in turn, one between each two MCU rows.
      std::vector<std::uint8_t> restarts;
      for (auto c : codes)
        if (c >= 0xD0 && c <= 0xD7) restarts.push_back(c);
      // The last block row has no marker after it. 750 rows make 47 block rows and 46 markers, and
      // 1400 rows make 88 and 87.
      ASSERT_EQ(restarts.size(), (h + 15) / 16 - 1);
      for (std::size_t i = 0; i < restarts.size(); ++i) ASSERT_EQ(restarts[i], 0xD0 + i % 8) << i;

      const auto read = read_jpeg(*spliced);
      ASSERT_TRUE(read.ok) << read.error;
      EXPECT_EQ(read.warnings, 0);
      EXPECT_EQ(read.width, w);
      EXPECT_EQ(read.height, h);
      // Restart markers change how the data is arranged, not the coefficients, so the pixels must
      // match exactly.
      EXPECT_TRUE(read.rgb == single_read.rgb) << "pixels differ from the one-pass encode";
    }
  }
}

TEST(JpegBands, BadQualityFailsThroughTheOnePassEncode) {
  // The picture is just large enough to be split, so bands are attempted and fail before the
  // one-pass encode supplies the message.
  const Rgba8Image im = picture(2000, 750);
  for (int q : {0, 101})
    EXPECT_EQ(error_of(encode_jpeg_parallel(im, q, with_processors(4))),
              "decode: jpeg: TurboJPEG error: tj3Set(): Parameter value out of range");
}

TEST(JpegBands, AHeightTheFrameCannotHoldFallsBackToOnePass) {
  // Bands encode, the splice refuses 70000 rows, and the one-pass encode reports the library's error.
  const Rgba8Image im = Rgba8Image::blank(32, 70000);
  const auto parallel = encode_jpeg_parallel(im, 80, with_processors(8));
  ASSERT_FALSE(parallel);
  EXPECT_EQ(error_of(parallel), error_of(encode_jpeg_rgba(im, 80)));
}

TEST(JpegBands, ABandIsRefusedForBadRowsOrAShortBuffer) {
  const Rgba8Image im = picture(32, 40);
  EXPECT_TRUE(encode_jpeg_band(im.pixels, 32, 0, 40, 80));
  // One byte less than the 32 × 40 × 4 = 5120 that the rows need.
  EXPECT_FALSE(encode_jpeg_band(std::span(im.pixels).first(32 * 40 * 4 - 1), 32, 0, 40, 80));
  // An empty range of rows is refused too; it does not give an empty band.
  EXPECT_FALSE(encode_jpeg_band(im.pixels, 32, 10, 10, 80));
  EXPECT_FALSE(encode_jpeg_band(im.pixels, 32, 0, 40, 0));
}

TEST(JpegBands, TheSpliceRefusesBandsThatDoNotFit) {
  const Rgba8Image im = picture(64, 256);
  const auto rows = [&](std::uint32_t first, std::uint32_t end) {
    // The spans only point into the picture, which has to outlive them. Each holds just the band's
    // own rows, although the row numbers passed with it count from the top of the whole image.
    return std::span<const std::uint8_t>(im.pixels).subspan(first * 64 * 4, (end - first) * 64 * 4);
  };
  const auto a = encode_jpeg_band(rows(0, 128), 64, 0, 128, 80);
  const auto b = encode_jpeg_band(rows(128, 256), 64, 128, 256, 80);
  const auto other_quality = encode_jpeg_band(rows(128, 256), 64, 128, 256, 81);
  ASSERT_TRUE(a && b && other_quality);
  // The intact pair is accepted first, so the refusals below come from the one thing changed in
  // each case.
  ASSERT_TRUE(join_jpeg_bands(std::vector<JpegBand>{{128, a}, {128, b}}, 256));

  // A minimal stream with empty segments: each length is 2, which is the length field itself. The
  // scan comes before the frame header, so there is no height to rewrite ahead of the data.
  JpegBytes sos_first = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xC0, 0x00, 0x02, 0xFF, 0xD9};
  JpegBytes no_eoi = *b;
  // Removes only the second byte of the end marker and leaves a lone 0xFF at the end.
  no_eoi.pop_back();
  JpegBytes bad_marker = *b;
  // Byte 2 is the 0xFF of the first marker after the start of the image, so the walk over the
  // segments fails at once.
  bad_marker[2] = 0x00;
  struct Case {
    const char* what;
    std::vector<JpegBand> bands;
    std::uint32_t height;
  } cases[] = {
      {"no bands", {}, 256},
      {"missing band", {{128, a}, {128, std::nullopt}}, 256},
      {"other tables", {{128, a}, {128, other_quality}}, 256},
      {"height beyond 65535", {{128, a}, {128, b}}, 65536},
      {"SOS before SOF0", {{128, a}, {128, sos_first}}, 256},
      {"no EOI", {{128, a}, {128, no_eoi}}, 256},
      {"not a marker", {{128, a}, {128, bad_marker}}, 256},
      {"empty", {{128, JpegBytes{}}}, 128},
  };
  for (const auto& k : cases) EXPECT_FALSE(join_jpeg_bands(k.bands, k.height)) << k.what;
}

}  // namespace
}  // namespace marlun::decode
