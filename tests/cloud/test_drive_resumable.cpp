// One file's resumable upload against the fake Drive: the exact ranges of
// its chunks, resuming from what Drive confirms after each kind of failure,
// new sessions for lost ones, the session address check, and cancel.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cloud/drive/resumable.hpp"
#include "tests/cloud/drive_fixtures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace marlun::cloud;
using marlun::cloud::test_support::DriveWorld;
using marlun::cloud::test_support::small_chunk_settings;
using marlun::cloud::test_support::write_random_file;
using marlun::testing::TempDir;
using marlun::testing::fakes::DriveFakeOptions;
using marlun::testing::fakes::UploadFault;

// Bundles a random file, a fake Drive and a progress recorder for one upload. The order of the
// members matters: progress must be built before tally, which takes it. The progress callback
// captures this, so an Upload must stay where it was constructed and not be copied or moved.
struct Upload {
  explicit Upload(std::size_t size, marlun::cloud::HttpSettings settings = small_chunk_settings(),
                  DriveFakeOptions options = {})
      : world(settings, std::move(options)) {
    path = dir / "photo.JPG";
    bytes = write_random_file(path, size, size + 7);
  }
  CloudResult<std::string> run() {
    return upload_file_resumable(*world.client, "folder-x", path, 0, tally, world.cancel, world.clock);
  }
  // Lists the Content-Range headers of the chunk requests in the order they were sent. value()
  // throws when the header is absent, so a PUT without one fails the test instead of going
  // unnoticed.
  std::vector<std::string> ranges() const {
    std::vector<std::string> out;
    for (auto& r : world.requests_to("PUT", "/upload/drive/v3/files")) out.push_back(r.header("Content-Range").value());
    return out;
  }

  TempDir dir;
  DriveWorld world;
  std::filesystem::path path;
  std::string bytes;
  std::vector<std::uint64_t> reported;
  // Records the byte position of each report, which lets a test see the progress fall back as well
  // as grow.
  std::shared_ptr<const UploadProgressFn> progress =
      std::make_shared<const UploadProgressFn>([this](const UploadProgress& p) { reported.push_back(p.file_bytes); });
  UploadTally tally{progress, 0, 1};
};

TEST(DriveResumable, SendsChunksWithExactRangesAndTheSessionRequestAsDriveWantsIt) {
  // With chunks of 1000 bytes, 2500 bytes make two full chunks and one of 500. The end of a range
  // is inclusive, so the last one is 2000-2499.
  Upload u(2500);
  auto id = u.run();
  ASSERT_TRUE(id) << id.error().display();
  const auto files = u.world.drive.uploads();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(*id, files[0].id);
  EXPECT_EQ(files[0].bytes, u.bytes);
  EXPECT_EQ(files[0].name, "photo.JPG");
  EXPECT_EQ(files[0].parent, "folder-x");
  EXPECT_EQ(u.ranges(), (std::vector<std::string>{"bytes 0-999/2500", "bytes 1000-1999/2500", "bytes 2000-2499/2500"}));

  auto open = u.world.requests_to("POST", "/upload/drive/v3/files");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0].target, "/upload/drive/v3/files?uploadType=resumable&fields=id");
  EXPECT_EQ(open[0].body, R"({"name":"photo.JPG","parents":["folder-x"]})");
  EXPECT_EQ(open[0].header("X-Upload-Content-Type"), "image/jpeg");
  EXPECT_EQ(open[0].header("X-Upload-Content-Length"), "2500");
  EXPECT_EQ(open[0].header("Content-Type"), "application/json; charset=UTF-8");
  for (auto& put : u.world.requests_to("PUT", "/upload/drive/v3/files"))
    EXPECT_EQ(put.header("Content-Length"), std::to_string(put.body.size()));
  ASSERT_FALSE(u.reported.empty());
  // Earlier reports may depend on how the reader splits the file, but the last one has to reach
  // the full size.
  EXPECT_EQ(u.reported.back(), 2500u);
}

TEST(DriveResumable, AnEmptyFileIsOneStatusQuery) {
  Upload u(0);
  auto id = u.run();
  ASSERT_TRUE(id) << id.error().display();
  // A range needs a first and a last byte, and an empty file has neither. The form with a star
  // sends no data and states the total of 0, and Drive answers it with the finished file.
  EXPECT_EQ(u.ranges(), (std::vector<std::string>{"bytes */0"}));
  EXPECT_EQ(u.world.requests_to("PUT", "/upload/drive/v3/files")[0].header("Content-Length"), "0");
  EXPECT_EQ(u.world.requests_to("POST", "/upload/drive/v3/files")[0].header("X-Upload-Content-Length"), "0");
}

TEST(DriveResumable, ResumesFromWhatDriveConfirmsAfterEachKindOfFailure) {
  // Faults are used up in order, one for each PUT, status queries included; once the list is empty
  // the fake answers normally. The ranges list the full sequence of PUTs expected.
  struct Case {
    const char* name;
    std::vector<UploadFault> faults;
    std::vector<std::string> ranges;
  };
  const Case cases[] = {
      {"half of a chunk accepted",
       {UploadFault::AcceptHalf},
       {"bytes 0-999/2500", "bytes 500-1499/2500", "bytes 1500-2499/2500"}},
      {"308 without Range starts over",
       {UploadFault::None, UploadFault::ForgetBytes},
       {"bytes 0-999/2500", "bytes 1000-1999/2500", "bytes 0-999/2500", "bytes 1000-1999/2500",
        "bytes 2000-2499/2500"}},
      {"cut mid-chunk asks before it resends",
       {UploadFault::CutMidChunk},
       {"bytes 0-999/2500", "bytes */2500", "bytes 500-1499/2500", "bytes 1500-2499/2500"}},
      {"answer lost after the commit",
       {UploadFault::None, UploadFault::DropAfterCommit},
       {"bytes 0-999/2500", "bytes 1000-1999/2500", "bytes */2500", "bytes 2000-2499/2500"}},
      {"final answer lost: the query finds the file",
       {UploadFault::None, UploadFault::None, UploadFault::DropAfterCommit},
       {"bytes 0-999/2500", "bytes 1000-1999/2500", "bytes 2000-2499/2500", "bytes */2500"}},
      {"401 renews the token",
       {UploadFault::Unauthorized},
       {"bytes 0-999/2500", "bytes */2500", "bytes 0-999/2500", "bytes 1000-1999/2500", "bytes 2000-2499/2500"}},
      {"429, 503 and a rate limit are retried",
       {UploadFault::TooMany, UploadFault::Unavailable, UploadFault::RateLimited},
       {"bytes 0-999/2500", "bytes */2500", "bytes */2500", "bytes */2500", "bytes 0-999/2500", "bytes 1000-1999/2500",
        "bytes 2000-2499/2500"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upload u(2500);
    u.world.drive.script(c.faults);
    auto id = u.run();
    ASSERT_TRUE(id) << id.error().display();
    const auto files = u.world.drive.uploads();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].bytes, u.bytes);
    EXPECT_EQ(u.ranges(), c.ranges);
    // These failures are recovered within the same session; opening another would mean sending
    // confirmed bytes again.
    EXPECT_EQ(u.world.drive.sessions_opened(), 1u);
  }
}

TEST(DriveResumable, ALostSessionStartsAgainAndTheFourthLossEndsTheUpload) {
  {
    Upload u(2500);
    // The first chunk is accepted and the session is lost on the second. Its 1000 bytes go with
    // it, so the new session begins at byte 0.
    u.world.drive.script({UploadFault::None, UploadFault::Lost410});
    auto id = u.run();
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(u.world.drive.sessions_opened(), 2u);
    EXPECT_EQ(u.world.drive.uploads()[0].bytes, u.bytes);
    // Progress went back to nothing when the new session began.
    EXPECT_NE(std::find(u.reported.begin(), u.reported.end(), 0u), u.reported.end());
  }
  for (UploadFault lost : {UploadFault::Lost404, UploadFault::Lost410}) {
    Upload u(2500);
    // The first session and its three replacements are used up by four losses, which is why four
    // sessions are counted below.
    u.world.drive.script({lost, lost, lost, lost});
    auto id = u.run();
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().is(CloudError::Kind::DriveHttp));
    // The final error has status 404 for both faults, even when Drive's answers were 410.
    EXPECT_EQ(id.error().status(), 404);
    EXPECT_EQ(u.world.drive.sessions_opened(), 4u);
    EXPECT_TRUE(u.world.drive.uploads().empty());
  }
}

TEST(DriveResumable, NineFailuresInARowEndTheUploadAndProgressResetsTheCount) {
  std::vector<UploadFault> nine(9, UploadFault::Unavailable);
  {
    Upload u(2500);
    u.world.drive.script(nine);
    auto id = u.run();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().status(), 503);
    // The nine are one chunk and eight status queries. Eight failures in a row are tolerated and
    // the ninth ends the upload.
    EXPECT_EQ(u.ranges().size(), 9u);
  }
  {
    // Eight failures (the first a chunk whose answer was lost), a query that
    // finds the offset moved, then eight more: no end.
    std::vector<UploadFault> faults{UploadFault::DropAfterCommit};
    // Follow the count: the lost answer is failure 1 and these seven bring it to 8. The next query
    // succeeds and finds the offset moved from 0 to 1000, which sets the count back to zero, so
    // the eight failures after it stay within the limit as well. A count that ran on would have
    // ended the upload at the ninth.
    faults.insert(faults.end(), 7, UploadFault::Unavailable);
    faults.push_back(UploadFault::None);
    faults.insert(faults.end(), 8, UploadFault::Unavailable);
    Upload u(2500);
    u.world.drive.script(faults);
    auto id = u.run();
    ASSERT_TRUE(id) << id.error().display();
    EXPECT_EQ(u.world.drive.uploads()[0].bytes, u.bytes);
  }
}

// A Drive that keeps answering 308 without taking a byte must not be sent
// the file again and again: each such answer is a failed chunk, waited on
// and counted like any other, and the attempt limit ends the upload.
TEST(DriveResumable, A308ThatConfirmsNoNewByteCountsAsAFailedChunk) {
  // The two cases differ in whether a byte was ever confirmed. The second shows that one good
  // chunk does not excuse the stall that follows it.
  struct Case {
    const char* name;
    std::uint64_t stall;
    std::size_t accepted;  // chunks taken before the stall
  };
  const Case cases[] = {{"no Range at all", 0, 0}, {"a Range that stays at 1000", 1000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DriveFakeOptions options;
    // In the second case the first chunk moves the offset to 1000; from then on each 308 repeats
    // that offset.
    options.stall_after_bytes = c.stall;
    Upload u(2500, small_chunk_settings(), options);
    auto id = u.run();
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().is(CloudError::Kind::DriveHttp)) << id.error().display();
    // 308 normally means that the upload should go on, so here it reaches the caller as the status
    // of the error that ended the upload.
    EXPECT_EQ(id.error().status(), 308);
    // The attempt limit (8) plus the one that ends it, after the chunks taken.
    EXPECT_EQ(u.ranges().size(), c.accepted + 9);
    // Every failed chunk was waited on before the next was sent.
    EXPECT_GT(u.world.fake.elapsed(), std::chrono::milliseconds(8 * 10));
    EXPECT_TRUE(u.world.drive.uploads().empty());
  }
}

// The session request and the chunks are sent once each by the transport:
// after a lost answer only the upload's own rules send again (a retry after a
// wait for the session, a status query for a chunk).
TEST(DriveResumable, ALostAnswerIsSentAgainOnlyByTheUploadsOwnRules) {
  DriveFakeOptions options;
  // The fake opens the session but its answer is lost, so the client never learns the address.
  // Asking again opens a second one, hence two sessions for one file.
  options.drop_session_answers = 1;
  Upload u(2500, small_chunk_settings(), options);
  // The script applies to the PUTs and not to the session requests: the second chunk is stored but
  // its answer is lost, so a query at 2000 bytes has to come before the last chunk.
  u.world.drive.script({UploadFault::None, UploadFault::DropAfterCommit});
  auto id = u.run();
  ASSERT_TRUE(id) << id.error().display();
  EXPECT_EQ(u.world.requests_to("POST", "/upload/drive/v3/files").size(), 2u);
  EXPECT_EQ(u.world.drive.sessions_opened(), 2u);
  // The second session request came from the retry, after its wait.
  EXPECT_GE(u.world.fake.elapsed(), std::chrono::milliseconds(10));
  EXPECT_EQ(u.ranges(), (std::vector<std::string>{"bytes 0-999/2500", "bytes 1000-1999/2500", "bytes */2500",
                                                  "bytes 2000-2499/2500"}));
}

TEST(DriveResumable, AForeignSessionAddressGetsNoByteAndNoToken) {
  Upload u(2500, small_chunk_settings(), DriveFakeOptions{{}, true, false});
  auto id = u.run();
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().display(), "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google");
  // The address is checked before the first chunk or status query, so the fake sees no PUT.
  EXPECT_TRUE(u.world.requests_to("PUT", "/upload/drive/v3/files").empty());
}

TEST(DriveResumable, CancelMidChunkIsCancelledNotANetworkError) {
  // Chunk and file are both 1 MiB, so the whole upload is a single chunk. A cancel after the first
  // report therefore has to act within a transfer, not between two.
  Upload u(1024 * 1024, small_chunk_settings(1024 * 1024));
  // The reader reports every 256 KiB; the first report raises the flag, so
  // the transfer stops inside the chunk.
  auto progress = std::make_shared<const UploadProgressFn>([&](const UploadProgress& p) {
    // A report of 0 bytes is ignored; otherwise the flag could go up before data had moved and the
    // test would not reach the middle of the chunk.
    if (p.file_bytes > 0) u.world.cancel = true;
  });
  // A tally of its own, because u.tally is tied to the callback that merely records positions.
  UploadTally tally(progress, 0, 1);
  auto id = upload_file_resumable(*u.world.client, "folder-x", u.path, 0, tally, u.world.cancel, u.world.clock);
  ASSERT_FALSE(id);
  // Stopping a transfer midway also breaks off the request. The kind is checked so that this shows
  // up as the user's cancel and not as a failure of the network.
  EXPECT_TRUE(id.error().is(CloudError::Kind::Cancelled)) << id.error().display();
  EXPECT_TRUE(u.world.drive.uploads().empty());
}

TEST(DriveResumable, LocalFilesThatCannotBeSentFailBeforeAnyRequest) {
  Upload u(10);
  auto missing =
      upload_file_resumable(*u.world.client, "f", u.dir / "gone.jpg", 0, u.tally, u.world.cancel, u.world.clock);
  ASSERT_FALSE(missing);
  // The text after the path comes from the system, so just the part up to the second colon is
  // compared.
  EXPECT_TRUE(missing.error().display().starts_with("lỗi đọc file: " + (u.dir / "gone.jpg").string() + ": "));
  // A directory exists and so passes a mere test of existence; it has to be refused for not being
  // a regular file.
  auto folder = upload_file_resumable(*u.world.client, "f", u.dir.path(), 0, u.tally, u.world.cancel, u.world.clock);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), u.dir.path().string() + ": không phải file");
  // No session request was made either, so a bad local file leaves nothing open on Drive.
  EXPECT_TRUE(u.world.server.requests().empty());
}

TEST(DriveResumable, MimeTypesRangesAndOriginsReadAsDriveMeansThem) {
  // The type follows the text after the last dot, in any case, so "a.b.CR3" is read as cr3. A
  // leading dot begins a hidden name and not an extension, which makes ".jpg" as unknown as a name
  // without a dot. The extension must match in full: "jpeg2" is not jpeg.
  EXPECT_EQ(drive_mime_type("photo.JPG"), "image/jpeg");
  EXPECT_EQ(drive_mime_type("scan.Tiff"), "image/tiff");
  EXPECT_EQ(drive_mime_type("a.b.CR3"), "image/x-canon-cr3");
  EXPECT_EQ(drive_mime_type(".jpg"), "application/octet-stream");
  EXPECT_EQ(drive_mime_type("archive"), "application/octet-stream");
  EXPECT_EQ(drive_mime_type(".."), "application/octet-stream");
  EXPECT_EQ(drive_mime_type("x.jpeg2"), "application/octet-stream");

  // The offset is the position of the next byte to send when the file has 5000000 bytes.
  struct Range {
    std::optional<std::string> header;
    std::uint64_t offset;
  };
  // The header names the last byte held, so the offset is one more: 0-4194303 gives 4194304.
  // Blanks and a plus sign are tolerated, and text after a second dash is ignored. An absent or
  // unreadable header counts as nothing confirmed. A value beyond the file is capped at its size,
  // even the largest 64-bit number, where adding one would wrap round to 0.
  const Range ranges[] = {
      {std::nullopt, 0},
      {"bytes=0-4194303", 4194304},
      {" bytes=0- +99 ", 100},
      {"bytes=0-99-5", 100},
      {"bytes=0-x", 0},
      {"items=0-9", 0},
      {"bytes=0-", 0},
      {"bytes=0-99999999", 5000000},
      {"bytes=0-18446744073709551615", 5000000},
  };
  for (const Range& r : ranges) EXPECT_EQ(confirmed_offset(r.header, 5000000), r.offset) << r.header.value_or("none");

  struct Origin {
    const char* location;
    bool same;
  };
  // Scheme, host and port must agree, while path and query may differ. Port 443 is the default of
  // https, so writing it out changes nothing. The host is compared whole:
  // "up.example.evil.example" merely starts with the right name and is refused, as is text that is
  // not an address at all.
  const Origin origins[] = {
      {"https://up.example/upload/x?upload_id=1", true},
      {"https://up.example:443/other", true},
      {"http://up.example/upload/x", false},
      {"https://up.example:8443/upload/x", false},
      {"https://evil.example/upload/x", false},
      {"https://up.example.evil.example/upload", false},
      {"not a url", false},
  };
  for (const Origin& o : origins)
    EXPECT_EQ(same_upload_origin(o.location, "https://up.example/upload/drive/v3"), o.same) << o.location;
}

}  // namespace
