/*
 * Tests two stream readers that can be stacked: one passes bytes on while counting and hashing
 * them up to an allowance, the other unpacks a gzip member from whatever source it is given. An
 * in-memory source stands at the bottom, records the size of each ask and can fail at a chosen
 * call. In the stacked tests bytes go from that source through the hashing reader into the gzip
 * reader, so count and digest concern the packed bytes, not the unpacked ones.
 */
#include <gtest/gtest.h>

#include "cull/pack/hashing_reader.hpp"
#include "cull/pack/sha256.hpp"
#include "tests/cull/pack/fixtures.hpp"

namespace marlun::cull::pack {
namespace {

using testing::bytes_of;
using testing::gzip;
using testing::MemorySource;
using testing::noise;

// Reads the reader dry in pieces of `piece` bytes.
std::vector<std::uint8_t> drain(ByteSource& r, std::size_t piece) {
  // Reads until a read gives 0 bytes, which marks the end. An error is recorded as a test failure
  // and also ends the loop, so the caller gets what came before it.
  std::vector<std::uint8_t> out, buf(piece);
  for (;;) {
    auto n = r.read(buf);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) break;
    // A read may fill only the front of the buffer; what lies behind the first `*n` bytes is left
    // from earlier reads.
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

TEST(HashingReader, BodyOfExactSizePassesWholeAndHashes) {
  auto body = noise(10000);
  MemorySource src(body, 777);
  // The allowance is the expected size plus one. A body of the right size ends with one byte
  // unused, while a longer one brings the count to size + 1 and so gives itself away.
  HashingReader r(src, body.size() + 1);
  EXPECT_EQ(drain(r, 4096), body);
  EXPECT_EQ(r.count(), body.size());
  EXPECT_EQ(r.digest(), sha256_of(body));
  // The end came from the body itself: the last ask still had allowance left.
  EXPECT_EQ(src.consumed(), body.size());
}

TEST(HashingReader, LongerBodyStopsOneByteBeyondTheExpectedSize) {
  auto body = noise(5000);
  MemorySource src(body);
  HashingReader r(src, 1000 + 1);
  // With pieces of 300 the reads give 300, 300, 300 and then 101, since only that much is left of
  // the 1001.
  auto got = drain(r, 300);
  EXPECT_EQ(got.size(), 1001u);
  EXPECT_EQ(r.count(), 1001u);
  EXPECT_EQ(src.consumed(), 1001u);
  // Noted before one more read, to show that the 0 comes from the reader itself and not from
  // asking the source.
  std::size_t asks = src.asked.size();
  std::vector<std::uint8_t> buf(64);
  EXPECT_EQ(*r.read(buf), 0u);
  EXPECT_EQ(src.asked.size(), asks) << "a spent allowance must not touch the body";
  // The digest covers the 1001 bytes handed out, not the 5000 of the body.
  EXPECT_EQ(r.digest(), sha256_of(std::span(body).first(1001)));
}

TEST(HashingReader, AsksOnlyForTheRemainingAllowance) {
  MemorySource src(noise(100));
  HashingReader r(src, 10);
  std::vector<std::uint8_t> buf(64);
  // The buffer has room for 64, but the ask is cut to the 10 still allowed, so no byte is taken
  // from the source and then dropped.
  EXPECT_EQ(*r.read(buf), 10u);
  ASSERT_EQ(src.asked.size(), 1u);
  EXPECT_EQ(src.asked[0], 10u);
}

TEST(HashingReader, ShorterBodyCountsWhatCame) {
  auto body = noise(300);
  MemorySource src(body);
  HashingReader r(src, 1000 + 1);
  drain(r, 128);
  // A short body is no error to the reader: it simply ends, and 300 against the expected 1000 has
  // to be noticed by whoever compares the count.
  EXPECT_EQ(r.count(), 300u);
}

TEST(HashingReader, SourceErrorPassesThroughAndChangesNothing) {
  auto body = noise(300);
  MemorySource src(body, 100);
  // Calls count from 0, so the first read succeeds, the second fails and later ones go on with the
  // body.
  src.fail_at_call = 1;
  HashingReader r(src, 1000);
  std::vector<std::uint8_t> buf(100);
  ASSERT_EQ(*r.read(buf), 100u);
  // Asking for the digest midway must not close the hash: it is asked for again after the failed
  // read and has to be the same.
  auto before = r.digest();
  auto err = r.read(buf);
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().message, "connection reset");
  EXPECT_EQ(r.count(), 100u);
  EXPECT_EQ(r.digest(), before);
  // The allowance is unchanged too: the rest still fits.
  EXPECT_EQ(drain(r, 1000).size(), 200u);
}

TEST(HashingReader, ProgressRelayAddsTheBaseOfEarlierFiles) {
  std::vector<PackProgress> seen;
  // 1234 bytes belong to files already done and 5000 is the total of all. A report of 66 for this
  // file therefore becomes 1234 + 66 = 1300.
  PackProgressRelay relay{[&](const PackProgress& p) { seen.push_back(p); }, "b.onnx", 1234, 5000};
  relay(0);
  relay(66);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].done, 1234u);
  EXPECT_EQ(seen[1].file, "b.onnx");
  EXPECT_EQ(seen[1].done, 1300u);
  EXPECT_EQ(seen[1].total, 5000u);
}

TEST(GzipReader, UnpacksAMemberReadInSmallPieces) {
  auto data = noise(200000);
  auto packed = gzip(data);
  // One byte at a time makes header, data and trailer all straddle reads; the last size offers the
  // whole member at once.
  for (std::size_t chunk : {std::size_t{1}, std::size_t{4096}, packed.size()}) {
    MemorySource src(packed, chunk);
    HashingReader h(src, packed.size() + 1);
    GzipReader gz(h);
    EXPECT_EQ(drain(gz, 65536), data) << "chunk " << chunk;
    EXPECT_EQ(h.count(), packed.size());
  }
}

TEST(GzipReader, ReadsThroughA32KiBBuffer) {
  auto packed = gzip(noise(300000));
  MemorySource src(packed);
  GzipReader gz(src);
  drain(gz, 262144);
  // The asks follow the reader's own buffer, not the much larger pieces the caller wants.
  for (std::size_t asked : src.asked) EXPECT_EQ(asked, GzipReader::kBufferSize);
}

TEST(GzipReader, EmptyDataGivesAnEmptyMember) {
  // No data still makes a member with header and trailer. That is a normal end, unlike a body of
  // no bytes, which is an error in the table further down.
  auto packed = gzip({});
  MemorySource src(packed);
  GzipReader gz(src);
  EXPECT_TRUE(drain(gz, 100).empty());
}

TEST(GzipReader, StopsAtTheMemberEndAndLeavesTrailingBytes) {
  auto data = noise(1000);
  auto packed = gzip(data);
  auto body = packed;
  for (int i = 0; i < 10; ++i) body.push_back(0xAA);
  MemorySource src(body);
  // Ten stray bytes follow, but the allowance lets just one of them through. The unpacked data is
  // unaffected, and only the count shows that the body was too long.
  HashingReader h(src, packed.size() + 1);
  GzipReader gz(h);
  EXPECT_EQ(drain(gz, 4096), data);
  // The buffer took one byte more than the member: the size test will see it.
  EXPECT_EQ(h.count(), packed.size() + 1);
}

// One damaged stream: a function that builds its bytes and the exact message the reader has to
// give for it.
struct BadStream {
  const char* label;
  std::vector<std::uint8_t> (*make)();
  const char* message;
};

TEST(GzipReader, FaultsOfTheStreamAreNamed) {
  const BadStream cases[] = {
      {"empty body", [] { return std::vector<std::uint8_t>{}; }, "incomplete deflate stream"},
      {"cut short",
       [] {
         auto p = gzip(noise(5000));
         p.resize(p.size() / 2);
         return p;
       },
       "incomplete deflate stream"},
      {"not gzip", [] { return bytes_of("this is plain text, not a gzip member at all"); }, "invalid gzip header"},
      {"bad checksum",
       [] {
         auto p = gzip(noise(5000));
         // A member ends with four checksum bytes and four length bytes, so this hits the first
         // byte of the checksum. The next case changes the last byte of the length; both faults
         // give the same message.
         p[p.size() - 8] ^= 0xFF;
         return p;
       },
       "corrupt gzip stream does not have a matching checksum"},
      {"bad length",
       [] {
         auto p = gzip(noise(5000));
         p[p.size() - 1] ^= 0x01;
         return p;
       },
       "corrupt gzip stream does not have a matching checksum"},
      {"bad deflate block",
       [] {
         auto p = gzip(bytes_of("hello"));
         // The deflate data starts right after the ten header bytes, as no name field was written.
         p[10] = 0xFF;  // block type 3 does not exist
         return p;
       },
       "corrupt deflate stream"},
  };
  for (const auto& c : cases) {
    MemorySource src(c.make());
    GzipReader gz(src);
    std::vector<std::uint8_t> buf(65536);
    std::optional<std::string> error;
    // A fault in the trailer may show only after good data has been handed out, so reading goes on
    // until an error or the end. The bound keeps a reader that does neither from hanging the test.
    for (int i = 0; i < 100 && !error; ++i) {
      auto n = gz.read(buf);
      if (!n)
        error = n.error().message;
      else if (*n == 0)
        break;
    }
    EXPECT_EQ(error.value_or("(no error)"), c.message) << c.label;
  }
}

TEST(GzipReader, HeaderNameFieldHasALengthLimit) {
  auto data = bytes_of("model bytes");
  // The limit is inclusive: a name of exactly this length passes, one more character is refused.
  std::string ok(GzipReader::kMaxHeaderField, 'n');
  std::string too_long(GzipReader::kMaxHeaderField + 1, 'n');
  {
    MemorySource src(gzip(data, &ok));
    GzipReader gz(src);
    EXPECT_EQ(drain(gz, 100), data);
  }
  {
    MemorySource src(gzip(data, &too_long));
    GzipReader gz(src);
    std::vector<std::uint8_t> buf(100);
    auto n = gz.read(buf);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().message, "gzip header field too long");
  }
}

TEST(GzipReader, InterruptedReadsAreRetried) {
  auto data = noise(1000);
  MemorySource src(gzip(data));
  src.fail_at_call = 0;
  // The same failing first call as in the next test, but marked as interrupted: the reader has to
  // ask again instead of reporting it.
  src.fail_interrupted = true;
  GzipReader gz(src);
  EXPECT_EQ(drain(gz, 4096), data);
}

TEST(GzipReader, OtherSourceErrorsPassThrough) {
  MemorySource src(gzip(noise(1000)));
  src.fail_at_call = 0;
  GzipReader gz(src);
  std::vector<std::uint8_t> buf(100);
  auto n = gz.read(buf);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error().message, "connection reset");
}

}  // namespace
}  // namespace marlun::cull::pack
