/*
 * Turns raw file bytes into typed values, TIFF directories and box headers, with an empty optional
 * as the answer to failure. The fixed-size reads go through read_fixed, which serves bytes from
 * the reader's head when it can and otherwise calls read_source_range. The TIFF walk runs from
 * header to directory to entry to value, and each step copies the reader pointer, base and byte
 * order into its result, so the reader must outlive those structures. Boxes are walked with a
 * cursor that next_box moves forward, and that cursor is the only position kept between calls.
 */
#include "decode/io/source_stream.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/text/text_util.hpp"
#include "core/text/utf8.hpp"

namespace marlun::decode {

namespace {

// Reads exactly N bytes or nothing. The range must lie wholly in the head to be copied from
// memory: with a 64-byte head, 4 bytes at offset 60 come from the head, while 4 bytes at 61 go
// through read_source_range.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> read_fixed(SourceReader& r, std::uint64_t offset) {
  std::uint64_t end = 0;
  // Must come before the head test, because a wrapped end would look small and let memcpy read far
  // outside the head.
  if (__builtin_add_overflow(offset, N, &end)) return std::nullopt;
  std::array<std::uint8_t, N> out;
  const auto head = r.head();
  if (end <= head.size()) {
    std::memcpy(out.data(), head.data() + offset, N);
    return out;
  }
  auto bytes = read_source_range(r, offset, N);
  // A range shorter than N counts as a failure, so the copy below cannot run past the bytes
  // received.
  if (!bytes || bytes->size() < N) return std::nullopt;
  std::memcpy(out.data(), bytes->data(), N);
  return out;
}

// Text that is empty or only white space becomes nothing, so callers can treat a blank field as a
// missing one. The view t points into text, so a trimmed result is copied out before text is
// destroyed.
std::optional<std::string> trimmed_or_none(std::string text) {
  const std::string_view t = trim_unicode_white_space(text);
  if (t.empty()) return std::nullopt;
  if (t.size() == text.size()) return text;
  return std::string(t);
}

}  // namespace

std::optional<std::uint8_t> read_u8_at(SourceReader& r, std::uint64_t offset) {
  auto b = read_fixed<1>(r, offset);
  if (!b) return std::nullopt;
  return (*b)[0];
}
std::optional<std::array<std::uint8_t, 2>> read_bytes2_at(SourceReader& r, std::uint64_t offset) {
  return read_fixed<2>(r, offset);
}
std::optional<std::array<std::uint8_t, 4>> read_bytes4_at(SourceReader& r, std::uint64_t offset) {
  return read_fixed<4>(r, offset);
}
std::optional<std::array<std::uint8_t, 8>> read_bytes8_at(SourceReader& r, std::uint64_t offset) {
  return read_fixed<8>(r, offset);
}
std::optional<std::uint32_t> read_be_u32_at(SourceReader& r, std::uint64_t offset) {
  auto b = read_fixed<4>(r, offset);
  if (!b) return std::nullopt;
  return load_u32(b->data(), false);
}
std::optional<std::uint64_t> read_be_u64_at(SourceReader& r, std::uint64_t offset) {
  auto b = read_fixed<8>(r, offset);
  if (!b) return std::nullopt;
  return load_u64(b->data(), false);
}
std::optional<std::uint16_t> read_be_u16_at(SourceReader& r, std::uint64_t offset) {
  auto b = read_fixed<2>(r, offset);
  if (!b) return std::nullopt;
  return load_u16(b->data(), false);
}
std::optional<std::uint16_t> read_be_u16_bounded(SourceReader& r, std::uint64_t offset, std::uint64_t limit) {
  std::uint64_t end = 0;
  // Checks the end of the value, not its start: with limit 10, offset 8 is read and offset 9 is
  // refused.
  if (__builtin_add_overflow(offset, 2, &end) || end > limit) return std::nullopt;
  return read_be_u16_at(r, offset);
}

bool bytes_equal_at(SourceReader& r, std::uint64_t offset, std::string_view expected) {
  // The size comparison comes before memcmp so that a short read is a mismatch and not a read past
  // the buffer. Empty expected text matches whenever the read itself succeeds.
  auto bytes = read_source_range(r, offset, expected.size());
  return bytes && bytes->size() == expected.size() &&
         (expected.empty() || std::memcmp(bytes->data(), expected.data(), expected.size()) == 0);
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Valid text is copied whole; only text with an error takes the slower loop below.
  if (!utf8_error_offset(s)) return std::string(s);
  std::string out;
  // Only a starting capacity: U+FFFD takes three bytes in UTF-8, so the result can outgrow its
  // input and the string then grows by itself.
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size();) {
    // decode_at moves i past what it consumed, which is why the loop has no step of its own. A
    // negative result marks an invalid sequence.
    const UChar32 c = utf8::decode_at(s, i);
    utf8::append(out, c < 0 ? 0xFFFD : c);
  }
  return out;
}

std::optional<std::string> read_trimmed_text(SourceReader& r, std::uint64_t offset, std::uint64_t len) {
  // The limit counts bytes in the file and is tested before anything is read. The returned text
  // can be longer, since one invalid byte may become three.
  if (len < 1 || len > 256) return std::nullopt;
  auto bytes = read_source_range(r, offset, len);
  if (!bytes) return std::nullopt;
  return trimmed_or_none(utf8_lossy(bytes->bytes()));
}

// ---- TIFF ----

std::uint32_t tiff_type_size(std::uint16_t type) {
  // Indexed by type number, so type 5, a rational of two 32-bit words, gives 8. Slot 0 holds 0,
  // which makes type 0 unknown like the types above 13.
  static constexpr std::uint32_t kSizes[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? kSizes[type] : 0;
}

std::optional<TiffHeader> read_tiff_header(SourceReader& r, std::uint64_t offset) {
  auto header = read_fixed<8>(r, offset);
  if (!header) return std::nullopt;
  const auto& b = *header;
  bool le = false;
  if (b[0] == 'I' && b[1] == 'I')
    le = true;
  else if (!(b[0] == 'M' && b[1] == 'M'))
    return std::nullopt;
  // The byte order has to be settled first because the magic is stored in it: 49 49 2A 00 and 4D
  // 4D 00 2A both give 42.
  const std::uint16_t magic = load_u16(b.data() + 2, le);
  if (magic != 42 && magic != 85 && magic != 0x4F52 && magic != 0x5352) return std::nullopt;
  // first_ifd is passed on unchecked; read_ifd refuses it later if it is 0 or points outside the
  // file.
  return TiffHeader{&r, offset, le, load_u32(b.data() + 4, le)};
}

namespace {

// Both read_ifd overloads end here. The whole entry table must lie inside the file before an Ifd
// is returned. For a count of 3 at offset 8, the entries start at 10 and the next-directory
// pointer sits at 46.
std::optional<Ifd> read_ifd_at(SourceReader* r, std::uint64_t base, bool le, std::uint32_t rel) {
  // Zero is the end mark of a directory chain, so it never means a directory at the base itself.
  if (rel == 0) return std::nullopt;
  std::uint64_t offset = 0;
  if (__builtin_add_overflow(base, rel, &offset) || offset >= r->file_size()) return std::nullopt;
  auto count_bytes = read_fixed<2>(*r, offset);
  if (!count_bytes) return std::nullopt;
  const std::uint16_t count = load_u16(count_bytes->data(), le);
  if (count == 0 || count > 2048) return std::nullopt;
  const std::uint64_t next_pos = offset + 2 + 12 * std::uint64_t{count};  // offset < file size: no overflow
  if (next_pos > r->file_size()) return std::nullopt;
  Ifd ifd{r, base, le, offset, offset + 2, count, 0};
  // A pointer that cannot be read leaves next_ifd at 0. The directory stays usable and the chain
  // simply ends after it.
  if (auto next = read_fixed<4>(*r, next_pos)) ifd.next_ifd = load_u32(next->data(), le);
  return ifd;
}

// Gives one element in file byte order, in the first size bytes of a zero-filled array; the caller
// applies the byte order. Size must agree with the entry's type, because the location was checked
// with tiff_type_size and the step here uses size. Element 3 of a SHORT entry starts 6 bytes into
// the value.
std::optional<std::array<std::uint8_t, 8>> element_bytes(const IfdEntry& e, std::uint32_t index, std::uint32_t size) {
  if (index >= e.count) return std::nullopt;
  auto loc = entry_value_location(e);
  if (!loc) return std::nullopt;
  const std::uint64_t at = loc->offset + std::uint64_t{index} * size;  // inside the checked value
  std::array<std::uint8_t, 8> out{};
  switch (size) {
    case 1:
      if (auto b = read_fixed<1>(*e.reader, at)) {
        out[0] = (*b)[0];
        return out;
      }
      return std::nullopt;
    case 2:
      if (auto b = read_fixed<2>(*e.reader, at)) {
        std::memcpy(out.data(), b->data(), 2);
        return out;
      }
      return std::nullopt;
    case 4:
      if (auto b = read_fixed<4>(*e.reader, at)) {
        std::memcpy(out.data(), b->data(), 4);
        return out;
      }
      return std::nullopt;
    case 8:
      return read_fixed<8>(*e.reader, at);
    default:
      return std::nullopt;
  }
}

}  // namespace

std::optional<Ifd> read_ifd(const TiffHeader& h, std::uint32_t rel) {
  return read_ifd_at(h.reader, h.base, h.little_endian, rel);
}
// A child directory takes base and byte order from its parent, so rel counts from the TIFF base
// and not from the parent's own position.
std::optional<Ifd> read_ifd(const Ifd& parent, std::uint32_t rel) {
  return read_ifd_at(parent.reader, parent.base, parent.little_endian, rel);
}

// Entries are 12 bytes apart: with entries at 10, index 2 starts at 34. Only the first 8 bytes are
// read here; the last 4, a value or an offset, are left to entry_value_location.
std::optional<IfdEntry> ifd_entry(const Ifd& ifd, std::uint32_t index) {
  std::uint64_t position = 0;
  if (__builtin_mul_overflow(std::uint64_t{index}, 12, &position) ||
      __builtin_add_overflow(position, ifd.entries, &position))
    return std::nullopt;
  auto b = read_fixed<8>(*ifd.reader, position);
  if (!b) return std::nullopt;
  const bool le = ifd.little_endian;
  return IfdEntry{ifd.reader,
                  ifd.base,
                  le,
                  position,
                  load_u16(b->data(), le),
                  load_u16(b->data() + 2, le),
                  load_u32(b->data() + 4, le)};
}

// Finds where the value's bytes are and checks that all of them lie inside the file. Values of up
// to 4 bytes sit in the entry itself: two SHORTs are inline, while three need 6 bytes and are
// found through an offset.
std::optional<ValueLocation> entry_value_location(const IfdEntry& e) {
  const std::uint32_t size = tiff_type_size(e.type);
  if (size == 0) return std::nullopt;
  const std::uint64_t length = std::uint64_t{e.count} * size;  // at most 2^32 * 8: no overflow
  std::uint64_t offset = 0;
  if (length <= 4) {
    // Inline values start at the entry's ninth byte whatever the byte order, so short values are
    // read from the left of the field.
    if (__builtin_add_overflow(e.position, 8, &offset)) return std::nullopt;
  } else {
    auto word = read_fixed<4>(*e.reader, e.position + 8);
    if (!word) return std::nullopt;
    // The stored offset counts from the TIFF base, so a structure embedded deeper in a file needs
    // base added to get an absolute position.
    if (__builtin_add_overflow(e.base, load_u32(word->data(), e.little_endian), &offset) ||
        offset >= e.reader->file_size())
      return std::nullopt;
  }
  std::uint64_t end = 0;
  if (__builtin_add_overflow(offset, length, &end) || end > e.reader->file_size()) return std::nullopt;
  return ValueLocation{offset, length};
}

// Widens unsigned elements to 32 bits. Signed, rational, floating and text types give nothing, so
// a negative number cannot come back as a huge positive one.
std::optional<std::uint32_t> entry_u32(const IfdEntry& e, std::uint32_t index) {
  switch (e.type) {
    case tiff_type::kByte:
    case tiff_type::kUndefined:
      if (auto b = element_bytes(e, index, 1)) return (*b)[0];
      return std::nullopt;
    case tiff_type::kShort:
      if (auto b = element_bytes(e, index, 2)) return load_u16(b->data(), e.little_endian);
      return std::nullopt;
    case tiff_type::kLong:
    case tiff_type::kIfd:
      if (auto b = element_bytes(e, index, 4)) return load_u32(b->data(), e.little_endian);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

std::optional<double> entry_f64(const IfdEntry& e, std::uint32_t index) {
  const bool le = e.little_endian;
  switch (e.type) {
    case tiff_type::kByte:
    case tiff_type::kShort:
    case tiff_type::kLong:
    case tiff_type::kUndefined:
    case tiff_type::kIfd:
      if (auto v = entry_u32(e, index)) return static_cast<double>(*v);
      return std::nullopt;
    case tiff_type::kSShort:
      if (auto b = element_bytes(e, index, 2))
        return static_cast<double>(static_cast<std::int16_t>(load_u16(b->data(), le)));
      return std::nullopt;
    case tiff_type::kSLong:
      if (auto b = element_bytes(e, index, 4))
        return static_cast<double>(static_cast<std::int32_t>(load_u32(b->data(), le)));
      return std::nullopt;
    case tiff_type::kRational:
    case tiff_type::kSRational: {
      auto q = entry_rational(e, index);
      // The zero test belongs here because entry_rational hands a zero denominator through
      // unchanged.
      if (!q || q->second == 0) return std::nullopt;
      return static_cast<double>(q->first) / static_cast<double>(q->second);
    }
    case tiff_type::kFloat:
      // The byte order is applied to the integer first, and its bits are then taken as the float.
      if (auto b = element_bytes(e, index, 4))
        return static_cast<double>(std::bit_cast<float>(load_u32(b->data(), le)));
      return std::nullopt;
    case tiff_type::kDouble:
      if (auto b = element_bytes(e, index, 8)) return std::bit_cast<double>(load_u64(b->data(), le));
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Both parts are widened to 64 bits so that either type fits: the word 0xFFFFFFFF is 4294967295 in
// a RATIONAL and -1 in an SRATIONAL.
std::optional<std::pair<std::int64_t, std::int64_t>> entry_rational(const IfdEntry& e, std::uint32_t index) {
  if (e.type != tiff_type::kRational && e.type != tiff_type::kSRational) return std::nullopt;
  auto b = element_bytes(e, index, 8);
  if (!b) return std::nullopt;
  const std::uint32_t n = load_u32(b->data(), e.little_endian), d = load_u32(b->data() + 4, e.little_endian);
  if (e.type == tiff_type::kRational) return std::pair<std::int64_t, std::int64_t>{n, d};
  return std::pair<std::int64_t, std::int64_t>{static_cast<std::int32_t>(n), static_cast<std::int32_t>(d)};
}

std::optional<std::string> entry_text(const IfdEntry& e) {
  if (e.type != tiff_type::kByte && e.type != tiff_type::kAscii && e.type != tiff_type::kUndefined) return std::nullopt;
  auto bytes = entry_bytes(e);
  if (!bytes) return std::nullopt;
  auto span = bytes->bytes();
  // Cutting at the NUL comes before trimming, so bytes after the terminator never reach the text
  // and spaces just before it are still removed.
  if (const void* nul = std::memchr(span.data(), 0, span.size()))
    span = span.first(static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - span.data()));
  return trimmed_or_none(utf8_lossy(span));
}

std::optional<SourceBytes> entry_bytes(const IfdEntry& e) {
  auto loc = entry_value_location(e);
  if (!loc) return std::nullopt;
  return read_source_range(*e.reader, loc->offset, loc->length);
}

// Scans from the first entry on, so the earliest of duplicate tags wins. An entry that cannot be
// read is passed over and does not end the search.
std::optional<IfdEntry> find_entry(const Ifd& ifd, std::uint16_t tag) {
  for (std::uint32_t i = 0; i < ifd.entry_count; ++i)
    if (auto e = ifd_entry(ifd, i); e && e->tag == tag) return e;
  return std::nullopt;
}

std::optional<std::uint32_t> tag_u32(const Ifd& ifd, std::uint16_t tag) {
  auto e = find_entry(ifd, tag);
  if (!e) return std::nullopt;
  return entry_u32(*e, 0);
}

std::optional<std::string> tag_text(const Ifd& ifd, std::uint16_t tag) {
  auto e = find_entry(ifd, tag);
  if (!e) return std::nullopt;
  return entry_text(*e);
}

// ---- boxes ----

BoxCursor box_cursor(SourceReader& r, std::uint64_t start, std::uint64_t end) {
  // A start beyond the clipped end is accepted; next_box then returns nothing on its first call.
  return BoxCursor{&r, start, std::min(end, r.file_size()), 0};
}

// Reads one header and moves the cursor to the byte after that box, skipping the payload. At
// position 100 a size of 24 gives payload 108 and end 124. To look inside a box, open another
// cursor over its payload and end.
std::optional<BoxHeader> next_box(BoxCursor& c) {
  if (c.headers_read >= kMaxBoxHeaders) return std::nullopt;
  std::uint64_t header_end = 0;
  if (__builtin_add_overflow(c.pos, 8, &header_end) || header_end > c.end) return std::nullopt;
  // Counted before the read, so headers that fail to read or parse use up the allowance too.
  ++c.headers_read;
  auto head = read_fixed<8>(*c.reader, c.pos);
  if (!head) return std::nullopt;
  const std::uint32_t size32 = load_u32(head->data(), false);
  std::uint64_t length = size32;
  std::uint64_t header = 8;
  // A size of 1 means the real length is a 64-bit number after the type, which makes the header 16
  // bytes long.
  if (size32 == 1) {
    auto large = read_be_u64_at(*c.reader, c.pos + 8);
    if (!large) return std::nullopt;
    length = *large;
    header = 16;
  } else if (size32 == 0) {
    // A size of 0 means the box runs to the end of the enclosing range.
    length = c.end - c.pos;
  }
  std::uint64_t box_end = 0;
  if (__builtin_add_overflow(c.pos, length, &box_end)) return std::nullopt;
  // A length below 8 would not cover the header, and accepting 0 would leave the cursor in place.
  // A 64-bit length of 10 fails the second test, since its header alone takes 16. The cursor is
  // parked at the end, so later calls also return nothing.
  if (length < 8 || header > length || box_end > c.end) {
    c.pos = c.end;
    return std::nullopt;
  }
  BoxHeader box;
  box.start = c.pos;
  box.payload = c.pos + header;
  box.end = box_end;
  std::memcpy(box.box_type.data(), head->data() + 4, 4);
  if (box.box_type == fourcc("uuid")) {
    auto ext = read_fixed<16>(*c.reader, box.payload);
    if (!ext) return std::nullopt;
    if (box.payload + 16 > box_end) {
      c.pos = c.end;
      return std::nullopt;
    }
    box.extended_type = *ext;
    // The extended type belongs to the header, so the payload of a "uuid" box starts 16 bytes
    // later.
    box.payload += 16;
  }
  c.pos = box_end;
  return box;
}

// Looks only at boxes directly in the range, not inside them, and returns the first match. A
// malformed box ends the search, with the same empty result as a missing type.
std::optional<BoxHeader> find_child_box(SourceReader& r, std::uint64_t start, std::uint64_t end, FourCc type) {
  BoxCursor c = box_cursor(r, start, end);
  while (auto box = next_box(c))
    if (box->box_type == type) return box;
  return std::nullopt;
}

}  // namespace marlun::decode
