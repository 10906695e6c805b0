// bench-query: times first pages of item queries and facet counts on a
// library file against the very SQL the compiler produced, run by the sqlite3
// shell on the same file, and prints the ratios.
//
//   bench-query PATH [--limit 200] [--repeat 7] [--sqlite3 /usr/bin/sqlite3] [--dump] [--only TEXT]
//
// --dump prints each case's statement and values as a sqlite3 shell script;
// --only runs the cases whose name holds TEXT.
//
// The library gets one smart folder ("bench: three rules") if it has none.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/shell_timing.hpp"
#include "core/database/library_db.hpp"
#include "core/query/facets.hpp"
#include "core/query/query.hpp"
#include "core/query/smart_folders.hpp"

using namespace marlun;

namespace {

using bench::median;
using bench::thread_cpu_seconds;

constexpr int kRounds = 3;

// The shell binds only numbered parameters: "?" becomes "?1", "?2", ...
// (the compiled texts hold no "?" inside literals).
std::string numbered(const std::string& sql) {
  std::string out;
  int n = 0;
  for (char ch : sql) {
    out += ch;
    if (ch == '?') out += std::to_string(++n);
  }
  return out;
}

std::string shell_literal(const db::SqlValue& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v.v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v.v)) return fmt::format("{}", *d);
  if (const auto* s = std::get_if<std::string>(&v.v)) {
    std::string q = "'";
    for (char ch : *s) q += ch == '\'' ? std::string("''") : std::string(1, ch);
    return q + "'";
  }
  return "NULL";
}

std::vector<double> shell_times(const std::string& shell, const std::string& db, const CompiledQuery& q, int repeat) {
  std::string setup;
  for (std::size_t k = 0; k < q.params.size(); ++k)
    setup += fmt::format(".parameter set ?{} {}\n", k + 1, shell_literal(q.params[k]));
  return bench::sqlite3_cpu_times(shell, db, setup, numbered(q.sql), repeat, "bench-query");
}

struct Case {
  std::string name;
  std::function<Result<CompiledQuery>(db::Connection&)> compile;
  std::function<Result<std::size_t>()> run;  // rows or entries produced
  bool first_page;
};

template <class S>
ItemQuery scoped(S s, SortField sort = SortField::dateAdded) {
  ItemQuery q;
  q.scope.value = std::move(s);
  q.sort = sort;
  q.asc = false;
  return q;
}

Result<std::int64_t> bench_smart_folder(LibraryDb& lib) {
  auto rows = TRY(load_smart_folders(lib));
  for (const auto& r : rows)
    if (r.name == "bench: three rules") return r.id;
  using records::SmartNode;
  SmartNode::Group g;
  g.mode = records::GroupMode::all;
  g.children.emplace_back(SmartNode::Rule{"rating", "gt", json::Value(2)});
  g.children.emplace_back(SmartNode::Rule{"ext", "is", json::Value("cr3")});
  g.children.emplace_back(SmartNode::Rule{"shape", "is", json::Value("landscape")});
  auto row = TRY(insert_smart_folder(lib, std::nullopt, "bench: three rules", false, SmartNode(std::move(g))));
  return row.id;
}

// A mid-sized source folder, for the folder scope.
Result<std::int64_t> pick_folder(LibraryDb& lib) {
  return lib.read([](db::Connection& c) {
    return c.query_scalar<std::int64_t>(
        "SELECT folder_id FROM items GROUP BY folder_id ORDER BY COUNT(*) DESC, folder_id LIMIT 1 OFFSET 10");
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string path, shell = "/usr/bin/sqlite3";
  std::int64_t limit = 200;
  int repeat = 7;
  bool dump = false;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--limit" && i + 1 < argc)
      limit = std::atoll(argv[++i]);
    else if (a == "--repeat" && i + 1 < argc)
      repeat = std::atoi(argv[++i]);
    else if (a == "--only" && i + 1 < argc)
      only = argv[++i];
    else if (a == "--dump")
      dump = true;
    else if (a == "--sqlite3" && i + 1 < argc)
      shell = argv[++i];
    else
      path = a;
  }
  if (path.empty() || repeat < 1) {
    std::fprintf(stderr, "usage: bench-query PATH [--limit N] [--repeat N] [--sqlite3 PATH] [--dump] [--only TEXT]\n");
    return 2;
  }
  auto opened = open_library(path);
  if (!opened) {
    std::fprintf(stderr, "bench-query: %s\n", opened.error().display().c_str());
    return 1;
  }
  LibraryDb& lib = **opened;
  auto smart_id = bench_smart_folder(lib);
  auto folder_id = pick_folder(lib);
  auto folder_ext = folder_id ? lib.read([&](db::Connection& c) {
    return c.query_scalar<std::string>(
        "SELECT ext FROM items WHERE folder_id=? AND companion_of IS NULL GROUP BY ext ORDER BY COUNT(*) DESC LIMIT 1",
        *folder_id);
  })
                              : Result<std::string>(std::string());
  if (!folder_ext) folder_id = std::unexpected(folder_ext.error());
  if (!smart_id || !folder_id) {
    std::fprintf(stderr, "bench-query: %s\n", (!smart_id ? smart_id.error() : folder_id.error()).display().c_str());
    return 1;
  }

  std::vector<Case> cases;
  auto page_case = [&](std::string name, ItemQuery q) {
    cases.push_back(Case{
        std::move(name),
        [&lib, q, limit](db::Connection& c) { return compile_item_rows_query(c, q, lib.now_ms(), 0, limit); },
        [&lib, q, limit]() -> Result<std::size_t> { return TRY(query_item_rows(lib, q, 0, limit)).size(); }, true});
  };
  page_case("all by date added", scoped(Scope::All{}));
  {
    auto q = scoped(Scope::Folder{*folder_id, std::nullopt});
    q.filter.ratings = {3, 4, 5};
    q.filter.exts = {*folder_ext};
    page_case("folder+rating+ext", q);
  }
  {
    auto q = scoped(Scope::All{});
    q.filter.search = "hoàng hôn";
    page_case("text search", q);
  }
  page_case("tag scope", scoped(Scope::Tag{"cô dâu Hà Nội"}));
  page_case("smart folder 3 rules", scoped(Scope::SmartFolder{*smart_id}));
  for (std::size_t k = 0; k < records::kFacetKindNames.size(); ++k) {
    const auto facet = static_cast<FacetKind>(k);
    const ItemQuery q = scoped(Scope::All{});
    cases.push_back(Case{
        fmt::format("facet {}", records::kFacetKindNames[k]),
        [&lib, q, facet](db::Connection& c) { return compile_facet_query(c, q, lib.now_ms(), facet); },
        [&lib, q, facet]() -> Result<std::size_t> { return TRY(count_facet_values(lib, q, facet)).size(); }, false});
  }

  std::printf("%s, first pages of %lld, median of %d rounds of %d runs (CPU time; wall for ours)\n", path.c_str(),
              static_cast<long long>(limit), kRounds, repeat);
  std::printf("%-22s %8s %10s %10s %10s %10s %7s\n", "case", "rows", "ours cpu", "ours wall", "raw here", "sqlite3",
              "ratio");
  double worst_ratio = 0, worst_page_ms = 0;
  for (const auto& c : cases) {
    if (!only.empty() && c.name.find(only) == std::string::npos) continue;
    auto compiled = lib.read([&](db::Connection& conn) { return c.compile(conn); });
    if (!compiled) {
      std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), compiled.error().display().c_str());
      return 1;
    }
    if (dump) {
      std::printf("-- %s\n", c.name.c_str());
      for (std::size_t k = 0; k < compiled->params.size(); ++k)
        std::printf(".parameter set ?%zu %s\n", k + 1, shell_literal(compiled->params[k]).c_str());
      std::printf("%s;\n", numbered(compiled->sql).c_str());
      continue;
    }
    // Rounds of ours then the shell's, so that load from elsewhere on the
    // machine falls on both sides alike.
    std::vector<double> cpu, wall, theirs, here;
    std::size_t rows = 0;
    for (int round = 0; round < kRounds; ++round) {
      // The same statement stepped on our own read connection, rows not mapped.
      for (int r = 0; r < repeat + 1; ++r) {
        const double t0 = thread_cpu_seconds();
        auto n = lib.read([&](db::Connection& conn) -> Result<std::size_t> {
          auto st = TRY(conn.prepare_cached(compiled->sql));
          std::vector<db::Param> ps(compiled->params.begin(), compiled->params.end());
          TRY_VOID(st.bind(ps));
          std::size_t k = 0;
          while (TRY(st.step())) ++k;
          st.reset();
          return k;
        });
        const double t1 = thread_cpu_seconds();
        if (!n) {
          std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), n.error().display().c_str());
          return 1;
        }
        if (r) here.push_back(t1 - t0);
      }
      for (int r = 0; r < repeat + 1; ++r) {
        const auto w0 = std::chrono::steady_clock::now();
        const double t0 = thread_cpu_seconds();
        auto n = c.run();
        const double t1 = thread_cpu_seconds();
        const auto w1 = std::chrono::steady_clock::now();
        if (!n) {
          std::fprintf(stderr, "bench-query: %s: %s\n", c.name.c_str(), n.error().display().c_str());
          return 1;
        }
        rows = *n;
        if (r) {
          cpu.push_back(t1 - t0);
          wall.push_back(std::chrono::duration<double>(w1 - w0).count());
        }
      }
      auto t = shell_times(shell, path, *compiled, repeat);
      theirs.insert(theirs.end(), t.begin(), t.end());
    }
    const double a = median(cpu) * 1000, aw = median(wall) * 1000, b = median(theirs) * 1000, h = median(here) * 1000;
    const bool measurable = b >= 0.05;
    const double ratio = measurable ? a / b : 0;
    if (measurable) worst_ratio = std::max(worst_ratio, ratio);
    if (c.first_page) worst_page_ms = std::max(worst_page_ms, aw);
    std::printf("%-22s %8zu %10.3f %10.3f %10.3f %10.3f %7s\n", c.name.c_str(), rows, a, aw, h, b,
                measurable ? fmt::format("{:.2f}", ratio).c_str() : "-");
  }
  std::printf("worst ratio: %.2f; slowest first page: %.3f ms\n", worst_ratio, worst_page_ms);
  return 0;
}
