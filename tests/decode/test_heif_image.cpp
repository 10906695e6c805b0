#include "decode/io/heif_image.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "decode/hdr/hdr_image.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "tests/decode/corpus_files.hpp"
#include "tests/support/heif_writer.hpp"
#include "tests/support/temp_dir.hpp"

// x265, the HEVC encoder behind the HEIC fixtures, keeps a few buffers for good.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A big-endian TIFF block with only an Orientation field.
Bytes exif_with_orientation(std::uint16_t orientation) {
  return Bytes{'M',
               'M',
               0,
               42,
               0,
               0,
               0,
               8,
               0,
               1,
               0x01,
               0x12,
               0,
               3,
               0,
               0,
               0,
               1,
               std::uint8_t(orientation >> 8),
               std::uint8_t(orientation),
               0,
               0,
               0,
               0,
               0,
               0};
}

std::array<std::uint8_t, 3> pixel(const Rgba8Image& im, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = im.pixels.data() + std::size_t(y) * im.stride() + std::size_t(x) * 4;
  return {p[0], p[1], p[2]};
}

// Lossy coding moves flat colours a little.
bool near(std::array<std::uint8_t, 3> a, std::array<std::uint8_t, 3> b) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[std::size_t(i)]) - int(b[std::size_t(i)])) > 40) return false;
  return true;
}

// The colour at the centre of each quadrant of `im`, compared with the same
// place of `want`.
void expect_same_quadrants(const Rgba8Image& im, const Rgba8Image& want, const std::string& what) {
  ASSERT_EQ(im.width, want.width) << what;
  ASSERT_EQ(im.height, want.height) << what;
  for (std::uint32_t qy : {1u, 3u})
    for (std::uint32_t qx : {1u, 3u}) {
      const std::uint32_t x = im.width * qx / 4, y = im.height * qy / 4;
      EXPECT_TRUE(near(pixel(im, x, y), pixel(want, x, y)))
          << what << " at " << x << "," << y << ": " << int(pixel(im, x, y)[0]) << " " << int(pixel(im, x, y)[1]) << " "
          << int(pixel(im, x, y)[2]);
    }
}

// The quadrant picture as stored, before any orientation.
Rgba8Image stored_picture(std::uint32_t w, std::uint32_t h) {
  Rgba8Image im = Rgba8Image::unfilled(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto c = testing::heif_quadrant_colour(x >= w / 2, y >= h / 2);
      std::uint8_t* p = im.pixels.data() + std::size_t(y) * im.stride() + std::size_t(x) * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return im;
}

// The file's irot and imir turn the picture, in HEVC and in AV1 alike; an EXIF
// orientation only repeats them and is never applied on top.
TEST(HeifImage, TurnedByTheFilesOwnTransformationsNotByExif) {
  struct Case {
    heif_compression_format format;
    int orientation;
    std::uint16_t exif;  // 0: no EXIF block
  } cases[] = {
      {heif_compression_HEVC, 1, 0},
      {heif_compression_HEVC, 6, 0},
      {heif_compression_HEVC, 8, 0},
      {heif_compression_HEVC, 3, 0},
      {heif_compression_HEVC, 2, 0},
      {heif_compression_HEVC, 5, 0},
      {heif_compression_AV1, 6, 0},
      {heif_compression_AV1, 1, 0},
      // iPhone files carry both; the EXIF value must not turn them a second time.
      {heif_compression_HEVC, 6, 6},
      {heif_compression_HEVC, 1, 6},
      {heif_compression_AV1, 1, 8},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("format {} irot/imir {} exif {}", int(c.format), c.orientation, c.exif);
    testing::HeifSpec spec;
    spec.format = c.format;
    spec.orientation = c.orientation;
    if (c.exif != 0) spec.exif = exif_with_orientation(c.exif);
    auto got = decode_heif_bytes(testing::write_heif(spec));
    ASSERT_TRUE(got) << what << ": " << got.error().display();
    expect_same_quadrants(
        got->image,
        apply_exif_orientation(stored_picture(spec.width, spec.height), static_cast<std::uint16_t>(c.orientation)),
        what);
  }
}

TEST(HeifImage, TransparencyIsWhite) {
  testing::HeifSpec spec;
  spec.format = heif_compression_AV1;
  spec.alpha = true;
  auto got = decode_heif_bytes(testing::write_heif(spec));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_TRUE(near(pixel(got->image, 16, 12), {255, 255, 255}));
  EXPECT_TRUE(near(pixel(got->image, 48, 12), {0, 255, 0}));
  // The alpha byte is kept as the file has it.
  EXPECT_EQ(got->image.pixels[3], 0);
}

// Cameras' HDR stills (Canon's and Sony's .HIF) hold 10 or 12 bits per
// sample: they come out as 8-bit pictures of the same colours, not dark.
TEST(HeifImage, DeepStillsComeOutAsEightBitColours) {
  if (heif_have_encoder_for_format(heif_compression_HEVC) == 0)
    GTEST_SKIP() << "this libheif has no HEVC encoder to write 10-bit fixtures with";
  struct Case {
    int bits;
    const char* chroma;
    bool alpha;
  } cases[] = {{10, nullptr, false}, {12, nullptr, false}, {10, "422", false}, {10, "420", false}, {10, nullptr, true}};
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} bits, chroma {}, alpha {}", c.bits, c.chroma ? c.chroma : "-", c.alpha);
    testing::HeifSpec spec;
    spec.bits = c.bits;
    spec.chroma = c.chroma;
    spec.alpha = c.alpha;
    const Bytes file = testing::write_heif(spec);
    auto got = decode_heif_bytes(file);
    ASSERT_TRUE(got) << what << ": " << got.error().display();
    Rgba8Image want = stored_picture(spec.width, spec.height);
    // The transparent quadrant is white.
    if (c.alpha)
      for (std::uint32_t y = 0; y < spec.height / 2; ++y)
        std::fill_n(want.pixels.data() + std::size_t(y) * want.stride(), std::size_t(spec.width / 2) * 4, 255);
    expect_same_quadrants(got->image, want, what);
  }
}

// A deep still wanted smaller comes out smaller by a whole factor, each
// pixel its block's mean, never shorter than asked on its longer side; the
// slot counts the smaller picture. 8-bit stills keep their size.
TEST(HeifImage, ADeepStillWantedSmallerIsMadeSmallerFromThePlanes) {
  if (heif_have_encoder_for_format(heif_compression_HEVC) == 0)
    GTEST_SKIP() << "this libheif has no HEVC encoder to write 10-bit fixtures with";
  struct Case {
    const char* what;
    int bits;
    std::uint32_t width, height, fit_within;
    std::uint32_t made_w, made_h;
    int orientation = 1;
    bool alpha = false;
  } cases[] = {
      {"10 bits, a third", 10, 192, 144, 64, 64, 48},
      {"12 bits, sides that do not divide", 12, 190, 142, 60, 64, 48},
      {"10 bits, turned a quarter", 10, 192, 144, 70, 72, 96, 6},
      {"10 bits, alpha", 10, 128, 96, 64, 64, 48, 1, true},
      {"10 bits, asked for more than it has", 10, 64, 48, 100, 64, 48},
      {"10 bits, less than twice what is asked", 10, 64, 48, 40, 64, 48},
      {"8 bits keep their size", 8, 192, 144, 64, 192, 144},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::HeifSpec spec;
    spec.bits = c.bits;
    spec.chroma = "420";
    spec.width = c.width, spec.height = c.height;
    spec.orientation = c.orientation;
    spec.alpha = c.alpha;
    const Bytes file = testing::write_heif(spec);
    auto full = decode_heif_bytes(file);
    auto made = decode_heif_bytes(file, c.fit_within);
    ASSERT_TRUE(full) << full.error().display();
    ASSERT_TRUE(made) << made.error().display();
    ASSERT_EQ(made->image.width, c.made_w);
    ASSERT_EQ(made->image.height, c.made_h);
    EXPECT_GE(std::max(made->image.width, made->image.height), std::min(c.fit_within, std::max(c.width, c.height)));
    // Each pixel the mean of its block of the full picture (their 8-bit
    // rounding apart), so a thumbnail of it looks as one of the full one.
    const std::uint32_t fx = (full->image.width + c.made_w - 1) / c.made_w;
    const std::uint32_t fy = (full->image.height + c.made_h - 1) / c.made_h;
    ASSERT_EQ(fx, fy);
    int worst = 0;
    for (std::uint32_t y = 0; y < c.made_h; ++y)
      for (std::uint32_t x = 0; x < c.made_w; ++x)
        for (int k = 0; k < 4; ++k) {
          int sum = 0, n = 0;
          for (std::uint32_t sy = y * fy; sy < std::min(full->image.height, (y + 1) * fy); ++sy)
            for (std::uint32_t sx = x * fx; sx < std::min(full->image.width, (x + 1) * fx); ++sx, ++n)
              sum += full->image.pixels[std::size_t(sy) * full->image.stride() + std::size_t(sx) * 4 + std::size_t(k)];
          const int got =
              made->image.pixels[std::size_t(y) * made->image.stride() + std::size_t(x) * 4 + std::size_t(k)];
          worst = std::max(worst, std::abs(got - (sum + n / 2) / n));
        }
    EXPECT_LE(worst, 2);
    EXPECT_EQ(large_decode_gate().figures().bytes, 0u) << "the pictures are below the gate";
  }
  {
    // A PQ still is tone-mapped at the smaller size, to the same colours.
    SCOPED_TRACE("PQ");
    testing::HeifSpec spec;
    spec.bits = 10;
    spec.chroma = "420";
    spec.width = 192, spec.height = 144;
    spec.transfer = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
    spec.codes = std::array<std::array<std::uint16_t, 3>, 4>{
        {{520, 520, 520}, {440, 300, 200}, {700, 700, 700}, {150, 150, 150}}};
    const Bytes file = testing::write_heif(spec);
    auto full = decode_heif_bytes(file);
    auto made = decode_heif_bytes(file, 64);
    ASSERT_TRUE(full && made);
    ASSERT_EQ(made->image.width, 64u);
    ASSERT_EQ(made->image.height, 48u);
    for (std::uint32_t qy : {1u, 3u})
      for (std::uint32_t qx : {1u, 3u})
        EXPECT_TRUE(near(pixel(made->image, 64 * qx / 4, 48 * qy / 4), pixel(full->image, 192 * qx / 4, 144 * qy / 4)))
            << qx << "," << qy;
  }
  // A camera's 50-megapixel still made into a 2560-pixel preview counts
  // its planes and the smaller picture, and leaves room for a second decode.
  const std::uint64_t whole = heif_decode_estimate(8640, 5760, 10, 10, false, true);
  const std::uint64_t smaller = heif_decode_estimate(8640, 5760, 10, 10, false, true, 2880ull * 1920);
  EXPECT_EQ(whole - smaller, (8640ull * 5760 - 2880ull * 1920) * 4);
  EXPECT_EQ(heif_decode_estimate(8640, 5760, 10, 10, false, true, 8640ull * 5760 * 2), whole);
  EXPECT_EQ(heif_decode_estimate(6000, 4000, 8, 8, false, false, 1000), heif_decode_estimate(6000, 4000, 8, 8, false));
}

// PQ and HLG signals as cameras write them: each linear value (1.0 the
// reference white, 203 cd/m² of PQ) as the code of `bits`.
std::uint16_t pq_code(double light, int bits) {
  const double m1 = 2610.0 / 16384.0, m2 = 2523.0 / 4096.0 * 128.0;
  const double c1 = 3424.0 / 4096.0, c2 = 2413.0 / 4096.0 * 32.0, c3 = 2392.0 / 4096.0 * 32.0;
  const double y = std::pow(light * 203.0 / 10000.0, m1);
  return static_cast<std::uint16_t>(std::lround(std::pow((c1 + c2 * y) / (1.0 + c3 * y), m2) * ((1 << bits) - 1)));
}
std::uint16_t hlg_code(double light, int bits) {
  const double a = 0.17883277, b = 0.28466892, c = 0.55991073;
  const double scene = light * 0.2647;
  const double e = scene <= 1.0 / 12.0 ? std::sqrt(3.0 * scene) : a * std::log(12.0 * scene - b) + c;
  return static_cast<std::uint16_t>(std::lround(e * ((1 << bits) - 1)));
}

// A camera's HDR still (Canon's PQ .HIF, HLG from phones) holds light levels:
// it is tone-mapped as Radiance and OpenEXR files are, from the same linear
// light, not cut to 8 bits as if its codes were display values (which leaves
// a dim, flat picture and the highlights grey).
TEST(HeifImage, PqAndHlgStillsAreToneMappedAsTheOtherHdrSources) {
  if (heif_have_encoder_for_format(heif_compression_HEVC) == 0)
    GTEST_SKIP() << "this libheif has no HEVC encoder to write 10-bit fixtures with";
  // Top left the reference white, top right a colour, bottom left a highlight
  // of four times the white, bottom right a shadow.
  const std::array<std::array<double, 3>, 4> scene{
      {{1.0, 1.0, 1.0}, {0.5, 0.2, 0.1}, {4.0, 4.0, 4.0}, {0.02, 0.02, 0.02}}};
  constexpr auto kPq = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
  constexpr auto kHlg = heif_transfer_characteristic_ITU_R_BT_2100_0_HLG;
  constexpr auto k709 = heif_color_primaries_ITU_R_BT_709_5;
  constexpr auto k2020 = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
  // The planes are read as the decoder leaves them: subsampled chroma, the
  // limited range, sizes that do not halve, turned pictures and alpha.
  struct Case {
    const char* what;
    heif_transfer_characteristics transfer;
    heif_color_primaries primaries;
    const char* chroma = "444";
    bool full_range = true;
    std::uint32_t width = 64, height = 48;
    int orientation = 1;
    bool alpha = false;
    std::optional<heif_matrix_coefficients> matrix{};
  } cases[] = {
      {"PQ, BT.709", kPq, k709},
      {"PQ, BT.2020", kPq, k2020},
      {"HLG, BT.709", kHlg, k709},
      {"PQ, BT.2020, 4:2:0, limited range", kPq, k2020, "420", false},
      {"HLG, BT.2020, 4:2:0, limited range", kHlg, k2020, "420", false},
      {"HLG, BT.709, 4:2:2", kHlg, k709, "422"},
      {"PQ, BT.2020, 4:2:0, odd size", kPq, k2020, "420", false, 63, 47},
      {"HLG, BT.2020, 4:2:0, turned a quarter", kHlg, k2020, "420", false, 64, 48, 6},
      {"PQ, BT.709, 4:2:0, alpha", kPq, k709, "420", true, 64, 48, 1, true},
      // A matrix derived from the primaries.
      {"HLG, BT.709, a matrix from the primaries", kHlg, k709, "444", true, 64, 48, 1, false,
       heif_matrix_coefficients_chromaticity_derived_non_constant_luminance},
  };
  for (const Case& c : cases) {
    testing::HeifSpec spec;
    spec.bits = 10;
    spec.chroma = c.chroma;
    spec.transfer = c.transfer;
    spec.primaries = c.primaries;
    spec.full_range = c.full_range;
    spec.width = c.width, spec.height = c.height;
    spec.orientation = c.orientation;
    spec.alpha = c.alpha;
    spec.matrix = c.matrix;
    const bool pq = c.transfer == kPq;
    const bool wide = c.primaries == k2020;
    std::array<std::array<std::uint16_t, 3>, 4> codes{};
    for (std::size_t q = 0; q < 4; ++q)
      for (std::size_t k = 0; k < 3; ++k) codes[q][k] = pq ? pq_code(scene[q][k], 10) : hlg_code(scene[q][k], 10);
    spec.codes = codes;
    auto got = decode_heif_bytes(testing::write_heif(spec));
    ASSERT_TRUE(got) << c.what << ": " << got.error().display();
    // Orientation 6 shows the stored picture turned clockwise: what was on
    // the left is on top.
    const bool turned = c.orientation == 6;
    const std::uint32_t width = turned ? c.height : c.width, height = turned ? c.width : c.height;
    ASSERT_EQ(got->image.width, width) << c.what;
    ASSERT_EQ(got->image.height, height) << c.what;
    // Stored quadrant shown top left, top right, bottom left, bottom right.
    const std::array<std::size_t, 4> shown =
        turned ? std::array<std::size_t, 4>{2, 0, 3, 1} : std::array<std::size_t, 4>{0, 1, 2, 3};

    // The same light as a float picture in BT.709, through the HDR sources' own tone map.
    std::vector<float> light(std::size_t{width} * height * 3);
    for (std::uint32_t y = 0; y < height; ++y)
      for (std::uint32_t x = 0; x < width; ++x) {
        const std::size_t q = shown[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)];
        const auto& v = scene[q];
        std::array<double, 3> rgb = v;
        if (wide)
          rgb = {1.6605 * v[0] - 0.5876 * v[1] - 0.0728 * v[2], -0.1246 * v[0] + 1.1329 * v[1] - 0.0083 * v[2],
                 -0.0182 * v[0] - 0.1006 * v[1] + 1.1187 * v[2]};
        // The stored top-left quadrant, transparent, leaves the picture's white.
        if (c.alpha && q == 0) rgb = {1.0, 1.0, 1.0};
        for (std::size_t k = 0; k < 3; ++k) light[(std::size_t(y) * width + x) * 3 + k] = static_cast<float>(rgb[k]);
      }
    const Rgba8Image want = tone_map_hdr(light, 3, width, height, DecodeEnv{});
    for (std::uint32_t qy : {1u, 3u})
      for (std::uint32_t qx : {1u, 3u}) {
        const std::uint32_t x = width * qx / 4, y = height * qy / 4;
        const auto a = pixel(got->image, x, y), b = pixel(want, x, y);
        const bool clear = c.alpha && shown[(qy == 3 ? 2 : 0) + (qx == 3 ? 1 : 0)] == 0;
        for (std::size_t k = 0; k < 3; ++k) {
          // Over white, whatever the exposure.
          if (clear) {
            EXPECT_GE(int(a[k]), 247) << c.what << " at " << x << "," << y << " channel " << k;
            continue;
          }
          EXPECT_NEAR(int(a[k]), int(b[k]), 8) << c.what << " at " << x << "," << y << " channel " << k;
        }
      }
  }
}

TEST(HeifImage, DamagedAndForeignFilesFailWithTheirReason) {
  const Bytes good = testing::write_heif({});
  Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() * 2 / 3));
  // An ISO-BMFF file of another brand: every brand of its ftyp box becomes "mp42".
  Bytes other_brand = good;
  ASSERT_EQ(std::string(other_brand.begin() + 4, other_brand.begin() + 8), "ftyp");
  const std::size_t ftyp_end = other_brand[3];
  for (std::size_t at = 8; at + 4 <= ftyp_end; at += 4) std::copy_n("mp42", 4, other_brand.begin() + at);
  struct Case {
    const char* name;
    Bytes bytes;
    ThumbError::Kind kind;
  } cases[] = {
      {"empty", {}, ThumbError::Kind::Corrupt},
      {"short", Bytes(11, 0), ThumbError::Kind::Corrupt},
      {"not ISO-BMFF", Bytes(256, 'x'), ThumbError::Kind::Decode},
      {"cut short", cut, ThumbError::Kind::Decode},
      {"another brand", other_brand, ThumbError::Kind::Unsupported},
  };
  for (const auto& c : cases) {
    auto got = decode_heif_bytes(c.bytes);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(got.error().is(c.kind)) << c.name << ": " << got.error().display();
    EXPECT_TRUE(got.error().text().starts_with("HEIF: ")) << c.name << ": " << got.error().display();
  }
  auto missing = decode_heif_file("/nonexistent/a.heic", DecodeEnv{});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ThumbError::Kind::Io));
}

// By the file's own sample depth and planes: two of today's 24-megapixel
// phone HEIFs (8-bit, with their files) share the gate's budget; deeper
// samples, an alpha plane or an unknown depth ask for more, and two
// 50-megapixel ones take turns.
TEST(HeifImage, TheSlotFollowsTheFilesDepthAndPlanes) {
  constexpr std::uint64_t kPhoneFile = 8u << 20;
  const std::uint64_t phone = heif_decode_estimate(6000, 4000, 8, 8, false);
  EXPECT_LE(2 * (phone + kPhoneFile), kLargeDecodeBudgetBytes);
  const std::uint64_t deep = heif_decode_estimate(6000, 4000, 10, 10, false);
  EXPECT_GT(deep, phone);
  EXPECT_GT(2 * deep, kLargeDecodeBudgetBytes);
  EXPECT_GT(heif_decode_estimate(6000, 4000, 8, 8, true), phone);
  EXPECT_GT(heif_decode_estimate(6000, 4000, 8, 12, false), phone);
  EXPECT_EQ(heif_decode_estimate(6000, 4000, -1, -1, false), deep);
  EXPECT_GT(2 * heif_decode_estimate(8192, 6144, 8, 8, false), kLargeDecodeBudgetBytes);
  // A camera's 50-megapixel 10-bit still, read from the decoder's planes,
  // fits the budget.
  const std::uint64_t light = heif_decode_estimate(8640, 5760, 10, 10, false, true);
  EXPECT_LT(light, heif_decode_estimate(8640, 5760, 10, 10, false));
  EXPECT_LE(light + (25u << 20), kLargeDecodeBudgetBytes);
}

// The slot is taken for the decode and kept by the picture, counting only
// the picture once libheif's planes are gone, until the picture is freed.
TEST(HeifImage, ThePictureKeepsItsSlotCountingItself) {
  testing::HeifSpec spec;
  spec.width = 2048;
  spec.height = 1536;
  const Bytes file = testing::write_heif(spec);
  ASSERT_GT(heif_decode_estimate(2048, 1536, 8, 8, false), kLargeDecodeBytes);
  ASSERT_EQ(large_decode_gate().held(), 0u);
  {
    auto got = decode_heif_bytes(file);
    ASSERT_TRUE(got) << got.error().display();
    EXPECT_EQ(large_decode_gate().held(), 1u);
    EXPECT_EQ(large_decode_gate().figures().bytes, std::uint64_t{2048} * 1536 * 4);
  }
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

// The shared corpus and exiftool (skipped when absent): every HEIF still that
// holds a picture decodes upright, its size exiftool's turned by its orientation.
TEST(HeifImage, CorpusStillsDecodeUpright) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no corpus";
  if (!testing::have_exiftool()) GTEST_SKIP() << "no exiftool";
  int decoded = 0;
  for (const auto& file : testing::corpus_files(*dir / "heif")) {
    SCOPED_TRACE(file.filename().string());
    auto got = decode_heif_file(file, DecodeEnv{});
    if (file.filename() == "QuickTime.heic") {
      // exiftool's test file keeps the boxes and drops the coded picture.
      EXPECT_FALSE(got);
      continue;
    }
    ASSERT_TRUE(got) << got.error().display();
    const auto tool = testing::exiftool_json(file);
    ASSERT_TRUE(tool.is_object());
    auto w = static_cast<std::uint32_t>(testing::json_number(tool["ImageWidth"]));
    auto h = static_cast<std::uint32_t>(testing::json_number(tool["ImageHeight"]));
    const int orientation = tool.contains("Orientation") ? int(testing::json_number(tool["Orientation"])) : 1;
    if (orientation >= 5 && orientation <= 8) std::swap(w, h);
    EXPECT_EQ(got->image.width, w);
    EXPECT_EQ(got->image.height, h);
    ++decoded;
  }
  EXPECT_EQ(decoded, 6);
}

}  // namespace
}  // namespace marlun::decode
