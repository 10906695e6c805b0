/*
 * Assembles small byte arrays, reads them back through an in-memory reader, and checks the TIFF
 * and box parsers at the edges of what they accept. The TIFF tests follow one path: header, then
 * directory, then entry, then typed value, with each step needing the result before it. Refused
 * input comes back as an empty optional, so a dereference in a test also assumes that the earlier
 * step succeeded. The box tests drive a cursor that keeps its own position, which makes the order
 * of the next_box calls matter.
 */
#include <gtest/gtest.h>

#include "decode/io/source_stream.hpp"
#include "tests/decode/fixtures.hpp"

using namespace marlun::decode;
using namespace marlun::testing;

// A header is eight bytes: the byte-order mark, a 16-bit magic in that order and the 32-bit offset
// of the first directory. The accepted rows all store 8, so one check of first_ifd serves both
// byte orders.
TEST(TiffHeader, ByteOrdersAndMagics) {
  const struct {
    Bytes bytes;
    bool ok;
    bool le;
  } cases[] = {
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, true, true},      {{'M', 'M', 0, 42, 0, 0, 0, 8}, true, false},
      {{'I', 'I', 0x52, 0x4F, 8, 0, 0, 0}, true, true},                                                 // Olympus raw
      {{'I', 'I', 0x52, 0x53, 8, 0, 0, 0}, true, true}, {{'I', 'I', 85, 0, 8, 0, 0, 0}, true, true},    // Panasonic raw
      {{'I', 'M', 42, 0, 8, 0, 0, 0}, false, false},    {{'I', 'I', 43, 0, 8, 0, 0, 0}, false, false},  // BigTIFF
      {{'I', 'I', 42, 0, 8, 0, 0}, false, false},  // first IFD offset cut off
  };
  for (const auto& c : cases) {
    auto r = memory_reader(c.bytes);
    auto h = read_tiff_header(r, 0);
    ASSERT_EQ(h.has_value(), c.ok);
    if (h) {
      EXPECT_EQ(h->little_endian, c.le);
      EXPECT_EQ(h->first_ifd, 8u);
    }
  }
  // The second argument is where the header starts. From offset 4 only three bytes remain, too few
  // even for the magic.
  Bytes tail{0, 0, 0, 0, 'I', 'I', 42};
  auto r = memory_reader(tail);
  EXPECT_FALSE(read_tiff_header(r, 4));
}

TEST(Ifd, EntryCountLimitsAndFileEnd) {
  // Counts 1 and 2048 are the accepted ends of the range; 0 and 2049 lie just outside it.
  for (std::uint32_t count : {0u, 1u, 2048u, 2049u}) {
    Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
    // With count 1 the file is 8 + 2 + 12 = 22 bytes, which leaves no room for the four-byte link
    // to the next directory. The reader must report that link as 0 instead of refusing the
    // directory.
    put_u16(b, count, true);
    b.resize(b.size() + 12 * std::size_t{count}, 0);  // entries end exactly at the file's end
    auto r = memory_reader(b);
    auto h = read_tiff_header(r, 0);
    auto ifd = read_ifd(*h, 8);
    EXPECT_EQ(ifd.has_value(), count >= 1 && count <= 2048) << count;
    if (ifd) {
      EXPECT_EQ(ifd->next_ifd, 0u);
    }
  }
  Bytes b{'I', 'I', 42, 0, 8, 0, 0, 0};
  put_u16(b, 2, true);
  b.resize(b.size() + 12, 0);  // one entry short
  auto r = memory_reader(b);
  EXPECT_FALSE(read_ifd(*read_tiff_header(r, 0), 8));
  EXPECT_FALSE(read_ifd(*read_tiff_header(r, 0), 0));
  EXPECT_FALSE(read_ifd(*read_tiff_header(r, 0), 0xFFFFFFFF));
}

TEST(IfdEntry, ValuesAndTheirLocations) {
  // Both byte orders are needed because two shorts packed into the four-byte value word lie
  // differently in each.
  for (bool le : {true, false}) {
    TiffWriter w(le);
    w.add_ifd({{
        w.shorts(1, {7, 9}),
        w.shorts(2, {1, 2, 3}),
        w.rationals(3, {{1, 250}}),
        w.rationals(4, {{1, 0}}),
        w.rationals(5, {{static_cast<std::uint32_t>(-1), 3}}, true),
        w.ascii(6, std::string("NIKON D850") + std::string(5, '\0')),
        w.ascii(7, "   "),
        {8, 99, 1, Bytes{1, 2, 3, 4}},  // unknown type
        w.longs(9, {0x01020304}),
    }});
    const Bytes file = w.build();
    auto r = memory_reader(file);
    auto ifd = *read_ifd(*read_tiff_header(r, 0), 8);
    // Dereferences the lookup unchecked, so it may be asked only for tags written above.
    auto entry = [&](std::uint16_t tag) { return *find_entry(ifd, tag); };

    auto inline2 = entry(1);
    // An entry is tag (2 bytes), type (2) and count (4), then the value word at +8. Two shorts
    // fill that word exactly; three need 6 bytes, so the word holds an offset instead.
    EXPECT_EQ(entry_value_location(inline2)->offset, inline2.position + 8);
    EXPECT_EQ(entry_u32(inline2, 1), 9u);
    EXPECT_FALSE(entry_u32(inline2, 2));  // index beyond the count
    auto three = entry(2);
    EXPECT_NE(entry_value_location(three)->offset, three.position + 8);
    EXPECT_EQ(entry_u32(three, 2), 3u);
    EXPECT_DOUBLE_EQ(*entry_f64(entry(3), 0), 0.004);
    // A zero denominator has no quotient, yet the raw pair 1/0 can still be read.
    EXPECT_FALSE(entry_f64(entry(4), 0));
    EXPECT_EQ(entry_rational(entry(4), 0), (std::pair<std::int64_t, std::int64_t>{1, 0}));
    EXPECT_NEAR(*entry_f64(entry(5), 0), -1.0 / 3, 1e-12);
    EXPECT_EQ(entry_text(entry(6)), "NIKON D850");
    EXPECT_FALSE(entry_text(entry(7)));
    EXPECT_FALSE(entry_f64(entry(6), 0));
    EXPECT_FALSE(entry_value_location(entry(8)));
    EXPECT_EQ(tag_u32(ifd, 9), 0x01020304u);
    EXPECT_FALSE(tag_u32(ifd, 6));
  }
}

TEST(IfdEntry, ValueOffsetsAtAndBeyondTheFileEnd) {
  TiffWriter w;
  w.add_ifd({{w.shorts(1, {1, 2, 3})}});
  Bytes file = w.build();
  // Skips the header (8), the entry count (2) and the first entry's tag, type and count (8), which
  // gives 18, the word that holds the value's offset.
  const std::size_t value_word = 8 + 2 + 8;
  // The value (6 bytes) ends exactly at the file's end: accepted.
  set_u32(file, value_word, static_cast<std::uint32_t>(file.size() - 6), true);
  {
    auto r = memory_reader(file);
    auto e = *find_entry(*read_ifd(*read_tiff_header(r, 0), 8), 1);
    EXPECT_TRUE(entry_value_location(e));
  }
  // The first offset leaves five bytes for a six-byte value, the second leaves none, and the third
  // would wrap around if offset and length were added in 32 bits.
  for (std::uint32_t at :
       {static_cast<std::uint32_t>(file.size() - 5), static_cast<std::uint32_t>(file.size()), 0xFFFFFFFFu}) {
    set_u32(file, value_word, at, true);
    auto r = memory_reader(file);
    auto e = *find_entry(*read_ifd(*read_tiff_header(r, 0), 8), 1);
    EXPECT_FALSE(entry_value_location(e)) << at;
    // At size - 5 the first short would fit by itself, but it is refused too: the whole value must
    // lie inside the file.
    EXPECT_FALSE(entry_u32(e, 0));
  }
}

TEST(TypedReads, TextLengthsAndBounds) {
  // Ten bytes in all. The byte 0xFF is not valid UTF-8 and turns into U+FFFD, the three bytes EF
  // BF BD; the blanks on both sides are dropped.
  Bytes b = bytes_of("  Canon\xff  ");
  auto r = memory_reader(b);
  EXPECT_FALSE(read_trimmed_text(r, 0, 0));
  EXPECT_FALSE(read_trimmed_text(r, 0, 257));
  EXPECT_EQ(read_trimmed_text(r, 0, b.size()), "Canon\xEF\xBF\xBD");
  EXPECT_FALSE(read_trimmed_text(r, 0, b.size() + 1));
  // The last argument is the end of the readable range, not a length: two bytes from offset 1
  // would reach 3, beyond the end at 2, although the file goes on.
  EXPECT_EQ(read_be_u16_bounded(r, 0, 2), 0x2020);
  EXPECT_FALSE(read_be_u16_bounded(r, 1, 2));
  // Four bytes from here would run past the largest 64-bit offset, so the bounds check must not
  // wrap.
  EXPECT_FALSE(read_be_u32_at(r, UINT64_MAX - 1));
  EXPECT_TRUE(bytes_equal_at(r, 2, "Canon"));
  EXPECT_FALSE(bytes_equal_at(r, 8, "xyzw"));
}

TEST(Boxes, SizesAndWalkEnds) {
  Bytes large;
  // A size field of 1 says that a 64-bit size follows the type. That makes the header 16 bytes
  // long, and the box of 24 bytes keeps 8 for its payload.
  put_u32(large, 1, false);
  append(large, "free");
  put_u32(large, 0, false);
  put_u32(large, 24, false);
  large.resize(24, 0);
  const Bytes file =
      concat({box("ftyp", bytes_of("crx \0\0\0\0")), large, box("moov", Bytes(4, 0)), box("mdat", Bytes(10, 0))});
  auto r = memory_reader(file);
  BoxCursor c = box_cursor(r, 0, UINT64_MAX);
  std::vector<std::string> types;
  std::vector<std::uint64_t> payloads;
  while (auto b = next_box(c)) {
    types.emplace_back(b->box_type.begin(), b->box_type.end());
    payloads.push_back(b->payload - b->start);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"ftyp", "free", "moov", "mdat"}));
  EXPECT_EQ(payloads, (std::vector<std::uint64_t>{8, 16, 8, 8}));
  EXPECT_TRUE(find_child_box(r, 0, file.size(), fourcc("moov")));
  EXPECT_FALSE(find_child_box(r, 0, file.size(), fourcc("trak")));

  // Size 0 runs to the end of the range.
  Bytes zero;
  put_u32(zero, 0, false);
  append(zero, "mdat");
  zero.resize(40, 1);
  auto rz = memory_reader(zero);
  BoxCursor cz = box_cursor(rz, 0, 40);
  auto z = next_box(cz);
  ASSERT_TRUE(z);
  EXPECT_EQ(z->end, 40u);

  // Size 7, and a box claiming to end beyond its parent, end the walk.
  for (std::uint32_t size : {7u, 1000u}) {
    Bytes bad = box("free", Bytes(8, 0));
    Bytes tail;
    put_u32(tail, size, false);
    append(tail, "skip");
    tail.resize(16, 0);
    append(bad, tail);
    append(bad, box("moov", {}));
    auto rb = memory_reader(bad);
    BoxCursor cb = box_cursor(rb, 0, bad.size());
    EXPECT_TRUE(next_box(cb));
    EXPECT_FALSE(next_box(cb)) << size;
    EXPECT_FALSE(next_box(cb));
  }
}

TEST(Boxes, UuidAndTheHeaderLimit) {
  std::array<std::uint8_t, 16> ext{};
  ext[0] = 0x85;
  auto r = memory_reader(uuid_box(ext, Bytes(4, 0)));
  BoxCursor c = box_cursor(r, 0, UINT64_MAX);
  auto b = next_box(c);
  ASSERT_TRUE(b && b->extended_type);
  EXPECT_EQ((*b->extended_type)[0], 0x85);
  // The 16-byte extended type follows the usual eight-byte header, so the payload starts at 24.
  EXPECT_EQ(b->payload, 24u);

  Bytes many;
  // More boxes than one cursor hands out: it stops after 4096 although 904 well-formed ones
  // remain.
  for (int i = 0; i < 5000; ++i) append(many, box("free", {}));
  auto rm = memory_reader(many);
  BoxCursor cm = box_cursor(rm, 0, many.size());
  int n = 0;
  while (next_box(cm)) ++n;
  EXPECT_EQ(n, 4096);
}
