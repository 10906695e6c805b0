// The request frame every studio call shares, on an injected clock: which
// failures are tried again and how long the waits are, the 9 sends, the
// cancel flag, error bodies and the limits of replies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <fmt/format.h>

#include "tests/cloud/proof_fixtures.hpp"
#include "tests/support/loopback_listener.hpp"

namespace {

using namespace marlun::proof;
using marlun::cloud::test_support::ProofHarness;
using marlun::testing::fakes::CannedReply;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace http = marlun::cloud::http;

// Left-out headers and body mean a bare status reply, the shape most retry tests need. Both
// containers are taken by value and moved into the reply.
CannedReply frame_reply(int s, std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
  return CannedReply{s, std::move(headers), std::move(body)};
}

// Counts every request logged since the harness was made, whatever its method, so a second check
// in the same test sees the earlier sends too. The target must match exactly and carries the
// /api/v1 prefix, which the script keys such as "GET /studio/me" leave out.
std::size_t frame_sends(ProofHarness& h, std::string_view target) {
  std::size_t n = 0;
  for (const auto& r : h.server.requests()) n += r.target == target;
  return n;
}

TEST(ProofFrame, RetriesWaitTheBackoffRaisedByRetryAfter) {
  struct Case {
    const char* what;
    std::vector<CannedReply> replies;
    std::size_t sends;
    std::chrono::nanoseconds waited;
  };
  // Each wait is the larger of the backoff (1 s, then 2 s) and Retry-After, which counts for at
  // most 32 s. The replies list just the failures; the fake's own answer then ends the call, so
  // sends is one more than the replies: two 503s make 3 sends and 1 + 2 = 3 s of waiting. The
  // value " +5 " shows that blanks and a plus sign are accepted.
  const Case cases[] = {
      {"503, 503, 200", {frame_reply(503), frame_reply(503)}, 3, seconds(1) + seconds(2)},
      {"Retry-After 120 is capped at 32 s", {frame_reply(503, {{"Retry-After", "120"}})}, 2, seconds(32)},
      {"Retry-After 5 beats the 1 s backoff", {frame_reply(429, {{"Retry-After", " +5 "}})}, 2, seconds(5)},
      {"a date is no Retry-After",
       {frame_reply(503, {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}})},
       2,
       seconds(1)},
      {"500 and 502 too", {frame_reply(500), frame_reply(502)}, 3, seconds(3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new harness for each row starts the request log at zero and leaves no scripted reply
    // behind from the row before.
    ProofHarness h;
    h.pair();
    h.fake.script("GET /studio/me", c.replies);
    const auto start = h.clock.elapsed();
    auto me = proof_api_get_me(*h.client);
    ASSERT_TRUE(me) << me.error().display();
    EXPECT_EQ(frame_sends(h, "/api/v1/studio/me"), c.sends);
    EXPECT_EQ(h.clock.elapsed() - start, c.waited);
  }
}

TEST(ProofFrame, NineSendsThenTheLastError) {
  ProofHarness h;
  h.pair();
  // Twelve failures are more than the nine sends allowed, so a tenth send would fail as well and
  // show up in the count instead of ending in a success.
  h.fake.script("GET /studio/me",
                std::vector<CannedReply>(12, frame_reply(503, {}, R"({"error":{"code":"busy","message":"bận"}})")));
  h.clock.draw = 65535;  // the largest jitter: half the base on every wait
  auto me = proof_api_get_me(*h.client);
  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), CloudError::proof_server("busy", "bận", 503));
  EXPECT_EQ(frame_sends(h, "/api/v1/studio/me"), 9u);
  // Nine sends have eight waits between them and none after the last. The backoff doubles up to 32
  // s and stays there, 127 s in all; the jitter is 500 ms on each wait, half of the 1 s base
  // however long the wait is, which adds 4 s and gives 131 s.
  EXPECT_EQ(h.clock.elapsed(), seconds(1 + 2 + 4 + 8 + 16 + 32 + 32 + 32) + milliseconds(500) * 8);
}

TEST(ProofFrame, TheNoRetryClassTriesOnlyRateLimitsAndUnavailableAgain) {
  ProofHarness h;
  h.pair();
  AlbumInput input;
  input.title = "Cưới";
  h.fake.script("POST /studio/albums", {frame_reply(500)});
  // The scripted 500 has no body, so the error has an empty code and the status text stands in for
  // the message.
  EXPECT_EQ(proof_api_create_album(*h.client, input).error(), CloudError::proof_server("", "HTTP 500", 500));
  EXPECT_EQ(frame_sends(h, "/api/v1/studio/albums"), 1u);
  h.fake.script("POST /studio/albums", {frame_reply(429), frame_reply(503)});
  ASSERT_TRUE(proof_api_create_album(*h.client, input));
  // Four is the total for the test: the one refused send above, then the 429, the 503 and the
  // success.
  EXPECT_EQ(frame_sends(h, "/api/v1/studio/albums"), 4u);
}

TEST(ProofFrame, TransportFailuresAreRetriedOnlyInTheRetryClass) {
  ProofHarness h;
  // The record goes straight into the store because no service is there to pair with. The test
  // counts on nothing listening on port 1.
  h.put(R"({"serverUrl":"http://127.0.0.1:1","token":"mqd_x"})");
  auto created = proof_api_create_album(*h.client, AlbumInput{});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().is(CloudError::Kind::Network)) << created.error().display();
  // An untouched clock proves that the failed creation was not tried again, since a retry would
  // have waited first.
  EXPECT_EQ(h.clock.elapsed(), std::chrono::nanoseconds(0));
  auto got = proof_api_get_album(*h.client, "a");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().is(CloudError::Kind::Network));
  // The reading is taken from zero, which holds because the creation above did not wait. These are
  // the same eight waits as for a 503, without jitter.
  EXPECT_EQ(h.clock.elapsed(), seconds(1 + 2 + 4 + 8 + 16 + 32 + 32 + 32));
}

// A poll's time-out bounds the whole call, waits included: a retry that could
// not start before it is not waited for, so the call ends with its failure.
TEST(ProofFrame, APollEndsWithinItsTimeOutWhenTheServiceDoesNotAnswer) {
  const std::uint16_t closed = marlun::testing::closed_loopback_port();
  ASSERT_NE(closed, 0);
  struct Case {
    const char* what;
    bool refused;  // else the fake answers as scripted
    std::vector<CannedReply> replies;
    CloudError::Kind kind;
    std::chrono::nanoseconds waited;
  };
  // The sums depend on the 10 s time-out passed below. In the second row the 30 s wait would
  // already end too late, so the clock does not move and the 429 itself is the result. The 503s
  // follow the same schedule as refused connections: after the try at 7 s the next wait is 8 s.
  const Case cases[] = {
      // Tries at 0, 1, 3 and 7 s; the next, at 15 s, would be late.
      {"every connection refused", true, {}, CloudError::Kind::Network, seconds(1 + 2 + 4)},
      {"Retry-After past the time-out",
       false,
       {frame_reply(429, {{"Retry-After", "30"}})},
       CloudError::Kind::ProofServer,
       seconds(0)},
      {"503s until the next wait is too long", false, std::vector<CannedReply>(9, frame_reply(503)),
       CloudError::Kind::ProofServer, seconds(1 + 2 + 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProofHarness h;
    if (c.refused) {
      // Doubled braces come out of fmt as single ones, so just the lone pair takes the port.
      h.put(fmt::format(R"({{"serverUrl":"http://127.0.0.1:{}","token":"mqd_x"}})", closed));
    } else {
      h.pair();
      h.fake.script("GET /studio/changes", c.replies);
    }
    auto changes = proof_api_get_changes(*h.client, std::nullopt, seconds(10));
    ASSERT_FALSE(changes);
    EXPECT_TRUE(changes.error().is(c.kind)) << changes.error().display();
    // Compared with the clock's absolute reading, so the zero in the second row also requires that
    // pairing does not advance it.
    EXPECT_EQ(h.clock.elapsed(), c.waited);
  }
}

TEST(ProofFrame, ACancelEndsAWaitWithinOneSlice) {
  ProofHarness h;
  h.pair();
  h.fake.script("GET /studio/me", std::vector<CannedReply>(3, frame_reply(503, {{"Retry-After", "30"}})));
  std::atomic<bool> cancel{false};
  // 10.02 s lies well inside the 30 s wait and off any round step. With slices of 50 ms, for
  // example, the hook first sees the time passed at 10.05 s, 30 ms late and within the bound
  // checked below.
  const auto raise_at = h.clock.elapsed() + milliseconds(10'020);
  // The flag is raised from inside the wait, by the clock's own hook, so no second thread and no
  // real time are involved. The hook holds references to raise_at and cancel, which must outlive
  // both calls.
  h.clock.after_sleep = [&](marlun::cloud::test_support::FakeClock& c) {
    if (c.elapsed() >= raise_at) cancel = true;
  };
  const auto start = h.clock.elapsed();
  auto got = proof_request(*h.client, http::Method::Get, "/studio/me", std::nullopt, true, &cancel);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), CloudError::cancelled());
  EXPECT_LE(h.clock.elapsed() - raise_at, milliseconds(50));
  // The two bounds work together: the call may not end before the flag was raised, nor more than
  // 50 ms after it.
  EXPECT_GE(h.clock.elapsed() - start, milliseconds(10'020));
  EXPECT_EQ(frame_sends(h, "/api/v1/studio/me"), 1u);
  // Raised before the start, nothing is sent.
  got = proof_request(*h.client, http::Method::Get, "/studio/me", std::nullopt, true, &cancel);
  EXPECT_EQ(got.error(), CloudError::cancelled());
  EXPECT_EQ(frame_sends(h, "/api/v1/studio/me"), 1u);
}

TEST(ProofFrame, ErrorBodies) {
  // Longer than the 65,536 bytes kept of an error body. The whole text would be valid JSON with a
  // code, so an empty code can come just from the cut.
  const std::string pad(70'000, 'x');
  struct Case {
    const char* what;
    CannedReply reply;
    CloudError error;
  };
  // A quota code is replaced by quota_studio when the scope is the studio, and stays as sent when
  // it is the album. Code and message fall back separately: a missing message becomes the status
  // text, a missing code stays empty beside the message that was sent.
  const Case cases[] = {
      {"quota of the studio",
       frame_reply(403, {}, R"({"error":{"code":"quota_bytes","message":"đầy","details":{"scope":"studio"}}})"),
       CloudError::proof_server("quota_studio", "đầy", 403)},
      {"quota of the album", frame_reply(403, {}, R"({"error":{"code":"quota_albums","details":{"scope":"album"}}})"),
       CloudError::proof_server("quota_albums", "HTTP 403", 403)},
      {"not JSON", frame_reply(404, {}, "<html>not found</html>"), CloudError::proof_server("", "HTTP 404", 404)},
      {"70,000 bytes are cut to 65,536, which are no JSON any more",
       frame_reply(409, {}, R"({"error":{"code":"conflict","message":"m","pad":")" + pad + "\"}}"),
       CloudError::proof_server("", "HTTP 409", 409)},
      {"301 characters keep 300", frame_reply(400, {}, R"({"error":{"message":")" + std::string(301, 'e') + "\"}}"),
       CloudError::proof_server("", std::string(300, 'e'), 400)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProofHarness h;
    h.pair();
    // One scripted reply is enough to show that these statuses are final, because a second send
    // would get the fake's normal answer and the call would succeed.
    h.fake.script("GET /studio/me", {c.reply});
    auto me = proof_api_get_me(*h.client);
    ASSERT_FALSE(me);
    EXPECT_EQ(me.error(), c.error);
  }
}

TEST(ProofFrame, SuccessRepliesThatAreNoRecord) {
  // A complete, valid record. The rows for trailing text and the redirect carry it so that they
  // can fail for no other reason.
  const std::string ok = R"({"studio":{"id":"s","name":"S"},"device":{"id":"d","name":"M"}})";
  struct Case {
    const char* what;
    CannedReply reply;
    // Just the start is compared, since the rest of some messages is detail from the parser or the
    // transport.
    std::string message_start;
  };
  const Case cases[] = {
      {"an empty 200", frame_reply(200), "dữ liệu không hợp lệ: phản hồi máy chủ Proof không đúng hợp đồng ("},
      {"a 204", frame_reply(204), "dữ liệu không hợp lệ: máy chủ Proof trả phản hồi rỗng"},
      {"trailing text", frame_reply(200, {}, ok + " x"),
       "dữ liệu không hợp lệ: phản hồi máy chủ Proof không đúng hợp đồng ("},
      {"a redirect is never followed", frame_reply(302, {{"Location", "https://evil.example/steal"}}, ok),
       "dữ liệu không hợp lệ: phản hồi máy chủ Proof không đúng hợp đồng (redirect (HTTP 302) not followed)"},
      {"10 MiB and one byte", frame_reply(200, {}, std::string(10 * 1024 * 1024 + 1, ' ')),
       "lỗi mạng: đọc phản hồi lỗi: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProofHarness h;
    h.pair();
    h.fake.script("GET /studio/me", {c.reply});
    auto me = proof_api_get_me(*h.client);
    ASSERT_FALSE(me);
    EXPECT_TRUE(me.error().display().starts_with(c.message_start)) << me.error().display();
    // A reply that cannot be used is not asked for again, not even the oversized one, although its
    // message is that of a network error.
    EXPECT_EQ(frame_sends(h, "/api/v1/studio/me"), 1u);
  }
  // White space around the record is fine, and so are the array form and
  // unknown members nested 200 deep.
  ProofHarness h;
  h.pair();
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // One reply for each pass of the loop below. The array form gives the fields by position. The
  // third reply drops the opening brace of the record with substr(1) and puts a new one with the
  // unknown member in front, so it is still a single object.
  h.fake.script("GET /studio/me", {frame_reply(200, {}, " \n" + ok + "\r\n\t"),
                                   frame_reply(200, {}, R"([{"id":"s","name":"S"},{"id":"d","name":"M"}])"),
                                   frame_reply(200, {}, R"({"x":)" + deep + "," + ok.substr(1))});
  for (int i = 0; i < 3; ++i) {
    auto me = proof_api_get_me(*h.client);
    ASSERT_TRUE(me) << i << ": " << me.error().display();
    EXPECT_EQ(me->studio.name, "S");
  }
}

}  // namespace
