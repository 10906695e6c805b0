#include "platform/shell/media_relay.hpp"

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/threads.hpp"
#include "tests/support/loopback_listener.hpp"
#include "tests/support/other_thread.hpp"
#include "tests/support/raw_client.hpp"

namespace marlun::platform::shell {
namespace {

using namespace std::chrono_literals;
using marlun::testing::http_body;

struct Seen {
  std::string label;
  SchemeRequest request;
};

// The whole answer to one request; the relay closes after it.
std::string exchange(std::uint16_t port, std::string request) {
  const int fd = testing::connect_loopback(port);
  if (fd < 0) return "no connection";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // An answer whose length promises more than it sends must fail the test, not hang it.
  const timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) out.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

int status_of(const std::string& answer) {
  return answer.starts_with("HTTP/1.1 ") && answer.size() >= 12 ? std::stoi(answer.substr(9, 3)) : 0;
}

class MediaRelayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    relay_.emplace();
    auto port = relay_->start([this](std::string_view label, SchemeRequest request, SchemeResponder responder) {
      std::lock_guard lock(mutex_);
      seen_.push_back({std::string(label), std::move(request)});
      if (hold_)
        held_.push_back(std::move(responder));
      else
        responder.answer(answer_for(seen_.back().request));
    });
    ASSERT_TRUE(port.has_value()) << port.error();
    port_ = *port;
    token_ = relay_->add_token("main");
  }

  void TearDown() override {
    relay_.reset();
    for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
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

  // Runs the main loop until the client is done (a guard, not a measure).
  template <class T>
  T pump(std::future<T> done) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (done.wait_for(0ms) != std::future_status::ready && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    return done.get();
  }

  void pump_until(const std::function<bool()>& cond) {
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!cond() && std::chrono::steady_clock::now() < give_up) {
      g_main_context_iteration(context_, FALSE);
      std::this_thread::sleep_for(1ms);
    }
  }

  std::string ask(std::string request) {
    return pump(marlun::testing::run_beside(threads_,
                                            [this, request = std::move(request)] { return exchange(port_, request); }));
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

  GMainContext* context_ = nullptr;
  std::optional<MediaRelay> relay_;
  std::uint16_t port_ = 0;
  std::string token_;
  std::mutex mutex_;
  std::vector<Seen> seen_;
  bool hold_ = false;
  std::vector<SchemeResponder> held_;
  Threads threads_;
};

TEST_F(MediaRelayTest, ARangeGoesThroughTheHandlerAsTheMediaScheme) {
  ASSERT_EQ(token_.size(), 32u);
  const std::string answer =
      ask(get("/" + token_ + "/42?v=7&l=a%2Fb", "Range: bytes=2-5\r\nCookie: c=1\r\nOrigin: http://evil.test\r\n"));
  EXPECT_EQ(status_of(answer), 206) << answer;
  EXPECT_NE(answer.find("Content-Range: bytes 2-5/10"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Content-Length: 4"), std::string::npos) << answer;
  EXPECT_NE(answer.find("Connection: close"), std::string::npos) << answer;
  EXPECT_EQ(http_body(answer), "2345");
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].label, "main");
  EXPECT_EQ(seen_[0].request.uri, "media://localhost/42?v=7&l=a%2Fb");
  EXPECT_EQ(seen_[0].request.method, "GET");
  // Only the range reaches the handler: no cookie, no foreign origin.
  ASSERT_EQ(seen_[0].request.headers.size(), 1u);
  EXPECT_EQ(seen_[0].request.headers[0].first, "range");
}

// The handler decides about ranges: an answer it gives whole stays whole,
// and one it cut is not cut again (the server's own range handling gave a
// multipart body, or a range of -1, under the handler's length).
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

TEST_F(MediaRelayTest, RefusesWhatDoesNotComeWithALiveTokenGetAndItsOwnHost) {
  const std::string other = MediaRelay().add_token("main");  // not listening: no token
  EXPECT_EQ(other, "");
  const std::string side = relay_->add_token("side");
  relay_->drop("side");
  const std::string path = "/" + token_ + "/42?v=1&l=k";
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"unknown token", get("/0123456789abcdef0123456789abcdef/42?v=1"), 404},
      {"dropped token", get("/" + side + "/42?v=1"), 404},
      {"upper-case token", get("/" + std::string(token_.size(), 'A') + "/42"), 404},
      {"no id", get("/" + token_ + "/"), 404},
      {"two segments", get("/" + token_ + "/42/43"), 404},
      {"token alone", get("/" + token_), 404},
      {"other host",
       "GET " + path + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\nConnection: close\r\n\r\n", 421},
      {"rebound name", "GET " + path + " HTTP/1.1\r\nHost: evil.test\r\nConnection: close\r\n\r\n", 421},
      {"POST", "POST " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       405},
      {"PUT", "PUT " + path + " HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n",
       405},
  };
  for (const auto& c : cases) EXPECT_EQ(status_of(ask(c.request)), c.status) << c.what;
  EXPECT_EQ(seen_count(), 0u);
  // A new token for a label replaces its old one.
  const std::string again = relay_->add_token("main");
  EXPECT_EQ(status_of(ask(get(path))), 404);
  EXPECT_EQ(status_of(ask(get("/" + again + "/42?v=1"))), 200);
}

TEST_F(MediaRelayTest, AnAnswerFromAnotherThreadLaterStillArrives) {
  hold_ = true;
  Threads threads;
  auto client = marlun::testing::run_beside(
      threads,
      [this, request = get("/" + token_ + "/42", "Range: bytes=2-5\r\n")] { return exchange(port_, request); });
  pump_until([&] { return seen_count() == 1; });
  ASSERT_EQ(seen_count(), 1u);
  WorkerGroup later(threads);
  later.start("test-later", [responder = std::move(held_[0]), request = seen_[0].request]() mutable {
    std::this_thread::sleep_for(50ms);
    responder.answer(answer_for(request));
  });
  const std::string answer = pump(std::move(client));
  later.wait();
  EXPECT_EQ(status_of(answer), 206) << answer;
  EXPECT_EQ(http_body(answer), "2345");
}

TEST_F(MediaRelayTest, AClientThatWentAwayIsNotAnswered) {
  hold_ = true;
  const int fd = testing::connect_loopback(port_);
  ASSERT_GE(fd, 0);
  const std::string request = get("/" + token_ + "/42");
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  pump_until([&] { return seen_count() == 1; });
  ASSERT_EQ(seen_count(), 1u);
  ::close(fd);
  for (int i = 0; i < 50; ++i) {
    g_main_context_iteration(context_, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  marlun::testing::on_other_thread(threads_, [responder = std::move(held_[0])]() mutable {
    responder.answer({200, {}, "late"});
  });
  for (int i = 0; i < 50; ++i) g_main_context_iteration(context_, FALSE);
  // The relay goes on serving others.
  hold_ = false;
  EXPECT_EQ(status_of(ask(get("/" + token_ + "/42"))), 200);
}

TEST_F(MediaRelayTest, AnAnswerAfterTheRelayWentIsDropped) {
  hold_ = true;
  Threads threads;
  auto client = marlun::testing::run_beside(
      threads, [this, request = get("/" + token_ + "/42")] { return exchange(port_, request); });
  pump_until([&] { return seen_count() == 1; });
  ASSERT_EQ(seen_count(), 1u);
  relay_.reset();
  const std::string answer = pump(std::move(client));  // the connection closes unanswered
  EXPECT_EQ(status_of(answer), 0) << answer;
  marlun::testing::on_other_thread(threads_, [responder = std::move(held_[0])]() mutable {
    responder.answer({200, {}, "late"});
  });
  for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
}

}  // namespace
}  // namespace marlun::platform::shell
