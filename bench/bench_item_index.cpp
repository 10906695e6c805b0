// bench-item-index: builds the item index of a library file and times its
// answers (sidebar counts, query counts, every facet) against the SQL paths,
// checking that both give the same answer. The ratio is the main window's
// start (sidebar counts, the open scope's count and its nine facets): index
// time over SQL time.
//
//   bench-item-index PATH [--repeat 7] [--sql-repeat 3]
//
// The library is opened as the application opens it, so give it a copy.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "core/database/library_db.hpp"
#include "core/query/facets.hpp"
#include "core/query/item_index.hpp"
#include "core/query/query.hpp"

using namespace marlun;

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds are kept as a double, so a run far below one millisecond still gives a figure other
// than zero.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Linux reports ru_maxrss in kilobytes, and as a high-water mark: it never falls. A difference of
// two readings is therefore growth of the peak, and stays zero when the work in between fits under
// an earlier peak.
long max_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Median wall time; the machine may be shared, so the thread's CPU time is kept beside it.
double g_last_cpu_ms = 0;
// Runs f repeat times and returns the median wall time, leaving the median CPU time in
// g_last_cpu_ms. The next call overwrites that global, so a caller that wants the CPU figure must
// copy it first, as main does after each index timing.
template <class F>
double median_ms(int repeat, F&& f) {
  std::vector<double> t, cpu;
  for (int k = 0; k < repeat; ++k) {
    // The wall clock is started before the CPU clock and read after it, so the wall interval
    // encloses the CPU one.
    const auto start = Clock::now();
    const double c0 = bench::thread_cpu_seconds();
    f();
    cpu.push_back((bench::thread_cpu_seconds() - c0) * 1e3);
    t.push_back(ms_since(start));
  }
  g_last_cpu_ms = bench::median(std::move(cpu));
  return bench::median(std::move(t));
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench-item-index: %s\n", what.c_str());
  std::exit(1);
}

// Unwraps a Result or ends the program with "what: error", so main can go straight on with the
// value. r is taken by value, which lets the result be moved out instead of copied.
template <class T>
T must(Result<T> r, std::string_view what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().display()));
  return std::move(*r);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench-item-index PATH [--repeat N] [--sql-repeat N]");
  const std::string path = argv[1];
  int repeat = 7, sql_repeat = 3;
  // PATH has to come first, because flags are read as flag and value pairs starting at argv[2].
  for (int k = 2; k + 1 < argc; k += 2) {
    const std::string flag = argv[k];
    if (flag == "--repeat")
      repeat = std::atoi(argv[k + 1]);
    else if (flag == "--sql-repeat")
      sql_repeat = std::atoi(argv[k + 1]);
    else
      die("unknown flag " + flag);
  }
  auto db = must(open_library(path), "open");
  auto index = must(ItemIndex::open(db), "index");
  // Read after the library and the index object are opened, so their memory is not counted as
  // growth caused by the build.
  const long rss_before = max_rss_kb();
  const auto build_start = Clock::now();
  if (auto built = index->build(); !built) die(built.error().display());
  const double build_ms = ms_since(build_start);
  const long rss_after = max_rss_kb();
  const ItemIndexStats st = index->stats();
  fmt::print("index: {} rows, build {:.0f} ms, columns {:.1f} MB, peak RSS growth {:.1f} MB\n", st.rows, build_ms,
             static_cast<double>(st.memory_bytes) / 1e6, static_cast<double>(rss_after - rss_before) / 1e3);

  // The reference answer is fetched once outside the timing; the timed runs below throw their
  // answers away.
  auto sidebar_sql = must(count_sidebar_entries(*db), "sidebar");
  const bool sidebar_same = index->sidebar() == sidebar_sql;
  const double sidebar_index = median_ms(repeat, [&] { (void)index->sidebar(); });
  const double sidebar_cpu = g_last_cpu_ms;
  const double sidebar_sql_ms = median_ms(sql_repeat, [&] { (void)count_sidebar_entries(*db); });
  // Both sums start with the sidebar and later take in the count and the facets of the first case
  // only. The final ratio is their quotient.
  double start_index = sidebar_index, start_sql = sidebar_sql_ms;
  fmt::print("{:<28} index {:>8.2f} ms (cpu {:>7.2f})   sql {:>9.1f} ms   {}\n", "sidebar_counts", sidebar_index,
             sidebar_cpu, sidebar_sql_ms, sidebar_same ? "same" : "DIFFERENT");

  struct Case {
    std::string name;
    ItemQuery query;
  };
  std::vector<Case> cases;
  // This case must stay first: first_case is what admits a case to the ratio, and the ratio is
  // meant for the open scope. The cases after it are only compared and printed.
  cases.push_back({"open scope", ItemQuery{}});
  {
    ItemQuery q;
    q.filter.ratings = {3, 4, 5};
    q.filter.exclude_exts = {"png"};
    cases.push_back({"rated, not png", q});
  }
  {
    ItemQuery q;
    q.filter.tags = {"biển Huế"};
    q.filter.shapes = {records::Shape::landscape};
    cases.push_back({"tag and shape", q});
  }
  bool first_case = true;
  for (const auto& c : cases) {
    auto want = must(count_query_items(*db, c.query), "count");
    auto got = index->count(c.query);
    // The index's answer has two layers, the outer result and an inner value that may be absent.
    // An error or an absent value fails the test before anything is dereferenced, and prints as
    // DIFFERENT.
    const bool same = got && *got && **got == want;
    const double ti = median_ms(repeat, [&] { (void)index->count(c.query); });
    const double ti_cpu = g_last_cpu_ms;
    const double ts = median_ms(sql_repeat, [&] { (void)count_query_items(*db, c.query); });
    fmt::print("{:<28} index {:>8.2f} ms (cpu {:>7.2f})   sql {:>9.1f} ms   {} ({} items)\n", "count_query: " + c.name,
               ti, ti_cpu, ts, same ? "same" : "DIFFERENT", want);
    if (first_case) start_index += ti, start_sql += ts;
    double all_facets = 0;
    // The position in kFacetKindNames is cast straight to FacetKind, so the names must stand in
    // the order of the enum's values, or a facet would be printed under another's name.
    for (std::size_t k = 0; k < records::kFacetKindNames.size(); ++k) {
      const auto facet = static_cast<FacetKind>(k);
      auto want_f = must(count_facet_values(*db, c.query, facet), "facet");
      auto got_f = index->facet(c.query, facet);
      const bool same_f = got_f && *got_f && **got_f == want_f;
      const double fi = median_ms(repeat, [&] { (void)index->facet(c.query, facet); });
      const double fi_cpu = g_last_cpu_ms;
      const double fs = median_ms(sql_repeat, [&] { (void)count_facet_values(*db, c.query, facet); });
      // Summed for each case and for the index side alone, unlike the start sums on the next line,
      // which stop after the first case.
      all_facets += fi;
      if (first_case) start_index += fi, start_sql += fs;
      fmt::print("  facet {:<20} index {:>8.2f} ms (cpu {:>7.2f})   sql {:>9.1f} ms   {} ({} keys)\n",
                 records::kFacetKindNames[k], fi, fi_cpu, fs, same_f ? "same" : "DIFFERENT", want_f.size());
    }
    fmt::print("  all nine facets            index {:>8.2f} ms\n", all_facets);
    first_case = false;
  }
  // For example, 12 ms of index time against 600 ms of SQL prints 0.0200. A zero SQL sum prints 0
  // instead of dividing by it.
  fmt::print("ratio: {:.4f}\n", start_sql > 0 ? start_index / start_sql : 0.0);
  return 0;
}
