/*
 * Renders files as thumbnails, previews or bare pixels and checks the sizes, bytes, colours, error
 * texts and debug events that come out. The helpers before the tests build fixtures byte by byte,
 * among them JPEGs that can be listed but not decoded, which push a render on to its next
 * fallback. Tests write these to a temporary directory and call render_preview_image or
 * decode_rgb_for_analysis on the path. Where exact bytes matter, a reference helper repeats the
 * decode, resize, turn and encode on the whole picture for comparison. Events replaces the
 * diagnostics receiver while it lives, so it has to be created before the render it watches.
 */
#include "decode/thumbs/render_preview.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "core/base/diag.hpp"
#include "core/base/threads.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/io/orientation.hpp"
#include "decode/io/resize_fit.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "decode/psd/psd_composite.hpp"
#include "tests/support/ciff_writer.hpp"
#include "tests/support/corpus_dir.hpp"
#include "tests/support/heif_writer.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/temp_dir.hpp"

// x265, the HEVC encoder behind the HEIC fixtures, keeps a few buffers for good.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

namespace marlun::decode {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::flat_jpeg;

using marlun::testing::write_bytes;

// The second field is the number of processors. No Threads object is handed over, so the tests
// that compare thread counts build their own environment.
const DecodeEnv kOneThread{nullptr, 1};

// The big-endian length counts its own two bytes but not the marker: 6 bytes of data are stored
// with length 8. The field has 16 bits, so data may be at most 65533 bytes.
Bytes segment(std::uint8_t marker, const Bytes& data) {
  Bytes out{0xFF, marker};
  testing::put_u16(out, static_cast<std::uint32_t>(data.size() + 2), false);
  testing::append(out, data);
  return out;
}

// A marker stream with a frame header and a scan of filler: listed as an
// embedded JPEG, not decodable.
Bytes frame_only_jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t components = 3) {
  Bytes out{0xFF, 0xD8};
  // The frame header holds the sample precision, then height before width, then the component
  // count. Three bytes follow for each component: an id counted from 1, sampling 1 × 1 and
  // quantisation table 0.
  Bytes sof{8};
  testing::put_u16(sof, h, false);
  testing::put_u16(sof, w, false);
  sof.push_back(components);
  for (std::uint8_t c = 0; c < components; ++c) sof.insert(sof.end(), {std::uint8_t(c + 1), 0x11, 0});
  testing::append(out, segment(0xC0, sof));
  // The scan header names the same component ids as the frame, then the full coefficient range 0
  // to 63. No quantisation or Huffman tables are written anywhere, so the scan has nothing to be
  // decoded with.
  Bytes sos{components};
  for (std::uint8_t c = 0; c < components; ++c) sos.insert(sos.end(), {std::uint8_t(c + 1), 0});
  sos.insert(sos.end(), {0, 63, 0});
  testing::append(out, segment(0xDA, sos));
  // The filler must not contain 0xFF, or a marker walk could take part of it for a marker and stop
  // before the end marker.
  out.insert(out.end(), 16, 0x55);
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

// An 8-bit RGB Photoshop file with a raw merged image of the given planes.
Bytes psd_file(std::uint32_t w, std::uint32_t h, const std::vector<Bytes>& planes) {
  Bytes out;
  testing::append(out, "8BPS");
  testing::put_u16(out, 1, false);
  // Six reserved zero bytes end the fixed part of the signature; then come the channel count,
  // height before width, the bit depth, and colour mode 3 for RGB.
  out.insert(out.end(), 6, 0);
  testing::put_u16(out, 3, false);
  testing::put_u32(out, h, false);
  testing::put_u32(out, w, false);
  testing::put_u16(out, 8, false);
  testing::put_u16(out, 3, false);
  // Colour mode data, image resources and layers are each present as a zero length, so the merged
  // image follows at once. Its leading 0 means uncompressed.
  for (int section = 0; section < 3; ++section) testing::put_u32(out, 0, false);
  testing::put_u16(out, 0, false);
  // Planes are stored one after another without padding, so each needs w × h bytes. With no planes
  // the file ends right after the compression field.
  for (const auto& p : planes) testing::append(out, p);
  return out;
}

// The debug events emitted while it lives, as "message|offset" or "message".
class Events {
 public:
  // The receiver captures this, so the object must stay where it is while installed; the mutex
  // member already rules out copies and moves.
  Events() {
    old_ = diag::set_receiver([this](const diag::Line& line) {
      if (line.level != diag::Level::Debug) return;
      // Lines may be emitted by worker threads while the test thread reads, so both sides take the
      // lock.
      std::lock_guard lock(mutex_);
      lines_.push_back(diag::said(line));
    });
  }
  // The old receiver goes back in the destructor body, before the members are destroyed; later and
  // a line could still be appended to a dead vector.
  ~Events() { diag::set_receiver(std::move(old_)); }
  // Returns a copy made under the lock, so a caller can walk it while more events arrive.
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The offsets of the "embedded jpeg failed" events, in order.
  std::vector<std::uint64_t> failed_offsets() {
    std::vector<std::uint64_t> out;
    for (const auto& l : lines())
      if (l.starts_with("embedded jpeg failed, trying next")) {
        // The searched text is 8 characters long, so the number starts at + 8; stoull stops at the
        // first character that is no digit and ignores what follows.
        const auto at = l.find(" offset=");
        out.push_back(std::stoull(l.substr(at + 8)));
      }
    return out;
  }

 private:
  diag::Receiver old_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A complete little TIFF with one directory holding only tag 274, the orientation, which is the
// form EXIF data takes inside a JPEG.
Bytes exif_orientation(std::uint16_t orientation) {
  testing::TiffWriter w;
  w.add_ifd({{w.shorts(274, {orientation})}});
  return w.build();
}

// Puts an EXIF segment straight after the two-byte start marker and leaves the rest as it was. The
// pixels are not turned, only the tag says they should be shown so.
Bytes with_orientation(const Bytes& jpeg, std::uint16_t orientation) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  // The length 6 is given because the two zero bytes belong to the identifier; without it the text
  // would end at the first zero.
  Bytes app1 = testing::bytes_of(std::string_view("Exif\0\0", 6));
  testing::append(app1, exif_orientation(orientation));
  testing::append(out, segment(0xE1, app1));
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// The reference decode for output JPEGs: full size, without the fast modes. A failure yields an
// empty image, so the size checks that follow fail too instead of reading a missing value.
Rgba8Image decode_full(const std::vector<std::uint8_t>& jpeg) {
  auto img = decode_jpeg_scaled(jpeg, kJpegFullSize, 1, false, false);
  EXPECT_TRUE(img) << img.error().display();
  return img ? std::move(*img) : Rgba8Image{};
}

// The frame header's size fields rewritten: the data then covers only a corner.
Bytes claim_size(Bytes jpeg, std::uint16_t w, std::uint16_t h) {
  // Marker, length and precision take 5 bytes, so height sits at i + 5 and width at i + 7, high
  // byte first: 10000 becomes 0x27, 0x10. The bound i + 9 keeps the last write, at i + 8, inside
  // the data. Only baseline frames (0xC0) are found.
  for (std::size_t i = 2; i + 9 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
      jpeg[i + 5] = std::uint8_t(h >> 8);
      jpeg[i + 6] = std::uint8_t(h);
      jpeg[i + 7] = std::uint8_t(w >> 8);
      jpeg[i + 8] = std::uint8_t(w);
      return jpeg;
    }
  ADD_FAILURE() << "no frame header";
  return jpeg;
}

// A JPEG whose frame header is listed but whose data never starts.
Bytes undecodable(std::uint32_t w, std::uint32_t h) {
  Bytes b = frame_only_jpeg(w, h);
  for (std::size_t i = 2; i + 1 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xDA) {
      // Cuts the stream at the scan marker and closes it with an end marker, so the size can still
      // be read from the frame header but there is no scan.
      b.resize(i);
      b.insert(b.end(), {0xFF, 0xD9});
      break;
    }
  return b;
}

// A TIFF-based raw whose IFD chain points at each JPEG through 513/514.
Bytes raw_with_previews(const std::vector<Bytes>& jpegs, std::uint16_t orientation) {
  testing::TiffWriter w;
  for (std::size_t i = 0; i < jpegs.size(); ++i) {
    // The writer decides where the blob lands; the two entries made from its index receive the
    // offset and the length when the file is built.
    const std::size_t blob = w.add_blob(jpegs[i]);
    testing::TiffIfd ifd{{w.blob_offset(513, blob), w.blob_length(514, blob)}};
    // TIFF wants the entries of a directory in ascending tag order, so 274 goes in front of 513
    // and 514. Only the first directory carries the orientation.
    if (i == 0) ifd.entries.insert(ifd.entries.begin(), w.shorts(274, {orientation}));
    // Links are directory indexes: three JPEGs give the chain 0, 1, 2, and the last directory
    // keeps its default and ends the chain.
    if (i + 1 < jpegs.size()) ifd.next = i + 1;
    w.add_ifd(ifd);
  }
  // Without JPEGs a single directory remains that states 64 × 48 but points at no image data.
  if (jpegs.empty()) w.add_ifd({{w.shorts(274, {orientation}), w.longs(256, {64}), w.longs(257, {48})}});
  return w.build();
}

// ---- dispatch by kind ----

TEST(RenderPreview, ZeroSideFailsForEveryKindBeforeOpening) {
  for (const char* name :
       {"a.jpg", "a.nef", "a.png", "a.heic", "a.pdf", "a.mov", "a.wav", "a.ttf", "a.psd", "a.exr", "a.xyz", "noext"})
    for (RenderMode mode : {RenderMode::Thumbnail, RenderMode::Preview, RenderMode::Pixels}) {
      // None of these files exists, so getting this error and not an I/O error shows that the side
      // is checked first. The unknown extensions show that it also comes before the choice by
      // kind.
      auto got = render_preview_image(fs::path("/nonexistent") / name, 0, mode, kOneThread);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().display(), "decode: max_side must be > 0") << name;
    }
}

// The paths do not exist, so the answer can come only from the extension, whose case does not
// matter: a.MOV is treated as a.mp4 is.
TEST(RenderPreview, KindsWithNoPictureOfTheirOwnHere) {
  const std::vector<std::pair<const char*, const char*>> cases{
      {"a.pdf", "unsupported: PDF needs macOS for now"},
      {"a.MOV", "unsupported: video thumbnails need macOS for now"},
      {"a.mp4", "unsupported: video thumbnails need macOS for now"},
      {"a.xyz", "unsupported: unknown file type"},
      {"README", "unsupported: unknown file type"},
  };
  for (const auto& [name, error] : cases) {
    auto got = render_preview_image(fs::path("/nonexistent") / name, 256, RenderMode::Thumbnail, kOneThread);
    ASSERT_FALSE(got) << name;
    EXPECT_EQ(got.error().display(), error) << name;
  }
  EXPECT_EQ(os_decode_image("/x.psd", MediaKind::Psd).error().display(), "unsupported: Psd needs the OS decoder");
  // The counterpart: kinds that can be rendered here go on to open the file, and fail with an I/O
  // error because it is absent.
  for (const char* name : {"a.jpg", "a.nef", "a.png", "a.heic", "a.HIF", "a.avif"})
    EXPECT_TRUE(render_preview_image(fs::path("/nonexistent") / name, 256, RenderMode::Thumbnail, kOneThread)
                    .error()
                    .is(ThumbError::Kind::Io))
        << name;
}

// ---- JPEG files ----

TEST(RenderPreview, SmallUprightJpegIsTheFileItselfTurnedOneIsReencoded) {
  testing::TempDir dir;
  const Bytes plain = testing::encode_jpeg({.width = 200, .height = 150});
  write_bytes(dir / "plain.jpg", plain);
  write_bytes(dir / "turned.jpg", with_orientation(plain, 6));

  for (RenderMode mode : {RenderMode::Thumbnail, RenderMode::Preview}) {
    auto got = render_preview_image(dir / "plain.jpg", 256, mode, kOneThread);
    ASSERT_TRUE(got) << got.error().display();
    // Byte equality shows the file was passed through: 200 × 150 already fits in 256 and needs no
    // turn. A fresh encode would lose quality for nothing.
    EXPECT_EQ(got->jpeg, plain);
    EXPECT_TRUE(got->is_source_file);
    EXPECT_EQ(got->width, 200u);
    EXPECT_EQ(got->height, 150u);
  }

  auto turned = render_preview_image(dir / "turned.jpg", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(turned) << turned.error().display();
  EXPECT_FALSE(turned->is_source_file);
  // Orientation 6 is a quarter turn, so the sides swap. A caller reading only the pixels would
  // show the stored file lying on its side, which is why it is encoded again upright.
  EXPECT_EQ(turned->width, 150u);
  EXPECT_EQ(turned->height, 200u);
  const Rgba8Image back = decode_full(turned->jpeg);
  EXPECT_EQ(back.width, 150u);
  EXPECT_EQ(back.height, 200u);

  // Pixels are always decoded, never handed through.
  auto pixels = render_preview_image(dir / "plain.jpg", 256, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(pixels);
  EXPECT_TRUE(pixels->jpeg.empty());
  ASSERT_TRUE(pixels->pixels);
  EXPECT_EQ(pixels->pixels->width, 200u);
  EXPECT_EQ(pixels->pixels->height, 150u);
  EXPECT_FALSE(pixels->is_source_file);
}

TEST(RenderPreview, LargerJpegIsScaledInTheDctThenShrunk) {
  testing::TempDir dir;
  write_bytes(dir / "big.jpg", testing::encode_jpeg({.width = 1600, .height = 1200}));
  auto thumb = render_preview_image(dir / "big.jpg", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(thumb) << thumb.error().display();
  // The decoder's 400 × 300 is still too large for a thumbnail, so a resize brings it to 256 ×
  // 192. At 1/8 it would be 200 wide, below the side asked, and would have to be enlarged.
  EXPECT_EQ(thumb->width, 256u);
  EXPECT_EQ(thumb->height, 192u);
  EXPECT_EQ(decode_full(thumb->jpeg).width, 256u);
  // Pixels keep the decoder's size: 1/4 is the coarsest scale still 256 wide.
  auto pixels = render_preview_image(dir / "big.jpg", 256, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(pixels);
  EXPECT_EQ(pixels->width, 400u);
  EXPECT_EQ(pixels->height, 300u);
}

// What a thumbnail was before it was made a band at a time: the whole fast
// decode, the Hamming resize, the orientation, the quality-80 encode.
std::vector<std::uint8_t> thumbnail_decoded_whole(const Bytes& jpeg, std::uint32_t side, std::uint16_t orientation) {
  // The JPEG passed in carries no orientation tag; the turn is given separately and applied after
  // the resize, so the resize filter runs along the stored rows and columns.
  auto image = decode_jpeg_scaled(jpeg, side, std::nullopt, true, true);
  EXPECT_TRUE(image) << image.error().display();
  if (!image) return {};
  auto fitted = resize_rgba_to_fit(std::move(*image), side);
  EXPECT_TRUE(fitted);
  auto encoded = encode_jpeg_rgba(apply_exif_orientation(std::move(*fitted), orientation), 80);
  EXPECT_TRUE(encoded);
  return encoded ? *encoded : std::vector<std::uint8_t>{};
}

TEST(RenderPreview, ThumbnailsAreTheBytesOfTheWholeDecode) {
  testing::TempDir dir;
  const Bytes camera = testing::encode_jpeg({.width = 3000, .height = 2000, .quality = 92});
  // Two thirds of the bytes: the header is whole but the scan breaks off. Such a file must still
  // give a thumbnail, with the same bytes as the whole decode gives.
  const Bytes cut(camera.begin(), camera.begin() + std::ptrdiff_t(camera.size() * 2 / 3));
  struct Case {
    const char* name;
    Bytes jpeg;
    std::uint32_t side;
    std::uint16_t orientation;
  } cases[] = {
      {"half scale, near 1", camera, 1280, 1},  // 1500x1000 -> 1280x853
      {"eighth, strong", camera, 240, 1},       // 375x250 -> 240x160
      {"no resize left", camera, 750, 1},       // exactly 1/4
      {"grey, 4:4:4", testing::encode_jpeg({.width = 999, .height = 1001, .components = 1}), 300, 1},
      {"progressive", testing::encode_jpeg({.width = 1203, .height = 805, .progressive = true}), 512, 1},
      {"cut short", cut, 1024, 1},
      {"turned", camera, 1024, 6},
      {"turned the other way, small", camera, 240, 8},
      {"upside down, no resize left", camera, 750, 3},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".jpg");
    // The case keeps the untagged JPEG for the reference helper; the file on disk gets the tag
    // only when there is a turn to make.
    write_bytes(path, c.orientation < 2 ? c.jpeg : with_orientation(c.jpeg, c.orientation));
    for (unsigned processors : {1u, 4u}) {
      // Declared before the call so that it outlives the environment pointing at it, and new for
      // each run so that no run depends on the one before.
      Threads threads;
      auto got =
          render_preview_image(path, c.side, RenderMode::Thumbnail, DecodeEnv{nullptr, processors, nullptr, &threads});
      ASSERT_TRUE(got) << c.name << ": " << got.error().display();
      EXPECT_TRUE(got->jpeg == thumbnail_decoded_whole(c.jpeg, c.side, c.orientation)) << c.name;
      const Rgba8Image back = decode_full(got->jpeg);
      EXPECT_EQ(got->width, back.width) << c.name;
      EXPECT_EQ(got->height, back.height) << c.name;
      // Each source is larger than its side, so the longer edge must land on it exactly. A quarter
      // turn swaps the edges but leaves the maximum alone.
      EXPECT_EQ(std::max(back.width, back.height), c.side) << c.name;
      EXPECT_FALSE(got->is_source_file);
    }
  }
}

// A camera JPEG: EXIF with its orientation, an MPF index naming the
// preview stored after the main image, as many cameras write them.
Bytes camera_jpeg_with_preview(const Bytes& main, const Bytes& preview, std::uint16_t orientation) {
  // Called twice: first with offset 0 only to learn the segment's size, then with the real offset.
  // This works because the offset is a fixed 32-bit field, so its value cannot change the size.
  const auto mpf = [&](std::uint32_t offset) {
    testing::TiffWriter w;
    Bytes entries;
    // The primary image, then the preview (a large thumbnail), little-endian as the writer's header.
    for (auto [type, size, at] : {std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>{0x030000, 0, 0},
                                  {0x010002, std::uint32_t(preview.size()), offset}}) {
      // An entry is 16 bytes: attributes, size, offset, and two 16-bit links to dependent images,
      // written here as one 32-bit zero.
      testing::put_u32(entries, type, true);
      testing::put_u32(entries, size, true);
      testing::put_u32(entries, at, true);
      testing::put_u32(entries, 0, true);
    }
    w.add_ifd({{w.undefined(0xB002, entries)}});
    Bytes d = testing::bytes_of(std::string_view("MPF\0", 4));
    testing::append(d, w.build());
    return segment(0xE2, d);
  };
  Bytes app1 = testing::bytes_of(std::string_view("Exif\0\0", 6));
  testing::append(app1, exif_orientation(orientation));
  const Bytes exif = segment(0xE1, app1);
  // MPF offsets count from the MP header, the TIFF header after "MPF\0".
  const std::size_t mp_header = 2 + exif.size() + 4 + 4;
  // The main image loses its own start marker when it is joined on, hence the - 2. The check
  // further down on out.size() catches a slip in this sum, which would leave the index pointing
  // into the wrong bytes.
  const std::size_t preview_at = 2 + exif.size() + mpf(0).size() + (main.size() - 2);
  Bytes out(main.begin(), main.begin() + 2);
  testing::append(out, exif);
  testing::append(out, mpf(std::uint32_t(preview_at - mp_header)));
  out.insert(out.end(), main.begin() + 2, main.end());
  EXPECT_EQ(out.size(), preview_at);
  testing::append(out, preview);
  return out;
}

// A thumbnail comes from the camera's preview when the preview reaches its
// size (a decode of a few hundred thousand pixels, not of the whole photo),
// upright as the photo is; a preview too small for it is passed over.
TEST(RenderPreview, JpegThumbnailFromTheCamerasPreviewWhenLargeEnough) {
  testing::TempDir dir;
  // Red photo, blue preview: the colour at the centre of the thumbnail tells which of the two it
  // was made from.
  const std::array<std::uint8_t, 4> photo_colour{200, 40, 40, 255}, preview_colour{40, 40, 200, 255};
  const Bytes photo = flat_jpeg(4000, 3000, photo_colour);
  struct Case {
    const char* name;
    // The preview's size is as stored, before the turn; width and height further down are the
    // upright result. So 1024 × 768 with orientation 6 at side 512 shrinks to 512 × 384 and is
    // shown as 384 × 512.
    std::uint32_t preview_w, preview_h;
    std::uint16_t orientation;
    std::uint32_t side;
    bool from_preview;
    std::uint32_t width, height;
  } cases[] = {
      {"preview larger than the thumbnail", 1024, 768, 1, 512, true, 512, 384},
      {"turned photo, its preview turned too", 1024, 768, 6, 512, true, 384, 512},
      {"turned the other way", 1024, 768, 8, 512, true, 384, 512},
      {"preview of exactly the size, turned", 512, 384, 6, 512, true, 384, 512},
      {"preview too small", 320, 240, 1, 512, false, 512, 384},
      {"preview too small, turned", 320, 240, 6, 512, false, 384, 512},
      {"the same preview is enough for a smaller one", 320, 240, 6, 240, true, 180, 240},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".jpg");
    write_bytes(path,
                camera_jpeg_with_preview(photo, flat_jpeg(c.preview_w, c.preview_h, preview_colour), c.orientation));
    auto got = render_preview_image(path, c.side, RenderMode::Thumbnail, kOneThread);
    ASSERT_TRUE(got) << c.name << ": " << got.error().display();
    EXPECT_EQ(got->width, c.width) << c.name;
    EXPECT_EQ(got->height, c.height) << c.name;
    EXPECT_FALSE(got->is_source_file) << c.name;
    const Rgba8Image back = decode_full(got->jpeg);
    ASSERT_EQ(back.width, c.width) << c.name;
    ASSERT_EQ(back.height, c.height) << c.name;
    // Four bytes a pixel, rows without padding: for 512 × 384 the centre is pixel 192 * 512 + 256
    // = 98560. The centre lies far from the edges, where a resize or a turn could matter.
    const std::uint8_t* centre = back.pixels.data() + (std::size_t{back.height / 2} * back.width + back.width / 2) * 4;
    const auto& want = c.from_preview ? preview_colour : photo_colour;
    // The colour has been through two lossy encodes, so up to 6 off is accepted; the two colours
    // differ by 160 in red and in blue, so they cannot be confused.
    for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(centre[ch], want[ch], 6) << c.name << " channel " << ch;
  }
}

// A preview decoded whole: the DCT-scaled decode, one Hamming pass in the
// stored orientation, the turn, the quality-85 encode on the same threads.
std::vector<std::uint8_t> preview_decoded_whole(const Bytes& jpeg, std::uint32_t side, std::uint16_t orientation,
                                                const DecodeEnv& env) {
  // Unlike the thumbnail reference, this one decodes without the fast modes, as previews do.
  auto image = decode_jpeg_scaled(jpeg, side, std::nullopt, false, false);
  EXPECT_TRUE(image) << image.error().display();
  if (!image) return {};
  auto fitted = resize_rgba_to_fit(std::move(*image), side);
  EXPECT_TRUE(fitted);
  // The environment matters to the bytes: the encoder works in bands, and a different band count
  // may write a different file for the same pixels.
  auto encoded = encode_jpeg_parallel(apply_exif_orientation(std::move(*fitted), orientation), 85, env);
  EXPECT_TRUE(encoded);
  return encoded ? *encoded : std::vector<std::uint8_t>{};
}

TEST(RenderPreview, PreviewsAreShrunkToTheShownSizeUprightAsWhenDecodedWhole) {
  testing::TempDir dir;
  const Bytes camera = testing::encode_jpeg({.width = 3000, .height = 2000, .quality = 92});
  const Bytes cut(camera.begin(), camera.begin() + std::ptrdiff_t(camera.size() * 2 / 3));
  struct Case {
    const char* name;
    Bytes jpeg;
    std::uint32_t side;
    std::uint16_t orientation;
    // The upright size, with the shorter edge rounded to the nearest pixel: 3000 × 2000 at 1000
    // gives 666.67, so 667, and at 800 gives 533.33, so 533.
    std::uint32_t width, height;
  } cases[] = {
      {"half scale", camera, 1280, 1, 1280, 853},
      {"a window's size", camera, 800, 1, 800, 533},
      {"no resize left", camera, 1500, 1, 1500, 1000},
      {"turned", camera, 1280, 6, 853, 1280},
      {"turned the other way", camera, 1000, 8, 667, 1000},
      {"upside down", camera, 1280, 3, 1280, 853},
      {"progressive", testing::encode_jpeg({.width = 1203, .height = 805, .progressive = true}), 512, 1, 512, 343},
      {"cut short", cut, 1024, 1, 1024, 683},
  };
  for (const auto& c : cases) {
    const fs::path path = dir / (std::string(c.name) + ".jpg");
    write_bytes(path, c.orientation < 2 ? c.jpeg : with_orientation(c.jpeg, c.orientation));
    for (unsigned processors : {1u, 4u}) {
      const std::string what = fmt::format("{}, {} processors", c.name, processors);
      Threads threads;
      const DecodeEnv env{nullptr, processors, nullptr, &threads};
      auto got = render_preview_image(path, c.side, RenderMode::Preview, env);
      ASSERT_TRUE(got) << what << ": " << got.error().display();
      EXPECT_EQ(got->width, c.width) << what;
      EXPECT_EQ(got->height, c.height) << what;
      // Band threads may round a band's first row differently.
      if (processors == 1) {
        EXPECT_TRUE(got->jpeg == preview_decoded_whole(c.jpeg, c.side, c.orientation, env)) << what;
      }
      const Rgba8Image back = decode_full(got->jpeg);
      EXPECT_EQ(back.width, c.width) << what;
      EXPECT_EQ(back.height, c.height) << what;
      EXPECT_FALSE(got->is_source_file) << what;
    }
  }
}

TEST(RenderPreview, AnalysisPixelsOfA24MegapixelJpegAreTheQuarterScale) {
  testing::TempDir dir;
  write_bytes(dir / "camera.jpg", flat_jpeg(6000, 4000, {40, 120, 200, 0}));
  // A quarter of 6000 is 1500, the coarsest scale that still reaches 1440, as 1/8 would give 750.
  // No resize follows, so the result is a little larger than asked.
  auto rgb = decode_rgb_for_analysis(dir / "camera.jpg", 1440, kOneThread);
  ASSERT_TRUE(rgb) << rgb.error().display();
  EXPECT_EQ(rgb->width, 1500u);
  EXPECT_EQ(rgb->height, 1000u);
  ASSERT_EQ(rgb->pixels.size(), 1500u * 1000u * 3u);
  // Three bytes a pixel without alpha, so this is the blue of pixel 777 in the first row.
  EXPECT_NEAR(rgb->pixels[3 * 777 + 2], 200, 3);
  EXPECT_TRUE(decode_rgb_for_analysis(dir / "absent.jpg", 1440).error().is(ThumbError::Kind::Io));
}

TEST(RenderPreview, JpegOnlyTheCodecCanReadFallsBackToIt) {
  testing::TempDir dir;
  // Four-component frames are no preview; the codec reads them.
  write_bytes(dir / "cmyk.jpg", flat_jpeg(16, 16, {255, 0, 0, 255}, 4));
  auto got = render_preview_image(dir / "cmyk.jpg", 64, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->width, 16u);
  EXPECT_NEAR(got->pixels->pixels[0], 255, 3);
  EXPECT_NEAR(got->pixels->pixels[1], 0, 3);

  // Both fail: the embedded path's error is the answer, not the codec's.
  write_bytes(dir / "junk.jpg", frame_only_jpeg(64, 48, 4));
  // The frame header is there, so the file is recognised as a JPEG, but its scan has no tables, so
  // the codec fails as well.
  auto junk = render_preview_image(dir / "junk.jpg", 64, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(junk);
  EXPECT_EQ(junk.error().display(), "no embedded preview");
  write_bytes(dir / "nosof.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xD9});
  // Two markers and no frame: this fails while the structure is read, with an error that differs
  // from the one for a missing preview.
  EXPECT_EQ(render_preview_image(dir / "nosof.jpg", 64, RenderMode::Thumbnail, kOneThread).error().display(),
            "corrupt: not a JPEG / no SOF");
}

TEST(RenderPreview, JpegOfFiftyMegapixelsIsNotDecodedWholeAfterItsEmbeddedPathFailed) {
  testing::TempDir dir;
  // Both files below share this 16 × 16 scan and differ only in the size their header claims, so
  // only the claimed size can explain the different outcomes.
  const Bytes small = flat_jpeg(16, 16, {255, 0, 0, 255}, 4);
  // Under the limit the codec decodes what there is (the rest is padding).
  write_bytes(dir / "claims-1000.jpg", claim_size(small, 1000, 600));
  auto decoded = render_preview_image(dir / "claims-1000.jpg", 64, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->width, 64u);
  // 10000 × 6000 would be a 240 MB decode of a damaged file: not tried.
  write_bytes(dir / "claims-60mp.jpg", claim_size(small, 10000, 6000));
  auto refused = render_preview_image(dir / "claims-60mp.jpg", 64, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "no embedded preview");
}

// ---- raw files ----

TEST(RenderPreview, RawCandidatesComeInTheOrderOfTheMode) {
  testing::TempDir dir;
  // Listed, never decodable; orientation 6 keeps even the small one from
  // being handed through.
  write_bytes(dir / "three.nef",
              raw_with_previews({undecodable(160, 120), undecodable(1616, 1080), undecodable(6000, 4000)}, 6));
  auto listed = list_embedded_jpegs(dir / "three.nef", kOneThread);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  std::map<std::uint32_t, std::uint64_t> offset_of;
  // The three widths differ, so a width is enough to find a candidate's offset, which is how the
  // events name it.
  for (const auto& e : *listed) offset_of[e.width] = e.offset;

  struct Case {
    RenderMode mode;
    std::uint32_t side;
    std::vector<std::uint32_t> widths;
  };
  // When some candidate reaches the side, a thumbnail tries the smallest such one first: at 512
  // that is 1616, then 6000, and 160, which is too small, last. At 8000 none reaches it, so they
  // go from largest to smallest. A preview at 2560 begins with 6000, the only one large enough.
  for (const auto& c :
       {Case{RenderMode::Thumbnail, 512, {1616, 6000, 160}}, Case{RenderMode::Pixels, 512, {1616, 6000, 160}},
        Case{RenderMode::Preview, 2560, {6000, 1616, 160}}, Case{RenderMode::Thumbnail, 8000, {6000, 1616, 160}}}) {
    // Made anew for each case, so the offsets collected belong to this render alone.
    Events events;
    auto got = render_preview_image(dir / "three.nef", c.side, c.mode, kOneThread);
    ASSERT_FALSE(got);
    std::vector<std::uint64_t> want;
    for (auto w : c.widths) want.push_back(offset_of[w]);
    EXPECT_EQ(events.failed_offsets(), want) << c.side;
    // The last candidate's error is the answer.
    const auto lines = events.lines();
    // Searched from the back, because each failed candidate leaves a line and only the last one's
    // error is returned to the caller.
    const auto last = std::find_if(lines.rbegin(), lines.rend(),
                                   [](const std::string& l) { return l.starts_with("embedded jpeg failed"); });
    ASSERT_NE(last, lines.rend());
    EXPECT_TRUE(last->ends_with("err=" + got.error().display())) << *last;
    EXPECT_TRUE(got.error().is(ThumbError::Kind::Decode));
  }
}

TEST(RenderPreview, RawSmallUprightPreviewIsReturnedAsStoredNotEnlarged) {
  testing::TempDir dir;
  const Bytes preview = testing::encode_jpeg({.width = 160, .height = 120});
  write_bytes(dir / "small.nef", raw_with_previews({preview}, 1));
  auto got = render_preview_image(dir / "small.nef", 512, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(got) << got.error().display();
  EXPECT_EQ(got->jpeg, preview);
  EXPECT_EQ(got->width, 160u);
  EXPECT_EQ(got->height, 120u);
  // The bytes are handed over unchanged, but they are a part of the raw file and not the file
  // itself, so the flag stays false.
  EXPECT_FALSE(got->is_source_file);

  // Turned, it is decoded and turned, still not enlarged.
  write_bytes(dir / "turned.nef", raw_with_previews({preview}, 8));
  auto turned = render_preview_image(dir / "turned.nef", 512, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(turned);
  EXPECT_EQ(turned->width, 120u);
  EXPECT_EQ(turned->height, 160u);
}

TEST(RenderPreview, RawWithoutUsablePreviewHasNone) {
  testing::TempDir dir;
  write_bytes(dir / "bare.dng", raw_with_previews({}, 1));
  Events events;
  auto got = render_preview_image(dir / "bare.dng", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), "no embedded preview");
  const auto lines = events.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.starts_with("DNG fast path declined"); }));
  // No known container header at all, which is told apart from a readable container that merely
  // holds no preview.
  write_bytes(dir / "junk.nef", Bytes(64, 'x'));
  EXPECT_EQ(render_preview_image(dir / "junk.nef", 256, RenderMode::Thumbnail, kOneThread).error().display(),
            "unsupported: unknown RAW container");
}

// A CRW keeps its preview in a CIFF heap, which none of our container readers
// walks: LibRaw finds it, and it is rendered as any embedded preview is.
TEST(RenderPreview, RawPreviewOnlyLibRawFindsIsShown) {
  testing::TempDir dir;
  // Red on the left half, blue on the right, as stored.
  const std::uint32_t w = 160, h = 120;
  std::vector<std::uint8_t> halves(std::size_t{w} * h * 3, 0);
  // The buffer starts black and one channel a pixel is set: red (0) for x below 80, blue (2) from
  // there on.
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) halves[(std::size_t{y} * w + x) * 3 + (x < w / 2 ? 0 : 2)] = 255;
  const Bytes preview = testing::encode_jpeg({.width = w, .height = h}, &halves);
  write_bytes(dir / "IMG_0001.CRW", testing::ciff_bytes({.preview = preview}));
  write_bytes(dir / "IMG_0002.CRW", testing::ciff_bytes({.rotation = 90, .preview = preview}));
  write_bytes(dir / "IMG_0003.CRW", testing::ciff_bytes({}));

  struct Case {
    const char* name;
    RenderMode mode;
    std::uint32_t side;
    std::uint32_t width, height;
    // True where the stored preview already fits and is upright, so its own bytes must come back;
    // the shrunk and the turned case have to be encoded again.
    bool as_stored;
  } cases[] = {
      {"IMG_0001.CRW", RenderMode::Thumbnail, 512, 160, 120, true},
      {"IMG_0001.CRW", RenderMode::Preview, 2560, 160, 120, true},
      {"IMG_0001.CRW", RenderMode::Thumbnail, 80, 80, 60, false},
      {"IMG_0002.CRW", RenderMode::Thumbnail, 512, 120, 160, false},
  };
  for (const auto& c : cases) {
    const std::string what = fmt::format("{} at {}", c.name, c.side);
    auto got = render_preview_image(dir / c.name, c.side, c.mode, kOneThread);
    ASSERT_TRUE(got) << what << ": " << got.error().display();
    EXPECT_EQ(got->width, c.width) << what;
    EXPECT_EQ(got->height, c.height) << what;
    EXPECT_EQ(got->jpeg == preview, c.as_stored) << what;
    EXPECT_FALSE(got->is_source_file) << what;
  }
  // Turned a quarter clockwise: the stored left half is on top.
  auto pixels = decode_rgb_for_analysis(dir / "IMG_0002.CRW", 1440, kOneThread);
  ASSERT_TRUE(pixels) << pixels.error().display();
  ASSERT_EQ(pixels->width, 120u);
  // The row width 120 is written into the index, so the width is asserted before this is used.
  const auto at = [&](std::uint32_t x, std::uint32_t y) { return pixels->pixels.data() + (y * 120u + x) * 3; };
  EXPECT_GT(at(60, 20)[0], 200);
  EXPECT_LT(at(60, 20)[2], 60);
  // The turn maps stored columns to rows: rows 0 to 79 are red and rows 80 to 159 blue, so 20 and
  // 140 both lie well inside their halves.
  EXPECT_GT(at(60, 140)[2], 200);

  // With neither a preview nor sensor data, our reader's reason stands.
  auto bare = render_preview_image(dir / "IMG_0003.CRW", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().display(), "corrupt: unreadable TIFF structure");
}

// Real files of the shared corpus (skipped without it): a complete CRW shows
// its 640 × 480 preview, a Kodak DC120 KDC its sensor data at the camera's
// 4:3, and a CRW whose data was cut away keeps our reader's reason.
TEST(RenderPreview, CorpusCrwAndKdcFilesShowAPicture) {
  const auto dir = testing::corpus_dir();
  if (!dir) GTEST_SKIP() << "no corpus";
  const fs::path raw = *dir / "raw";
  auto crw = render_preview_image(raw / "CRW_0101.CRW", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(crw) << crw.error().display();
  EXPECT_EQ(crw->width, 256u);
  EXPECT_EQ(crw->height, 192u);
  auto large = render_preview_image(raw / "CRW_0101.CRW", 2560, RenderMode::Preview, kOneThread);
  ASSERT_TRUE(large) << large.error().display();
  EXPECT_EQ(large->width, 640u);
  EXPECT_EQ(large->height, 480u);

  auto kdc = render_preview_image(raw / "P003912.KDC", 512, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(kdc) << kdc.error().display();
  EXPECT_EQ(kdc->width, 512u);
  EXPECT_EQ(kdc->height, 384u);
  auto kdc_pixels = decode_rgb_for_analysis(raw / "P003912.KDC", 1440, kOneThread);
  ASSERT_TRUE(kdc_pixels) << kdc_pixels.error().display();
  std::uint64_t sum = 0;
  for (std::uint8_t v : kdc_pixels->pixels) sum += v;
  // A size check alone would pass for an all-black result, so the mean of all bytes has to exceed
  // 20.
  EXPECT_GT(sum / kdc_pixels->pixels.size(), 20u) << "a picture, not black";

  auto stub = render_preview_image(raw / "CanonRaw.crw", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(stub);
  EXPECT_EQ(stub.error().display(), "corrupt: unreadable TIFF structure");
}

// ---- the platform's decoder ----

// Thumbnails and previews of HEIF stills come upright from the platform's
// decoder; a file it cannot read keeps its reason.
TEST(RenderPreview, HeifStillsThroughThePlatformDecoder) {
  testing::TempDir dir;
  testing::HeifSpec turned;
  turned.width = 640;
  turned.height = 480;
  turned.orientation = 6;
  write_bytes(dir / "phone.HEIC", testing::write_heif(turned));
  // The same picture and turn with another compression, so both files must pass the same checks.
  turned.format = heif_compression_AV1;
  write_bytes(dir / "phone.avif", testing::write_heif(turned));
  for (const char* name : {"phone.HEIC", "phone.avif"}) {
    auto thumb = render_preview_image(dir / name, 256, RenderMode::Thumbnail, kOneThread);
    ASSERT_TRUE(thumb) << name << ": " << thumb.error().display();
    // Upright the picture is 480 × 640; fitted into 256 the height becomes 256 and the width 480 *
    // 256 / 640 = 192.
    EXPECT_EQ(thumb->width, 192u) << name;
    EXPECT_EQ(thumb->height, 256u) << name;
    EXPECT_FALSE(thumb->is_source_file);
    auto pixels = decode_rgb_for_analysis(dir / name, 1440, kOneThread);
    ASSERT_TRUE(pixels) << name;
    EXPECT_EQ(pixels->width, 480u);
    // Top left of the upright picture is the stored bottom left: blue.
    EXPECT_GT(pixels->pixels[2], 200) << name;
    EXPECT_LT(pixels->pixels[0], 60) << name;
  }
  write_bytes(dir / "junk.heic", Bytes(100, 2));
  auto junk = render_preview_image(dir / "junk.heic", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(junk);
  // Only the prefix is compared, since the text after it depends on the details of the failure.
  EXPECT_TRUE(junk.error().display().starts_with("decode: HEIF: ")) << junk.error().display();
}

// ---- codec kinds, PSD ----

TEST(RenderPreview, CodecKindsComeOutShrunkWithTransparencyWhite) {
  testing::TempDir dir;
  testing::PngSpec spec{.width = 4, .height = 2, .color_type = PNG_COLOR_TYPE_RGBA};
  // Every second pixel is fully transparent but still carries the colour 10, 20, 30, so a decoder
  // that left the hidden colour in place would be noticed.
  for (int i = 0; i < 8; ++i) spec.samples.insert(spec.samples.end(), {10, 20, 30, std::uint8_t(i % 2 ? 0 : 255)});
  write_bytes(dir / "clear.png", testing::png_bytes(spec));
  auto pixels = render_preview_image(dir / "clear.png", 256, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(pixels) << pixels.error().display();
  const auto& p = pixels->pixels->pixels;
  // The opaque pixel is unchanged. The transparent one turns white but keeps its alpha of 0.
  EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7]}),
            (std::vector<int>{10, 20, 30, 255, 255, 255, 255, 0}));
  // In every mode the codec's picture is shrunk to the side asked.
  auto shrunk = render_preview_image(dir / "clear.png", 2, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ(shrunk->width, 2u);
  EXPECT_EQ(shrunk->height, 1u);
  auto thumb = render_preview_image(dir / "clear.png", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(decode_full(thumb->jpeg).width, 4u);

  testing::TiffWriter t;
  // 15000 × 15000 is 225 million pixels, above the limit. The file holds only the directory and no
  // such amount of data, so the refusal has to come from the stated size.
  t.add_ifd({{t.longs(256, {15000}), t.longs(257, {15000}), t.shorts(258, {8, 8, 8}), t.shorts(262, {2}),
              t.longs(273, {8}), t.shorts(277, {3}), t.longs(279, {45000})}});
  write_bytes(dir / "huge.tif", t.build());
  EXPECT_EQ(render_preview_image(dir / "huge.tif", 256, RenderMode::Thumbnail, kOneThread).error().display(),
            "decode: image: 15000x15000 is larger than 200000000 pixels");

  auto codec = decode_with_codecs(dir / "clear.png");
  ASSERT_TRUE(codec);
  EXPECT_EQ(codec->image.width, 4u);
  EXPECT_FALSE(codec->icc);
}

// A large picture of the general codecs waits for the large-decode gate and
// keeps its slot, counting itself, until it is freed; its thumbnail holds none.
TEST(RenderPreview, ALargeCodecPictureKeepsItsSlotUntilItIsFreed) {
  testing::TempDir dir;
  testing::PngSpec spec{.width = 2400, .height = 1800, .color_type = PNG_COLOR_TYPE_RGB};
  spec.samples.assign(std::size_t{2400} * 1800 * 3, 90);
  write_bytes(dir / "big.png", testing::png_bytes(spec));
  // The gate is shared by the whole process, so the counts below mean something only if nothing
  // holds a slot at the start.
  ASSERT_EQ(large_decode_gate().held(), 0u);
  {
    auto codec = decode_with_codecs(dir / "big.png");
    ASSERT_TRUE(codec) << codec.error().display();
    EXPECT_EQ(large_decode_gate().held(), 1u);
    // The gate counts the bytes of the decoded picture, not those of the compressed file.
    EXPECT_EQ(large_decode_gate().figures().bytes, codec->image.pixels.size());
  }
  EXPECT_EQ(large_decode_gate().held(), 0u);
  auto thumb = render_preview_image(dir / "big.png", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_TRUE(thumb) << thumb.error().display();
  // The thumbnail is still alive here, so this shows that the slot went with the large picture and
  // is not tied to the result.
  EXPECT_EQ(large_decode_gate().held(), 0u);
}

TEST(RenderPreview, PsdTheReaderRefusesKeepsTheReadersError) {
  testing::TempDir dir;
  const Bytes psd = psd_file(4, 4, {});  // the merged image is missing
  write_bytes(dir / "flat.psd", psd);
  // Called directly to learn the reader's own error, and before Events exists, so that this call
  // leaves no line among those checked below.
  const auto reader_error = decode_psd_composite(dir / "flat.psd", 256, kOneThread);
  ASSERT_FALSE(reader_error);
  Events events;
  auto got = render_preview_image(dir / "flat.psd", 256, RenderMode::Thumbnail, kOneThread);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().display(), reader_error.error().display());
  // The platform's decoder is tried after the reader and refuses Photoshop files too; its message
  // must not replace the more useful first one.
  EXPECT_EQ(got.error().display().find("needs the OS decoder"), std::string::npos);
  EXPECT_TRUE(events.lines().at(0).starts_with("PSD composite reader declined, using the OS decoder"));

  // Each plane has 3 × 2 = 6 bytes. The first pixel takes the first byte of each, which gives 200,
  // 100, 50 and would show swapped planes.
  write_bytes(dir / "good.psd", psd_file(3, 2, {Bytes(6, 200), Bytes(6, 100), Bytes(6, 50)}));
  auto good = render_preview_image(dir / "good.psd", 256, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(good) << good.error().display();
  EXPECT_EQ(good->width, 3u);
  EXPECT_EQ((std::vector<int>{good->pixels->pixels[0], good->pixels->pixels[1], good->pixels->pixels[2]}),
            (std::vector<int>{200, 100, 50}));
}

// ---- the result does not depend on the number of processors ----

TEST(RenderPreview, ResultDoesNotDependOnTheNumberOfProcessors) {
  testing::TempDir dir;
  // A restart marker after each row of blocks lets a decoder begin in the middle of the scan,
  // which decoding in strips needs.
  const Bytes photo = testing::encode_jpeg({.width = 2400, .height = 1600, .quality = 95, .restart_rows = 1});
  ASSERT_GT(photo.size(), 1024u * 1024u);  // large enough to be decoded in strips
  write_bytes(dir / "photo.jpg", photo);
  Threads threads;
  auto on = [&](unsigned processors) { return DecodeEnv{nullptr, processors, nullptr, &threads}; };
  // Thumbnails decode fast, the same in strips as whole: identical bytes.
  std::optional<std::vector<std::uint8_t>> thumb_one;
  for (unsigned processors : {1u, 2u, 8u}) {
    auto thumb = render_preview_image(dir / "photo.jpg", 2400, RenderMode::Thumbnail, on(processors));
    ASSERT_TRUE(thumb) << thumb.error().display();
    // The first pass, with one processor, sets the reference that the runs with 2 and 8 are
    // compared with.
    if (!thumb_one)
      thumb_one = thumb->jpeg;
    else
      EXPECT_TRUE(thumb->jpeg == *thumb_one) << processors;
  }
  // Previews and pixels ask for fine upsampling, which only the whole decode
  // gives; the strip decodes agree with each other, and the preview's banded
  // encoding decodes to the same pixels whatever the band count.
  auto pixels2 = render_preview_image(dir / "photo.jpg", 2400, RenderMode::Pixels, on(2));
  auto pixels8 = render_preview_image(dir / "photo.jpg", 2400, RenderMode::Pixels, on(8));
  ASSERT_TRUE(pixels2 && pixels8);
  EXPECT_TRUE(*pixels2->pixels == *pixels8->pixels);
  auto preview2 = render_preview_image(dir / "photo.jpg", 2000, RenderMode::Preview, on(2));
  auto preview8 = render_preview_image(dir / "photo.jpg", 2000, RenderMode::Preview, on(8));
  ASSERT_TRUE(preview2 && preview8);
  // Compared after decoding, because the files themselves may differ with the number of bands.
  const Rgba8Image back2 = decode_full(preview2->jpeg), back8 = decode_full(preview8->jpeg);
  EXPECT_EQ(back2.width, 2000u);
  EXPECT_TRUE(back2 == back8);
}

TEST(RenderPreview, FinishingByMode) {
  Rgba8Image img = Rgba8Image::unfilled(8, 4);
  // An unfilled image has no defined content, so it is set before use; a stray value would make
  // the comparisons below unreliable.
  std::fill(img.pixels.begin(), img.pixels.end(), std::uint8_t{90});
  auto thumb = finish_rendered_image(img, RenderMode::Thumbnail, kOneThread);
  auto preview = finish_rendered_image(img, RenderMode::Preview, kOneThread);
  auto pixels = finish_rendered_image(img, RenderMode::Pixels, kOneThread);
  ASSERT_TRUE(thumb && preview && pixels);
  // Encoded modes return only the JPEG and the Pixels mode only the image, so a caller can tell
  // from the mode which of the two to read.
  for (const auto* r : {&*thumb, &*preview}) {
    EXPECT_FALSE(r->pixels);
    EXPECT_EQ(r->width, 8u);
    EXPECT_EQ(r->height, 4u);
    EXPECT_FALSE(r->is_source_file);
    EXPECT_EQ(decode_full(r->jpeg).height, 4u);
  }
  EXPECT_NE(thumb->jpeg, preview->jpeg);  // quality 80 and 85
  EXPECT_TRUE(pixels->jpeg.empty());
  EXPECT_EQ(*pixels->pixels, img);
}

}  // namespace
}  // namespace marlun::decode
