// The collect server under abuse from this computer: malformed heads, bodies
// past their bounds, a thousand sockets, slow and silent clients, floods of
// bad tokens and a pairing brute force. Meanwhile a paired client polls
// /api/v1/status: it must keep being served (at worst told "busy" while
// every slot is taken), its rate and p99 are reported against a quiet run,
// and the server's descriptors come back to where they were.
#include <dirent.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/json/value.hpp"
#include "tests/collect/askers.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::collect {
namespace abuse {

using Clock = std::chrono::steady_clock;

int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0; }

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

struct Server {
  testing::TempDir dir;
  Threads threads;
  std::shared_ptr<testing::FakeCollectHost> host = std::make_shared<testing::FakeCollectHost>();
  std::optional<CollectHandle> handle;

  explicit Server(PairingWorld world = {}) {
    const CollectConfig config = extension_config(dir);
    CollectTimings timings;
    // Short, so slow clients run out within the test.
    timings.head_time = std::chrono::milliseconds(1'500);
    auto started = start_collect_server(config, host, threads, std::move(world), timings);
    EXPECT_TRUE(started) << started.error().text;
    if (started) handle.emplace(std::move(*started));
  }
  std::uint16_t port() const { return handle->port(); }
  std::string get(std::string_view path, std::string_view token) const {
    return fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n\r\n", path, port(),
                       token);
  }
  std::string post(std::string_view path, std::string_view token, std::string_view body,
                   std::string_view extra = "") const {
    return fmt::format("POST {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\n{}{}Content-Length: {}\r\n\r\n{}", path,
                       port(), kExtension, token.empty() ? "" : fmt::format("Authorization: Bearer {}\r\n", token),
                       extra, body.size(), body);
  }
};

// A paired client asking for the status again and again on a worker thread.
class Poller {
 public:
  struct Figures {
    std::size_t requests = 0;
    double per_second = 0;
    double p99_ms = 0;
    std::map<int, std::size_t> failures;  // status (0: no answer) → count
  };

  explicit Poller(Server& s) : s_(s), group_(s.threads) {}
  ~Poller() { stop(); }
  void start() {
    running_ = true;
    started_ = Clock::now();
    group_.start("test-poller", [this] {
      const std::string request = s_.get("/api/v1/status", kToken);
      while (running_) {
        const auto t0 = Clock::now();
        const int status = status_of(testing::exchange(s_.port(), request).value_or(""));
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        std::lock_guard lock(mutex_);
        latencies_.push_back(ms);
        if (status != 200) ++failures_[status];
      }
    });
  }
  Figures stop() {
    if (running_.exchange(false)) group_.wait();
    std::lock_guard lock(mutex_);
    Figures f;
    f.requests = latencies_.size();
    f.failures = failures_;
    const double secs = std::chrono::duration<double>(Clock::now() - started_).count();
    f.per_second = secs > 0 ? static_cast<double>(f.requests) / secs : 0;
    if (!latencies_.empty()) {
      std::vector<double> sorted = latencies_;
      std::sort(sorted.begin(), sorted.end());
      f.p99_ms = sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    }
    return f;
  }

 private:
  Server& s_;
  WorkerGroup group_;
  std::atomic<bool> running_{false};
  Clock::time_point started_;
  std::mutex mutex_;
  std::vector<double> latencies_;
  std::map<int, std::size_t> failures_;
};

Poller::Figures quiet_figures(Server& s) {
  Poller p(s);
  p.start();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  return p.stop();
}

// Reports the poller's figures beside the quiet run's and checks that it was
// served throughout: no failure but "busy" (503) while the slots were full.
void judge_poller(std::string_view what, const Poller::Figures& quiet, const Poller::Figures& loaded) {
  std::printf("[abuse] %-28s status poll: %7.0f req/s (quiet %7.0f), p99 %7.2f ms (quiet %6.2f ms), %zu requests\n",
              std::string(what).c_str(), loaded.per_second, quiet.per_second, loaded.p99_ms, quiet.p99_ms,
              loaded.requests);
  EXPECT_GT(loaded.requests, 0u) << what;
  for (const auto& [status, count] : loaded.failures) EXPECT_EQ(status, 503) << what << ": " << count << " answers";
  EXPECT_TRUE(quiet.failures.empty()) << what;
}

TEST(CollectAbuse, MalformedHeadsAndOversizedBodiesAreRefusedAndTheServerGoesOn) {
  Server s;
  const std::size_t fds_before = open_descriptors();
  const Poller::Figures quiet = quiet_figures(s);
  Poller poller(s);
  poller.start();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", s.port());
  std::string many_headers;
  for (int i = 0; i < 10'000; ++i) many_headers += fmt::format("X-H{}: v\r\n", i);
  struct Case {
    std::string name;
    std::string bytes;
    bool close_write;  // the client ends its side after sending
    int status;
  };
  const std::vector<Case> cases = {
      {"NUL in the request line", std::string("GET /api/v1/pi\0ng HTTP/1.1\r\n", 28) + host + "\r\n", false, 401},
      {"NUL in a header", std::string("GET /api/v1/ping HTTP/1.1\r\nX: a\0b\r\n", 35) + host + "\r\n", false, 200},
      {"not UTF-8", "GET /api/v1/ping HTTP/1.1\r\nX: \xC3\x28\r\n" + host + "\r\n", false, 400},
      {"bare line feeds", "GET /api/v1/ping HTTP/1.1\n" + host.substr(0, host.size() - 2) + "\n\n", false, 408},
      {"10,000 headers", "GET /api/v1/ping HTTP/1.1\r\n" + host + many_headers + "\r\n", false, 431},
      {"head of 16 KiB + 1", "GET /api/v1/ping HTTP/1.1\r\nX: " + std::string(16 * 1024 + 1 - 30, 'a'), false, 431},
      {"no request line", "\r\n\r\n", false, 400},
      {"body of 64 MiB + 1",
       fmt::format("POST /api/v1/items/add-from-urls HTTP/1.1\r\n{}Authorization: Bearer "
                   "{}\r\nContent-Length: {}\r\n\r\n",
                   host, kToken, 64 * 1024 * 1024 + 1),
       false, 413},
      {"token-free body of 16 KiB + 1",
       fmt::format("POST /api/v1/pair HTTP/1.1\r\n{}Origin: {}\r\nContent-Length: {}\r\n\r\n", host, kExtension,
                   16 * 1024 + 1),
       false, 413},
  };
  for (const Case& c : cases) {
    testing::RawClient client(s.port());
    // A refusal may come, and the connection close, before all is sent.
    client.send(c.bytes);
    if (c.close_write) client.shut_write();
    EXPECT_EQ(status_of(client.read_all().value_or("")), c.status) << c.name;
  }
  judge_poller("malformed heads and bodies", quiet, poller.stop());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(open_descriptors(), fds_before + 2);
}

TEST(CollectAbuse, AThousandSocketsAndSlowSilentClientsHoldOnlyTheirOwnSlots) {
  Server s;
  const std::size_t fds_before = open_descriptors();
  const Poller::Figures quiet = quiet_figures(s);
  Poller poller(s);
  poller.start();
  std::map<int, std::size_t> answers;  // of the abusers
  {
    // A thousand at once, silent: they take no slot in service, and each is
    // kept until its own time runs out.
    std::vector<std::unique_ptr<testing::RawClient>> sockets;
    for (int i = 0; i < 1000; ++i) sockets.push_back(std::make_unique<testing::RawClient>(s.port()));
    for (auto& c : sockets) ++answers[status_of(c->read_all().value_or(""))];
  }
  {
    // 200 clients sending one byte a second, and one that never reads its answer.
    testing::RawClient deaf(s.port());
    ASSERT_TRUE(deaf.send(s.get("/api/v1/status", kToken)));
    const std::string head = s.get("/api/v1/ping", "x");
    std::vector<std::unique_ptr<testing::RawClient>> slow;
    for (int i = 0; i < 200; ++i) slow.push_back(std::make_unique<testing::RawClient>(s.port()));
    for (std::size_t k = 0; k < 3; ++k) {
      for (auto& c : slow) c->send(head.substr(k, 1));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    for (auto& c : slow) ++answers[status_of(c->read_all().value_or(""))];
  }
  judge_poller("1,000 sockets, 200 slow", quiet, poller.stop());
  // Every abuser was told it took too long: none was let through or found the server busy.
  for (const auto& [status, count] : answers) EXPECT_EQ(status, 408) << " x" << count;
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("[abuse] peak RSS %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(open_descriptors(), fds_before + 2);
}

TEST(CollectAbuse, TenThousandBadTokensAndAPairingBruteForceGetNothing) {
  Server s;
  const std::size_t fds_before = open_descriptors();
  const Poller::Figures quiet = quiet_figures(s);
  Poller poller(s);
  poller.start();
  std::atomic<std::size_t> refused{0}, other{0};
  {
    WorkerGroup clients(s.threads);
    for (int w = 0; w < 4; ++w)
      clients.start("test-bad-tokens", [&, w] {
        for (int i = 0; i < 2'500; ++i) {
          const std::string token = fmt::format("guess-{}-{}", w, i);
          const int status =
              status_of(testing::exchange(s.port(), s.post("/api/v1/items/add-from-urls", token, R"({"items":[]})"))
                            .value_or(""));
          ++(status == 401 ? refused : other);
        }
      });
    clients.wait();
  }
  EXPECT_EQ(refused.load(), 10'000u);
  EXPECT_EQ(other.load(), 0u);

  // Guessing the code: five wrong guesses end the pairing; every later guess
  // finds none, and three such endings lock this program out of pairing.
  std::map<int, std::size_t> confirms;
  for (int round = 0; round < 3; ++round) {
    const auto started = json::parse_value([&] {
      const std::string raw =
          testing::exchange(s.port(), s.post("/api/v1/pair", "", R"({"clientName":"x"})")).value_or("");
      return raw.substr(std::min(raw.size(), raw.find("\r\n\r\n") + 4));
    }());
    ASSERT_TRUE(started && started->find("pairingId")) << round;
    const std::string code = s.host->shown_codes().back().code;
    for (int guess = 0; guess < 200; ++guess) {
      std::string g = fmt::format("{:06}", (guess * 7919 + round) % 1'000'000);
      if (g == code) g = fmt::format("{:06}", (std::stoi(code) + 1) % 1'000'000);
      const std::string body =
          json::to_text(json::Value::object({{"pairingId", *started->find("pairingId")}, {"code", json::Value(g)}}));
      ++confirms[status_of(testing::exchange(s.port(), s.post("/api/v1/pair/confirm", "", body)).value_or(""))];
    }
  }
  EXPECT_EQ(confirms[200], 0u);
  EXPECT_EQ(confirms[403], 15u);
  EXPECT_EQ(confirms[404], 3u * 195u);
  const std::string fourth = testing::exchange(s.port(), s.post("/api/v1/pair", "", "{}")).value_or("");
  EXPECT_EQ(status_of(fourth), 429) << fourth;
  EXPECT_TRUE(testing::http_body(fourth).starts_with(R"({"error":"too many failed pairings, try again in )")) << fourth;
  EXPECT_EQ(s.handle->server()->tokens.entries().size(), 1u);
  judge_poller("bad tokens, pairing guesses", quiet, poller.stop());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(open_descriptors(), fds_before + 2);
}

// The pairing clock of a server, moved by the test; the timers the server
// sets run on the test's thread as the loop would.
struct PairingClock {
  std::mutex mutex;
  SteadyTime now{std::chrono::hours(1)};
  std::vector<std::pair<SteadyTime, std::function<void()>>> timers;

  PairingWorld world() {
    PairingWorld w;
    w.now = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    w.after = [this](std::chrono::milliseconds delay, std::function<void()> body) {
      std::lock_guard lock(mutex);
      timers.emplace_back(now + delay, std::move(body));
    };
    return w;
  }
  void pass(std::chrono::milliseconds d) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(mutex);
      now += d;
      for (auto it = timers.begin(); it != timers.end();)
        if (it->first <= now) {
          due.push_back(std::move(it->second));
          it = timers.erase(it);
        } else {
          ++it;
        }
    }
    for (auto& body : due) body();
  }
  SteadyTime read() {
    std::lock_guard lock(mutex);
    return now;
  }
};

// Which program each connection comes from, as the server is told: every
// test client is this process, so the test names them by their ports.
struct Programs {
  std::mutex mutex;
  std::map<std::uint16_t, platform::PeerProgram> by_port;

  void install(PairingWorld& w) {
    w.program_of = [this](std::uint32_t, std::uint16_t port) {
      std::lock_guard lock(mutex);
      auto it = by_port.find(port);
      return it == by_port.end() ? own_program(kBrowser) : it->second;
    };
  }
  std::pair<int, std::string> post(const Server& s, std::string_view program, std::string_view path,
                                   const std::string& body) {
    return post(s, own_program(program), path, body);
  }
  std::pair<int, std::string> post(const Server& s, const platform::PeerProgram& program, std::string_view path,
                                   const std::string& body) {
    testing::RawClient c(s.port());
    {
      std::lock_guard lock(mutex);
      by_port[c.local_port()] = program;
    }
    if (!c.connected() || !c.send(s.post(path, "", body))) return {0, ""};
    const std::string raw = c.read_all().value_or("");
    return {status_of(raw), testing::http_body(raw)};
  }
};

// A pairing server on a moved clock, told programs by the test.
struct PairingServer {
  PairingClock clock;
  Programs programs;
  Server s{[this] {
    PairingWorld w = clock.world();
    programs.install(w);
    return w;
  }()};

  std::pair<int, std::string> post(std::string_view program, std::string_view path, const std::string& body) {
    return programs.post(s, program, path, body);
  }
  std::pair<int, std::string> post(const platform::PeerProgram& program, std::string_view path,
                                   const std::string& body) {
    return programs.post(s, program, path, body);
  }
  std::optional<testing::FakeCollectHost::Shown> prompt() { return s.host->prompt(); }
};

std::string confirm_body(std::string_view id, std::string_view code) {
  return json::to_text(json::Value::object({{"pairingId", json::Value(id)}, {"code", json::Value(code)}}));
}

std::string pairing_id(const std::string& body) {
  auto v = json::parse_value(body);
  const json::Value* id = v ? v->find("pairingId") : nullptr;
  return id ? id->as_string() : std::string();
}

// A forger on its own thread, asking to pair in the extension's name as
// `round` says, over and over until the test ends.
class Forger {
 public:
  using Round = std::function<std::vector<int>(PairingServer&)>;
  Forger(PairingServer& p, Round round) : group_(p.s.threads) {
    group_.start("test-forger", [this, &p, round = std::move(round)] {
      while (!stop_) {
        // A mutex is not fair: a forger that takes its turn again at once
        // could keep the test from ever moving the clock.
        while (wanted_.load() > 0 && !stop_) std::this_thread::yield();
        std::vector<int> got;
        {
          std::lock_guard turn(turn_);
          got = round(p);
        }
        // Not its time yet: the test's clock may move meanwhile.
        if (got.empty()) std::this_thread::sleep_for(std::chrono::microseconds(200));
        std::lock_guard lock(mutex_);
        for (int g : got) ++answers_[g];
        ++rounds_;
      }
    });
  }
  ~Forger() { stop(); }
  void stop() {
    if (!stop_.exchange(true)) group_.wait();
  }
  // The clock moves between the forger's rounds, not inside one.
  void between_rounds(const std::function<void()>& body) {
    wanted_.fetch_add(1);
    std::lock_guard turn(turn_);
    wanted_.fetch_sub(1);
    body();
  }
  bool wait_rounds(int n) {
    for (int i = 0; i < 4000; ++i) {
      {
        std::lock_guard lock(mutex_);
        if (rounds_ >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::map<int, int> answers() {
    std::lock_guard lock(mutex_);
    return answers_;
  }
  void forget_answers() {
    std::lock_guard lock(mutex_);
    answers_.clear();
  }

 private:
  WorkerGroup group_;
  std::atomic<bool> stop_{false};
  std::atomic<int> wanted_{0};
  std::mutex turn_;
  std::mutex mutex_;
  std::map<int, int> answers_;
  int rounds_ = 0;
};

// The clock moves between the rounds of all of them.
void between_rounds(const std::vector<Forger*>& forgers, const std::function<void()>& body) {
  if (forgers.empty()) {
    body();
    return;
  }
  std::function<void()> nested = body;
  for (Forger* f : forgers) nested = [f, inner = std::move(nested)] { f->between_rounds(inner); };
  nested();
}

// The extension presses Connect, the user waits for its code on the prompt
// while the clock moves between the forgers' rounds, reads it and types it
// five seconds later: whether it paired.
bool extension_pairs(PairingServer& p, std::vector<Forger*> forgers) {
  const auto [status, started] = p.post(kBrowser, "/api/v1/pair", R"({"clientName":"Chrome"})");
  EXPECT_EQ(status, 200) << started;
  const SteadyTime pressed = p.clock.read();
  const auto step = [&] { between_rounds(forgers, [&] { p.clock.pass(std::chrono::milliseconds(100)); }); };
  while ((!p.prompt() || p.prompt()->asker.path != kBrowser) && p.clock.read() - pressed < std::chrono::seconds(30))
    step();
  if (!p.prompt() || p.prompt()->asker.path != kBrowser) return false;
  const std::string read = p.prompt()->code;
  for (const SteadyTime shown = p.clock.read(); p.clock.read() - shown < std::chrono::seconds(5);) step();
  const auto [done_status, done] = p.post(kBrowser, "/api/v1/pair/confirm", confirm_body(pairing_id(started), read));
  EXPECT_EQ(done_status, 200) << done;
  return done_status == 200;
}

// What the wire adds to the pairing's own tests: each request is told apart
// by the connection it came on, while a forger on its own thread sends the
// extension's Origin, asks to pair and sends five wrong codes, over and over,
// before and while the extension pairs. The extension pairs with the code the
// user reads off the prompt; the forger's failures lock out the forger alone,
// and it gets nothing.
TEST(CollectAbuse, AForgerInALoopDoesNotKeepTheExtensionFromPairing) {
  PairingServer p;
  Forger forger(p, [](PairingServer& p) {
    const auto [status, body] = p.post(kForger, "/api/v1/pair", R"({"clientName":"Chrome"})");
    std::vector<int> got{status};
    if (const std::string id = pairing_id(body); !id.empty())
      for (int k = 0; k < 5; ++k)
        got.push_back(p.post(kForger, "/api/v1/pair/confirm", confirm_body(id, "999999")).first);
    return got;
  });
  ASSERT_TRUE(forger.wait_rounds(10));
  forger.forget_answers();
  EXPECT_TRUE(extension_pairs(p, {&forger}));
  forger.stop();
  // The paired client of the fixture, and the extension: nothing for the forger.
  EXPECT_EQ(p.s.handle->server()->tokens.entries().size(), 2u);
  std::map<int, int> answers = forger.answers();
  EXPECT_GT(answers[429], 0);
  EXPECT_EQ(answers[200] + answers[403], 0);
}

// Two other accounts at it in loops of their own, one asking quietly and
// one with five wrong codes for each id, while the user presses Connect and
// does not type the code: it expires, and the browser has failed lately.
// The other accounts' codes count in a budget of their own, so the
// browser's next press still has its code on the prompt and pairs.
TEST(CollectAbuse, OtherAccountsDoNotHoldThePairingBudgetOnceTheBrowsersCodeExpired) {
  PairingServer p;
  Forger quiet(p, [](PairingServer& p) {
    return std::vector<int>{p.post(other_account(4321), "/api/v1/pair", R"({"clientName":"Chrome"})").first};
  });
  Forger guessing(p, [](PairingServer& p) {
    const auto [status, body] = p.post(other_account(4322), "/api/v1/pair", R"({"clientName":"Chrome"})");
    std::vector<int> got{status};
    if (const std::string id = pairing_id(body); !id.empty())
      for (int k = 0; k < 5; ++k)
        got.push_back(1000 + p.post(other_account(4322), "/api/v1/pair/confirm", confirm_body(id, "999999")).first);
    return got;
  });
  ASSERT_TRUE(quiet.wait_rounds(10) && guessing.wait_rounds(10));
  const std::vector<Forger*> forgers{&quiet, &guessing};
  const auto [status, started] = p.post(kBrowser, "/api/v1/pair", R"({"clientName":"Chrome"})");
  ASSERT_EQ(status, 200) << started;
  // Not typed: 125 s in steps between the other accounts' rounds.
  for (int i = 0; i < 1250; ++i) between_rounds(forgers, [&] { p.clock.pass(std::chrono::milliseconds(100)); });
  EXPECT_TRUE(extension_pairs(p, forgers));
  quiet.stop();
  guessing.stop();
  // The paired client of the fixture, and the extension: nothing for the others.
  EXPECT_EQ(p.s.handle->server()->tokens.entries().size(), 2u);
  // Its confirms (counted from 1000) were compared and refused, never paired.
  EXPECT_EQ(guessing.answers()[1200], 0);
  EXPECT_GT(guessing.answers()[1403], 0);
}

}  // namespace abuse
}  // namespace marlun::collect
