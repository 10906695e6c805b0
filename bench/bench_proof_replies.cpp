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
#include <unistd.h>

#include <algorithm>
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
#include "tests/support/spawn.hpp"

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

// The child: the case argv[2] ("junk" or "string") of argv[3] bytes and
// argv[4] rounds, its median read time and its text's size written to descriptor 3.
int run_case_child(char** argv) {
  const std::string text = make_reply(std::string_view(argv[2]) == "junk", std::stoull(argv[3]));
  const double s = time_reads(text, std::atoi(argv[4]));
  const std::size_t size = text.size();
  (void)!::write(3, &s, sizeof s);
  (void)!::write(3, &size, sizeof size);
  return s < 0 ? 1 : 0;
}

// One case in a child process, this program started again, so that its
// peak memory is its own.
CaseRun run_in_child(bool junk, std::size_t bytes, int rounds) {
  namespace testing = marlun::testing;
  CaseRun run;
  auto pipe = testing::Pipe::make();
  if (!pipe) return run;
  testing::Child child = testing::spawn({.argv = {testing::own_program(), "--child-case", junk ? "junk" : "string",
                                                  std::to_string(bytes), std::to_string(rounds)},
                                         .pass_fds = {pipe->write.get()},
                                         .what = junk ? "the junk reply's case" : "the string reply's case"});
  pipe->write.reset();
  const auto deadline = testing::SpawnClock::now() + std::chrono::minutes(30);
  double s = -1;
  std::size_t size = 0;
  if (child.started() && testing::read_by(pipe->read.get(), &s, sizeof s, deadline).got == sizeof s &&
      testing::read_by(pipe->read.get(), &size, sizeof size, deadline).got == sizeof size) {
    run.seconds = s;
    run.bytes = size;
  }
  auto ended = child.wait(std::chrono::duration_cast<std::chrono::milliseconds>(
      std::max(deadline - testing::SpawnClock::now(), testing::SpawnClock::duration::zero())));
  if (!ended) {
    std::fprintf(stderr, "bench-proof-replies: %s\n", ended.error().c_str());
    run.seconds = -1;
    return run;
  }
  if (!ended->exited_with(0)) run.seconds = -1;
  run.peak_kib = ended->peak_kib;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--child-case") return run_case_child(argv);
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
