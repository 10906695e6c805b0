// One file exported end to end: checks, byte copies, decoded and re-encoded
// pictures read back by exiftool and compared with vips' own rendering.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "decode/export/export_decode.hpp"
#include "decode/export/export_file.hpp"
#include "decode/export/watermark.hpp"
#include "decode/export/web_copy_exports.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/jpeg/jpeg_icc.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "tests/decode/export/export_fixtures.hpp"
#include "tests/decode/jpeg_reader.hpp"
#include "tests/support/heif_writer.hpp"
#include "tests/support/temp_dir.hpp"

// x265, the HEVC encoder behind the HEIC fixtures, keeps a few buffers for good.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::kEnv;

using marlun::testing::write_bytes;
// The file is read as text characters and copied into Bytes, so tests can compare it with
// EXPECT_EQ against the vectors they wrote.
Bytes read_bytes(const fs::path& p) {
  const std::string s = testing::read_file(p);
  return Bytes(s.begin(), s.end());
}

using marlun::testing::names_in;

// A long_edge of 0 leaves o.size unset, which asks for no resize at all; it does not mean a limit
// of zero pixels.
records::ExportOptions jpeg_options(std::uint32_t long_edge, bool keep_metadata = true, bool strip_gps = false) {
  records::ExportOptions o;
  o.format = ExportFormat::jpeg;
  o.quality = 95;
  o.keep_metadata = keep_metadata;
  o.strip_gps = strip_gps;
  if (long_edge) o.size = Size{records::SizeMode::maxLongEdge, long_edge};
  return o;
}

// Size, crop and metadata stay at their defaults here. The byte copy test sets them on top, to
// show that a copy ignores them.
records::ExportOptions original_options() {
  records::ExportOptions o;
  o.format = ExportFormat::original;
  return o;
}

// The source and destination folders are siblings inside one temporary folder, because an export
// into the photo's own folder is refused. GoogleTest builds a new fixture for each test, so files
// and free names do not carry over from one test to the next.
class ExportOneFile : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(dir_ / "photos");
    fs::create_directory(dir_ / "out");
  }
  fs::path photos() const { return dir_ / "photos"; }
  fs::path out() const { return dir_ / "out"; }
  testing::TempDir dir_;
};

TEST_F(ExportOneFile, ChecksBeforeAnyWork) {
  // This is the one real picture among the sources. The others are filler bytes under a telling
  // extension, so the video, audio and PDF refusals below cannot depend on readable content.
  const Bytes jpeg = testing::jpeg_of_rgb(testing::scene_rgb(16, 16), 16, 16);
  write_bytes(photos() / "a.jpg", jpeg);
  write_bytes(photos() / "clip.mov", Bytes(100, 1));
  write_bytes(photos() / "p.heic", Bytes(100, 2));
  write_bytes(photos() / "d.pdf", Bytes(100, 3));
  write_bytes(photos() / "s.mp3", Bytes(100, 3));
  write_bytes(dir_ / "plain-file", Bytes(1, 0));
  fs::create_directory(photos() / "sub");
  // The link gives the source folder a second path with different text. The case that uses it
  // passes only if folders are compared by what they resolve to; the ".." case asks the same of
  // unnormalised paths.
  fs::create_directory_symlink(photos(), dir_ / "link-to-photos");
  records::ExportOptions cropped = jpeg_options(0);
  // These numbers enclose no area, whether the last two are taken as width and height or as right
  // and bottom edges, so the export has to refuse them instead of producing an empty picture.
  cropped.crop = std::array<float, 4>{0.5f, 0.5f, 0, 0.5f};
  struct Case {
    const char* what;
    fs::path source, destination;
    records::ExportOptions options;
    std::string display;        // empty: any io error
    std::string sentence = {};  // what a person reads
  };
  const std::vector<Case> cases{
      {"missing source", photos() / "none.jpg", out(), jpeg_options(0), ""},
      {"source is a folder", photos() / "sub", out(), jpeg_options(0), "unsupported: export: source is not a file",
       "source is not a file"},
      {"missing destination", photos() / "a.jpg", dir_ / "nowhere", jpeg_options(0), ""},
      {"destination is a file", photos() / "a.jpg", dir_ / "plain-file", jpeg_options(0),
       "unsupported: export: destination is not a folder", "destination is not a folder"},
      {"own folder", photos() / "a.jpg", photos(), jpeg_options(0),
       "unsupported: export: destination is the photo's own folder", "destination is the photo's own folder"},
      {"own folder by ..", photos() / "a.jpg", photos() / "sub" / "..", jpeg_options(0),
       "unsupported: export: destination is the photo's own folder", "destination is the photo's own folder"},
      {"own folder by a link", photos() / "a.jpg", dir_ / "link-to-photos", jpeg_options(0),
       "unsupported: export: destination is the photo's own folder", "destination is the photo's own folder"},
      {"own folder, copying", photos() / "a.jpg", photos(), original_options(),
       "unsupported: export: destination is the photo's own folder", "destination is the photo's own folder"},
      {"video", photos() / "clip.mov", out(), jpeg_options(0),
       "unsupported: export: Video can only be exported as Original", "Video can only be exported as Original"},
      {"audio", photos() / "s.mp3", out(), jpeg_options(0),
       "unsupported: export: Audio can only be exported as Original", "Audio can only be exported as Original"},
      {"HEIC", photos() / "p.heic", out(), jpeg_options(0), "unsupported: export: this format needs the OS decoder",
       "this format needs the OS decoder"},
      {"PDF", photos() / "d.pdf", out(), jpeg_options(0), "unsupported: PDF needs macOS for now",
       "PDF needs macOS for now"},
      {"bad crop", photos() / "a.jpg", out(), cropped, "unsupported: export: bad crop rectangle", "bad crop rectangle"},
  };
  for (const auto& c : cases) {
    // The cases share one source and one destination folder and none may write anything, which the
    // directory listings after the loop confirm.
    auto r = export_one_file(c.source, c.options, c.destination, kEnv);
    // This has to stop the test instead of merely recording a failure, because the lines below
    // read r.error(), which exists only when the export failed.
    ASSERT_FALSE(r) << c.what;
    if (c.display.empty()) {
      // The text of an io error depends on the system call behind it, so only the kind is pinned
      // here and the text goes into the failure message.
      EXPECT_TRUE(r.error().is(ThumbError::Kind::Io)) << c.what << ": " << r.error().display();
    } else {
      EXPECT_EQ(r.error().display(), c.display) << c.what;
    }
    // The job's error line carries the sentence; an io error keeps its display text.
    EXPECT_EQ(export_failure_text(r.error()), c.display.empty() ? r.error().display() : c.sentence) << c.what;
  }
  // The kinds refused before a byte is read, with the same texts.
  EXPECT_EQ(export_kind_refusal(MediaKind::Video)->display(),
            "unsupported: export: Video can only be exported as Original");
  EXPECT_EQ(export_kind_refusal(MediaKind::Pdf)->display(), "unsupported: PDF needs macOS for now");
  // Heif passes this early check although the HEIC case above fails: its refusal comes later, when
  // the filler bytes cannot be decoded.
  for (MediaKind decoded : {MediaKind::Jpeg, MediaKind::Raw, MediaKind::Heif, MediaKind::Png, MediaKind::Psd})
    EXPECT_FALSE(export_kind_refusal(decoded)) << media_kind_name(decoded);
  EXPECT_TRUE(names_in(out()).empty());
  // The source folder is listed too, because the own-folder cases would leave their output there,
  // for instance as "a (2).jpg". The expected names are in sorted order, and the symlink and
  // plain-file are missing from them because they live one level up.
  EXPECT_EQ(names_in(photos()), (std::vector<std::string>{"a.jpg", "clip.mov", "d.pdf", "p.heic", "s.mp3", "sub"}));
}

TEST_F(ExportOneFile, OriginalIsAByteCopyUnderAFreeName) {
  Bytes video(300000);
  // Multiplying by 131 runs through all 256 byte values, and i >> 9 shifts the run by one every
  // 512 bytes: byte 0 is 0 and byte 512 is 1. Neighbouring blocks therefore differ, and swapping
  // them during the copy would show.
  for (std::size_t i = 0; i < video.size(); ++i) video[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
  write_bytes(photos() / "clip.MOV", video);
  const Bytes jpeg = testing::jpeg_with_metadata(testing::jpeg_of_rgb(testing::scene_rgb(32, 32), 32, 32),
                                                 testing::source_exif({}), testing::icc_profile());
  write_bytes(photos() / "IMG_1.JPG", jpeg);
  records::ExportOptions original = original_options();
  original.size = Size{records::SizeMode::maxWidth, 4};  // no effect on a copy
  original.crop = std::array<float, 4>{0, 0, 0.5f, 0.5f};
  original.keep_metadata = false;
  struct Case {
    fs::path source;
    std::string first, second;
    // This points at the vectors above, which outlive the loop, so the 300000 bytes are not copied
    // into each case.
    const Bytes* bytes;
  };
  // Each file is exported twice into the same folder. The second copy must get " (2)" before the
  // extension and leave the first one alone, and the extension keeps its upper case.
  for (const Case& c : {Case{photos() / "clip.MOV", "clip.MOV", "clip (2).MOV", &video},
                        Case{photos() / "IMG_1.JPG", "IMG_1.JPG", "IMG_1 (2).JPG", &jpeg}}) {
    auto first = export_one_file(c.source, original, out(), kEnv);
    auto second = export_one_file(c.source, original, out(), kEnv);
    ASSERT_TRUE(first) << first.error().display();
    ASSERT_TRUE(second);
    EXPECT_EQ(first->filename(), c.first);
    EXPECT_EQ(second->filename(), c.second);
    // The first copy is read only after the second export has finished, so this also shows that
    // the second one did not overwrite it.
    EXPECT_EQ(read_bytes(*first), *c.bytes);
    EXPECT_EQ(read_bytes(*second), *c.bytes);
  }
}

// exiftool's view of the kept groups of a source and its export.
void expect_exif_rewritten(const nlohmann::json& src, const nlohmann::json& out, std::uint32_t w, std::uint32_t h,
                           bool gps_kept, const std::string& what) {
  // The check runs in two directions: first over the output, for tags that must be new or gone,
  // then over the source, for tags that must have survived unchanged. exiftool reports this key
  // when it finds something wrong in the file's structure, such as a bad offset in the rewritten
  // Exif.
  EXPECT_FALSE(out.contains("ExifTool:Warning")) << what << ": " << out.value("ExifTool:Warning", "");
  // The pixels are already turned upright, so the tag must say 1. With the source's value kept, a
  // viewer would turn the picture a second time.
  EXPECT_EQ(out.value("IFD0:Orientation", 0), 1) << what;
  EXPECT_EQ(out.value("ExifIFD:ExifImageWidth", 0u), w) << what;
  EXPECT_EQ(out.value("ExifIFD:ExifImageHeight", 0u), h) << what;
  EXPECT_EQ(out.value("ExifIFD:ISO", 0), 200) << what;
  // IFD1 is where Exif keeps its embedded thumbnail, which would still show the picture as it was
  // before the export. Maker notes and the user comment must be gone as well, whatever options
  // were used.
  for (const auto& [key, value] : out.items()) {
    EXPECT_FALSE(key.starts_with("IFD1:")) << what << ": " << key;
    EXPECT_EQ(key.find("MakerNote"), std::string::npos) << what << ": " << key;
    EXPECT_NE(key, "ExifIFD:UserComment") << what;
    if (!gps_kept) {
      EXPECT_FALSE(key.starts_with("GPS:")) << what << ": " << key;
    }
  }
  // These keys are left out of the one-to-one comparison, since the export rewrites or drops them.
  // ISO is checked against 200 above instead of against the source's own value.
  static const std::set<std::string> kChanged{
      "IFD0:Orientation",        "IFD0:ImageWidth",     "IFD0:ImageHeight", "ExifIFD:ExifImageWidth",
      "ExifIFD:ExifImageHeight", "ExifIFD:UserComment", "ExifIFD:ISO",      "ExifIFD:MakerNoteUnknownBinary"};
  std::size_t compared = 0;
  for (const auto& [key, value] : src.items()) {
    const bool kept_group = key.starts_with("IFD0:") || key.starts_with("ExifIFD:") || key.starts_with("InteropIFD:") ||
                            (gps_kept && key.starts_with("GPS:"));
    if (!kept_group || kChanged.contains(key) || key.find("MakerNote") != std::string::npos) continue;
    ++compared;
    // This stops at the first lost tag, so that the lookup on the next line is never made for a
    // key that is absent from the const object.
    ASSERT_TRUE(out.contains(key)) << what << ": " << key;
    EXPECT_EQ(out[key], value) << what << ": " << key;
  }
  // Without a lower bound the loop would also pass when it compared nothing, for instance if
  // exiftool returned a source without these groups. The bound is lower without GPS because those
  // keys are then skipped.
  EXPECT_GE(compared, gps_kept ? 20u : 14u) << what;
}

TEST_F(ExportOneFile, JpegInEveryOrientationMatchesVipsAndCarriesItsMetadata) {
  constexpr std::uint32_t kW = 240, kH = 160;
  const Bytes upright = testing::scene_rgb(kW, kH);
  // Profiles that need one, two and three APP2 chunks.
  const std::array<Bytes, 3> profiles{testing::icc_profile(), testing::icc_profile(40000), testing::icc_profile(70000)};
  // An APP2 segment holds at most 65533 bytes after its length field, and the ICC header takes 14
  // of them, which leaves 65519 for the profile. The second profile must therefore be larger than
  // 65519 and at most 131038 bytes to need exactly two chunks.
  for (std::size_t k = 0; k < 3; ++k) {
    ASSERT_GT(profiles[k].size(), k * 65519) << k;
    ASSERT_LE(profiles[k].size(), (k + 1) * 65519) << k;
  }
  for (int o = 1; o <= 8; ++o) {
    const std::string what = fmt::format("orientation {}", o);
    std::uint32_t sw = 0, sh = 0;
    // The pixels are laid out so that applying orientation o gives the upright scene back. For
    // orientations 5 to 8 the sides are swapped, so the stored picture is 160 x 240.
    const Bytes stored = testing::stored_for_orientation(upright, kW, kH, o, sw, sh);
    // The chunk count cycles with the orientation: 1 gives two chunks, 2 gives three and 3 gives
    // one. The same number picks the profile of matching size on the next line.
    const std::size_t chunks = 1 + std::size_t(o % 3);
    const Bytes& icc = profiles[chunks - 1];
    // Three chunks are written with the second one first, so the profile comes out right only if
    // the reader goes by the sequence numbers and not by the order in the file.
    const std::vector<std::size_t> order = chunks == 3 ? std::vector<std::size_t>{1, 0, 2} : std::vector<std::size_t>{};
    // Byte order alternates with the orientation, so the Exif rewriting is exercised on
    // little-endian sources for even values and on big-endian ones for odd values.
    const Bytes source = testing::jpeg_with_metadata(
        testing::jpeg_of_rgb(stored, sw, sh, 97),
        testing::source_exif({.little_endian = o % 2 == 0, .orientation = std::uint16_t(o)}), icc, chunks, order);
    const fs::path src = photos() / fmt::format("o{}.jpg", o);
    write_bytes(src, source);
    // GPS is stripped for the odd orientations and kept for the even ones, four times each.
    const bool strip = o % 2 == 1;
    auto written = export_one_file(src, jpeg_options(120, true, strip), out(), kEnv);
    ASSERT_TRUE(written) << what << ": " << written.error().display();
    EXPECT_EQ(written->filename(), fmt::format("o{}.jpg", o));
    const Bytes bytes = read_bytes(*written);
    const auto decoded = testing::read_jpeg(bytes);
    ASSERT_TRUE(decoded.ok) << what;
    // The size must be the same in all eight cases. A picture that was resized but not turned
    // would come out as 80 x 120 for orientations 5 to 8.
    ASSERT_EQ(decoded.width, 120u) << what;
    ASSERT_EQ(decoded.height, 80u) << what;
    // The profile has to come back byte for byte, however many chunks the source used and in
    // whatever order they stood.
    EXPECT_EQ(extract_jpeg_icc_profile(bytes), std::optional<Bytes>(icc)) << what;

    if (testing::have_exiftool()) {
      auto src_json = testing::exiftool_json(src);
      auto out_json = testing::exiftool_json(*written);
      ASSERT_TRUE(src_json && out_json) << what;
      expect_exif_rewritten(*src_json, *out_json, 120, 80, !strip, what);
      EXPECT_EQ(testing::exiftool_icc(*written), icc) << what;
    }
    if (testing::have_vips()) {
      const fs::path reference = dir_ / fmt::format("vips-{}.png", o);
      // vips thumbnail applies the orientation tag itself, so its output is an upright reference.
      // Size "force" makes it exactly 120 x 80, without any rounding of its own that could differ
      // by a pixel.
      ASSERT_TRUE(testing::run_program(
          "/usr/bin/vips", {"thumbnail", src.string(), reference.string(), "120", "--height", "80", "--size", "force"}))
          << what;
      auto ref = testing::read_png_rgb(reference);
      ASSERT_TRUE(ref) << what;
      ASSERT_EQ(ref->width, 120u);
      ASSERT_EQ(ref->height, 80u);
      // Exact equality is out of reach with a different resampler and JPEG loss on top. With a
      // peak of 255, 35 dB is a root mean square error of about 4.5 levels, which a wrongly turned
      // or mirrored scene would exceed by far.
      EXPECT_GE(testing::psnr(decoded.rgb, ref->rgb), 35.0) << what;
    }
  }
  // Each export must have given back what it took from the process-wide gate; a slot still held
  // here would count against later large decodes.
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

TEST_F(ExportOneFile, RawPreviewIsTurnedUprightAndTheRawsOwnExifKept) {
  constexpr std::uint32_t kW = 120, kH = 80;
  std::uint32_t sw = 0, sh = 0;
  // Orientation 6 swaps the sides, so the preview is stored as 80 x 120.
  const Bytes stored = testing::stored_for_orientation(testing::scene_rgb(kW, kH), kW, kH, 6, sw, sh);
  testing::TiffWriter t(true);
  // The preview is added without Exif of its own, so the export can learn how to turn it only from
  // the raw's orientation tag, 0x0112.
  const std::size_t preview = t.add_blob(testing::jpeg_of_rgb(stored, sw, sh));
  testing::TiffIfd ifd0;
  // This directory describes a reduced picture (0x00FE) compressed as JPEG (0x0103), with its
  // place and length in 0x0201 and 0x0202. Tag 0x8769 leads to directory 1, the Exif directory,
  // which therefore has to be the second one added.
  ifd0.entries = {t.longs(0x00FE, {1}),           t.shorts(0x0103, {6}),   t.ascii(0x010F, "RawCam"),
                  t.ascii(0x0110, "R1"),          t.shorts(0x0112, {6}),   t.blob_offset(0x0201, preview),
                  t.blob_length(0x0202, preview), t.ifd_pointer(0x8769, 1)};
  t.add_ifd(ifd0);
  // 0x8827 is the ISO speed, which must survive. 0xA002 is the picture width, 6000 for the raw,
  // which the export has to replace with the width it writes.
  t.add_ifd({{t.shorts(0x8827, {800}), t.longs(0xA002, {6000})}});
  write_bytes(photos() / "shot.nef", t.build());
  auto written = export_one_file(photos() / "shot.nef", jpeg_options(60), out(), kEnv);
  ASSERT_TRUE(written) << written.error().display();
  const auto decoded = testing::read_jpeg(read_bytes(*written));
  ASSERT_EQ(decoded.width, 60u);
  ASSERT_EQ(decoded.height, 40u);
  // The index picks the blue byte at x 15, y 10 of the 60 x 40 result, a quarter of the way in on
  // both sides. The next check takes x 45, y 30, the three-quarter point, where the scene has
  // little blue.
  EXPECT_GT(decoded.rgb[(10 * 60 + 15) * 3 + 2], 180) << "the blob stays top left";
  EXPECT_LT(decoded.rgb[(30 * 60 + 45) * 3 + 2], 80);
  if (testing::have_exiftool()) {
    auto j = testing::exiftool_json(*written);
    ASSERT_TRUE(j);
    EXPECT_FALSE(j->contains("ExifTool:Warning"));
    EXPECT_EQ(j->value("IFD0:Make", ""), "RawCam");
    EXPECT_EQ(j->value("IFD0:Orientation", 0), 1);
    EXPECT_EQ(j->value("ExifIFD:ISO", 0), 800);
    // The raw says 6000, but the tag has to describe the file just written.
    EXPECT_EQ(j->value("ExifIFD:ExifImageWidth", 0), 60);
    // The compression tag described the preview inside the raw and would be wrong for the exported
    // file.
    EXPECT_FALSE(j->contains("IFD0:Compression"));
  }
}

TEST_F(ExportOneFile, MetadataOffKeepsTheProfileOnly) {
  const Bytes icc = testing::icc_profile();
  write_bytes(photos() / "m.jpg", testing::jpeg_with_metadata(testing::jpeg_of_rgb(testing::scene_rgb(64, 48), 64, 48),
                                                              testing::source_exif({}), icc));
  auto written = export_one_file(photos() / "m.jpg", jpeg_options(0, false), out(), kEnv);
  ASSERT_TRUE(written);
  const Bytes bytes = read_bytes(*written);
  // The profile stays although metadata is off, because the pixel values take their colours from
  // it; without it, viewers would assume another colour space.
  EXPECT_EQ(extract_jpeg_icc_profile(bytes), std::optional<Bytes>(icc));
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), std::begin("Exif"), std::end("Exif") - 1), bytes.end());
}

TEST_F(ExportOneFile, CropComesBeforeTheResize) {
  constexpr std::uint32_t kW = 240, kH = 160;
  std::uint32_t sw = 0, sh = 0;
  const Bytes stored = testing::stored_for_orientation(testing::scene_rgb(kW, kH), kW, kH, 6, sw, sh);
  write_bytes(photos() / "c.jpg", testing::jpeg_with_metadata(testing::jpeg_of_rgb(stored, sw, sh),
                                                              testing::source_exif({.orientation = 6}), std::nullopt));
  // The size is set by hand because jpeg_options only offers a long edge limit, while this test
  // uses a width limit.
  records::ExportOptions o = jpeg_options(0);
  o.size = Size{records::SizeMode::maxWidth, 60};
  o.crop = std::array<float, 4>{0, 0, 0.5f, 0.5f};  // the upright top-left quarter, where the blob sits
  auto written = export_one_file(photos() / "c.jpg", o, out(), kEnv);
  ASSERT_TRUE(written) << written.error().display();
  const auto decoded = testing::read_jpeg(read_bytes(*written));
  // The size shows the order of the steps. Cropping 240 x 160 to 120 x 80 and then limiting the
  // width to 60 gives 60 x 40; resizing first would give 60 x 40 and then a crop of 30 x 20.
  ASSERT_EQ(decoded.width, 60u);
  ASSERT_EQ(decoded.height, 40u);
  // This is the pixel at x 30, y 20, which corresponds to 60, 40 in the upright scene. A crop
  // taken in stored coordinates, before turning, would show another part of the picture.
  const auto* centre = &decoded.rgb[(20 * 60 + 30) * 3];
  EXPECT_GT(centre[2], 180) << "the blob is in the middle of the cut";
  const auto* corner = &decoded.rgb[(39 * 60 + 59) * 3];
  EXPECT_LT(corner[2], 80);
}

TEST_F(ExportOneFile, PngSourcesToEveryFormat) {
  constexpr std::uint32_t kW = 90, kH = 60;
  const Bytes rgb = testing::scene_rgb(kW, kH);
  const Bytes icc = testing::icc_profile();
  // 16-bit RGB with a profile, and 8-bit RGBA with half-clear pixels.
  testing::PngSpec deep;
  deep.width = kW, deep.height = kH, deep.color_type = PNG_COLOR_TYPE_RGB, deep.bit_depth = 16;
  // Writing a byte twice widens it to 16 bits exactly, as v * 257, so 255 becomes 65535. With both
  // halves equal, the byte order of the samples makes no difference.
  for (std::uint8_t v : rgb) deep.samples.insert(deep.samples.end(), {v, v});
  deep.icc = icc;
  deep.exif = testing::source_exif({.little_endian = false});
  write_bytes(photos() / "deep.png", testing::png_bytes(deep));
  testing::PngSpec clear;
  clear.width = kW, clear.height = kH, clear.color_type = PNG_COLOR_TYPE_RGBA;
  // Half of the pixels are fully clear and the other half fully opaque. The width of 90 is even,
  // so the alternation forms columns. This source carries neither Exif nor a profile.
  for (std::size_t i = 0; i < std::size_t(kW) * kH; ++i)
    clear.samples.insert(clear.samples.end(),
                         {rgb[i * 3], rgb[i * 3 + 1], rgb[i * 3 + 2], static_cast<std::uint8_t>(i % 2 ? 255 : 0)});
  write_bytes(photos() / "clear.png", testing::png_bytes(clear));

  for (ExportFormat f : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::webp, ExportFormat::tiff}) {
    for (const char* name : {"deep.png", "clear.png"}) {
      const std::string what = fmt::format("{} to {}", name, records::kExportFormatNames[std::size_t(f)]);
      records::ExportOptions o = jpeg_options(45);
      o.format = f;
      auto written = export_one_file(photos() / name, o, out(), kEnv);
      ASSERT_TRUE(written) << what << ": " << written.error().display();
      // Without exiftool, only the success of the export is checked; the vips comparison further
      // down is skipped as well.
      if (!testing::have_exiftool()) continue;
      auto j = testing::exiftool_json(*written);
      ASSERT_TRUE(j) << what;
      EXPECT_FALSE(j->contains("ExifTool:Warning")) << what << ": " << j->value("ExifTool:Warning", "");
      const bool deep_source = std::string(name) == "deep.png";
      // Only the PNG output is compared with vips: the format is lossless, so the difference
      // measures the resize and the reduction from 16 bits and not an encoder.
      if (deep_source && f == ExportFormat::png && testing::have_vips()) {
        const fs::path reference = dir_ / "vips-deep.png";
        ASSERT_TRUE(testing::run_program("/usr/bin/vips", {"thumbnail", (photos() / name).string(), reference.string(),
                                                           "45", "--height", "30", "--size", "force"}));
        auto ours = testing::read_png_rgb(*written);
        auto ref = testing::read_png_rgb(reference);
        ASSERT_TRUE(ours && ref);
        EXPECT_GE(testing::psnr(ours->rgb, ref->rgb), 35.0) << what;
      }
      // Half of 90 x 60, read by exiftool from the file itself and not from what the export
      // reports.
      EXPECT_EQ(j->value("Composite:ImageSize", ""), "45 30") << what;
      if (deep_source) {
        EXPECT_EQ(testing::exiftool_icc(*written), icc) << what;
      }
      // TIFF output carries the colour profile, checked above, but no source Exif. For clear.png
      // nothing is expected in any format, as an Exif block must not be made up for a source that
      // has none.
      const bool exif_expected = deep_source && f != ExportFormat::tiff;
      EXPECT_EQ(j->contains("ExifIFD:ExifImageWidth"), exif_expected) << what;
      if (exif_expected) {
        EXPECT_EQ(j->value("IFD0:Orientation", 0), 1) << what;
        EXPECT_EQ(j->value("ExifIFD:ExifImageWidth", 0), 45) << what;
        EXPECT_EQ(j->value("IFD0:Make", ""), "Marlun") << what;
      }
      if (f == ExportFormat::tiff) {
        EXPECT_FALSE(j->contains("IFD0:Make")) << what;
        EXPECT_FALSE(j->contains("ExifIFD:ISO")) << what;
      }
    }
  }
}

TEST_F(ExportOneFile, AHugePngHeaderIsRefusedNotAllocated) {
  testing::PngSpec huge;
  // At four bytes per pixel, 15000 x 15000 would take 900,000,000 bytes, claimed here by a file
  // that holds no more than a header.
  huge.width = 15000, huge.height = 15000, huge.color_type = PNG_COLOR_TYPE_RGB;
  huge.header_only = true;
  write_bytes(photos() / "huge.png", testing::png_bytes(huge));
  auto written = export_one_file(photos() / "huge.png", jpeg_options(100), out(), kEnv);
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ThumbError::Kind::Decode)) << written.error().display();
  EXPECT_TRUE(names_in(out()).empty());
  // A refusal must not leave a slot of the gate taken either.
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

TEST_F(ExportOneFile, AFullDiskLeavesNoPartialFile) {
  write_bytes(photos() / "big.jpg", testing::jpeg_of_rgb(testing::scene_rgb(400, 300), 400, 300));
  // The result is declared outside the block so that the assertions run after the limit is lifted.
  // A failing ASSERT returns from the test at once and would otherwise leave the whole process
  // unable to write files past 2048 bytes.
  ThumbResult<fs::path> written = fs::path();
  {
    // Writing past the file size limit raises SIGXFSZ, whose default action ends the process. With
    // the signal ignored, the write fails with an error instead, which is how the export would see
    // a full disk.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // may raise the soft limit again afterwards.
    rlimit lower = old;
    lower.rlim_cur = 2048;
    ::setrlimit(RLIMIT_FSIZE, &lower);
    written = export_one_file(photos() / "big.jpg", jpeg_options(0), out(), kEnv);
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, old_handler);
  }
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().is(ThumbError::Kind::Io)) << written.error().display();
  // A write that fails midway must leave nothing behind, neither the final name nor a temporary
  // one.
  EXPECT_TRUE(names_in(out()).empty());
}

TEST_F(ExportOneFile, JpegsDecodeOnlyAsLargeAsTheTargetNeeds) {
  // A large flat picture keeps the file small and quick to decode while its sides stay long enough
  // for several reduction steps.
  const Bytes flat = testing::flat_jpeg(6000, 4000, {90, 120, 200, 0});
  write_bytes(photos() / "big.jpg", flat);
  write_bytes(photos() / "big6.jpg",
              testing::jpeg_with_metadata(flat, testing::source_exif({.orientation = 6}), std::nullopt));
  struct Case {
    const char* file;
    std::uint32_t px;
    std::optional<records::SizeMode> mode;
    std::uint32_t w, h;  // as decoded and turned
  };
  // The decode may shrink by 1/2, 1/4 or 1/8 but not below what the target needs. For 1000, 1/4
  // gives 1500 while 1/8 would give 750. The hint of 1502 just misses the 1500 of 1/4, so 1/2 is
  // used. A target of 750 is met exactly by 1/8. With minWidth the picture is decoded in full.
  const std::vector<Case> cases{
      {"big.jpg", 1000, records::SizeMode::maxLongEdge, 1500, 1000},
      {"big6.jpg", 1000, records::SizeMode::maxWidth, 2000, 3000},  // hint 1502 from the upright 4000 x 6000
      {"big.jpg", 750, records::SizeMode::maxLongEdge, 750, 500},
      {"big.jpg", 100, records::SizeMode::minWidth, 6000, 4000},
  };
  for (const auto& c : cases) {
    auto decoded = decode_for_export(photos() / c.file, MediaKind::Jpeg, c.px, c.mode, kEnv);
    ASSERT_TRUE(decoded) << c.file << " " << c.px;
    EXPECT_EQ(decoded->image.width, c.w) << c.file << " " << c.px;
    EXPECT_EQ(decoded->image.height, c.h) << c.file << " " << c.px;
    // The compressed source comes back along with the picture, and in full even when the pixels
    // were decoded at a reduced size.
    ASSERT_TRUE(decoded->jpeg);
    EXPECT_EQ(decoded->jpeg->size(), fs::file_size(photos() / c.file));
  }
  auto written = export_one_file(photos() / "big.jpg", jpeg_options(1000), out(), kEnv);
  ASSERT_TRUE(written);
  const auto decoded = testing::read_jpeg(read_bytes(*written));
  EXPECT_EQ(decoded.width, 1000u);
  // 4000 * 1000 / 6000 is 666.67, which rounds up to 667. The picture decoded at 1500 x 1000 leads
  // to the same number, so the reduced decode does not change the size of the output.
  EXPECT_EQ(decoded.height, 667u);
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

// The shared corpus (skipped when absent): the grid's thumbnails, the viewer's
// previews and the export's pictures of HEIF stills and of a DNG the fast path
// declines, all upright; a DNG whose data the file itself contradicts keeps
// its answers.
TEST(PlatformDecoderCorpus, GridViewerAndExportShowThem) {
  // The variable overrides the place of the corpus; without it, a folder beside the source tree is
  // tried, and the test is skipped if that is not there.
  const char* env = std::getenv("MARLUN_CORPUS");
  const std::optional<fs::path> dir =
      env != nullptr ? fs::path(env) : fs::path(MARLUN_SOURCE_DIR) / ".." / "shared" / "corpus";
  if (!fs::is_directory(*dir)) GTEST_SKIP() << "no corpus";
  const DecodeEnv one_thread{nullptr, 1};
  // Thumbnails fit their long side to 256 and round the other: 867 x 578 gives 256 x 170.67, so
  // 171. The 120 x 120 picture stays as it is, since small pictures are not enlarged.
  const struct {
    const char* rel;
    std::uint32_t thumb_w, thumb_h, full_w, full_h;
  } cases[] = {
      {"raw/colorchart.dng", 256, 171, 867, 578},      {"heif/IMG_8565.HEIC", 192, 256, 3024, 4032},
      {"heif/IMG_3589.HEIC", 256, 192, 4032, 3024},    {"heif/Canon.HIF", 256, 171, 2400, 1600},
      {"heif/Sony.HIF", 256, 171, 8640, 5760},         {"heif/Stonehenge.heic", 256, 171, 300, 200},
      {"heif/avif_exif_xmp.avif", 120, 120, 120, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    const fs::path file = *dir / c.rel;
    auto thumb = render_preview_image(file, 256, RenderMode::Thumbnail, one_thread);
    ASSERT_TRUE(thumb) << thumb.error().display();
    EXPECT_EQ(thumb->width, c.thumb_w);
    EXPECT_EQ(thumb->height, c.thumb_h);
    auto preview = render_preview_image(file, 1024, RenderMode::Preview, one_thread);
    ASSERT_TRUE(preview) << preview.error().display();
    // Only the upper bound is checked, because some of these pictures are smaller than 1024 to
    // begin with.
    EXPECT_LE(std::max(preview->width, preview->height), 1024u);
    // A target of 0 without a size mode asks for the full size, so the numbers are those of the
    // upright picture itself.
    auto picture = decode_for_export(file, media_kind_of_path(file.native()), 0, std::nullopt, one_thread);
    ASSERT_TRUE(picture) << picture.error().display();
    EXPECT_EQ(picture->image.width, c.full_w);
    EXPECT_EQ(picture->image.height, c.full_h);
  }
  // The two routes answer differently for this file: the thumbnail reports that there is no
  // embedded preview, the export that it needs another decoder. Both texts are pinned, so a change
  // in either route shows here.
  const fs::path stripped = *dir / "raw/DNG.dng";
  auto thumb = render_preview_image(stripped, 256, RenderMode::Thumbnail, one_thread);
  ASSERT_FALSE(thumb);
  EXPECT_EQ(thumb.error().display(), "no embedded preview");
  auto picture = decode_for_export(stripped, MediaKind::Raw, 0, std::nullopt, one_thread);
  ASSERT_FALSE(picture);
  EXPECT_EQ(picture.error().display(), "unsupported: export: this format needs the OS decoder");
}

TEST_F(ExportOneFile, WebCopiesDecodeThroughTheExportDecoder) {
  std::uint32_t sw = 0, sh = 0;
  const Bytes stored = testing::stored_for_orientation(testing::scene_rgb(200, 100), 200, 100, 8, sw, sh);
  const Bytes icc = testing::icc_profile();
  write_bytes(photos() / "w.jpg", testing::jpeg_with_metadata(testing::jpeg_of_rgb(stored, sw, sh),
                                                              testing::source_exif({.orientation = 8}), icc));
  const ExportServices services = web_copy_export_services(kEnv);
  // The services are callable members that can be empty, so they are checked before the first call
  // goes through one.
  ASSERT_TRUE(services.decode_for_export && services.apply_watermark);
  auto got = services.decode_for_export(photos() / "w.jpg", MediaKind::Jpeg, 50, SizeMode::MaxLongEdge);
  ASSERT_TRUE(got) << got.error().display();
  // Scaled at decode time only as far as 50 on the long side allows, and upright.
  EXPECT_EQ(got->image.width, 50u);
  EXPECT_EQ(got->image.height, 25u);
  EXPECT_EQ(got->icc_profile, std::optional<Bytes>(icc));
  // HEIF stills come from the platform's decoder, upright and scaled by the export itself.
  testing::HeifSpec turned;
  turned.orientation = 6;
  write_bytes(photos() / "t.heic", testing::write_heif(turned));
  auto heic = services.decode_for_export(photos() / "t.heic", MediaKind::Heif, 50, SizeMode::MaxWidth);
  ASSERT_TRUE(heic) << heic.error().display();
  // Orientation 6 makes the picture 48 wide and 64 high. The limit applies to the width, and 48 is
  // already below 50, so nothing is shrunk; a long edge limit would have been exceeded.
  EXPECT_EQ(heic->image.width, 48u);
  EXPECT_EQ(heic->image.height, 64u);
  write_bytes(photos() / "junk.heic", Bytes(100, 2));
  auto junk = services.decode_for_export(photos() / "junk.heic", MediaKind::Heif, 50, SizeMode::MaxWidth);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().display(), "unsupported: export: this format needs the OS decoder");
  // A file that is absent must give an io error and not the "needs the OS decoder" answer of the
  // junk file, so a caller can tell the two apart.
  auto missing = services.decode_for_export(photos() / "none.heic", MediaKind::Heif, 50, SizeMode::MaxWidth);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ThumbError::Kind::Io)) << missing.error().display();
}

// A JPEG cut short decodes half grey with a warning; an export of it must
// fail that file rather than write the grey picture as if whole (the
// general codecs, the fallback of a failed JPEG decode, would read the same
// cut stream). A copy of the original stays a byte copy of what is there,
// and the web copies keep the picture, as the thumbnails do.
TEST_F(ExportOneFile, AJpegCutShortFailsItsFileAndLeavesNothing) {
  const Bytes whole = testing::jpeg_of_rgb(testing::scene_rgb(96, 64), 96, 64);
  // The first half keeps the headers and the start of the scan, so the decoder begins normally and
  // runs out of data only partway through the picture.
  const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() / 2));
  write_bytes(photos() / "cut.jpg", cut);
  for (ExportFormat format : {ExportFormat::jpeg, ExportFormat::png, ExportFormat::webp, ExportFormat::tiff}) {
    records::ExportOptions o = jpeg_options(0);
    o.format = format;
    auto written = export_one_file(photos() / "cut.jpg", o, out(), kEnv);
    ASSERT_FALSE(written) << static_cast<int>(format);
    EXPECT_EQ(written.error().display(), "decode: jpeg: Premature end of JPEG file");
  }
  {
    // A target of 20 lets the 96 wide picture be decoded at a reduced size, so this covers the
    // scaled decode, which has to refuse the cut stream just as the full one does.
    auto written = export_one_file(photos() / "cut.jpg", jpeg_options(20), out(), kEnv);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().display(), "decode: jpeg: Premature end of JPEG file");
  }
  // This has to come before the byte copy below, which rightly puts a file into the same folder.
  EXPECT_TRUE(names_in(out()).empty());
  auto copied = export_one_file(photos() / "cut.jpg", original_options(), out(), kEnv);
  ASSERT_TRUE(copied) << copied.error().display();
  EXPECT_EQ(read_bytes(*copied), cut);
  auto web = web_copy_export_services(kEnv).decode_for_export(photos() / "cut.jpg", MediaKind::Jpeg, 50,
                                                              SizeMode::MaxLongEdge);
  ASSERT_TRUE(web) << web.error().display();
  // Half of 96 would be 48, below the requested 50, so the picture comes back at its full width.
  EXPECT_EQ(web->image.width, 96u);
}

TEST_F(ExportOneFile, ARawWhosePreviewIsCutShortFails) {
  const Bytes whole = testing::jpeg_of_rgb(testing::scene_rgb(120, 80), 120, 80);
  testing::TiffWriter t(true);
  // Only the JPEG stream is cut. The length tag below is taken from the shortened blob, so the
  // raw's own structure is consistent and the failure can come only from decoding the preview.
  const std::size_t preview = t.add_blob(Bytes(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 2 / 3)));
  testing::TiffIfd ifd0;
  ifd0.entries = {t.longs(0x00FE, {1}), t.shorts(0x0103, {6}), t.ascii(0x010F, "RawCam"),
                  t.blob_offset(0x0201, preview), t.blob_length(0x0202, preview)};
  t.add_ifd(ifd0);
  write_bytes(photos() / "shot.nef", t.build());
  auto written = export_one_file(photos() / "shot.nef", jpeg_options(60), out(), kEnv);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "decode: jpeg: Premature end of JPEG file");
  EXPECT_TRUE(names_in(out()).empty());
}

}  // namespace
}  // namespace marlun::decode

namespace marlun::decode {
namespace {

// The table the export dialog's preview is tested against too: the preview lays the mark out by
// the same numbers, so what the written file cuts off, the preview cuts off.
TEST_F(ExportOneFile, TheWrittenWatermarkHasTheSizeAndPlaceOfTheSharedTable) {
  std::ifstream in(fs::path(MARLUN_SOURCE_DIR) / "tests/shared/export-watermark-cases.json");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json table = nlohmann::json::parse(text.str());
  // An empty table would let the loop pass without checking anything. A table that cannot be read
  // does not get this far, because parsing empty text throws.
  ASSERT_FALSE(table["cases"].empty());
  int n = 0;
  for (const auto& c : table["cases"]) {
    const auto w = c["picture"][0].get<std::uint32_t>(), h = c["picture"][1].get<std::uint32_t>();
    const std::string what =
        fmt::format("{} on {}x{} at {}", c["text"].get<std::string>(), w, h, c["pos"].get<std::string>());
    Watermark mark;
    mark.text = c["text"].get<std::string>();
    const auto& names = records::kWatermarkPosNames;
    // The position is found by name and its index is cast to the enum, so the names must stand in
    // the same order as the enum's values.
    const auto pos = std::find(names.begin(), names.end(), c["pos"].get<std::string>());
    ASSERT_NE(pos, names.end()) << what;
    mark.pos = records::WatermarkPos(pos - names.begin());
    // Full opacity, matching the 1.0f passed to blend_overlay when the expected picture is built
    // below; the two have to change together.
    mark.opacity = 1.0f;
    mark.scale = c["scale"].get<float>();
    mark.margin = c["margin"].get<float>();
    mark.color = {255, 255, 255};

    // Size, margin, overlay and place are checked one after the other, each fed by the one before,
    // so a failure names the first step that departs from the table.
    const float size = watermark_size_px(w, h, mark.scale);
    EXPECT_EQ(size, c["fontPx"].get<float>()) << what;
    const std::int64_t m = watermark_margin_px(w, h, mark.margin);
    EXPECT_EQ(m, c["marginPx"].get<std::int64_t>()) << what;
    auto overlay = render_watermark_text(*mark.text, size, mark.color);
    ASSERT_TRUE(overlay) << what;
    EXPECT_EQ(overlay->width, c["overlay"][0].get<std::uint32_t>()) << what;
    EXPECT_EQ(overlay->height, c["overlay"][1].get<std::uint32_t>()) << what;
    // The result is a list of places, while the table gives a single one, so a position that puts
    // down several marks would fail here.
    const auto places = watermark_places(w, h, overlay->width, overlay->height, mark.pos, m);
    const std::vector<OverlayPlace> at{{c["at"][0].get<std::int64_t>(), c["at"][1].get<std::int64_t>()}};
    EXPECT_EQ(places, at) << what;

    // A grey picture written as PNG: every pixel of the file is the grey with the overlay blended
    // at the table's place, and nothing else changed.
    testing::PngSpec grey;
    grey.width = w, grey.height = h, grey.color_type = PNG_COLOR_TYPE_RGB;
    grey.samples.assign(std::size_t(w) * h * 3, 60);
    // The counter gives every case its own file name, so sources are not overwritten and outputs
    // do not collide.
    const std::string name = fmt::format("case{}.png", n++);
    write_bytes(photos() / name, testing::png_bytes(grey));
    records::ExportOptions o;
    // PNG is lossless, which is what allows the comparison below to demand equal bytes.
    o.format = ExportFormat::png;
    o.keep_metadata = false;
    o.watermark = mark;
    auto written = export_one_file(photos() / name, o, out(), kEnv);
    ASSERT_TRUE(written) << what << ": " << written.error().display();
    auto got = testing::read_png_rgb(*written);
    ASSERT_TRUE(got) << what;
    ASSERT_EQ(got->width, w) << what;
    ASSERT_EQ(got->height, h) << what;
    Rgba8Image expected = Rgba8Image::unfilled(w, h);
    // The image starts with unset pixels, so all four bytes are written here, including an alpha
    // of 255 for an opaque background.
    for (std::size_t i = 0; i < expected.pixels.size(); i += 4) {
      expected.pixels[i] = expected.pixels[i + 1] = expected.pixels[i + 2] = 60;
      expected.pixels[i + 3] = 255;
    }
    blend_overlay(expected, *overlay, at[0].x, at[0].y, 1.0f);
    // Differences are summed and asserted once, which keeps a misplaced mark from printing a
    // failure for every pixel. The second count guards against a mark that is invisible or off the
    // picture, where plain grey would match plain grey.
    std::size_t differing = 0, marked = 0;
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p) {
      // One channel is enough to see the mark, because white over grey changes red, green and blue
      // alike.
      marked += expected.pixels[p * 4] != 60;
      // The file is read back with three bytes per pixel while the expected picture has four,
      // hence the different strides.
      for (int k = 0; k < 3; ++k) differing += got->rgb[p * 3 + k] != expected.pixels[p * 4 + k];
    }
    EXPECT_EQ(differing, 0u) << what;
    EXPECT_GT(marked, 0u) << what;
  }
}

// A full-size decode's picture keeps the decode's slot, counting itself,
// through the steps of the export, and gives it back once freed; a picture
// decoded small holds none.
TEST_F(ExportOneFile, AFullSizePictureKeepsItsDecodesSlotUntilItIsFreed) {
  constexpr std::uint32_t w = 2400, h = 1800;
  const Bytes jpeg = testing::jpeg_of_rgb(testing::scene_rgb(w, h), w, h, 90);
  write_bytes(photos() / "big.jpg", jpeg);
  const std::uint64_t rgba = std::uint64_t{w} * h * 4;
  // 2400 x 1800 at four bytes is 17,280,000 bytes. It has to exceed the gate's threshold, or the
  // decode would take no slot and the rest of the test would mean nothing.
  ASSERT_GT(rgba, kLargeDecodeBytes);
  // The gate is shared by the whole process, so the counts below are meaningful only if it starts
  // out empty.
  ASSERT_EQ(large_decode_gate().held(), 0u);
  {
    // The block limits the lifetime of the pictures, so everything they hold is released before
    // the second decode.
    auto full = decode_for_export(photos() / "big.jpg", MediaKind::Jpeg, 0, std::nullopt, kEnv);
    ASSERT_TRUE(full) << full.error().display();
    EXPECT_EQ(large_decode_gate().held(), 1u);
    EXPECT_EQ(large_decode_gate().figures().bytes, rgba);
    // Enlarged, the copy is counted with it while both live, then alone.
    auto bigger = resize_for_export(std::move(full->image), 3000, records::SizeMode::maxLongEdge);
    ASSERT_TRUE(bigger) << bigger.error().display();
    // The enlarged copy takes over the existing slot instead of asking for a second one. The byte
    // figure moves to the 3000 x 2250 picture, 27,000,000 bytes, once the smaller source is freed.
    EXPECT_EQ(large_decode_gate().held(), 1u);
    EXPECT_EQ(large_decode_gate().figures().bytes, bigger->pixels.size());
    // Made small, it lets the slot go.
    auto small = resize_for_export(std::move(*bigger), 800, records::SizeMode::maxLongEdge);
    ASSERT_TRUE(small);
    // At 800 x 600 the picture is 1,920,000 bytes and no longer holds a slot, although full and
    // bigger are still in scope: their images were moved from.
    EXPECT_EQ(large_decode_gate().held(), 0u);
  }
  // 600 is exactly a quarter of 2400, so the JPEG can be decoded straight to the size asked for,
  // and the full-size pixels never exist.
  auto shrunk = decode_for_export(photos() / "big.jpg", MediaKind::Jpeg, 600, records::SizeMode::maxLongEdge, kEnv);
  ASSERT_TRUE(shrunk);
  EXPECT_FALSE(shrunk->image.hold.holds_slot());
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

}  // namespace
}  // namespace marlun::decode
