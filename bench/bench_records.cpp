// bench-records: the JSON writer and the strict readers on their hot paths.
//
//   WriteItemRows/10000   10,000 item rows written as one list reply
//   ReadItemQueryArgs     1,000 `query` arguments read from parsed arguments
//   ParseAndRead...       the same, parsing each argument text first
//   ReadStudioFinal       a generated 10 MiB final-delivery state read from its text
// The *_Nlohmann runs do the same work with nlohmann-json as a reference
// (for the final-delivery state: its plain parse into nlohmann's own tree).
// The last line is "ratio: R", R the final-delivery state's read time over
// nlohmann's parse of the same text.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/proof/final_state.hpp"
#include "cloud/proof/reply.hpp"
#include "core/json/args.hpp"
#include "core/json/value.hpp"
#include "core/records/item_query.hpp"
#include "core/records/library_rows.hpp"

using namespace marlun;

namespace {

// Builds the rows in memory before timing starts, so both writer benchmarks serialize the same
// data. Each field depends only on the index, which makes the output repeatable, and the different
// divisors (3, 5, 7, 11, 13) mix present and absent optionals across rows. An n of 0 gives an
// empty vector.
std::vector<ItemRow> make_rows(std::size_t n) {
  std::vector<ItemRow> rows(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto& r = rows[i];
    // Ids start at 1 while i starts at 0, so most expressions below are offset by one: row i = 0
    // gets id 1, folder 2 and rating 1.
    auto id = static_cast<std::int64_t>(i + 1);
    r.id = id;
    r.folder_id = 1 + id % 4;
    r.name = fmt::format("DSC_{:05}.{}", i, i % 5 == 0 ? "ARW" : "jpg");
    // The accented folder name puts multi-byte UTF-8 into every path, so the writer handles more
    // than plain ASCII.
    r.path = fmt::format("/home/user/Pictures/2024/Đà Lạt trip/day {}/{}", i % 30, r.name);
    r.ext = i % 5 == 0 ? "arw" : "jpg";
    r.size = 4'000'000 + id * 37;
    r.mtime_ms = 1'700'000'000'000 + id * 1000;
    if (i % 7 != 0) {
      r.width = 6000;
      r.height = 4000;
    }
    r.rating = id % 6;
    if (i % 3 == 0) r.label = "red";
    r.file_id = fmt::format("2049:{}", 1'000'000 + id);
    // The embedded quotes must come out escaped, so this row exercises the string escaping path.
    if (i % 11 == 0) r.title = "Sunset \"over\" the lake";
    r.added_at_ms = 1'710'000'000'000 + id;
    if (i % 13 == 0) r.duration_ms = 12'345;
    // Points a row at the one just before it, which is always an ARW row: i = 1 has id 2 and
    // companion id 1, the id of row i = 0.
    if (i % 5 == 1) r.companion_of = id - 1;
    // The product is unsigned, so for larger ids it wraps modulo 2^64, which is well defined. Zero
    // padding keeps the text at exactly 16 hex digits.
    if (i % 2 == 0) r.quick_hash = fmt::format("{:016x}", static_cast<std::uint64_t>(id) * 0x9E3779B97F4A7C15ull);
  }
  return rows;
}

// Cycles through four query shapes, so 1,000 texts hold 250 of each. Every text has to be valid
// JSON, because the benchmarks dereference the parse result without testing it.
std::vector<std::string> make_query_args(std::size_t n) {
  std::vector<std::string> args;
  args.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (i % 4) {
      case 0:
        // Doubled braces are how fmt writes one literal brace; the single {} takes i. A lone brace
        // added to the JSON here would be read as a replacement field.
        args.push_back(fmt::format(R"({{"lib":"0123456789abcdef","query":{{"scope":{{"type":"all"}},"filter":{{}},)"
                                   R"("sort":"dateAdded","asc":false}},"offset":{},"limit":200}})",
                                   i));
        break;
      case 1:
        args.push_back(fmt::format(
            R"({{"lib":"0123456789abcdef","query":{{"scope":{{"type":"folder","folderId":{},"subPath":"2024/a"}},)"
            R"("filter":{{"search":"lake","ratings":[4,5],"tags":["trip","family"],"exts":["jpg","arw"],)"
            R"("width":{{"min":1000}},"dateAdded":{{"min":1700000000000,"max":1710000000000}}}},"sort":"name","asc":true}},)"
            R"("offset":0,"limit":200}})",
            i));
        break;
      case 2:
        // Here sort is an object instead of a string and lib is absent, so the reader meets other
        // forms of the same argument.
        args.push_back(fmt::format(
            R"({{"query":{{"scope":{{"type":"vFolder","id":{}}},"filter":{{"colors":[{{"rgb":[200,30,30],"tolerance":25}}],)"
            R"("note":{{"op":"contains","value":"print"}},"shapes":["landscape"],"onlyIds":[1,2,3,4,5,6,7,8]}},)"
            R"("sort":{{"rating":null}},"asc":false}}}})",
            i));
        break;
      default:
        // This text does not go through fmt::format, so its braces are single. Doubling them as in
        // the other cases would break the JSON.
        args.push_back(
            R"({"query":{"scope":{"type":"smartFolder","id":3},"filter":{"excludeTags":["reject"],"tagsAny":true,)"
            R"("clientMarks":["regions"],"notIds":[9,10]},"sort":"title","asc":true}})");
    }
  }
  return args;
}

void WriteItemRows(benchmark::State& state) {
  auto rows = make_rows(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The string is created and destroyed inside the loop, so allocating and freeing the output
    // counts toward the measured time.
    std::string out = records::item_rows_to_json(rows);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  // Reports the output size of the last iteration; the rows never change between iterations.
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteItemRows)->Arg(10'000)->Unit(benchmark::kMillisecond);

// Both overloads turn an empty optional into JSON null instead of dropping the key, so every
// reference row carries the same 19 keys.
nlohmann::json opt(const std::optional<std::int64_t>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }
nlohmann::json opt(const std::optional<std::string>& v) { return v ? nlohmann::json(*v) : nlohmann::json(); }

void WriteItemRows_Nlohmann(benchmark::State& state) {
  auto rows = make_rows(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // ordered_json keeps keys in insertion order, whereas plain nlohmann::json would sort them by
    // name.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : rows) {
      list.push_back(nlohmann::ordered_json{{"id", r.id},
                                            {"folderId", r.folder_id},
                                            {"path", r.path},
                                            {"name", r.name},
                                            {"ext", r.ext},
                                            {"size", r.size},
                                            {"mtimeMs", r.mtime_ms},
                                            {"width", opt(r.width)},
                                            {"height", opt(r.height)},
                                            {"rating", r.rating},
                                            {"label", opt(r.label)},
                                            {"fileId", r.file_id},
                                            {"missing", r.missing},
                                            {"title", opt(r.title)},
                                            {"addedAtMs", r.added_at_ms},
                                            {"trashed", r.trashed},
                                            {"durationMs", opt(r.duration_ms)},
                                            {"companionOf", opt(r.companion_of)},
                                            {"quickHash", opt(r.quick_hash)}});
    }
    std::string out = list.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(WriteItemRows_Nlohmann)->Arg(10'000)->Unit(benchmark::kMillisecond);

void ReadItemQueryArgs(benchmark::State& state) {
  std::vector<json::Value> parsed;
  // Parsing is done here, ahead of the timed loop, so only the step from parsed value to query is
  // measured.
  for (const auto& text : make_query_args(1'000)) parsed.push_back(*json::parse_value(text));
  for (auto _ : state) {
    for (const auto& args : parsed) {
      auto q = records::deserialize_item_query_arg(json::CommandArgs(args), "query_items");
      benchmark::DoNotOptimize(q);
    }
  }
  // The factor has to match the count passed to make_query_args, otherwise the reported items per
  // second is wrong.
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(ReadItemQueryArgs)->Unit(benchmark::kMicrosecond);

void ParseAndReadItemQueryArgs(benchmark::State& state) {
  auto texts = make_query_args(1'000);
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto args = json::parse_value(text);
      auto q = records::deserialize_item_query_arg(json::CommandArgs(*args), "query_items");
      benchmark::DoNotOptimize(q);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(ParseAndReadItemQueryArgs)->Unit(benchmark::kMicrosecond);

// Stops at nlohmann's tree and builds no query from it, so it covers only the parsing half of
// ParseAndReadItemQueryArgs.
void ParseItemQueryArgs_Nlohmann(benchmark::State& state) {
  auto texts = make_query_args(1'000);
  for (auto _ : state) {
    for (const auto& text : texts) {
      auto args = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(args);
    }
  }
  state.SetItemsProcessed(state.iterations() * 1'000);
}
BENCHMARK(ParseItemQueryArgs_Nlohmann)->Unit(benchmark::kMicrosecond);

// Photos with reviews, regions, a staged version and a member the reader
// does not know, until the text holds `bytes`.
std::string make_studio_final(std::size_t bytes) {
  std::string out =
      R"({"albumId":"al_8f3k2","phase":"final","round":3,"approvedAt":null,"approvalDigest":null,)"
      R"("delivery":{"url":"https://drive.google.com/drive/folders/1AbC","scope":"final","files":412,)"
      R"("bytes":3221225472,"at":1717000000000},"counts":{"total":412,"ok":300,"changes":60,"updated":40,)"
      R"("none":12},"unread":4,"photos":[)";
  // The size is tested before each photo is added, so the text can overshoot the target by up to
  // one photo plus the closing two characters. A target no larger than the header yields an empty
  // photos array.
  for (std::size_t i = 0; out.size() < bytes; ++i) {
    if (i > 0) out += ',';
    // Arguments are positional because several are reused: i = 5 gives ph_000005, DSC_00005 and
    // rv_5 from argument 0, version 3, staged version 4 and state ok. The staged version is always
    // one above the current one.
    out += fmt::format(
        R"({{"photoId":"ph_{0:06}","quarnItemId":{1},"sourceQuarnItemId":{2},"fileName":"DSC_{0:05}.jpg",)"
        R"("relDir":"Hoàn thiện/Lễ cưới","version":{3},"quickHash":"{4:016x}",)"
        R"("staged":{{"version":{5},"status":"staged","quickHash":"{4:016x}"}},"state":"{6}",)"
        R"("latestReview":{{"reviewId":"rv_{0}","version":{3},"verdict":"{6}","note":"Làm sáng da một chút \"nhé\"",)"
        R"("regions":[{{"x":0.125,"y":0.5,"w":0.25,"h":0.1875,"shape":"rect","note":"mặt"}},)"
        R"({{"x":0.6,"y":0.3,"w":0.1,"h":0.1,"shape":"ring","note":""}}],"via":"link",)"
        R"("client":{{"id":"cl_7","displayName":"Chị Hạnh"}},"at":{7}}},"comments":{8},)"
        R"("thumbhash":"3OcRJYB4d3h/iIeHeEh3eIhw+j2w","meta":{{"w":6000,"h":4000,"tags":["a","b"]}}}})",
        i, 100000 + i, 50000 + i, 1 + i % 3, i * 0x9E3779B97F4A7C15ull, 2 + i % 3, i % 4 == 0 ? "changes" : "ok",
        1717000000000 + i, i % 5);
  }
  out += "]}";
  return out;
}

void ReadStudioFinal(benchmark::State& state) {
  const std::string text = make_studio_final(10u << 20);
  for (auto _ : state) {
    auto final = proof::read_reply<proof::StudioFinal>(text);
    if (!final) {
      // A failed read marks the benchmark as errored with the reader's message. The break is
      // required, since SkipWithError does not leave the loop by itself.
      state.SkipWithError(final.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(final->photos.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ReadStudioFinal)->Unit(benchmark::kMillisecond);

void ParseStudioFinal_Nlohmann(benchmark::State& state) {
  // Uses the same size as ReadStudioFinal and therefore identical text, which is what makes the
  // ratio printed by main meaningful.
  const std::string text = make_studio_final(10u << 20);
  for (auto _ : state) {
    auto parsed = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseStudioFinal_Nlohmann)->Unit(benchmark::kMillisecond);

// The console table as usual, keeping each run's time per iteration.
class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // Aggregates such as mean and median are left out, and the iteration check keeps the division
    // defined. The accumulated time is a total in seconds whatever display unit was chosen, so 2 s
    // over 40 iterations is stored as 0.05. Repetitions sharing a name overwrite each other,
    // leaving the last.
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        seconds[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
    // Without this call to the base class the console table would not be printed.
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize removes the flags it recognizes from argv, so anything left over is an error and
  // ends the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The keys must equal the full benchmark names. Renaming either function, or adding an Arg,
  // which appends a suffix such as /10000, makes the lookup miss.
  const auto ours = reporter.seconds.find("ReadStudioFinal");
  const auto theirs = reporter.seconds.find("ParseStudioFinal_Nlohmann");
  // A --benchmark_filter that leaves out either case lands here, so a filtered run still prints
  // its table but exits with 1 and no ratio.
  if (ours == reporter.seconds.end() || theirs == reporter.seconds.end() || theirs->second <= 0) {
    std::fprintf(stderr, "bench-records: the final-delivery cases did not both run\n");
    return 1;
  }
  // Below 1 means the typed reader was faster than nlohmann's parse: 0.03 s against 0.06 s prints
  // 0.50.
  std::printf("ratio: %.2f\n", ours->second / theirs->second);
  return 0;
}
