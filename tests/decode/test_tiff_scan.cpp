/*
 * Writes whole TIFF files with TiffWriter, scans them from offset 0 and checks the fields, sizes
 * and preview candidates that the scan gathers. Directories refer to each other by the order in
 * which they are added, starting at 0, and build turns those indexes into file offsets. Many files
 * are then padded with zeros, because a preview counts only if its bytes lie inside the file. The
 * tests cover the ways a directory is reached, through next links, sub-directory tags, the Exif
 * pointer and maker notes, and the limits that keep such a walk finite.
 */
#include <gtest/gtest.h>

#include "decode/io/tiff_scan.hpp"
#include "tests/decode/fixtures.hpp"

using namespace marlun::decode;
using namespace marlun::testing;

namespace {

std::optional<TiffScan> scan_of(SourceReader& r) { return read_tiff_scan(r, 0); }

}  // namespace

TEST(TiffScan, CollectsIfd0AndExifFields) {
  for (bool le : {true, false}) {
    TiffWriter w(le);
    // Indexes of directories that are added further down, so the order of the add_ifd calls must
    // match these numbers. The scan has to go from the first directory to Exif, and from there to
    // the interoperability directory.
    const std::size_t exif = 1, iop = 2;
    w.add_ifd(
        {{w.longs(256, {6000}), w.longs(257, {4000}), w.ascii(271, "NIKON CORPORATION"), w.ascii(272, "NIKON D850"),
          w.shorts(274, {6}), w.ascii(306, "2024:05:17 09:30:00"), w.shorts(18246, {4}), w.ifd_pointer(34665, exif)}});
    w.add_ifd({{w.rationals(33434, {{1, 250}}), w.rationals(33437, {{28, 10}}), w.shorts(34855, {65535}),
                w.longs(34867, {12800}), w.ascii(36867, "2024:05:17 09:30:00"), w.ascii(36881, "+07:00"),
                w.rationals(37386, {{2399, 100}}), w.ascii(37521, "42"), w.shorts(40961, {1}), w.longs(40962, {6048}),
                w.shorts(40963, {4024}), w.ifd_pointer(40965, iop), w.ascii(42033, "0000000"), w.ascii(42035, "Nikon"),
                w.ascii(42036, "24-70mm f/2.8")}});
    w.add_ifd({{w.ascii(1, "R98")}});
    const Bytes file = w.build();
    auto r = memory_reader(file);
    auto s = scan_of(r);
    ASSERT_TRUE(s);
    const ExifFields& f = s->fields;
    EXPECT_EQ(f.make, "NIKON CORPORATION");
    EXPECT_EQ(f.model, "NIKON D850");
    EXPECT_EQ(f.orientation, 6);
    EXPECT_EQ(f.rating, 4);
    EXPECT_EQ(f.date_time, "2024:05:17 09:30:00");
    // Exposure time stays a fraction, 1/250, while the aperture (28/10) and the focal length
    // (2399/100) become floating-point numbers.
    EXPECT_EQ(f.exposure_time, (std::pair<std::int64_t, std::int64_t>{1, 250}));
    EXPECT_DOUBLE_EQ(*f.f_number, 2.8);
    EXPECT_DOUBLE_EQ(*f.focal_length, 23.99);
    EXPECT_EQ(f.iso, 12800u);  // 65535 ignored, ISOSpeed next
    EXPECT_EQ(f.capture_offset_time, "+07:00");
    EXPECT_EQ(f.capture_sub_sec_time, "42");
    EXPECT_EQ(f.pixel_x, 6048u);
    EXPECT_EQ(f.pixel_y, 4024u);
    EXPECT_EQ(f.color_space, 1u);
    EXPECT_EQ(f.interop_index, "R98");
    EXPECT_FALSE(f.body_serial);  // only zeros
    EXPECT_EQ(f.lens_make, "Nikon");
    EXPECT_EQ(f.lens_model, "24-70mm f/2.8");
    EXPECT_EQ(s->ifd0_size, PixelSize(6000, 4000));
  }
}

TEST(TiffScan, LoopsAndRepeatsAreWalkedOnce) {
  TiffWriter w;
  // The second argument of add_ifd is the index of the next directory. This one links to 1, and
  // directory 1 links back to it, which closes the loop; its sub-directory offset of 0 leads
  // nowhere and adds no visit.
  const std::size_t a = w.add_ifd({{w.shorts(513, {100}), w.shorts(514, {50})}, 1});
  w.add_ifd({{w.shorts(513, {100}), w.shorts(514, {70}), w.longs(330, {0})}, a});  // back to IFD0
  const Bytes file = w.build();
  Bytes padded = file;
  // Both candidates must fit in the file, the longer one ending at 100 + 70 = 170. Otherwise the
  // second could be dropped for its bounds and not as a repeat.
  padded.resize(400, 0);
  auto r = memory_reader(padded);
  auto s = scan_of(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->visited_ifds.size(), 2u);
  ASSERT_EQ(s->previews.size(), 1u);  // the same offset twice: the first length
  EXPECT_EQ(s->previews[0], (PreviewCandidate{100, 50}));
}

// Length 3 is refused and length 4 accepted at the same offset. The refused one must not claim the
// offset 8000, or the rule that the first length wins would shut out the valid one.
TEST(TiffScan, PreviewCandidateTests) {
  TiffWriter w;
  w.add_ifd({{w.longs(513, {8000}), w.longs(514, {3})}, 1});
  w.add_ifd({{w.longs(513, {8000}), w.longs(514, {4})}, 2});
  w.add_ifd({{w.longs(513, {9999}), w.longs(514, {4})}});  // at the file's end
  Bytes file = w.build();
  // Makes the file end at 9999, so the third candidate starts where no byte is left.
  file.resize(9999, 0);
  auto r = memory_reader(file);
  auto s = scan_of(r);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->previews.size(), 1u);
  EXPECT_EQ(s->previews[0], (PreviewCandidate{8000, 4}));
}

TEST(TiffScan, MainImageSizeAndCrop) {
  struct Case {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> images;
    std::optional<PixelSize> main;
  };
  // The larger area wins whichever image comes first: 6048 x 4024 is about 24.3 million pixels
  // against 24.0 million. In the last case the areas are equal and the image met first is kept.
  for (const auto& c : {Case{{{6000, 4000}, {6048, 4024}}, PixelSize{6048, 4024}},
                        Case{{{6048, 4024}, {6000, 4000}}, PixelSize{6048, 4024}},
                        Case{{{4000, 6000}, {6000, 4000}}, PixelSize{4000, 6000}}}) {
    TiffWriter w;
    std::vector<std::uint32_t> subs;
    w.add_ifd({{w.longs(254, {1}), w.longs(256, {160}), w.longs(257, {120})}});
    for (std::size_t i = 0; i < c.images.size(); ++i) {
      w.add_ifd({{w.longs(254, {0}), w.longs(256, {c.images[i].first}), w.longs(257, {c.images[i].second})}});
      w.ifd(0).entries.push_back(w.ifd_pointer(i == 0 ? 330 : 331, i + 1));
    }
    // The second image hangs off the first sub-IFD's chain.
    w.ifd(0).entries.pop_back();
    // With the second pointer entry removed again, this link is the only way to the second image.
    w.ifd(1).next = 2;
    const Bytes file = w.build();
    auto r = memory_reader(file);
    auto s = scan_of(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->main_image_size, c.main);
    EXPECT_EQ(s->ifd0_size, PixelSize(160, 120));
  }
  // An RGB JPEG rendering in one strip is not sensor data; crop sizes are floats.
  for (std::uint32_t bits_count : {3u, 1u}) {
    TiffWriter w;
    // The two rounds differ only in the number of bit depths: three samples make a rendered
    // picture, one makes sensor data. The crop width 60007/10 = 6000.7 is cut to 6000, not rounded
    // to 6001.
    w.add_ifd({{w.longs(254, {0}), w.longs(256, {6000}), w.longs(257, {4000}),
                w.shorts(258, std::vector<std::uint32_t>(bits_count, 8)), w.shorts(259, {7}), w.longs(273, {8}),
                w.longs(279, {10}), w.rationals(50720, {{60007, 10}, {4000, 1}})}});
    const Bytes file = w.build();
    auto r = memory_reader(file);
    auto s = scan_of(r);
    EXPECT_EQ(s->main_image_size.has_value(), bits_count == 1);
    if (bits_count == 1) {
      EXPECT_EQ(s->default_crop_size, PixelSize(6000, 4000));
    }
  }
  TiffWriter w;
  // A crop width of 1/2 is cut to 0, and a size with an empty side is not reported.
  w.add_ifd({{w.longs(254, {0}), w.longs(256, {6000}), w.longs(257, {4000}), w.rationals(50720, {{1, 2}, {4000, 1}})}});
  const Bytes file = w.build();
  auto r = memory_reader(file);
  EXPECT_FALSE(scan_of(r)->default_crop_size);
}

TEST(TiffScan, MakerNotePreviews) {
  // Nikon: a TIFF of its own at +10; its tag 0x11 points at the preview IFD.
  TiffWriter nikon(false);
  // The inner file is big-endian and the outer one little-endian, so the note has to be read in
  // the byte order of its own header.
  nikon.add_ifd({{nikon.ifd_pointer(0x0011, 1)}});
  nikon.add_ifd({{nikon.longs(513, {500}), nikon.longs(514, {1000})}});
  // The explicit length keeps the zero bytes in the literal. Byte 6 is the version that the last
  // case changes.
  Bytes nikon_note = bytes_of(std::string_view("Nikon\0\x02\x10\0\0", 10));
  append(nikon_note, nikon.build());
  // Olympus: the IFD at +12, offsets from the note's start.
  Bytes olympus_note = bytes_of(std::string_view("OLYMPUS\0II\x03\0", 12));
  // No TIFF header stands here: the entry count follows the 12-byte prefix directly, then come two
  // 12-byte entries, each one LONG with its value inline, and the closing next link of 0.
  put_u16(olympus_note, 2, true);
  for (auto [tag, value] : {std::pair<std::uint16_t, std::uint32_t>{0x0088, 4000}, {0x0089, 800}}) {
    put_u16(olympus_note, tag, true);
    put_u16(olympus_note, 4, true);
    put_u32(olympus_note, 1, true);
    put_u32(olympus_note, value, true);
  }
  put_u32(olympus_note, 0, true);

  for (const auto& [note, expected_rel] :
       {std::pair{nikon_note, std::uint64_t{10 + 500}}, std::pair{olympus_note, std::uint64_t{4000}}}) {
    TiffWriter w;
    const std::size_t blob = w.add_blob(note);
    w.add_ifd({{w.ifd_pointer(34665, 1)}});
    w.add_ifd({{{37500, 7, static_cast<std::uint32_t>(note.size()), BlobRef{blob}}}});
    Bytes file = w.build();
    // Counting back from the end relies on the writer placing the blob last in the file.
    const std::uint64_t note_at = file.size() - note.size();
    // Room for both previews, which end at 510 + 1000 and 4000 + 800 bytes into the note.
    file.resize(note_at + 20000, 0);
    auto r = memory_reader(file);
    auto s = scan_of(r);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->previews.size(), 1u);
    EXPECT_EQ(s->previews[0].offset, note_at + expected_rel);
  }
  // A Nikon note of version 1 gives nothing.
  Bytes v1 = nikon_note;
  v1[6] = 1;
  TiffWriter w;
  const std::size_t blob = w.add_blob(v1);
  w.add_ifd({{w.ifd_pointer(34665, 1)}});
  w.add_ifd({{{37500, 7, static_cast<std::uint32_t>(v1.size()), BlobRef{blob}}}});
  Bytes file = w.build();
  // Leaves enough space for the preview, so the empty result comes from the version byte and not
  // from a bounds check.
  file.resize(file.size() + 5000, 0);
  auto r = memory_reader(file);
  EXPECT_TRUE(scan_of(r)->previews.empty());
}

TEST(TiffScan, ChainsStopAtSixtyFourIfds) {
  TiffWriter w;
  // The chain has no loop, so the count of directories alone must end it; the scan still succeeds
  // with the first 64.
  for (std::size_t i = 0; i < 70; ++i)
    w.add_ifd({{w.shorts(1, {static_cast<std::uint32_t>(i)})}, i + 1 < 70 ? std::optional(i + 1) : std::nullopt});
  const Bytes file = w.build();
  auto r = memory_reader(file);
  auto s = scan_of(r);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->visited_ifds.size(), 64u);
}

TEST(TiffScan, UnreadableStartsGiveNothingLaterOnesKeepTheScan) {
  TiffWriter w;
  w.add_ifd({{w.ascii(271, "Canon")}});
  Bytes file = w.build();
  set_u32(file, 4, 0, true);  // first IFD offset 0
  auto r0 = memory_reader(file);
  EXPECT_FALSE(scan_of(r0));
  set_u32(file, 4, 8, true);
  // 8 + 2 + 12 = 22 is the next link behind a single entry. Following it fails, but what the first
  // directory gave is kept.
  set_u32(file, 8 + 2 + 12, 0x7FFFFFFF, true);  // next IFD beyond the file
  auto r1 = memory_reader(file);
  auto s = scan_of(r1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->fields.make, "Canon");
}
