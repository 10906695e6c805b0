// bench-door-floods: the program's loopback doors under the flood met on a
// desktop, run by hand: two other accounts (users 65534 and 65533, made
// through setpriv when run as root; this account's otherwise), four
// processes of 9,000 connections each on two cores, each connection sending
// one byte of a head and then nothing, a connect not done in 200 ms closed
// and begun again at once, from addresses spread over 127/8. Aimed at one
// door at a time while its rightful client calls every 250 ms:
//   - the collect door and the AI bridge of the headless program
//     (marlun-invoke, started here with a paired extension's token): the
//     extension's status and saves, an agent's line;
//   - the media relay and the outside tunnel of the windowed program, whose
//     places bench/door-floods/window.mjs finds (bench-door-floods-window
//     starts it under Xvfb and runs this with --window FILE): the window's
//     video range requests, a web view's CONNECT (its challenge).
// For each door, without and with the flood: the calls answered within 2 s
// and within 5 s, connects over 1 s and their times, the answer after the
// connect, the listen queue (the listener's Recv-Q, as ss -ltn shows it),
// and the load of the door's I/O thread and of its accept threads.
//
//   bench-door-floods [--doors collect,bridge] [--seconds 30] [--quarter] [--program-dir DIR]
//                     [--window FILE] [--no-flood-first 0|1]
// The last line is "ratio: R", R = the flooded doors' calls answered within
// 2 s over those asked (1 is every one).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ai/bridge.hpp"
#include "collect/auth.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "core/base/whole_file.hpp"
#include "core/json/value.hpp"
#include "platform/os/open_files.hpp"
#include "tests/support/door_holder.hpp"
#include "tests/support/listen_queue.hpp"
#include "tests/support/spawn.hpp"

namespace fs = std::filesystem;
using namespace marlun;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kExtensionOrigin = "chrome-extension://mfbnkpiceigdkhhoajelcpdlnfonhbkc";
constexpr std::string_view kToken = "bench-door-floods-token-0123456789";
constexpr std::chrono::milliseconds kEvery{250};
constexpr std::chrono::milliseconds kPatience{5000};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string read_text(const fs::path& p) { return file_contents(p).value_or(std::string()); }

// ---- the holder: this program again, in a process of its own ----

// Asked to end (SIGTERM): it still says how many it made.
std::atomic<bool> holder_ending{false};
void on_holder_term(int) { holder_ending = true; }

int hold(std::uint16_t port, std::size_t n, int seconds, bool spread) {
  ::signal(SIGTERM, on_holder_term);
  platform::raise_open_file_limit(n + 256);
  Threads threads;
  testing::DoorHolder holder(threads, port,
                             {spread ? testing::http_holders::pressing_spread(n) : testing::http_holders::pressing(n)});
  holder.wait_all_open(std::chrono::seconds(2));
  std::fputs("open\n", stdout);
  std::fflush(stdout);
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (!holder_ending && Clock::now() < end && ::getppid() != 1) std::this_thread::sleep_for(20ms);
  holder.stop();
  std::fprintf(stdout, "made %zu\n", holder.made());
  return 0;
}

// Ends a child: asked first, killed when it does not end within a few seconds.
void end_process(testing::Child& child) {
  if (!child.started()) return;
  if (auto ended = child.kill(SIGTERM, 3s); !ended)
    std::fprintf(stderr, "bench-door-floods: %s\n", ended.error().c_str());
}

// One holder process of the flood.
struct Holder {
  testing::Child child;
  fs::path out;
};

// ---- what the door's client sees ----

struct Call {
  bool answered = false;
  Clock::duration connect{};
  Clock::duration answer{};  // after the connect
  Clock::duration whole{};
};

int begin_connect(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 && errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One exchange on a connection of its own, the client giving up after 5 s;
// `fine` judges what came (the whole answer, or with `head_only` its head).
Call ask(std::uint16_t port, const std::string& request, bool head_only, bool (*fine)(const std::string&)) {
  Call call;
  const auto t0 = Clock::now();
  const auto left = [&] { return static_cast<int>(std::max<double>(0, ms(kPatience - (Clock::now() - t0)))); };
  const int fd = begin_connect(port);
  if (fd < 0) return call;
  pollfd p{fd, POLLOUT, 0};
  int error = 0;
  socklen_t len = sizeof error;
  if (::poll(&p, 1, left()) != 1 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    ::close(fd);
    call.whole = Clock::now() - t0;
    return call;
  }
  const auto connected = Clock::now();
  call.connect = connected - t0;
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char piece[65536];
    for (pollfd r{fd, POLLIN, 0};
         !(head_only && reply.find("\r\n\r\n") != std::string::npos) && ::poll(&r, 1, left()) == 1;) {
      const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
      if (n <= 0) break;
      reply.append(piece, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto done = Clock::now();
  call.answer = done - connected;
  call.whole = done - t0;
  call.answered = fine(reply) && call.whole <= kPatience;
  return call;
}

int status_of(const std::string& raw) { return raw.size() > 12 ? std::atoi(raw.substr(9, 3).c_str()) : 0; }

// ---- the process's side ----

// The CPU time so far, in seconds, of each thread of `pid` whose name is
// `name`, or begins with it when `prefix` (the kernel keeps 15 bytes).
std::map<pid_t, double> thread_seconds(pid_t pid, std::string_view name, bool prefix) {
  std::map<pid_t, double> out;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  std::error_code ec;
  for (fs::directory_iterator it(fmt::format("/proc/{}/task", pid), ec), end; !ec && it != end; it.increment(ec)) {
    std::string comm = read_text(it->path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (prefix ? !comm.starts_with(name) : comm != name) continue;
    const std::string stat = read_text(it->path() / "stat");
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) fields >> skip;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    out[static_cast<pid_t>(std::atoi(it->path().filename().c_str()))] =
        static_cast<double>(user + system) / static_cast<double>(ticks);
  }
  return out;
}

// What the threads took between two looks: those that came meanwhile from
// their start, those that went up to the last look.
double seconds_between(const std::map<pid_t, double>& before, const std::map<pid_t, double>& after) {
  double total = 0;
  for (const auto& [tid, seconds] : after) {
    auto it = before.find(tid);
    total += seconds - (it == before.end() ? 0 : it->second);
  }
  return total;
}

// ---- one door ----

struct Door {
  std::string name;
  std::uint16_t port = 0;
  pid_t pid = 0;          // the program holding it
  std::string io_thread;  // its I/O thread's name, as the kernel keeps it (15 bytes)
  std::string accept_threads;
  std::vector<std::string> requests;  // asked in turn
  bool head_only = false;
  bool (*fine)(const std::string&) = nullptr;
};

struct Figures {
  std::vector<Call> calls;
  std::vector<std::uint32_t> queue;
  double io_load = 0;      // of one core
  double accept_load = 0;  // all accept threads together
  std::size_t holder_connections = 0;
};

std::string percentile_text(std::vector<double> v, double p) {
  if (v.empty()) return "-";
  std::sort(v.begin(), v.end());
  return fmt::format("{:.0f}", v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))]);
}

// The rightful client's calls every 250 ms, each on a thread of its own so
// that a slow one holds up none of those after it.
Figures measure(const Door& door, int seconds) {
  Figures f;
  Threads threads;
  std::atomic<bool> sampling{true};
  WorkerGroup sampler(threads);
  sampler.start("bench-queue", [&] {
    while (sampling.load()) {
      if (auto q = testing::listen_queue(door.port)) f.queue.push_back(*q);
      std::this_thread::sleep_for(100ms);
    }
  });
  const auto io0 = thread_seconds(door.pid, door.io_thread, false);
  auto acc = thread_seconds(door.pid, door.accept_threads, true);
  double accept_seconds = 0;
  const auto began = Clock::now();
  const std::size_t rounds = static_cast<std::size_t>(std::chrono::seconds(seconds) / kEvery);
  f.calls.resize(rounds);
  {
    WorkerGroup clients(threads);
    for (std::size_t i = 0; i < rounds; ++i) {
      std::this_thread::sleep_until(began + i * kEvery);
      clients.start("bench-call", [&door, &f, i] {
        f.calls[i] = ask(door.port, door.requests[i % door.requests.size()], door.head_only, door.fine);
      });
      // Accept threads come and go with the crowd: each is looked at as it goes.
      auto now = thread_seconds(door.pid, door.accept_threads, true);
      accept_seconds += seconds_between(acc, now);
      acc = std::move(now);
    }
    clients.wait();
  }
  const double wall = std::chrono::duration<double>(Clock::now() - began).count();
  f.io_load = seconds_between(io0, thread_seconds(door.pid, door.io_thread, false)) / wall;
  accept_seconds += seconds_between(acc, thread_seconds(door.pid, door.accept_threads, true));
  f.accept_load = accept_seconds / wall;
  sampling = false;
  sampler.wait();
  return f;
}

void print(const std::string& door, const std::string& what, const Figures& f) {
  std::size_t in2 = 0, in5 = 0, slow_connects = 0;
  std::vector<double> connects, answers;
  for (const Call& c : f.calls) {
    if (c.answered && c.whole <= 2s) ++in2;
    if (c.answered && c.whole <= 5s) ++in5;
    if (c.connect > 1s || (!c.answered && c.connect == Clock::duration{})) ++slow_connects;
    if (c.connect != Clock::duration{}) connects.push_back(ms(c.connect));
    if (c.answered) answers.push_back(ms(c.answer));
  }
  std::vector<double> queue(f.queue.begin(), f.queue.end());
  std::printf(
      "%-15s %-22s  %3zu/%-3zu  %3zu/%-3zu  %3zu   %6s %6s %6s   %6s %6s %6s   %5s %5s   %5.0f%%  %5.0f%%\n",
      door.c_str(), what.c_str(), in2, f.calls.size(), in5, f.calls.size(), slow_connects,
      percentile_text(connects, 0.5).c_str(), percentile_text(connects, 0.99).c_str(),
      connects.empty() ? "-" : fmt::format("{:.0f}", *std::max_element(connects.begin(), connects.end())).c_str(),
      percentile_text(answers, 0.5).c_str(), percentile_text(answers, 0.99).c_str(),
      answers.empty() ? "-" : fmt::format("{:.0f}", *std::max_element(answers.begin(), answers.end())).c_str(),
      percentile_text(queue, 0.5).c_str(),
      queue.empty() ? "-" : fmt::format("{:.0f}", *std::max_element(queue.begin(), queue.end())).c_str(),
      100 * f.io_load, 100 * f.accept_load);
  std::fflush(stdout);
}

// The two cores the flood runs on, as it came from two: the last two this
// process may use.
std::string flood_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return {};
  std::vector<int> cores;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) cores.push_back(c);
  if (cores.size() < 4) return {};
  return fmt::format("{},{}", cores[cores.size() - 2], cores.back());
}

std::vector<Holder> start_flood(const fs::path& scratch, std::uint16_t port, std::size_t per_process, int seconds) {
  std::vector<Holder> holders;
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string cores = flood_cores();
  const bool root = ::geteuid() == 0;
  int n = 0;
  for (const std::uint32_t account : {65534u, 65533u})
    for (int p = 0; p < 2; ++p) {
      std::vector<std::string> args;
      if (!cores.empty()) args = {"/usr/bin/taskset", "-c", cores};
      if (root)
        for (std::string a : {std::string("/usr/bin/setpriv"), "--reuid=" + std::to_string(account),
                              "--regid=" + std::to_string(account), std::string("--clear-groups"), std::string("--")})
          args.push_back(std::move(a));
      for (std::string a : {self, std::string("--hold"), std::to_string(port), std::to_string(per_process),
                            std::to_string(seconds), std::string("spread")})
        args.push_back(std::move(a));
      Holder h;
      h.out = scratch / fmt::format("holder-{}", n++);
      h.child = testing::spawn({.argv = std::move(args),
                                .out = testing::Stream::file(h.out),
                                .err = testing::Stream::null(),
                                .what = "holder " + h.out.filename().string()});
      holders.push_back(std::move(h));
    }
  for (Holder& h : holders)
    for (int i = 0; h.child.started() && i < 3000 && !read_text(h.out).starts_with("open\n"); ++i)
      std::this_thread::sleep_for(10ms);
  return holders;
}

std::size_t end_flood(std::vector<Holder>& holders) {
  std::size_t made = 0;
  for (Holder& h : holders) {
    end_process(h.child);
    const std::string text = read_text(h.out);
    const std::size_t at = text.find("made ");
    if (at != std::string::npos) made += std::stoul(text.substr(at + 5));
  }
  holders.clear();
  return made;
}

bool http_200(const std::string& r) { return status_of(r) == 200; }
bool http_206(const std::string& r) { return status_of(r) == 206; }
bool http_407(const std::string& r) { return status_of(r) == 407; }
bool one_line(const std::string& r) { return !r.empty() && r.back() == '\n' && r.front() == '{'; }

// ---- the headless program ----

struct Headless {
  testing::Child child;
  testing::Fd input;
  std::uint16_t collect = 0;
  std::uint16_t bridge = 0;
  std::string bridge_token;
};

Headless start_headless(const fs::path& program_dir, const fs::path& scratch) {
  Headless h;
  const fs::path data = scratch / "data";
  fs::create_directories(data);
  fs::create_directories(scratch / "home" / "Pictures");
  {
    std::FILE* f = std::fopen((data / collect::kTokensFileName).c_str(), "we");
    if (f != nullptr) {
      const std::string text = collect::token_file_text({{sha256_hex_of_bytes(kToken), "Chrome", 1}});
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  const std::string home = (scratch / "home").string();
  auto in = testing::Pipe::make();
  if (!in) return h;
  h.child =
      testing::spawn({.argv = {(program_dir / "marlun-invoke").string(), "--automation", "--data", data.string()},
                      .set_env = {"HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                  "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache"},
                      .in = testing::Stream::from(in->read.get()),
                      .out = testing::Stream::file(scratch / "invoke.out"),
                      .err = testing::Stream::file(scratch / "invoke.err"),
                      .what = "the headless program"});
  h.input = std::move(in->write);
  for (int i = 0; i < 3000 && (h.collect == 0 || h.bridge == 0); ++i) {
    std::this_thread::sleep_for(10ms);
    const std::string err = read_text(scratch / "invoke.err");
    if (const std::size_t at = err.find("[collect] 127.0.0.1:"); at != std::string::npos && h.collect == 0)
      h.collect = static_cast<std::uint16_t>(std::atoi(err.c_str() + at + 20));
    if (auto info = ai::parse_bridge_info(read_text(data / std::string(ai::kBridgeFileName)))) {
      h.bridge = info->port;
      h.bridge_token = info->token;
    }
  }
  return h;
}

struct Options {
  std::vector<std::string> doors;
  int seconds = 30;
  bool quarter = false;
  fs::path program_dir;
  std::optional<fs::path> window;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::string_view(argv[1]) == "--hold")
    return hold(static_cast<std::uint16_t>(std::atoi(argv[2])), std::strtoul(argv[3], nullptr, 10), std::atoi(argv[4]),
                argc >= 6 && std::string_view(argv[5]) == "spread");
  Options o;
  o.program_dir = fs::read_symlink("/proc/self/exe").parent_path();
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    const auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--doors") {
      std::stringstream list(value());
      for (std::string d; std::getline(list, d, ',');) o.doors.push_back(d);
    } else if (a == "--seconds") {
      o.seconds = std::max(5, std::atoi(value().c_str()));
    } else if (a == "--quarter") {
      o.quarter = true;
    } else if (a == "--program-dir") {
      o.program_dir = value();
    } else if (a == "--window") {
      o.window = value();
    } else {
      std::fprintf(stderr,
                   "usage: bench-door-floods [--doors collect,bridge,relay,tunnel] [--seconds 30] [--quarter] "
                   "[--program-dir DIR] [--window FILE]\n");
      return 2;
    }
  }
  if (o.doors.empty())
    o.doors = o.window ? std::vector<std::string>{"relay", "tunnel"} : std::vector<std::string>{"collect", "bridge"};
  // A desktop's limit (1,024 soft, 20,000 hard), which the programs started
  // here inherit and raise as they do there; the flood's processes raise
  // theirs for their own connections.
  rlimit desktop{1024, 20000};
  ::setrlimit(RLIMIT_NOFILE, &desktop);
  const std::size_t per_process = o.quarter ? 2250 : 9000;
  char scratch_template[] = "/tmp/bench-door-floods.XXXXXX";
  if (::mkdtemp(scratch_template) == nullptr) return 1;
  const fs::path scratch(scratch_template);
  // Readable by the flood's other accounts, who write their counts there.
  fs::permissions(scratch, fs::perms::all, fs::perm_options::add);

  std::vector<Door> doors;
  Headless headless;
  const bool wants_headless =
      std::any_of(o.doors.begin(), o.doors.end(), [](const std::string& d) { return d == "collect" || d == "bridge"; });
  if (wants_headless) {
    headless = start_headless(o.program_dir, scratch);
    if (headless.collect == 0 || headless.bridge == 0) {
      std::fprintf(stderr, "bench-door-floods: the headless program's doors did not open:\n%s\n",
                   read_text(scratch / "invoke.err").c_str());
      end_process(headless.child);
      return 1;
    }
  }
  std::optional<json::Value> window;
  if (o.window) {
    if (auto parsed = json::parse_value(read_text(*o.window))) window = std::move(*parsed);
    if (!window || !window->is_object()) {
      std::fprintf(stderr, "bench-door-floods: %s does not read\n", o.window->c_str());
      return 1;
    }
  }
  for (const std::string& name : o.doors) {
    Door d;
    d.name = name;
    if (name == "collect") {
      d.port = headless.collect;
      d.pid = headless.child.pid();
      d.io_thread = "quarn-collect";
      d.accept_threads = "quarn-collect-a";
      const std::string paired = fmt::format("Host: 127.0.0.1:{}\r\nOrigin: {}\r\nAuthorization: Bearer {}\r\n", d.port,
                                             kExtensionOrigin, kToken);
      const std::string data =
          R"({"dataBase64":"iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw","mime":"image/png"})";
      d.requests = {fmt::format("GET /api/v1/status HTTP/1.1\r\n{}\r\n", paired),
                    fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}", paired,
                                data.size(), data)};
      d.fine = http_200;
    } else if (name == "bridge") {
      d.port = headless.bridge;
      d.pid = headless.child.pid();
      d.io_thread = "ai-bridge";
      d.accept_threads = "ai-bridge-accep";
      d.requests = {fmt::format(R"({{"v":1,"token":"{}","library":"L","request":["setRating",[1,2],3]}})"
                                "\n",
                                headless.bridge_token)};
      d.fine = one_line;
    } else if (window && (name == "relay" || name == "tunnel")) {
      d.pid = static_cast<pid_t>(window->find("pid")->to_i64().value_or(0));
      if (name == "relay") {
        d.port = static_cast<std::uint16_t>(window->find("relayPort")->to_i64().value_or(0));
        d.io_thread = "media-relay";
        d.accept_threads = "media-relay-acc";
        d.requests = {
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=0-\r\nConnection: close\r\n\r\n",
                        window->find("relayPath")->as_string(), d.port),
            fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nRange: bytes=65536-\r\nConnection: "
                        "close\r\n\r\n",
                        window->find("relayPath")->as_string(), d.port)};
        d.head_only = false;
        d.fine = http_206;
      } else {
        d.port = static_cast<std::uint16_t>(window->find("tunnelPort")->to_i64().value_or(0));
        d.io_thread = "outside-tunnel";
        d.accept_threads = "outside-tunnel-";
        d.requests = {"CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\n\r\n"};
        d.head_only = true;
        d.fine = http_407;
      }
    } else {
      std::fprintf(stderr, "bench-door-floods: no door %s here (relay and tunnel need --window)\n", name.c_str());
      continue;
    }
    doors.push_back(std::move(d));
  }

  std::printf("flood: %s, 4 processes x %zu heads on cores %s, coming back at once after 200 ms, from 127/8\n",
              ::geteuid() == 0 ? "users 65534 and 65533" : "this account", per_process,
              flood_cores().empty() ? "any" : flood_cores().c_str());
  std::printf("calls every %lld ms for %d s; times in ms; load: share of one core\n",
              static_cast<long long>(kEvery.count()), o.seconds);
  std::printf("%-15s %-22s  %-7s  %-7s  %-3s   %-20s   %-20s   %-11s   %-6s  %-6s\n", "door", "", "in 2 s", "in 5 s",
              ">1s", "connect p50/p99/max", "answer p50/p99/max", "queue p50/max", "I/O", "accept");
  std::size_t flooded_in_time = 0, flooded_asked = 0;
  for (const Door& d : doors) {
    const Figures quiet = measure(d, std::min(o.seconds, 10));
    print(d.name, "no flood", quiet);
    std::vector<Holder> holders = start_flood(scratch, d.port, per_process, o.seconds + 60);
    std::this_thread::sleep_for(2s);
    Figures flooded = measure(d, o.seconds);
    flooded.holder_connections = end_flood(holders);
    print(d.name, fmt::format("flood ({}k connects)", flooded.holder_connections / 1000), flooded);
    for (const Call& c : flooded.calls) {
      ++flooded_asked;
      if (c.answered && c.whole <= 2s) ++flooded_in_time;
    }
    std::this_thread::sleep_for(2s);
  }
  if (headless.child.started()) {
    headless.input.reset();
    end_process(headless.child);
  }
  std::error_code ec;
  fs::remove_all(scratch, ec);
  std::printf("ratio: %.3f\n", flooded_asked == 0 ? 0.0 : static_cast<double>(flooded_in_time) / flooded_asked);
  return 0;
}
