#pragma once
// Runs exiftool, the reference reader, with an argument vector (no shell).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/spawn.hpp"

namespace marlun::testing {

inline const char* kExiftool = "/usr/bin/exiftool";

inline bool have_exiftool() { return ::access(kExiftool, X_OK) == 0; }

// Standard output of exiftool with these arguments; none when it cannot run
// or exits with a status above 1 (1: some file had an error). One that runs
// past its time is killed, and fails the test.
inline std::optional<std::string> run_exiftool(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kExiftool};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = run_capturing({.argv = std::move(argv), .what = "exiftool"});
  if (!run) {
    if (have_exiftool()) ADD_FAILURE() << run.error();
    return std::nullopt;
  }
  if (!run->ended.exited() || run->ended.code() > 1) return std::nullopt;
  return std::move(run->out);
}

}  // namespace marlun::testing
