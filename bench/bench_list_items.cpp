// bench-list-items: times list_item_rows_page on a library file against the
// same SQL run by the sqlite3 shell on the same file, and prints the ratio.
//
//   bench-list-items PATH [--limit 200] [--repeat 7] [--sqlite3 /usr/bin/sqlite3]
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "core/database/items.hpp"
#include "core/database/library_db.hpp"
#include "core/query/item_pages.hpp"
#include "core/query/query.hpp"

using namespace marlun;

namespace {

using bench::median;
using bench::thread_cpu_seconds;

// The strings are only labels for the printed table. The count in the type must follow the list:
// an entry too many does not compile, while one too few leaves a pair with a null label that would
// reach printf.
constexpr std::array<std::pair<SortField, const char*>, 11> kSorts = {{
    {SortField::name, "name"},
    {SortField::dateAdded, "dateAdded"},
    {SortField::dateModified, "dateModified"},
    {SortField::dateCreated, "dateCreated"},
    {SortField::size, "size"},
    {SortField::rating, "rating"},
    {SortField::extension, "extension"},
    {SortField::dimensions, "dimensions"},
    {SortField::title, "title"},
    {SortField::duration, "duration"},
    {SortField::random, "random"},
}};

// Binds the three parameters of the page statement in the shell: ?1 is NULL to match the
// std::nullopt given to list_item_rows_page, ?2 is the limit and ?3 the offset. Binding them
// leaves the SQL text itself unchanged.
std::vector<double> shell_times(const std::string& shell, const std::string& db, const std::string& sql,
                                std::int64_t limit, std::int64_t offset, int repeat) {
  const std::string setup =
      fmt::format(".parameter set ?1 NULL\n.parameter set ?2 {}\n.parameter set ?3 {}\n", limit, offset);
  return bench::sqlite3_cpu_times(shell, db, setup, sql, repeat, "bench-list-items");
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, shell = "/usr/bin/sqlite3";
  std::int64_t limit = 200;
  int repeat = 7;
  // An argument that is not a known flag followed by a value is taken as the path, and the last
  // such argument wins.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--limit" && i + 1 < argc)
      limit = std::atoll(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (a == "--sqlite3" && i + 1 < argc)
      shell = argv[++i];
    else
      path = a;
  }
  // At least one repeat is required, so that the medians below have a figure to work on.
  if (path.empty() || repeat < 1) {
    std::fprintf(stderr, "usage: bench-list-items PATH [--limit N] [--repeat N] [--sqlite3 PATH]\n");
    return 2;
  }
  auto lib = open_library(path);
  if (!lib) {
    std::fprintf(stderr, "bench-list-items: %s\n", lib.error().display().c_str());
    return 1;
  }
  // A failed count is taken as 0 items, which makes both offsets below 0.
  const std::int64_t visible = count_visible_items(**lib, std::nullopt).value_or(0);
  std::printf("%lld visible items, pages of %lld, median CPU time of %d runs\n", static_cast<long long>(visible),
              static_cast<long long>(limit), repeat);
  std::printf("%-13s %-6s %12s %12s %8s\n", "sort", "page", "ours ms", "sqlite3 ms", "ratio");
  double worst = 0;
  for (auto [sort, name] : kSorts) {
    // The second page starts halfway: 10,001 visible items give offset 5000. SQLite has to step
    // over the rows before an OFFSET, so this page shows a cost the first one hides.
    for (std::int64_t offset : {std::int64_t{0}, visible / 2}) {
      // The shell's statement is the library's own text for this sort.
      const std::string& sql = item_page_sql(sort, true);
      std::vector<double> ours;
      // One run more than asked: run 0 warms the caches and is dropped below, so a repeat of 7
      // makes 8 calls and keeps 7 times.
      for (int r = 0; r < repeat + 1; ++r) {
        // CPU time is taken here because the shell's figures are CPU time too; time spent waiting
        // for the disk counts on neither side.
        double t0 = thread_cpu_seconds();
        auto rows = list_item_rows_page(**lib, std::nullopt, sort, true, offset, limit);
        double t1 = thread_cpu_seconds();
        if (!rows) {
          std::fprintf(stderr, "bench-list-items: %s\n", rows.error().display().c_str());
          return 1;
        }
        if (r) ours.push_back(t1 - t0);
      }
      auto theirs = shell_times(shell, path, sql, limit, offset, repeat);
      // Both sides come in seconds and are turned into milliseconds, the unit of the 0.05
      // threshold below.
      double a = median(ours) * 1000, b = median(theirs) * 1000;
      double ratio = b > 0 ? a / b : 0;
      // The shell reports CPU time in microseconds; tinier figures are noise.
      bool measurable = b >= 0.05;
      // A shell time of 0.03 ms, say, prints "-" for its ratio and cannot set the worst one.
      if (measurable) worst = std::max(worst, ratio);
      // The string made by fmt::format lives until the end of this whole statement, so its c_str()
      // is still valid while printf reads it.
      std::printf("%-13s %-6s %12.3f %12.3f %8s\n", name, offset ? "deep" : "first", a, b,
                  measurable ? fmt::format("{:.2f}", ratio).c_str() : "-");
    }
  }
  // Stays 0.00 when no row was measurable.
  std::printf("worst ratio: %.2f\n", worst);
  return 0;
}
