/*
 * Tests how raw EXIF values become display metadata, and how that metadata is found inside image
 * files. The formatting rules are checked directly on hand-filled fields. The file readers are
 * checked on tiny JPEG, PNG, TIFF, PSD, GIF and HEIF files that are assembled byte by byte and
 * written to a temporary directory. These hold just the headers and metadata under test, not real
 * pictures, and several are deliberately malformed to fix the error text or the frame count.
 */
#include <gtest/gtest.h>

#include "decode/media/media_meta.hpp"
#include "decode/media/media_probe.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

using marlun::testing::write_bytes;

// Builds a PNG with valid headers but no decodable picture, since IDAT is just 20 zero bytes. The
// eXIf chunk appears only when EXIF bytes are passed, so the same helper makes files with and
// without metadata.
Bytes png_bytes(std::uint32_t w, std::uint32_t h, const Bytes& exif = {}) {
  Bytes out = bytes_of("\x89PNG\r\n\x1a\n");
  auto chunk = [&](std::string_view type, const Bytes& data) {
    // A PNG chunk length is big-endian and counts the data alone, not the type or the CRC.
    put_u32(out, static_cast<std::uint32_t>(data.size()), false);
    append(out, type);
    append(out, data);
    put_u32(out, 0, false);  // CRC: not checked by the readers here
  };
  Bytes ihdr;
  put_u32(ihdr, w, false);
  put_u32(ihdr, h, false);
  // Bit depth 8, colour type 6 (RGB with alpha), then compression, filter and interlace. With the
  // two sizes this fills the 13 bytes of IHDR.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk("IHDR", ihdr);
  chunk("IDAT", Bytes(20, 0));
  if (!exif.empty()) chunk("eXIf", exif);
  chunk("IEND", {});
  return out;
}

}  // namespace

TEST(MediaMeta, ShutterApertureAndFocalLength) {
  // The switch from fraction to decimal seconds falls between 1/4 and 1/3. Fractions are reduced
  // to a numerator of 1, so 10/2500 reads "1/250", and a zero exposure gives no text at all.
  const struct {
    std::int64_t n, d;
    std::optional<std::string> text;
  } shutters[] = {{1, 8000, "1/8000"}, {1, 3, "0.3s"},      {4, 10, "0.4s"}, {15, 1, "15s"}, {0, 1, std::nullopt},
                  {1, 250, "1/250"},   {10, 2500, "1/250"}, {1, 4, "1/4"},   {1, 2, "0.5s"}, {13, 10, "1.3s"}};
  for (const auto& s : shutters) {
    ExifFields f;
    f.exposure_time = std::pair{s.n, s.d};
    EXPECT_EQ(build_media_meta(f, std::nullopt, std::nullopt).shutter, s.text) << s.n << "/" << s.d;
  }
  ExifFields f;
  // Aperture and focal length are rounded to one decimal: 5.65 becomes 5.7 and 23.99 becomes 24.0.
  f.f_number = 5.65;
  f.focal_length = 23.99;
  const MediaMeta m = build_media_meta(f, std::nullopt, std::nullopt);
  EXPECT_FLOAT_EQ(*m.aperture, 5.7f);
  EXPECT_FLOAT_EQ(*m.focal_length, 24.0f);
  f.f_number = 2.8;
  EXPECT_FLOAT_EQ(*build_media_meta(f, std::nullopt, std::nullopt).aperture, 2.8f);
}

TEST(MediaMeta, DatesSubSecondsAndOrientation) {
  EXPECT_EQ(format_exif_date_time("2024:05:17 09:30:00", "+07:00"), "2024-05-17T09:30:00+07:00");
  // An offset without its colon is dropped while the date is kept. A date without a time, or one
  // made of zeros, gives no result.
  EXPECT_EQ(format_exif_date_time("2024:05:17 09:30:00", "+0700"), "2024-05-17T09:30:00");
  EXPECT_EQ(format_exif_date_time("2024-05-17T09:30:00.123", std::nullopt), "2024-05-17T09:30:00");
  EXPECT_FALSE(format_exif_date_time("2024:05:17", std::nullopt));
  EXPECT_FALSE(format_exif_date_time("0000:00:00 00:00:00", std::nullopt));

  ExifFields f;
  // The zeroed capture date makes the reader fall back to date_time. The capture offset belongs to
  // the rejected date, so "+07:00" must not show up in the result.
  f.capture_date_time = "0000:00:00 00:00:00";
  f.capture_offset_time = "+07:00";
  f.date_time = "2023:01:02 03:04:05";
  f.capture_sub_sec_time = "  42 ";
  f.orientation = 6;
  MediaMeta m = build_media_meta(f, PixelSize{6000, 4000}, std::nullopt);
  EXPECT_EQ(m.date_taken, "2023-01-02T03:04:05");
  EXPECT_EQ(m.sub_sec_ms, 420);
  EXPECT_EQ(m.orientation, 6);
  // Orientation 6 is a quarter turn, so the stored 6000x4000 is reported upright as 4000x6000.
  EXPECT_EQ(m.width, 4000u);
  EXPECT_EQ(m.height, 6000u);
  // The digits are a decimal fraction of a second, not a count of milliseconds: "5" is .5 or 500
  // ms, "07" is .07 or 70 ms, and digits past the third are cut off.
  for (auto [text, ms] : {std::pair<const char*, std::optional<std::uint16_t>>{"5", 500},
                          {"12", 120},
                          {"123456", 123},
                          {"07", 70},
                          {"abc", std::nullopt}}) {
    f.capture_sub_sec_time = text;
    EXPECT_EQ(build_media_meta(f, std::nullopt, std::nullopt).sub_sec_ms, ms) << text;
  }
  // EXIF orientations run from 1 to 8, so 9 is treated as 1 and the size is not swapped.
  f.orientation = 9;
  m = build_media_meta(f, PixelSize{6000, 4000}, std::nullopt);
  EXPECT_EQ(m.orientation, 1);
  EXPECT_EQ(m.width, 6000u);
  // The orientation passed as the third argument takes the place of the invalid 9. Value 8 is also
  // a quarter turn, so the width becomes 4000.
  EXPECT_EQ(build_media_meta(f, PixelSize{6000, 4000}, std::uint16_t{8}).width, 4000u);
}

TEST(MediaMeta, FilesByKind) {
  TempDir dir;
  TiffWriter w;
  w.add_ifd(
      {{w.ascii(271, "NIKON CORPORATION"), w.ascii(272, "NIKON D850"), w.shorts(274, {6}), w.ifd_pointer(34665, 1)}});
  // The 800x600 here differs from the JPEG's own 6000x4000 on purpose: the expected 4000x6000
  // shows that the frame header decides the size, not these EXIF tags.
  w.add_ifd({{w.rationals(33434, {{1, 250}}), w.shorts(34855, {200}), w.longs(40962, {800}), w.longs(40963, {600})}});
  const Bytes tiff = w.build();
  write_bytes(dir / "a.jpg", jpeg_bytes({.width = 6000, .height = 4000, .segments = {{0xE1, exif_app1(tiff)}}}));
  write_bytes(dir / "a.png", png_bytes(800, 600, tiff));
  write_bytes(dir / "plain.png", png_bytes(800, 600));
  write_bytes(dir / "a.tif", tiff);
  write_file(dir / "a.wav", "RIFF");
  write_file(dir / "a.txt", "hello");
  write_file(dir / "a.pdf", "%PDF-1.4");
  write_file(dir / "short.psd", "8BPS");
  Bytes psd = bytes_of("8BPS");
  put_u16(psd, 1, false);
  // Pads with six reserved zero bytes after the signature and version. The channel count follows,
  // then the height before the width, so 200 is the height.
  psd.resize(12, 0);
  put_u16(psd, 3, false);
  put_u32(psd, 200, false);
  put_u32(psd, 300, false);
  put_u16(psd, 8, false);
  put_u16(psd, 3, false);
  write_bytes(dir / "a.psd", psd);
  Bytes gif = bytes_of("GIF89a");
  // GIF stores its sizes little-endian, unlike the PNG and PSD above.
  put_u16(gif, 320, true);
  put_u16(gif, 240, true);
  gif.insert(gif.end(), {0, 0, 0, 0x3B});
  write_bytes(dir / "a.gif", gif);

  auto jpeg = read_media_meta(dir / "a.jpg", {});
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 4000u);
  EXPECT_EQ(jpeg->height, 6000u);
  EXPECT_EQ(jpeg->shutter, "1/250");
  EXPECT_EQ(jpeg->iso, 200u);
  auto png = read_media_meta(dir / "a.png", {});
  ASSERT_TRUE(png);
  EXPECT_EQ(png->make, "NIKON CORPORATION");
  EXPECT_EQ(png->width, 600u);  // orientation 6 from its EXIF
  auto plain = read_media_meta(dir / "plain.png", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->width, 800u);
  EXPECT_FALSE(plain->make);
  EXPECT_EQ(plain->orientation, 1);
  auto tif = read_media_meta(dir / "a.tif", {});
  ASSERT_TRUE(tif);
  EXPECT_EQ(tif->width, 0u);  // no ImageWidth in IFD0
  EXPECT_EQ(tif->model, "NIKON D850");
  auto ps = read_media_meta(dir / "a.psd", {});
  ASSERT_TRUE(ps);
  EXPECT_EQ(ps->width, 300u);
  EXPECT_EQ(ps->height, 200u);
  auto g = read_media_meta(dir / "a.gif", {});
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 320u);

  // Each failure keeps its own category: corrupt for damaged content, unsupported for kinds that
  // have no reader here, and io for a file that cannot be opened.
  EXPECT_EQ(read_media_meta(dir / "short.psd", {}).error().display(), "corrupt: PSD: header truncated");
  EXPECT_EQ(read_media_meta(dir / "a.wav", {}).error().display(), "unsupported: audio has no image metadata");
  EXPECT_EQ(read_media_meta(dir / "a.txt", {}).error().display(), "unsupported: unknown file type");
  EXPECT_EQ(read_media_meta(dir / "a.pdf", {}).error().display(), "unsupported: PDF needs macOS for now");
  EXPECT_EQ(read_media_meta(dir / "missing.jpg", {}).error().display(), "io: No such file or directory (os error 2)");
  write_file(dir / "bad.tif", "II*\0\xff\xff\xff\x0f");
  EXPECT_EQ(read_media_meta(dir / "bad.tif", {}).error().display(), "corrupt: bad TIFF");
  write_file(dir / "bad.heic", "not a heif");
  EXPECT_EQ(read_media_meta(dir / "bad.heic", {}).error().display(),
            "corrupt: HEIF: no EXIF and no readable image header");
}

// What a file holds decides where its EXIF is, not its name: a camera JPEG
// renamed .heic, .png or .tif keeps its camera, date, exposure and upright size.
TEST(MediaMeta, ExifIsFoundByWhatTheFileHolds) {
  TempDir dir;
  TiffWriter w;
  w.add_ifd({{w.ascii(271, "FUJIFILM"), w.ascii(272, "X-T5"), w.shorts(274, {6}), w.ifd_pointer(34665, 1)}});
  w.add_ifd({{w.rationals(33434, {{1, 250}}), w.rationals(33437, {{28, 10}}), w.ascii(36867, "2024:05:17 09:30:00"),
              w.longs(40962, {6000}), w.longs(40963, {4000})}});
  const Bytes tiff = w.build();
  const Bytes jpeg = jpeg_bytes({.width = 6000, .height = 4000, .segments = {{0xE1, exif_app1(tiff)}}});
  struct Case {
    const char* name;
    const Bytes* bytes;
  };
  // The last row is a bare TIFF whose first directory has no image size, so its 6000x4000 can come
  // only from tags 40962 and 40963, turned upright by orientation 6.
  const Case cases[] = {{"jpeg.heic", &jpeg}, {"jpeg.png", &jpeg},  {"jpeg.webp", &jpeg},
                        {"jpeg.tif", &jpeg},  {"jpeg.tiff", &jpeg}, {"tiff.heic", &tiff}};
  for (const Case& c : cases) {
    write_bytes(dir / c.name, *c.bytes);
    auto m = read_media_meta(dir / c.name, {});
    // ASSERT ends the whole test at the first unreadable file, because the checks below
    // dereference the result.
    ASSERT_TRUE(m) << c.name << ": " << m.error().display();
    EXPECT_EQ(m->make, "FUJIFILM") << c.name;
    EXPECT_EQ(m->model, "X-T5") << c.name;
    EXPECT_EQ(m->shutter, "1/250") << c.name;
    EXPECT_EQ(m->aperture, 2.8f) << c.name;
    EXPECT_EQ(m->date_taken, "2024-05-17T09:30:00") << c.name;
    EXPECT_EQ(m->orientation, 6) << c.name;
    EXPECT_EQ(m->width, 4000u) << c.name;
    EXPECT_EQ(m->height, 6000u) << c.name;
  }
}

TEST(MediaProbe, CameraNameAndSizes) {
  TempDir dir;
  TiffWriter w;
  w.add_ifd({{w.ascii(271, "NIKON CORPORATION"), w.ascii(272, "NIKON D850")}});
  write_bytes(dir / "a.jpg", jpeg_bytes({.width = 300, .height = 200, .segments = {{0xE1, exif_app1(w.build())}}}));
  auto p = probe_media_info(dir / "a.jpg", {});
  ASSERT_TRUE(p);
  // The maker is not repeated when the model already starts with it, and its capitals are
  // softened.
  EXPECT_EQ(p->camera, "Nikon D850");
  EXPECT_EQ(p->width, 300u);
  EXPECT_FALSE(p->duration_ms);
  // Neither x.pdf nor x.doc exists on disk, so these errors must be decided from the name before
  // the file is opened.
  EXPECT_EQ(probe_media_info(dir / "x.pdf", {}).error().display(), "unsupported: PDF needs macOS for now");
  EXPECT_EQ(probe_media_info(dir / "x.doc", {}).error().display(), "unsupported: unknown file type");
}

TEST(MediaProbe, GifFrames) {
  auto gif = [](std::initializer_list<Bytes> parts) {
    Bytes b = bytes_of("GIF89a");
    // The flag 0x80 announces a global colour table, and its zero size bits mean 2 entries of 3
    // bytes: the six zeros added next.
    b.insert(b.end(), {10, 0, 10, 0, 0x80, 0, 0});  // global colour table of 2 entries
    b.insert(b.end(), 6, 0);
    for (const auto& p : parts) append(b, p);
    return b;
  };
  // An image descriptor for 10x10 pixels, the LZW code size 2, one data block of 3 bytes and the
  // terminating 0.
  const Bytes image{0x2C, 0, 0, 0, 0, 10, 0, 10, 0, 0, 2, 3, 1, 2, 3, 0};
  const Bytes ext{0x21, 0xF9, 4, 0, 0, 0, 0, 0};
  EXPECT_EQ(count_gif_frames(gif({{0x3B}})), 0u);
  EXPECT_EQ(count_gif_frames(gif({ext, image, ext, image, {0x3B}})), 2u);
  EXPECT_EQ(count_gif_frames(gif({image, image})), 2u);  // no trailer
  Bytes cut = gif({image, image});
  // Removes the 16 bytes of the second image and 3 more, which leaves the first image with one of
  // its three data bytes. It still counts as a frame.
  cut.resize(cut.size() - image.size() - 3);
  EXPECT_EQ(count_gif_frames(cut), 1u);
  // A wrong signature or an unknown block type gives no value, which differs from the 0 of a valid
  // GIF without images.
  EXPECT_FALSE(count_gif_frames(bytes_of("PNG")));
  EXPECT_FALSE(count_gif_frames(gif({{0x99}})));
}

TEST(MediaMeta, HostileHeifItemLocationsEndQuickly) {
  // iloc version 2 with zero-width offsets and lengths: each extent reads no
  // bytes, so 65535 extents per item over many items must not spin.
  TempDir dir;
  Bytes iinf{0, 0, 0, 0, 0, 1};
  // Declares item 9 as the Exif item. The location entries below all carry id 1, so a search for
  // item 9 never finds a match and has to pass over every entry.
  Bytes infe{2, 0, 0, 0, 0, 9, 0, 0};
  append(infe, "Exif");
  append(iinf, box("infe", infe));
  Bytes iloc{2, 0, 0, 0, 0x00, 0x00};
  // The count claims far more items than the 40000 that follow. Those alone announce 40000 x
  // 65535, about 2.6 billion, empty extents, so looping over each one would stall the test.
  put_u32(iloc, 0xFFFFFFFF, false);  // item count
  for (int i = 0; i < 40000; ++i) {
    put_u32(iloc, 1, false);       // item id (not the Exif item)
    put_u16(iloc, 0, false);       // construction method
    put_u16(iloc, 0, false);       // data reference index
    put_u16(iloc, 0xFFFF, false);  // extents
  }
  // The meta box starts with four bytes of version and flags before its child boxes.
  Bytes meta(4, 0);
  append(meta, concat({box("iinf", iinf), box("iloc", iloc)}));
  write_bytes(dir / "a.heic", concat({box("ftyp", bytes_of("heic\0\0\0\0")), box("meta", meta)}));
  EXPECT_EQ(read_media_meta(dir / "a.heic", {}).error().display(),
            "corrupt: HEIF: no EXIF and no readable image header");
}

TEST(MediaMeta, HeifExifItem) {
  TempDir dir;
  TiffWriter t;
  t.add_ifd({{t.ascii(271, "Apple"), t.ifd_pointer(34665, 1)}});
  t.add_ifd({{t.longs(40962, {4032}), t.longs(40963, {3024})}});
  // The Exif item opens with a big-endian offset to the TIFF header. Here it is 6, to skip "Exif"
  // and its two zero bytes.
  Bytes item{0, 0, 0, 6};
  // The explicit length 6 keeps the two zero bytes, since a view made from the bare literal would
  // stop at the first one.
  append(item, std::string_view("Exif\0\0", 6));
  append(item, t.build());
  Bytes iinf{0, 0, 0, 0, 0, 1};
  Bytes infe{2, 0, 0, 0, 0, 7, 0, 0};
  append(infe, "Exif");
  append(iinf, box("infe", infe));
  const Bytes head = box("ftyp", bytes_of("heic\0\0\0\0"));
  // Version 0, with 0x44 selecting 4-byte offsets and lengths. One item follows, with id 7 to
  // match the infe entry and a single extent whose offset and length are appended below.
  Bytes iloc{0, 0, 0, 0, 0x44, 0, 0, 1, 0, 7, 0, 0, 0, 1};
  // Must be computed before the offset and length are appended: the final 8 stands for those two
  // fields, and the other 8s are box headers. With iinf at 26 bytes and iloc at 14, the meta box
  // is 76 bytes.
  const std::size_t meta_size = 8 + 4 + 8 + iinf.size() + 8 + iloc.size() + 8;
  put_u32(iloc, static_cast<std::uint32_t>(head.size() + meta_size), false);
  put_u32(iloc, static_cast<std::uint32_t>(item.size()), false);
  Bytes meta(4, 0);
  append(meta, concat({box("iinf", iinf), box("iloc", iloc)}));
  // The item has to come directly after meta, because the stored offset is the size of head plus
  // meta.
  write_bytes(dir / "a.heic", concat({head, box("meta", meta), item}));
  auto m = read_media_meta(dir / "a.heic", {});
  ASSERT_TRUE(m) << m.error().display();
  EXPECT_EQ(m->make, "Apple");
  // The file has no image size property, so the dimensions come from EXIF tags 40962 and 40963.
  EXPECT_EQ(m->width, 4032u);
  EXPECT_EQ(m->height, 3024u);
}
