// The EXIF field reader and the big-endian block writer.

#include <gtest/gtest.h>

#include "decode/export/exif_block.hpp"
#include "decode/io/source_stream.hpp"
#include "tests/decode/export/export_fixtures.hpp"

namespace marlun::decode {
namespace {

using testing::Bytes;

// Checks the EXIF writer and reader against each other: `write_exif_block` turns a list of fields
// into a block, `read_exif_fields` turns it back, and the two lists must agree. Values on both
// sides are big-endian bytes whatever the source's byte order, so whole fields can be compared
// with `==`. `find` picks a field by tag, context and directory number together, because one tag
// number means different things in different directories. It returns the first match, or null.
// Hand-made blocks cover loops and broken headers, and a fuzz loop feeds damaged blocks through
// the same read, write, read path.
const ExifField* find(const std::vector<ExifField>& fields, std::uint16_t tag, ExifContext ctx, std::uint8_t ifd = 0) {
  for (const auto& f : fields)
    if (f.tag == tag && f.context == ctx && f.ifd == ifd) return &f;
  return nullptr;
}

// Puts the field in directory 0, the main one. Type, count and value are taken as given and not
// checked here, so the refusal cases can make them disagree.
ExifField field(std::uint16_t tag, ExifContext ctx, std::uint16_t type, std::uint32_t count, Bytes value) {
  return ExifField{tag, ctx, 0, type, count, std::move(value)};
}

// The list holds each TIFF type from 1 to 12 at least once. Each value has count times type size
// bytes: the two doubles of 0xC004 take 16 bytes and are 1.0 and 2.0, and the signed rational of
// 0x9201 is -10/3.
TEST(ExifBlock, EveryTypeRoundTrips) {
  const std::vector<ExifField> fields{
      field(0x010F, ExifContext::Tiff, 2, 7, {'M', 'a', 'r', 'l', 'u', 'n', 0}),
      field(0x0110, ExifContext::Tiff, 2, 4, {'a', 0, 'b', 0}),  // two strings
      field(0x0112, ExifContext::Tiff, 3, 1, {0, 1}),
      field(0x829A, ExifContext::Exif, 5, 1, {0, 0, 0, 1, 0, 0, 0, 250}),
      field(0x9201, ExifContext::Exif, 10, 1, {0xFF, 0xFF, 0xFF, 0xF6, 0, 0, 0, 3}),
      field(0x9000, ExifContext::Exif, 7, 4, {'0', '2', '3', '2'}),
      field(0xA002, ExifContext::Exif, 4, 1, {0, 0, 0x10, 0}),
      field(0xC000, ExifContext::Exif, 6, 3, {0x80, 1, 2}),
      field(0xC001, ExifContext::Exif, 8, 2, {0x80, 0, 0, 1}),
      field(0xC002, ExifContext::Exif, 9, 1, {0x80, 0, 0, 1}),
      field(0xC003, ExifContext::Exif, 11, 1, {0x3F, 0x80, 0, 0}),
      field(0xC004, ExifContext::Exif, 12, 2, {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0}),
      field(0x0000, ExifContext::Gps, 1, 4, {2, 3, 0, 0}),
      field(0x0002, ExifContext::Gps, 5, 3, Bytes(24, 1)),
      field(0x0001, ExifContext::Interop, 2, 4, {'R', '9', '8', 0}),
      field(0x0004, ExifContext::Interop, 1, 1, {9}),
  };
  auto block = write_exif_block(fields);
  ASSERT_TRUE(block) << block.error();
  ASSERT_GE(block->size(), 8u);
  // "MM" and 42 mark big-endian TIFF, and the last four bytes put the first directory at offset 8,
  // directly after this header.
  EXPECT_EQ(Bytes(block->begin(), block->begin() + 8), (Bytes{'M', 'M', 0, 42, 0, 0, 0, 8}));
  auto back = read_exif_fields(*block);
  ASSERT_TRUE(back);
  // The order of the fields is not checked. Equal sizes, plus a match for each distinct tag and
  // context below, show that nothing was lost or added.
  ASSERT_EQ(back->size(), fields.size());
  for (const auto& f : fields) {
    const ExifField* got = find(*back, f.tag, f.context);
    ASSERT_NE(got, nullptr) << std::hex << f.tag;
    EXPECT_EQ(*got, f) << std::hex << f.tag;
  }
}

// The interoperability directory is reached through a pointer in the Exif directory, so the writer
// has to create that one even though no field asks for it. The reader leaves pointers out, so the
// result is just the single field given.
TEST(ExifBlock, InteropAloneStillGetsItsExifDirectory) {
  const std::vector<ExifField> fields{field(0x0001, ExifContext::Interop, 2, 4, {'R', '9', '8', 0})};
  auto block = write_exif_block(fields);
  ASSERT_TRUE(block);
  auto back = read_exif_fields(*block);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, fields);
}

// Each case breaks one rule. Type 3 takes 2 bytes a value, so count 2 needs 4 bytes and the 2
// given are refused; count 0 with no bytes agrees in size and is refused all the same. Pointer
// fields are refused because the writer lays out the directories and sets their offsets itself.
TEST(ExifBlock, WriterRefusals) {
  struct Case {
    const char* what;
    ExifField f;
  };
  const std::vector<Case> cases{
      {"unknown type", field(0x010F, ExifContext::Tiff, 13, 1, {0, 0, 0, 0})},
      {"type 0", field(0x010F, ExifContext::Tiff, 0, 1, {0})},
      {"size disagrees", field(0x0112, ExifContext::Tiff, 3, 2, {0, 1})},
      {"count 0", field(0x0112, ExifContext::Tiff, 3, 0, {})},
      {"thumbnail field", ExifField{0x0103, ExifContext::Tiff, 1, 3, 1, {0, 6}}},
      {"Exif pointer", field(0x8769, ExifContext::Tiff, 4, 1, {0, 0, 0, 8})},
      {"GPS pointer", field(0x8825, ExifContext::Tiff, 4, 1, {0, 0, 0, 8})},
      {"interop pointer", field(0xA005, ExifContext::Exif, 4, 1, {0, 0, 0, 8})},
  };
  for (const auto& c : cases) EXPECT_FALSE(write_exif_block(std::vector<ExifField>{c.f})) << c.what;
  // Same tag and same context, with different values: the writer reports the repeat and does not
  // choose between 1 and 2.
  const std::vector<ExifField> twice{field(0x0112, ExifContext::Tiff, 3, 1, {0, 1}),
                                     field(0x0112, ExifContext::Tiff, 3, 1, {0, 2})};
  EXPECT_FALSE(write_exif_block(twice));
  // One tag in two directories is no repeat.
  const std::vector<ExifField> apart{field(0x0001, ExifContext::Gps, 2, 2, {'N', 0}),
                                     field(0x0001, ExifContext::Interop, 2, 4, {'R', '9', '8', 0})};
  EXPECT_TRUE(write_exif_block(apart));
}

// Both blocks are built from the same content, so any difference between the lists comes from byte
// order handling. This covers the types whose bytes need swapping and those, like text and
// undefined data, that must stay as they are.
TEST(ExifBlock, ReadsBothByteOrdersAlikeWithoutPointers) {
  const Bytes le = testing::source_exif({.little_endian = true});
  const Bytes be = testing::source_exif({.little_endian = false});
  auto a = read_exif_fields(le);
  auto b = read_exif_fields(be);
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_EQ(*a, *b);
  for (const auto& f : *a) {
    EXPECT_NE(f.tag, exif_tag::kExifPointer);
    EXPECT_NE(f.tag, exif_tag::kGpsPointer);
    EXPECT_NE(f.tag, exif_tag::kInteropPointer);
  }
  const ExifField* iso = find(*a, 0x8827, ExifContext::Exif);
  ASSERT_NE(iso, nullptr);
  EXPECT_EQ(iso->value, (Bytes{0, 200}));  // the first of the two
  const ExifField* exposure = find(*a, 0x829A, ExifContext::Exif);
  ASSERT_NE(exposure, nullptr);
  // A rational is two 4-byte numbers, each swapped on its own. Reversing all eight bytes of the
  // little-endian 1/250 at once would put 250 first.
  EXPECT_EQ(exposure->value, (Bytes{0, 0, 0, 1, 0, 0, 0, 250}));
  EXPECT_NE(find(*a, 0x0103, ExifContext::Tiff, 1), nullptr);
  EXPECT_NE(find(*a, 0x0002, ExifContext::Gps), nullptr);
  EXPECT_NE(find(*a, 0x0001, ExifContext::Interop), nullptr);
  EXPECT_NE(find(*a, 0x927C, ExifContext::Exif), nullptr);
}

TEST(ExifBlock, DirectoryLoopsAreWalkedOnce) {
  testing::TiffWriter t(true);
  testing::TiffIfd ifd0;
  // The GPS pointer leads back to IFD0, and further down the Exif directory names itself as its
  // interoperability directory. A reader that followed these again would loop, or return the same
  // fields under a second context; exactly two fields may come out.
  ifd0.entries = {t.ascii(0x010F, "Loop"), t.ifd_pointer(0x8769, 1), t.ifd_pointer(0x8825, 0)};
  ifd0.next = 0;  // IFD1 is IFD0 again
  t.add_ifd(ifd0);
  t.add_ifd({{t.shorts(0x8827, {100}), t.ifd_pointer(0xA005, 1)}});
  auto fields = read_exif_fields(t.build());
  ASSERT_TRUE(fields);
  ASSERT_EQ(fields->size(), 2u);
  EXPECT_NE(find(*fields, 0x010F, ExifContext::Tiff), nullptr);
  EXPECT_NE(find(*fields, 0x8827, ExifContext::Exif), nullptr);
}

// In turn: no bytes at all, a header cut before the directory offset, an unknown byte order mark,
// and an offset of 0xFF08 in a block of 8 bytes.
TEST(ExifBlock, NotATiffStructure) {
  EXPECT_FALSE(read_exif_fields(Bytes{}));
  EXPECT_FALSE(read_exif_fields(Bytes{'M', 'M', 0, 42}));
  EXPECT_FALSE(read_exif_fields(Bytes{'X', 'X', 0, 42, 0, 0, 0, 8, 0, 0}));
  EXPECT_FALSE(read_exif_fields(Bytes{'M', 'M', 0, 42, 0, 0, 0xFF, 8}));
}

// Deterministic mutations of real blocks: the reader never crashes or reads
// out of bounds, and whatever it reads the writer can write and read back.
TEST(ExifBlockFuzz, MutatedBlocksNeverCrashAndRoundTrip) {
  std::vector<Bytes> seeds{testing::source_exif({.little_endian = true}),
                           testing::source_exif({.little_endian = false, .orientation = 6})};
  // A fixed start makes each run produce the same edits, so the round number in a failure message
  // is enough to repeat it. It must not be zero: the shifts and XORs below would then give zero
  // for ever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  int read_ok = 0;
  for (int round = 0; round < 4000; ++round) {
    Bytes b = seeds[round % seeds.size()];
    const int edits = 1 + int(next() % 6);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = next() % b.size();
      switch (next() % 5) {
        case 0:
          b[at] = static_cast<std::uint8_t>(next());
          break;
        case 1:
          b[at] ^= static_cast<std::uint8_t>(1u << (next() % 8));
          break;
        case 2:
          // `at` is below the size, so this only shortens the block. Keeping at least one byte
          // matters because the next edit takes a remainder by `b.size()`.
          b.resize(std::max<std::size_t>(1, at));
          break;
        case 3:
          b[at] = 0xFF;
          break;
        default:
          // Writes a number from 0 to 1023 in big-endian order. Over an offset or count in the
          // big-endian seed it often stays within the block's range; in the little-endian seed the
          // same bytes mostly read as a huge number.
          if (at + 4 <= b.size())
            b[at] = 0, b[at + 1] = 0, b[at + 2] = static_cast<std::uint8_t>(next() % 4),
            b[at + 3] = static_cast<std::uint8_t>(next());
          break;
      }
    }
    auto fields = read_exif_fields(b);
    // Refusing a damaged block is a valid outcome. Only blocks that were read go on to the round
    // trip.
    if (!fields) continue;
    ++read_ok;
    // The writer refuses thumbnail fields and repeats, so only directory 0 is kept, with the first
    // field of each tag and context. After that, a refusal means the reader let through a field
    // with a bad type, count or size.
    std::vector<ExifField> primary;
    for (const auto& f : *fields) {
      const bool repeated = std::any_of(primary.begin(), primary.end(),
                                        [&](const ExifField& k) { return k.tag == f.tag && k.context == f.context; });
      if (f.ifd == 0 && !repeated) primary.push_back(f);
    }
    auto block = write_exif_block(primary);
    ASSERT_TRUE(block) << "round " << round << ": " << block.error();
    auto back = read_exif_fields(*block);
    ASSERT_TRUE(back) << "round " << round;
    ASSERT_EQ(back->size(), primary.size()) << "round " << round;
    for (const auto& f : primary) {
      const ExifField* got = find(*back, f.tag, f.context);
      ASSERT_NE(got, nullptr) << "round " << round;
      ASSERT_EQ(*got, f) << "round " << round;
    }
  }
  // Guards the test itself: if the reader refused nearly everything, the loop would pass without
  // checking any round trip.
  EXPECT_GT(read_ok, 1000);
}

}  // namespace
}  // namespace marlun::decode
