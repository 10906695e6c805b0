#pragma once
// Running a reference tool as a user would, timing rounds of work, a scratch
// folder and the `--name value` options: what every benchmark that compares
// with another program needs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bench/shell_timing.hpp"
#include "tests/support/spawn.hpp"

namespace marlun::bench {

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How long a tool a benchmark runs may take: far more than any of them needs
// on a million-item library; past it the tool is killed and the run fails.
inline constexpr std::chrono::minutes kToolDeadline{30};

// Runs argv with standard output and error sent to /dev/null; true when it
// exits with a status of at most `worst_ok` (some tools say 1 for "a file
// had an error" and still did the work).
inline bool run_quietly(const std::vector<std::string>& args, int worst_ok = 0) {
  auto ended = testing::run_child(
      {.argv = args, .out = testing::Stream::null(), .err = testing::Stream::null(), .what = args.at(0)},
      kToolDeadline);
  if (!ended) {
    std::fprintf(stderr, "%s\n", ended.error().c_str());
    return false;
  }
  return ended->exited() && ended->code() <= worst_ok;
}

// Standard output of a shell command, when it exits with 0 within kToolDeadline.
inline std::optional<std::string> shell_output(const std::string& command) {
  auto run = testing::run_capturing({.argv = {"/bin/sh", "-c", command}, .what = command}, kToolDeadline);
  if (!run) {
    std::fprintf(stderr, "%s\n", run.error().c_str());
    return std::nullopt;
  }
  if (!run->ended.exited_with(0)) return std::nullopt;
  return std::move(run->out);
}

// Median wall-clock seconds of `rounds` timed runs after one untimed warm-up;
// negative when a run fails.
inline double time_median(int rounds, const std::function<bool()>& step) {
  if (!step()) return -1;
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!step()) return -1;
    times.push_back(seconds_since(start));
  }
  return median(times);
}

// A folder of the run's own, made at the start and removed with all it holds.
struct Scratch {
  std::filesystem::path dir;
  explicit Scratch(std::filesystem::path d) : dir(std::move(d)) { std::filesystem::create_directories(dir); }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Reads `--name value` pairs: a whole number for each of `numbers`, a folder
// for --data. False, having said why, at any other name.
inline bool read_options(int argc, char** argv, std::initializer_list<std::pair<std::string_view, int*>> numbers,
                         std::optional<std::filesystem::path>& data) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view a = argv[i];
    if (a == "--data") {
      data = argv[i + 1];
      continue;
    }
    const auto* n = std::find_if(numbers.begin(), numbers.end(), [&](const auto& o) { return o.first == a; });
    if (n == numbers.end()) {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return false;
    }
    *n->second = std::atoi(argv[i + 1]);
  }
  return true;
}

}  // namespace marlun::bench
