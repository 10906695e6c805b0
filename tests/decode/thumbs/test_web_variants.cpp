/*
 * Checks how one source picture becomes a set of web copies, from the planned sizes and encode
 * jobs up to the whole call. The fixtures build JPEG, EXIF, ICC and TIFF bytes in memory, so each
 * test knows exactly what its source declares. The later tests write such bytes to a temporary
 * directory and run them through Pipeline, which holds the cancel flag and the services passed to
 * make_web_variants. Tests swap the export decoder, watermark, gate or pool in those services to
 * steer a run or observe it. Results are judged by the order, sizes, bytes, notes and error texts
 * that come back.
 */
#include "decode/thumbs/web_variants.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <lcms2.h>
#include <tbb/task_arena.h>

#include "decode/io/orientation.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/thumbs/web_image_steps.hpp"
#include "tests/decode/thumbs/icc_profiles.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/tiff_writer.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;
using testing::TempDir;
using K = WebVariantKind;
using F = WebFormat;

// ---- fixtures ----

// Smooth gradients and soft-edged blocks: small files, like photos.
Rgba8Image photo(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> tint = {0, 0, 0}) {
  Rgba8Image image = Rgba8Image::unfilled(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Rows are packed with no padding, four bytes a pixel. The index is widened to size_t before
      // multiplying, so large test pictures cannot overflow 32 bits.
      std::uint8_t* p = image.pixels.data() + (std::size_t(y) * w + x) * 4;
      // Blocks of 64 × 48 pixels cycle through 0, 6 and 12. The pixel at (70, 50) lies in block
      // (1, 1), so it gets 2 * 6 = 12.
      const std::uint32_t ripple = ((x / 64 + y / 48) % 3) * 6;
      // The clamp comes before the cast to a byte, since a bright tint could push the sum past 255
      // and wrap to dark. Without a tint red peaks at 179 + 12 = 191.
      p[0] = std::uint8_t(std::min<std::uint32_t>(255, tint[0] + x * 180 / w + ripple));
      p[1] = std::uint8_t(std::min<std::uint32_t>(255, tint[1] + y * 180 / h));
      p[2] = std::uint8_t(std::min<std::uint32_t>(255, tint[2] + 40 + ripple));
      p[3] = 255;
    }
  return image;
}

Rgba8Image flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
  Rgba8Image image = Rgba8Image::unfilled(w, h);
  // Pixels are RGBA bytes, so i % 4 selects the channel and the same four values repeat to the
  // end.
  for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = rgba[i % 4];
  return image;
}

// Every byte a different pseudo-random value: large at any quality.
Rgba8Image noise(std::uint32_t w, std::uint32_t h) {
  Rgba8Image image = Rgba8Image::unfilled(w, h);
  // The seed is constant, so each run gets the same picture and encodings of it can be compared
  // byte for byte.
  std::uint32_t s = 12345;
  for (auto& b : image.pixels) {
    // Unsigned arithmetic wraps modulo 2^32, which this generator relies on. The top byte is taken
    // because the low bits of such a sequence repeat after short periods.
    s = s * 1664525u + 1013904223u;
    b = std::uint8_t(s >> 24);
  }
  return image;
}

// Wraps data as one JPEG marker segment. The big-endian length counts its own two bytes but not
// the marker, so 1014 bytes of data give 1016, written 03 F8. Data must stay within 65533 bytes or
// the length no longer fits.
Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker, std::uint8_t((data.size() + 2) >> 8), std::uint8_t(data.size() + 2)};
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// What the EXIF block of a test file states. An empty field writes no tag at all, which differs
// from writing a neutral value.
struct Exif {
  std::optional<std::uint16_t> orientation = std::nullopt;
  std::optional<std::uint32_t> colour_space = std::nullopt;
  std::optional<std::string> interop_index = std::nullopt;
};

// Builds an APP1 segment around a small TIFF: IFD0 points to the Exif IFD, and that one to an
// interoperability IFD if an index is given. The IFDs are kept as indices and looked up at each
// use, so adding another one later leaves no stale reference.
Bytes exif_segment(const Exif& e) {
  testing::TiffWriter w;
  const std::size_t ifd0 = w.add_ifd({});
  const std::size_t exif = w.add_ifd({});
  // Orientation (274) is pushed before the Exif pointer (34665) because TIFF wants the entries of
  // an IFD in ascending tag order. The same holds for 40961 and 40965 below.
  if (e.orientation) w.ifd(ifd0).entries.push_back(w.shorts(274, {*e.orientation}));
  w.ifd(ifd0).entries.push_back(w.ifd_pointer(34665, exif));
  if (e.colour_space) w.ifd(exif).entries.push_back(w.shorts(40961, {*e.colour_space}));
  if (e.interop_index) {
    const std::size_t interop = w.add_ifd({{w.ascii(1, *e.interop_index)}});
    w.ifd(exif).entries.push_back(w.ifd_pointer(40965, interop));
  }
  // These six bytes come before the TIFF header. Offsets inside the TIFF count from that header,
  // so the TIFF is built on its own and appended afterwards.
  Bytes payload{'E', 'x', 'i', 'f', 0, 0};
  testing::append(payload, w.build());
  return segment(0xE1, payload);
}

// The profile in APP2 chunks of at most `chunk` bytes, written last chunk first.
Bytes icc_segments(const Bytes& profile, std::size_t chunk) {
  // Rounds up: 2500 bytes in chunks of 1000 give 3. The count is stored in a single byte, so a
  // profile may take at most 255 chunks.
  const std::size_t count = (profile.size() + chunk - 1) / chunk;
  Bytes out;
  // Testing before decrementing lets an unsigned index count down to 0 without wrapping. An empty
  // profile has a count of 0 and writes nothing.
  for (std::size_t i = count; i-- > 0;) {
    // Chunk numbers start at 1 and each chunk repeats the total. With the file order reversed, a
    // reader has to join the chunks by number to get the profile back.
    Bytes d{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, std::uint8_t(i + 1), std::uint8_t(count)};
    const std::size_t end = std::min(profile.size(), (i + 1) * chunk);
    d.insert(d.end(), profile.begin() + std::ptrdiff_t(i * chunk), profile.begin() + std::ptrdiff_t(end));
    testing::append(out, segment(0xE2, d));
  }
  return out;
}

// Encodes the picture, then puts the metadata segments between the start marker and the rest of
// the encoded stream. The EXIF values only describe the pixels and never change them: with
// orientation 6 the stored picture stays as given.
Bytes jpeg_file(const Rgba8Image& image, const Exif& exif = {}, const std::optional<Bytes>& icc = std::nullopt) {
  auto encoded = encode_jpeg_rgba(image, 92);
  EXPECT_TRUE(encoded);
  Bytes out{0xFF, 0xD8};
  if (exif.orientation || exif.colour_space || exif.interop_index) testing::append(out, exif_segment(exif));
  if (icc) testing::append(out, icc_segments(*icc, 1000));
  // Skips the encoder's own two-byte start marker, as one has been written already.
  out.insert(out.end(), encoded->begin() + 2, encoded->end());
  return out;
}

// A JPEG whose frame header names quantisation table 3, which it never
// defines: the container reads it, the decoder refuses it. Its frame says
// w × h whatever the data holds.
Bytes undecodable_jpeg(std::uint16_t w, std::uint16_t h) {
  Bytes jpeg = *encode_jpeg_rgba(flat(16, 16, {9, 9, 9, 255}), 80);
  for (std::size_t p = 2; p + 9 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xC0) {
      // Counted from the marker, two marker bytes, two length bytes and one precision byte come
      // first, so the height is at 5 and the width at 7, both big-endian. The component count is
      // at 9 and the first component's id, sampling and table at 10, 11 and 12.
      jpeg[p + 5] = std::uint8_t(h >> 8);
      jpeg[p + 6] = std::uint8_t(h);
      jpeg[p + 7] = std::uint8_t(w >> 8);
      jpeg[p + 8] = std::uint8_t(w);
      jpeg[p + 12] = 3;  // first component's table
      return jpeg;
    }
  ADD_FAILURE() << "no SOF0";
  return jpeg;
}

// A TIFF-based raw whose IFD0 points at one embedded JPEG.
Bytes raw_with_jpeg(const Bytes& jpeg) {
  testing::TiffWriter w;
  const std::size_t blob = w.add_blob(jpeg);
  // Tag 254 with value 1 marks a reduced-size image, and 513 and 514 give the offset and length of
  // its JPEG data. The blob is added first because both entries refer to it.
  w.add_ifd({{w.longs(254, {1}), w.blob_offset(513, blob), w.blob_length(514, blob)}});
  return w.build();
}

using testing::adobe_profile;

std::filesystem::path put(const TempDir& dir, const std::string& name, const Bytes& bytes) {
  // The string is built from a range of iterators, so zero bytes in the data do not cut it short.
  testing::write_file(dir / name, std::string(bytes.begin(), bytes.end()));
  return dir / name;
}

// Sharpening is on unless a test turns it off. Without avif a request can yield JPEG copies only.
WebVariantsRequest request(std::vector<K> kinds, bool avif = false) {
  WebVariantsRequest r;
  r.kinds = std::move(kinds);
  r.avif = avif;
  r.sharpen = true;
  return r;
}

// Runs the whole call with services a test can replace, and records what was asked of them. The
// stored callbacks capture this, so a Pipeline must stay where it was built and must not be copied
// or moved.
struct Pipeline {
  std::atomic<bool> cancel{false};
  WebCopyServices services;
  int export_calls = 0;
  int watermark_calls = 0;
  std::vector<unsigned> widths;  // what each call asked of the pool

  // The pool lends an arena of the width asked for, as the application's does.
  Pipeline() {
    services.decode.processors = 2;
    services.parallel = [this](unsigned threads, const std::function<void()>& body) {
      widths.push_back(threads);
      // execute returns only after the body has finished and passes on an exception thrown in it.
      // The references the body holds therefore stay valid, and errors reach the caller.
      tbb::task_arena(static_cast<int>(threads)).execute(body);
    };
  }
  ThumbResult<WebVariants> operator()(const std::filesystem::path& path, const WebVariantsRequest& r) {
    return make_web_variants(path, r, cancel, services);
  }
  // An export decoder that hands out `image` and counts its calls.
  void export_gives(Rgba8Image image) {
    // The picture is captured by value, so the decoder outlives the argument and hands out a fresh
    // copy each time. Later steps may change their copy without affecting the next call.
    services.exports.decode_for_export = [this, image](const std::filesystem::path&, MediaKind, std::uint32_t,
                                                       SizeMode) -> ThumbResult<ExportDecodedImage> {
      ++export_calls;
      return ExportDecodedImage{image, std::nullopt};
    };
  }
};

std::vector<std::pair<K, F>> order_of(const WebVariants& v) {
  std::vector<std::pair<K, F>> out;
  for (const auto& x : v.variants) out.emplace_back(x.kind, x.format);
  return out;
}

// Returns a reference into v, so v has to outlive it. A variant that is not there throws, which
// ends the running test as a failure.
const WebVariant& variant_of(const WebVariants& v, K kind, F format) {
  for (const auto& x : v.variants)
    if (x.kind == kind && x.format == format) return x;
  throw std::runtime_error("variant missing");
}

// The "ispe" box of an AVIF file: its width and height.
std::pair<std::uint32_t, std::uint32_t> avif_size(const std::vector<std::uint8_t>& avif) {
  const std::string s(avif.begin(), avif.end());
  const auto at = s.find("ispe");
  // The check covers all 16 bytes read from the name on, so a truncated file gives {0, 0} instead
  // of a read past the end.
  if (at == std::string::npos || at + 16 > s.size()) return {0, 0};
  auto u32 = [&](std::size_t p) {
    return std::uint32_t(avif[p]) << 24 | std::uint32_t(avif[p + 1]) << 16 | std::uint32_t(avif[p + 2]) << 8 |
           avif[p + 3];
  };
  // After the four-letter name come four bytes of version and flags, then width and height as
  // big-endian 32-bit numbers. That puts them at 8 and 12.
  return {u32(at + 8), u32(at + 12)};
}

// Looks for the marker FF C2, which opens a progressive frame; a baseline frame has FF C0. In
// entropy-coded data an FF byte is followed by 00 or a restart marker, so picture data does not
// match by accident.
bool is_progressive_jpeg(const std::vector<std::uint8_t>& jpeg) {
  for (std::size_t p = 2; p + 1 < jpeg.size(); ++p)
    if (jpeg[p] == 0xFF && jpeg[p + 1] == 0xC2) return true;
  return false;
}

// ---- the plan and the jobs ----

TEST(WebVariants, PlanSizes) {
  struct Case {
    K kind;
    std::uint32_t w, h, want_w, want_h;
  };
  // A grid copy has to fit two limits, so its scale is the smaller of 400 / short side and 800 /
  // long side, and never above 1. For 700 × 500 these are 0.8 and 1.14, which gives 560 × 400. The
  // other kinds limit the long side alone.
  const Case cases[] = {
      {K::Grid, 6000, 4000, 600, 400},    // the short side's 400 wins over 800
      {K::Grid, 4000, 1000, 800, 200},    // a panorama: the long side's 800 wins
      {K::Grid, 4000, 6000, 400, 600},    // portrait
      {K::Grid, 700, 350, 700, 350},      // both scales above 1: no enlargement
      {K::Grid, 700, 500, 560, 400},      //
      {K::Grid, 10000, 10, 800, 1},       // at least 1
      {K::View, 6000, 4000, 2048, 1365},  // 1365.33
      {K::View, 1500, 1000, 1500, 1000},  {K::Zoom, 6000, 4000, 3072, 2048},
      {K::Dl1000, 6000, 4000, 1000, 667},  // 666.67
      {K::Dl1000, 2000, 1001, 1000, 501},  // 500.5: halves away from zero
      {K::Dl1000, 1000, 999, 1000, 999},   // g = 1: kept
  };
  for (const auto& c : cases) {
    const std::vector<K> kinds{c.kind};
    EXPECT_EQ(plan_web_variant_sizes(kinds, c.w, c.h), (std::vector<WebSizePlanEntry>{{c.kind, c.want_w, c.want_h}}))
        << int(c.kind) << " " << c.w << "x" << c.h;
  }
  const std::vector<K> several{K::View, K::Grid, K::Dl1000};
  // The plan keeps the order of the kinds it is given. Sorting them is left to the whole call, as
  // KindsAreSortedAndResultsOrdered shows.
  EXPECT_EQ(plan_web_variant_sizes(several, 3000, 2000),
            (std::vector<WebSizePlanEntry>{{K::View, 2048, 1365}, {K::Grid, 600, 400}, {K::Dl1000, 1000, 667}}));
}

TEST(WebVariants, EncodeJobs) {
  const std::vector<WebSizePlanEntry> plan{
      {K::Grid, 600, 400}, {K::View, 2048, 1365}, {K::Zoom, 3072, 2048}, {K::Dl1000, 1000, 667}};
  // A job holds an index into the plan, the kind, the budget in bytes, the start quality and the
  // floor. Zoom has no JPEG job and Dl1000 no AVIF job. The index still counts the skipped entry,
  // so Dl1000 is 3 in the JPEG list, and the encoder picks the right image by it.
  EXPECT_EQ(build_web_encode_jobs(plan, F::Avif, std::nullopt),
            (std::vector<WebEncodeJob>{
                {0, K::Grid, 40'000, 55, 40}, {1, K::View, 400'000, 62, 48}, {2, K::Zoom, 900'000, 60, 45}}));
  EXPECT_EQ(build_web_encode_jobs(plan, F::Jpeg, std::nullopt),
            (std::vector<WebEncodeJob>{
                {0, K::Grid, 60'000, 78, 70}, {1, K::View, 650'000, 82, 70}, {3, K::Dl1000, 300'000, 88, 70}}));
  // Start qualities are clamped to 1..100; a start below the floor lowers the floor.
  const std::array<std::uint8_t, 6> q{0, 200, 30, 75, 45, 71};
  // The six qualities are, in order: grid AVIF, grid JPEG, view AVIF, view JPEG, zoom AVIF and
  // Dl1000 JPEG. Grid AVIF starts at 0, clamped to 1, which pulls its floor from 40 down to 1.
  // View AVIF starts at 30, below its floor of 48, so both become 30.
  EXPECT_EQ(build_web_encode_jobs(plan, F::Avif, q),
            (std::vector<WebEncodeJob>{
                {0, K::Grid, 40'000, 1, 1}, {1, K::View, 400'000, 30, 30}, {2, K::Zoom, 900'000, 45, 45}}));
  // Grid JPEG is clamped from 200 to 100. The starts 75 and 71 lie above the floor of 70, so that
  // floor stays.
  EXPECT_EQ(build_web_encode_jobs(plan, F::Jpeg, q),
            (std::vector<WebEncodeJob>{
                {0, K::Grid, 60'000, 100, 70}, {1, K::View, 650'000, 75, 70}, {3, K::Dl1000, 300'000, 71, 70}}));
  // Jobs follow the plan's order, whatever it is.
  const std::vector<WebSizePlanEntry> reversed{{K::View, 10, 10}, {K::Grid, 5, 5}};
  EXPECT_EQ(build_web_encode_jobs(reversed, F::Jpeg, std::nullopt),
            (std::vector<WebEncodeJob>{{0, K::View, 650'000, 82, 70}, {1, K::Grid, 60'000, 78, 70}}));
}

// ---- encoding toward the budget ----

TEST(WebVariants, QualityStepsDownTowardTheBudget) {
  const std::vector<Rgba8Image> images{noise(96, 64)};
  const WebVariantsRequest r = request({K::Grid});
  const std::atomic<bool> cancel{false};
  struct Case {
    std::uint8_t start, floor;
    int last;  // the quality of the kept encoding
  };
  const Case cases[] = {
      {82, 70, 70},  // 82, 76, 70
      {90, 70, 78},  // three encodes at most: 90, 84, 78
      {74, 70, 70},  // 74, then the floor
      {70, 70, 70},  // start at the floor: once
      {8, 1, 1},     // 8, 2, 1
  };
  for (const auto& c : cases) {
    // No encoding fits in one byte, so every allowed step is taken. Quality falls by 6 at a time,
    // never below the floor and for at most three encodes: from 74 the next would be 68, which is
    // raised to 70.
    const WebEncodeJob job{0, K::Grid, 1, c.start, c.floor};
    auto got = encode_web_variant(job, images, F::Jpeg, r, cancel);
    ASSERT_TRUE(got) << int(c.start);
    const auto& data = got->variant.data;
    // Comparing bytes with a direct encode at the expected quality shows which attempt was kept.
    // This depends on the encoder giving the same bytes for the same input.
    EXPECT_EQ(data, *encode_jpeg_progressive(images[0], c.last)) << int(c.start);
    EXPECT_EQ(got->note, fmt::format("grid jpeg over budget: {} B > 1 B at quality {}", data.size(), c.last));
  }

  // Over budget at 82, within it at 76: kept at 76, no note.
  const auto at82 = encode_jpeg_progressive(images[0], 82)->size();
  const auto at76 = encode_jpeg_progressive(images[0], 76)->size();
  // If quality 76 were not smaller than 82, the first encode would already meet the budget below
  // and the step down would go untested.
  ASSERT_LT(at76, at82);
  // The budget is exactly the size at 76, so this also shows that a size equal to the budget
  // counts as within it.
  const WebEncodeJob job{0, K::View, at76, 82, 70};
  auto got = encode_web_variant(job, images, F::Jpeg, r, cancel);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->note, std::nullopt);
  EXPECT_EQ(got->variant.data, *encode_jpeg_progressive(images[0], 76));
  EXPECT_EQ(got->variant.kind, K::View);
  EXPECT_EQ(got->variant.width, 96u);
  EXPECT_EQ(got->variant.height, 64u);
  EXPECT_TRUE(is_progressive_jpeg(got->variant.data));

  // Within the budget at the start: once, no note.
  const WebEncodeJob roomy{0, K::Grid, 10'000'000, 78, 70};
  got = encode_web_variant(roomy, images, F::Jpeg, r, cancel);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->note, std::nullopt);
  EXPECT_EQ(got->variant.data, *encode_jpeg_progressive(images[0], 78));
}

TEST(WebVariants, AvifStepsToo) {
  const std::vector<Rgba8Image> images{noise(40, 24)};
  const std::atomic<bool> cancel{false};
  WebVariantsRequest r = request({K::Grid}, true);
  r.avif_speed = 10;
  // From 55 the three encodes use 55, 49 and 43, so the limit on encodes stops the search before
  // the floor of 40 is reached.
  auto got = encode_web_variant({0, K::Grid, 1, 55, 40}, images, F::Avif, r, cancel);
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(got->note);
  EXPECT_TRUE(got->note->starts_with("grid avif over budget: ")) << *got->note;
  EXPECT_TRUE(got->note->ends_with(" B > 1 B at quality 43")) << *got->note;  // 55, 49, 43
  EXPECT_EQ(avif_size(got->variant.data), (std::pair<std::uint32_t, std::uint32_t>{40, 24}));
  EXPECT_EQ(got->variant.format, F::Avif);
}

TEST(WebVariants, EncodeErrors) {
  const std::atomic<bool> cancel{false};
  const WebVariantsRequest r = request({K::Grid}, true);
  Rgba8Image short_image = flat(10, 10, {1, 2, 3, 255});
  // A 10 × 10 picture needs 400 bytes. With 20 left, the encoder has to notice the mismatch
  // instead of reading past the buffer.
  short_image.pixels.resize(20);
  const std::vector<Rgba8Image> images{short_image};
  for (auto [format, text] : {std::pair{F::Jpeg, "jpeg: short buffer"}, {F::Avif, "avif: short buffer"}}) {
    auto got = encode_web_variant({0, K::Grid, 100, 50, 40}, images, format, r, cancel);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ThumbError::Kind::Decode);
    EXPECT_EQ(got.error().text(), text);
  }
  const std::atomic<bool> set{true};
  // The images are still too short here, yet the error is Cancelled: the flag is looked at before
  // the buffer.
  auto got = encode_web_variant({0, K::Grid, 100, 50, 40}, images, F::Jpeg, r, set);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ThumbError::Kind::Cancelled);
}

// ---- the whole call ----

TEST(WebVariants, KindsAreSortedAndResultsOrdered) {
  TempDir dir;
  const auto path = put(dir, "a.jpg", jpeg_file(photo(2100, 1400)));
  Pipeline run;
  WebVariantsRequest r = request({K::Dl1000, K::View, K::Grid, K::View}, true);
  r.avif_speed = 10;
  auto got = run(path, r);
  ASSERT_TRUE(got) << got.error().display();
  // The request names View twice and lists the kinds out of order. The result holds each kind
  // once, in the order of the kinds, with AVIF ahead of JPEG.
  EXPECT_EQ(order_of(*got),
            (std::vector<std::pair<K, F>>{
                {K::Grid, F::Avif}, {K::Grid, F::Jpeg}, {K::View, F::Avif}, {K::View, F::Jpeg}, {K::Dl1000, F::Jpeg}}));
  // The source is 2100 pixels wide, just over the view's 2048, so no note about a small source is
  // due.
  EXPECT_TRUE(got->notes.empty()) << got->notes.front();
  ASSERT_TRUE(got->placeholder);
  EXPECT_GT(got->placeholder->size(), 20u);
  const auto& grid = variant_of(*got, K::Grid, F::Jpeg);
  EXPECT_EQ(std::pair(grid.width, grid.height), (std::pair<std::uint32_t, std::uint32_t>{600, 400}));
  const auto& view = variant_of(*got, K::View, F::Avif);
  EXPECT_EQ(std::pair(view.width, view.height), (std::pair<std::uint32_t, std::uint32_t>{2048, 1365}));
  EXPECT_EQ(avif_size(view.data), (std::pair<std::uint32_t, std::uint32_t>{2048, 1365}));
  const auto& dl = variant_of(*got, K::Dl1000, F::Jpeg);
  EXPECT_EQ(std::pair(dl.width, dl.height), (std::pair<std::uint32_t, std::uint32_t>{1000, 667}));
  auto decoded = decode_jpeg_scaled(dl.data, kJpegFullSize, 1u, false, false);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 1000u);
  EXPECT_TRUE(is_progressive_jpeg(dl.data));
}

TEST(WebVariants, NotesOfSizesTheSourceCannotGive) {
  TempDir dir;
  Pipeline run;
  // Zoom without AVIF is dropped before anything else.
  auto got = run(put(dir, "small.jpg", jpeg_file(photo(1500, 1000))), request({K::Zoom, K::Grid, K::View}));
  ASSERT_TRUE(got) << got.error().display();
  // The zoom note comes first because that kind is dropped before the file is read. The second
  // needs the source size: 1500 is less than the view's 2048. The view is still made, at the
  // source's own size.
  EXPECT_EQ(got->notes, (std::vector<std::string>{"zoom is AVIF only: skipped (avif = false)",
                                                  "source smaller than view (1500x1000)"}));
  EXPECT_EQ(order_of(*got), (std::vector<std::pair<K, F>>{{K::Grid, F::Jpeg}, {K::View, F::Jpeg}}));
  const auto& view = variant_of(*got, K::View, F::Jpeg);
  EXPECT_EQ(std::pair(view.width, view.height), (std::pair<std::uint32_t, std::uint32_t>{1500, 1000}));

  // Zoom alone with AVIF on a 2000 × 1500 source: nothing but the note.
  auto zoom = run(put(dir, "zoom.jpg", jpeg_file(photo(2000, 1500))), request({K::Zoom}, true));
  ASSERT_TRUE(zoom) << zoom.error().display();
  // A kind ruled out by the source size leaves a successful, empty result. A kind ruled out by the
  // request itself is an error, as the next test shows.
  EXPECT_TRUE(zoom->variants.empty());
  EXPECT_EQ(zoom->placeholder, std::nullopt);
  EXPECT_EQ(zoom->notes, (std::vector<std::string>{"source smaller than zoom (2000 px < 2560 px): no zoom"}));
}

TEST(WebVariants, NoKindLeftFailsBeforeReading) {
  Pipeline run;
  const std::filesystem::path missing = "/nonexistent/for/sure.jpg";
  // Zoom without AVIF and an empty list both leave nothing to make. The path does not exist, so
  // opening it first would give an Io error instead of Unsupported.
  for (const auto& r : {request({K::Zoom}), request({})}) {
    auto got = run(missing, r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ThumbError::Kind::Unsupported);
    EXPECT_EQ(got.error().text(), "web variants: no variant asked");
  }
}

TEST(WebVariants, CancelBeforeTheCallDecodesNothing) {
  TempDir dir;
  Pipeline run;
  run.export_gives(photo(100, 100));
  run.cancel = true;
  // The two names take different routes: a .png goes to the export decoder, a .jpg to the JPEG
  // reader. Both have to see the flag first.
  for (const char* name : {"a.png", "b.jpg"}) {
    auto got = run(put(dir, name, jpeg_file(photo(64, 64))), request({K::Grid, K::View}));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ThumbError::Kind::Cancelled);
  }
  EXPECT_EQ(run.export_calls, 0);
}

TEST(WebVariants, CancelDuringTheDecodeStopsAfterIt) {
  TempDir dir;
  Pipeline run;
  run.services.exports.decode_for_export = [&](const std::filesystem::path&, MediaKind, std::uint32_t,
                                               SizeMode) -> ThumbResult<ExportDecodedImage> {
    // The decoder still returns a good picture, so only a second look at the flag after the decode
    // can stop the call.
    run.cancel = true;  // the owner cancels while the decode runs
    return ExportDecodedImage{photo(300, 200), std::nullopt};
  };
  int watermarks = 0;
  run.services.exports.apply_watermark = [&](Rgba8Image&, const Watermark&) -> ThumbResult<void> {
    ++watermarks;
    return {};
  };
  WebVariantsRequest r = request({K::Grid, K::View});
  // With a view asked for and a watermark set, the watermark step would run if the call went on.
  // That gives the zero count below its meaning.
  r.watermark = Watermark{};
  auto got = run(put(dir, "a.tif", Bytes{1, 2, 3}), r);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), ThumbError::Kind::Cancelled);
  EXPECT_EQ(watermarks, 0);
}

TEST(WebVariants, OtherKindsGoThroughTheExportDecoder) {
  TempDir dir;
  const auto path = put(dir, "a.png", Bytes{1, 2, 3});
  Pipeline run;
  // Not installed yet.
  auto none = run(path, request({K::Grid}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind(), ThumbError::Kind::Unsupported);
  EXPECT_EQ(none.error().text(), "not available yet: export decoder");

  std::optional<std::tuple<std::string, MediaKind, std::uint32_t, SizeMode>> asked;
  run.services.exports.decode_for_export = [&](const std::filesystem::path& p, MediaKind k, std::uint32_t s,
                                               SizeMode m) -> ThumbResult<ExportDecodedImage> {
    asked.emplace(p.string(), k, s, m);
    return ExportDecodedImage{photo(900, 600), std::nullopt};
  };
  auto got = run(path, request({K::Grid, K::Dl1000}));
  ASSERT_TRUE(got) << got.error().display();
  ASSERT_TRUE(asked);
  // The grid's long side can reach 800 and Dl1000 asks for 1000, so one decode at 1000 serves both
  // copies.
  EXPECT_EQ(*asked, std::tuple(path.string(), MediaKind::Png, 1000u, SizeMode::MaxLongEdge));  // the largest size asked
  EXPECT_EQ(order_of(*got), (std::vector<std::pair<K, F>>{{K::Grid, F::Jpeg}, {K::Dl1000, F::Jpeg}}));
  // From 900 × 600 the grid's scale is 400 / 600, which gives 600 × 400. Dl1000 would need
  // enlarging, so it stays at 900.
  EXPECT_EQ(variant_of(*got, K::Grid, F::Jpeg).width, 600u);
  EXPECT_EQ(variant_of(*got, K::Dl1000, F::Jpeg).width, 900u);

  // Its errors come back unchanged.
  run.services.exports.decode_for_export = [](const std::filesystem::path&, MediaKind, std::uint32_t,
                                              SizeMode) -> ThumbResult<ExportDecodedImage> {
    return thumb_fail(ThumbError::corrupt("codec says no"));
  };
  auto failed = run(path, request({K::Grid}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "corrupt: codec says no");

  // An empty picture is refused.
  run.export_gives(Rgba8Image{});
  auto empty = run(path, request({K::Grid}));
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().display(), "corrupt: web variants: empty picture");
}

TEST(WebVariants, APanicInsideIsCaughtAtTheEntry) {
  TempDir dir;
  Pipeline run;
  run.services.exports.decode_for_export = [](const std::filesystem::path&, MediaKind, std::uint32_t,
                                              SizeMode) -> ThumbResult<ExportDecodedImage> {
    throw std::runtime_error("boom");
  };
  auto in_decode = run(put(dir, "a.png", Bytes{1}), request({K::Grid}));
  ASSERT_FALSE(in_decode);
  // The caller gets a fixed text and not the exception's own "boom".
  EXPECT_EQ(in_decode.error().display(), "decode: web variants: internal error (caught panic)");

  // Thrown on a pool thread, in the watermark step.
  run.services.exports.apply_watermark = [](Rgba8Image&, const Watermark&) -> ThumbResult<void> {
    throw std::bad_alloc();
  };
  WebVariantsRequest r = request({K::Grid, K::View});
  r.watermark.emplace();
  // The export decoder still throws, but a readable .jpg never reaches it, so this failure comes
  // from the watermark step. The exception has to travel from the pool back to the entry before it
  // becomes an error.
  auto in_pool = run(put(dir, "b.jpg", jpeg_file(photo(900, 600))), r);
  ASSERT_FALSE(in_pool);
  EXPECT_EQ(in_pool.error().display(), "decode: web variants: internal error (caught panic)");
}

TEST(WebVariants, UndecodableJpegFallsBackToTheExportDecoderWithTheSlotGivenBack) {
  TempDir dir;
  const auto path = put(dir, "broken.jpg", undecodable_jpeg(3000, 2000));  // declares 24 MB of pixels
  Pipeline run;
  LargeDecodeGate gate;
  // A gate of the test's own keeps the counts apart from large decodes elsewhere in the process.
  run.services.gate = &gate;
  // Starts empty, so the comparison with 0 below also fails if the export decoder was never
  // called.
  std::optional<unsigned> held_in_export;
  run.services.exports.decode_for_export = [&](const std::filesystem::path&, MediaKind kind, std::uint32_t,
                                               SizeMode) -> ThumbResult<ExportDecodedImage> {
    EXPECT_EQ(kind, MediaKind::Jpeg);
    held_in_export = gate.held();
    return ExportDecodedImage{photo(500, 400), std::nullopt};
  };
  auto got = run(path, request({K::Grid}));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(held_in_export, 0u);  // the export decoder may take a slot of its own
  EXPECT_EQ(gate.held(), 0u);
  EXPECT_EQ(variant_of(*got, K::Grid, F::Jpeg).height, 400u);
}

TEST(WebVariants, DecodeAndContainerFailuresOfRawAndJpeg) {
  TempDir dir;
  Pipeline run;
  LargeDecodeGate gate;
  run.services.gate = &gate;
  run.export_gives(photo(64, 64));
  // A raw file whose embedded JPEG cannot be decoded fails with the decoder's error.
  auto raw = run(put(dir, "a.nef", raw_with_jpeg(undecodable_jpeg(3000, 2000))), request({K::Grid}));
  ASSERT_FALSE(raw);
  // A raw with an undecodable embedded JPEG does not fall back as a .jpg does, although an export
  // decoder is installed. The zero count at the end confirms this for all three files.
  EXPECT_EQ(raw.error().kind(), ThumbError::Kind::Decode) << raw.error().display();
  EXPECT_EQ(gate.held(), 0u);
  // A .jpg that is no JPEG fails with the container reader's error.
  auto not_jpeg = run(put(dir, "b.jpg", Bytes(100, 0x42)), request({K::Grid}));
  ASSERT_FALSE(not_jpeg);
  EXPECT_EQ(not_jpeg.error().display(), "corrupt: not a JPEG / no SOF");
  // A file that is not there.
  auto missing = run(dir / "none.jpg", request({K::Grid}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ThumbError::Kind::Io);
  EXPECT_EQ(run.export_calls, 0);
}

TEST(WebVariants, RawFilesUseTheirLargestEmbeddedJpeg) {
  TempDir dir;
  Pipeline run;
  auto got = run(put(dir, "a.nef", raw_with_jpeg(jpeg_file(photo(1200, 800)))), request({K::Grid}));
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(variant_of(*got, K::Grid, F::Jpeg).width, 600u);
  // Without any, a raw goes to the export decoder.
  testing::TiffWriter w;
  // Only width (256) and height (257) are given, with no JPEG pointer, so the reader finds no
  // embedded picture to use.
  w.add_ifd({{w.longs(256, {10}), w.longs(257, {10})}});
  run.export_gives(photo(100, 50));
  auto bare = run(put(dir, "b.nef", w.build()), request({K::Grid}));
  ASSERT_TRUE(bare) << bare.error().display();
  EXPECT_EQ(run.export_calls, 1);
  EXPECT_EQ(variant_of(*bare, K::Grid, F::Jpeg).width, 100u);
}

TEST(WebVariants, OrientationTurnsThePictureAndTheSourceSize) {
  TempDir dir;
  Pipeline run;
  // Stored 1200 × 800, shown turned: 800 × 1200.
  auto got = run(put(dir, "a.jpg", jpeg_file(photo(1200, 800), {.orientation = 6})), request({K::Grid, K::View}));
  ASSERT_TRUE(got) << got.error().display();
  const auto& grid = variant_of(*got, K::Grid, F::Jpeg);
  EXPECT_EQ(std::pair(grid.width, grid.height), (std::pair<std::uint32_t, std::uint32_t>{400, 600}));
  // The note gives the size as shown, after turning, and not the stored 1200 × 800.
  EXPECT_EQ(got->notes, (std::vector<std::string>{"source smaller than view (800x1200)"}));
}

TEST(WebVariants, AdobeRgbInExif) {
  struct Case {
    std::optional<std::string> interop;
    std::optional<std::uint32_t> colour_space;
    bool adobe;
  };
  // Strings with NULs pass their length, since a plain literal would end at the first NUL. In "
  // R03 \0" the trailing NUL goes, then the blanks, leaving R03. In "R03\0 " the last character is
  // a blank, so the NUL behind it survives and the match fails.
  const Case cases[] = {
      {"R03", std::nullopt, true},
      {std::string("R03\0\0", 5), std::nullopt, true},
      {std::string(" R03 \0", 6), std::nullopt, true},  // NULs go first, then the blanks
      {std::string("R03\0 ", 5), std::nullopt, false},  // a blank after the NUL keeps it
      {"\tR03\n", 1, true},
      {"R98", std::nullopt, false},
      {"r03", std::nullopt, false},
      {"R98", 2, true},
      {std::nullopt, 2, true},
      {std::nullopt, 1, false},
      {std::nullopt, 65535, false},
      {std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    ExifFields exif;
    exif.interop_index = c.interop;
    exif.color_space = c.colour_space;
    // Either mark is enough: an index of exactly R03 in capitals, or colour space 2. R98 with
    // colour space 2 therefore still counts as Adobe RGB.
    EXPECT_EQ(exif_marks_adobe_rgb(exif), c.adobe) << c.interop.value_or("-") << " " << c.colour_space.value_or(0);
  }
}

// The red of the middle of the grid copy, read back from its JPEG.
int grid_red(const WebVariants& v) {
  const auto& grid = variant_of(v, K::Grid, F::Jpeg);
  auto image = decode_jpeg_scaled(grid.data, kJpegFullSize, 1u, false, false);
  EXPECT_TRUE(image);
  // EXPECT_TRUE does not leave the function, so the null case returns here. No pixel is -1, so the
  // caller's range check fails as well.
  if (!image) return -1;
  return image->pixels[(std::size_t(image->height / 2) * image->width + image->width / 2) * 4];
}

TEST(WebVariants, AdobeRgbSourcesAreConvertedToSrgb) {
  TempDir dir;
  Pipeline run;
  // A 400 × 300 source is not shrunk for the grid and so not sharpened. Any change in the red
  // beyond JPEG loss then comes from colour conversion.
  const Rgba8Image red = flat(400, 300, {128, 0, 0, 255});
  const int plain = grid_red(*run(put(dir, "plain.jpg", jpeg_file(red)), request({K::Grid})));
  EXPECT_NEAR(plain, 128, 3);
  struct Case {
    const char* name;
    Exif exif;
    std::optional<Bytes> icc;
  };
  const Case cases[] = {
      {"interop R03", {.interop_index = "R03"}, std::nullopt},
      {"colour space 2", {.colour_space = 2}, std::nullopt},
      {"Adobe profile in chunks", {}, adobe_profile()},
  };
  for (const auto& c : cases) {
    auto got = run(put(dir, std::string(c.name) + ".jpg", jpeg_file(red, c.exif, c.icc)), request({K::Grid}));
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_TRUE(got->notes.empty()) << c.name;
    // Adobe RGB red 128 is 128 / 255 to the power 2.2, about 0.22 in linear light. The wider red
    // primary makes that about 0.31 in sRGB, which encodes to about 150.
    EXPECT_NEAR(grid_red(*got), 150, 3) << c.name;
  }
  // An unreadable profile is noted and the pixels kept.
  auto bad = run(put(dir, "bad.jpg", jpeg_file(red, {}, Bytes(300, 7))), request({K::Grid}));
  // The 300 bytes of filler fit in one well-formed chunk, so the file itself reads normally and
  // only the profile is refused. The call succeeds and treats the pixels as unmarked.
  ASSERT_TRUE(bad);
  ASSERT_EQ(bad->notes.size(), 1u);
  EXPECT_TRUE(bad->notes[0].starts_with("unreadable ICC profile (")) << bad->notes[0];
  EXPECT_NEAR(grid_red(*bad), 128, 3);
}

TEST(WebVariants, SharpensOnlyWhatWasShrunk) {
  TempDir dir;
  Pipeline run;
  // 700 × 350: the grid keeps the full size and is left alone.
  const Rgba8Image wide = photo(700, 350);
  const auto wide_path = put(dir, "wide.jpg", jpeg_file(wide));
  WebVariantsRequest sharp = request({K::Grid});
  WebVariantsRequest soft = sharp;
  soft.sharpen = false;
  // The grid JPEG is the only variant, so index 0 is enough. Equal bytes show that the flag has no
  // effect at full size.
  EXPECT_EQ(run(wide_path, sharp)->variants[0].data, run(wide_path, soft)->variants[0].data);
  // 700 × 500 gives 560 × 400, which is sharpened.
  const auto tall_path = put(dir, "tall.jpg", jpeg_file(photo(700, 500)));
  auto sharpened = run(tall_path, sharp);
  auto plain = run(tall_path, soft);
  ASSERT_TRUE(sharpened && plain);
  EXPECT_EQ(sharpened->variants[0].width, 560u);
  EXPECT_NE(sharpened->variants[0].data, plain->variants[0].data);
}

TEST(WebVariants, WatermarkThroughTheInstalledSlot) {
  TempDir dir;
  const auto path = put(dir, "a.jpg", jpeg_file(photo(1200, 800)));
  Pipeline run;
  WebVariantsRequest r = request({K::Grid, K::View});
  r.watermark.emplace();
  r.watermark->text = "proof";

  auto missing = run(path, r);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ThumbError::Kind::Unsupported);
  EXPECT_EQ(missing.error().text(), "not available yet: watermark");
  // Only the grid, not watermarked: the slot is never needed.
  WebVariantsRequest grid_only = r;
  grid_only.kinds = {K::Grid};
  // watermark_grid is off by default, so a request for the grid alone succeeds even with a
  // watermark set and no slot installed.
  EXPECT_TRUE(run(path, grid_only));

  // The copies may be worked on by several pool threads at once, so the callback locks before
  // touching the shared list.
  std::mutex mutex;
  std::vector<std::uint32_t> widths;
  run.services.exports.apply_watermark = [&](Rgba8Image& image, const Watermark& w) -> ThumbResult<void> {
    EXPECT_EQ(w.text, "proof");
    std::lock_guard lock(mutex);
    widths.push_back(image.width);
    // Painting the copy white leaves a mark that survives JPEG encoding, so the check below can
    // tell that the changed pixels were the ones encoded.
    std::fill(image.pixels.begin(), image.pixels.end(), std::uint8_t{255});
    return {};
  };
  auto got = run(path, r);
  ASSERT_TRUE(got) << got.error().display();
  // The 1200 × 800 source is not enlarged for the view, so the view is 1200 wide and the grid
  // would have been 600. The width tells which copy was handed over.
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{1200}));  // the view only
  const auto& view = variant_of(*got, K::View, F::Jpeg);
  auto white = decode_jpeg_scaled(view.data, kJpegFullSize, 1u, false, false);
  ASSERT_TRUE(white);
  EXPECT_GE(white->pixels[0], 250);

  widths.clear();
  r.watermark_grid = true;
  ASSERT_TRUE(run(path, r));
  // Which copy gets its watermark first depends on the threads, so the widths are sorted before
  // comparing.
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<std::uint32_t>{600, 1200}));

  run.services.exports.apply_watermark = [](Rgba8Image&, const Watermark&) -> ThumbResult<void> {
    return thumb_fail(ThumbError::decode("watermark: font missing"));
  };
  auto failed = run(path, r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "decode: watermark: font missing");
}

TEST(WebVariants, SameOutputOnAnyNumberOfProcessors) {
  TempDir dir;
  const auto path = put(dir, "a.jpg", jpeg_file(photo(1400, 1000), {.interop_index = "R03"}));
  auto run_with = [&](unsigned processors) {
    Pipeline run;
    run.services.decode.processors = processors;
    auto got = run(path, request({K::Grid, K::View, K::Dl1000}));
    EXPECT_TRUE(got);
    // On failure an empty result comes back, and the size checks below stop the test before any
    // variant is indexed.
    return got ? *got : WebVariants{};
  };
  const WebVariants one = run_with(1);
  ASSERT_EQ(one.variants.size(), 3u);
  for (unsigned n : {2u, 8u}) {
    const WebVariants many = run_with(n);
    ASSERT_EQ(many.variants.size(), one.variants.size()) << n;
    // The bytes themselves must match, not just the sizes. The R03 mark on the source brings
    // colour conversion into the comparison, next to resizing, sharpening and encoding.
    for (std::size_t i = 0; i < one.variants.size(); ++i) EXPECT_EQ(many.variants[i].data, one.variants[i].data) << n;
    EXPECT_EQ(many.placeholder, one.placeholder) << n;
    EXPECT_EQ(many.notes, one.notes) << n;
  }
}

TEST(WebVariants, TheCopiesAskTheLentPoolForTheirProcessorsAndWithoutOneRunOnTheCaller) {
  TempDir dir;
  const auto path = put(dir, "a.jpg", jpeg_file(photo(1400, 1000)));
  const auto kinds = request({K::Grid, K::View});
  Pipeline lent;
  auto pooled = lent(path, kinds);
  ASSERT_TRUE(pooled) << pooled.error().display();
  for (auto [processors, width] : {std::pair{0u, 1u}, {3u, 3u}, {16u, 8u}}) {
    Pipeline run;
    run.services.decode.processors = processors;
    ASSERT_TRUE(run(path, kinds)) << processors;
    // The width is the processor count held within 1 to 8: 0 becomes 1 and 16 becomes 8. The list
    // has a single entry, so the pool is entered once per call.
    EXPECT_EQ(run.widths, std::vector<unsigned>{width}) << processors;
  }
  Pipeline alone;
  // With no pool function set, the work runs on the calling thread and must still give the same
  // bytes.
  alone.services.parallel = nullptr;
  auto here = alone(path, kinds);
  ASSERT_TRUE(here) << here.error().display();
  ASSERT_EQ(here->variants.size(), pooled->variants.size());
  for (std::size_t i = 0; i < here->variants.size(); ++i) EXPECT_EQ(here->variants[i].data, pooled->variants[i].data);
  EXPECT_EQ(here->placeholder, pooled->placeholder);
}

TEST(WebVariants, ZoomFromALargeEnoughSource) {
  TempDir dir;
  Pipeline run;
  WebVariantsRequest r = request({K::Zoom, K::Grid}, true);
  r.avif_speed = 10;
  auto got = run(put(dir, "big.jpg", jpeg_file(photo(2600, 1400))), r);
  ASSERT_TRUE(got) << got.error().display();
  // A width of 2600 passes the 2560 that zoom requires but is below its full 3072, so the copy is
  // made at the source size.
  EXPECT_EQ(order_of(*got), (std::vector<std::pair<K, F>>{{K::Grid, F::Avif}, {K::Grid, F::Jpeg}, {K::Zoom, F::Avif}}));
  const auto& zoom = variant_of(*got, K::Zoom, F::Avif);
  EXPECT_EQ(avif_size(zoom.data), (std::pair<std::uint32_t, std::uint32_t>{2600, 1400}));  // never enlarged
  EXPECT_TRUE(got->placeholder);
}

// The picture a copy had when the source was decoded whole at the DCT scale,
// turned, then resampled: the shrink while decoding must give the same.
TEST(WebVariants, ALargeSourceIsShrunkWhileDecodingToTheSameUprightCopies) {
  TempDir dir;
  Pipeline run;
  const Rgba8Image stored = photo(4200, 2800);  // decoded at 1/2: 2100 × 1400
  for (const std::uint16_t orientation : {std::uint16_t{1}, std::uint16_t{6}, std::uint16_t{3}}) {
    const std::string what = fmt::format("orientation {}", orientation);
    const Bytes file = jpeg_file(stored, {.orientation = orientation});
    auto got = run(put(dir, fmt::format("o{}.jpg", orientation), file), request({K::Grid, K::View}));
    ASSERT_TRUE(got) << what << ": " << got.error().display();
    EXPECT_TRUE(got->notes.empty()) << what;
    EXPECT_EQ(large_decode_gate().held(), 0u) << what;
    // Rebuilds the expected picture the long way. Half scale gives 2100, still at least the 2048
    // asked for, while a quarter would give only 1050.
    auto whole = decode_jpeg_scaled(file, 2048, std::nullopt, false, false);
    ASSERT_TRUE(whole) << what;
    const Rgba8Image upright = apply_exif_orientation(std::move(*whole), orientation);
    // Orientations 5 to 8 swap width and height. Of the three tried only 6 does, so its view is
    // 1365 × 2048, while 3 turns the picture upside down at the same size.
    const bool turned = orientation >= 5;
    for (const auto& [kind, w, h] : {std::tuple{K::View, 2048u, 1365u}, std::tuple{K::Grid, 600u, 400u}}) {
      const auto& v = variant_of(*got, kind, F::Jpeg);
      const std::uint32_t vw = turned ? h : w, vh = turned ? w : h;
      ASSERT_EQ(std::pair(v.width, v.height), std::pair(vw, vh)) << what;
      auto shown = decode_jpeg_scaled(v.data, kJpegFullSize, 1, false, false);
      ASSERT_TRUE(shown) << what;
      ASSERT_EQ(std::pair(shown->width, shown->height), std::pair(vw, vh)) << what;
      auto expected = resize_rgba_exact(upright, vw, vh);
      ASSERT_TRUE(expected) << what;
      std::uint64_t diff = 0;
      for (std::size_t i = 0; i < shown->pixels.size(); ++i)
        diff += std::uint64_t(std::abs(int(shown->pixels[i]) - int(expected->pixels[i])));
      // The mean difference per byte may reach 3 levels, which leaves room for JPEG loss and for
      // sharpening, as the expected picture is not sharpened. A picture turned the wrong way up
      // would have red and green about 90 levels off on average, or about 45 over the four
      // channels.
      EXPECT_LT(double(diff) / double(shown->pixels.size()), 3.0) << what << ", " << web_variant_kind_name(kind);
    }
  }
}

}  // namespace
}  // namespace marlun::decode
