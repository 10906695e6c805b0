// Another program of this computer floods the program's loopback doors
// with heads it never finishes, from processes of its own (so its
// descriptors are its own): first the media relay alone, then every door at
// once, then two other accounts' heads that come back at once, aimed at
// each door in turn. Meanwhile the paired extension asks for its status and saves a
// picture, a page plays a video through the relay, an agent sends its line
// to the AI bridge and a web view opens the outside tunnel; every one of
// them is answered within 2 s, the program's descriptors stay well under its
// limit, and each door answers again once the flood has gone. And each door
// goes on listening after its accept failed for want of descriptors. The
// doors are built as the program builds them, in one process whose limit of
// descriptors is the program's, scaled down so the floods stay small.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ai/bridge.hpp"
#include "collect/server.hpp"
#include "core/base/threads.hpp"
#include "platform/shell/media_relay.hpp"
#include "platform/shell/outside_tunnel.hpp"
#include "tests/ai/quick_bridge.hpp"
#include "tests/collect/extension_server.hpp"
#include "tests/collect/fake_host.hpp"
#include "tests/support/descriptor_filler.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/listen_queue.hpp"
#include "tests/support/raw_client.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The process's limit of descriptors for these runs: a quarter of the
// program's own (16,384), with floods of a quarter of the issue's size. The
// doors' bounds are shares of the limit, so what holds here holds there.
constexpr rlim_t kProgramLimit = 4096;

int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0; }

// The descriptors this process holds now; the limit when it could not even
// look (it had none left to do so).
std::size_t descriptors_held() {
  std::error_code ec;
  std::size_t n = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++n;
  return ec ? kProgramLimit : n;
}

// Where a holder runs: as this account (0), or as another, which a test
// running as root can make; on two cores of the machine's when they are
// named, as the flood it stands for came from two.
struct HolderPlace {
  std::uint32_t account = 0;
  std::string cores;  // for taskset -c; empty: anywhere
};

// One holder process: `heads` unfinished heads on `port` for `seconds`,
// from 127.0.0.1 or, `spread`, from addresses over 127/8.
class HolderProcess {
 public:
  HolderProcess(const std::filesystem::path& out, std::uint16_t port, std::size_t heads, int seconds,
                bool spread = false, const HolderPlace& place = {})
      : out_(out) {
    std::vector<std::string> args;
    if (!place.cores.empty()) args = {"/usr/bin/taskset", "-c", place.cores};
    if (place.account != 0)
      for (std::string a :
           {std::string("/usr/bin/setpriv"), "--reuid=" + std::to_string(place.account),
            "--regid=" + std::to_string(place.account), std::string("--clear-groups"), std::string("--")})
        args.push_back(std::move(a));
    for (std::string a :
         {std::string(MARLUN_DOOR_HOLDER), std::to_string(port), std::to_string(heads), std::to_string(seconds)})
      args.push_back(std::move(a));
    if (spread) args.emplace_back("spread");
    child_ = testing::spawn({.argv = std::move(args),
                             .out = testing::Stream::file(out),
                             .what = "the holder of " + std::to_string(heads) + " heads"});
  }
  HolderProcess(const HolderProcess&) = delete;
  HolderProcess& operator=(const HolderProcess&) = delete;

  bool wait_open() {
    for (int i = 0; child_.running() && i < 3000; ++i) {
      if (testing::read_file(out_).starts_with("open\n")) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Stops it; the connections it made.
  std::size_t end() {
    if (auto ended = child_.kill(SIGTERM); !ended) ADD_FAILURE() << ended.error();
    const std::string text = testing::read_file(out_);
    const std::size_t at = text.find("made ");
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + 5));
  }

 private:
  std::filesystem::path out_;
  testing::Child child_;
};

// The answers one rightful client got: in time, and all.
struct Tally {
  std::size_t asked = 0;
  std::size_t in_time = 0;   // answered rightly within 2 s
  std::size_t answered = 0;  // answered rightly at all (within the 5 s a call waits)
  std::string first_fault;
  void add(bool fine, Clock::duration took, const std::string& what) {
    ++asked;
    if (fine) ++answered;
    if (fine && took <= 2s) {
      ++in_time;
    } else if (first_fault.empty()) {
      first_fault =
          fmt::format("{} after {} ms", what, std::chrono::duration_cast<std::chrono::milliseconds>(took).count());
    }
  }
};

// A connection to 127.0.0.1:port made within `patience`, its receives bounded
// by it too; -1 when none was made in time.
int connect_within(std::uint16_t port, std::chrono::milliseconds patience) {
  const int fd = testing::begin_connect_loopback(port);
  if (fd < 0) return -1;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (::poll(&p, 1, static_cast<int>(patience.count())) != 1 ||
      ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  const timeval bound{static_cast<time_t>(patience.count() / 1000), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  return fd;
}

constexpr std::chrono::milliseconds kPatience{5000};

// One exchange on a connection of its own: the whole answer (or, with
// `head_only`, its head) and its time; a client gives up after 5 s.
std::pair<std::string, Clock::duration> ask_once(std::uint16_t port, const std::string& request,
                                                 bool head_only = false) {
  const auto t0 = Clock::now();
  std::string reply;
  const int fd = connect_within(port, kPatience);
  if (fd >= 0) {
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char piece[16384];
    while (!(head_only && reply.find("\r\n\r\n") != std::string::npos)) {
      const ssize_t n = ::recv(fd, piece, head_only ? 1 : sizeof piece, 0);
      if (n <= 0) break;
      reply.append(piece, static_cast<std::size_t>(n));
    }
    ::close(fd);
  }
  return {reply, Clock::now() - t0};
}

class DoorFloods : public ::testing::Test {
 protected:
  void SetUp() override {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit program = saved_;
    program.rlim_cur = std::min<rlim_t>(kProgramLimit, saved_.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &program);
    if (program.rlim_cur < kProgramLimit) GTEST_SKIP() << "this process may not open " << kProgramLimit;

    host_->save_into(dir_ / "downloads");
    auto collect = collect::start_collect_server(collect::extension_config(dir_), host_, threads_);
    ASSERT_TRUE(collect) << collect.error().text;
    collect_.emplace(std::move(*collect));

    auto bridge = ai::quick::start_quick_bridge(dir_ / "ai", threads_);
    ASSERT_TRUE(bridge) << bridge.error();
    bridge_ = std::move(bridge->handle);
    agent_token_ = bridge->token;

    relay_.emplace();
    platform::shell::MediaRelayOptions media;
    media.handler = [](std::string_view, platform::shell::SchemeRequest request,
                       platform::shell::SchemeResponder responder) {
      // A part of a film of 10 MB, as the media scheme answers a range.
      const bool ranged = request.header("range").has_value();
      responder.answer({ranged ? 206 : 200,
                        {{"content-type", "video/mp4"}, {"content-range", "bytes 0-65535/10000000"}},
                        std::string(65536, 'v')});
    };
    auto relay = relay_->start(std::move(media), threads_);
    ASSERT_TRUE(relay) << relay.error();
    relay_port_ = *relay;
    relay_token_ = relay_->add_token("main");

    tunnel_.emplace();
    platform::shell::OutsideTunnelSettings settings;
    settings.address_allowed = [](const sockaddr*) { return false; };
    auto tunnel = tunnel_->start(std::move(settings), threads_);
    ASSERT_TRUE(tunnel) << tunnel.error();
    tunnel_port_ = *tunnel;
  }

  void TearDown() override {
    tunnel_.reset();
    relay_.reset();
    bridge_.reset();
    collect_.reset();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }

  struct Flood {
    std::uint16_t port;
    std::size_t processes;
    std::size_t heads;  // each
    bool spread = false;
    HolderPlace place;
  };
  struct Figures {
    Tally status, save, video, agent, tunnel;
    std::size_t peak_descriptors = 0;
    std::size_t holder_connections = 0;
    // The first flooded door's listen queue, as each round found it.
    std::vector<std::uint32_t> queue;
    std::uint32_t queue_median() const {
      std::vector<std::uint32_t> sorted = queue;
      std::sort(sorted.begin(), sorted.end());
      return sorted.empty() ? 0 : sorted[sorted.size() / 2];
    }
  };

  // The rightful clients, every 250 ms for `seconds` while the floods hold.
  Figures run(const std::vector<Flood>& floods, int seconds) {
    Figures f;
    std::vector<std::unique_ptr<HolderProcess>> holders;
    for (std::size_t i = 0; i < floods.size(); ++i)
      for (std::size_t p = 0; p < floods[i].processes; ++p)
        holders.push_back(std::make_unique<HolderProcess>(dir_ / fmt::format("holder-{}-{}", i, p), floods[i].port,
                                                          floods[i].heads, seconds + 30, floods[i].spread,
                                                          floods[i].place));
    for (const auto& h : holders) EXPECT_TRUE(h->wait_open());
    std::this_thread::sleep_for(500ms);

    const std::string paired = fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n",
                                           collect_->port(), collect::kExtension, collect::kToken);
    const std::string status = fmt::format("GET /api/v1/status HTTP/1.1\r\n{}\r\n", paired);
    const std::string data = R"({"dataBase64":"iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw","mime":"image/png"})";
    const std::string save = fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                         paired, data.size(), data);
    const std::string video =
        fmt::format("GET /{}/42?v=1 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=0-\r\nConnection: close\r\n\r\n",
                    relay_token_, relay_port_);
    const std::string line = ai::quick::agent_line(agent_token_);
    const std::string connect = "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n";

    std::atomic<std::size_t> peak{0};
    WorkerGroup clients(threads_);
    clients.start("test-clients", [&] {
      const auto began = Clock::now();
      for (int i = 0; Clock::now() - began < std::chrono::seconds(seconds); ++i) {
        std::this_thread::sleep_until(began + i * 250ms);
        const auto [s, st] = ask_once(collect_->port(), i % 2 == 0 ? status : save);
        (i % 2 == 0 ? f.status : f.save).add(status_of(s) == 200, st, s.substr(0, s.find('\r')));
        const auto [v, vt] = ask_once(relay_port_, video);
        f.video.add(status_of(v) == 206 && v.size() > 65536, vt, v.substr(0, v.find('\r')));
        if (i % 4 == 0) {
          const auto [a, at] = ask_once(bridge_->port(), line);
          f.agent.add(a == ai::quick::kAgentAnswer, at, a);
          const auto [t, tt] = ask_once(tunnel_port_, connect, true);
          f.tunnel.add(status_of(t) == 407, tt, t.substr(0, t.find('\r')));
        }
        peak = std::max(peak.load(), descriptors_held());
        if (auto queued = testing::listen_queue(floods.front().port)) f.queue.push_back(*queued);
      }
    });
    clients.wait();
    f.peak_descriptors = peak;
    for (const auto& h : holders) f.holder_connections += h->end();
    return f;
  }

  // After a flood: each door answers again.
  void expect_every_door_answers() {
    std::this_thread::sleep_for(1s);
    std::vector<int> out;
    out.push_back(
        status_of(ask_once(collect_->port(),
                           fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", collect_->port()))
                      .first));
    out.push_back(ask_once(bridge_->port(), ai::quick::agent_line(agent_token_)).first == ai::quick::kAgentAnswer ? 200
                                                                                                                  : 0);
    out.push_back(status_of(ask_once(relay_port_, fmt::format("GET /{}/42 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n"
                                                              "Range: bytes=0-\r\n\r\n",
                                                              relay_token_, relay_port_))
                                .first));
    out.push_back(status_of(
        ask_once(tunnel_port_, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n", true).first));
    EXPECT_EQ(out, (std::vector<int>{200, 200, 206, 407})) << "collect, AI bridge, relay, tunnel";
  }

  static void print(const char* what, const Figures& f) {
    const auto line = [](const char* name, const Tally& t) {
      return fmt::format("{} {}/{}", name, t.in_time, t.asked);
    };
    std::printf(
        "[doors] %s: within 2 s: %s, %s, %s, %s, %s; peak descriptors %zu of %llu; %zu holder connections; "
        "listen queue median %u\n",
        what, line("status", f.status).c_str(), line("saves", f.save).c_str(), line("video ranges", f.video).c_str(),
        line("agent lines", f.agent).c_str(), line("tunnel", f.tunnel).c_str(), f.peak_descriptors,
        static_cast<unsigned long long>(kProgramLimit), f.holder_connections, f.queue_median());
  }

  static void expect_all_in_time(const Figures& f) {
    for (const Tally* t : {&f.status, &f.save, &f.video, &f.agent, &f.tunnel})
      EXPECT_EQ(t->in_time, t->asked) << t->first_fault;
  }
  // A flood of this account's own may delay its rightful clients, never
  // shut them out: every call answered, at most one of each kind past 2 s
  // (on a machine busy with other work, one connect the full queue dropped
  // and the system sent again a second later).
  static void expect_all_answered_nearly_all_in_time(const Figures& f) {
    for (const Tally* t : {&f.status, &f.save, &f.video, &f.agent, &f.tunnel}) {
      EXPECT_EQ(t->answered, t->asked) << t->first_fault;
      EXPECT_GE(t->in_time + 1, t->asked) << t->first_fault;
    }
  }

  rlimit saved_{};
  testing::TempDir dir_;
  Threads threads_;
  std::shared_ptr<testing::FakeCollectHost> host_ = std::make_shared<testing::FakeCollectHost>();
  std::optional<collect::CollectHandle> collect_;
  std::unique_ptr<ai::AiBridgeHandle> bridge_;
  std::string agent_token_;
  std::optional<platform::shell::MediaRelay> relay_;
  std::uint16_t relay_port_ = 0;
  std::string relay_token_;
  std::optional<platform::shell::OutsideTunnel> tunnel_;
  std::uint16_t tunnel_port_ = 0;
};

TEST_F(DoorFloods, TheRelayFloodedByAnotherProgramLeavesEveryRightfulClientItsAnswers) {
  const Figures f = run({{relay_port_, 2, 3000, false, {}}}, 10);
  print("relay flood (2 x 3,000 heads)", f);
  expect_all_answered_nearly_all_in_time(f);
  EXPECT_LT(f.peak_descriptors, kProgramLimit / 2);
  expect_every_door_answers();
}

TEST_F(DoorFloods, EveryDoorFloodedAtOnceLeavesEveryRightfulClientItsAnswers) {
  const Figures f = run({{relay_port_, 1, 1500, false, {}},
                         {collect_->port(), 1, 1500, false, {}},
                         {bridge_->port(), 1, 1500, false, {}},
                         {tunnel_port_, 1, 1500, false, {}}},
                        10);
  print("every door at once (1,500 heads each)", f);
  expect_all_in_time(f);
  EXPECT_LT(f.peak_descriptors, kProgramLimit * 3 / 4);
  expect_every_door_answers();
}

// The connects the system queues for one listener at most.
std::uint32_t system_queue() {
  std::uint32_t most = 4096;
  std::ifstream("/proc/sys/net/core/somaxconn") >> most;
  return most;
}

// The two cores a flood runs on: the last two this process may use, so that
// it takes what the issue's took and no more of a shared machine; none when
// there are too few to spare.
std::string two_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  if (cores.size() < 4) return {};
  return fmt::format("{},{}", cores[cores.size() - 2], cores.back());
}

// A flood whose heads come back at once, aimed at each door in turn: two
// other accounts (the test makes them as root, users 65534 and 65533; as
// anyone else the processes are this account's), two processes each of
// 2,250 heads on two cores, a quarter of the flood met on a desktop. Each
// connection sends one byte of a head and then nothing, a connect not done
// in 200 ms is closed and begun again at once, and each comes from an
// address of its own over 127/8. Another account's heads beyond its share
// are closed at their accept and push out none of this account's, and the
// accepts keep the listen queue short (its median under half of what the
// system queues; a full queue drops the rightful client's connect, to be
// sent again a second later): every rightful client of every door has its
// calls answered within 2 s, the process keeps most of its descriptors, and
// each door answers once the flood has gone.
TEST_F(DoorFloods, HeadsThatComeBackAtOnceFromOtherAccountsLeaveEachDoorsClientsTheirAnswers) {
  const bool root = ::geteuid() == 0;
  const std::string cores = two_cores();
  struct Door {
    const char* name;
    std::uint16_t port;
  };
  const Door doors[] = {{"collect door", collect_->port()},
                        {"AI bridge", bridge_->port()},
                        {"outside tunnel", tunnel_port_},
                        {"media relay", relay_port_}};
  for (const Door& door : doors) {
    SCOPED_TRACE(door.name);
    std::vector<Flood> floods;
    for (const std::uint32_t account : {65534u, 65533u})
      floods.push_back({door.port, 2, 2250, true, {root ? account : 0, cores}});
    const Figures f = run(floods, 8);
    print(fmt::format("{} flooded by {} (4 x 2,250 heads coming back at once)", door.name,
                      root ? "two other accounts" : "this account")
              .c_str(),
          f);
    expect_all_in_time(f);
    // The system queues this many connects at most; a full queue drops the
    // next, to be sent again only a second later.
    EXPECT_LT(f.queue_median(), system_queue() / 2) << "the accepts do not keep the listen queue short";
    EXPECT_LT(f.peak_descriptors, kProgramLimit / 2);
    expect_every_door_answers();
  }
}

// Each door after its accept failed for want of descriptors (another
// program took every one the process may open): it waits for one without
// spinning, answers the connections that waited once descriptors are given
// back, and goes on listening for the next.
TEST_F(DoorFloods, EachDoorListensOnAfterItsAcceptFailed) {
  struct Door {
    const char* name;
    std::uint16_t port;
    std::string request;
    std::function<bool(const std::string&)> fine;
  };
  const std::string range =
      fmt::format("GET /{}/42 HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=0-\r\n\r\n", relay_token_, relay_port_);
  const Door doors[] = {
      {"collect door", collect_->port(),
       fmt::format("GET /api/v1/ping HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", collect_->port()),
       [](const std::string& r) { return status_of(r) == 200; }},
      {"AI bridge", bridge_->port(), ai::quick::agent_line(agent_token_),
       [](const std::string& r) { return r == ai::quick::kAgentAnswer; }},
      {"media relay", relay_port_, range, [](const std::string& r) { return status_of(r) == 206; }},
      {"outside tunnel", tunnel_port_, "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n",
       [](const std::string& r) { return status_of(r) == 407; }},
  };
  testing::MadeEarly waited[std::size(doors)];
  {
    testing::DescriptorFiller filler;
    ASSERT_TRUE(filler.full());
    for (std::size_t i = 0; i < std::size(doors); ++i)
      ASSERT_TRUE(waited[i].send_to(doors[i].port, doors[i].request)) << doors[i].name;
    const auto cpu_before = testing::process_cpu();
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(testing::process_cpu() - cpu_before, 250ms) << "an accept spun";
    for (std::size_t i = 0; i < std::size(doors); ++i) EXPECT_FALSE(waited[i].heard()) << doors[i].name;
  }
  for (std::size_t i = 0; i < std::size(doors); ++i) {
    SCOPED_TRACE(doors[i].name);
    // The tunnel's challenge leaves the connection open for the answer to it.
    const std::string answer = doors[i].port == tunnel_port_ ? waited[i].read_head() : waited[i].read_all();
    EXPECT_TRUE(doors[i].fine(answer)) << answer;
    const auto [again, took] = ask_once(doors[i].port, doors[i].request, doors[i].port == tunnel_port_);
    EXPECT_TRUE(doors[i].fine(again)) << again;
  }
}

// The doors open before the program raises its limit of descriptors (the
// windowed shell starts the relay and the tunnel before set-up raises it):
// their bounds follow the limit as it is when connections come, not as it
// was when they opened. Opened at 1,024 (a desktop's soft limit, whose
// share would be 128), then raised to 16,384, each keeps 300 unfinished
// heads without pushing out one.
TEST(DoorBounds, FollowTheDescriptorLimitTheProgramRaisedAfterTheDoorsOpened) {
  rlimit saved{};
  ::getrlimit(RLIMIT_NOFILE, &saved);
  rlimit desktop = saved;
  desktop.rlim_cur = 1024;
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 16384) GTEST_SKIP() << "the hard limit is below 16,384";
  if (saved.rlim_cur < 1024 || ::setrlimit(RLIMIT_NOFILE, &desktop) != 0) GTEST_SKIP() << "no limit of 1,024 here";
  struct Restore {
    rlimit limit;
    ~Restore() { ::setrlimit(RLIMIT_NOFILE, &limit); }
  } restore{saved};
  testing::TempDir dir;
  Threads threads;
  auto host = std::make_shared<testing::FakeCollectHost>();
  auto collect = collect::start_collect_server(collect::extension_config(dir), host, threads);
  ASSERT_TRUE(collect) << collect.error().text;
  auto bridge = ai::quick::start_quick_bridge(dir / "ai", threads);
  ASSERT_TRUE(bridge) << bridge.error();
  platform::shell::MediaRelay relay;
  platform::shell::MediaRelayOptions media;
  media.handler = [](std::string_view, platform::shell::SchemeRequest, platform::shell::SchemeResponder r) {
    r.answer({404, {}, ""});
  };
  auto relay_port = relay.start(std::move(media), threads);
  ASSERT_TRUE(relay_port) << relay_port.error();
  platform::shell::OutsideTunnel tunnel;
  platform::shell::OutsideTunnelSettings settings;
  settings.address_allowed = [](const sockaddr*) { return false; };
  auto tunnel_port = tunnel.start(std::move(settings), threads);
  ASSERT_TRUE(tunnel_port) << tunnel_port.error();

  rlimit raised = saved;
  raised.rlim_cur = 16384;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  const std::pair<const char*, std::uint16_t> doors[] = {{"collect door", collect->port()},
                                                         {"AI bridge", bridge->handle->port()},
                                                         {"media relay", *relay_port},
                                                         {"outside tunnel", *tunnel_port}};
  for (const auto& [name, port] : doors) {
    SCOPED_TRACE(name);
    testing::DoorHolder holder(threads, port, {testing::http_holders::stalled(300)});
    ASSERT_TRUE(holder.wait_all_open());
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(holder.closed_by_server(), 0u) << "heads pushed out under a bound of the limit the door opened with";
  }
}

}  // namespace
}  // namespace marlun
