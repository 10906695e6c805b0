/*
 * Exercises the retry loop behind the cloud requests and the functions that sort a reply into
 * done, retry or fail. One attempt is either a real request to a FakeServer or a plain lambda that
 * returns the outcome directly. Waits are read off a FakeClock, so backoff is compared exactly
 * instead of within a tolerance. The delay formula and the reading of Retry-After are pinned
 * first, and the driver tests further down rely on the same numbers. Tests with a server set up
 * its replies before sending, then check the result, the elapsed fake time and the recorded
 * requests together.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cloud/retry.hpp"
#include "core/base/diag.hpp"
#include "core/base/threads.hpp"
#include "tests/cloud/cloud_fixtures.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace {

using namespace marlun::cloud;
using namespace std::chrono_literals;
using marlun::SecretText;
using marlun::testing::fakes::CannedReply;
using marlun::testing::fakes::FakeServer;
using std::chrono::nanoseconds;

using marlun::cloud::test_support::FakeClock;

// Returns a new client on every call, so no connection or setting carries over from one test to
// the next.
marlun::cloud::http::Client test_client() {
  return marlun::cloud::http::Client({std::chrono::seconds(10), std::chrono::seconds(30), std::nullopt});
}

// Parameters are ordered by how often a test needs them, while CannedReply is filled as code,
// headers, body. Keep the swap in mind when adding a field: status(429, {}, {{"Retry-After",
// "3"}}) is an empty body with one header.
CannedReply status(int code, std::string body = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
  return {code, std::move(headers), std::move(body)};
}

using marlun::cloud::test_support::DiagLog;

// Accepts digits with at most one leading plus and blanks around them. Anything else gives no
// value, and so does a number too large for 64 bits: 18446744073709551615 is the last that fits,
// and one more yields nullopt instead of a clamped or wrapped number.
TEST(RetryAfter, OnlyWholeSecondsCount) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> seconds;
  } cases[] = {
      {"7", 7},
      {"  7\t", 7},
      {"+7", 7},
      {"0", 0},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"-7", std::nullopt},
      {"7.5", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++7", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
  };
  // The quotes in the failure text keep the empty value and the cases with surrounding blanks
  // readable.
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.value), c.seconds) << '"' << c.value << '"';
}

// The expected wait is 1 s doubled once per attempt and capped at 32 s, plus a jitter of up to 500
// ms scaled by the draw. Retry-After, capped at 32 s as well, replaces that sum only when it is
// longer. For attempt 4 with draw 65535 the sum is 16 s + 500 ms, so a Retry-After of 3 changes
// nothing; for attempt 0 with draw 0 a Retry-After of 7 beats 1 s.
TEST(RetryDelay, BackoffJitterAndRetryAfter) {
  struct Case {
    std::uint32_t attempt;
    std::optional<std::uint64_t> retry_after;
    std::uint16_t draw;
    // Compared exactly. The row with the largest 64-bit Retry-After holds only if the cap takes
    // effect before the seconds are turned into nanoseconds, which could not hold that many.
    nanoseconds wait;
  } cases[] = {
      {0, std::nullopt, 0, 1s},
      {0, std::nullopt, 65535, 1500ms},
      {3, std::nullopt, 0, 8s},
      {5, std::nullopt, 0, 32s},
      {40, std::nullopt, 65535, 32500ms},  // the jitter comes after the cap
      {0, 120, 0, 32s},                    // too large: honoured up to the cap
      {0, 120, 65535, 32s},
      {4, 3, 65535, 16500ms},  // never shortens the backoff
      {0, 7, 0, 7s},
      {0, std::numeric_limits<std::uint64_t>::max(), 0, 32s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(retry_delay(drive_http_settings(), c.attempt, c.retry_after, c.draw), c.wait)
        << "attempt " << c.attempt << " draw " << c.draw;
}

// Follows one request through every attempt it is allowed. The first reply and eight retries make
// nine requests, and the error handed back belongs to the ninth.
TEST(RetryDriver, NineOverloadedRepliesMeanEightWaitsThenTheLastError) {
  marlun::Threads threads;
  FakeServer server(threads);
  FakeClock clock;
  // The largest draw fixes the jitter at its full 500 ms, which makes every gap between requests
  // predictable.
  clock.draw = 65535;
  std::vector<nanoseconds> arrivals;
  std::mutex mutex;
  int n = 0;
  // Each reply carries its own number, so the final "try later 9" proves that the error comes from
  // the last reply and not from the first. Arrival times are taken in fake time, so their
  // differences are the waits themselves.
  server.on("POST", "/albums", [&](const auto&) {
    std::lock_guard lock(mutex);
    arrivals.push_back(clock.elapsed());
    ++n;
    return status(503, R"({"error":{"code":"busy","message":"try later )" + std::to_string(n) + R"("}})");
  });
  auto client = test_client();
  std::atomic<bool> cancel{false};
  DiagLog log;
  const SecretText bearer("Bearer device-secret-token");
  // The flag for retrying server errors is false here, and the 503 is still repeated: an
  // overloaded reply does not depend on it.
  auto result = send_with_retry_json_value(client, proof_http_settings(), bearer, marlun::cloud::http::Method::Post,
                                           server.base() + "/albums", marlun::json::Value::object({{"name", "A"}}),
                                           false, cancel, clock.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CloudError::proof_server("busy", "try later 9", 503));

  // Must stop the test on a mismatch, because the loop below reads up to arrivals[8].
  ASSERT_EQ(arrivals.size(), 9u);
  // The doubling reaches 32 s at the sixth wait and stays there. With 500 ms of jitter on each,
  // the whole run spans 127 s + 4 s = 131 s of fake time.
  const nanoseconds steps[] = {1s, 2s, 4s, 8s, 16s, 32s, 32s, 32s};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(arrivals[i + 1] - arrivals[i], steps[i] + 500ms) << "wait " << i;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 9u);
  // A retry has to repeat the request in full. A body or header consumed by the first attempt
  // would show up here as missing from the later ones.
  for (const auto& r : requests) {
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Authorization"), "Bearer device-secret-token");
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    EXPECT_EQ(r.body, R"({"name":"A"})");
  }
  // One event per wait, none for the last failure, and never the token.
  std::lock_guard lock(log.mutex);
  // Attempts are numbered from 0 in the log, so eight waits run from attempt=0 to attempt=7. The
  // ninth failure is returned, not logged as a retry.
  ASSERT_EQ(log.lines.size(), 8u);
  EXPECT_NE(log.lines[0].find("quarn-cloud: retrying"), std::string::npos);
  EXPECT_NE(log.lines[0].find("attempt=0"), std::string::npos);
  EXPECT_NE(log.lines[7].find("attempt=7"), std::string::npos);
  for (const auto& line : log.lines) EXPECT_EQ(line.find("device-secret-token"), std::string::npos);
}

// Checks that the header of a real reply reaches the delay formula. 3 is longer than the first 1 s
// step and wins, 120 is cut to 32 s, and the date and the word do not parse, which leaves the
// plain first step.
TEST(RetryDriver, RetryAfterFromTheWire) {
  struct Case {
    const char* header;
    nanoseconds wait;
  } cases[] = {
      {"3", 3s},
      {"120", 32s},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1s},
      {"soon", 1s},
  };
  for (const auto& c : cases) {
    marlun::Threads threads;
    FakeServer server(threads);
    FakeClock clock;
    // Queued replies are handed out in order: the 429 answers the first request and the 200
    // answers the retry.
    server.queue("GET", "/studio", {status(429, {}, {{"Retry-After", c.header}}), status(200, R"({"ok":true})")});
    auto client = test_client();
    std::atomic<bool> cancel{false};
    auto result = send_with_retry_json_value(client, proof_http_settings(), SecretText("Bearer t"),
                                             marlun::cloud::http::Method::Get, server.base() + "/studio", std::nullopt,
                                             true, cancel, clock.clock());
    ASSERT_TRUE(result) << c.header << ": " << result.error().display();
    EXPECT_EQ(*result, marlun::json::Value::object({{"ok", true}}));
    // Exact equality works because the draw is left at its default, which adds no jitter in these
    // cases.
    EXPECT_EQ(clock.elapsed(), c.wait) << c.header;
    EXPECT_FALSE(server.requests().back().header("Content-Type")) << "no body, no content type";
  }
}

// Shows which statuses earn a second request. 500 and 502 do so only when the caller allows it,
// 503 and 429 do so even when it does not, and 404 and 409 end the call on the first reply.
TEST(RetryDriver, ProofingRepliesByClass) {
  struct Case {
    CannedReply reply;
    bool retry_server_errors;
    std::size_t requests;
  } cases[] = {
      {status(500), false, 1}, {status(500), true, 2}, {status(502), true, 2},  {status(503), false, 2},
      {status(429), false, 2}, {status(404), true, 1}, {status(409), false, 1},
  };
  for (const auto& c : cases) {
    marlun::Threads threads;
    FakeServer server(threads);
    FakeClock clock;
    // The 204 is there for the retry. When the first reply is final it stays in the queue, and the
    // request count of 1 shows that it was not asked for.
    server.queue("GET", "/x", {c.reply, status(204)});
    auto client = test_client();
    std::atomic<bool> cancel{false};
    auto result = send_with_retry_json_value(client, proof_http_settings(), SecretText("Bearer t"),
                                             marlun::cloud::http::Method::Get, server.base() + "/x", std::nullopt,
                                             c.retry_server_errors, cancel, clock.clock());
    EXPECT_EQ(server.requests().size(), c.requests) << c.reply.status << " " << c.retry_server_errors;
    if (c.requests == 2) {
      ASSERT_TRUE(result);
      // Two levels are checked: the call succeeded, and the optional value inside it is empty.
      EXPECT_FALSE(*result) << "a 204 gives no value";
    } else {
      ASSERT_FALSE(result);
      // These replies have no body, so the error has an empty code and its message is built from
      // the status, such as "HTTP 404".
      EXPECT_EQ(result.error(), CloudError::proof_server("", "HTTP " + std::to_string(c.reply.status),
                                                         static_cast<std::uint16_t>(c.reply.status)));
    }
  }
}

// A request that gets no reply at all is treated like a server error: it is repeated only when
// retry_server_errors is set, and the final error is of the Network kind either way.
TEST(RetryDriver, TransportFailureFollowsTheClass) {
  // Nothing listens on a port the server had and gave up.
  std::string base;
  {
    // The inner scope is what frees the port. The address has to outlive the server, so it is
    // copied into base before both objects are destroyed.
    marlun::Threads threads;
    FakeServer server(threads);
    base = server.base();
  }
  for (bool retry_server_errors : {false, true}) {
    FakeClock clock;
    auto client = test_client();
    std::atomic<bool> cancel{false};
    auto settings = proof_http_settings();
    // Keeps the number of failing connections small; the test needs one retry at most.
    settings.max_attempts = 2;
    auto result = send_with_retry_json_value(client, settings, SecretText("Bearer t"), marlun::cloud::http::Method::Get,
                                             base + "/x", std::nullopt, retry_server_errors, cancel, clock.clock());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), CloudError::Kind::Network);
    // Compares two flags: the fake clock must have moved when retrying is allowed and must still
    // stand at zero when it is not.
    EXPECT_EQ(clock.elapsed() > 0ns, retry_server_errors);
  }
}

// Error bodies are kept up to 65536 bytes and the rest is dropped, while a successful body over 10
// MiB is an error. Both limits are tried at the exact byte where they begin to matter.
TEST(RetryDriver, ReplyBodiesPastTheirLimits) {
  marlun::Threads threads;
  FakeServer server(threads);
  // Places a two-byte character across the limit. The 65535 letters leave room for one more byte,
  // so the cut falls between \xC3 and \xA9, and the filling up to 70000 bytes makes sure that a
  // cut takes place.
  std::string cut_inside(65535, 'a');
  cut_inside += "\xC3\xA9";
  cut_inside.resize(70000, 'b');
  server.queue("GET", "/err", {status(400, std::string(70000, 'x')), status(400, cut_inside)});
  // One byte more than 10 MiB, against exactly 10 MiB in the next queue. Blanks are no JSON value,
  // so the second body fails too, but in the parser and with another kind of error.
  server.queue("GET", "/big", {status(200, std::string(10 * 1024 * 1024 + 1, ' '))});
  server.queue("GET", "/full", {status(200, std::string(10 * 1024 * 1024, ' '))});
  auto client = test_client();

  // Calls read_http_reply directly, without the retry loop, because the test needs the shortened
  // body and not the error made from it.
  auto first = read_http_reply(client.send({marlun::cloud::http::Method::Get, server.base() + "/err"}));
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(first));
  EXPECT_EQ(std::get<ErrorStatus>(first).body, std::string(65536, 'x'));
  auto second = read_http_reply(client.send({marlun::cloud::http::Method::Get, server.base() + "/err"}));
  ASSERT_TRUE(std::holds_alternative<ErrorStatus>(second));
  const auto& cut = std::get<ErrorStatus>(second);
  // A cut that leaves invalid UTF-8 empties the body altogether; it is not trimmed back to the
  // 65535 good bytes. The message then falls back to the status.
  EXPECT_EQ(cut.body, "") << "the limit splits a character";
  EXPECT_EQ(drive_error_message(cut.status, cut.body), "HTTP 400");

  FakeClock clock;
  std::atomic<bool> cancel{false};
  // The caller allows retries and the error kind is the same Network as for a lost connection, yet
  // no wait follows. Asking again would only fetch the same oversized body.
  auto big = send_with_retry_json_value(client, proof_http_settings(), SecretText("Bearer t"),
                                        marlun::cloud::http::Method::Get, server.base() + "/big", std::nullopt, true,
                                        cancel, clock.clock());
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind(), CloudError::Kind::Network);
  EXPECT_TRUE(big.error().message().starts_with("đọc phản hồi lỗi: ")) << big.error().message();
  EXPECT_EQ(clock.elapsed(), 0ns) << "never retried";

  // Exactly the limit is read, and is not JSON.
  auto full = send_with_retry_json_value(client, proof_http_settings(), SecretText("Bearer t"),
                                         marlun::cloud::http::Method::Get, server.base() + "/full", std::nullopt, true,
                                         cancel, clock.clock());
  ASSERT_FALSE(full);
  // InvalidData instead of Network is the proof that the whole body was read and only then
  // rejected.
  EXPECT_EQ(full.error().kind(), CloudError::Kind::InvalidData);
  EXPECT_TRUE(full.error().message().starts_with("phản hồi máy chủ Proof không đúng hợp đồng ("))
      << full.error().message();
  // Two requests for /err and one each for /big and /full. A fifth would mean that one of the
  // failures had been retried.
  EXPECT_EQ(server.requests().size(), 4u);
}

// A token source that records how the driver uses it. It does not cache: every fetch makes a new
// numbered token, whether or not the last one was forgotten, so the number in a request's header
// tells which fetch it came from.
class CountingTokens final : public AccessTokens {
 public:
  int fetched = 0;
  int forgotten = 0;
  // Counts before building the text, so the first token is access-1.
  CloudResult<SecretText> access_token(const std::atomic<bool>&) override {
    ++fetched;
    return SecretText("access-" + std::to_string(fetched));
  }
  void forget_access_token() override { ++forgotten; }
};

// The first 401 drops the token and tries again with a new one; the second is final and keeps the
// provider's own message. Without the limit of one renewal, a revoked account would be asked for
// again and again.
TEST(RetryDriver, TwoUnauthorizedRepliesRenewTheTokenOnce) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.queue("GET", "/drive/v3/files", {status(401), status(401, R"({"error":{"message":"Invalid Credentials"}})")});
  auto client = test_client();
  FakeClock clock;
  std::atomic<bool> cancel{false};
  CountingTokens tokens;
  // Takes a function that builds the request and not a finished request, so an attempt can have
  // one of its own, with the Authorization header of the current token.
  auto result = send_drive_request(
      client, drive_http_settings(), tokens,
      [&] { return marlun::cloud::http::Request(marlun::cloud::http::Method::Get, server.base() + "/drive/v3/files"); },
      cancel, clock.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CloudError::drive_http(401, "Invalid Credentials"));
  EXPECT_EQ(tokens.forgotten, 1);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer access-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer access-2");
  // The Drive path adds no Accept header, unlike the JSON calls to Proof above.
  EXPECT_FALSE(requests[0].header("Accept"));
}

// Covers a renewal that comes too late. Eight replies of 500 use up the retries, so the 401 on the
// ninth call asks for an attempt that no longer exists. The result is then an expired session, not
// the bare 401.
TEST(RetryDriver, AFirstUnauthorizedAtTheLimitEndsWithAnExpiredSession) {
  FakeClock clock;
  std::atomic<bool> cancel{false};
  // Lives outside the attempt because it must survive from one call to the next; as a local of the
  // lambda it would allow a renewal each time.
  bool renewed = false;
  int forgotten = 0;
  std::uint32_t calls = 0;
  auto result = send_with_retry<marlun::cloud::http::Reply>(drive_http_settings(), cancel, clock.clock(), [&] {
    ++calls;
    // Calls 1 to 8 give a 500 and call 9 gives the 401.
    HttpReply reply = calls <= 8 ? HttpReply(ErrorStatus{500, std::nullopt, ""}) : HttpReply(ErrorStatus{401, {}, ""});
    return judge_drive_reply(std::move(reply), Unauthorized::RenewOnce, renewed, [&] { ++forgotten; });
  });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CloudError::session_expired());
  EXPECT_EQ(calls, 9u);
  // The token is forgotten even though no attempt follows, so a later request will not start with
  // the refused one.
  EXPECT_EQ(forgotten, 1);
}

// A 403 is retried only if one of the listed reasons names a rate limit; the same word in the
// message does not count. The message prefers the provider's text, then the reason or the plain
// error string, then the status.
TEST(RetryDriver, GoogleErrorStatuses) {
  enum class Expect { Retry, Fail };
  struct Case {
    ErrorStatus status;
    Unauthorized rule;
    Expect expect;
    CloudError error;
  } cases[] = {
      {{403, 5, R"({"error":{"errors":[{"reason":"rateLimitExceeded"}]}})"},
       Unauthorized::RenewOnce,
       Expect::Retry,
       CloudError::drive_http(403, "rateLimitExceeded")},
      {{403, {}, R"({"error":{"message":"slow down","errors":[{"reason":"userRateLimitExceeded"}]}})"},
       Unauthorized::RenewOnce,
       Expect::Retry,
       CloudError::drive_http(403, "slow down")},
      {{403, {}, R"({"error":{"message":"ratelimitexceeded"}})"},
       Unauthorized::RenewOnce,
       Expect::Fail,
       CloudError::drive_http(403, "ratelimitexceeded")},
      {{429, {}, ""}, Unauthorized::RenewOnce, Expect::Retry, CloudError::drive_http(429, "HTTP 429")},
      {{500, {}, R"({"error":"invalid_grant"})"},
       Unauthorized::RenewOnce,
       Expect::Retry,
       CloudError::drive_http(500, "invalid_grant")},
      {{404, {}, "not json"}, Unauthorized::RenewOnce, Expect::Fail, CloudError::drive_http(404, "HTTP 404")},
      {{401, {}, ""}, Unauthorized::Final, Expect::Fail, CloudError::drive_http(401, "HTTP 401")},
  };
  for (const auto& c : cases) {
    bool renewed = false;
    // The forget callback is left empty. That works for these rows because the only 401 is judged
    // under Unauthorized::Final; a 401 with RenewOnce needs a real callback here.
    auto outcome = judge_drive_reply(HttpReply(c.status), c.rule, renewed, {});
    if (c.expect == Expect::Retry) {
      // Index 1 is the retry alternative and index 2 the failure, so the check has to stop the
      // case before std::get is used on the wrong one.
      ASSERT_EQ(outcome.v.index(), 1u) << c.status.body;
      EXPECT_EQ(std::get<1>(outcome.v).error, c.error);
      // The server's delay is passed on untouched, 5 for the first row and none for the others.
      // Capping it is left to retry_delay.
      EXPECT_EQ(std::get<1>(outcome.v).retry_after, c.status.retry_after);
    } else {
      ASSERT_EQ(outcome.v.index(), 2u) << c.status.body;
      EXPECT_EQ(std::get<2>(outcome.v).error, c.error);
    }
  }
}

// invalid_grant means an expired session whatever the status, so even with a 500 it is final.
// Other texts lose the characters that are not allowed in an error name: "invalid_client!! <b>"
// becomes invalid_clientb, and the fallback "HTTP 400" loses its blank.
TEST(RetryDriver, TokenEndpointErrors) {
  struct Case {
    ErrorStatus status;
    std::size_t index;  // 1 retry, 2 fail
    CloudError error;
  } cases[] = {
      {{500, {}, R"({"error":"invalid_grant"})"}, 2, CloudError::session_expired()},
      {{400, {}, R"({"error":"invalid_grant","error_description":"Bad Request"})"}, 2, CloudError::session_expired()},
      {{400, {}, R"({"error":"invalid_client!! <b>"})"}, 2, CloudError::refused("invalid_clientb")},
      {{400, {}, ""}, 2, CloudError::refused("HTTP400")},
      {{503, {}, ""}, 1, CloudError::drive_http(503, "HTTP 503")},
  };
  for (const auto& c : cases) {
    auto outcome = judge_token_reply(HttpReply(c.status));
    ASSERT_EQ(outcome.v.index(), c.index) << c.status.body;
    // Both alternatives carry an error, and c.index, already confirmed above, selects the one that
    // is there.
    EXPECT_EQ(c.index == 1 ? std::get<1>(outcome.v).error : std::get<2>(outcome.v).error, c.error);
  }
}

// Limits count characters, not bytes. The letter used takes three bytes in UTF-8, so a byte limit
// would cut much earlier or split a letter.
TEST(RetryDriver, ErrorMessagesAreCutInCharacters) {
  std::string long_vi;
  // One letter more than the 300 that a Proof message may keep: 903 bytes go in and 900 come out.
  for (int i = 0; i < 301; ++i) long_vi += "ạ";
  const std::string proof_body =
      R"({"error":{"code":"quota_bytes","details":{"scope":"studio"},"message":")" + long_vi + R"("}})";
  CloudError e = parse_proof_error_body(413, proof_body);
  // The scope in the details refines the code, turning quota_bytes into quota_studio. The last
  // check of this test has no details and keeps quota_bytes.
  EXPECT_EQ(e.code(), "quota_studio");
  EXPECT_EQ(e.status(), 413);
  EXPECT_EQ(e.message().size(), 300u * std::string("ạ").size());

  // 201 letters, one past the Drive limit of 200: 603 bytes go in and 600 come out.
  const std::string drive_body = R"({"error":{"message":")" + long_vi.substr(0, 201 * 3) + R"("}})";
  EXPECT_EQ(drive_error_message(400, drive_body), long_vi.substr(0, 200 * 3));
  EXPECT_EQ(parse_proof_error_body(413, R"({"error":{"code":"quota_bytes"}})"),
            CloudError::proof_server("quota_bytes", "HTTP 413", 413));
}

// The flag is looked at before the first attempt too, not just between attempts, so a call
// cancelled early never reaches the network.
TEST(RetryDriver, ARaisedFlagSendsNothing) {
  marlun::Threads threads;
  FakeServer server(threads);
  auto client = test_client();
  FakeClock clock;
  std::atomic<bool> cancel{true};
  auto result = send_with_retry_json_value(client, proof_http_settings(), SecretText("Bearer t"),
                                           marlun::cloud::http::Method::Get, server.base() + "/x", std::nullopt, true,
                                           cancel, clock.clock());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "đã huỷ");
  EXPECT_TRUE(server.requests().empty());
}

// Long waits are slept in slices, and both the cancel flag and the stop token are looked at
// between them. Either one must end the call with the same cancelled error.
TEST(RetryDriver, CancelOrStopDuringAWaitEndsWithinOneSlice) {
  for (bool by_stop : {false, true}) {
    FakeClock clock;
    std::atomic<bool> cancel{false};
    std::stop_source stop;
    std::optional<nanoseconds> raised;
    // 10 ms into the fifth wait (16 s).
    const nanoseconds raise_at = 1s + 2s + 4s + 8s + 10ms;
    // Runs after each fake sleep. The optional makes it act once and keeps the moment it did so,
    // which can lie later than raise_at because time moves a slice at a time.
    clock.after_sleep = [&](FakeClock& c) {
      if (!raised && c.elapsed() >= raise_at) {
        raised = c.elapsed();
        if (by_stop)
          stop.request_stop();
        else
          cancel = true;
      }
    };
    RetryClock retry_clock = clock.clock();
    // The token is set on a copy of the clock, and the copy has to be the one passed to
    // send_with_retry.
    retry_clock.stop = stop.get_token();
    int calls = 0;
    auto result = send_with_retry<int>(drive_http_settings(), cancel, retry_clock, [&] {
      ++calls;
      return AttemptOutcome<int>::retry(CloudError::network("down"));
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), CloudError::cancelled());
    // Five attempts come before the fifth wait. A sixth would mean that the loop tried once more
    // after being cancelled.
    EXPECT_EQ(calls, 5);
    ASSERT_TRUE(raised);
    // Measured from the moment the signal was really given, not from raise_at.
    EXPECT_LE(clock.elapsed() - *raised, nanoseconds(kCancelSlice));
  }
}

TEST(RetryDriver, DoneAndFailEndAtOnce) {
  FakeClock clock;
  std::atomic<bool> cancel{false};
  int calls = 0;
  auto done = send_with_retry<int>(drive_http_settings(), cancel, clock.clock(), [&] {
    // The first two calls ask for a retry and the third delivers 42, which must come back
    // unchanged.
    return ++calls < 3 ? AttemptOutcome<int>::retry(CloudError::network("x")) : AttemptOutcome<int>::done(42);
  });
  EXPECT_EQ(done, 42);
  // A failure outcome is returned as it is, with no retry and no rewording of the error.
  auto failed = send_with_retry<int>(drive_http_settings(), cancel, clock.clock(),
                                     [&] { return AttemptOutcome<int>::fail(CloudError::not_paired()); });
  EXPECT_EQ(failed, fail(CloudError::not_paired()));
}

}  // namespace
