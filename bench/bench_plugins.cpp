// bench-plugins: the plugin API's items.query of one 1,000-row page on a
// library file (made by marlun-genlib), through the whole call gate, against
// the same method run without the gate and against the bare page query; and
// the gate's own cost per call (app.info through it and without it).
//
//   bench-plugins PATH [--rounds 41] [--calls 20000]
//
// Prints median and p99 of each; the last line is "ratio: R", R the median
// of items.query through the gate over the same method without it.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/database/library_db.hpp"
#include "core/query/query.hpp"
#include "plugin/dispatch.hpp"

using namespace marlun;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A host that returns fixed or empty answers and ignores every request, so no window or desktop
// work gets into the timings.
struct NullHost final : plugin::PluginHost {
  std::vector<std::int64_t> selected_ids() override { return {}; }
  void select_items(std::vector<std::int64_t>) override {}
  void open_item(std::int64_t) override {}
  void notify(std::string_view, std::string_view) override {}
  void open_external(std::string_view) override {}
  std::string language() override { return "vi"; }
  std::string theme() override { return "dark"; }
  std::string image_url(std::string_view, std::int64_t) override { return {}; }
  void library_changed() override {}
};

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "bench-plugins: %s\n", text.c_str());
  std::exit(1);
}

struct Stats {
  double median_ms = 0, p99_ms = 0;
};
// Sorts its own copy and picks the element at q times the count, rounded down and held to the last
// index. With the default 41 rounds the median is index 20, the exact middle, and p99 is index 40,
// the slowest round. The list must not be empty, since size() - 1 would wrap around.
Stats stats_of(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  return {at(0.5), at(0.99)};
}

// main calls this with a single round at a time, so that it can alternate between the three
// bodies. Body is passed by value, but the lambdas capture by reference, so a copy still writes to
// main's variables.
template <class Body>
std::vector<double> time_rounds(int rounds, Body body) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int rounds = 41;
  int calls = 20000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = std::atoi(argv[++i]);
    } else if (a == "--calls" && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else {
      path = a;
    }
  }
  // Zero rounds would leave stats_of an empty list, and zero calls would make per_call_us divide
  // by zero.
  if (path.empty() || rounds < 1 || calls < 1) die("usage: bench-plugins PATH [--rounds N] [--calls N]");
  auto opened = open_library(path);
  if (!opened) die(opened.error().display());
  LibraryDb& db = **opened;

  // It must be a writable array and not a pointer to a literal, because mkdtemp replaces the X's
  // in place; the finished name is then read back from it.
  char tmpl[] = "/tmp/bench-plugins-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) die("mkdtemp failed");
  const fs::path data = tmpl;
  const fs::path folder = data / "plugins" / "bench.reader";
  fs::create_directories(folder);
  // Each temporary stream closes at the end of its statement, so both files are fully written
  // before the registry loads the directory.
  std::ofstream(folder / "index.html") << "<p>x</p>";
  std::ofstream(folder / "marlun-plugin.json")
      << R"({"manifestVersion": 1, "id": "bench.reader", "name": "B", "version": "1.0.0",)"
         R"( "window": {"entry": "index.html"}, "permissions": ["items.read"]})";
  auto loaded = plugin::PluginRegistry::load(data);
  if (!loaded) die(plugin::format_plugin_call_error(loaded.error()));
  plugin::PluginRegistry& reg = **loaded;
  // Granted once, ahead of the timing, under the same id as in the manifest and in the gated calls
  // below.
  if (auto granted = reg.grant("bench.reader", true); !granted) die(plugin::format_plugin_call_error(granted.error()));

  NullHost host;
  // The arguments go by position: the query, then offset 0, then a limit of 1000. They have to ask
  // for the same page as the bare query below, or the three timings would not be comparable.
  const json::Value args = json::Value(
      json::Array{json::Value::object({{"scope", json::Value::object({{"type", "all"}})}, {"sort", "name"}}),
                  json::Value(0), json::Value(1000)});
  const json::Array& list = args.as_array();
  // Holds the number of rows that really came back, for the printed label; a library of 300 items
  // gives 300, not 1,000.
  std::size_t rows = 0;
  // An error ends the program, so a call that fails quickly can never be counted as a quick call.
  auto gated = [&] {
    auto r = plugin::run_plugin_call(&db, reg, host, "bench.reader", "items.query", args);
    if (!r) die(plugin::format_plugin_call_error(r.error()));
    rows = r->value.as_array().size();
  };
  // The rows' own handlers, without the gate.
  plugin::MethodContext ctx{&db, host, reg, "bench.reader"};
  // Both rows are looked up once, outside the timing, so the direct calls do not pay for finding a
  // method by name.
  const plugin::PluginMethodRow& query_row = *plugin::find_plugin_method("items.query");
  const plugin::PluginMethodRow& info_row = *plugin::find_plugin_method("app.info");
  auto direct = [&] {
    auto r = query_row.run(ctx, list);
    if (!r) die(plugin::format_plugin_call_error(r.error()));
  };
  records::ItemQuery query;
  query.sort = records::SortField::name;
  auto bare = [&] {
    auto r = query_item_rows(db, query, 0, 1000);
    if (!r) die(r.error().display());
  };
  gated();  // warms the page cache and the statement cache
  direct();
  bare();

  // Interleaved, so both see the same machine.
  std::vector<double> t_gated, t_direct, t_bare;
  // One round of each body per turn: a slow spell of the machine then falls on all three instead
  // of on one series.
  for (int i = 0; i < rounds; ++i) {
    auto g = time_rounds(1, gated), d = time_rounds(1, direct), b = time_rounds(1, bare);
    t_gated.push_back(g[0]);
    t_direct.push_back(d[0]);
    t_bare.push_back(b[0]);
  }
  const Stats sg = stats_of(t_gated), sd = stats_of(t_direct), sb = stats_of(t_bare);

  const json::Value none;
  const json::Array empty;
  // Times a whole batch and divides by its size, since one call is too short to time well by
  // itself. Of the 7 batches the middle one, index 3 after sorting, is returned: 20,000 calls in
  // 30 ms give 1.5 us per call.
  auto per_call_us = [&](auto call) {
    std::vector<double> per;
    for (int r = 0; r < 7; ++r) {
      const auto start = Clock::now();
      for (int i = 0; i < calls; ++i) call();
      per.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
    }
    std::sort(per.begin(), per.end());
    return per[per.size() / 2];
  };
  const double info_gated = per_call_us([&] {
    auto r = plugin::run_plugin_call(&db, reg, host, "bench.reader", "app.info", none);
    if (!r) die("app.info failed");
  });
  const double info_direct = per_call_us([&] {
    auto r = info_row.run(ctx, empty);
    if (!r) die("app.info failed");
  });

  // Done after the last timed call, because the registry was loaded from this directory. With the
  // error code passed in, a failed removal does not throw and the results are still printed.
  std::error_code ec;
  fs::remove_all(data, ec);

  std::printf("%-36s %10s %10s\n", "case", "median ms", "p99 ms");
  std::printf("%-36s %10.3f %10.3f\n", fmt::format("items.query {} rows, gate", rows).c_str(), sg.median_ms, sg.p99_ms);
  std::printf("%-36s %10.3f %10.3f\n", "items.query, method alone", sd.median_ms, sd.p99_ms);
  std::printf("%-36s %10.3f %10.3f\n", "query_item_rows page alone", sb.median_ms, sb.p99_ms);
  std::printf("app.info per call: %.3f us through the gate, %.3f us alone, gate %.3f us\n", info_gated, info_direct,
              info_gated - info_direct);
  // A gated median of 2.2 ms over 2.0 ms for the method alone prints 1.100, which means the gate
  // adds a tenth.
  std::printf("ratio: %.3f\n", sg.median_ms / sd.median_ms);
  return 0;
}
