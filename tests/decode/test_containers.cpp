/*
 * Builds small JPEG, RAF, CR3 and TIFF files in memory and checks what the container parsers
 * report about them: the picture size, the EXIF fields and the list of embedded JPEGs with offset
 * and length. The helpers assemble bytes, memory_reader wraps them, and a parser walks the result.
 * Offsets in the lists count from the start of the file, and larger pictures come first. Failures
 * are compared by their exact display text, so changing a message breaks these tests.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "decode/io/containers.hpp"
#include "decode/io/image_headers.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

// An MP header (TIFF form) whose MPEntry holds `records` 16-byte records.
Bytes mpf_segment(bool le, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& records) {
  // A record is four 32-bit words: attributes, size, offset, and two 16-bit dependent image
  // numbers sharing the last word. Only size and offset carry data here.
  TiffWriter w(le);
  Bytes entries;
  for (auto [size, offset] : records) {
    put_u32(entries, 0, le);
    put_u32(entries, size, le);
    put_u32(entries, offset, le);
    put_u32(entries, 0, le);
  }
  // The number of records is not stored separately; it follows from the byte length of this value,
  // so 20 records make 320 bytes.
  w.add_ifd({{w.undefined(0xB002, entries)}});
  // The length of 4 keeps the closing NUL. The TIFF header must follow directly, since the record
  // offsets count from it.
  Bytes d = bytes_of(std::string_view("MPF\0", 4));
  append(d, w.build());
  return d;
}

// A main JPEG with an MPF index, followed by further images at the given
// offsets (counted from the MP header).
Bytes mpf_file(bool le, const std::vector<JpegSpec>& extra, std::vector<std::uint32_t>* offsets_out = nullptr) {
  // Record 0 stands for the main image and stays zero. The placeholders added next give the
  // segment its final length before an offset is known.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records{{0, 0}};
  for (std::size_t i = 0; i < extra.size(); ++i) records.push_back({0, 0});
  // This first build serves only to measure the main image, whose size decides where the others
  // begin.
  Bytes main = jpeg_bytes({.width = 6000, .height = 4000, .segments = {{0xE2, mpf_segment(le, records)}}});
  // The value 10 holds only while APP2 is the first segment after SOI. Another segment before it
  // would shift the MP header and make the offsets wrong.
  const std::uint32_t mp_header = 2 + 4 + 4;  // SOI, APP2 marker and length, "MPF\0"
  std::vector<std::uint32_t> offsets;
  Bytes tail;
  for (const auto& spec : extra) {
    Bytes img = jpeg_bytes(spec);
    // An image at file position p is recorded as p - 10, because the position is taken relative to
    // the MP header.
    offsets.push_back(static_cast<std::uint32_t>(main.size() + tail.size() - mp_header));
    // The offset was pushed just before, so the first extra image lands in record 1 and record 0
    // is left alone.
    records[offsets.size()] = {static_cast<std::uint32_t>(img.size()), offsets.back()};
    append(tail, img);
  }
  // The second build has the same number of records and so the same length, which keeps the
  // offsets just computed valid.
  main = jpeg_bytes({.width = 6000, .height = 4000, .segments = {{0xE2, mpf_segment(le, records)}}});
  append(main, tail);
  if (offsets_out) *offsets_out = offsets;
  return main;
}

}  // namespace

// The file is itself a usable preview, so it heads its own list at offset 0 with its full length.
// Orientation 6 is reported beside the size and does not swap it.
TEST(JpegContainer, PlainJpegListsItself) {
  TiffWriter w;
  w.add_ifd({{w.ascii(271, "Canon"), w.shorts(274, {6})}});
  const Bytes file = jpeg_bytes({.width = 6000, .height = 4000, .segments = {{0xE1, exif_app1(w.build())}}});
  auto r = memory_reader(file);
  auto info = parse_jpeg_container(r);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->size, PixelSize(6000, 4000));
  EXPECT_EQ(info->orientation, 6);
  EXPECT_EQ(info->exif.make, "Canon");
  ASSERT_EQ(info->embedded.size(), 1u);
  EXPECT_EQ(info->embedded[0], (EmbeddedJpeg{0, file.size(), 6000, 4000}));
}

// Four components (0) or a lossless SOF3 frame (1) still yield a picture size, but the file is not
// offered as a preview. An empty list is therefore a success, not an error.
TEST(JpegContainer, FramesThatAreNoPreviewAndNoFrame) {
  for (auto spec : {JpegSpec{.components = 4}, JpegSpec{.sof = 0xC3}}) {
    const Bytes file = jpeg_bytes(spec);
    auto r = memory_reader(file);
    auto info = parse_jpeg_container(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, PixelSize(64, 48));
    EXPECT_TRUE(info->embedded.empty());
  }
  // A JPEG of another precision is one, only not one this program decodes.
  TempDir dir;
  for (int precision : {12, 16}) {
    const Bytes file = jpeg_bytes({.precision = static_cast<std::uint8_t>(precision)});
    // The container parser and the header size reader must give the same wording, so one string
    // serves both checks.
    const std::string said = fmt::format("unsupported: {}-bit JPEG is not supported", precision);
    auto r = memory_reader(file);
    EXPECT_EQ(parse_jpeg_container(r).error().display(), said);
    const auto path = dir / fmt::format("p{}.jpg", precision);
    write_file(path, std::string(file.begin(), file.end()));
    EXPECT_EQ(read_image_header_size(path, MediaKind::Jpeg, DecodeEnv{}).error().display(), said);
  }
  // Three bytes hold only the SOI and the start of a marker, and the text has no SOI. Both end in
  // the same error because neither reaches a frame header.
  for (const Bytes& bad : {Bytes{0xFF, 0xD8, 0xFF}, bytes_of("not a jpeg at all")}) {
    auto r = memory_reader(bad);
    EXPECT_EQ(parse_jpeg_container(r).error().display(), "corrupt: not a JPEG / no SOF");
  }
}

TEST(JpegContainer, MultiPictureImagesInEitherByteOrder) {
  for (bool le : {true, false}) {
    std::vector<std::uint32_t> offsets;
    const Bytes file = mpf_file(le, {{.width = 1920, .height = 1280}, {.width = 640, .height = 480}}, &offsets);
    auto r = memory_reader(file);
    auto info = parse_jpeg_container(r);
    ASSERT_TRUE(info);
    ASSERT_EQ(info->embedded.size(), 3u);
    EXPECT_EQ(info->embedded[0].width, 6000u);
    // Adding 10 turns the stored offset back into a file position, in either byte order.
    EXPECT_EQ(info->embedded[1].offset, 10u + offsets[0]);
    EXPECT_EQ(info->embedded[1].width, 1920u);
    EXPECT_EQ(info->embedded[2].width, 640u);
  }
}

// The main image takes record 0, so the 19 extra ones take records 1 to 19 and the last three are
// ignored. The list then has 17 entries, one for the file and 16 from records.
TEST(JpegContainer, MultiPictureRecordLimits) {
  // 20 records: only 1 to 16 are looked at.
  std::vector<JpegSpec> extra;
  for (std::uint32_t i = 0; i < 19; ++i) extra.push_back({.width = 100 + i, .height = 100});
  const Bytes file = mpf_file(true, extra);
  auto r = memory_reader(file);
  EXPECT_EQ(parse_jpeg_container(r)->embedded.size(), 1u + 16);
}

// Both extra images cover 1000 x 1000 pixels, so the length decides. The one with 90 scan bytes
// comes second in the file but must be listed ahead of the one with 10.
TEST(JpegContainer, EqualAreasByLengthAndImagesCutAtTheFileEnd) {
  std::vector<std::uint32_t> offsets;
  Bytes file = mpf_file(
      true, {{.width = 1000, .height = 1000, .scan_bytes = 10}, {.width = 1000, .height = 1000, .scan_bytes = 90}},
      &offsets);
  auto r = memory_reader(file);
  auto info = parse_jpeg_container(r);
  ASSERT_EQ(info->embedded.size(), 3u);
  EXPECT_GT(info->embedded[1].length, info->embedded[2].length);
  EXPECT_EQ(info->embedded[1].offset, 10u + offsets[1]);
  // The last image's record claims more bytes than remain: cut at the end.
  file.resize(file.size() - 20);
  auto r2 = memory_reader(file);
  auto cut = parse_jpeg_container(r2);
  // Looked up by offset, so the check does not depend on where the shortened image is sorted.
  const auto it = std::find_if(cut->embedded.begin(), cut->embedded.end(),
                               [&](const EmbeddedJpeg& e) { return e.offset == 10u + offsets[1]; });
  ASSERT_NE(it, cut->embedded.end());
  EXPECT_EQ(it->offset + it->length, file.size());
}

TEST(JpegContainer, ExifPointingOutsideLeavesFieldsAbsent) {
  // The last four bytes are the little-endian IFD offset 0x0FFFFFFF, far past the end of this
  // eight-byte block. The JPEG still parses, with the make absent and the orientation at its
  // default of 1.
  const Bytes tiff{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x0F};
  const Bytes file = jpeg_bytes({.segments = {{0xE1, exif_app1(tiff)}}});
  auto r = memory_reader(file);
  auto info = parse_jpeg_container(r);
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->exif.make);
  EXPECT_EQ(info->orientation, 1);
}

TEST(JpegContainer, ReadFailureOnTheWayFailsTheWalk) {
  // The second image lies beyond the head, in a block that cannot be read:
  // io, although testing a candidate itself skips the failure.
  std::vector<JpegSpec> extra{{.width = 100, .height = 100, .scan_bytes = 200'000}, {.width = 50, .height = 50}};
  Bytes file = mpf_file(true, extra);
  std::shared_ptr<MemoryFile::Control> control;
  auto r = memory_reader(file, PathKind::Local, &control);
  // Armed only after the reader has been made. The expected text contains number 5, the value of
  // EIO on Linux.
  control->fail_errno = EIO;
  auto info = parse_jpeg_container(r);
  ASSERT_FALSE(info);
  EXPECT_EQ(info.error().display(), "io: Input/output error (os error 5)");
}

TEST(RawContainer, RafListsItsJpegAndTakesTheLargerSize) {
  // The first width gives EXIF dimensions of 6240 x 4160, larger than the JPEG, and they win. The
  // second gives 160 x 106 after integer division, so the size of the JPEG, 1920 x 1280, is taken.
  for (auto [px, expected] : {std::pair{6240u, PixelSize(6240, 4160)}, std::pair{160u, PixelSize(1920, 1280)}}) {
    TiffWriter w;
    w.add_ifd({{w.ascii(271, "FUJIFILM"), w.ifd_pointer(34665, 1)}});
    w.add_ifd({{w.longs(40962, {px}), w.longs(40963, {px * 2 / 3})}});
    const Bytes jpeg = jpeg_bytes({.width = 1920, .height = 1280, .segments = {{0xE1, exif_app1(w.build())}}});
    Bytes file = bytes_of("FUJIFILMCCD-RAW 0201FF383501");
    file.resize(148, 0);
    // The RAF header stores the JPEG offset at byte 84 and its length at byte 88, both big-endian.
    // The JPEG is appended right after the 148 header bytes, which is why the offset is 148.
    set_u32(file, 84, 148, false);
    set_u32(file, 88, static_cast<std::uint32_t>(jpeg.size()), false);
    append(file, jpeg);
    auto r = memory_reader(file);
    auto info = parse_raw_container(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->exif.make, "FUJIFILM");
    ASSERT_EQ(info->embedded.size(), 1u);
    EXPECT_EQ(info->embedded[0].offset, 148u);
    EXPECT_EQ(info->size, expected);
    EXPECT_FALSE(info->dng_candidate);
  }
}

TEST(RawContainer, RafHeaderErrors) {
  Bytes file = bytes_of("FUJIFILMCCD-RAW ");
  // With 90 bytes the offset field at 84 fits, but the length field at 88 needs bytes up to 91. At
  // 100 bytes both fit, and the offset 5000 is then what fails.
  file.resize(90, 0);
  auto r = memory_reader(file);
  EXPECT_EQ(parse_raw_container(r).error().display(), "corrupt: RAF header truncated");
  file.resize(100, 0);
  set_u32(file, 84, 5000, false);
  set_u32(file, 88, 10, false);
  auto r2 = memory_reader(file);
  EXPECT_EQ(parse_raw_container(r2).error().display(), "corrupt: RAF JPEG offset outside file");
}

namespace {

// Makes a box whose JPEG starts at offset 24: 8 header bytes and 16 payload bytes. The caller
// passes where the JPEG length is stored, 16 for THMB and 20 for PRVW.
Bytes cr3_jpeg_box(std::string_view type, const Bytes& jpeg, std::size_t length_field) {
  Bytes p(16, 0);  // up to offset 24 of the box
  Bytes whole = box(type, p);
  // box() wrote a size covering the 24 bytes alone, so it is replaced to take in the JPEG appended
  // below.
  set_u32(whole, 0, static_cast<std::uint32_t>(24 + jpeg.size()), false);
  set_u32(whole, length_field, static_cast<std::uint32_t>(jpeg.size()), false);
  append(whole, jpeg);
  return whole;
}

// In the CR3 test this id wraps the CMT and THMB boxes inside moov, while the next one wraps PRVW
// at the top level.
constexpr std::array<std::uint8_t, 16> kMeta{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
constexpr std::array<std::uint8_t, 16> kPreview{0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                                0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

}  // namespace

TEST(RawContainer, Cr3ListsThumbnailTrackSampleAndPreview) {
  TiffWriter ifd0(false);
  ifd0.add_ifd({{ifd0.ascii(271, "Canon"), ifd0.ascii(272, "Canon EOS R5")}});
  TiffWriter exif(false);
  exif.add_ifd({{exif.shorts(34855, {400})}});
  const Bytes thumb = jpeg_bytes({.width = 160, .height = 120});
  const Bytes prvw = jpeg_bytes({.width = 1620, .height = 1080});
  const Bytes big = jpeg_bytes({.width = 6000, .height = 4000});
  const Bytes meta =
      uuid_box(kMeta, concat({box("CMT1", ifd0.build()), box("CMT2", exif.build()), cr3_jpeg_box("THMB", thumb, 16)}));
  const Bytes ftyp = box("ftyp", bytes_of(std::string_view("crx \0\0\0\1", 8)));
  // The track's sample is the big JPEG, placed after everything else.
  auto moov_with = [&](std::uint32_t sample_at) {
    // Four bytes of version and flags, then the entry count 1, then the single chunk offset.
    Bytes stco(8, 0);
    set_u32(stco, 4, 1, false);
    put_u32(stco, sample_at, false);
    // A size that is not zero in the second word applies to each sample, so no size table follows,
    // just the count 1.
    Bytes stsz(8, 0);
    set_u32(stsz, 4, static_cast<std::uint32_t>(big.size()), false);
    put_u32(stsz, 1, false);
    const Bytes stbl = box("stbl", concat({box("stsd", Bytes(8, 0)), box("stco", stco), box("stsz", stsz)}));
    const Bytes trak = box("trak", box("mdia", box("minf", stbl)));
    // The second track has eight zero bytes in place of its boxes. It must add nothing to the list
    // and must not fail the parse.
    return box("moov", concat({meta, trak, box("trak", Bytes(8, 0))}));
  };
  const Bytes preview = uuid_box(kPreview, concat({Bytes(8, 0), cr3_jpeg_box("PRVW", prvw, 20)}));
  const std::size_t head = ftyp.size() + moov_with(0).size() + preview.size();
  const Bytes file = concat({ftyp, moov_with(static_cast<std::uint32_t>(head)), preview, big});
  auto r = memory_reader(file);
  ASSERT_TRUE(is_cr3_file(r));
  auto info = parse_raw_container(r);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->exif.model, "Canon EOS R5");
  EXPECT_EQ(info->exif.iso, 400u);
  // The file holds the thumbnail, the preview and the track sample in that order; the list
  // reverses it because it goes by picture size.
  ASSERT_EQ(info->embedded.size(), 3u);
  EXPECT_EQ(info->embedded[0].width, 6000u);
  EXPECT_EQ(info->embedded[0].offset, head);
  EXPECT_EQ(info->embedded[1].width, 1620u);
  EXPECT_EQ(info->embedded[2].width, 160u);
  EXPECT_EQ(info->size, PixelSize(6000, 4000));
  EXPECT_FALSE(info->dng_candidate);
}

TEST(RawContainer, Cr3PreviewJpegSearchAndStoredLength) {
  const Bytes jpeg = jpeg_bytes({});
  // The JPEG starts at the payload's tenth byte instead of offset 24.
  Bytes payload(9, 0);
  append(payload, jpeg);
  const Bytes shifted = box("THMB", payload);
  auto r = memory_reader(shifted);
  auto found = find_preview_jpeg(r, 0, 8, shifted.size(), 16);
  ASSERT_TRUE(found);
  // Eight header bytes and nine filler bytes put the JPEG at 17, and its length runs to the end of
  // the box.
  EXPECT_EQ(found->offset, 8u + 9);
  EXPECT_EQ(found->length, shifted.size() - 17);
  // A stored length of zero, or one larger than the box, is not used. The rest of the box is taken
  // instead, which here is exactly the JPEG.
  for (std::uint32_t stored : {0u, 1'000'000u}) {
    Bytes b = cr3_jpeg_box("THMB", jpeg, 16);
    set_u32(b, 16, stored, false);
    auto r2 = memory_reader(b);
    auto f = find_preview_jpeg(r2, 0, 8, b.size(), 16);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->length, jpeg.size()) << stored;
  }
}

TEST(RawContainer, TiffRawSizeRules) {
  struct Case {
    std::optional<PixelSize> crop, main, jpeg;
    PixelSize expected;
  };
  // With a crop, the crop size is expected. Without one, a JPEG 5500 wide against a 6048 wide main
  // image gives the size, while one of 1616 is too small and the main image does. With neither,
  // the 256 x 171 of IFD0 remains.
  const Case cases[] = {
      {PixelSize{6000, 4000}, PixelSize{6024, 4020}, PixelSize{6000, 4000}, {6000, 4000}},
      {std::nullopt, PixelSize{6048, 4024}, PixelSize{5500, 3667}, {5500, 3667}},
      {std::nullopt, PixelSize{6048, 4024}, PixelSize{1616, 1080}, {6048, 4024}},
      {std::nullopt, std::nullopt, std::nullopt, {256, 171}},
  };
  for (const auto& c : cases) {
    TiffWriter w;
    // NewSubfileType 1 marks IFD0 as a reduced image; the SubIFD added below has 0, the
    // full-resolution one.
    w.add_ifd({{w.longs(254, {1}), w.longs(256, {256}), w.longs(257, {171})}});
    if (c.main) {
      auto& e = w.ifd(0).entries;
      e.push_back(w.ifd_pointer(330, 1));
      TiffIfd sub{{w.longs(254, {0}), w.longs(256, {c.main->first}), w.longs(257, {c.main->second})}};
      if (c.crop) sub.entries.push_back(w.longs(50720, {c.crop->first, c.crop->second}));
      w.add_ifd(sub);
    }
    if (c.jpeg) {
      const std::size_t blob = w.add_blob(jpeg_bytes({.width = c.jpeg->first, .height = c.jpeg->second}));
      // Tags 513 and 514 give the offset and length of the JPEG. Among these cases, a file is a
      // DNG candidate only when it has no such JPEG.
      w.ifd(0).entries.push_back(w.blob_offset(513, blob));
      w.ifd(0).entries.push_back(w.blob_length(514, blob));
    }
    const Bytes file = w.build();
    auto r = memory_reader(file);
    auto info = parse_raw_container(r);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, c.expected);
    EXPECT_EQ(info->dng_candidate, !c.jpeg);
  }
}

TEST(RawContainer, UnknownAndUnreadableStructures) {
  // The header is whole but its IFD offset is 65535 in a 12-byte file, which counts as corrupt.
  // The five-byte input below ends inside the header and is reported as an unknown container.
  Bytes bad{'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  auto r = memory_reader(bad);
  EXPECT_EQ(parse_raw_container(r).error().display(), "corrupt: unreadable TIFF structure");
  auto r2 = memory_reader(Bytes{'I', 'I', 42, 0, 8});
  EXPECT_EQ(parse_raw_container(r2).error().display(), "unsupported: unknown RAW container");
  auto r3 = memory_reader(bytes_of("garbage garbage garbage"));
  EXPECT_EQ(parse_raw_container(r3).error().display(), "unsupported: unknown RAW container");
}

TEST(RawContainer, ListingByPathKind) {
  TempDir dir;
  // The file song.mp3 is not created, so the expected error shows that the kind is judged from the
  // path before the content matters.
  EXPECT_EQ(list_embedded_jpegs(dir / "song.mp3", {}).error().display(), "unsupported: Audio has no embedded JPEG");
  write_file(dir / "empty.nef", "");
  EXPECT_EQ(list_embedded_jpegs(dir / "empty.nef", {}).error().display(), "corrupt: empty file");
  const Bytes jpeg = jpeg_bytes({.width = 300, .height = 200});
  write_file(dir / "a.jpg", std::string(jpeg.begin(), jpeg.end()));
  auto list = list_embedded_jpegs(dir / "a.jpg", {});
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<EmbeddedJpeg>{{0, jpeg.size(), 300, 200}}));
  // The extension selects the JPEG parser, so GIF content under a .jpg name is a corrupt JPEG and
  // not another kind.
  write_file(dir / "b.jpg", "GIF89a");
  EXPECT_EQ(list_embedded_jpegs(dir / "b.jpg", {}).error().display(), "corrupt: not a JPEG / no SOF");
}
