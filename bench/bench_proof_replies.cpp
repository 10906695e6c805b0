// bench-proof-replies: a proofing reply whose member the reader does not know
// holds 10 MiB of small values, against a reply of the same size whose
// unknown member is one string.
//
//   bench-proof-replies [--rounds 5] [--mib 10] [--only junk|string]
//
//   junk     {"id":1,"junk":[0,0,...]}   about 5.2 million zeros at 10 MiB
//   string   {"id":1,"junk":"xx..."}     one string
//
// Each case runs in a child process of its own, which makes its text and
// reads it (one untimed read, then the rounds), so that its peak memory is
// its own. --only runs one case in this process, for an outside meter. The
// last line is the junk reply's median read time over the string reply's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "cloud/proof/reply.hpp"
#include "core/json/codec.hpp"

namespace json = marlun::json;

namespace {

struct Reply {
  std::int64_t id = 0;
};

constexpr auto json_record(const Reply*) { return json::record<Reply>("struct Reply", json::field<&Reply::id>("id")); }

std::string make_reply(bool junk, std::size_t bytes) {
  std::string out = R"({"id":1,"junk":)";
  out.reserve(bytes + 2);
  if (junk) {
    out += '[';
    while (out.size() + 5 <= bytes) out += "0,";
    out += "0]}";
  } else {
    out += '"';
    out.append(bytes > out.size() + 2 ? bytes - out.size() - 2 : 0, 'x');
    out += "\"}";
  }
  return out;
}

// Median seconds of one read of the reply, or a negative number when it fails.
double time_reads(const std::string& text, int rounds) {
  std::vector<double> times;
  for (int i = 0; i <= rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto r = marlun::proof::read_reply<Reply>(text);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r || r->id != 1) {
      std::fprintf(stderr, "bench-proof-replies: %s\n", r ? "wrong id" : r.error().display().c_str());
      return -1;
    }
    if (i > 0) times.push_back(s);
  }
  return marlun::bench::median(times);
}

struct CaseRun {
  double seconds = -1;
  long peak_kib = 0;
  std::size_t bytes = 0;
};

CaseRun run_in_child(bool junk, std::size_t bytes, int rounds) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string text = make_reply(junk, bytes);
    const double s = time_reads(text, rounds);
    const std::size_t size = text.size();
    (void)!::write(fds[1], &s, sizeof s);
    (void)!::write(fds[1], &size, sizeof size);
    ::_exit(s < 0 ? 1 : 0);
  }
  ::close(fds[1]);
  CaseRun run;
  if (pid < 0) {
    ::close(fds[0]);
    return run;
  }
  double s = -1;
  std::size_t size = 0;
  if (::read(fds[0], &s, sizeof s) == static_cast<ssize_t>(sizeof s) &&
      ::read(fds[0], &size, sizeof size) == static_cast<ssize_t>(sizeof size)) {
    run.seconds = s;
    run.bytes = size;
  }
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.seconds = -1;
  run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  int mib = 10;
  std::optional<bool> only;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    const std::string_view v = argv[i + 1];
    if (a == "--rounds") {
      rounds = std::atoi(argv[i + 1]);
    } else if (a == "--mib") {
      mib = std::atoi(argv[i + 1]);
    } else if (a == "--only" && (v == "junk" || v == "string")) {
      only = v == "junk";
    } else {
      std::fprintf(stderr, "bench-proof-replies: unknown option %s %s\n", argv[i], argv[i + 1]);
      return 1;
    }
  }
  if (rounds < 1 || mib < 1) return 1;
  const std::size_t bytes = static_cast<std::size_t>(mib) << 20;
  if (only) {
    const std::string text = make_reply(*only, bytes);
    const double s = time_reads(text, rounds);
    if (s < 0) return 1;
    fmt::print("{}: {} bytes, median read {:.1f} ms\n", *only ? "junk" : "string", text.size(), s * 1e3);
    return 0;
  }
  const CaseRun junk = run_in_child(true, bytes, rounds);
  const CaseRun string = run_in_child(false, bytes, rounds);
  if (junk.seconds < 0 || string.seconds <= 0) {
    std::fprintf(stderr, "bench-proof-replies: a case failed\n");
    return 1;
  }
  fmt::print("{:<8} {:>10} {:>14} {:>14}\n", "reply", "bytes", "median ms", "peak RSS MiB");
  for (const auto& [name, run] : {std::pair{"junk", junk}, std::pair{"string", string}})
    fmt::print("{:<8} {:>10} {:>14.1f} {:>14.1f}\n", name, run.bytes, run.seconds * 1e3, run.peak_kib / 1024.0);
  fmt::print("ratio: {:.2f}\n", junk.seconds / string.seconds);
  return 0;
}
