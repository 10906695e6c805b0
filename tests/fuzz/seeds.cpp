// Writes a small seed corpus per fuzz target into the given folder:
//   marlun-fuzz-seeds DIR   ->   DIR/<target>/<n>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/database/library_db.hpp"
#include "core/database/migrate.hpp"
#include "core/database/sqlite.hpp"
#include "decode/jpeg/jpeg_encode.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/decode/hdr_writer.hpp"
#include "tests/decode/psd_writer.hpp"
#include "tests/support/font_builder.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/raw_writers.hpp"

using namespace marlun::testing;

namespace {

// Builds small, mostly well-formed inputs in memory, so that fuzzing starts past the first format
// checks instead of having to find magic numbers and box sizes by chance. Each builder returns the
// bytes of one file or a list of them, written by hand field by field or through the test writers.
// main collects them in a map keyed by target name and writes each list as numbered files. A
// builder must keep to the layout its target reads, including any leading length, kind or limit
// byte, since nothing here checks the two against each other.
Bytes tiff_with_exif_and_maker_note() {
  TiffWriter nikon(false);
  // ifd_pointer takes the index of a directory in add_ifd order, counted from 0, so this entry
  // leads to the directory added next.
  nikon.add_ifd({{nikon.ifd_pointer(0x0011, 1)}});
  nikon.add_ifd({{nikon.longs(513, {40}), nikon.longs(514, {30})}});
  // The explicit length 10 keeps the NUL bytes, at which a plain C string would end. The nested
  // TIFF therefore starts at byte 10 of the note.
  Bytes note = bytes_of(std::string_view("Nikon\0\x02\x10\0\0", 10));
  append(note, nikon.build());
  TiffWriter w;
  // Blobs go in first because the directory entries below refer to them by the returned handle.
  const std::size_t blob = w.add_blob(note);
  const std::size_t jpeg = w.add_blob(jpeg_bytes({.width = 32, .height = 16}));
  // Directory 0 points at both others: tag 330 (SubIFDs) at index 2 and tag 34665 (Exif) at index
  // 1. Adding a directory between them would shift these numbers.
  w.add_ifd({{w.longs(256, {64}), w.longs(257, {48}), w.ascii(271, "NIKON"), w.shorts(274, {6}),
              w.blob_offset(513, jpeg), w.blob_length(514, jpeg), w.ifd_pointer(330, 2), w.ifd_pointer(34665, 1)}});
  // The maker note is written as a raw entry: type 7 is UNDEFINED, its count is the note's byte
  // length, and its value refers to the blob.
  w.add_ifd({{w.rationals(33434, {{1, 250}}),
              w.shorts(34855, {400}),
              {37500, 7, static_cast<std::uint32_t>(note.size()), BlobRef{blob}}}});
  // The sub-directory claims 6000 x 4000 with a 5990 x 3990 crop, against 64 x 48 in directory 0,
  // so a reader has two sizes to choose between.
  w.add_ifd({{w.longs(254, {0}), w.longs(256, {6000}), w.longs(257, {4000}), w.longs(50720, {5990, 3990})}});
  return w.build();
}

Bytes jpeg_with_mpf() {
  TiffWriter w;
  w.add_ifd({{w.ascii(271, "Canon"), w.shorts(274, {8})}});
  // The length 4 keeps the NUL that ends the MPF signature; the TIFF header follows it directly.
  Bytes mpf = bytes_of(std::string_view("MPF\0", 4));
  TiffWriter m;
  // 32 bytes hold two 16-byte image entries. Byte 20 lies in the second one, at the start of its
  // size field, since 4 attribute bytes come first; its offset field stays 0.
  Bytes records(32, 0);
  records[20] = 0x40;
  m.add_ifd({{m.undefined(0xB002, records)}});
  append(mpf, m.build());
  Bytes out = jpeg_bytes({.segments = {{0xE1, exif_app1(w.build())}, {0xE2, mpf}}});
  // The second picture follows the end of the first JPEG, where an MPF file keeps its further
  // images.
  append(out, jpeg_bytes({.width = 8, .height = 8}));
  return out;
}

Bytes cr3() {
  // The camera text lives in a whole TIFF of its own, placed in the CMT1 box below.
  TiffWriter t(false);
  t.add_ifd({{t.ascii(271, "Canon")}});
  const std::array<std::uint8_t, 16> meta{0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                          0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
  // 16 bytes of header come before the thumbnail's JPEG data.
  Bytes thmb(16, 0);
  append(thmb, jpeg_bytes({}));
  Bytes stco(8, 0);
  // After 4 bytes of version and flags comes the big-endian entry count; byte 7 is its low byte,
  // so the count is 1.
  stco[7] = 1;
  Bytes hevc(4, 0);
  append(hevc, concat({box("CISZ", Bytes(12, 1)), box("GRID", Bytes(16, 0)), box("hvcC", Bytes(4, 0))}));
  // A sample entry opens with 8 bytes (6 reserved, then a 2-byte data reference index) before its
  // child boxes.
  Bytes craw(8, 0);
  append(craw, box("HEVC", hevc));
  const Bytes stsd = box("stsd", concat({Bytes(8, 0), box("CRAW", craw)}));
  // Read from the inside out: stsd and stco sit in stbl, in minf, in mdia, in trak. A parser has
  // to go down the whole chain to reach the sample entry.
  const Bytes trak = box("trak", box("mdia", box("minf", box("stbl", concat({stsd, box("stco", stco)})))));
  return concat({box("ftyp", bytes_of("crx \0\0\0\1")),
                 box("moov", concat({uuid_box(meta, concat({box("CMT1", t.build()), box("THMB", thmb)})), trak}))});
}

Bytes heif() {
  // Version 0 of iinf: 4 bytes of version and flags, then a 16-bit count of 1.
  Bytes iinf{0, 0, 0, 0, 0, 1};
  // Version 2 of infe: version and flags, item id 1, protection index 0, then the four-letter item
  // type. The id must match the one in iloc.
  Bytes infe{2, 0, 0, 0, 0, 1, 0, 0};
  append(infe, "Exif");
  append(iinf, box("infe", infe));
  TiffWriter t;
  t.add_ifd({{t.ascii(271, "Apple")}});
  // The item opens with a 4-byte offset to its TIFF header: 6 skips the Exif signature and its two
  // NULs, which puts the TIFF at byte 10 of the item.
  Bytes item{0, 0, 0, 6};
  append(item, std::string_view("Exif\0\0", 6));
  append(item, t.build());
  // 0x44 makes offsets and lengths 4 bytes wide; the next byte, 0, says there is no base offset.
  // Then come one item, id 1, data reference 0 and one extent, whose offset and length are
  // appended below.
  Bytes iloc{0, 0, 0, 0, 0x44, 0, 0, 1, 0, 1, 0, 0, 0, 1};
  const Bytes head = box("ftyp", bytes_of("heic\0\0\0\0"));
  // The item's file offset must be known before the meta box is built. The sum is the meta header
  // and version (8 + 4), two child headers of 8, both bodies, and a last 8 for the two fields iloc
  // still lacks: 8+4+8+26+8+14+8 = 76. It has to be taken before those fields are appended, or
  // they would count twice.
  const std::size_t meta_size = 8 + 4 + 8 + iinf.size() + 8 + iloc.size() + 8;
  put_u32(iloc, static_cast<std::uint32_t>(head.size() + meta_size), false);
  put_u32(iloc, static_cast<std::uint32_t>(item.size()), false);
  Bytes meta(4, 0);
  append(meta, concat({box("iinf", iinf), box("iloc", iloc)}));
  // The item must follow meta directly, because the extent offset above is the sum of the first
  // two sizes.
  return concat({head, box("meta", meta), item});
}

Bytes raf() {
  Bytes out = bytes_of("FUJIFILMCCD-RAW 0201FF383501");
  // Padding to 148 places the JPEG exactly at the offset stored at byte 84. The two numbers must
  // change together.
  out.resize(148, 0);
  const Bytes jpeg = jpeg_bytes({.width = 32, .height = 24});
  set_u32(out, 84, 148, false);
  set_u32(out, 88, static_cast<std::uint32_t>(jpeg.size()), false);
  append(out, jpeg);
  return out;
}

Bytes gif() {
  Bytes b = bytes_of("GIF89a");
  // A 2 x 2 screen; 0x80 announces a global colour table of two entries, whose 6 bytes end this
  // row.
  b.insert(b.end(), {2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 1, 1, 1});
  // In order: a graphic control extension, a 2 x 2 image descriptor, the LZW code size 2, one data
  // block of 2 bytes, the empty block that closes the image data, and the trailer 0x3B. One image,
  // so one frame.
  b.insert(b.end(), {0x21, 0xF9, 4, 0, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, 2, 2, 1, 2, 0, 0x3B});
  return b;
}

Bytes png_and_webp(bool png) {
  TiffWriter t;
  t.add_ifd({{t.ascii(271, "Sony")}});
  // Both containers carry the same EXIF block, so the two results differ only in the chunk walk
  // around it.
  const Bytes exif = t.build();
  Bytes out;
  if (png) {
    out = bytes_of("\x89PNG\r\n\x1a\n");
    put_u32(out, 13, false);
    append(out, "IHDR");
    // The 13 bytes of IHDR data and the 4 of its CRC are filled in one go; the CRC is filler, not
    // computed.
    out.insert(out.end(), 13 + 4, 1);
    put_u32(out, static_cast<std::uint32_t>(exif.size()), false);
    append(out, "eXIf");
    append(out, exif);
    put_u32(out, 0, false);
  } else {
    out = bytes_of("RIFF\0\0\0\0WEBPVP8L");
    // RIFF lengths are little-endian, where PNG's are big-endian. The length 5 leaves out the
    // sixth byte below, a pad that brings the next chunk to an even offset.
    put_u32(out, 5, true);
    out.insert(out.end(), {0x2F, 1, 2, 3, 4, 0});
    append(out, "EXIF");
    put_u32(out, static_cast<std::uint32_t>(exif.size()), true);
    append(out, exif);
  }
  return out;
}

Bytes wav() {
  Bytes out = bytes_of("RIFF");
  // The RIFF size counts what follows it: 4 for WAVE, 24 for the fmt chunk and 8 for the data
  // header make 36, plus 8 bytes of samples.
  put_u32(out, 36 + 8, true);
  append(out, "WAVEfmt ");
  put_u32(out, 16, true);
  out.insert(out.end(), {1, 0, 1, 0});  // PCM, mono
  put_u32(out, 8000, true);
  // The byte rate must agree with the rest of fmt: 8000 frames of one 16-bit sample are 16000
  // bytes a second, with a block size of 2.
  put_u32(out, 16000, true);
  out.insert(out.end(), {2, 0, 16, 0});
  append(out, "data");
  // 8 bytes are four mono frames of silence.
  put_u32(out, 8, true);
  out.insert(out.end(), 8, 0);
  return out;
}

Bytes mp4() {
  Bytes mvhd;
  // The 100 bytes of payload are 12 + 4 + 4 written out and 80 of zeros, so the filler below
  // subtracts 20. With the 8-byte header the box is 108 long.
  put_u32(mvhd, 8 + 100, false);
  append(mvhd, "mvhd");
  mvhd.insert(mvhd.end(), 12, 0);  // version, flags, creation and change times
  put_u32(mvhd, 1000, false);      // time scale
  // 5000 units at 1000 a second make 5 seconds.
  put_u32(mvhd, 5000, false);      // duration
  mvhd.insert(mvhd.end(), 100 - 20, 0);
  Bytes out;
  // 16 is the 8-byte header, the brand isom and a 4-byte minor version.
  put_u32(out, 16, false);
  append(out, "ftypisom");
  put_u32(out, 0, false);
  // moov can only be sized once mvhd is complete: 8 + 108 = 116.
  put_u32(out, static_cast<std::uint32_t>(8 + mvhd.size()), false);
  append(out, "moov");
  append(out, mvhd);
  return out;
}

// Small DNGs: uncompressed strips in II, lossless-JPEG tiles in MM.
std::vector<Bytes> dngs() {
  using marlun::testing::DngSpec;
  DngSpec strips;
  strips.samples.assign(32 * 32, 0);
  // The modulus keeps samples within 12 bits while the ramp wraps: i = 110 gives 4070 and i = 111
  // gives 11.
  for (std::size_t i = 0; i < strips.samples.size(); ++i) strips.samples[i] = static_cast<std::uint16_t>(i * 37 % 4096);
  strips.rows_per_strip = 8;
  strips.black_level = {64};
  strips.as_shot_neutral = {{0.5, 1, 0.7}};
  strips.color_matrix1 = {{0.9, -0.3, -0.1, -0.4, 1.2, 0.2, -0.05, 0.1, 0.6}};
  // Opcode 3 is the radial vignette correction: five coefficients, then the centre as fractions of
  // the picture, here 0.5, 0.5.
  strips.opcode_list3 =
      marlun::testing::opcode_list({{3, marlun::testing::vignette_params({0.1, 0.1, 0, 0, 0, 0.5, 0.5})}});
  // Copied only now, so the tiled file shares the samples and colour data set above; the changes
  // below leave strips as it is.
  DngSpec tiles = strips;
  tiles.little_endian = false;
  tiles.compression = 7;
  tiles.tile_width = tiles.tile_height = 16;
  tiles.raw_subifd = 1;
  return {marlun::testing::make_dng(strips).build(), marlun::testing::make_dng(tiles).build()};
}

Bytes lossless_jpeg() {
  std::vector<std::uint16_t> samples(16 * 8 * 2);
  // Values stay below 16384 to fit the 14-bit precision given to the encoder. The ramp first wraps
  // at i = 169, where 16393 becomes 9, which makes one large difference for the predictor.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i * 97 % 16384);
  // A restart interval of 32 covers two rows of 16 pixels, so the 8 rows split into four
  // intervals.
  return marlun::testing::encode_lossless_jpeg(
      {.width = 16, .height = 8, .components = 2, .precision = 14, .restart_interval = 32}, samples);
}

// The numbers go into the file as the PSD format defines them: version 1 is PSD and 2 is PSB,
// compression 0 is raw and 1 PackBits, mode 1 is grayscale, 3 RGB and 4 CMYK. main thus asks for
// an RGB PSD with a fourth channel, a CMYK PSB and a raw grayscale PSD.
PsdSpec psd_seed(std::uint16_t version, std::uint16_t compression, std::uint16_t mode, std::uint16_t channels) {
  PsdSpec s;
  s.version = version;
  s.compression = compression;
  s.mode = mode;
  s.channels = channels;
  s.width = 19;
  s.height = 7;
  s.resources = Bytes(12, 0x42);
  Bytes plane;
  // Integer division gives runs of three equal bytes (0 0 0 5 5 5 10), which PackBits can shorten.
  // The last of the 133 values is 220, so none wraps.
  for (std::uint32_t i = 0; i < s.width * s.height; ++i) plane.push_back(static_cast<std::uint8_t>(i / 3 * 5));
  // Every channel gets the same plane, so the plane count agrees with the header whatever is
  // passed in.
  s.planes.assign(channels, plane);
  return s;
}

// The same 36 pixels fill each layout. The component runs need a scanline at least 8 pixels wide,
// which 12 meets; the flat picture is turned to 3 x 12 and falls below that.
std::vector<Bytes> radiance_seeds() {
  std::vector<Rgbe> px(12 * 3);
  // Each component behaves differently for the run coder: red repeats four times, green and the
  // exponent are constant, and blue changes at each pixel.
  for (std::size_t i = 0; i < px.size(); ++i)
    px[i] = {static_cast<std::uint8_t>(i / 4 * 20), 128, static_cast<std::uint8_t>(i * 7), 130};
  return {radiance_bytes(12, 3, px, RgbeLayout::ComponentRuns), radiance_bytes(12, 3, px, RgbeLayout::OldRuns),
          radiance_bytes(3, 12, px, RgbeLayout::Flat)};
}

// Two bands of a small image as the splice sees them: band 0's length, then both.
Bytes jpeg_bands() {
  // 24 pixels wide, 228 rows, 4 bytes a pixel. The 228 rows and the split at 128 below match the
  // band heights 128 and 100 that the join target hard-codes.
  const std::vector<std::uint8_t> pixels(std::size_t(24) * 228 * 4, 0x80);
  const auto a = marlun::decode::encode_jpeg_band(std::span(pixels).first(24 * 128 * 4), 24, 0, 128, 80);
  const auto b = marlun::decode::encode_jpeg_band(std::span(pixels).subspan(24 * 128 * 4), 24, 128, 228, 80);
  // A failed encode gives an empty file, which the target drops because it needs 4 bytes.
  if (!a || !b) return {};
  Bytes out;
  // Little-endian, because the target copies these 4 bytes straight into an integer on the usual
  // little-endian machine. Without the length it could not tell where band 0 ends.
  put_u32(out, static_cast<std::uint32_t>(a->size()), true);
  append(out, *a);
  append(out, *b);
  return out;
}

// The kind byte the target reads, then the file.
Bytes with_kind(std::uint8_t kind, const Bytes& file) {
  Bytes out{kind};
  append(out, file);
  return out;
}

std::vector<Bytes> codec_seeds() {
  TiffWriter t;
  // 2 x 2 pixels of 3 bytes make the 12-byte strip; the tags below describe it as one uncompressed
  // RGB strip of two rows.
  const std::size_t strip = t.add_blob(Bytes(2 * 2 * 3, 0x80));
  t.add_ifd({{t.longs(256, {2}), t.longs(257, {2}), t.shorts(258, {8, 8, 8}), t.shorts(259, {1}), t.shorts(262, {2}),
              t.blob_offset(273, strip), t.shorts(277, {3}), t.longs(278, {2}), t.blob_length(279, strip)}});
  // The 2 x 2 image is narrower than the 3 x 2 screen, so a column stays uncovered. Index 1 is
  // transparent and the rows are interlaced, which brings both paths into one small file.
  GifSpec gif_spec{.screen_width = 3,
                   .screen_height = 2,
                   .width = 2,
                   .height = 2,
                   .palette = {{255, 0, 0}, {0, 0, 255}},
                   .indices = {0, 1, 1, 0},
                   .transparent = 1,
                   .interlace = true};
  // The kind bytes run 0 PNG, 1 JPEG, 2 TIFF, 3 WebP, 4 GIF, 5 BMP. A number that no longer
  // matches the target's choice would send a file to another format's reader.
  return {
      with_kind(0, png_bytes({.width = 2,
                              .height = 2,
                              .color_type = PNG_COLOR_TYPE_PALETTE,
                              .bit_depth = 8,
                              .samples = {0, 1, 1, 0},
                              .interlace = true,
                              .palette = {{1, 2, 3}, {4, 5, 6}},
                              .trns = {128}})),
      with_kind(1, encode_jpeg({.width = 24, .height = 16})),
      with_kind(2, t.build()),
      with_kind(3, webp_lossless(Bytes(4 * 3 * 4, 0x40), 4, 3)),
      with_kind(4, gif_bytes(gif_spec)),
      with_kind(5, bmp24_bytes(3, 2, Bytes(18, 7))),
  };
}

// A face detector's ModelProto as the patch sees it: graph inputs and outputs
// with fixed dimensions, a denotation, and a field of every wire type.
Bytes onnx_detector() {
  // Protobuf varint: 7 bits a byte, lowest group first, with the top bit set on all but the last.
  // 640 becomes 0x80 0x05.
  auto varint = [](Bytes& out, std::uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(static_cast<std::uint8_t>(v | 0x80));
    out.push_back(static_cast<std::uint8_t>(v));
  };
  // A length-delimited field: the tag is the field number times 8 plus wire type 2, so field 11
  // gives 0x5A. Messages nest by passing one result as the payload of the next, which keeps each
  // length right.
  auto len = [&](std::uint32_t n, const Bytes& payload) {
    Bytes out;
    varint(out, n * 8 + 2);
    varint(out, payload.size());
    append(out, payload);
    return out;
  };
  // A varint field has wire type 0, so its tag is just the number times 8: num(1, 8) is 0x08 0x08.
  auto num = [&](std::uint32_t n, std::uint64_t v) {
    Bytes out;
    varint(out, n * 8);
    varint(out, v);
    return out;
  };
  auto value_info = [&](const std::string& name, std::initializer_list<std::uint64_t> dims) {
    Bytes shape;
    for (std::uint64_t d : dims) append(shape, len(1, num(1, d)));
    // One more dimension follows the fixed ones, with only a denotation (field 3) and no value.
    append(shape, len(1, len(3, {'D', 'A', 'T', 'A'})));
    // Element type 1 is float; the shape joins it as field 2 of the tensor type.
    Bytes tensor = num(1, 1);
    append(tensor, len(2, shape));
    Bytes out = len(1, Bytes(name.begin(), name.end()));
    append(out, len(2, len(1, tensor)));
    return out;
  };
  Bytes graph = len(2, {'g'});
  // Field 11 holds graph inputs and 12 outputs. 6400 is 80 x 80, the cells of a 640-pixel side at
  // stride 8, so the output sizes agree with the input.
  append(graph, len(11, value_info("input", {1, 3, 640, 640})));
  append(graph, len(12, value_info("cls_8", {1, 6400, 1})));
  append(graph, len(12, value_info("bbox_8", {1, 6400, 4})));
  Bytes model = num(1, 8);
  append(model, len(7, graph));
  // The two fixed-width wire types: 0x41 is field 8 with 8 bytes, 0x4D is field 9 with 4. A walker
  // must step over both by their exact widths to end at the last byte.
  append(model, {0x41, 1, 2, 3, 4, 5, 6, 7, 8, 0x4d, 1, 2, 3, 4});
  return model;
}

// A position table of shape (1, 5, 2) in .npy version `version`.
Bytes npy_table(std::uint8_t version) {
  const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 5, 2), }";
  // Version 1 has a 2-byte little-endian header length. The text is 62 bytes, so the high byte is
  // 0; past 255 this cast would cut it.
  Bytes out = {0x93, 'N', 'U', 'M', 'P', 'Y', version, 0, static_cast<std::uint8_t>(header.size()), 0};
  // Later versions widen the length to 4 bytes, so two more zero bytes complete it.
  if (version != 1) out.insert(out.end(), {0, 0});
  out.insert(out.end(), header.begin(), header.end());
  // Ten little-endian floats fill the 1 x 5 x 2 shape. They start at 0x3F800000, which is 1.0, and
  // rise by 1/128 to 1.0703125.
  for (int i = 0; i < 10; ++i) out.insert(out.end(), {0, 0, static_cast<std::uint8_t>(0x80 + i), 0x3F});
  return out;
}

// Gzip members as a pack server sends them: the first byte of each seed
// sets the reader's limit (128: the member's exact length).
std::vector<Bytes> pack_gzip_seeds() {
  std::vector<Bytes> out;
  // 0 gives a member without content; 70000 is more than deflate's 32 KB window.
  for (std::size_t n : {0u, 50u, 70000u}) {
    Bytes data(n);
    for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>((i * 7) ^ (i >> 5));
    z_stream z{};
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own.
    deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // The bound leaves room for the whole member, so the single Z_FINISH call below can complete
    // it.
    Bytes packed(deflateBound(&z, n) + 32);
    z.next_in = data.data();
    z.avail_in = static_cast<uInt>(n);
    z.next_out = packed.data();
    z.avail_out = static_cast<uInt>(packed.size());
    deflate(&z, Z_FINISH);
    packed.resize(z.total_out);
    deflateEnd(&z);
    // The braces make one byte of value 128, not 128 bytes. The target computes (size - 1) * 128 /
    // 128 + 1 from it, a limit one above the member's length.
    Bytes seed{128};
    append(seed, packed);
    out.push_back(seed);
  }
  return out;
}

// Folder trees for the card walk, one operation a byte (fuzz_card_walk.cpp):
// 0 or 1 a folder, entered; 2 a file, its size next; 3 a link; 4 a named
// pipe; 5 back up; 6 a run of plain folders. Each name takes two bytes
// (stem, extension: 0 0 is "DCIM", 1 0 "100CANON", 2 1 "IMG_0001.JPG").
std::vector<Bytes> card_walk_seeds() {
  // DCIM/100CANON with a photo, its sidecar, a clip, a camera file, a pipe
  // named like a photo and a link back to the root; a link to the parent.
  const Bytes camera = {0, 0, 0,  0, 1, 0, 2,    2, 1, 200, 2, 2,    3, 0, 2, 7, 4, 50, 2,
                        4, 6, 10, 4, 3, 1, 0x26, 2, 4, 5,   5, 0x11, 7, 0, 2, 3, 2, 9};
  // A hidden file, the recycle bin, a name that is not UTF-8, and folders
  // deeper than the walk goes with a file at the bound and one below it.
  const Bytes deep = {2, 6, 1, 5, 0, 5, 0, 2, 2, 1, 9, 5, 2, 0x82, 0x81, 1, 0xFB, 2, 2, 1, 4, 0x3E, 2, 2, 1, 3, 5};
  return {camera, deep};
}

// Library files as a merge's source: the schema of `version` with a few rows,
// on small pages and without a write-ahead log so that they stay small; then
// `change` run on it.
Bytes library_file(const std::filesystem::path& dir, int version, const std::string& change) {
  namespace db = marlun::db;
  const std::filesystem::path path = dir / ("library-" + std::to_string(version) + ".sqlite");
  // The open below would otherwise reuse a file left under this name, and the schema and row
  // inserts would meet old data.
  std::filesystem::remove(path);
  {
    // The block ends the connection before the file is read back, so the bytes are those of a
    // closed database.
    auto c = db::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    // The steps chain through one status: after a failure the later ones are skipped and the first
    // error is kept for the message.
    marlun::Status made = c ? marlun::register_vfold_function(*c) : marlun::Status(std::unexpected(c.error()));
    if (made) made = marlun::upgrade_schema_to(*c, version);
    // The page size of a database that already has tables changes only when VACUUM rebuilds it, so
    // VACUUM comes last. It is glued straight onto change, which must therefore be empty or end
    // with a semicolon.
    if (made)
      made = c->execute_batch(
          "PRAGMA page_size=512; INSERT INTO folders(id,path,name,added_at_ms) VALUES(1,'/p/a','a',1),(2,'/p/b','b',2);"
          "INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) VALUES"
          "(1,1,'x.jpg','x.jpg','jpg',10,5,1,3),(2,1,'y/"
          "z.cr3','z.cr3','cr3',20,6,1,0),(3,2,'w.mp4','w.mp4','mp4',30,7,2,5);"
          "INSERT INTO tags(id,name) VALUES(1,'sea'),(2,'Sky'); INSERT INTO item_tags(item_id,tag_id) "
          "VALUES(1,1),(3,2);"
          "INSERT INTO vfolders(id,name,created_ms) VALUES(1,'best',1);" +
          change + "VACUUM;");
    // One failed library ends the whole program, so no corpus is written without this target's
    // files.
    if (!made) {
      std::fprintf(stderr, "marlun-fuzz-seeds: no library of version %d: %s\n", version,
                   made.error().display().c_str());
      std::exit(1);
    }
  }
  std::ifstream in(path, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The database was only a means to get its bytes; the corpus folder should not keep it.
  std::filesystem::remove(path);
  return out;
}

std::vector<Bytes> merge_source_seeds(const std::filesystem::path& dir) {
  // This runs while main is still building its map, before main creates any folder, and SQLite
  // does not make parent folders.
  std::filesystem::create_directories(dir);
  // 3 is the oldest version the target accepts and kSchemaVersion the newest, so the first two sit
  // at both ends of the range. The later calls share one path, which works because braces evaluate
  // in order and each call removes its file.
  return {library_file(dir, 3, ""), library_file(dir, marlun::kSchemaVersion, ""),
          // Where the items belong, an endless view: refused.
          library_file(dir, marlun::kSchemaVersion,
                       "PRAGMA foreign_keys=OFF; DROP TABLE items; CREATE VIEW items AS WITH RECURSIVE c(x) AS "
                       "(SELECT 1 UNION ALL SELECT x+1 FROM c) SELECT x AS id, 1 AS folder_id FROM c;")};
}

// Request heads as the HTTP client sends them: a GET, a POST with a form
// body behind it, and one with a header the parser refuses.
std::vector<Bytes> request_head_seeds() {
  // The target cuts its input after the first empty line, so the form body of the second request
  // never reaches the parser.
  return {
      bytes_of("GET /drive/v3/files?q=x HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nUser-Agent: MarlunStudio/0.1.0\r\n\r\n"),
      bytes_of("POST /token HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
               "Content-Length: 9\r\nConnection: close\r\n\r\ngrant=a%20"),
      bytes_of("PUT http://example.invalid/ HTTP/1.0\r\nX-Folded: a\r\n b\r\n\r\n")};
}

// Proofing replies (fuzz_proof_replies.cpp): a final-delivery state with a
// review, upload slots with a ticket, a change feed, an unknown member
// nested past the reader's limit, and a text cut inside a string.
std::vector<Bytes> proof_reply_seeds() {
  // The 200 brackets close again and known members follow, so the text is valid JSON and its depth
  // is what stands out.
  const std::string deep =
      "{\"x\":" + std::string(200, '[') + std::string(200, ']') + ",\"cursor\":\"c\",\"albums\":[]}";
  return {
      bytes_of(
          R"({"albumId":"a1","phase":"final","round":2,"approvedAt":null,"delivery":{"url":"https://d/x",)"
          R"("scope":"final","files":3,"bytes":900,"at":5},"counts":[4,1],"photos":[{"photoId":"p","quarnItemId":7,)"
          R"("fileName":"a.jpg","version":1,"state":"changes","latestReview":{"reviewId":"r","version":1,)"
          R"("verdict":"changes","regions":[{"x":0.25,"y":0,"w":1,"h":0.5,"note":"\u00e1"}],)"
          R"("client":["c","An"],"at":9}},["q",8,null,"b.jpg","",2,"0123456789abcdef",null,"ok"]]})"),
      bytes_of(
          R"({"photos":[{"quarnItemId":1,"photoId":"p1","status":"new","uploads":[{"kind":"thumb",)"
          R"("format":"jpeg","state":"needed","upload":{"method":"PUT","url":"https://s/api/v1/studio/uploads/t",)"
          R"("headers":{"Content-Type":"image/jpeg","content-type":"image/avif"},"expiresAt":1700000000000}}]}]})"),
      bytes_of(R"({"cursor":"c9","more":true,"albums":[["a","live",3,4,5,1,0,null,"final",1,2,null,null,{}]]})"),
      bytes_of(deep),
      bytes_of(R"({"messages":[{"id":"m","author":"client","text":"ch\uD83D\uDE00o)"),
  };
}

// Plugin manifests (fuzz_plugin_manifest.cpp): one with every section and a
// permission in object form, a positional window with a byte-order mark, and
// one refused at a path step.
std::vector<Bytes> plugin_manifest_seeds() {
  // The entries name pages that the target creates in its plugin folder: index.html,
  // pages/view.html, and linked, a symbolic link to pages. A renamed page there would turn an
  // accepted manifest into a refused one.
  return {
      bytes_of(R"({"manifestVersion":1,"id":"demo.plugin","name":" Demo ","version":"1.0.0-beta+b1",)"
               R"("minAppVersion":"0.1.0","platforms":["linux","win"],"permissions":["items.read",{"network":null}],)"
               R"("network":["https://API.example.com/","https://a.example:8443"],"window":{"entry":"index.html",)"
               R"("width":900,"minWidth":100,"service":true},"inspector":{"entry":"pages/view.html",)"
               R"("extensions":[".JPG"," png "],"height":200},"preview":{"extensions":["psd"],"viewer":"index.html"},)"
               R"("homepage":"x"})"),
      bytes_of("\xEF\xBB\xBF{\"manifestVersion\":1,\"id\":\"abc\",\"name\":\"n\",\"version\":\"0.0.1\","
               "\"window\":[\"index.html\",1024,768,null,null,false]}"),
      bytes_of(
          R"({"manifestVersion":1,"id":"abc","name":"n","version":"1.0.0","window":{"entry":"linked/view.html"}})"),
  };
}

// Plugin call arguments (fuzz_plugin_args.cpp): ids, a rating, a region, a
// query in both forms with a filter, and texts for the URL checks.
std::vector<Bytes> plugin_args_seeds() {
  // The outer array is the argument list. The target also starts it at positions 1 to 3, so the
  // rating, region and URL each get a turn as first argument. 18446744073709551615 is 2^64 - 1,
  // beyond a signed 64-bit integer.
  return {
      bytes_of(R"([[1,2,-3],5,[0.1,0.2,0.3,0.4],"https://docs.example.com/a?b"])"),
      bytes_of(
          R"([{"scope":{"type":"vFolder","id":4},"filter":{"ratings":[5],"note":{"op":"contains","value":"x"},)"
          R"("colors":[[[1,2,3],5,0.5]],"width":[1,2],"shapes":[{"square":null}]},"sort":"name","asc":true},-5,1000])"),
      bytes_of(R"([[{"type":"all"},[null,[],[1]],{"rating":null}],18446744073709551615,"  note  "])"),
  };
}

// A .mqplugin as a packer writes it (fuzz_plugin_zip.cpp): a manifest and
// its page in one top folder, one stored and one deflated, so the stager's
// walk reaches its writes from the first run.
Bytes zip_of(const std::vector<std::pair<std::string, std::string>>& files) {
  // Local headers and data go to out while the matching directory records gather in central, which
  // is appended once all the files are in.
  Bytes out;
  Bytes central;
  // ZIP numbers are little-endian, low byte first; u32 builds on this, so 0x04034b50 is written as
  // 50 4B 03 04.
  const auto u16 = [](Bytes& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  const auto u32 = [&](Bytes& b, std::uint32_t v) {
    u16(b, v & 0xFFFF);
    u16(b, v >> 16);
  };
  std::uint16_t count = 0;
  for (const auto& [name, text] : files) {
    // Every second file is deflated: entry 0 is stored, 1 deflated, 2 stored.
    const bool packs = count % 2 == 1;
    Bytes data(text.begin(), text.end());
    if (packs) {
      z_stream z{};
      // Negative window bits give raw deflate without the zlib header and trailer, which is what
      // method 8 in a ZIP means.
      deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      Bytes packed(deflateBound(&z, static_cast<uLong>(text.size())));
      // The cast only satisfies zlib's non-const pointer; deflate reads this memory and does not
      // write it.
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
      z.avail_in = static_cast<uInt>(text.size());
      z.next_out = packed.data();
      z.avail_out = static_cast<uInt>(packed.size());
      deflate(&z, Z_FINISH);
      packed.resize(z.total_out);
      deflateEnd(&z);
      data = std::move(packed);
    }
    // The checksum covers the unpacked text, for deflated entries too.
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
    // Taken before the local header is written, since the directory must point at that header's
    // first byte. The first entry gets 0.
    const auto offset = static_cast<std::uint32_t>(out.size());
    u32(out, 0x04034b50);
    u16(out, 20);
    // No flags: the sizes and checksum stand in this header rather than in a descriptor after the
    // data.
    u16(out, 0);
    u16(out, packs ? 8 : 0);
    u32(out, 0);  // time and date
    u32(out, crc);
    // Packed size first, then unpacked; for a stored entry the two are equal.
    u32(out, static_cast<std::uint32_t>(data.size()));
    u32(out, static_cast<std::uint32_t>(text.size()));
    u16(out, static_cast<std::uint32_t>(name.size()));
    u16(out, 0);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), data.begin(), data.end());
    // The directory record repeats the local values. Method, checksum and sizes must stay the same
    // in both, or readers that compare them refuse the entry.
    u32(central, 0x02014b50);
    u16(central, 0x031E);  // made on Unix
    u16(central, 20);
    u16(central, 0);
    u16(central, packs ? 8 : 0);
    u32(central, 0);
    u32(central, crc);
    u32(central, static_cast<std::uint32_t>(data.size()));
    u32(central, static_cast<std::uint32_t>(text.size()));
    u16(central, static_cast<std::uint32_t>(name.size()));
    // Four empty fields: extra length, comment length, disk number and internal attributes.
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u16(central, 0);
    u32(central, 0100644u << 16);  // a plain file, as Unix packers mark it
    u32(central, offset);
    central.insert(central.end(), name.begin(), name.end());
    ++count;
  }
  // Must be read before central is appended, because the end record gives the position where the
  // directory starts.
  const auto central_at = static_cast<std::uint32_t>(out.size());
  out.insert(out.end(), central.begin(), central.end());
  u32(out, 0x06054b50);
  u16(out, 0);
  u16(out, 0);
  // The count appears twice: entries on this disk and entries in all, equal for an archive in one
  // piece.
  u16(out, count);
  u16(out, count);
  u32(out, static_cast<std::uint32_t>(central.size()));
  u32(out, central_at);
  u16(out, 0);
  return out;
}

// The three files come out stored, deflated and stored. Only files get entries, so the folders
// demo and demo/pages appear just as parts of names.
std::vector<Bytes> plugin_zip_seeds() {
  const std::string manifest =
      R"({"manifestVersion":1,"id":"demo.plugin","name":"Demo","version":"1.0.0","window":{"entry":"index.html"}})";
  return {zip_of({{"demo/manifest.json", manifest},
                  {"demo/index.html", "<!doctype html><title>Demo</title><p>Hello</p>"},
                  {"demo/pages/view.js", "export const view = 1;"}})};
}

}  // namespace

// Returns 2 when the folder argument is absent or there are too many.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: marlun-fuzz-seeds DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  // The keys become folder names, so each must equal its target's name. The whole map is built
  // before the first corpus file is written.
  const std::map<std::string, std::vector<Bytes>> seeds{
      {"fuzz_jpeg", {jpeg_with_mpf(), jpeg_bytes({.components = 1, .sof = 0xC2})}},
      {"fuzz_jpeg_strips",
       {encode_jpeg({.width = 64, .height = 160, .restart_rows = 1}),
        encode_jpeg({.width = 72, .height = 90, .luma_h = 1, .luma_v = 1, .restart_interval = 3}),
        encode_jpeg({.width = 40, .height = 200, .components = 1, .restart_rows = 2})}},
      {"fuzz_tiff", {tiff_with_exif_and_maker_note()}},
      {"fuzz_exif_fields", {tiff_with_exif_and_maker_note()}},
      {"fuzz_isobmff", {cr3(), heif()}},
      {"fuzz_raf", {raf()}},
      {"fuzz_gif", {gif()}},
      {"fuzz_chunks", {png_and_webp(true), png_and_webp(false)}},
      {"fuzz_wav", {wav()}},
      {"fuzz_font",
       {marlun::testing::font::build_font({.names = {marlun::testing::font::win_name(1, u"Seed")}, .chars = {'A'}}),
        marlun::testing::font::build_woff(marlun::testing::font::build_font({}))}},
      {"fuzz_mp4", {mp4()}},
      {"fuzz_dng", dngs()},
      {"fuzz_lossless_jpeg", {lossless_jpeg()}},
      {"fuzz_psd", {psd_bytes(psd_seed(1, 1, 3, 4)), psd_bytes(psd_seed(2, 1, 4, 4)), psd_bytes(psd_seed(1, 0, 1, 1))}},
      {"fuzz_radiance", radiance_seeds()},
      {"fuzz_font_draw",
       {marlun::testing::font::rect_font({0, 100, 0, 400, 700, 500},
                                         {{'A', 0, -100, 500, 800, 600}, {' ', 0, 0, 0, 0, 250}}),
        marlun::testing::font::build_woff(marlun::testing::font::rect_font({0, 0, 0, 10, 10, 20}, {}))}},
      {"fuzz_jpeg_join", {jpeg_bands()}},
      {"fuzz_phash",
       {encode_jpeg({.width = 40, .height = 30}), encode_jpeg({.width = 512, .height = 128, .quality = 60}),
        encode_jpeg({.width = 20, .height = 70, .components = 1, .progressive = true})}},
      {"fuzz_codec", codec_seeds()},
      {"fuzz_onnx_patch", {onnx_detector()}},
      {"fuzz_npy", {npy_table(1), npy_table(3)}},
      {"fuzz_pack_gzip", pack_gzip_seeds()},
      {"fuzz_card_walk", card_walk_seeds()},
      {"fuzz_merge_source", merge_source_seeds(dir)},
      {"fuzz_request_head", request_head_seeds()},
      {"fuzz_proof_replies", proof_reply_seeds()},
      {"fuzz_plugin_manifest", plugin_manifest_seeds()},
      {"fuzz_plugin_args", plugin_args_seeds()},
      {"fuzz_plugin_zip", plugin_zip_seeds()},
  };
  for (const auto& [target, files] : seeds) {
    std::filesystem::create_directories(dir / target);
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Files are numbered by list position. A rerun overwrites the same numbers and leaves other
      // files in the folder alone.
      std::ofstream out(dir / target / std::to_string(i), std::ios::binary);
      out.write(reinterpret_cast<const char*>(files[i].data()), static_cast<std::streamsize>(files[i].size()));
    }
  }
  return 0;
}
