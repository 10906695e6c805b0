// The media relay on real sockets: what reaches the handler and what comes
// back, what is refused (and closed) at once, the door's bounds it shares
// with the others (a head's time, the oldest unfinished heads giving way,
// one token's share of the slots), and answers that come late or never.
#include "platform/shell/media_relay.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/raw_client.hpp"

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;
using marlun::testing::http_body;
using marlun::testing::RawClient;

struct Seen {
  std::string label;
  SchemeRequest request;
};

// The whole answer to one request, which the relay closes after it; "no
// answer" when the connection stayed open past the client's patience.
std::string exchange(std::uint16_t port, const std::string& request) {
  RawClient client(port);
  if (!client.connected()) return "no connection";
  client.send(request);
  return client.read_all().value_or("no answer");
}

int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

class MediaRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }

  void start(MediaRelayOptions options) {
    relay_.emplace();
    options.handler = [this](std::string_view label, SchemeRequest request, SchemeResponder responder) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(label), std::move(request)});
      if (hold_)
        held_.push_back(std::move(responder));
      else
        responder.answer(answer_for(seen_.back().request));
      changed_.notify_all();
    };
    auto port = relay_->start(std::move(options), threads_);
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    token_ = relay_->add_token("main");
  }

  // A fake media scheme: ten bytes, ranges of them as 206.
  static SchemeResponse answer_for(const SchemeRequest& request) {
    const std::string file = "0123456789";
    if (request.header("range") == "bytes=2-5")
      return {206,
              {{"content-type", "audio/wav"}, {"content-range", "bytes 2-5/10"}, {"content-length", "4"}},
              file.substr(2, 4)};
    return {200, {{"content-type", "audio/wav"}, {"content-length", "10"}}, file};
  }

  std::string ask(const std::string& request) { return exchange(port_, request); }
  std::future<std::string> ask_beside(std::string request) {
    return marlun::testing::run_beside(
        threads_, [port = port_, request = std::move(request)] { return exchange(port, request); });
  }

  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }

  std::string get(std::string_view path, std::string_view extra = "") {
    return "GET " + std::string(path) + " HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n" +
           std::string(extra) + "\r\n";
  }

  size_t seen_count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }
  bool wait_seen(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 20s, [&] { return seen_.size() >= n; });
  }
  // The oldest held responder, once the handler holds it.
  SchemeResponder take_held() {
    std::lock_guard lock(mutex_);
    SchemeResponder r = std::move(held_.front());
    held_.pop_front();
    return r;
  }

  // First: it outlasts the relay and every thread the tests start.
  Threads threads_;
  std::optional<MediaRelay> relay_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  bool hold_ = false;
  std::deque<SchemeResponder> held_;
};

TEST_F(MediaRelayTest, ARangeGoesThroughTheHandlerAsTheMediaScheme) {
  ASSERT_EQ(token_.size(), 32u);
  const std::string answer =
      ask(get("/" + token_ + "/42?v=7&l=a%2Fb", "Range: bytes=2-5\r\nCookie: c=1\r\nOrigin: http://evil.test\r\n"));
  EXPECT_EQ(status_of(answer), 206) << answer;
  EXPECT_NE(answer.find("Content-Range: bytes 2-5/10"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Length: 4"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_NE(answer.find("X-Content-Type-Options: nosniff"), std::string::npos) << answer;
  EXPECT_EQ(http_body(answer), "2345");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].label, "main");
  EXPECT_EQ(seen_[0].request.uri, "media://localhost/42?v=7&l=a%2Fb");
  EXPECT_EQ(seen_[0].request.method, "GET");
  // Only the range reaches the handler: no cookie, no foreign origin.
  ASSERT_EQ(seen_[0].request.headers.size(), 1u);
  EXPECT_EQ(seen_[0].request.headers[0].first, "range");
}

// The handler decides about ranges: an answer it gives whole stays whole.
TEST_F(MediaRelayTest, RangesAreTheHandlersAlone) {
  for (const char* range : {"bytes=0-1,4-5", "bytes=-1", "bytes=3-"}) {
    SCOPED_TRACE(range);
    const std::string answer = ask(get("/" + token_ + "/42", std::string("Range: ") + range + "\r\n"));
    EXPECT_EQ(status_of(answer), 200) << answer;
    EXPECT_EQ(answer.find("Content-Range"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("multipart"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Content-Length: 10"), std::string::npos) << answer;
    EXPECT_EQ(http_body(answer), "0123456789");
  }
}

TEST_F(MediaRelayTest, HeadNamesTheLengthWithoutABody) {
  const std::string answer =
      ask("HEAD /" + token_ + "/42?v=1&l=k HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_NE(answer.find("Content-Length: 10"), std::string::npos) << answer;
  EXPECT_EQ(http_body(answer), "");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].request.method, "HEAD");
}

// Refused at once, without the handler, and the connection closed after
// the refusal: a client that keeps its side open still meets the end.
TEST_F(MediaRelayTest, RefusesWhatDoesNotComeWithALiveTokenGetAndItsOwnHostAndCloses) {
  const std::string other = MediaRelay().add_token("main");  // not listening: no token
  EXPECT_EQ(other, "");
  const std::string side = relay_->add_token("side");
  relay_->drop("side");
  const std::string path = "/" + token_ + "/42?v=1&l=k";
  const auto kept_open = [&](const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"unknown token", kept_open("/0123456789abcdef0123456789abcdef/42?v=1"), 404},
      {"dropped token", kept_open("/" + side + "/42?v=1"), 404},
      {"upper-case token", kept_open("/" + std::string(token_.size(), 'A') + "/42"), 404},
      {"no id", kept_open("/" + token_ + "/"), 404},
      {"two segments", kept_open("/" + token_ + "/42/43"), 404},
      {"token alone", kept_open("/" + token_), 404},
      {"not a path", kept_open("http://" + host() + path), 404},
      {"other host", "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n", 421},
      {"rebound name", "GET " + path + " HTTP/1.1\r\nHost: evil.test\r\n\r\n", 421},
      {"no host", "GET " + path + " HTTP/1.1\r\n\r\n", 421},
      {"two hosts", "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nHost: evil.test\r\n\r\n", 400},
      {"folded field", "GET " + path + " HTTP/1.1\r\nHost: " + host() + "\r\n Range: bytes=0-\r\n\r\n", 400},
      {"no version", "GET " + path + "\r\nHost: " + host() + "\r\n\r\n", 400},
      {"POST", "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"PUT", "PUT " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\n\r\n", 405},
      {"a head past 8 KiB", "GET " + path + " HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p'), 431},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No "Connection: close" and the client's side left open: the relay
    // closes, not the client's patience.
    const std::string answer = ask(c.request);
    EXPECT_EQ(status_of(answer), c.status) << answer;
    if (c.status == 405) {
      EXPECT_NE(answer.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(seen_count(), 0u);
  // A new token for a label replaces its old one.
  const std::string again = relay_->add_token("main");
  EXPECT_EQ(status_of(ask(get(path))), 404);
  EXPECT_EQ(status_of(ask(get("/" + again + "/42?v=1"))), 200);
}

TEST_F(MediaRelayTest, TheHandlerRunsWhereTheShellSaysAndItsAnswerMayComeFromAnyThread) {
  relay_.reset();
  std::mutex m;
  std::deque<std::function<void()>> main_loop;
  MediaRelayOptions options;
  options.on_main = [&](std::function<void()> task) {
    std::lock_guard lock(m);
    main_loop.push_back(std::move(task));
  };
  start(std::move(options));
  hold_ = true;
  auto client = ask_beside(get("/" + token_ + "/42", "Range: bytes=2-5\r\n"));
  // Nothing reaches the handler but through the main loop.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(seen_count(), 0u);
  for (int i = 0; i < 2000; ++i) {
    std::function<void()> task;
    {
      std::lock_guard lock(m);
      if (!main_loop.empty()) {
        task = std::move(main_loop.front());
        main_loop.pop_front();
      }
    }
    if (task) {
      task();
      break;
    }
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(seen_count(), 1u);
  WorkerGroup later(threads_);
  later.start("test-later", [responder = take_held(), request = seen_[0].request]() mutable {
    std::this_thread::sleep_for(50ms);
    responder.answer(answer_for(request));
  });
  const std::string answer = client.get();
  later.wait();
  EXPECT_EQ(status_of(answer), 206) << answer;
  EXPECT_EQ(http_body(answer), "2345");
}

// The handler's responder dropped unanswered answers 500, as the scheme's does.
TEST_F(MediaRelayTest, ADroppedResponderStillAnswers) {
  hold_ = true;
  auto client = ask_beside(get("/" + token_ + "/42"));
  ASSERT_TRUE(wait_seen(1));
  { SchemeResponder dropped = take_held(); }
  EXPECT_EQ(status_of(client.get()), 500);
}

TEST_F(MediaRelayTest, AClientThatWentAwayDelaysNoOne) {
  hold_ = true;
  {
    RawClient gone(port_);
    ASSERT_TRUE(gone.send(get("/" + token_ + "/42")));
    ASSERT_TRUE(wait_seen(1));
  }
  take_held().answer({200, {}, "late"});
  hold_ = false;
  EXPECT_EQ(status_of(ask(get("/" + token_ + "/42"))), 200);
}

TEST_F(MediaRelayTest, AnAnswerAfterTheRelayWentIsDropped) {
  hold_ = true;
  auto client = ask_beside(get("/" + token_ + "/42"));
  ASSERT_TRUE(wait_seen(1));
  relay_.reset();
  EXPECT_EQ(status_of(client.get()), 0);  // the connection closes unanswered
  take_held().answer({200, {}, "late"});
}

// A head that does not come whole within its time is told so and closed,
// and holds nothing of anyone else's meanwhile.
TEST_F(MediaRelayTest, AHeadNotDoneInItsTimeIsToldLateAndClosed) {
  relay_.reset();
  MediaRelayOptions quick;
  quick.head_time = 300ms;
  start(std::move(quick));
  RawClient slow(port_);
  ASSERT_TRUE(slow.send("GET /" + token_ + "/42 HTTP/1.1\r\nHost: "));
  EXPECT_EQ(status_of(ask(get("/" + token_ + "/42"))), 200);
  const std::optional<std::string> told = slow.read_all();
  ASSERT_TRUE(told.has_value()) << "the relay kept the connection";
  EXPECT_EQ(status_of(*told), 408) << *told;
  EXPECT_EQ(seen_count(), 1u);
}

// Beyond its bound of unfinished heads the oldest gives way to a newcomer;
// a request sent whole with its connect is never pushed out.
TEST_F(MediaRelayTest, TheOldestUnfinishedHeadGivesWayToANewcomer) {
  relay_.reset();
  MediaRelayOptions small;
  small.max_unfinished = 8;
  start(std::move(small));
  std::vector<std::unique_ptr<RawClient>> heads;
  for (int i = 0; i < 8; ++i) {
    heads.push_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(heads.back()->send("G"));
  }
  std::this_thread::sleep_for(100ms);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(status_of(ask(get("/" + token_ + "/42"))), 200);
  auto newcomer = std::make_unique<RawClient>(port_);
  ASSERT_TRUE(newcomer->send("G"));
  const std::optional<std::string> oldest = heads.front()->read_all();
  ASSERT_TRUE(oldest.has_value()) << "the oldest head was kept";
  EXPECT_EQ(status_of(*oldest), 408) << *oldest;
}

// One token holds only its share of the slots in service: its next request
// waits for one of them, never told busy, and another web view's token is
// served meanwhile.
TEST_F(MediaRelayTest, OneTokenHoldsItsShareAndItsNextRequestWaits) {
  relay_.reset();
  MediaRelayOptions shares;
  shares.max_per_token = 2;
  start(std::move(shares));
  const std::string other = relay_->add_token("item-1");
  hold_ = true;
  std::vector<std::future<std::string>> mine;
  for (int i = 0; i < 3; ++i) mine.push_back(ask_beside(get("/" + token_ + "/42")));
  ASSERT_TRUE(wait_seen(2));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(seen_count(), 2u);
  auto theirs = ask_beside(get("/" + other + "/7"));
  ASSERT_TRUE(wait_seen(3));
  EXPECT_EQ(seen_.back().label, "item-1");
  take_held().answer({200, {}, "one"});
  take_held().answer({200, {}, "two"});
  ASSERT_TRUE(wait_seen(4));
  take_held().answer({200, {}, "three"});
  take_held().answer({200, {}, "four"});
  for (auto& f : mine) EXPECT_EQ(status_of(f.get()), 200);
  EXPECT_EQ(status_of(theirs.get()), 200);
}

// An answer larger than the socket takes at once is written as the player
// reads it, however slowly, and whole.
TEST_F(MediaRelayTest, ALargeAnswerReadSlowlyArrivesWhole) {
  relay_.emplace();
  MediaRelayOptions options;
  const std::string film(8 << 20, 'f');
  options.handler = [&film](std::string_view, SchemeRequest, SchemeResponder responder) {
    responder.answer({206, {{"content-type", "video/mp4"}}, film});
  };
  options.stall_time = 2s;
  auto port = relay_->start(std::move(options), threads_);
  ASSERT_TRUE(port);
  const std::string token = relay_->add_token("main");
  RawClient player(*port);
  ASSERT_TRUE(player.send("GET /" + token + "/1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(*port) + "\r\n\r\n"));
  std::string got;
  for (int i = 0; i < 8; ++i) {
    got += player.read_exactly(256 << 10);
    std::this_thread::sleep_for(100ms);
  }
  got += player.read_all().value_or("");
  EXPECT_EQ(http_body(got).size(), film.size());
}

}  // namespace
}  // namespace marlun::platform::shell
