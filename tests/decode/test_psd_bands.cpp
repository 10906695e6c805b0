/*
 * Tests the parts under the PSD composite decoder one at a time: expanding a PackBits row, reading
 * a section through a bounded reader, choosing the source rows to sample, and running bands over a
 * hand-built PsdBandPlan. File contents come from a MemoryFile whose Control can cut the file
 * short or make reads fail. The band tests fill just the plan fields they need and pass in the
 * accumulator and the Threads, then look at the results, one per band.
 */
#include <gtest/gtest.h>

#include "decode/psd/psd_bands.hpp"
#include "tests/decode/fixtures.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

struct RleCase {
  Bytes stored;
  std::size_t row_bytes;
  Bytes expected;     // when it decodes
  const char* error;  // when it does not: the text after "PSD: "
};

}  // namespace

TEST(PsdRle, ExpandsOrRefusesEachRun) {
  // A header byte n below 128 copies the next n + 1 bytes; one above 128 repeats the next byte 257
  // - n times. So FE (254) gives 3 copies, 81 (129) gives 128, and FD (253) gives 4, one too many
  // for a row of 3. The literal case 03 with two bytes left would also overfill its row, but
  // running out of stored bytes is what gets reported.
  const RleCase cases[] = {
      {{0xFE, 0xAA}, 3, {0xAA, 0xAA, 0xAA}, nullptr},
      {{0x02, 0x01, 0x02, 0x03}, 3, {1, 2, 3}, nullptr},
      {{0x80, 0x00, 0x07}, 1, {7}, nullptr},                    // 80 is a no-op
      {{0x02, 0x01, 0x02, 0x03, 0x04}, 3, {1, 2, 3}, nullptr},  // bytes after a full row are ignored
      {{0x81, 0x05}, 128, Bytes(128, 5), nullptr},              // the longest repeat run
      {{0x00, 0x09, 0xFF, 0x04}, 3, {9, 4, 4}, nullptr},
      {{}, 0, {}, nullptr},
      {{0xFE}, 3, {}, "RLE run past row end"},
      {{0x03, 0x01, 0x02}, 3, {}, "RLE literal past row end"},
      {{0xFD, 0xAA}, 3, {}, "RLE row too long"},
      {{0x03, 1, 2, 3, 4}, 3, {}, "RLE row too long"},
      {{}, 3, {}, "RLE row too short"},
      {{0x00, 0x01}, 2, {}, "RLE row too short"},
      {{0x80, 0x80}, 1, {}, "RLE row too short"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    // No expected row contains EE, so a byte the decoder failed to write shows up as a mismatch.
    Bytes out(c.row_bytes, 0xEE);
    auto r = unpack_rle_row(c.stored, out);
    if (c.error == nullptr) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(out, c.expected);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().is(ThumbError::Kind::Corrupt));
      EXPECT_EQ(r.error().text(), std::string("PSD: ") + c.error);
    }
  }
}

TEST(PsdSectionReader, SkipsAndReadsUpToTheExactEndOfTheFile) {
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x01, 0x02};
  auto file = std::make_shared<MemoryFile>(control);

  // The arguments are the file, its size and the starting offset. The reads take 2 and 4 bytes,
  // the skip passes DE F0, and the last u16 ends exactly at 10; one more read must fail.
  PsdSectionReader r(file, 10, 0);
  EXPECT_EQ(r.read_u16().value(), 0x1234u);
  EXPECT_EQ(r.read_u32().value(), 0x56789ABCu);
  EXPECT_EQ(r.position(), 6u);
  ASSERT_TRUE(r.skip(2).has_value());  // inside the buffer
  EXPECT_EQ(r.read_u16().value(), 0x0102u);
  auto at_end = r.read_u16();
  ASSERT_FALSE(at_end.has_value());
  EXPECT_EQ(at_end.error().text(), "PSD: image data truncated");

  // From offset 2 there are 8 bytes left, so skipping 8 lands on the end and is allowed. Skipping
  // 9 fails in skip itself, with a text of its own, and does not wait for the next read.
  PsdSectionReader exact(file, 10, 2);
  EXPECT_TRUE(exact.skip(8).has_value());
  PsdSectionReader over(file, 10, 2);
  auto past = over.skip(9);
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error().text(), "PSD: section runs past the end of the file");

  PsdSectionReader wide(file, 10, 1);
  EXPECT_EQ(wide.read_u64().value(), 0x3456789ABCDEF001ull);
  // A skip beyond the buffered bytes leaves the buffer and reads on from the file.
  PsdSectionReader jump(file, 10, 0);
  EXPECT_EQ(jump.read_u16().value(), 0x1234u);
  // Two bytes are already consumed, so this lands on offset 9, the last byte of the file.
  ASSERT_TRUE(jump.skip(9 - 2).has_value());
  std::uint8_t last = 0;
  ASSERT_TRUE(jump.read_exact({&last, 1}).has_value());
  EXPECT_EQ(last, 0x02);
}

TEST(PsdSectionReader, AFileThatShrankIsAnIoError) {
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = Bytes(100, 7);
  // The reader is told 100 bytes but the file now ends at 40. That is an Io error, unlike a read
  // past the declared size, which reports corrupt image data.
  control->truncate_to = 40;
  PsdSectionReader r(std::make_shared<MemoryFile>(control), 100, 0);
  std::uint8_t buf[8];
  auto got = r.read_exact(buf);
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(got.error().is(ThumbError::Kind::Io));
  EXPECT_EQ(thumb_error_text(got.error()), "file is shorter than expected (truncated while reading?)");

  // The cut is lifted first so that the errno alone can cause the next failure, and a new reader
  // starts with no state from the old one.
  control->truncate_to.reset();
  control->fail_errno = EIO;
  PsdSectionReader failing(std::make_shared<MemoryFile>(control), 100, 0);
  auto e = failing.read_u16();
  ASSERT_FALSE(e.has_value());
  EXPECT_TRUE(e.error().is(ThumbError::Kind::Io));
}

TEST(PsdRowSampling, TakesRowsZeroTAndTwoTOfEachBlock) {
  struct Case {
    // A block of factor source rows makes one output row; samples of them are read, step rows
    // apart.
    std::uint32_t factor, step, samples;
    std::vector<std::uint32_t> sampled;  // offsets inside one block
  };
  const Case cases[] = {
      {1, 1, 1, {0}}, {2, 1, 2, {0, 1}}, {5, 1, 3, {0, 1, 2}}, {7, 2, 3, {0, 2, 4}}, {23, 7, 3, {0, 7, 14}},
  };
  for (const auto& c : cases) {
    std::vector<std::uint32_t> got;
    // The rows come from the fourth block, so the offset has to be taken within the block: with
    // factor 7 the rows are 21 to 27, and 21, 23 and 25 give offsets 0, 2 and 4.
    for (std::uint32_t y = 0; y < c.factor; ++y)
      if (psd_row_is_sampled(3 * c.factor + y, c.factor, c.step, c.samples)) got.push_back(y);
    EXPECT_EQ(got, c.sampled) << "factor " << c.factor;
  }
}

TEST(PsdBands, SixteenBitSamplesAddTheirHighByte) {
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = {0x12, 0xFF, 0x01, 0x00};
  PsdBandPlan plan;
  plan.width = 2;
  plan.height = 1;
  plan.out_width = 1;
  plan.channels = 1;
  plan.factor = 2;
  plan.samples = 2;
  plan.bytes_per_sample = 2;
  plan.rows = {{0, 4}};
  // Both source columns add into output column 0. The stored samples are 12FF and 0100, so the
  // cell ends as 12 + 01 = 13 in hex: a sum, not yet divided into an average.
  plan.column_offsets = {0, 0};
  plan.file = std::make_shared<MemoryFile>(control);
  plan.file_size = 4;
  std::vector<std::uint32_t> acc(1);
  Threads threads;
  auto results = run_psd_bands(plan, 1, acc, threads);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].has_value());
  EXPECT_EQ(acc[0], 0x12u + 0x01u);
}

TEST(PsdBands, EveryBandReportsItsOwnFailureInBandOrder) {
  // Two output rows, one per band; both rows are empty PackBits rows.
  auto control = std::make_shared<MemoryFile::Control>();
  control->bytes = Bytes(16, 0);
  PsdBandPlan plan;
  plan.width = 2;
  plan.height = 2;
  plan.out_width = 2;
  plan.channels = 1;
  plan.rle = true;
  // Zero stored bytes cannot fill a row of two samples, so both bands fail, and the failure of one
  // must neither stop nor hide the other.
  plan.rows = {{0, 0}, {0, 0}};
  plan.column_offsets = {0, 1};
  plan.file = std::make_shared<MemoryFile>(control);
  plan.file_size = 16;
  std::vector<std::uint32_t> acc(4);
  Threads threads;
  auto results = run_psd_bands(plan, 1, acc, threads);
  ASSERT_EQ(results.size(), 2u);
  for (const auto& r : results) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), "PSD: RLE row too short");
  }
}

TEST(PsdBands, ABandThatThrowsIsReportedAsPanicked) {
  // Throws where a reader would normally return an IoError. The exception must end up in the
  // band's result as a Decode error and not leave run_psd_bands.
  struct Throwing final : ReadAt {
    std::expected<std::size_t, IoError> read_at(std::span<std::uint8_t>, std::uint64_t) override {
      throw std::runtime_error("boom");
    }
  };
  PsdBandPlan plan;
  plan.width = 1;
  plan.height = 1;
  plan.out_width = 1;
  plan.channels = 1;
  plan.rows = {{0, 1}};
  plan.column_offsets = {0};
  plan.file = std::make_shared<Throwing>();
  plan.file_size = 1;
  std::vector<std::uint32_t> acc(1);
  Threads threads;
  auto results = run_psd_bands(plan, 1, acc, threads);
  ASSERT_EQ(results.size(), 1u);
  ASSERT_FALSE(results[0].has_value());
  EXPECT_TRUE(results[0].error().is(ThumbError::Kind::Decode));
  EXPECT_EQ(results[0].error().text(), "PSD band thread panicked");
}
