// Uploads to tickets: the checks before a byte is sent, the attempts, the
// progress and cancel of the body, the worker pool, and seeded trials of
// cut and refused uploads that must never end in a success without the
// bytes on the server.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/cloud/proof_fixtures.hpp"

namespace {

using namespace marlun::proof;
using marlun::cloud::test_support::ProofHarness;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::fake_sha256_hex;
using marlun::testing::fakes::RecordedRequest;

// Each draw gives one byte, its low eight bits, so the result can contain zero bytes and is no
// real image. The same size and seed give the same bytes again.
std::string file_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 random(seed);
  std::string out(n, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

// A view without a copy, so the string must outlive it. A temporary made in the argument list, as
// in bytes_of("abc"), lives until the call has returned.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// An album with one photo per file, registered for their tickets.
struct Registered {
  std::string album;
  PhotoSlotsList slots;
};

// Registers the true size and hash of each file, which ties a ticket to its bytes; the 10 by 10
// dimensions are made up. Callers pair slots.photos[i] with files[i], so the slots must come back
// in the order sent. It checks with EXPECT because ASSERT cannot be used in a function that
// returns a value; after a failure the slots are left empty.
Registered register_files(ProofHarness& h, const std::vector<std::string>& files) {
  Registered out;
  auto album = proof_api_create_album(*h.client, AlbumInput{});
  EXPECT_TRUE(album);
  out.album = album ? album->id : std::string();
  std::vector<PhotoInput> photos;
  for (std::size_t i = 0; i < files.size(); ++i) {
    PhotoInput p;
    p.quarn_item_id = static_cast<std::int64_t>(i + 1);
    p.variants.push_back(VariantInput{"preview", "jpeg", 10, 10, files[i].size(), fake_sha256_hex(files[i])});
    photos.push_back(std::move(p));
  }
  auto slots = proof_api_put_photos(*h.client, out.album, photos);
  EXPECT_TRUE(slots) << (slots ? "" : slots.error().display());
  if (slots) out.slots = std::move(*slots);
  return out;
}

std::string path_of(const std::string& url) { return url.substr(url.find("/", url.find("//") + 2)); }

std::size_t puts_to(ProofHarness& h, const std::string& path) {
  std::size_t n = 0;
  for (const auto& r : h.server.requests()) n += r.method == "PUT" && r.target == path;
  return n;
}

TEST(ProofUpload, SendsTheBytesWithOnlyTheTicketsHeaders) {
  ProofHarness h;
  h.pair();
  const std::string file = file_bytes(200'000, 1);
  auto reg = register_files(h, {file});
  // A reference into reg, which must stay alive and unchanged while the ticket is used.
  const Upload& ticket = *reg.slots.photos.at(0).uploads.at(0).upload;
  std::vector<std::uint64_t> reports;
  std::atomic<bool> cancel{false};
  auto sent = proof_api_upload_to_ticket(
      *h.client, ticket, bytes_of(file), [&](std::uint64_t n) { reports.push_back(n); }, cancel);
  ASSERT_TRUE(sent) << sent.error().display();
  const std::string& photo = reg.slots.photos[0].photo_id;
  EXPECT_EQ(h.fake.stored(photo, "preview", "jpeg"), file);
  EXPECT_EQ(h.fake.store_count(photo, "preview", "jpeg"), 1u);
  const RecordedRequest put = h.server.requests().back();
  EXPECT_EQ(put.target, path_of(ticket.url));
  EXPECT_FALSE(put.header("Authorization"));
  EXPECT_FALSE(put.header("Accept"));
  EXPECT_EQ(put.header("Content-Type"), "image/jpeg");
  EXPECT_EQ(put.header("Content-Length"), "200000");
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    total += reports[i];
    // Every report but the last covers at least 64 KiB, and reports are increments, not running
    // totals. For 200,000 bytes that allows at most four: three of 65,536 make 196,608, and 3,392
    // remain.
    if (i + 1 < reports.size()) {
      EXPECT_GE(reports[i], 65'536u);
    }
  }
  EXPECT_EQ(total, 200'000u);
}

TEST(ProofUpload, ChecksBeforeAnyByteIsSent) {
  ProofHarness h;
  h.pair();
  const std::string server = h.fake.server_url();
  const std::int64_t now = marlun::system_unix_ms();
  // The wall clock stands still for the rows below, so the time left on a ticket is exactly what
  // the row says.
  h.client->wall_clock = [now] { return now; };
  // An expiry of 0 is accepted whatever the time, which lets the other rows test one thing each.
  const auto ticket = [&](std::int64_t expires, std::string url = {}) {
    return Upload{"PUT", url.empty() ? server + "/api/v1/studio/uploads/x" : url, {}, expires};
  };
  const std::string eight(8 * 1024 * 1024, 'e');
  struct Case {
    const char* what;
    Upload ticket;
    std::size_t size;
    std::optional<CloudError> error;  // none: sent
  };
  // The size limit is inclusive, and a ticket needs about a minute left before a first attempt.
  // The last row has the right port and path but another host name: the address must match the
  // paired one as written, not just lead to the same place.
  const Case cases[] = {
      {"8 MiB is sent", ticket(0), eight.size(), std::nullopt},
      {"one byte more is not", ticket(0), eight.size() + 1, CloudError::invalid_data("biến thể quá 8 MB")},
      {"59 s left", ticket(now + 59'000), 10, CloudError::upload_ticket_expired()},
      {"61 s left", ticket(now + 61'000), 10, std::nullopt},
      {"off the server", ticket(0, "http://localhost:" + std::to_string(h.server.port()) + "/api/v1/studio/uploads/x"),
       10, CloudError::untrusted_address("vé tải lên không thuộc máy chủ đã ghép đôi")},
  };
  const std::string big = eight + "e";
  std::atomic<bool> cancel{false};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The ticket was never issued, so a success has to be scripted. It is scripted just for rows
    // that send, as an unused reply could otherwise answer a later row.
    if (!c.error) h.fake.script("PUT /studio/uploads/*", {CannedReply{200, {}, {}}});
    const std::size_t before = h.server.requests().size();
    auto got = proof_api_upload_to_ticket(*h.client, c.ticket, bytes_of(big).first(c.size), {}, cancel);
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), *c.error);
      EXPECT_EQ(h.server.requests().size(), before);
    } else {
      ASSERT_TRUE(got) << got.error().display();
      EXPECT_EQ(h.server.requests().size(), before + 1);
      EXPECT_EQ(h.server.requests().back().body.size(), c.size);
    }
  }
  // A retry is never started in the last 30 s: the wait before it crosses the line.
  h.client->wall_clock = [&] {
    // From here on the wall clock moves with the injected clock, so waiting between attempts uses
    // up the ticket's time.
    return now + std::chrono::duration_cast<std::chrono::milliseconds>(h.clock.elapsed()).count();
  };
  // With 61 s left the first attempt is allowed. The 503 then asks for a wait of 32 s, which would
  // leave 29 s, less than the 30 s a retry needs, so the call ends with the expired ticket and not
  // with the 503.
  h.fake.script("PUT /studio/uploads/*", {CannedReply{503, {{"Retry-After", "32"}}, {}}});
  EXPECT_EQ(proof_api_upload_to_ticket(*h.client, ticket(now + 61'000), bytes_of(big).first(10), {}, cancel).error(),
            CloudError::upload_ticket_expired());
}

TEST(ProofUpload, StatusesOfTheAttempts) {
  struct Case {
    int status;
    std::size_t sends;
    CloudError::Kind kind;
  };
  // A 403 is read as an expired ticket and ends the upload at once. A 500 uses up all nine
  // attempts, unlike the creation of an album, where it is final. The redirect is not followed and
  // counts as invalid data.
  const Case cases[] = {
      {403, 1, CloudError::Kind::UploadTicketExpired}, {404, 1, CloudError::Kind::ProofServer},
      {500, 9, CloudError::Kind::ProofServer},         {429, 9, CloudError::Kind::ProofServer},
      {307, 1, CloudError::Kind::InvalidData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ProofHarness h;
    h.pair();
    const Upload ticket{"PUT", h.fake.server_url() + "/api/v1/studio/uploads/t", {}, 0};
    // One reply for each of the nine possible attempts, so that the fake's own answer cannot end
    // the upload early.
    h.fake.script("PUT /studio/uploads/*",
                  std::vector<CannedReply>(9, CannedReply{c.status, {{"Location", "/x"}}, {}}));
    std::atomic<bool> cancel{false};
    auto got = proof_api_upload_to_ticket(*h.client, ticket, bytes_of("abc"), {}, cancel);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(puts_to(h, "/api/v1/studio/uploads/t"), c.sends);
  }
}

TEST(ProofUpload, CancelDuringTheBodyOrAWaitIsACancellation) {
  ProofHarness h;
  h.pair();
  const Upload ticket{"PUT", h.fake.server_url() + "/api/v1/studio/uploads/t", {}, 0};
  // Large enough to be reported in several pieces, so the flag raised by the first report comes
  // while most of the body is still to be sent.
  const std::string file = file_bytes(1'000'000, 2);
  std::atomic<bool> cancel{false};
  auto got = proof_api_upload_to_ticket(
      *h.client, ticket, bytes_of(file), [&](std::uint64_t) { cancel = true; }, cancel);
  EXPECT_EQ(got.error(), CloudError::cancelled());
  // Lowered again, or the next call would end before its first attempt and the wait would not be
  // tested.
  cancel = false;
  h.fake.script("PUT /studio/uploads/*", {CannedReply{500, {}, {}}});
  // Raised after the first slice of the wait that follows the 500, long before the 1 s backoff is
  // over.
  h.clock.after_sleep = [&](marlun::cloud::test_support::FakeClock&) { cancel = true; };
  const auto start = h.clock.elapsed();
  got = proof_api_upload_to_ticket(*h.client, ticket, bytes_of("abc"), {}, cancel);
  EXPECT_EQ(got.error(), CloudError::cancelled());
  EXPECT_LE(h.clock.elapsed() - start, std::chrono::milliseconds(50));
}

TEST(ProofUploadWorkers, OneResultPerItemInOrder) {
  // Twenty uploads and the set-up calls go to one listener, and 200 requests leave ample room for
  // them.
  ProofHarness h({}, {.tls = std::nullopt, .max_requests = 200, .lifetime = std::chrono::seconds(60)});
  h.pair();
  std::vector<std::string> files;
  // Each file has its own length and seed, so bytes stored under the wrong photo would be noticed.
  for (std::uint32_t i = 0; i < 20; ++i) files.push_back(file_bytes(1000 + i, i));
  auto reg = register_files(h, files);
  // The items hold just pointers to tickets and views of the files. Both reg and files must stay
  // in place until the workers have returned.
  std::vector<TicketUpload> items;
  for (std::size_t i = 0; i < files.size(); ++i)
    items.push_back(TicketUpload{&*reg.slots.photos[i].uploads[0].upload, bytes_of(files[i])});
  // The fifth item's ticket went stale: only it fails.
  Upload stale = *items[4].ticket;
  // The copy is changed so that reg keeps the good ticket. No upload is waiting at the longer
  // address, and the refusal reads as an expired ticket.
  stale.url += "-gone";
  items[4].ticket = &stale;
  // Atomic because the callback may run on several workers at the same time.
  std::atomic<std::uint64_t> progressed{0};
  std::atomic<bool> cancel{false};
  auto results = proof_run_upload_workers(
      *h.client, h.threads, items, [&](std::uint64_t n) { progressed += n; }, cancel);
  ASSERT_EQ(results.size(), 20u);
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    if (i == 4) {
      EXPECT_EQ(results[i].error(), CloudError::upload_ticket_expired());
    } else {
      ASSERT_TRUE(results[i]) << results[i].error().display();
      EXPECT_EQ(h.fake.stored(reg.slots.photos[i].photo_id, "preview", "jpeg"), files[i]);
    }
  }
  EXPECT_TRUE(proof_run_upload_workers(*h.client, h.threads, {}, {}, cancel).empty());
  cancel = true;
  // With the flag already up, an item reports a cancellation even if its ticket is still good.
  for (const auto& r : proof_run_upload_workers(*h.client, h.threads, items, {}, cancel))
    EXPECT_EQ(r.error(), CloudError::cancelled());
}

// Cuts at random bytes and refused attempts: each upload either ends with
// the bytes stored once and whole, or fails; never a success without them.
TEST(ProofUploadFaults, SeededTrialsNeverSucceedWithoutTheBytes) {
  // The seed drives sizes, contents, cuts and refusals, and the trace names it when a check fails.
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE(seed);
    ProofHarness h({}, {.tls = std::nullopt, .max_requests = 400, .lifetime = std::chrono::seconds(60)});
    h.pair();
    std::mt19937 random(seed);
    std::vector<std::string> files;
    // Sizes run from 20,000 to 319,999 bytes.
    for (int i = 0; i < 3; ++i) files.push_back(file_bytes(20'000 + random() % 300'000, random()));
    auto reg = register_files(h, files);
    std::vector<TicketUpload> items;
    for (std::size_t i = 0; i < files.size(); ++i) {
      const Upload& ticket = *reg.slots.photos[i].uploads[0].upload;
      items.push_back(TicketUpload{&ticket, bytes_of(files[i])});
      // Up to all nine attempts cut somewhere in the body.
      std::vector<std::size_t> cuts;
      // Between 0 and 9 cuts, each at a position from 0 to the size less one, so a cut attempt
      // never delivers the whole file. Nine cuts spoil every attempt, and that upload has to fail;
      // with fewer, a later attempt can still get through.
      for (std::uint32_t k = random() % 10; k > 0; --k) cuts.push_back(random() % files[i].size());
      h.server.cut("PUT", path_of(ticket.url), cuts);
    }
    // About half of the trials also refuse up to 3 uploads, with statuses that are tried again, so
    // cuts and refusals share the same nine attempts.
    if (random() % 2) h.fake.refuse_uploads(random() % 4, random() % 2 ? 500 : 503);
    std::atomic<bool> cancel{false};
    auto results = proof_run_upload_workers(*h.client, h.threads, items, {}, cancel);
    for (std::size_t i = 0; i < files.size(); ++i) {
      const std::string& photo = reg.slots.photos[i].photo_id;
      // Either outcome is allowed, but it must agree with the server. A success needs the exact
      // bytes, stored once, so an attempt repeated after a cut may not store them twice.
      if (results[i]) {
        EXPECT_EQ(h.fake.stored(photo, "preview", "jpeg"), files[i]) << i;
        EXPECT_EQ(h.fake.store_count(photo, "preview", "jpeg"), 1u) << i;
      } else {
        // Cuts end as network errors and refusals as server errors. Another kind, such as an
        // expired ticket, would mean that a failure was misread.
        EXPECT_TRUE(results[i].error().is(CloudError::Kind::Network) ||
                    results[i].error().is(CloudError::Kind::ProofServer))
            << results[i].error().display();
        // A reported failure must leave nothing stored, not even part of a file that was cut.
        EXPECT_EQ(h.fake.store_count(photo, "preview", "jpeg"), 0u) << i;
      }
    }
  }
}

}  // namespace
