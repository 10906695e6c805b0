#pragma once
// Timing our statements against the same SQL run by the sqlite3 shell, the
// reference every library benchmark compares with.

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "tests/support/spawn.hpp"

namespace marlun::bench {

inline double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The text for the sqlite3 shell, which has none of the functions a library
// session gives its connections: no bench opens a folder lock, so each
// vfolder_lock_open(...) reads 0 there.
inline std::string shell_sql(const std::string& sql) {
  static const std::regex lock_open(R"(vfolder_lock_open\([^()]*\))");
  return std::regex_replace(sql, lock_open, "0");
}

// Runs `sql` repeat + 1 times in one sqlite3 shell after the `setup` lines
// (".parameter set ..."), and gives the CPU seconds (user + sys) the shell
// reports for each run but the first. Shell errors go to standard error.
inline std::vector<double> sqlite3_cpu_times(const std::string& shell, const std::string& db, const std::string& setup,
                                             const std::string& sql, int repeat, std::string_view tag) {
  auto script = fmt::format("/tmp/{}-{}.sql", tag, getpid());
  {
    std::ofstream f(script);
    f << ".timer on\n.output /dev/null\n" << setup;
    const std::string text = shell_sql(sql);
    for (int i = 0; i < repeat + 1; ++i) f << text << ";\n";
  }
  auto cmd = fmt::format("'{}' -readonly '{}' < '{}' 2>&1", shell, db, script);
  std::vector<double> out;
  auto run =
      testing::run_capturing({.argv = {"/bin/sh", "-c", cmd}, .what = "the sqlite3 shell"}, std::chrono::minutes(30));
  if (!run) std::fprintf(stderr, "%s\n", run.error().c_str());
  std::istringstream lines(run ? run->out : std::string());
  bool first = true;
  for (std::string line; std::getline(lines, line);) {
    double real = 0, user = 0, sys = 0;
    if (std::sscanf(line.c_str(), "Run Time: real %lf user %lf sys %lf", &real, &user, &sys) == 3) {
      if (!first) out.push_back(user + sys);
      first = false;
    } else if (line.starts_with("Parse error") || line.starts_with("Error")) {
      std::fprintf(stderr, "sqlite3: %s\n", line.c_str());
    }
  }
  std::remove(script.c_str());
  return out;
}

}  // namespace marlun::bench
