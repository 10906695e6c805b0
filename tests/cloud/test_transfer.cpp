/*
 * Tests the upload path from the bottom up: body readers that hand out bytes and report progress,
 * the tally that folds reports into job totals, and the worker loops that take files by index. The
 * tests pass callbacks in place of a network and check the results, counters and reports left
 * behind. A cancel flag shared through pointers and references links the test, the readers and the
 * workers. Results are read after the workers have been waited for, so those reads need no lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cloud/transfer.hpp"
#include "core/base/threads.hpp"

namespace {

using namespace marlun::cloud;

// Drains `reader` in pieces of `piece` bytes; what came out, in order.
std::vector<char> drain(marlun::cloud::http::BodyReader& reader, std::size_t piece) {
  // A read of zero bytes marks the end. A failed read is recorded with EXPECT, since ASSERT cannot
  // be used in a function that returns a value, and the bytes gathered so far are returned.
  std::vector<char> out;
  std::vector<char> buffer(piece);
  for (;;) {
    auto n = reader.read(buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// The values run 7, 38, 69 and wrap at 256. As 31 is odd, the sequence repeats only after 256
// bytes, so a piece shifted by less than that fails a comparison.
std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

// The chunk stands at an offset within a larger file, so each report must be base plus the bytes
// read from the chunk. With 64 KiB reads every fourth one completes 256 KiB, giving 8 MiB / 256
// KiB = 32 reports, the last of them also the end of the chunk and not repeated.
TEST(UploadReaders, ADriveChunkReportsEveryQuarterMebibyteAndAtItsEnd) {
  const auto chunk = pattern(8 * 1024 * 1024);
  const std::uint64_t base = 16 * 1024 * 1024;
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> reports;
  DriveChunkReader reader(chunk, base, cancel, [&](std::uint64_t total) { reports.push_back(total); });
  const auto sent = drain(reader, 64 * 1024);
  ASSERT_EQ(sent.size(), chunk.size());
  // Both sides are compared as unsigned: where char is signed, a byte of 200 would read as -56 and
  // never equal 200.
  EXPECT_TRUE(std::equal(sent.begin(), sent.end(), chunk.begin(),
                         [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
  ASSERT_EQ(reports.size(), 32u);
  for (std::size_t i = 0; i < reports.size(); ++i) EXPECT_EQ(reports[i], base + (i + 1) * 256 * 1024);
  EXPECT_EQ(reports.back(), base + chunk.size());
}

// Reports fall on read boundaries, not on exact multiples of the step. Reads of 100 KiB pass 256
// KiB during the third one, so the first report says 300 KiB; the last 5 bytes are far below a
// step but still get their own.
TEST(UploadReaders, AnUnevenChunkStillEndsWithAReportAtItsLastByte) {
  const auto chunk = pattern(300 * 1024 + 5);
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> reports;
  DriveChunkReader reader(chunk, 0, cancel, [&](std::uint64_t total) { reports.push_back(total); });
  drain(reader, 100 * 1024);
  EXPECT_EQ(reports, (std::vector<std::uint64_t>{300 * 1024, 300 * 1024 + 5}));
}

// Unlike the drive reader's running totals, these reports are increments. Four reads of 16384
// bytes make 65536, and the remaining 34464 bytes are reported at the end; a consumer has to sum
// them to get 100000.
TEST(UploadReaders, AProofUploadReportsDeltasThatAddUpToTheFile) {
  const auto data = pattern(100000);
  std::atomic<bool> cancel{false};
  std::vector<std::uint64_t> deltas;
  ProofUploadReader reader(data, cancel, [&](std::uint64_t d) { deltas.push_back(d); });
  EXPECT_EQ(drain(reader, 16 * 1024).size(), data.size());
  EXPECT_EQ(deltas, (std::vector<std::uint64_t>{65536, 34464}));
}

TEST(UploadReaders, EmptyReadsAndFinishedReadersReportNothing) {
  const auto data = pattern(10);
  std::atomic<bool> cancel{false};
  int reports = 0;
  ProofUploadReader proof(data, cancel, [&](std::uint64_t) { ++reports; });
  DriveChunkReader drive(data, 0, cancel, [&](std::uint64_t) { ++reports; });
  // The casts give both list elements one type, without which the loop's braced list could not be
  // deduced.
  for (marlun::cloud::http::BodyReader* reader :
       {static_cast<marlun::cloud::http::BodyReader*>(&proof), static_cast<marlun::cloud::http::BodyReader*>(&drive)}) {
    // An empty buffer yields zero before any data has been taken, so here zero doesn't mean the
    // end: the drain that follows still gets all 10 bytes, as 4, 4 and 2.
    std::span<char> nothing;
    EXPECT_EQ(reader->read(nothing).value(), 0u);
    EXPECT_EQ(drain(*reader, 4).size(), 10u);
    char more[4];
    EXPECT_EQ(reader->read(more).value(), 0u);
  }
  EXPECT_EQ(reports, 2);  // one each, at the last byte
}

// Each reader has 900 of its 1000 bytes left when the flag is set. The next read must give an
// error instead of zero, which would pass for a complete body.
TEST(UploadReaders, ACancelBetweenReadsFailsTheNextOneWithBytesLeft) {
  const auto data = pattern(1000);
  std::atomic<bool> cancel{false};
  ProofUploadReader proof(data, cancel, {});
  DriveChunkReader drive(data, 0, cancel, {});
  char buffer[100];
  ASSERT_EQ(proof.read(buffer).value(), 100u);
  ASSERT_EQ(drive.read(buffer).value(), 100u);
  cancel = true;
  for (marlun::cloud::http::BodyReader* reader :
       {static_cast<marlun::cloud::http::BodyReader*>(&proof), static_cast<marlun::cloud::http::BodyReader*>(&drive)}) {
    auto n = reader->read(buffer);
    ASSERT_FALSE(n.has_value());
    EXPECT_EQ(n.error().kind, marlun::cloud::http::HttpError::Kind::Cancelled);
    EXPECT_EQ(n.error().message, "cancelled");
  }
}

// A job's tally with every report kept.
struct Reports {
  std::mutex mutex;
  std::vector<UploadProgress> seen;
  std::vector<std::string> paths;
  std::shared_ptr<const UploadProgressFn> sink() {
    return std::make_shared<const UploadProgressFn>([this](const UploadProgress& p) {
      std::lock_guard lock(mutex);
      seen.push_back(p);
      paths.push_back(p.path.string());
    });
  }
};

// File 0 has sent 5,000,000 bytes when it fails; the failure brings no byte count, so that figure
// stands. File 1 claims 9,000,000 of 5,000,000 and is capped, which makes the job total 10,000,000
// and not 14,000,000.
TEST(UploadTally, BytesAreCappedAtTheFileAndAFailureKeepsWhatWasSent) {
  Reports reports;
  UploadTally tally(reports.sink(), 15'000'000, 2);
  report_upload_progress(tally, 0, "a.jpg", 10'000'000, UploadEvent::None, 5'000'000);
  report_upload_progress(tally, 0, "a.jpg", 10'000'000, UploadEvent::Failed, std::nullopt);
  report_upload_progress(tally, 1, "b.jpg", 5'000'000, UploadEvent::Done, 9'000'000);
  ASSERT_EQ(reports.seen.size(), 3u);
  EXPECT_EQ(reports.seen[1].bytes_sent, 5'000'000u);
  EXPECT_EQ(reports.seen[1].failed, 1u);
  EXPECT_EQ(reports.seen[1].event, UploadEvent::Failed);
  EXPECT_EQ(reports.seen[2].file_bytes, 5'000'000u);
  EXPECT_EQ(reports.seen[2].bytes_sent, 10'000'000u);
  EXPECT_EQ(reports.seen[2].done, 1u);
  EXPECT_EQ(reports.seen[2].file_count, 2u);
  EXPECT_EQ(reports.paths, (std::vector<std::string>{"a.jpg", "a.jpg", "b.jpg"}));
}

// The context points at this object's own cancel flag. The atomic member rules out copying and
// moving, so that pointer can't be left aimed at another job. File i has size 1000 + i, which lets
// a test tell whose size was counted.
struct DriveJob {
  explicit DriveJob(std::size_t files) {
    for (std::size_t i = 0; i < files; ++i) {
      context.files.push_back("f" + std::to_string(i) + ".jpg");
      context.sizes.push_back(1000 + i);
    }
    context.cancel = &cancel;
  }
  std::atomic<bool> cancel{false};
  DriveWorkerContext context;
};

TEST(DriveWorkers, ThreeWorkersTakeTenFilesInOrderEachOnce) {
  marlun::Threads threads;
  DriveJob job(10);
  Reports reports;
  UploadTally tally(reports.sink(), 0, 10);
  job.context.tally = &tally;
  std::mutex mutex;
  std::vector<std::size_t> taken;
  // Three workers call this at once, so the record of indexes is locked. The failure of file 4
  // must stay in its own slot and not stop the others.
  job.context.upload = [&](std::size_t i) -> CloudResult<std::string> {
    {
      std::lock_guard lock(mutex);
      taken.push_back(i);
    }
    if (i == 4) return fail(CloudError::network("reset"));
    return "id-" + std::to_string(i);
  };
  spawn_drive_upload_workers(threads, 3, job.context);
  // A multiset keeps repeats, so an index taken twice would show as a count of 2.
  std::multiset<std::size_t> once(taken.begin(), taken.end());
  ASSERT_EQ(once.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(once.count(i), 1u) << i;
  ASSERT_EQ(job.context.results.size(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    ASSERT_TRUE(job.context.results[i].has_value()) << i;
    if (i == 4)
      EXPECT_EQ(job.context.results[i]->error(), CloudError::network("reset"));
    else
      EXPECT_EQ(job.context.results[i]->value(), "id-" + std::to_string(i));
  }
  EXPECT_EQ(tally.done, 9u);
  EXPECT_EQ(tally.failed, 1u);
  // A done file counts at its measured size.
  EXPECT_EQ(tally.file_bytes[3], 1003u);
}

// The job has no tally either, so this also covers a run that reports to nobody.
TEST(DriveWorkers, WithoutThreadsTheCallerRunsTheJobWhole) {
  marlun::NoThreads none;
  DriveJob job(4);
  job.context.upload = [](std::size_t i) -> CloudResult<std::string> { return std::to_string(i); };
  spawn_drive_upload_workers(none, 3, job.context);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(job.context.results[i]->value(), std::to_string(i));
}

// The exception's own text doesn't reach the result, which carries a fixed file-read error
// instead. The sink throws on each Done event, yet both finished files keep their results and are
// counted in the tally.
TEST(DriveWorkers, AThrowingUploadFailsOnlyItsFileAndAThrowingSinkLosesOnlyAReport) {
  marlun::Threads threads;
  DriveJob job(3);
  auto sink = std::make_shared<const UploadProgressFn>([](const UploadProgress& p) {
    if (p.event == UploadEvent::Done) throw std::runtime_error("sink");
  });
  UploadTally tally(sink, 0, 3);
  job.context.tally = &tally;
  job.context.upload = [](std::size_t i) -> CloudResult<std::string> {
    if (i == 1) throw std::runtime_error("boom");
    return "ok";
  };
  spawn_drive_upload_workers(threads, 2, job.context);
  EXPECT_EQ(job.context.results[0]->value(), "ok");
  EXPECT_EQ(job.context.results[1]->error(), CloudError::file_read("lỗi nội bộ khi tải file"));
  EXPECT_EQ(job.context.results[2]->value(), "ok");
  EXPECT_EQ(tally.done, 2u);
  EXPECT_EQ(tally.failed, 1u);
}

TEST(DriveWorkers, AfterACancelTheRestSendNothingAndCountNeitherWay) {
  marlun::Threads threads;
  DriveJob job(8);
  Reports reports;
  UploadTally tally(reports.sink(), 0, 8);
  job.context.tally = &tally;
  std::atomic<int> sent{0};
  job.context.upload = [&](std::size_t i) -> CloudResult<std::string> {
    ++sent;
    if (i == 1) job.cancel = true;
    return "ok";
  };
  // A single worker makes the order certain: files 0 and 1 are sent, and the flag set during file
  // 1 is seen before file 2. File 1 still counts as done because its upload had returned
  // successfully.
  spawn_drive_upload_workers(threads, 1, job.context);
  EXPECT_EQ(sent.load(), 2);
  EXPECT_EQ(tally.done, 2u);
  EXPECT_EQ(tally.failed, 0u);
  for (std::size_t i = 2; i < 8; ++i) EXPECT_EQ(job.context.results[i]->error(), CloudError::cancelled()) << i;
}

// An expired ticket fails item 2 alone and the loop goes on. Item 5 sets the flag while it uploads
// and keeps its success, so items 0 to 5 make six calls and 6 to 11 are filled with the cancelled
// error.
TEST(ProofWorkers, EveryItemGetsItsResultAndACancelEndsTheRestUnsent) {
  marlun::Threads threads;
  std::atomic<bool> cancel{false};
  ProofWorkerContext context(12);
  context.cancel = &cancel;
  std::atomic<int> sent{0};
  context.upload = [&](std::size_t i) -> CloudResult<void> {
    ++sent;
    if (i == 2) return fail(CloudError::upload_ticket_expired());
    if (i == 5) cancel = true;
    return {};
  };
  {
    // The context is declared outside this scope because the worker uses it by reference; the wait
    // ends before the slots are read.
    marlun::WorkerGroup group(threads);
    group.start("proof-up", [&] { proof_upload_worker(context); });
    group.wait();
  }
  EXPECT_EQ(sent.load(), 6);
  for (std::size_t i = 0; i < 12; ++i) {
    ASSERT_TRUE(context.slots[i].result.has_value()) << i;
    if (i == 2)
      EXPECT_EQ(context.slots[i].result->error(), CloudError::upload_ticket_expired());
    else if (i <= 5)
      EXPECT_TRUE(context.slots[i].result->has_value()) << i;
    else
      EXPECT_EQ(context.slots[i].result->error(), CloudError::cancelled()) << i;
  }
}

}  // namespace
