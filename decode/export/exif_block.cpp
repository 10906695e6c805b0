/*
 * Collects EXIF fields from files or memory and builds a new block from such a list. Each reading
 * entry point finds the TIFF structure for its container and ends in Walker, which follows the
 * directories and turns values into big-endian order. write_exif_block takes fields in that same
 * order, so values pass from reader to writer without another swap. Fields read from the thumbnail
 * directory must be removed first, since the writer refuses them.
 */
#include "decode/export/exif_block.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "decode/io/image_headers.hpp"
#include "decode/io/source_stream.hpp"
#include "decode/jpeg/jpeg_markers.hpp"

namespace marlun::decode {

namespace {

// A TIFF structure bigger than this is no EXIF block we carry.
constexpr std::uint64_t kMaxExifBlock = 16 * 1024 * 1024;

// Bytes of one element of a TIFF type 1..12; 0 for any other type.
std::uint32_t element_size(std::uint16_t type) {
  // The type number is the index, with slot 0 filled by a zero: type 5 gives 8 bytes, while types
  // 0 and 13 both give 0, which callers take as unknown.
  static constexpr std::array<std::uint8_t, 13> sizes{0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < sizes.size() ? sizes[type] : 0;
}

// The width of the numbers inside one element that the byte order affects.
std::uint32_t word_size(std::uint16_t type) {
  // A rational is two 4-byte numbers. Reversing its 8 bytes as one would also swap numerator and
  // denominator, turning 1/2 into 2/1.
  if (type == tiff_type::kRational || type == tiff_type::kSRational) return 4;
  return element_size(type);
}

bool is_pointer_tag(std::uint16_t tag) {
  return tag == exif_tag::kExifPointer || tag == exif_tag::kGpsPointer || tag == exif_tag::kInteropPointer;
}

// Serves one walk: run() moves the collected fields out, and the reader is held by reference, so
// it must outlive the walker.
class Walker {
 public:
  Walker(SourceReader& reader, TiffHeader header) : reader_(reader), header_(header) {}

  std::optional<std::vector<ExifField>> run() {
    // Only a failure here makes the whole result none. Any later directory that cannot be read
    // costs just its own fields.
    auto ifd0 = visit(header_.first_ifd);
    if (!ifd0) return std::nullopt;
    Pointers p = collect(*ifd0, ExifContext::Tiff, 0);
    if (ifd0->next_ifd != 0) {
      // The pointers found in the thumbnail directory are dropped, and so is its own link to a
      // next directory.
      if (auto ifd1 = visit(ifd0->next_ifd)) collect(*ifd1, ExifContext::Tiff, 1);
    }
    if (p.exif) {
      if (auto exif = visit(*p.exif)) {
        // Only the interoperability pointer is followed from here; an Exif or GPS pointer nested
        // in this directory is ignored.
        const Pointers inner = collect(*exif, ExifContext::Exif, 0);
        if (inner.interop) {
          if (auto interop = visit(*inner.interop)) collect(*interop, ExifContext::Interop, 0);
        }
      }
    }
    if (p.gps) {
      if (auto gps = visit(*p.gps)) collect(*gps, ExifContext::Gps, 0);
    }
    return std::move(fields_);
  }

 private:
  struct Pointers {
    std::optional<std::uint32_t> exif, gps, interop;
  };

  std::optional<Ifd> visit(std::uint32_t relative) {
    const std::uint64_t absolute = header_.base + relative;
    if (std::find(visited_.begin(), visited_.end(), absolute) != visited_.end()) return std::nullopt;
    // Noted before the read, so a directory that fails is not tried again. A link back to an
    // earlier directory, such as IFD0 naming itself as next, ends here instead of adding its
    // fields twice.
    visited_.push_back(absolute);
    return read_ifd(header_, relative);
  }

  Pointers collect(const Ifd& ifd, ExifContext context, std::uint8_t number) {
    Pointers p;
    for (std::uint32_t i = 0; i < ifd.entry_count; ++i) {
      auto e = ifd_entry(ifd, i);
      if (!e) continue;
      if (is_pointer_tag(e->tag)) {
        auto target = entry_u32(*e, 0);
        // Offset 0 is the TIFF header itself, so it counts as no directory. Below, the first
        // pointer of each kind wins over repeats.
        if (!target || *target == 0) continue;
        if (e->tag == exif_tag::kExifPointer) p.exif = p.exif ? p.exif : target;
        if (e->tag == exif_tag::kGpsPointer) p.gps = p.gps ? p.gps : target;
        if (e->tag == exif_tag::kInteropPointer) p.interop = p.interop ? p.interop : target;
        continue;
      }
      const std::uint32_t size = element_size(e->type);
      if (size == 0 || e->count == 0) continue;
      auto where = entry_value_location(*e);
      // The product is taken in 64 bits, so a huge count cannot wrap to a small length that
      // happens to match. Three SHORTs, for example, must occupy exactly 6 bytes.
      if (!where || where->length != std::uint64_t{size} * e->count) continue;
      auto bytes = read_source_range(reader_, where->offset, where->length);
      if (!bytes) continue;
      ExifField f{e->tag,  context,  number,
                  e->type, e->count, std::vector<std::uint8_t>(bytes->bytes().begin(), bytes->bytes().end())};
      const std::uint32_t word = word_size(e->type);
      // Each number is reversed by itself: the SHORTs 34 12 78 56 become 12 34 56 78. Big-endian
      // sources and single-byte types are already in the wanted order.
      if (header_.little_endian && word > 1) {
        for (std::size_t at = 0; at + word <= f.value.size(); at += word)
          std::reverse(f.value.begin() + static_cast<std::ptrdiff_t>(at),
                       f.value.begin() + static_cast<std::ptrdiff_t>(at + word));
      }
      fields_.push_back(std::move(f));
    }
    return p;
  }

  SourceReader& reader_;
  TiffHeader header_;
  std::vector<std::uint64_t> visited_;
  std::vector<ExifField> fields_;
};

std::optional<std::vector<ExifField>> fields_of_range(SourceReader& reader, std::uint64_t offset,
                                                      std::uint64_t length) {
  // The length comes from the file, so it is limited before the range is read. The copy is then
  // parsed from its own byte 0, which is where the TIFF header must be.
  if (length == 0 || length > kMaxExifBlock) return std::nullopt;
  auto bytes = read_embedded_jpeg(reader, offset, length);
  if (!bytes) return std::nullopt;
  return read_exif_fields(*bytes);
}

// The output must already reach past the bytes written; neither helper grows it.
void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v >> 8);
  out[at + 1] = static_cast<std::uint8_t>(v);
}
// The shift falls from 24 to 0, so 0x00012345 is stored as 00 01 23 45.
void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

}  // namespace

ExifField ExifField::short_value(std::uint16_t tag, ExifContext ctx, std::uint16_t v) {
  // Directory 0 and count 1 with two value bytes are what write_exif_block requires; the writer
  // pads the value to four bytes.
  return {tag, ctx, 0, tiff_type::kShort, 1, {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}};
}

ExifField ExifField::long_value(std::uint16_t tag, ExifContext ctx, std::uint32_t v) {
  return {tag,
          ctx,
          0,
          tiff_type::kLong,
          1,
          {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v)}};
}

std::optional<std::vector<ExifField>> read_exif_fields(SourceReader& reader, std::uint64_t tiff_offset) {
  auto header = read_tiff_header(reader, tiff_offset);
  if (!header) return std::nullopt;
  return Walker(reader, *header).run();
}

std::optional<std::vector<ExifField>> read_exif_fields(std::span<const std::uint8_t> tiff_block) {
  // The reader gets its own copy of the block, so parsing does not depend on the caller's memory.
  SourceReader memory = SourceReader::from_bytes(std::vector<std::uint8_t>(tiff_block.begin(), tiff_block.end()));
  return read_exif_fields(memory, 0);
}

std::optional<std::vector<ExifField>> read_exif_fields_of_jpeg(std::span<const std::uint8_t> jpeg) {
  SourceReader memory = SourceReader::from_bytes(std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
  const JpegScan scan = scan_jpeg_markers(memory, 0, memory.file_size());
  if (!scan.exif) return std::nullopt;
  return fields_of_range(memory, scan.exif->first, scan.exif->second);
}

std::optional<std::vector<ExifField>> read_exif_fields_of_file(const std::filesystem::path& path, MediaKind kind,
                                                               const DecodeEnv& env) {
  switch (kind) {
    case MediaKind::Raw:
    case MediaKind::Tiff: {
      auto reader = open_source_file(path, env);
      if (!reader) return std::nullopt;
      // These files are TIFF structures as a whole, so no block has to be located and
      // kMaxExifBlock does not apply.
      return read_exif_fields(*reader, 0);
    }
    case MediaKind::Jpeg: {
      auto reader = open_source_file(path, env);
      if (!reader) return std::nullopt;
      const JpegScan scan = scan_jpeg_markers(*reader, 0, reader->file_size());
      if (!scan.exif) return std::nullopt;
      return fields_of_range(*reader, scan.exif->first, scan.exif->second);
    }
    case MediaKind::Heif: {
      auto reader = open_source_file(path, env);
      if (!reader) return std::nullopt;
      auto block = find_heif_exif(*reader);
      if (!block) return std::nullopt;
      return fields_of_range(*reader, block->offset, block->length);
    }
    case MediaKind::Png:
    case MediaKind::Webp: {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) return std::nullopt;
      auto file = std::make_unique<FileReadAt>(fd);
      struct stat st {};
      if (::fstat(fd, &st) != 0 || st.st_size <= 0) return std::nullopt;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      auto block = kind == MediaKind::Png ? find_png_exif(*file, size) : find_webp_exif(*file, size);
      // Checked before the buffer is allocated, because the length is whatever the file states.
      if (!block || block->length == 0 || block->length > kMaxExifBlock) return std::nullopt;
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(block->length));
      if (!read_exact_at(*file, bytes, block->offset)) return std::nullopt;
      return read_exif_fields(bytes);
    }
    default:
      return std::nullopt;
  }
}

// Works in two passes: the first checks, groups and sorts the fields and fixes every directory's
// offset, the second writes. Both must count entries and value bytes alike, or the pointers would
// miss their directories.
std::expected<std::vector<std::uint8_t>, std::string> write_exif_block(std::span<const ExifField> fields) {
  constexpr std::size_t kContexts = 4;
  std::array<std::vector<const ExifField*>, kContexts> groups;
  for (const ExifField& f : fields) {
    const std::uint32_t size = element_size(f.type);
    if (size == 0) return std::unexpected(fmt::format("tag 0x{:04X}: unknown type {}", f.tag, f.type));
    // In 32 bits, 8 bytes times 0x20000000 elements would wrap to 0 and match an empty value; the
    // 64-bit product does not.
    if (f.count == 0 || f.value.size() != std::uint64_t{size} * f.count)
      return std::unexpected(fmt::format("tag 0x{:04X}: value size does not match its type and count", f.tag));
    if (f.ifd != 0) return std::unexpected(fmt::format("tag 0x{:04X}: thumbnail fields are not written", f.tag));
    if (is_pointer_tag(f.tag)) return std::unexpected(fmt::format("tag 0x{:04X}: a directory pointer", f.tag));
    groups[std::size_t(f.context)].push_back(&f);
  }
  for (auto& g : groups) {
    // Sorting puts equal tags side by side, so comparing neighbours finds each repeat. The same
    // tag in two different directories is allowed, as the groups are separate.
    std::stable_sort(g.begin(), g.end(), [](const ExifField* a, const ExifField* b) { return a->tag < b->tag; });
    for (std::size_t i = 1; i < g.size(); ++i)
      if (g[i]->tag == g[i - 1]->tag) return std::unexpected(fmt::format("tag 0x{:04X}: repeated", g[i]->tag));
  }
  const auto T = std::size_t(ExifContext::Tiff), E = std::size_t(ExifContext::Exif), G = std::size_t(ExifContext::Gps),
             I = std::size_t(ExifContext::Interop);
  const bool has_interop = !groups[I].empty();
  // The interoperability pointer is kept in the Exif directory, so that directory is needed even
  // when it has no fields of its own.
  const bool has_exif = !groups[E].empty() || has_interop;
  const bool has_gps = !groups[G].empty();
  // The first directory is always written. An empty field list thus gives a 14-byte block: 8 of
  // header, 2 for the entry count and 4 for the next-directory offset.
  const std::array<bool, kContexts> present{true, has_exif, has_gps, has_interop};
  // Pointer entries each directory gains.
  const std::array<std::size_t, kContexts> pointers{std::size_t(has_exif) + std::size_t(has_gps),
                                                    std::size_t(has_interop), 0, 0};

  // Layout: header, then each directory followed by its out-of-line values.
  std::array<std::uint64_t, kContexts> at{};
  std::uint64_t end = 8;
  for (std::size_t c = 0; c < kContexts; ++c) {
    if (!present[c]) continue;
    at[c] = end;
    const std::size_t entries = groups[c].size() + pointers[c];
    if (entries > 0xFFFF) return std::unexpected("too many fields in one directory");
    // A directory is a 2-byte count, 12 bytes per entry and a 4-byte next offset. A lone
    // orientation SHORT therefore ends the block at 8 + 2 + 12 + 4 = 26.
    end += 2 + 12 * std::uint64_t(entries) + 4;
    // Values of up to 4 bytes fit in the entry itself. Longer ones follow the directory, rounded
    // up to an even size, so 5 bytes take 6.
    for (const ExifField* f : groups[c])
      if (f->value.size() > 4) end += (f->value.size() + 1) & ~std::size_t{1};
  }
  // Must come before the offsets are narrowed to 32 bits below.
  if (end > std::numeric_limits<std::uint32_t>::max()) return std::unexpected("block larger than 4 GiB");

  // The zero fill supplies the next-directory offsets, the padding bytes and the unused end of
  // short values, none of which is written later.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(end), 0);
  out[0] = 'M', out[1] = 'M';
  put16(out, 2, 42);
  put32(out, 4, 8);
  for (std::size_t c = 0; c < kContexts; ++c) {
    if (!present[c]) continue;
    struct Entry {
      std::uint16_t tag, type;
      std::uint32_t count;
      const std::vector<std::uint8_t>* value;  // none: a pointer
      std::uint32_t pointer;
    };
    std::vector<Entry> entries;
    for (const ExifField* f : groups[c]) entries.push_back({f->tag, f->type, f->count, &f->value, 0});
    if (c == T && has_exif)
      entries.push_back({exif_tag::kExifPointer, tiff_type::kLong, 1, nullptr, std::uint32_t(at[E])});
    if (c == T && has_gps)
      entries.push_back({exif_tag::kGpsPointer, tiff_type::kLong, 1, nullptr, std::uint32_t(at[G])});
    if (c == E && has_interop)
      entries.push_back({exif_tag::kInteropPointer, tiff_type::kLong, 1, nullptr, std::uint32_t(at[I])});
    // The pointers were appended last, so the order must be made again: 0xA005 has to stand before
    // a field such as 0xA300. No tag can repeat, since pointer tags given as fields were refused.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    std::size_t pos = static_cast<std::size_t>(at[c]);
    put16(out, pos, static_cast<std::uint16_t>(entries.size()));
    std::size_t data = pos + 2 + 12 * entries.size() + 4;  // next-directory offset stays 0
    pos += 2;
    for (const Entry& e : entries) {
      put16(out, pos, e.tag);
      put16(out, pos + 2, e.type);
      put32(out, pos + 4, e.count);
      if (e.value == nullptr) {
        put32(out, pos + 8, e.pointer);
      } else if (e.value->size() <= 4) {
        // Short values are left-aligned: the SHORT 6 fills the four bytes as 00 06 00 00.
        std::copy(e.value->begin(), e.value->end(), out.begin() + static_cast<std::ptrdiff_t>(pos + 8));
      } else {
        put32(out, pos + 8, static_cast<std::uint32_t>(data));
        std::copy(e.value->begin(), e.value->end(), out.begin() + static_cast<std::ptrdiff_t>(data));
        // The same rounding as in the layout pass; a different one would run values into the next
        // directory.
        data += (e.value->size() + 1) & ~std::size_t{1};
      }
      pos += 12;
    }
  }
  return out;
}

}  // namespace marlun::decode
