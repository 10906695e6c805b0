// bench-collect: the collect server's ping against nginx (nginx-light, one
// worker, no keep-alive, no access log) serving the same body from a file on
// 127.0.0.1, both loaded by wrk (-t2 -c16, "Connection: close") in the same
// run, rounds alternating. Also: /api/v1/status with 100 paired clients,
// add-from-bytes of 50 MiB in MB/s, and a table of programs holding the door
// with requests they never finish, or flooding it with whole requests that
// need no token, beside four busy loops (tests/support/door_holder.hpp), each
// beside the paired extension's status and saves: their latency, and the
// process's peak memory over what it held before. The last line is our time
// per ping over nginx's.
//
//   bench-collect [--seconds 10] [--rounds 3] [--holder-seconds 3]
#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/processes.hpp"
#include "collect/server.hpp"
#include "core/base/sha256.hpp"
#include "core/base/threads.hpp"
#include "platform/os/open_files.hpp"
#include "tests/support/door_holder.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr const char* kNginx = "/usr/sbin/nginx";
constexpr const char* kWrk = "/usr/bin/wrk";
constexpr int kPairedClients = 100;
constexpr std::size_t kUploadBytes = 50u * 1024 * 1024;

// The application's side, as little as the routes measured need: a download
// folder, and every saved file a new item.
class BenchHost final : public collect::CollectHost {
 public:
  explicit BenchHost(std::string folder) : folder_(std::move(folder)) {}
  collect::CollectServerInfo report_collect_status() override { return {"0.1.0", "Bench", folder_, false, {}}; }
  std::vector<collect::CollectFolderNode> list_collect_folders() override { return {}; }
  std::vector<std::string> list_collect_tags() override { return {}; }
  void show_pairing_code(const collect::PairingPrompt&) override {}
  void close_pairing_prompt() override {}
  std::expected<collect::AutoDownloadDir, std::string> auto_collect_download_dir() override {
    return collect::AutoDownloadDir{folder_, false};
  }
  void announce_collect_batch(const std::vector<std::int64_t>&, const std::vector<std::int64_t>&) override {}
  bool reveal_collected_items(const std::vector<std::int64_t>&) override { return false; }
  std::expected<collect::CollectFolderNode, std::string> create_collect_folder(std::optional<std::int64_t>,
                                                                               const std::string&) override {
    return std::unexpected(std::string("not here"));
  }
  std::optional<std::string> refuse_collect_folders(const std::vector<std::int64_t>&) override { return std::nullopt; }
  std::optional<collect::CollectSaved> check_collect_duplicate(const fs::path&,
                                                               const collect::CollectedMeta&) override {
    return std::nullopt;
  }
  std::expected<collect::CollectSaved, std::string> add_collected_file(const fs::path&,
                                                                       const collect::CollectedMeta&) override {
    return collect::CollectSaved{++next_id_, {}};
  }
  std::expected<collect::SavedCollectBookmark, std::string> add_collected_bookmark(
      const collect::CollectedMeta&, const std::optional<collect::CollectCover>&) override {
    return std::unexpected(std::string("not here"));
  }

 private:
  std::string folder_;
  std::atomic<std::int64_t> next_id_{0};
};

std::string token_of(int i) { return fmt::format("bench-token-{:03}", i); }

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  std::uint16_t port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) == 0)
    port = ntohs(at.sin_port);
  ::close(fd);
  return port;
}

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string read_all(int fd) {
  std::string out;
  char piece[16384];
  for (;;) {
    const ssize_t n = ::recv(fd, piece, sizeof piece, 0);
    if (n <= 0) return out;
    out.append(piece, static_cast<std::size_t>(n));
  }
}

// Runs argv with its standard output into `out`; the process id, or -1.
pid_t spawn_to(const std::vector<std::string>& args, const fs::path& out) {
  testing::Child child = testing::spawn(
      {.argv = args, .out = testing::Stream::file(out), .err = testing::Stream::null(), .what = args.at(0)});
  return child.started() ? child.release() : -1;
}

// Waits for a child spawn_to started, at most `limit`; past it, it is killed.
void wait_for(pid_t pid, std::chrono::seconds limit, const std::string& what) {
  auto ended = testing::wait_for_pid(pid, limit, what);
  if (!ended) std::fprintf(stderr, "%s\n", ended.error().c_str());
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Load {
  double requests_per_s = -1;
  std::string latency;  // wrk's average
  std::string bad;      // non-2xx answers and socket errors, as wrk counts them
};

// wrk against one URL; negative requests/s when it failed.
Load run_wrk(const fs::path& scratch, std::uint16_t port, std::string_view path, int seconds,
             std::optional<std::string> token) {
  std::vector<std::string> args = {kWrk, "-t2", "-c16", fmt::format("-d{}s", seconds), "-H", "Connection: close"};
  if (token) {
    args.push_back("-H");
    args.push_back("Authorization: Bearer " + *token);
  }
  args.push_back(fmt::format("http://127.0.0.1:{}{}", port, path));
  const fs::path out = scratch / "wrk.txt";
  const pid_t pid = spawn_to(args, out);
  Load load;
  if (pid < 0) return load;
  wait_for(pid, std::chrono::seconds(seconds + 120), "wrk");
  const std::string text = read_text(out);
  auto value_after = [&](std::string_view key) -> std::string {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return {};
    std::size_t from = at + key.size();
    while (from < text.size() && text[from] == ' ') ++from;
    return text.substr(from, text.find('\n', from) - from);
  };
  const std::string rps = value_after("Requests/sec:");
  if (!rps.empty()) load.requests_per_s = std::stod(rps);
  const std::string latency_line = value_after("Latency");
  load.latency = latency_line.substr(0, latency_line.find(' '));
  const std::string non2xx = value_after("Non-2xx or 3xx responses:");
  const std::string errors = value_after("Socket errors:");
  load.bad = fmt::format("{}{}{}", non2xx.empty() ? "0" : non2xx, errors.empty() ? "" : "; ", errors);
  return load;
}

bool wait_listening(std::uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int fd = connect_to(port);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// One add-from-bytes of `file`; seconds, or negative when it did not save.
double upload_once(std::uint16_t port, const std::string& file) {
  const std::string head = R"({"mime":"video/mp4","name":"bench"})";
  const auto n = static_cast<std::uint32_t>(head.size());
  std::string prefix{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                     static_cast<char>(n)};
  prefix += head;
  const std::string request = fmt::format(
      "POST /api/v1/items/add-from-bytes HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
      "Content-Length: {}\r\n\r\n",
      port, token_of(0), prefix.size() + file.size());
  const auto start = std::chrono::steady_clock::now();
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  const bool sent = send_all(fd, request) && send_all(fd, prefix) && send_all(fd, file);
  const std::string reply = read_all(fd);
  ::close(fd);
  const double took = bench::seconds_since(start);
  if (!sent || reply.find("\"saved\":1") == std::string::npos) {
    std::fprintf(stderr, "upload failed: %s\n", reply.substr(0, 300).c_str());
    return -1;
  }
  return took;
}

struct HolderFigures {
  std::size_t asked = 0;
  std::size_t amiss = 0;                           // not 200, or after more than 2 s
  std::size_t unanswered = 0, busy = 0, slow = 0;  // of those: no answer, 503, 200 after more than 2 s
  double p50_ms = 0;
  double p99_ms = 0;
  double rss_before_mib = 0;
  double peak_mib = 0;
  std::size_t holder_connections = 0;
};

// VmRSS or VmHWM of this process in MiB.
double status_mib(std::string_view key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stod(line.substr(key.size())) / 1024.0;
  return -1;
}

// The peak starts again from what the process holds now, freed memory
// given back first.
void reset_peak_memory() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Each holder of the door beside the extension: its status and a save, each
// once every 20 ms, and what the server's process grew to meanwhile.
std::vector<testing::HolderRow> holder_rows() {
  using namespace std::chrono_literals;
  using namespace testing::http_holders;
  auto slow_bodies = [](std::size_t n) { return testing::http_holders::slow_bodies(n, "chrome-extension://bench"); };
  auto big_heads = [](std::size_t n) {
    testing::HoldKind k = heads(n);
    k.first = "GET /api/v1/ping HTTP/1.1\r\nX-Pad: " + std::string(16 * 1024 - 40, 'p');
    return k;
  };
  const std::string wrong_token =
      "GET /api/v1/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer not-a-paired-token\r\n\r\n";
  const std::string pair_body = R"({"clientName":"Chrome"})";
  const std::string pairing = fmt::format(
      "POST /api/v1/pair HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: chrome-extension://bench\r\n"
      "Content-Length: {}\r\n\r\n{}",
      pair_body.size(), pair_body);
  return {
      {"none (quiet)", {}},
      {"none, beside 4 busy loops", {}, 0, 4},
      {"200 wrong tokens, reconnecting; 4 busy", {whole(200, wrong_token)}, 0, 4},
      {"2 x 200 wrong tokens, reconnecting; 4 busy", {whole(200, wrong_token), whole(200, wrong_token)}, 0, 4},
      {"200 pairings, extension's Origin; 4 busy", {whole(200, pairing)}, 0, 4},
      {"200 x 200 pipelined wrong tokens; 4 busy", {whole(200, wrong_token, 200)}, 0, 4},
      {"200 zero receive windows; 4 busy", {deaf(200, wrong_token, 500ms)}, 0, 4},
      {"64 stalled one-byte heads", {stalled(64)}},
      {"64 heads, reconnecting at once", {heads(64)}},
      {"64 heads, each replaced before 0.9 s", {replaced(64, 850ms)}},
      {"64 heads, each replaced before 0.1 s", {replaced(64, 90ms)}},
      {"64 heads, a byte every 0.9 s", {trickling(64)}},
      {"64 pairing heads, a body byte a second", {slow_bodies(64)}},
      {"a mixture of 450",
       {stalled(50), heads(200), replaced(50, 90ms), replaced(50, 850ms), trickling(50), slow_bodies(50)}},
      {"2,000 heads, reconnecting", {heads(2000)}},
      {"6,000 heads (past the bound), reconnecting", {heads(6000)}},
      // Held by another process, as by another account's program: both
      // ends in one would pass this system's limit of descriptors.
      {"18,000 heads of another process, reconnecting", {heads(18000)}},
      {"2,000 heads of 16 KiB, reconnecting", {big_heads(2000)}},
  };
}

// The heads of `--hold-heads PORT N SECONDS` in a process of their own: it
// says "open" once every one was made, holds them for SECONDS, and ends
// saying how many connections it made.
int hold_heads(std::uint16_t port, std::size_t n, int seconds) {
  platform::raise_open_file_limit(2 * n + 256);
  Threads threads;
  testing::DoorHolder holder(threads, port, {testing::http_holders::heads(n)});
  if (!holder.wait_all_open(std::chrono::seconds(60))) return 1;
  std::fputs("open\n", stdout);
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  holder.stop();
  std::fprintf(stdout, "made %zu\n", holder.made());
  return 0;
}

// This program again, holding `n` heads in a process of its own.
class HolderProcess {
 public:
  HolderProcess(const fs::path& scratch, std::uint16_t port, std::size_t n, int seconds)
      : out_(scratch / "holder.out"), seconds_(seconds) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    pid_ = spawn_to({self, "--hold-heads", std::to_string(port), std::to_string(n), std::to_string(seconds)}, out_);
  }
  ~HolderProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait_for(pid_, std::chrono::seconds(60), "the holder");
    }
  }
  bool wait_open() const {
    for (int i = 0; pid_ > 0 && i < 6000; ++i) {
      if (read_text(out_).starts_with("open\n")) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // Waits for its end; the connections it made.
  std::size_t made() {
    if (pid_ > 0) wait_for(pid_, std::chrono::seconds(seconds_ + 120), "the holder");
    pid_ = -1;
    const std::string text = read_text(out_);
    const std::size_t at = text.find("made ");
    return at == std::string::npos ? 0 : std::stoul(text.substr(at + 5));
  }

 private:
  fs::path out_;
  int seconds_;
  pid_t pid_ = -1;
};

HolderFigures run_holder(Threads& threads, std::uint16_t port, const fs::path& downloads, const fs::path& scratch,
                         const testing::HolderRow& row, int seconds) {
  HolderFigures f;
  reset_peak_memory();
  f.rss_before_mib = status_mib("VmRSS:");
  std::optional<testing::BusyLoops> busy;
  if (row.busy_loops > 0) busy.emplace(threads, row.busy_loops);
  std::optional<testing::DoorHolder> holder;
  std::optional<HolderProcess> other;
  if (std::string_view(row.name).find("another process") != std::string_view::npos) {
    other.emplace(scratch, port, row.kinds.front().connections, seconds + 1);
    if (!other->wait_open()) std::fprintf(stderr, "%s: the holding process did not open its heads\n", row.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } else if (!row.kinds.empty()) {
    holder.emplace(threads, port, row.kinds);
    holder->wait_all_open(std::chrono::seconds(30));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const std::string paired = fmt::format("Host: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n", port, token_of(1));
  const std::string status = fmt::format("GET /api/v1/status HTTP/1.1\r\n{}\r\n", paired);
  const std::string data =
      R"({"dataBase64":"iVBORw0KGgpwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBw","mime":"image/png"})";
  const std::string save = fmt::format("POST /api/v1/items/add-from-data HTTP/1.1\r\n{}Content-Length: {}\r\n\r\n{}",
                                       paired, data.size(), data);
  std::vector<double> ms;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; bench::seconds_since(began) < seconds; ++i) {
    std::this_thread::sleep_until(began + i * std::chrono::milliseconds(20));
    const std::string& request = i % 2 == 0 ? status : save;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = connect_to(port);
    std::string reply;
    if (fd >= 0) {
      if (send_all(fd, request)) reply = read_all(fd);
      ::close(fd);
    }
    const double took = bench::seconds_since(t0) * 1000;
    ms.push_back(took);
    ++f.asked;
    if (!reply.starts_with("HTTP/1.1 200 ") || took > 2000) ++f.amiss;
    if (reply.empty())
      ++f.unanswered;
    else if (reply.starts_with("HTTP/1.1 503 "))
      ++f.busy;
    else if (reply.starts_with("HTTP/1.1 200 ") && took > 2000)
      ++f.slow;
  }
  f.peak_mib = status_mib("VmHWM:");
  if (holder) {
    holder->stop();
    f.holder_connections = holder->made();
  }
  if (other) f.holder_connections = other->made();
  busy.reset();
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    f.p50_ms = ms[ms.size() / 2];
    f.p99_ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
  }
  for (const auto& e : fs::directory_iterator(downloads)) fs::remove(e.path());
  // Let the server close what the holder left.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  return f;
}

double median_of(std::vector<double> v) { return bench::median(v); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--hold-heads")
    return hold_heads(static_cast<std::uint16_t>(std::stoul(argv[2])), std::stoul(argv[3]), std::stoi(argv[4]));
  int seconds = 10;
  int rounds = 3;
  int holder_seconds = 3;
  std::optional<fs::path> unused;
  if (!bench::read_options(
          argc, argv, {{"--seconds", &seconds}, {"--rounds", &rounds}, {"--holder-seconds", &holder_seconds}}, unused))
    return 2;
  // As the program does before it starts its doors.
  platform::raise_open_file_limit(16384);
  if (!fs::exists(kNginx) || !fs::exists(kWrk)) {
    std::fprintf(stderr, "needs nginx (nginx-light) and wrk; scripts/setup installs them\n");
    return 1;
  }
  char pattern[] = "/tmp/bench-collect-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  bench::Scratch scratch{fs::path(pattern)};
  const fs::path data = scratch.dir / "data";
  const fs::path downloads = scratch.dir / "downloads";
  fs::create_directories(data);
  fs::create_directories(downloads);

  std::vector<collect::TokenEntry> tokens;
  for (int i = 0; i < kPairedClients; ++i)
    tokens.push_back({sha256_hex_of_bytes(token_of(i)), fmt::format("Client {}", i), 1});
  if (!collect::write_token_file(data / collect::kTokensFileName, tokens)) return 1;

  Threads threads;
  auto host = std::make_shared<BenchHost>(downloads.string());
  collect::CollectConfig config;
  config.data_dir = data;
  config.first_port = 0;
  // The origin a holder's pairing heads name, to reach their bodies.
  config.allowed_origins = {"chrome-extension://bench"};
  auto server = collect::start_collect_server(config, host, threads);
  if (!server) {
    std::fprintf(stderr, "collect server: %s\n", server.error().text.c_str());
    return 1;
  }
  const std::uint16_t ours = server->port();

  // nginx serves ping's body from a file, as plainly as it can.
  const fs::path prefix = scratch.dir / "nginx";
  fs::create_directories(prefix / "logs");
  const std::string ping_body = R"({"app":"marlun-quarn"})";
  std::ofstream(scratch.dir / "ping.json") << ping_body;
  fs::permissions(scratch.dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  const std::uint16_t theirs = free_port();
  std::ofstream(prefix / "nginx.conf") << fmt::format(
      "worker_processes 1;\ndaemon off;\npid {0}/nginx.pid;\nerror_log {0}/logs/error.log;\n"
      "events {{ worker_connections 1024; }}\n"
      "http {{\n  access_log off;\n  keepalive_timeout 0;\n"
      "  client_body_temp_path {0}/body;\n  proxy_temp_path {0}/proxy;\n  fastcgi_temp_path {0}/fastcgi;\n"
      "  uwsgi_temp_path {0}/uwsgi;\n  scgi_temp_path {0}/scgi;\n"
      "  server {{\n    listen 127.0.0.1:{1};\n"
      "    location = /api/v1/ping {{ default_type application/json; alias {2}; }}\n  }}\n}}\n",
      prefix.string(), theirs, (scratch.dir / "ping.json").string());
  const pid_t nginx =
      spawn_to({kNginx, "-p", prefix.string(), "-c", (prefix / "nginx.conf").string()}, scratch.dir / "nginx.out");
  if (nginx < 0 || !wait_listening(theirs)) {
    std::fprintf(stderr, "nginx did not start: %s\n", read_text(prefix / "logs" / "error.log").c_str());
    if (nginx > 0) {
      ::kill(nginx, SIGTERM);
      wait_for(nginx, std::chrono::seconds(60), "nginx");
    }
    return 1;
  }
  auto stop_nginx = [&] {
    ::kill(nginx, SIGTERM);
    wait_for(nginx, std::chrono::seconds(60), "nginx");
  };

  std::vector<double> our_rps, their_rps, status_rps;
  Load last_ours, last_theirs, last_status;
  for (int r = 0; r < rounds; ++r) {
    last_ours = run_wrk(scratch.dir, ours, "/api/v1/ping", seconds, std::nullopt);
    last_theirs = run_wrk(scratch.dir, theirs, "/api/v1/ping", seconds, std::nullopt);
    last_status = run_wrk(scratch.dir, ours, "/api/v1/status", seconds, token_of(kPairedClients / 2));
    if (last_ours.requests_per_s <= 0 || last_theirs.requests_per_s <= 0 || last_status.requests_per_s <= 0) {
      std::fprintf(stderr, "wrk failed in round %d\n", r + 1);
      stop_nginx();
      return 1;
    }
    our_rps.push_back(last_ours.requests_per_s);
    their_rps.push_back(last_theirs.requests_per_s);
    status_rps.push_back(last_status.requests_per_s);
  }
  stop_nginx();

  std::string file(kUploadBytes, '\0');
  file.replace(0, 8,
               std::string("\0\0\0\x18"
                           "ftyp",
                           8));
  for (std::size_t i = 8; i < file.size(); ++i) file[i] = static_cast<char>((i * 2654435761u) >> 24);
  std::vector<double> upload_s;
  for (int r = 0; r < rounds; ++r) {
    const double s = upload_once(ours, file);
    if (s < 0) return 1;
    upload_s.push_back(s);
    for (const auto& e : fs::directory_iterator(downloads)) fs::remove(e.path());
  }
  std::string().swap(file);
  // Before the holders, which start the peak afresh each.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::vector<std::pair<std::string, HolderFigures>> held;
  for (const testing::HolderRow& row : holder_rows())
    held.emplace_back(row.name, run_holder(threads, ours, downloads, scratch.dir, row, holder_seconds));
  server->stop();

  const double ours_ping = median_of(our_rps);
  const double theirs_ping = median_of(their_rps);
  const double mb_s = static_cast<double>(kUploadBytes) / 1e6 / median_of(upload_s);
  fmt::print("{:<44} {:>12} {:>10} {}\n", "case (wrk -t2 -c16, Connection: close)", "requests/s", "latency",
             "non-2xx; socket errors (last round)");
  fmt::print("{:<44} {:>12.0f} {:>10} {}\n", "collect server GET /api/v1/ping", ours_ping, last_ours.latency,
             last_ours.bad);
  fmt::print("{:<44} {:>12.0f} {:>10} {}\n", "nginx GET /api/v1/ping (file)", theirs_ping, last_theirs.latency,
             last_theirs.bad);
  fmt::print("{:<44} {:>12.0f} {:>10} {}\n", "collect server GET /api/v1/status (100 paired)", median_of(status_rps),
             last_status.latency, last_status.bad);
  fmt::print("add-from-bytes of 50 MiB: {:.0f} MB/s (median of {} rounds)\n", mb_s, rounds);
  fmt::print("peak memory of this process: {:.1f} MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  fmt::print("\n{:<44} {:>9} {:>9} {:>11} {:>12} {:>10}  {}\n", "holder beside the extension (status, save)", "p50 ms",
             "p99 ms", "amiss/asked", "peak MiB (+)", "connects", "amiss: none/503/slow");
  for (const auto& [name, f] : held)
    fmt::print("{:<44} {:>9.2f} {:>9.2f} {:>5}/{:<5} {:>6.1f} (+{:.1f}) {:>10}  {}/{}/{}\n", name, f.p50_ms, f.p99_ms,
               f.amiss, f.asked, f.peak_mib, std::max(0.0, f.peak_mib - f.rss_before_mib), f.holder_connections,
               f.unanswered, f.busy, f.slow);
  fmt::print("medians of {} rounds of {} s each\n", rounds, seconds);
  // Time per ping is the inverse of the rate.
  fmt::print("ratio: {:.2f}\n", theirs_ping / ours_ping);
  return 0;
}
