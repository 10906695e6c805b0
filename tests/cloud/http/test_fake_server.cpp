/*
 * Tests the test server itself, since the client tests rely on it to be strict and predictable.
 * The request head parser is called directly with text, while the server's limits, reply queues
 * and shutdown are exercised over connections made with the HTTP client. The shutdown test depends
 * on a set order: clients start, a handler is seen to be running, the server closes, and only then
 * are the counters judged.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "cloud/http/client.hpp"
#include "core/base/threads.hpp"
#include "tests/support/fakes/http_fake.hpp"
#include "tests/support/fakes/request_head.hpp"

namespace {

using namespace marlun::testing::fakes;
namespace http = marlun::cloud::http;

// Each refused head is an accepted one with a single fault, and the exact message shows that it
// was refused for that reason and not for another.
TEST(FakeRequestHead, ReadsWhatClientsSendAndRefusesTheRest) {
  struct Case {
    std::string head;
    const char* fault;  // nullptr: accepted
  };
  // The value alone is as long as the whole head may be, so the lines around it push the head over
  // the limit.
  const std::string long_value(kMaxRequestHead, 'v');
  // HTTP/1.0 needs no Host, and a repeated Content-Length passes as long as the values agree. The
  // 20-digit length does not fit in 64 bits and counts as malformed, while 67108865 is a readable
  // number, one more than 64 MiB, and counts as too long.
  const Case cases[] = {
      {"GET /a?b=c HTTP/1.1\r\nHost: h\r\nX-A:  one two \r\nx-a: 2\r\n\r\n", nullptr},
      {"GET http://example.invalid/ HTTP/1.0\r\n\r\n", nullptr},
      {"POST /t HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", nullptr},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nGET", "head does not end with an empty line"},
      {"GET / HTTP/1.1\r\nHost: h\r\n", "head does not end with an empty line"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + long_value + "\r\n\r\n", "head too long"},
      {"GET /  HTTP/1.1\r\nHost: h\r\n\r\n", "bad request line"},
      {"GET / HTTP/2\r\nHost: h\r\n\r\n", "unsupported version"},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", "bad method"},
      {"GET /\x7f HTTP/1.1\r\nHost: h\r\n\r\n", "bad target"},
      {"GET / HTTP/1.1\r\n\r\n", "no Host header"},
      {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", "folded header line"},
      {"GET / HTTP/1.1\r\nHost h\r\n\r\n", "header line without a colon"},
      {"GET / HTTP/1.1\r\nHo st: h\r\n\r\n", "bad header name"},
      {"GET / HTTP/1.1\r\nHost: h\rX\r\n\r\n", "bad header line"},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01\r\n\r\n", "bad header value"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: +5\r\n\r\n", "bad Content-Length"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\ncontent-length: 6\r\n\r\n", "two Content-Length values"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", "bad Content-Length"},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 67108865\r\n\r\n", "body too long"},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", "transfer codings are not supported"},
  };
  for (const auto& c : cases) {
    auto head = parse_request_head(c.head);
    if (c.fault) {
      ASSERT_FALSE(head.has_value()) << c.head;
      EXPECT_EQ(head.error(), c.fault) << c.head;
    } else {
      // head.error() is evaluated only when the expectation fails, so it is not touched on an
      // accepted head.
      EXPECT_TRUE(head.has_value()) << c.head << ": " << head.error();
    }
  }
  auto head =
      parse_request_head("GET /a?b=c HTTP/1.1\r\nHost: h\r\nX-A:  one two \r\nx-a: 2\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->method, "GET");
  EXPECT_EQ(head->target, "/a?b=c");
  EXPECT_EQ(head->headers.size(), 4u);
  // The lookup ignores case and returns the first match: "one two", with the blanks around it
  // trimmed, and not the "2" of the later x-a.
  EXPECT_EQ(*find_header(head->headers, "x-A"), "one two");
  EXPECT_FALSE(head->keep_alive);
}

// An oversized head gets a 431 reply instead of a dropped connection, and the server must still
// answer the next request.
TEST(FakeServer, RefusesAHeadOverTheLimitAndKeepsServing) {
  marlun::Threads threads;
  FakeServer server(threads);
  server.otherwise([](const RecordedRequest&) { return CannedReply{200, {}, "fine"}; });
  http::Client client({std::chrono::seconds(10), std::chrono::seconds(30), std::nullopt});
  auto with_header = [&](std::size_t n) {
    http::Request r(http::Method::Get, server.base() + "/big");
    r.header("X-Big", std::string(n, 'b'));
    return client.send(std::move(r));
  };
  auto refused = with_header(kMaxRequestHead);
  ASSERT_TRUE(refused.has_value()) << refused.error().message;
  EXPECT_EQ(refused->status(), 431);
  // The 200 bytes leave room for the request line and the other headers, which count towards the
  // limit too.
  auto fits = with_header(kMaxRequestHead - 200);
  ASSERT_TRUE(fits.has_value()) << fits.error().message;
  EXPECT_EQ(fits->status(), 200);
  // The refused request is not recorded, so the single entry is the one that fitted.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("X-Big")->size(), kMaxRequestHead - 200);
}

// A path whose queued replies are used up gives 500, while a path nobody set up gives 404, so a
// test can tell one request too many from a wrong address.
TEST(FakeServer, QueuesRunOutAndLimitsStopTheServer) {
  marlun::Threads threads;
  FakeOptions options;
  options.max_requests = 3;
  FakeServer server(threads, options);
  server.queue("GET", "/once", {{201, {}, "first"}});
  http::Client client({std::chrono::seconds(10), std::chrono::seconds(30), std::nullopt});
  auto get = [&](const char* path) { return client.send(http::Request(http::Method::Get, server.base() + path)); };
  EXPECT_EQ(get("/once")->status(), 201);
  EXPECT_EQ(get("/once")->status(), 500);
  EXPECT_EQ(get("/elsewhere")->status(), 404);
  // The third request was the last one allowed.
  auto after = get("/once");
  ASSERT_FALSE(after.has_value());
  EXPECT_EQ(server.requests().size(), 3u);
}

// A fake's handlers reach into the fake: once close() returns, no handler is
// running and none runs again, however the clients keep at it.
TEST(FakeServer, CloseWaitsForTheHandlerInFlightAndNoneRunsAfter) {
  marlun::Threads threads;
  FakeServer server(threads);
  std::atomic<int> entered{0};
  std::atomic<int> running{0};
  std::atomic<int> ran_after_close{0};
  std::atomic<bool> closed{false};
  // The long sleep keeps the handler in flight while the main thread calls close(). `running` is
  // raised before `entered`, so whoever sees an entry also finds the handler counted as running.
  server.otherwise([&](const RecordedRequest&) {
    if (closed) ++ran_after_close;
    ++running;
    ++entered;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    --running;
    return CannedReply{200, {}, "fine"};
  });
  // Copied before the clients start, so their loops do not call into the server while it closes.
  const std::string base = server.base();
  std::atomic<bool> stop_clients{false};
  {
    marlun::WorkerGroup clients(threads);
    for (int k = 0; k < 3; ++k)
      clients.start("test-client", [&] {
        // Short time-outs let a client that meets the closed server give up soon. Its failures are
        // expected, so the results are discarded.
        http::Client client({std::chrono::seconds(2), std::chrono::seconds(2), std::nullopt});
        while (!stop_clients) (void)client.send(http::Request(http::Method::Get, base + "/x"));
      });
    while (entered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    server.close();
    closed = true;
    // Zero here means that close() waited for the handler to finish instead of leaving it asleep.
    EXPECT_EQ(running.load(), 0);
    // The clients reconnect for a while after the close.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Must be set before the block ends and the group is destroyed, because the client loops have
    // no other way to finish.
    stop_clients = true;
  }
  EXPECT_EQ(ran_after_close.load(), 0);
}

}  // namespace
