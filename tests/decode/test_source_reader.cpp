/*
 * Checks a reader that keeps the start of a file, the head, in memory and fetches later bytes in
 * fixed blocks into a limited table of slots. A small range comes back as a view when one buffer
 * holds it whole and as a copy otherwise, while the embedded JPEG calls copy larger ranges without
 * using a slot. A failed read latches in the reader: the head still serves small ranges, but new
 * blocks and JPEG copies are refused. Most tests run on an in-memory file, some with a control
 * block that injects faults after the reader is made; the rest open real files.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "decode/io/source_reader.hpp"
#include "tests/decode/fixtures.hpp"
#include "tests/support/temp_dir.hpp"

using namespace marlun;
using namespace marlun::decode;
using namespace marlun::testing;

namespace {

// The i / 251 term keeps the bytes from repeating every 256. Without it, offsets one block apart
// would hold equal bytes, since 65,536 * 7 is 0 modulo 256; with it they differ by 5 or 6, so data
// from a neighbouring block fails the comparison.
Bytes pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF);
  return b;
}

// False means either a refused range or wrong bytes, so use it only where success is expected. The
// size is checked first because std::equal trusts the length it is given.
bool range_is(SourceReader& r, std::uint64_t off, std::uint64_t len, const Bytes& file) {
  auto got = read_source_range(r, off, len);
  if (!got || got->size() != len) return false;
  return std::equal(got->bytes().begin(), got->bytes().end(), file.begin() + static_cast<std::ptrdiff_t>(off));
}

}  // namespace

// Each limit is tested at the last size held whole and one byte above. A file that fits in the
// head needs no slots. Above the limit, both kinds get 8 MiB of blocks: 128 of 64 KiB, or 32 of
// 256 KiB.
TEST(SourceReader, SizesByPathKind) {
  const struct {
    PathKind kind;
    std::uint64_t size, head, block;
    std::size_t slots;
  } cases[] = {
      {PathKind::Local, 131'072, 131'072, 65'536, 0},
      {PathKind::Local, 131'073, 131'072, 65'536, 128},
      {PathKind::Local, 10, 10, 65'536, 0},
      {PathKind::Network, 4'194'304, 4'194'304, 262'144, 0},
      {PathKind::Network, 4'194'305, 524'288, 262'144, 32},
  };
  for (const auto& c : cases) {
    const auto s = source_sizes(c.kind, c.size);
    EXPECT_EQ(s.head, c.head) << c.size;
    EXPECT_EQ(s.block, c.block) << c.size;
    EXPECT_EQ(s.slots, c.slots) << c.size;
  }
}

TEST(SourceReader, HeadOnlyFileServesViewsAndNothingBeyond) {
  const Bytes file = pattern(131'072);
  auto r = memory_reader(file);
  EXPECT_EQ(r.slot_count(), 0u);
  auto last = read_source_range(r, 131'071, 1);
  ASSERT_TRUE(last);
  EXPECT_TRUE(last->is_view());
  EXPECT_EQ((*last)[0], file[131'071]);
  EXPECT_FALSE(read_source_range(r, 131'072, 1));
}

// The file is one byte longer than the head, so block 0 holds a single byte and has to be accepted
// short.
TEST(SourceReader, BlocksCountFromTheEndOfTheHead) {
  const Bytes file = pattern(131'073);
  auto r = memory_reader(file);
  EXPECT_EQ(r.slot_count(), 128u);
  auto one = read_source_range(r, 131'072, 1);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->is_view());
  EXPECT_EQ((*one)[0], file[131'072]);
  EXPECT_EQ(r.blocks_used(), 1u);
}

TEST(SourceReader, RangeLimitsAndCopies) {
  // 1,441,892 bytes, so the 1,048,577-byte request below still fits in the file and is refused for
  // its length alone.
  const Bytes file = pattern(131'072 + 65'536 * 20 + 100);
  auto r = memory_reader(file);
  EXPECT_TRUE(range_is(r, 0, 1'048'576, file));
  EXPECT_FALSE(read_source_range(r, 0, 1'048'577));
  EXPECT_TRUE(range_is(r, file.size() - 10, 10, file));
  EXPECT_FALSE(read_source_range(r, file.size() - 10, 11));
  // The sum wraps to 1, which a plain offset + length comparison would accept as inside the file.
  EXPECT_FALSE(read_source_range(r, UINT64_MAX, 2));  // the end overflows
  // Head into block 0: a copy. Inside block 3: a view.
  auto crossing = read_source_range(r, 131'000, 200);
  ASSERT_TRUE(crossing);
  EXPECT_FALSE(crossing->is_view());
  EXPECT_TRUE(range_is(r, 131'000, 200, file));
  auto inside = read_source_range(r, 131'072 + 3 * 65'536 + 5, 100);
  ASSERT_TRUE(inside);
  EXPECT_TRUE(inside->is_view());
  EXPECT_TRUE(range_is(r, 131'072 + 3 * 65'536 + 5, 100, file));
  // Across several blocks.
  EXPECT_TRUE(range_is(r, 131'072 + 65'536 - 3, 65'536 * 2 + 10, file));
}

// The file has 130 blocks for 128 slots. Block 128 therefore exists and is refused only because no
// slot is free; nothing held is evicted, as block 77 shows.
TEST(SourceReader, FullBlockTableKeepsServingWhatItHolds) {
  const Bytes file = pattern(131'072 + 65'536 * 130);
  auto r = memory_reader(file);
  for (std::uint64_t i = 0; i < 128; ++i) ASSERT_TRUE(range_is(r, 131'072 + i * 65'536, 4, file)) << i;
  EXPECT_EQ(r.blocks_used(), 128u);
  EXPECT_FALSE(read_source_range(r, 131'072 + 128 * 65'536, 4));
  EXPECT_TRUE(range_is(r, 10, 4, file));
  EXPECT_TRUE(range_is(r, 131'072 + 77 * 65'536 + 9, 4, file));
  EXPECT_FALSE(r.failed());  // full is not failed
}

TEST(SourceReader, InterruptedReadsAreRepeated) {
  std::shared_ptr<MemoryFile::Control> control;
  auto r = memory_reader(pattern(200'000), PathKind::Local, &control);
  // Set once the head is loaded; offset 150,000 lies past it, so the next range has to go to the
  // file and meet the interrupts.
  control->interrupts = 3;
  EXPECT_TRUE(read_source_range(r, 150'000, 10));
  EXPECT_FALSE(r.failed());
}

TEST(SourceReader, TruncatedAfterOpenLatchesAndReportsOnce) {
  std::shared_ptr<MemoryFile::Control> control;
  const Bytes file = pattern(400'000);
  auto r = memory_reader(file, PathKind::Local, &control);
  control->truncate_to = 140'000;
  // Block 2 covers 262,144 to 327,680, beyond the new end at 140,000.
  EXPECT_FALSE(read_source_range(r, 300'000, 4));  // block 2 ends early
  EXPECT_TRUE(r.failed());
  // The head still serves; new blocks do not, even ones that lie in the file.
  EXPECT_TRUE(range_is(r, 100, 4, file));
  EXPECT_FALSE(read_source_range(r, 131'072, 4));
  // These ten bytes are in the head, yet the call fails: the first copy after the latch hands over
  // the stored error, later ones a general message.
  auto first = read_embedded_jpeg(r, 0, 10);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().display(), "io: file is shorter than expected (truncated while reading?)");
  EXPECT_EQ(first.error().io_error().kind, IoError::Kind::UnexpectedEof);
  auto second = read_embedded_jpeg(r, 0, 10);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().display(), "io: an earlier read from this file failed");
}

TEST(SourceReader, RangeCopyChecks) {
  std::shared_ptr<MemoryFile::Control> control;
  const Bytes file = pattern(300'000);
  auto r = memory_reader(file, PathKind::Local, &control);
  // Starts in the head and ends at 250,000, past it, so both sources are joined in one result.
  auto copy = read_embedded_jpeg(r, 100'000, 150'000);
  ASSERT_TRUE(copy);
  EXPECT_TRUE(std::equal(copy->begin(), copy->end(), file.begin() + 100'000));
  EXPECT_EQ(r.blocks_used(), 0u);  // straight from the file
  EXPECT_EQ(read_embedded_jpeg(r, 299'999, 2).error().display(), "corrupt: embedded JPEG outside the file");
  EXPECT_EQ(read_embedded_jpeg(r, UINT64_MAX, 2).error().display(), "corrupt: embedded JPEG outside the file");
  // Bounds first: too large for this file is "outside".
  EXPECT_EQ(read_embedded_jpeg(r, 0, 268'435'457).error().display(), "corrupt: embedded JPEG outside the file");
  // A direct read that fails latches and returns its own error.
  control->fail_errno = EIO;
  // Past the head, so the injected error is met. This call already reports it, which is why the
  // next one gets the general message at once.
  auto failed = read_embedded_jpeg(r, 200'000, 50'000);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(), "io: Input/output error (os error 5)");
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(read_embedded_jpeg(r, 0, 4).error().display(), "io: an earlier read from this file failed");
}

// The copy into a caller's buffer: within the head, across its end, past it.
TEST(SourceReader, RangeCopyIntoABufferMatchesTheFile) {
  const Bytes file = pattern(300'000);
  auto r = memory_reader(file, PathKind::Local);
  const std::uint64_t head = r.head().size();
  for (const auto& [offset, len] : {std::pair<std::uint64_t, std::size_t>{0, 10},
                                    {head - 5, 10},
                                    {head + 7, 100'000},
                                    {0, 300'000},
                                    {299'999, 1}}) {
    // The filler makes bytes the copy never wrote show up as a mismatch. The second range takes
    // five bytes from each side of the head's end.
    Bytes out(len, 0xEE);
    ASSERT_TRUE(read_embedded_jpeg_into(r, offset, out)) << offset;
    EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin() + static_cast<std::ptrdiff_t>(offset))) << offset;
  }
  Bytes two(2);
  EXPECT_EQ(read_embedded_jpeg_into(r, 299'999, two).error().display(), "corrupt: embedded JPEG outside the file");
}

TEST(SourceReader, RangeCopyAboveTheLimitIsUnsupported) {
  // A sparse file: the size is real, the bytes are never read.
  TempDir dir;
  const auto path = dir / "big.nef";
  { std::ofstream(path) << "x"; }
  // Ten bytes more than the range asked for, so the bounds check passes and the limit of 256 MiB
  // is what refuses it.
  std::filesystem::resize_file(path, 268'435'457 + 10);
  auto r = open_source_file(path, {});
  ASSERT_TRUE(r);
  EXPECT_EQ(read_embedded_jpeg(*r, 0, 268'435'457).error().display(),
            "unsupported: embedded JPEG of 268435457 bytes is too large");
}

TEST(SourceReader, OpenErrors) {
  TempDir dir;
  write_file(dir / "empty.nef", "");
  EXPECT_EQ(open_source_file(dir / "empty.nef", {}).error().display(), "corrupt: empty file");
  EXPECT_EQ(open_source_file(dir / "missing.nef", {}).error().display(), "io: No such file or directory (os error 2)");
  auto dir_open = open_source_file(dir.path(), {});
  ASSERT_FALSE(dir_open);
  EXPECT_TRUE(dir_open.error().is(ThumbError::Kind::Io));
}

// At 300,000 bytes the file is above the local whole-file limit and below the network one, so the
// head size tells which kind the path was given. Only the share directory lies under the mount
// point.
TEST(SourceReader, NetworkVolumesReadSmallFilesWhole) {
  TempDir dir;
  write_file(dir / "share" / "a.jpg", std::string(300'000, 'x'));
  write_file(dir / "local" / "a.jpg", std::string(300'000, 'x'));
  auto volumes = std::make_shared<platform::FakeVolumeProvider>();
  platform::VolumeFacts share;
  share.kind = platform::VolumeKind::Network;
  share.mount_point = (dir / "share").string();
  volumes->mount(share);
  DecodeEnv env{volumes, 4};
  auto net = open_source_file(dir / "share" / "a.jpg", env);
  ASSERT_TRUE(net);
  EXPECT_EQ(net->head().size(), 300'000u);
  auto local = open_source_file(dir / "local" / "a.jpg", env);
  ASSERT_TRUE(local);
  EXPECT_EQ(local->head().size(), 131'072u);
}

// The requested count is clamped to 1 through 8, so zero still leaves one worker.
TEST(DecodeEnv, ParallelWorkers) {
  EXPECT_EQ(parallel_workers(DecodeEnv{nullptr, 0}), 1u);
  EXPECT_EQ(parallel_workers(DecodeEnv{nullptr, 3}), 3u);
  EXPECT_EQ(parallel_workers(DecodeEnv{nullptr, 64}), 8u);
}
