/*
 * Pins down the small building blocks of the copy engine: enum order and names, the making and
 * recording of file errors, hash text, the channel that hands copies over for verification, and
 * the choice of active destinations. Most of it is plain tables of input and expected result. The
 * channel test runs real threads, two senders and a receiver, and depends on the order in which
 * they are started and waited for.
 */
#include <gtest/gtest.h>
#include <cerrno>
#include <thread>

#include "core/base/threads.hpp"
#include "ingest/card/card_records.hpp"
#include "ingest/engine/engine_state.hpp"

namespace marlun::ingest {
namespace {

// The numeric order carries meaning: photos and videos lie below 2 and the other kinds do not, and
// a copy state compares lower the less of the card is secured.
TEST(IngestRecords, KindsAndStatesCompareAsNumbers) {
  EXPECT_LT(static_cast<int>(CardFileKind::Photo), 2);
  EXPECT_LT(static_cast<int>(CardFileKind::Video), 2);
  EXPECT_GE(static_cast<int>(CardFileKind::Audio), 2);
  EXPECT_LT(CardCopyState::New, CardCopyState::Partial);
  EXPECT_LT(CardCopyState::Partial, CardCopyState::OneCopy);
  EXPECT_LT(CardCopyState::OneCopy, CardCopyState::Safe);
  EXPECT_EQ(card_copy_state_name(CardCopyState::OneCopy), "oneCopy");
  EXPECT_EQ(card_bus_name(CardBus::CfExpress), "cfExpress");
}

TEST(IngestErrors, CodeNamesInOrder) {
  const std::vector<std::string_view> expected = {
      "readCard",    "readFirstCopy",  "readDest",       "write",      "writeThread", "sizeChanged", "nameConflict",
      "cardChanged", "backupMismatch", "verifyMismatch", "verifyRead", "xmp",         "noFreeName",  "saveRecord",
      "destCount",   "destMissing",    "destOnCard",     "destSame",   "noSpace"};
  // Fatal, because the loop turns indexes into codes and reads expected at the same index. A code
  // added or moved in the enum needs the same change in this list.
  ASSERT_EQ(expected.size(), kIngestErrorCodeCount);
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(ingest_error_code_name(static_cast<IngestErrorCode>(i)), expected[i]) << i;
}

// A full disk and a used-up quota share one kind. An error without a kind of its own, such as EIO,
// leaves os empty but still keeps the system's text.
TEST(IngestErrors, OsKindFromIoError) {
  struct Case {
    int err;
    std::optional<std::string> os;
  };
  const Case cases[] = {{ENOENT, "notFound"}, {EACCES, "denied"}, {EROFS, "readOnly"},
                        {ENOSPC, "full"},     {EDQUOT, "full"},   {EIO, std::nullopt}};
  for (const Case& c : cases) {
    const IoError io = IoError::from_errno(c.err);
    const IngestFileError e = file_error_from_io(IngestErrorCode::Write, std::filesystem::path("/d/a.jpg"), io);
    EXPECT_EQ(e.os, c.os) << c.err;
    EXPECT_EQ(e.osText, io.display()) << c.err;
    EXPECT_EQ(e.detail, "/d/a.jpg");
    EXPECT_TRUE(e.rel.empty());
  }
  // Without a path the detail is empty.
  EXPECT_EQ(file_error_from_io(IngestErrorCode::ReadCard, std::nullopt, IoError::from_errno(EIO)).detail, "");
}

// Padded with zeros to 16 digits, the full width of 64 bits, so texts have equal length.
TEST(IngestHash, SixteenLowerHexDigits) {
  EXPECT_EQ(hash_text(0), "0000000000000000");
  EXPECT_EQ(hash_text(0xABCDEFull), "0000000000abcdef");
  EXPECT_EQ(hash_text(~0ull), "ffffffffffffffff");
  // XXH3-64 of nothing, seed 0.
  EXPECT_EQ(hash_text_of(""), "2d06800538d394c2");
}

TEST(IngestErrors, RecordedOnceAsEventAndOnceInTheList) {
  IngestJob job;
  std::atomic<bool> cancel{false};
  std::vector<IngestEvent> events;
  std::mutex events_mutex;
  EngineShared shared(
      job, cancel,
      [&](const IngestEvent& e) {
        std::lock_guard lock(events_mutex);
        events.push_back(e);
      },
      CardRecord{}, "/nonexistent");
  IngestFileError e;
  e.code = IngestErrorCode::VerifyMismatch;
  e.detail = "/d/x.jpg";
  // The error goes in without rel; the call fills it from its argument, and the list and the event
  // then hold equal errors.
  record_file_error(shared, "DCIM/x.jpg", e);
  ASSERT_EQ(shared.errors.size(), 1u);
  EXPECT_EQ(shared.errors[0].rel, "DCIM/x.jpg");
  ASSERT_EQ(events.size(), 1u);
  const auto* fe = std::get_if<FileError>(&events[0]);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(fe->error, shared.errors[0]);
  EXPECT_EQ(error_count(shared), 1u);
}

// Each sender closes once after its 50 jobs. receive gives nothing only when both have closed and
// the queue is drained, which ends the receiver's loop.
TEST(IngestVerifyChannel, EndsWhenEverySenderIsClosedAndTheQueueIsEmpty) {
  VerifyChannel channel(2);
  std::vector<std::string> got;
  Threads threads;
  WorkerGroup receiving(threads);
  // The senders wait on it once the queue is full.
  ASSERT_TRUE(receiving.try_start("test-receiver", [&] {
    while (auto job = channel.receive()) got.push_back(job->rel);
  }));
  WorkerGroup senders(threads);
  senders.start("test-sender", [&] {
    for (int i = 0; i < 50; ++i) channel.send(VerifyJob{"a" + std::to_string(i), {}, {}, 0});
    channel.close_sender();
  });
  senders.start("test-sender", [&] {
    for (int i = 0; i < 50; ++i) channel.send(VerifyJob{"b" + std::to_string(i), {}, {}, 0});
    channel.close_sender();
  });
  // got is read without a lock, which is sound only after the receiver has finished. All 100 jobs
  // must have arrived.
  senders.wait();
  receiving.wait();
  EXPECT_EQ(got.size(), 100u);
}

// Active means there is still work to do now: the state is Write or Compare and deferred is 0.
TEST(IngestPlan, ActiveDestinations) {
  struct Case {
    DestState state;
    std::uint8_t deferred;
    bool active;
  };
  const Case cases[] = {{DestState::Write, 0, true},
                        {DestState::Compare, 0, true},
                        {DestState::Present, 0, false},
                        {DestState::Write, 1, false},
                        {DestState::Compare, 1, false}};
  for (const Case& c : cases) {
    PlannedDest d;
    d.state = c.state;
    d.deferred = c.deferred;
    EXPECT_EQ(d.active(), c.active);
  }
}

}  // namespace
}  // namespace marlun::ingest
