// Files whose sizes sit on and beside the read and chunk boundaries, under
// two chunk sizes, to one and two destinations (one chunk to one destination
// is written without a writer thread) and with reads that come back short:
// every copy equals the card and every record holds the hash of its bytes.

#include <fmt/format.h>
#include "tests/ingest/engine/engine_fixture.hpp"

namespace marlun::ingest::testing {
namespace {

struct ChunkCase {
  const char* name;
  std::optional<std::uint64_t> chunk;
  bool short_reads;  // the card gives at most 7 bytes per read of one file
  bool one_dest = false;
};
void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kKiB = 1024;
constexpr std::size_t kChunk = 512 * kKiB;
const std::vector<std::size_t> kSizes = {
    0, 1, 256 * kKiB - 1, 256 * kKiB, 256 * kKiB + 1, kChunk, kChunk + 1, 2 * kChunk + kChunk / 2 + 3};

class EngineChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(EngineChunks, CopiesAndHashesEveryByte) {
  const ChunkCase& c = GetParam();
  EngineFixture f;
  f.job.chunkSize = c.chunk;
  if (c.one_dest) f.job.dests = {f.dest1};
  for (std::size_t i = 0; i < kSizes.size(); ++i) f.add_file(fmt::format("DCIM/IMG_{:04}.JPG", i + 1), kSizes[i]);
  f.add_file("DCIM/IMG_0100.JPG", 70001);
  if (c.short_reads) {
    Fault fault{Op::read, "card/DCIM/IMG_0100", 0};
    fault.short_io = true;
    f.ops.faults.push_back(fault);
  }
  const RunResult r = f.run();

  ASSERT_FALSE(r.outcome.fatal.has_value());
  EXPECT_TRUE(r.outcome.errors.empty()) << r.outcome.errors.front().detail;
  EXPECT_EQ(r.outcome.copied, f.bytes.size());
  for (const auto& [rel, data] : f.bytes) {
    const auto it = f.history.files.find(rel);
    ASSERT_NE(it, f.history.files.end()) << rel;
    EXPECT_EQ(it->second.hash, hash_text_of(data)) << rel;
    EXPECT_EQ(it->second.verified, std::vector<bool>(f.job.dests.size(), true)) << rel;
  }
  f.expect_copies_equal_card(r);
  f.expect_no_partials();
}

// One destination whose disk fails: on the file written without a writer
// thread and on the one that needs a pipeline, at the first byte and later.
TEST(EngineChunksOneDest, WriteFailuresReportTheFileAndLeaveNoPartial) {
  for (const std::uint64_t at : {std::uint64_t{0}, std::uint64_t{kChunk + 5}}) {
    EngineFixture f;
    f.job.chunkSize = kChunk;
    f.job.dests = {f.dest1};
    f.add_file("DCIM/IMG_0001.JPG", 300000);
    f.add_file("DCIM/IMG_0002.JPG", at == 0 ? 200000 : 3 * kChunk);
    f.add_file("DCIM/IMG_0003.JPG", 3 * kChunk + 1);
    f.ops.faults.push_back({Op::write, "dest1/Show/.IMG_0002", EIO, at});
    const RunResult r = f.run();

    ASSERT_EQ(r.outcome.errors.size(), 1u) << at;
    EXPECT_EQ(r.outcome.errors.front().code, IngestErrorCode::Write) << at;
    EXPECT_EQ(r.outcome.errors.front().rel, "DCIM/IMG_0002.JPG") << at;
    EXPECT_EQ(r.outcome.copied, 2u) << at;
    EXPECT_FALSE(f.history.files.contains("DCIM/IMG_0002.JPG")) << at;
    EXPECT_FALSE(std::filesystem::exists(f.dest1 / "Show" / "IMG_0002.JPG")) << at;
    f.expect_copies_equal_card(r);
    f.expect_no_partials();
    f.expect_card_untouched();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, EngineChunks,
                         ::testing::Values(ChunkCase{"default_chunk", std::nullopt, false},
                                           ChunkCase{"two_slice_chunk", kChunk, false},
                                           ChunkCase{"two_slice_chunk_short_reads", kChunk, true},
                                           ChunkCase{"one_destination", kChunk, false, true},
                                           ChunkCase{"one_destination_short_reads", kChunk, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace marlun::ingest::testing
