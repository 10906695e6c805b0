// bench-drive: a drive upload of original files to the fake Google on
// loopback, against curl sending the same files in the same run.
//
//   bench-drive [--files 500] [--rounds 3] [--latency-ms 20] [--data DIR]
//
// The files (256 KiB to 4 MiB, random bytes, seeded) are written once into
// DIR (default ~/.cache/marlun-bench/drive) and reused. Ours: the whole job
// of run_drive_upload (root and job folders, the link permission, then every
// file as a resumable session of 8 MiB chunks on 3 workers), as the drive
// client is set up in the program. The reference: `curl --parallel
// --parallel-max 3` with one `-T` upload per file (a plain PUT each, no
// "Expect: 100-continue" wait, as ours sends none) to the
// same fake server. Both take turns round by round; the median of `rounds`
// after a warm-up. A second pair of rows adds a delay to every answer of the
// fake, standing for a distant server. CPU time (user + system) and the
// process's peak resident memory come from getrusage. The last line is our
// time over curl's without the added delay.

#include <sys/resource.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/processes.hpp"
#include "cloud/clients.hpp"
#include "cloud/drive/upload_job.hpp"
#include "core/base/threads.hpp"
#include "platform/os/credentials.hpp"
#include "tests/support/fakes/drive_fake.hpp"
#include "tests/support/fakes/google_fake.hpp"
#include "tests/support/fakes/http_fake.hpp"

namespace {

namespace fs = std::filesystem;
using namespace marlun;
using testing::fakes::CannedReply;
using testing::fakes::RecordedRequest;

std::vector<fs::path> make_files(const fs::path& dir, int count) {
  fs::create_directories(dir);
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::size_t> size(256 * 1024, 4 * 1024 * 1024);
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i) {
    const std::size_t n = size(random);
    const fs::path p = dir / fmt::format("photo-{:04}.jpg", i);
    std::error_code ec;
    if (!fs::exists(p) || fs::file_size(p, ec) != n) {
      std::string bytes(n, '\0');
      for (auto& c : bytes) c = static_cast<char>(random() & 0xFF);
      std::ofstream(p, std::ios::binary) << bytes;
    } else {
      for (std::size_t k = 0; k < n; ++k) (void)random();  // keep the sequence the same
    }
    out.push_back(p);
  }
  return out;
}

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Run {
  double seconds = -1;
  double cpu = 0;
};

struct World {
  explicit World(std::chrono::milliseconds delay)
      : server(threads, testing::fakes::FakeOptions{std::nullopt, 100000000, std::chrono::hours(2), false}),
        google(server),
        drive(server, google, testing::fakes::DriveFakeOptions{{}, false, false, false, delay}) {
    server.on_prefix("PUT", "/plain/", [delay](const RecordedRequest&) {
      return CannedReply{200, {}, "{}", false, delay};
    });
    auto store = std::make_shared<platform::FakeCredentialStore>();
    store->entries[{std::string(cloud::kDriveService), std::string(cloud::kDefaultAccount)}] =
        fmt::format(R"({{"refresh_token":"{}","email":"bench@example.com"}})", google.grant_refresh_token());
    client = std::make_shared<cloud::DriveClient>(
        cloud::OAuthClientConfig{"bench.apps", std::string("s")},
        cloud::parse_drive_endpoints_json(google.endpoints_json()).value(), cloud::drive_http_settings(),
        cloud::new_credential_entry(store, std::string(cloud::kDriveService), std::string(cloud::kDefaultAccount)), [] {
          cloud::http::ClientSettings s;
          s.connect_timeout = std::chrono::seconds(15);
          s.io_timeout = std::chrono::seconds(120);
          return s;
        }());
  }
  Threads threads;
  testing::fakes::FakeServer server;
  testing::fakes::GoogleFake google;
  testing::fakes::DriveFake drive;
  std::shared_ptr<cloud::DriveClient> client;
};

Run ours(World& w, const std::vector<fs::path>& files) {
  cloud::DriveUploadJob job;
  job.name = "bench";
  for (const auto& f : files) job.files.push_back(cloud::DriveUploadFile{f.string(), 0});
  std::atomic<bool> cancel{false};
  const auto clock = cloud::system_retry_clock();
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const auto start = std::chrono::steady_clock::now();
  auto out = cloud::run_drive_upload(*w.client, w.threads, job, {}, std::make_shared<const cloud::UploadProgressFn>(),
                                     cancel, clock);
  Run r;
  r.seconds = bench::seconds_since(start);
  r.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  if (!out || out->uploaded.size() != files.size()) {
    std::fprintf(
        stderr, "bench-drive: our upload failed: %s\n",
        out ? fmt::format("{} of {} sent", out->uploaded.size(), files.size()).c_str() : out.error().display().c_str());
    r.seconds = -1;
  }
  return r;
}

Run reference(World& w, const std::vector<fs::path>& files, const fs::path& config) {
  {
    std::ofstream k(config);
    for (std::size_t i = 0; i < files.size(); ++i)
      k << fmt::format("upload-file = \"{}\"\nurl = \"{}/plain/{}\"\noutput = \"/dev/null\"\n", files[i].string(),
                       w.server.base(), i);
  }
  const double cpu0 = cpu_seconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  const bool ok = bench::run_quietly({"/usr/bin/curl", "--silent", "--fail", "--parallel", "--parallel-max", "3",
                                      // No wait for a "100 Continue" the fake never sends, as ours.
                                      "--header", "Expect:", "--config", config.string()});
  Run r;
  r.seconds = ok ? bench::seconds_since(start) : -1;
  r.cpu = cpu_seconds(RUSAGE_CHILDREN) - cpu0;
  return r;
}

struct Rows {
  std::vector<double> ours, theirs, ours_cpu, theirs_cpu;
};

bool measure(World& w, const std::vector<fs::path>& files, const fs::path& config, int rounds, Rows& rows) {
  for (int round = 0; round <= rounds; ++round) {
    const Run a = ours(w, files);
    const Run b = reference(w, files, config);
    if (a.seconds < 0 || b.seconds < 0) return false;
    if (round == 0) continue;  // warm-up
    rows.ours.push_back(a.seconds);
    rows.theirs.push_back(b.seconds);
    rows.ours_cpu.push_back(a.cpu);
    rows.theirs_cpu.push_back(b.cpu);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int files_n = 500;
  int rounds = 3;
  int latency_ms = 20;
  std::optional<fs::path> data;
  if (!bench::read_options(argc, argv, {{"--files", &files_n}, {"--rounds", &rounds}, {"--latency-ms", &latency_ms}},
                           data))
    return 2;
  const char* home = std::getenv("HOME");
  const fs::path dir = data ? *data : fs::path(home ? home : "/tmp") / ".cache/marlun-bench/drive";
  const auto files = make_files(dir / "files", files_n);
  std::uint64_t total = 0;
  for (const auto& f : files) total += fs::file_size(f);
  bench::Scratch scratch(dir / "scratch");
  const fs::path config = scratch.dir / "curl.config";

  Rows plain_rows, far_rows;
  {
    World w{std::chrono::milliseconds(0)};
    if (!measure(w, files, config, rounds, plain_rows)) return 1;
  }
  {
    World w{std::chrono::milliseconds(latency_ms)};
    if (!measure(w, files, config, std::max(1, rounds / 2), far_rows)) return 1;
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const double mib = static_cast<double>(total) / (1024.0 * 1024.0);
  fmt::print("{} files, {:.0f} MiB, 3 workers, 8 MiB chunks\n", files.size(), mib);
  fmt::print("{:<36} {:>9} {:>9} {:>9}\n", "case", "seconds", "MiB/s", "cpu s");
  auto row = [&](std::string_view name, const std::vector<double>& t, const std::vector<double>& cpu) {
    const double s = bench::median(t);
    fmt::print("{:<36} {:>9.3f} {:>9.1f} {:>9.3f}\n", name, s, mib / s, bench::median(cpu));
  };
  row("ours (run_drive_upload)", plain_rows.ours, plain_rows.ours_cpu);
  row("curl --parallel-max 3 -T", plain_rows.theirs, plain_rows.theirs_cpu);
  row(fmt::format("ours, +{} ms per answer", latency_ms), far_rows.ours, far_rows.ours_cpu);
  row(fmt::format("curl, +{} ms per answer", latency_ms), far_rows.theirs, far_rows.theirs_cpu);
  fmt::print("peak memory of this process (fake server included): {:.1f} MiB\n",
             static_cast<double>(u.ru_maxrss) / 1024.0);
  fmt::print("ratio: {:.4f}\n", bench::median(plain_rows.ours) / bench::median(plain_rows.theirs));
  return 0;
}
