/*
 * Tests the whole PSD and PSB composite decoder, from file bytes to RGBA pixels. Most cases
 * describe a picture in a PsdSpec, let psd_bytes turn it into a file, sometimes damage those
 * bytes, and decode them from memory through decode_bytes. Others write a real file, or use
 * SharedBytes where several bands read at once. The planning functions for reduction and band
 * count are tested on their own first, and the later expectations on sizes and bands rest on the
 * same arithmetic.
 */
#include <gtest/gtest.h>

#include <set>

#include "decode/io/source_stream.hpp"
#include "decode/psd/psd_composite.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/decode/psd_writer.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

using marlun::testing::workers;

// The defaults decode at full size with one processor, which means a single band; tests of
// reduction pass their own max_side.
ThumbResult<Rgba8Image> decode_bytes(const Bytes& bytes, std::uint32_t max_side = kPsdFullSize,
                                     unsigned processors = 1) {
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = bytes;
  return decode_psd_composite_from(std::make_shared<MemoryFile>(control), bytes.size(), max_side, workers(processors));
}

// A 3 × 2 RGB picture with every sample different.
PsdSpec rgb_3x2() {
  PsdSpec s;
  s.width = 3;
  s.height = 2;
  // Planes are stored one after another, each row by row. The tens digit is the position and the
  // units digit the channel, so pixel 0 must come out as 10, 11, 12, and a mixed-up channel or
  // position is easy to read from a failure.
  s.planes = {{10, 20, 30, 40, 50, 60}, {11, 21, 31, 41, 51, 61}, {12, 22, 32, 42, 52, 62}};
  return s;
}

// Alpha is 255 throughout because the composite comes out opaque, even when the file has an alpha
// channel.
Bytes rgba(std::initializer_list<std::array<std::uint8_t, 3>> px) {
  Bytes out;
  for (const auto& p : px) out.insert(out.end(), {p[0], p[1], p[2], 255});
  return out;
}

// A 16-bit plane whose high bytes are `high` and low bytes are junk.
Bytes widen(const Bytes& high) {
  Bytes out;
  // The high byte goes first, as PSD stores its numbers. A high byte of 10 gets 245 as its low
  // byte, so reading the wrong half gives a clearly different picture.
  for (std::uint8_t b : high) out.insert(out.end(), {b, static_cast<std::uint8_t>(0xFF - b)});
  return out;
}

}  // namespace

TEST(PsdReduction, PicksTheFactorAndOutputSize) {
  struct Case {
    std::uint32_t w, h, max_side;
    PsdReduction expected;
  };
  // Expected values are factor, width, height, samples and step. The factor is the longer side
  // over max_side, rounded down: 6000 / 1024 gives 5. Output sides round up so that a partial last
  // block is kept: 4000 / 23 gives 174. Samples are the factor but at most 3, and the step is a
  // third of the factor but at least 1, so 23 gives 7. Under the pixel cap 300000 needs 38, since
  // 37 would give 8109 × 8109, above 64,000,000.
  const Case cases[] = {
      {6000, 4000, 1024, {5, 1200, 800, 3, 1}},
      {6000, 4000, 100, {23, 261, 174, 3, 7}},  // a divisor below 256 counts as 256
      {6000, 4000, kPsdFullSize, {1, 6000, 4000, 1, 1}},
      {300000, 300000, kPsdFullSize, {38, 7895, 7895, 3, 12}},  // the output pixel cap
      {8000, 8000, kPsdFullSize, {1, 8000, 8000, 1, 1}},        // exactly 64,000,000
      {8001, 8000, kPsdFullSize, {2, 4001, 4000, 2, 1}},
      {10, 1024, 256, {4, 3, 256, 3, 1}},
      {100, 50, 1024, {1, 100, 50, 1, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_psd_reduction(c.w, c.h, c.max_side), c.expected) << c.w << "x" << c.h << " " << c.max_side;
}

TEST(PsdReduction, OnlyLargeDocumentsUseSeveralBands) {
  // A processor count of 0 stands for unknown and must give one band.
  const auto eight = workers(8), many = workers(32), unknown = workers(0);
  EXPECT_EQ(psd_band_threads(1999, 2001, eight), 1u);  // 3,999,999 pixels
  EXPECT_EQ(psd_band_threads(2000, 2000, eight), 8u);
  // 32 processors still give 8 bands, the upper limit.
  EXPECT_EQ(psd_band_threads(2000, 2000, many), 8u);
  EXPECT_EQ(psd_band_threads(2000, 2000, unknown), 1u);
}

TEST(PsdComposite, DecodesRawAndRleOfPsdAndPsbAlike) {
  const Bytes expected = rgba({{10, 11, 12}, {20, 21, 22}, {30, 31, 32}, {40, 41, 42}, {50, 51, 52}, {60, 61, 62}});
  for (std::uint16_t version : {1, 2}) {
    for (std::uint16_t compression : {0, 1}) {
      PsdSpec s = rgb_3x2();
      s.version = version;
      s.compression = compression;
      // The three sections before the pixels get different, odd lengths. The decoder has to step
      // over each by its own stored length; a wrong step would make it read the compression field
      // and the pixels from the wrong place.
      s.color_data = Bytes(5, 0xAB);
      s.resources = Bytes(7, 0xCD);
      s.layers = Bytes(3, 0xEF);
      auto img = decode_bytes(psd_bytes(s));
      ASSERT_TRUE(img.has_value()) << img.error().display();
      EXPECT_EQ(img->width, 3u);
      EXPECT_EQ(img->height, 2u);
      EXPECT_EQ(img->pixels, expected) << "version " << version << " compression " << compression;
    }
  }
}

TEST(PsdComposite, SixteenBitGivesThePictureOfItsHighBytes) {
  for (std::uint16_t compression : {0, 1}) {
    PsdSpec eight = rgb_3x2();
    eight.compression = compression;
    PsdSpec sixteen = eight;
    sixteen.depth = 16;
    // Only the depth and the planes differ between the two files, so any difference in the result
    // comes from how 16-bit samples are read.
    for (auto& p : sixteen.planes) p = widen(p);
    auto a = decode_bytes(psd_bytes(eight)), b = decode_bytes(psd_bytes(sixteen));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
  }
}

TEST(PsdComposite, ColourModesAndExtraChannels) {
  struct Case {
    const char* name;
    std::uint16_t mode, channels;
    std::vector<Bytes> planes;
    Bytes expected;
  };
  // For CMYK each stored ink is multiplied by the stored black and divided by 255: the third pixel
  // gives 200 × 128 / 255 = 100, then 50 and 25. A stored black of 0 gives black whatever the inks
  // say. Channels beyond those the mode needs hold values that would show if they were read, such
  // as the 99s after grey.
  const Case cases[] = {
      {"grey", 1, 1, {{0, 128, 255}}, rgba({{0, 0, 0}, {128, 128, 128}, {255, 255, 255}})},
      {"grey with alpha reads the first", 1, 2, {{5, 6, 7}, {99, 99, 99}}, rgba({{5, 5, 5}, {6, 6, 6}, {7, 7, 7}})},
      {"duotone", 8, 1, {{40, 50, 60}}, rgba({{40, 40, 40}, {50, 50, 50}, {60, 60, 60}})},
      {"rgb with alpha reads three",
       3,
       4,
       {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {0, 0, 0}},
       rgba({{1, 4, 7}, {2, 5, 8}, {3, 6, 9}})},
      // Stored CMYK is inverted: 255 no ink, 0 full ink.
      {"cmyk",
       4,
       4,
       {{255, 0, 200}, {255, 0, 100}, {255, 0, 50}, {255, 255, 128}},
       rgba({{255, 255, 255}, {0, 0, 0}, {100, 50, 25}})},
      {"cmyk full black",
       4,
       5,
       {{255, 10, 200}, {255, 20, 100}, {255, 30, 50}, {0, 0, 0}, {1, 1, 1}},
       rgba({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})},
  };
  for (const auto& c : cases) {
    PsdSpec s;
    s.mode = c.mode;
    s.channels = c.channels;
    // The height keeps the PsdSpec default of one row, which is why each plane holds three
    // samples.
    s.width = 3;
    s.planes = c.planes;
    auto img = decode_bytes(psd_bytes(s));
    ASSERT_TRUE(img.has_value()) << c.name << ": " << img.error().display();
    EXPECT_EQ(img->pixels, c.expected) << c.name;
  }
}

TEST(PsdComposite, ReducedOutputAveragesTheSampledRowsAndTheRemainingColumns) {
  // 10 × 1024 grey with max_side 256: f = 4, three rows (0, 1, 2) of every four
  // are read; the last output column averages two source columns.
  PsdSpec s;
  s.mode = 1;
  s.channels = 1;
  s.width = 10;
  s.height = 1024;
  s.compression = 1;
  Bytes plane;
  // The fourth row of each block is white as a trap. If it were read too, the first output pixel
  // would be (192 + 4 × 255) / 16, about 76, where 16 is expected. The other rows reach at most 90
  // + 2, so no sample wraps.
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x)
      plane.push_back(y % 4 == 3 ? 255 : static_cast<std::uint8_t>(x * 10 + (y % 4)));
  s.planes = {plane};
  auto img = decode_bytes(psd_bytes(s), 256);
  ASSERT_TRUE(img.has_value()) << img.error().display();
  ASSERT_EQ(img->width, 3u);
  ASSERT_EQ(img->height, 256u);
  // Column blocks 0..3, 4..7, 8..9; row offsets 0, 1, 2 add 0, 1, 2 to each.
  // Sums: (0+10+20+30)×3 + 3×4 = 192 over 12 → 16; (40..70)×3+12 = 672/12 = 56; (80+90)×3+6 = 516/6 = 86.
  for (std::uint32_t row : {0u, 255u}) {
    // The first and the last output row are checked, since a drift in the row mapping would show
    // at the end. Offsets 0, 4 and 8 are the red bytes of the three output pixels.
    const std::uint8_t* p = img->pixels.data() + row * img->stride();
    EXPECT_EQ(p[0], 16);
    EXPECT_EQ(p[4], 56);
    EXPECT_EQ(p[8], 86);
  }
}

TEST(PsdComposite, RefusesDamagedAndUnsupportedFiles) {
  struct Case {
    const char* name;
    Bytes bytes;
    ThumbError::Kind kind;
    std::string text;
  };
  // Applies one change to a fresh copy of the good picture, so a case differs from a valid file in
  // a single respect.
  auto with = [](auto change) {
    PsdSpec s = rgb_3x2();
    change(s);
    return psd_bytes(s);
  };
  // b is taken by value, so the patch leaves the caller's bytes as they were for the other cases.
  auto patched = [](Bytes b, std::size_t at, std::uint32_t v) {
    set_u32(b, at, v, false);
    return b;
  };
  const Bytes good = psd_bytes(rgb_3x2());
  // The 26-byte header, then three 4-byte section lengths, puts the compression field at 38. This
  // holds while the three sections are empty and the file is a PSD; a PSB has a longer length
  // field for its layer section.
  const std::size_t compression_at = 26 + 4 + 4 + 4;
  const Bytes rle = with([](PsdSpec& s) { s.compression = 1; });
  // The table of row lengths follows the 2-byte compression field, with two bytes per row in a
  // PSD, high byte first. Offsets 40 and 41 are therefore the count of the first row.
  Bytes zero_row = rle;  // the first row's stored length says 0
  zero_row[compression_at + 2] = 0;
  zero_row[compression_at + 3] = 0;
  // The largest accepted count is 2 × 3 + 128 = 134, so 135 is the first one refused.
  Bytes long_row = rle;  // 2 × 3 + 128 + 1 bytes
  long_row[compression_at + 2] = 0;
  long_row[compression_at + 3] = 135;
  Bytes bad_signature = good;
  bad_signature[0] = 'X';
  // Sections and compression field only: no pixel data at all.
  auto head_only = [&](PsdSpec s) {
    Bytes b = psd_bytes(s);
    b.resize(compression_at + 2);
    return b;
  };
  // 100 × 100 × 3 channels promise 30,000 raw bytes in a 40-byte file.
  PsdSpec big = rgb_3x2();
  big.width = 100;
  big.height = 100;
  // 30,000 rows × 3 channels × 2 bytes make a row table of 180,000 bytes, and 30,000 is the
  // tallest side a PSD header may state.
  PsdSpec tall_rle = big;
  tall_rle.width = 1;
  tall_rle.height = 30000;
  tall_rle.compression = 1;

  // The texts that say larger than the file come from comparing the needed bytes with the whole
  // file size. Data that is smaller than the file but runs off its end gets the truncated text:
  // the good file has 40 + 18 = 58 bytes, and with one byte cut off the 18 raw bytes still pass
  // the size check but cannot all be read. The table cut short fails likewise, with 3 of its 12
  // bytes present.
  const Case cases[] = {
      {"empty", {}, ThumbError::Kind::Corrupt, "PSD: header truncated"},
      {"short header", Bytes(good.begin(), good.begin() + 25), ThumbError::Kind::Corrupt, "PSD: header truncated"},
      {"signature", bad_signature, ThumbError::Kind::Corrupt, "PSD: not a Photoshop file"},
      {"version 3", with([](PsdSpec& s) { s.version = 3; }), ThumbError::Kind::Corrupt, "PSD: version 3"},
      {"PSD width 30001", with([](PsdSpec& s) { s.width = 30001; }), ThumbError::Kind::Corrupt, "PSD: bad header"},
      {"PSB height 300001", with([](PsdSpec& s) { s.version = 2, s.height = 300001; }), ThumbError::Kind::Corrupt,
       "PSD: bad header"},
      {"no channels", with([](PsdSpec& s) { s.channels = 0; }), ThumbError::Kind::Corrupt, "PSD: bad header"},
      {"57 channels", with([](PsdSpec& s) { s.channels = 57; }), ThumbError::Kind::Corrupt, "PSD: bad header"},
      {"Lab", with([](PsdSpec& s) { s.mode = 9; }), ThumbError::Kind::Unsupported, "PSD colour mode 9"},
      {"bitmap", with([](PsdSpec& s) { s.mode = 0; }), ThumbError::Kind::Unsupported, "PSD colour mode 0"},
      {"depth 32", with([](PsdSpec& s) { s.depth = 32; }), ThumbError::Kind::Unsupported, "PSD depth 32"},
      {"ZIP", with([](PsdSpec& s) { s.compression = 2; }), ThumbError::Kind::Unsupported,
       "PSD composite compression 2"},
      {"fewer channels", with([](PsdSpec& s) { s.channels = 2; }), ThumbError::Kind::Corrupt,
       "PSD: fewer channels than the colour mode needs"},
      {"header only", Bytes(good.begin(), good.begin() + 26), ThumbError::Kind::Corrupt, "PSD: image data truncated"},
      {"colour data too long", patched(good, 26, 1000), ThumbError::Kind::Corrupt,
       "PSD: section runs past the end of the file"},
      {"no compression field", Bytes(good.begin(), good.begin() + compression_at), ThumbError::Kind::Corrupt,
       "PSD: image data truncated"},
      {"raw larger than the file", head_only(big), ThumbError::Kind::Corrupt,
       "PSD: raw image data larger than the file"},
      {"raw rows past the end", Bytes(good.begin(), good.end() - 1), ThumbError::Kind::Corrupt,
       "PSD: image data truncated"},
      {"RLE table larger than the file", head_only(tall_rle), ThumbError::Kind::Corrupt,
       "PSD: RLE table larger than the file"},
      {"RLE table cut short", Bytes(rle.begin(), rle.begin() + compression_at + 5), ThumbError::Kind::Corrupt,
       "PSD: image data truncated"},
      {"RLE row too long a count", long_row, ThumbError::Kind::Corrupt, "PSD: RLE row byte count out of range"},
      {"RLE rows past the end", Bytes(rle.begin(), rle.end() - 1), ThumbError::Kind::Corrupt,
       "PSD: image data truncated"},
      {"RLE row of 0 bytes", zero_row, ThumbError::Kind::Corrupt, "PSD: RLE row too short"},
  };
  for (const auto& c : cases) {
    auto img = decode_bytes(c.bytes);
    ASSERT_FALSE(img.has_value()) << c.name;
    // Kind and text are both compared, since an unsupported file and a damaged one must stay
    // distinguishable to the caller.
    EXPECT_EQ(img.error().kind(), c.kind) << c.name;
    EXPECT_EQ(thumb_error_text(img.error()), c.text) << c.name;
  }
}

TEST(PsdComposite, APsbMayBeWiderThanAPsd) {
  PsdSpec s;
  s.version = 2;
  s.mode = 1;
  s.channels = 1;
  // One above the PSD limit that the refusal cases check, so version 2 is what makes this width
  // valid. The height stays at the default of 1.
  s.width = 30001;
  s.compression = 1;
  auto img = decode_bytes(psd_bytes(s));
  ASSERT_TRUE(img.has_value()) << img.error().display();
  EXPECT_EQ(img->width, 30001u);
  EXPECT_EQ(img->height, 1u);
}

TEST(PsdComposite, AMissingFileIsAnIoError) {
  TempDir dir;
  // The temporary directory is new and empty, so the name cannot exist. The failure to open must
  // come back as an error of kind Io, not Corrupt.
  auto img = decode_psd_composite(dir / "absent.psd", 256, DecodeEnv{});
  ASSERT_FALSE(img.has_value());
  EXPECT_TRUE(img.error().is(ThumbError::Kind::Io));
}

namespace {

// Shared by band threads: positioned reads of fixed bytes, cut at `visible`.
struct SharedBytes final : ReadAt {
  Bytes bytes;
  std::size_t visible;
  // Members are initialised in declaration order, so bytes is already filled when visible takes
  // its size. Declaring visible first would break this. Without a cut the whole array is visible.
  explicit SharedBytes(Bytes b, std::size_t cut = SIZE_MAX)
      : bytes(std::move(b)), visible(std::min(cut, bytes.size())) {}
  std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override {
    // Zero bytes means end of file. The early return also keeps the unsigned subtraction on the
    // next line from wrapping. Nothing here is modified, so bands can call it at the same time
    // without a lock.
    if (offset >= visible) return 0;
    const std::size_t n = std::min<std::size_t>(buf.size(), visible - offset);
    std::memcpy(buf.data(), bytes.data() + offset, n);
    return n;
  }
};

// 2000 × 2000 grey, large enough for several bands.
PsdSpec large_grey(std::uint16_t compression) {
  PsdSpec s;
  s.mode = 1;
  s.channels = 1;
  // 2000 × 2000 is exactly the 4,000,000 pixels from which several bands are used; a smaller
  // picture would test a single band however many workers are given.
  s.width = 2000;
  s.height = 2000;
  s.compression = compression;
  // The pattern changes along rows and columns, so a band that writes to the wrong row or starts
  // at the wrong offset gives different bytes.
  Bytes plane(std::size_t(s.width) * s.height);
  for (std::uint32_t y = 0; y < s.height; ++y)
    for (std::uint32_t x = 0; x < s.width; ++x)
      plane[std::size_t(y) * s.width + x] = static_cast<std::uint8_t>((x * 7 + y * 3 + (x * y) % 11) & 0xFF);
  s.planes = {plane};
  return s;
}

}  // namespace

TEST(PsdComposite, SameImageWithOneTwoAndEightBands) {
  TempDir dir;
  for (std::uint16_t compression : {0, 1}) {
    const PsdSpec spec = large_grey(compression);
    write_file(dir / "large.psd", [&] {
      Bytes b = psd_bytes(spec);
      return std::string(b.begin(), b.end());
    }());
    // Bands are tested both at full size and reduced. With 300 the factor is 2000 / 300 = 6, and
    // 2000 / 6 rounded up gives 334 columns.
    for (std::uint32_t max_side : {kPsdFullSize, 300u}) {
      auto one = decode_psd_composite(dir / "large.psd", max_side, workers(1));
      ASSERT_TRUE(one.has_value()) << one.error().display();
      if (max_side == kPsdFullSize) {
        ASSERT_EQ(one->width, 2000u);
        // The single-band image is first checked against the source, since it then serves as the
        // reference for the others. The step of 997 does not divide the width, so the samples fall
        // on changing columns. Grey fills the colour channels alike, so looking at green is
        // enough.
        for (std::size_t i = 0; i < spec.planes[0].size(); i += 997)
          ASSERT_EQ(one->pixels[i * 4 + 1], spec.planes[0][i]) << i;
      } else {
        EXPECT_EQ(one->width, 334u);  // f = 6
      }
      for (unsigned processors : {2u, 8u}) {
        // The result must be identical byte for byte; how the rows are split among workers may not
        // affect the picture.
        auto many = decode_psd_composite(dir / "large.psd", max_side, workers(processors));
        ASSERT_TRUE(many.has_value()) << many.error().display();
        EXPECT_TRUE(*many == *one) << "processors " << processors << " compression " << compression;
      }
    }
  }
}

TEST(PsdComposite, AnIoFailureOfALaterBandOutranksAnEarlierCorruptBand) {
  const Bytes bytes = psd_bytes(large_grey(1));
  // 40 is where the row table begins: header, three empty section lengths and the compression
  // field.
  const std::size_t table = 26 + 4 + 4 + 4 + 2;
  // The stored rows lie back to back after the 2000 two-byte counts, so the offset of a row is the
  // end of the table, 4040, plus the counts of the rows before it. Returns that offset and the
  // row's own count.
  auto row_at = [&](std::size_t row) {
    std::uint64_t at = table + 2 * 2000;
    for (std::size_t r = 0; r < row; ++r) at += load_u16(bytes.data() + table + 2 * r, false);
    return std::make_pair(static_cast<std::size_t>(at), std::size_t{load_u16(bytes.data() + table + 2 * row, false)});
  };
  // Band 0 (rows 0 to 999) meets a row of no-ops, which never fills ...
  Bytes corrupt_first = bytes;
  const auto [row0, len0] = row_at(0);
  std::fill_n(corrupt_first.begin() + static_cast<std::ptrdiff_t>(row0), len0, 0x80);
  // ... band 1 a file that shrank under it.
  const auto [row1500, len1500] = row_at(1500);
  // The file is cut where row 1500 starts, but the size passed in is still the full one. Missing
  // bytes within the stated size are an Io error. It must win although band 0 comes first and is
  // corrupt, because a file that changed while being read says nothing about its format.
  auto both = decode_psd_composite_from(std::make_shared<SharedBytes>(corrupt_first, row1500), corrupt_first.size(),
                                        kPsdFullSize, workers(2));
  ASSERT_FALSE(both.has_value());
  ASSERT_TRUE(both.error().is(ThumbError::Kind::Io));
  EXPECT_EQ(both.error().io_error().display(), "file is shorter than expected (truncated while reading?)");

  // Without the io failure the first failing band's error is the answer.
  Bytes two_corrupt = corrupt_first;
  // The two damaged rows fail with different texts, so the text shows which band's error was
  // returned: too short belongs to row 0, too long to row 1500.
  std::fill_n(two_corrupt.begin() + static_cast<std::ptrdiff_t>(row1500), len1500, 0xFE);  // runs of 3: too long
  auto corrupt = decode_psd_composite_from(std::make_shared<SharedBytes>(two_corrupt), two_corrupt.size(), kPsdFullSize,
                                           workers(2));
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().text(), "PSD: RLE row too short");
  // One band meets row 0 before row 1500, so the reported error is the same whatever the number of
  // workers.
  auto alone = decode_psd_composite_from(std::make_shared<SharedBytes>(two_corrupt), two_corrupt.size(), kPsdFullSize,
                                         workers(1));
  ASSERT_FALSE(alone.has_value());
  EXPECT_EQ(alone.error().text(), "PSD: RLE row too short");
}

// Uses the shared corpus of real PSD and PSB files.
TEST(PsdComposite, CorpusFilesDecodeToTheirSize) {
  auto dir = corpus_dir();
  // Without the corpus or the tool the test is skipped, not failed.
  if (!dir || !have_exiftool()) GTEST_SKIP() << "no corpus or exiftool";
  std::size_t decoded = 0;
  for (const auto& file : corpus_files(*dir / "psd")) {
    SCOPED_TRACE(file.filename().string());
    const auto tags = exiftool_json(file);
    ASSERT_FALSE(tags.is_null());
    auto img = decode_psd_composite(file, kPsdFullSize, workers(4));
    // 32-bit files are expected to be refused. They leave the loop here and do not count towards
    // the decoded total.
    if (json_number(tags["BitDepth"]) == 32) {
      ASSERT_FALSE(img.has_value());
      EXPECT_EQ(img.error().text(), "PSD depth 32");
      continue;
    }
    ASSERT_TRUE(img.has_value()) << img.error().display();
    EXPECT_EQ(img->width, json_number(tags["ImageWidth"]));
    EXPECT_EQ(img->height, json_number(tags["ImageHeight"]));
    std::set<std::uint32_t> colours;
    for (std::size_t i = 0; i < img->pixels.size(); i += 4) {
      EXPECT_EQ(img->pixels[i + 3], 255);
      // Packs red, green and blue into one 24-bit number so that the set counts distinct colours.
      colours.insert(img->pixels[i] | img->pixels[i + 1] << 8 | img->pixels[i + 2] << 16);
    }
    // The two photographs; the other files are flat test documents.
    const std::string name = file.filename().string();
    if (name == "hopper.psd" || name == "exiv2-photoshop.psd") {
      EXPECT_GT(colours.size(), 1000u) << "a flat picture";
    }
    ++decoded;
  }
  // Guards against a test that passes because the directory was empty or held nothing but 32-bit
  // files.
  EXPECT_GE(decoded, 8u);
}
