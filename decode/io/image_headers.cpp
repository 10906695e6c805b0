/*
 * Finds an image's pixel size and its EXIF fields from headers and container structure, without
 * decoding pixels. read_image_header_size picks a parser by signature, then by the kind from the
 * caller; most parsers see only the reader's head, while JPEG and TIFF read on through the
 * SourceReader. read_container_exif first locates the EXIF block as a byte range, then loads it
 * and scans it as a small TIFF of its own. Parsers check bounds before they read a field, and a
 * size that cannot be read is an error, whereas EXIF that cannot be read is just absent.
 */
#include "decode/io/image_headers.hpp"

#include <array>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>

#include "decode/io/source_stream.hpp"
#include "decode/jpeg/jpeg_markers.hpp"

namespace marlun::decode {

namespace {

// EXIF blocks beyond this are not copied into memory.
constexpr std::uint64_t kMaxExifBlockBytes = 16 * 1024 * 1024;
// Chunk lists are walked at most this far.
constexpr unsigned kMaxChunks = 1u << 20;

// Gives the parsers one wording, such as "PNG: bad header".
ThumbError bad_header(std::string_view format) { return ThumbError::decode(std::string(format) + ": bad header"); }

// A signature containing a NUL must come as a string_view with an explicit length, or it is cut at
// the NUL.
bool starts(std::span<const std::uint8_t> b, std::string_view magic) {
  return b.size() >= magic.size() && std::memcmp(b.data(), magic.data(), magic.size()) == 0;
}

// The flag of load_u32 and load_u16 selects little-endian; PNG fields pass false because they are
// big-endian.
std::uint32_t le32(const std::uint8_t* p) { return load_u32(p, true); }

// After the 8-byte signature come the chunk's length at 8, its type at 12, the width at 16 and the
// height at 20, hence 24 bytes. The signature itself is not tested here, which matters when the
// kind alone led to this parser.
ThumbResult<PixelSize> png_size(std::span<const std::uint8_t> b) {
  if (b.size() < 24 || std::memcmp(b.data() + 12, "IHDR", 4) != 0) return thumb_fail(bad_header("PNG"));
  const std::uint32_t w = load_u32(b.data() + 16, false), h = load_u32(b.data() + 20, false);
  if (w == 0 || h == 0) return thumb_fail(bad_header("PNG"));
  return PixelSize{w, h};
}

ThumbResult<PixelSize> gif_size(std::span<const std::uint8_t> b) {
  if (b.size() < 10) return thumb_fail(bad_header("GIF"));
  // This is the logical screen, the canvas that frames are placed on, not the size of the first
  // frame.
  return PixelSize{load_u16(b.data() + 6, true), load_u16(b.data() + 8, true)};
}

ThumbResult<PixelSize> bmp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 26) return thumb_fail(bad_header("BMP"));
  // The header's own length, after the 14-byte file header, tells its layout: 12 means 16-bit
  // sizes, 40 or more means signed 32-bit ones. The 26 bytes required above cover both.
  const std::uint32_t dib = le32(b.data() + 14);
  if (dib == 12) return PixelSize{load_u16(b.data() + 18, true), load_u16(b.data() + 20, true)};
  if (dib < 40) return thumb_fail(bad_header("BMP"));
  const auto w = static_cast<std::int32_t>(le32(b.data() + 18));
  const auto h = static_cast<std::int32_t>(le32(b.data() + 22));  // negative: rows top-down
  // INT32_MIN is refused because negating it below would overflow. A height of -600 is valid and
  // gives 600.
  if (w <= 0 || h == 0 || h == INT32_MIN) return thumb_fail(bad_header("BMP"));
  return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h < 0 ? -h : h)};
}

ThumbResult<PixelSize> webp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 30) return thumb_fail(bad_header("WebP"));
  // First chunk after the 12-byte RIFF header: type at c, length at c + 4, payload from c + 8. The
  // furthest byte used is c[17], byte 29 of the file, hence the 30 required.
  const std::uint8_t* c = b.data() + 12;
  if (std::memcmp(c, "VP8X", 4) == 0) {
    // Canvas sides are stored as 24 bits, little-endian and less one: bytes 7F 07 00 are 1919, so
    // the width is 1920.
    const std::uint32_t w = 1 + (c[12] | (c[13] << 8) | (c[14] << 16));
    const std::uint32_t h = 1 + (c[15] | (c[16] << 8) | (c[17] << 16));
    return PixelSize{w, h};
  }
  if (std::memcmp(c, "VP8L", 4) == 0) {
    if (c[8] != 0x2F) return thumb_fail(bad_header("WebP"));
    // Two 14-bit sides less one, packed from the lowest bit. With all 14 bits set, 16383 gives the
    // largest side, 16384.
    const std::uint32_t bits = le32(c + 9);
    return PixelSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  if (std::memcmp(c, "VP8 ", 4) == 0) {
    if (c[11] != 0x9D || c[12] != 0x01 || c[13] != 0x2A) return thumb_fail(bad_header("WebP"));
    // The upper two bits of each field are a scaling hint and are masked off. Unlike the other two
    // layouts the side is stored as it is, so zero can occur and is refused.
    const std::uint32_t w = load_u16(c + 14, true) & 0x3FFF, h = load_u16(c + 16, true) & 0x3FFF;
    if (w == 0 || h == 0) return thumb_fail(bad_header("WebP"));
    return PixelSize{w, h};
  }
  return thumb_fail(bad_header("WebP"));
}

// Attributes: name NUL, type NUL, 4-byte size, value; the list ends with an empty name.
ThumbResult<PixelSize> exr_size(std::span<const std::uint8_t> b) {
  // Skips the 4-byte magic and the 4-byte version field.
  std::size_t pos = 8;
  auto read_name = [&](std::string_view& out) {
    // pos is compared first so that the subtraction cannot wrap. A name with no NUL in the bytes
    // at hand ends the search.
    const void* nul = pos < b.size() ? std::memchr(b.data() + pos, 0, b.size() - pos) : nullptr;
    if (nul == nullptr) return false;
    const std::size_t end = static_cast<const std::uint8_t*>(nul) - b.data();
    out = std::string_view(reinterpret_cast<const char*>(b.data()) + pos, end - pos);
    pos = end + 1;
    return true;
  };
  for (unsigned n = 0; n < 1024; ++n) {
    std::string_view name, type;
    if (!read_name(name) || name.empty() || !read_name(type) || pos + 4 > b.size()) break;
    const std::uint32_t size = le32(b.data() + pos);
    pos += 4;
    // Compared with what is left instead of adding to pos, so a huge size cannot carry pos past
    // the end.
    if (size > b.size() - pos) break;
    if (name == "dataWindow" && type == "box2i" && size == 16) {
      const auto* v = b.data() + pos;
      // Widened to 64 bits since the corners are signed and may lie far apart. Both are inclusive:
      // xmin -10 and xmax 1909 give 1909 + 10 + 1 = 1920.
      const std::int64_t xmin = static_cast<std::int32_t>(le32(v)), ymin = static_cast<std::int32_t>(le32(v + 4));
      const std::int64_t xmax = static_cast<std::int32_t>(le32(v + 8)), ymax = static_cast<std::int32_t>(le32(v + 12));
      const std::int64_t w = xmax - xmin + 1, h = ymax - ymin + 1;
      if (w <= 0 || h <= 0 || w > UINT32_MAX || h > UINT32_MAX) break;
      return PixelSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
    }
    pos += size;
  }
  return thumb_fail(bad_header("OpenEXR"));
}

// Header lines up to an empty one, then "-Y <height> +X <width>".
ThumbResult<PixelSize> hdr_size(std::span<const std::uint8_t> b) {
  // "-Y 512 +X 768" after the blank line gives 768x512. The signs only tell the scan direction and
  // are not examined, but Y has to come first: files with X first are refused.
  const std::string_view text(reinterpret_cast<const char*>(b.data()), b.size());
  const std::size_t blank = text.find("\n\n");
  if (blank == std::string_view::npos) return thumb_fail(bad_header("HDR"));
  std::string_view line = text.substr(blank + 2);
  line = line.substr(0, line.find('\n'));
  std::array<std::string_view, 4> words;
  std::size_t n = 0;
  // Splits on runs of spaces and stops after four words, so text after the width is ignored.
  for (std::size_t i = 0; i < line.size() && n < 4;) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words[n++] = line.substr(start, i - start);
  }
  if (n != 4 || words[0].size() != 2 || words[2].size() != 2 || words[0][1] != 'Y' || words[2][1] != 'X')
    return thumb_fail(bad_header("HDR"));
  std::uint32_t h = 0, w = 0;
  auto parse = [](std::string_view s, std::uint32_t& v) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole word must be a number: "12a" stops early, a sign or a value beyond 32 bits sets an
    // error, and zero is refused.
    return ec == std::errc() && p == s.data() + s.size() && v > 0;
  };
  if (!parse(words[1], h) || !parse(words[3], w)) return thumb_fail(bad_header("HDR"));
  return PixelSize{w, h};
}

ThumbResult<PixelSize> jpeg_size(SourceReader& r) {
  const JpegScan scan = scan_jpeg_markers(r, 0, r.file_size());
  // A scan with a precision but no frame met a sample depth that is not supported, which deserves
  // a clearer error than a bad header.
  if (!scan.frame && scan.precision)
    return thumb_fail(ThumbError::unsupported(unsupported_precision_text(*scan.precision)));
  if (!scan.frame) return thumb_fail(bad_header("JPEG"));
  return PixelSize{scan.frame->width, scan.frame->height};
}

ThumbResult<PixelSize> tiff_size(SourceReader& r) {
  // Each step yields nothing once an earlier one has failed, so one test at the end covers header,
  // directory and both tags. Only the first directory is consulted.
  auto h = read_tiff_header(r, 0);
  auto ifd = h ? read_ifd(*h, h->first_ifd) : std::nullopt;
  auto w = ifd ? tag_u32(*ifd, 256) : std::nullopt;
  auto l = ifd ? tag_u32(*ifd, 257) : std::nullopt;
  if (!w || !l) return thumb_fail(bad_header("TIFF"));
  return PixelSize{*w, *l};
}

// A small bounded reader over bytes in memory.
struct ByteCursor {
  std::span<const std::uint8_t> b;
  std::size_t pos = 0;
  bool ok = true;
  // Big-endian read of 0 to 8 bytes. A failure sticks: ok turns false and later reads return 0, so
  // callers may read several fields and test ok once. Width 0 succeeds, returns 0 and moves
  // nothing, which absent iloc fields rely on.
  std::uint64_t be(std::size_t width) {
    if (!ok || width > 8 || b.size() - pos < width || pos > b.size()) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v = (v << 8) | b[pos + i];
    pos += width;
    return v;
  }
};

// Where an item's bytes start. Under method 0 the offset counts from the start of the file, under
// method 1 from the idat payload; a length of 0 means up to the end of the file.
struct HeifItemLocation {
  unsigned method = 0;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// Returns the id of the first item of type Exif, which heif_item_location then looks up.
std::optional<std::uint32_t> heif_exif_item(SourceReader& r, const BoxHeader& iinf) {
  auto bytes = read_source_range(r, iinf.payload, iinf.end - iinf.payload);
  if (!bytes) return std::nullopt;
  ByteCursor c{bytes->bytes()};
  const auto version = c.be(1);
  c.be(3);
  c.be(version == 0 ? 2 : 4);  // entry count: the boxes themselves are walked
  if (!c.ok) return std::nullopt;
  // c.pos is 6 or 8 here, depending on the width of the entry count, and that is where the first
  // child box starts.
  BoxCursor entries = box_cursor(r, iinf.payload + c.pos, iinf.end);
  while (auto e = next_box(entries)) {
    if (e->box_type != fourcc("infe")) continue;
    auto v = read_u8_at(r, e->payload);
    // Entries before version 2 have no four-character item type to compare.
    if (!v || *v < 2) continue;
    const std::uint64_t id_width = *v == 2 ? 2 : 4;
    std::optional<std::uint32_t> id;
    if (id_width == 2) {
      if (auto x = read_be_u16_at(r, e->payload + 4)) id = *x;
    } else {
      id = read_be_u32_at(r, e->payload + 4);
    }
    // Past the id lie a 2-byte protection index and the 4-byte type, the 6 bytes that must fit. In
    // a version 2 entry the id is at payload + 4 and the type at payload + 8; a 4-byte id moves
    // the type to payload + 10.
    if (id && e->payload + 4 + id_width + 6 <= e->end && bytes_equal_at(r, e->payload + 4 + id_width + 2, "Exif"))
      return id;
  }
  return std::nullopt;
}

// Entries vary in length, so each one before the wanted item has to be read field by field just to
// reach the next.
std::optional<HeifItemLocation> heif_item_location(SourceReader& r, const BoxHeader& iloc, std::uint32_t item) {
  auto bytes = read_source_range(r, iloc.payload, iloc.end - iloc.payload);
  if (!bytes) return std::nullopt;
  ByteCursor c{bytes->bytes()};
  const auto version = c.be(1);
  c.be(3);
  const auto sizes = c.be(1), more = c.be(1);
  // Field widths in bytes, one per nibble: 0x44 followed by 0x00 means 4-byte offsets, 4-byte
  // lengths and no base offset.
  const std::size_t offset_size = sizes >> 4, length_size = sizes & 15, base_size = more >> 4;
  const std::size_t index_size = (version == 1 || version == 2) ? (more & 15) : 0;
  const auto count = c.be(version < 2 ? 2 : 4);
  // The c.ok test ends the loop when the box runs out of bytes, whatever count claims.
  for (std::uint64_t i = 0; c.ok && i < count; ++i) {
    const auto id = c.be(version < 2 ? 2 : 4);
    unsigned method = 0;
    if (version == 1 || version == 2) method = static_cast<unsigned>(c.be(2) & 15);
    c.be(2);  // data reference index
    const auto base = c.be(base_size);
    auto extents = c.be(2);
    // Extents of zero-width fields consume no bytes: one stands for all,
    // or a hostile count would spin without reading.
    if (index_size + offset_size + length_size == 0) extents = std::min<std::uint64_t>(extents, 1);
    std::optional<HeifItemLocation> first;
    for (std::uint64_t k = 0; c.ok && k < extents; ++k) {
      c.be(index_size);
      const auto off = c.be(offset_size), len = c.be(length_size);
      std::uint64_t at = 0;
      // One extent stands for the item; the others are read only to move the cursor. Its offset is
      // added to the item's base, and a sum that overflows is not taken.
      if (!first && !__builtin_add_overflow(base, off, &at)) first = HeifItemLocation{method, at, len};
    }
    if (c.ok && id == item) return first;
  }
  return std::nullopt;
}

// skip must not exceed data.length, or the length would wrap.
ByteRange block_after(const ByteRange& data, std::uint64_t skip) { return {data.offset + skip, data.length - skip}; }

// WebP writers differ on whether the chunk starts with "Exif\0\0".
ByteRange without_exif_prefix(ReadAt& file, ByteRange block) {
  std::array<std::uint8_t, 6> head{};
  // A short block or a failed read leaves the range as it was. The prefix has to go because
  // offsets inside the block count from its TIFF header.
  if (block.length >= 6 && read_exact_at(file, head, block.offset) && std::memcmp(head.data(), "Exif\0\0", 6) == 0)
    return block_after(block, 6);
  return block;
}

}  // namespace

ThumbResult<PixelSize> read_image_header_size(const std::filesystem::path& path, MediaKind kind, const DecodeEnv& env) {
  auto reader = open_source_file(path, env);
  if (!reader) {
    // An empty file surfaces as Corrupt from the opener and is turned into a decode error here.
    if (reader.error().is(ThumbError::Kind::Corrupt)) return thumb_fail(ThumbError::decode("empty file"));
    return thumb_fail(reader.error());
  }
  SourceReader& r = *reader;
  const auto b = r.head();
  if (starts(b, "\x89PNG\r\n\x1a\n")) return png_size(b);
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return gif_size(b);
  if (starts(b, "RIFF") && b.size() >= 12 && std::memcmp(b.data() + 8, "WEBP", 4) == 0) return webp_size(b);
  if (starts(b, "\x76\x2f\x31\x01")) return exr_size(b);
  if (starts(b, "#?RADIANCE") || starts(b, "#?RGBE")) return hdr_size(b);
  if (starts(b, "\xFF\xD8\xFF")) return jpeg_size(r);
  if (starts(b, std::string_view("II*\0", 4)) || starts(b, std::string_view("MM\0*", 4))) return tiff_size(r);
  // Tested last because two letters are the weakest signature.
  if (starts(b, "BM")) return bmp_size(b);
  // No signature matched, so the kind picks the parser, which still applies its own checks. JPEG
  // and TIFF are not in this list: without their signature they end in the default error.
  switch (kind) {
    case MediaKind::Png:
      return png_size(b);
    case MediaKind::Gif:
      return gif_size(b);
    case MediaKind::Webp:
      return webp_size(b);
    case MediaKind::Exr:
      return exr_size(b);
    case MediaKind::Hdr:
      return hdr_size(b);
    case MediaKind::Bmp:
      return bmp_size(b);
    default:
      return thumb_fail(ThumbError::decode("The image format could not be determined"));
  }
}

std::optional<ByteRange> find_png_exif(ReadAt& file, std::uint64_t size) {
  std::array<std::uint8_t, 8> sig{};
  if (size < 8 || !read_exact_at(file, sig, 0) || std::memcmp(sig.data(), "\x89PNG\r\n\x1a\n", 8) != 0)
    return std::nullopt;
  std::uint64_t pos = 8;
  // Only the 8-byte head of each chunk is read, so large pixel chunks cost one small read each.
  // kMaxChunks bounds the reads on a file made of tiny chunks.
  for (unsigned n = 0; n < kMaxChunks && pos + 8 <= size; ++n) {
    std::array<std::uint8_t, 8> head{};
    if (!read_exact_at(file, head, pos)) return std::nullopt;
    const std::uint64_t len = load_u32(head.data(), false);
    if (std::memcmp(head.data() + 4, "eXIf", 4) == 0)
      return pos + 8 + len <= size ? std::optional(ByteRange{pos + 8, len}) : std::nullopt;
    if (std::memcmp(head.data() + 4, "IEND", 4) == 0) return std::nullopt;
    // Length, type and checksum take 12 bytes around the data: IHDR at 8 with 13 data bytes puts
    // the next chunk at 33.
    pos += 12 + len;  // 32-bit length: no overflow
  }
  return std::nullopt;
}

std::optional<ByteRange> find_webp_exif(ReadAt& file, std::uint64_t size) {
  std::array<std::uint8_t, 12> riff{};
  if (size < 12 || !read_exact_at(file, riff, 0) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WEBP", 4) != 0)
    return std::nullopt;
  std::uint64_t pos = 12;
  for (unsigned n = 0; n < kMaxChunks && pos + 8 <= size; ++n) {
    std::array<std::uint8_t, 8> head{};
    if (!read_exact_at(file, head, pos)) return std::nullopt;
    // WebP puts the type before the length, the reverse of PNG.
    const std::uint64_t len = le32(head.data() + 4);
    if (std::memcmp(head.data(), "EXIF", 4) == 0) {
      if (pos + 8 + len > size) return std::nullopt;
      return without_exif_prefix(file, ByteRange{pos + 8, len});
    }
    // Chunks are padded to an even length: 5 bytes of data advance by 8 + 5 + 1 = 14.
    pos += 8 + len + (len & 1);
  }
  return std::nullopt;
}

std::optional<ByteRange> find_heif_exif(SourceReader& r) {
  if (!bytes_equal_at(r, 4, "ftyp")) return std::nullopt;
  auto meta = find_child_box(r, 0, r.file_size(), fourcc("meta"));
  if (!meta) return std::nullopt;
  // The 4 bytes of version and flags precede the child boxes; starting at the payload would
  // misread them as a box header.
  const std::uint64_t children = meta->payload + 4;  // a full box
  auto iinf = find_child_box(r, children, meta->end, fourcc("iinf"));
  auto iloc = find_child_box(r, children, meta->end, fourcc("iloc"));
  if (!iinf || !iloc) return std::nullopt;
  auto item = heif_exif_item(r, *iinf);
  if (!item) return std::nullopt;
  auto loc = heif_item_location(r, *iloc, *item);
  if (!loc) return std::nullopt;
  std::uint64_t start = loc->offset;
  // Small items may lie inside the meta box itself, in idat. Construction methods other than 0 and
  // 1 are given up on.
  if (loc->method == 1) {
    auto idat = find_child_box(r, children, meta->end, fourcc("idat"));
    if (!idat || __builtin_add_overflow(idat->payload, loc->offset, &start)) return std::nullopt;
  } else if (loc->method != 0) {
    return std::nullopt;
  }
  std::uint64_t length = loc->length;
  if (start >= r.file_size()) return std::nullopt;
  // A length of 0 or one beyond the end is taken as the rest of the file. read_container_exif then
  // refuses the block if that exceeds kMaxExifBlockBytes.
  if (length == 0 || length > r.file_size() - start) length = r.file_size() - start;
  // The item starts with the offset of the TIFF header after this field.
  auto skip = read_be_u32_at(r, start);
  // length is tested against 4 before the subtraction, which would wrap otherwise. An item at 1000
  // of 100 bytes with a skip of 6 gives offset 1010 and length 90.
  if (!skip || length < 4 || *skip > length - 4) return std::nullopt;
  return ByteRange{start + 4 + *skip, length - 4 - *skip};
}

// Absent EXIF, an unreadable file and a damaged block all come back as nullopt, so callers cannot
// tell them apart.
std::optional<ExifFields> read_container_exif(const std::filesystem::path& path, const DecodeEnv&) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto file = std::make_unique<FileReadAt>(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The file is known by what it holds, not by its name: a JPEG or a TIFF
  // that carries another format's extension keeps its camera, date and turn.
  std::array<std::uint8_t, 4> magic{};
  const bool has_magic = read_exact_at(*file, magic, 0).has_value();
  const bool tiff =
      has_magic && (starts(magic, std::string_view("II*\0", 4)) || starts(magic, std::string_view("MM\0*", 4)));
  const bool jpeg = has_magic && magic[0] == 0xFF && magic[1] == 0xD8;
  std::optional<ByteRange> block;
  if (!tiff && !jpeg) {
    // PNG and WebP need only positioned reads, so they are tried before the file is moved into a
    // SourceReader.
    block = find_png_exif(*file, size);
    if (!block) block = find_webp_exif(*file, size);
  }
  std::vector<std::uint8_t> bytes;
  if (block) {
    // Checked before resize, since the length comes from the file.
    if (block->length == 0 || block->length > kMaxExifBlockBytes) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(block->length));
    if (!read_exact_at(*file, bytes, block->offset)) return std::nullopt;
  } else {
    // The markers and HEIF's box tree sit near the start: the reader's head and blocks serve them.
    auto reader = new_source_reader(std::move(file), size, PathKind::Local);
    if (!reader) return std::nullopt;
    // A TIFF file is itself the structure an EXIF block holds, so it is scanned in place without a
    // copy.
    if (tiff) {
      auto scan = read_tiff_scan(*reader, 0);
      if (!scan) return std::nullopt;
      return scan->fields;
    }
    if (jpeg) {
      const JpegScan markers = scan_jpeg_markers(*reader, 0, size);
      if (markers.exif) block = ByteRange{markers.exif->first, markers.exif->second};
    } else {
      block = find_heif_exif(*reader);
    }
    if (!block || block->length == 0 || block->length > kMaxExifBlockBytes) return std::nullopt;
    // Used here to copy the EXIF block's range, not a JPEG picture.
    auto copy = read_embedded_jpeg(*reader, block->offset, block->length);
    if (!copy) return std::nullopt;
    bytes = std::move(*copy);
  }
  // Offsets in the block count from its first byte, so it gets a reader of its own and is scanned
  // from 0.
  SourceReader memory = SourceReader::from_bytes(std::move(bytes));
  auto scan = read_tiff_scan(memory, 0);
  if (!scan) return std::nullopt;
  return scan->fields;
}

}  // namespace marlun::decode
