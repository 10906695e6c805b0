// bench-cull: the culling analysis of camera JPEGs without models, on every
// core, against libvips' `vipsthumbnail` making the same 1440-pixel copies.
//
//   bench-cull [--files 200] [--workers N] [--rounds 3] [--data DIR] [--no-models] [--ai-only] [--engines-only]
//
// The files are 24-megapixel (6000 x 4000) JPEGs with EXIF, written once into
// DIR (default ~/.cache/marlun-bench/cull) and reused: bursts of five frames
// of one scene (buildings, a horizon, fine stripes, grain) that pan a little,
// every fifth frame smeared by motion, some scenes out of focus and some
// turned by a few degrees. A first pass times each stage per photo; then
// wall-clock runs over all files on `workers` threads (median of `rounds`
// after a warm-up): our preparation (the 1440 working copy and its 1024 grey
// plane), the whole analysis, and the reference, `vipsthumbnail -s 1440`
// (shrink-on-load decode and resize, written as a raw .v file) through
// `xargs -P workers`, one libvips thread per process (its fastest batch
// setting; the runs take turns round by round). Then the culling run over the
// same photos (the in-process engine without models, storing into a fresh
// library) against that whole analysis, and the results of 10,000 stored
// analyses. The last line is our preparation over the reference.
//
// The filter bar's AI facet runs on a library of 100,000 items made by
// marlun-genlib (found beside this program, the file kept in DIR), 10,000 of
// them with verdicts: its twelve counts, one per AI key, each decoded from the
// arguments' JSON text as the command gets them and answered by the item
// index, and the first page of an AI-filtered list, both the id-list form
// (a verdict picked) and the left-out form (unmeasured items picked).
// --ai-only runs just these.
//
// The culling models run on stand-ins of the pack's six files, made by
// tests/cull/ml/make_models.py (python3-onnx) at the real files' sizes, so
// that reading and hashing them cost what the real ones do while inference
// is nearly free: the start of the runtime (the first from its verified
// private copy, then again with the library loaded), the model set's load
// from the pack folder with the verified cache off and on, and a pass over
// the photos' working copies that times the pipeline's own work per photo
// (inputs, face crops, Charm tokens, inference, pool waits) beside the
// technical analysis's stages in the same pass; then culling runs with those
// models, by each engine (in process, and marlun-cull-helper from beside this
// program, one process per run as the application starts it), against the
// bare analysis with the same models. --no-models leaves them out;
// --engines-only runs the model set's start and the culling runs with models alone.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <tbb/parallel_for_each.h>
#include <tbb/task_arena.h>

#include "app/commands/cull/cull_helper_engine.hpp"
#include "app/commands/cull/cull_results.hpp"
#include "app/commands/cull/cull_run.hpp"
#include "app/commands/items/item_units.hpp"
#include "bench/camera_jpeg.hpp"
#include "bench/processes.hpp"
#include "core/base/threads.hpp"
#include "core/database/cull_store.hpp"
#include "core/editing/catalog_services.hpp"
#include "core/json/codec.hpp"
#include "core/query/indexed_pages.hpp"
#include "core/query/item_index.hpp"
#include "core/query/query.hpp"
#include "cull/analysis/edges.hpp"
#include "cull/analysis/exposure.hpp"
#include "cull/analysis/facts.hpp"
#include "cull/analysis/hash.hpp"
#include "cull/analysis/mod.hpp"
#include "cull/analysis/prep.hpp"
#include "cull/analysis/sharpness.hpp"
#include "cull/analysis/tilt.hpp"
#include "cull/ml/installed_pack.hpp"
#include "cull/ml/model_set.hpp"
#include "cull/ml/pipeline.hpp"
#include "cull/ml/runtime.hpp"
#include "cull/pack/sha256.hpp"
#include "cull/records.hpp"
#include "cull/saturate.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/os/runtime_library.hpp"

namespace fs = std::filesystem;
using namespace marlun;
using Clock = std::chrono::steady_clock;

namespace {

// What the application's run_parallel gives the in-process engine: an arena of that width.
void on_arena(unsigned threads, const std::function<void()>& body) {
  tbb::task_arena arena(static_cast<int>(threads));
  arena.execute(body);
}

std::string load_average() {
  std::string load = "unknown";
  if (FILE* f = std::fopen("/proc/loadavg", "r")) {
    char line[128] = {};
    if (std::fgets(line, sizeof line, f)) load = std::string(line, std::strcspn(line, "\n"));
    std::fclose(f);
  }
  return load;
}

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kBurst = 5;

std::vector<std::uint8_t> exif_block(int scene, int frame) {
  std::vector<std::uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&b](unsigned v) {
    b.push_back(std::uint8_t(v));
    b.push_back(std::uint8_t(v >> 8));
  };
  auto u32 = [&b](unsigned v) {
    for (int s = 0; s <= 24; s += 8) b.push_back(std::uint8_t(v >> s));
  };
  const std::string make = "Marlun Bench";
  const std::string model = "Sensor 24";
  const std::string date = fmt::format("2024:06:01 {:02}:{:02}:{:02}", 9 + scene / 30, (scene * 2) % 60, frame);
  // IFD0: make, model, orientation, date; out-of-line texts after it.
  const unsigned data = 8 + 2 + 4 * 12 + 4;
  u16(4);
  u16(0x010F), u16(2), u32(unsigned(make.size() + 1)), u32(data);
  u16(0x0110), u16(2), u32(unsigned(model.size() + 1)), u32(data + unsigned(make.size() + 1));
  u16(0x0112), u16(3), u32(1), u16(1), u16(0);
  u16(0x0132), u16(2), u32(unsigned(date.size() + 1)), u32(data + unsigned(make.size() + model.size() + 2));
  u32(0);
  for (const std::string* s : {&make, &model, &date}) {
    b.insert(b.end(), s->begin(), s->end());
    b.push_back(0);
  }
  return b;
}

// One photo of a burst: a scene of its own per burst, panned per frame.
struct Scene {
  double cos_t, sin_t;  // tilt
  int horizon;
  int pan;
  int motion;           // horizontal smear in pixels, 1 for none
  int defocus;          // vertical and horizontal box, 1 for none
  int buildings[6][3];  // left, width, top
  int tint[3];
};

Scene scene_of(int index) {
  const int scene = index / kBurst, frame = index % kBurst;
  std::uint32_t rng = std::uint32_t(scene) * 2654435761u + 99u;
  auto next = [&rng] {
    rng = rng * 1103515245u + 12345u;
    return int(rng >> 8);
  };
  Scene s{};
  const double degrees = scene % 4 == 1 ? 2.0 + (scene % 3) : 0.0;
  s.cos_t = std::cos(degrees * 3.14159265358979 / 180);
  s.sin_t = std::sin(degrees * 3.14159265358979 / 180);
  s.horizon = 1500 + next() % 1200;
  s.pan = frame * 9;
  s.motion = frame == kBurst - 1 ? 25 : 1;
  s.defocus = scene % 7 == 3 ? 9 : 1;
  for (auto& b : s.buildings) {
    b[0] = next() % kWidth;
    b[1] = 300 + next() % 700;
    b[2] = s.horizon - 400 - next() % 1200;
  }
  for (int& t : s.tint) t = next() % 50;
  return s;
}

void scene_row(const Scene& s, int y, std::uint32_t& grain, std::vector<int>& out) {
  for (int x = 0; x < kWidth; ++x) {
    const int u = int(x * s.cos_t + y * s.sin_t) + s.pan;
    const int v = int(-x * s.sin_t + y * s.cos_t);
    int rgb[3];
    if (v < s.horizon) {
      rgb[0] = 90 + v / 40, rgb[1] = 130 + v / 50, rgb[2] = 210 - v / 60;
      for (const auto& b : s.buildings)
        if (u >= b[0] && u < b[0] + b[1] && v >= b[2]) {
          const bool window = (u - b[0]) % 60 < 28 && (v - b[2]) % 80 < 40;
          const int g = window ? 40 : 150 + (b[1] % 60);
          rgb[0] = g + s.tint[0], rgb[1] = g + s.tint[1], rgb[2] = g + s.tint[2];
        }
    } else {
      const bool stripe = (u + v / 3) % 16 < 3;
      const int g = 70 + ((u / 37 + v / 23) & 3) * 18 + (stripe ? 60 : 0);
      rgb[0] = g + s.tint[0], rgb[1] = g + 10, rgb[2] = g - 20 + s.tint[2];
    }
    for (int c = 0; c < 3; ++c) {
      grain ^= grain << 13;
      grain ^= grain >> 17;
      grain ^= grain << 5;
      out[std::size_t(x) * 3 + c] = rgb[c] + int(grain >> 28) - 8;
    }
  }
}

// Box filter along a row of interleaved RGB, n pixels wide (odd or not).
void smear(std::vector<int>& row, int n) {
  if (n <= 1) return;
  std::vector<int> src = row;
  for (int c = 0; c < 3; ++c) {
    long sum = 0;
    for (int x = 0; x < kWidth + n; ++x) {
      if (x < kWidth) sum += src[std::size_t(x) * 3 + c];
      if (x >= n) sum -= src[std::size_t(x - n) * 3 + c];
      const int at = x - n / 2;
      if (at >= 0 && at < kWidth) row[std::size_t(at) * 3 + c] = int(sum / std::min(n, x + 1));
    }
  }
}

void write_photo(const fs::path& path, int index) {
  const Scene s = scene_of(index);
  bench::CameraJpegWriter jpeg(path, kWidth, kHeight);
  if (!jpeg.ok()) return;
  const auto exif = exif_block(index / kBurst, index % kBurst);
  jpeg.app1(exif);
  std::uint32_t grain = std::uint32_t(index) * 7919u | 1u;
  // Defocus: the mean of `defocus` smeared rows centred on each output row.
  const int k = s.defocus;
  std::vector<std::vector<int>> ring(std::size_t(k), std::vector<int>(std::size_t(kWidth) * 3));
  std::vector<std::uint8_t> bytes(std::size_t(kWidth) * 3);
  for (int y = -k / 2; y < kHeight; ++y) {
    const int src = std::clamp(y + k / 2, 0, kHeight - 1);
    auto& slot = ring[std::size_t((y + k) % k)];
    scene_row(s, src, grain, slot);
    smear(slot, std::max(s.motion, k));
    if (y < 0) continue;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      int sum = 0;
      for (const auto& r : ring) sum += r[i];
      bytes[i] = std::uint8_t(std::clamp(sum / k, 0, 255));
    }
    jpeg.row(bytes.data());
  }
  jpeg.finish();
}

void generate(const std::vector<fs::path>& files) {
  std::atomic<std::size_t> next{0};
  Threads threads;
  WorkerGroup pool(threads);
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    pool.start("bench-photos", [&] {
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();)
        if (!fs::exists(files[i])) write_photo(files[i], int(i));
    });
  pool.wait();
}

enum Stage { Decode, Facts, Luma, Edges, Sharpness, Tilt, Exposure, Hashes, kStages };
constexpr const char* kStageNames[kStages] = {"decode 1440", "facts", "luma plane 1024", "edges",
                                              "sharpness",   "tilt",  "exposure",        "hashes"};

// The technical analysis of one photo, each stage's time added to `t`; the
// working copy, or nothing when the photo failed.
std::optional<decode::Rgb8Image> technical_stages(const fs::path& f, std::array<double, kStages>& t) {
  auto lap = [&t, start = Clock::now()](Stage s) mutable {
    const auto now = Clock::now();
    t[s] += std::chrono::duration<double>(now - start).count();
    start = now;
  };
  auto img = decode::decode_rgb_for_analysis(f, cull::kWorkingCopySide, decode::DecodeEnv{});
  lap(Decode);
  if (!img) return std::nullopt;
  const auto facts = cull::read_photo_facts(f);
  lap(Facts);
  const cull::LumaPlane plane = cull::prepare_luma(*img, 1024u);
  lap(Luma);
  const auto tiles = [](std::uint32_t side) {
    return std::clamp(cull::saturating_round<std::uint32_t>(float(side) / 128.0f), 1u, 16u);
  };
  const auto edges = cull::analyze_edges(plane, tiles(plane.width), tiles(plane.height), std::nullopt, false);
  lap(Edges);
  if (edges) (void)cull::sharpness_from_edges(*edges);
  lap(Sharpness);
  (void)cull::measure_tilt(plane);
  lap(Tilt);
  (void)cull::compute_exposure(plane);
  lap(Exposure);
  (void)cull::grey_phash(plane);
  (void)cull::grey_dhash(plane);
  lap(Hashes);
  if (!facts || !facts->captured_at_ms) return std::nullopt;
  return std::move(*img);
}

bool run_stages(const std::vector<fs::path>& files, int workers, std::array<double, kStages>& seconds) {
  std::mutex m;
  std::atomic<bool> ok{true};
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
      std::array<double, kStages> t{};
      if (!technical_stages(f, t)) ok = false;
      std::lock_guard lock(m);
      for (int s = 0; s < kStages; ++s) seconds[s] += t[s];
    });
  });
  return ok;
}

bool preparation(const std::vector<fs::path>& files, int workers) {
  std::atomic<bool> ok{true};
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
      auto img = decode::decode_rgb_for_analysis(f, cull::kWorkingCopySide, decode::DecodeEnv{});
      if (!img || cull::prepare_luma(*img, 1024u).empty()) ok = false;
    });
  });
  return ok;
}

bool whole(const std::vector<fs::path>& files, int workers) {
  std::atomic<bool> ok{true};
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
      if (!cull::analyze_photo(f, {}, fs::file_size(f), nullptr)) ok = false;
    });
  });
  return ok;
}

// A library whose one folder holds `files` as items, numbered from 1.
std::shared_ptr<LibraryDb> photo_library(const fs::path& path, const fs::path& folder,
                                         const std::vector<fs::path>& files, std::size_t copies = 1) {
  fs::remove(path);
  auto db = open_library(path);
  if (!db) {
    std::fprintf(stderr, "%s\n", db.error().display().c_str());
    std::exit(1);
  }
  auto made = (*db)->write_transaction([&](db::Connection& c) -> Status {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'bench',0)", folder.string()));
    const std::int64_t id = c.last_insert_rowid();
    for (std::size_t k = 0; k < copies; ++k)
      for (const auto& f : files) {
        const std::string rel = copies == 1 ? f.filename().string() : fmt::format("{}/{}", k, f.filename().string());
        TRY(
            c.execute("INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) "
                      "VALUES(?,?,?,'jpg',?,1,0,?)",
                      id, rel, f.filename().string(), static_cast<std::int64_t>(fs::file_size(f)), rel));
      }
    return {};
  });
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().display().c_str());
    std::exit(1);
  }
  return std::move(*db);
}

bool cull_run(LibraryDb& db, std::int64_t folder, int workers, app::CullEngine& engine) {
  if (!db.write([](db::Connection& c) { return c.execute_batch("DELETE FROM cull_analysis"); })) return false;
  auto items = app::list_folder_items_for_cull(db, folder, "", true);
  if (!items) return false;
  app::CullRunHooks hooks;
  hooks.keep_going = [] { return true; };
  hooks.progress = [](std::uint64_t, std::uint64_t) {};
  auto summary = app::run_cull_job(db, *items, engine, static_cast<std::uint64_t>(workers), hooks);
  return summary && summary->failed == 0 && summary->measured == items->size();
}

// ---- the culling models ----

// The compiled-in manifest over stand-ins written into `folder`, each of its
// entry's size, with their digests; nothing when a stand-in cannot be made.
std::optional<cull::ml::ModelsManifest> make_stand_in_pack(const fs::path& folder) {
  const auto& compiled = cull::ml::models_manifest();
  if (!compiled) return std::nullopt;
  cull::ml::ModelsManifest manifest = *compiled;
  fs::create_directories(folder);
  for (cull::ml::ModelEntry& e : manifest.models) {
    const std::string out = (folder / e.file).string(), size = std::to_string(e.size);
    std::vector<std::string> args = {"/usr/bin/python3", MARLUN_SOURCE_DIR "/tests/cull/ml/make_models.py"};
    // Scores are brightness to the 8th power: only the white squares that
    // paint_faces() draws hold faces, not the bright sky.
    if (e.id == "yunet")
      args.insert(args.end(), {"yunet", out, "input", size, "8"});
    else if (e.id == "face-mesh")
      args.insert(args.end(), {"mesh", out, size});
    else if (e.id == "face-blendshapes")
      args.insert(args.end(), {"blendshapes", out, size});
    else if (e.id == "clip-vision")
      args.insert(args.end(), {"clip", out, size});
    else if (e.id == "charm-para")
      args.insert(args.end(), {"charm", out, size});
    else if (e.id == "charm-pos")
      args.insert(args.end(), {"pos", out, "37", "384"});
    else
      return std::nullopt;
    if (!bench::run_quietly(args)) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    e.size = bytes.size();
    e.sha256 = cull::pack::sha256_hex_of_bytes(bytes);
  }
  return manifest;
}

// Two faces for the detector's stand-in: white squares over whole cells of
// its 32-pixel grid in the 640-pixel detection copy. (More than two, or
// smaller ones, send the pipeline through a second detection as well.)
void paint_faces(decode::Rgb8Image& img) {
  const double cell = 32.0 * std::max(img.width, img.height) / 640.0;
  for (const auto& [c, r] : {std::pair{5, 4}, std::pair{13, 7}}) {
    const auto y0 = std::uint32_t(std::max(0.0, std::floor(r * cell) - 2));
    const auto x0 = std::uint32_t(std::max(0.0, std::floor(c * cell) - 2));
    const auto y1 = std::min(img.height, std::uint32_t(std::ceil((r + 1) * cell) + 2));
    const auto x1 = std::min(img.width, std::uint32_t(std::ceil((c + 1) * cell) + 2));
    for (std::uint32_t y = y0; y < y1; ++y)
      std::fill_n(img.pixels.begin() + std::ptrdiff_t((std::size_t(y) * img.width + x0) * 3), (x1 - x0) * 3, 255);
  }
}

// Each photo's technical analysis and then its models, so that both see the
// same load on the machine.
bool run_model_stages(const std::vector<fs::path>& files, int workers, const cull::ModelSet& set,
                      cull::MlStageTimes& sum, std::array<double, kStages>& technical, std::size_t& faces) {
  std::mutex m;
  std::atomic<bool> ok{true};
  tbb::task_arena arena(workers);
  arena.execute([&] {
    tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
      std::array<double, kStages> tt{};
      auto img = technical_stages(f, tt);
      if (!img) {
        ok = false;
        return;
      }
      paint_faces(*img);
      cull::MlStageTimes t;
      auto r = cull::run_ml_pipeline(set, *img, nullptr, &t);
      if (!r || !r->embedding || !r->aesthetic) {
        if (!r) std::fprintf(stderr, "%s: %s\n", f.c_str(), r.error().c_str());
        ok = false;
        return;
      }
      std::lock_guard lock(m);
      sum.inputs += t.inputs, sum.crops += t.crops, sum.tokens += t.tokens;
      sum.inference += t.inference, sum.pool_wait += t.pool_wait, sum.total += t.total;
      for (int s = 0; s < kStages; ++s) technical[s] += tt[s];
      faces += r->faces.size();
    });
  });
  return ok;
}

// The manifest as the helper's --manifest reads it.
bool write_manifest(const fs::path& path, const cull::ml::ModelsManifest& m) {
  std::string text = fmt::format("{{\"pack\":\"{}\",\"models\":[", m.pack);
  for (std::size_t i = 0; i < m.models.size(); ++i) {
    const auto& e = m.models[i];
    text +=
        fmt::format("{}{{\"id\":\"{}\",\"tag\":\"{}\",\"file\":\"{}\",\"sha256\":\"{}\",\"size\":{},\"required\":{}}}",
                    i ? "," : "", e.id, e.tag, e.file, e.sha256, e.size, e.required);
  }
  text += "],\"runtimes\":[";
  for (std::size_t i = 0; i < m.runtimes.size(); ++i) {
    const auto& r = m.runtimes[i];
    text += fmt::format("{}{{\"platform\":\"{}\",\"file\":\"{}\",\"sha256\":\"{}\",\"size\":{}}}", i ? "," : "",
                        r.platform, r.file, r.sha256, r.size);
  }
  text += "]}";
  std::ofstream out(path, std::ios::binary);
  return bool(out << text);
}

// Both engines' culling runs over the photos with the stand-in models, each
// storing into a library, against the bare analysis with the same models;
// the three take turns round by round.
bool engine_rows(const std::vector<fs::path>& files, int workers, int rounds, const fs::path& folder,
                 const cull::ml::ModelsManifest& manifest, const cull::ModelSet& set) {
  Threads threads;
  const fs::path manifest_file = folder / "manifest.json";
  if (!write_manifest(manifest_file, manifest)) return false;
  const fs::path helper = fs::read_symlink("/proc/self/exe").parent_path() / app::kCullHelperName;
  auto run_db = photo_library(folder / "engines.sqlite", files.front().parent_path(), files);
  if (!ensure_cull_tables(*run_db)) return false;
  auto installed = cull::load_installed_models(threads, folder, manifest);
  if (!installed) {
    std::fprintf(stderr, "installed models: %s\n", installed.error().display().c_str());
    return false;
  }
  auto in_process = app::in_process_engine(
      std::move(*installed),
      [](const app::CullItem& item, const cull::ModelSet* models) {
        const cull::MlStep step = cull::make_ml_step(*models);
        return cull::analyze_photo(item.primary.path, {}, static_cast<std::uint64_t>(item.primary.size), &step);
      },
      on_arena);
  const cull::MlStep step = cull::make_ml_step(set);
  auto bare = [&] {
    std::atomic<bool> ok{true};
    tbb::task_arena arena(workers);
    arena.execute([&] {
      tbb::parallel_for_each(files.begin(), files.end(), [&](const fs::path& f) {
        if (!cull::analyze_photo(f, {}, fs::file_size(f), &step)) ok = false;
      });
    });
    return bool(ok);
  };
  // One helper process per run, as the application starts one per run. Its
  // exit is not timed, as the application's reply does not wait for it; it
  // is over before the next run.
  std::vector<double> helper_starts;
  std::unique_ptr<app::CullEngine> ended;
  auto helper_run = [&] {
    const auto start = Clock::now();
    auto engine = app::start_helper_engine_with(threads, helper, folder, static_cast<std::uint64_t>(workers),
                                                {"--manifest", manifest_file.string()});
    helper_starts.push_back(bench::seconds_since(start));
    if (!engine) {
      std::fprintf(stderr, "helper: %s\n", engine.error().c_str());
      return false;
    }
    const bool ok = cull_run(*run_db, 1, workers, **engine);
    ended = std::move(*engine);
    return ok;
  };
  const std::vector<std::function<bool()>> runs = {bare, [&] { return cull_run(*run_db, 1, workers, *in_process); },
                                                   helper_run};
  std::vector<std::vector<double>> times(runs.size());
  for (int r = -1; r < rounds; ++r)
    for (std::size_t k = 0; k < runs.size(); ++k) {
      const auto start = Clock::now();
      if (!runs[k]()) return false;
      if (r >= 0) times[k].push_back(bench::seconds_since(start));
      ended.reset();
    }
  const double base = bench::median(times[0]), own = bench::median(times[1]), other = bench::median(times[2]);
  const double n = double(files.size());
  fmt::print("\nculling runs with the stand-in models, {} photos, {} workers, median of {} (load average: {})\n",
             files.size(), workers, rounds, load_average());
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "bare analysis with models", base, 1000 * base / n);
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "cull run, in process, stored", own, 1000 * own / n);
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "cull run, helper program, stored", other, 1000 * other / n);
  fmt::print("  {:<44} {:7.3f} s\n", "helper start to ready (then runtime and models)", bench::median(helper_starts));
  fmt::print("cull run in process / bare analysis: {:.3f} (at most 1.10)\n", own / base);
  fmt::print("cull run helper / bare analysis: {:.3f} (at most 1.10)\n", other / base);
  return true;
}

// Prints the model rows; false when a step failed.
bool model_rows(const std::vector<fs::path>& files, int workers, int rounds, bool engines_only) {
  Threads threads;
  const fs::path folder = fs::temp_directory_path() / fmt::format("bench-cull-models-{}", getpid());
  struct Cleanup {
    fs::path folder;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } cleanup{folder};
  const auto made_at = Clock::now();
  const auto manifest = make_stand_in_pack(folder);
  if (!manifest) {
    std::fprintf(stderr, "cannot make the stand-in models (python3-onnx missing?)\n");
    return false;
  }
  std::uint64_t pack_bytes = 0;
  for (const auto& e : manifest->models) pack_bytes += e.size;
  fmt::print("\nmodels: {} stand-ins, {:.1f} MB, made in {:.1f} s\n", manifest->models.size(), pack_bytes / 1e6,
             bench::seconds_since(made_at));

  const platform::InstalledRuntimeLibrary library("marlun-bench");
  const auto digest = cull::ml::bundled_runtime_digest();
  auto start = Clock::now();
  if (auto r = cull::ml::prepare_cull_runtime(threads, library, digest); !r) {
    std::fprintf(stderr, "runtime start: %s\n", r.error().display().c_str());
    return false;
  }
  const double first_start = bench::seconds_since(start);
  std::vector<double> restarts;
  for (int r = 0; r < rounds; ++r) {
    start = Clock::now();
    if (!cull::ml::prepare_cull_runtime(threads, library, digest)) return false;
    restarts.push_back(bench::seconds_since(start));
  }

  // One load fills the verified cache; then the loads take turns, cache off and on.
  std::vector<double> loads[2];
  std::unique_ptr<cull::ModelSet> set;
  for (int r = -1; r < rounds; ++r)
    for (const bool verify : {false, true}) {
      start = Clock::now();
      auto loaded =
          cull::load_model_set(folder, cull::ModelSetOptions{1, 0, verify, std::nullopt, &threads}, *manifest);
      const double took = bench::seconds_since(start);
      if (!loaded) {
        std::fprintf(stderr, "model set: %s\n", loaded.error().display().c_str());
        return false;
      }
      if (r >= 0) loads[verify].push_back(took);
      set = std::move(*loaded);
    }
  fmt::print("  {:<44} {:8.1f} ms\n", "runtime start, first (verify, copy, load)", 1000 * first_start);
  fmt::print("  {:<44} {:8.1f} ms\n", "runtime start, loaded (verify, copy)", 1000 * bench::median(restarts));
  fmt::print("  {:<44} {:8.1f} ms\n", "model set load, verified cache off", 1000 * bench::median(loads[0]));
  fmt::print("  {:<44} {:8.1f} ms\n", "model set load, verified cache on", 1000 * bench::median(loads[1]));
  fmt::print("  models: {}\n", set->labels());
  if (engines_only) return engine_rows(files, workers, rounds, folder, *manifest, *set);

  cull::MlStageTimes sum;
  std::array<double, kStages> stages{};
  std::size_t faces = 0;
  if (!run_model_stages(files, workers, *set, sum, stages, faces)) {
    std::fprintf(stderr, "the models failed on a photo\n");
    return false;
  }
  const double n = double(files.size());
  double all_stages = 0;
  for (double v : stages) all_stages += v;
  const double technical = all_stages / n, decode = stages[Decode] / n;
  const double parts = sum.inputs + sum.crops + sum.tokens + sum.inference + sum.pool_wait;
  fmt::print("\nmodels per photo, by stage (ms, {} threads busy at once, {} faces in all)\n", workers, faces);
  const std::pair<const char*, double> rows[] = {
      {"inputs", sum.inputs},       {"face crops", sum.crops},     {"charm tokens", sum.tokens},
      {"inference", sum.inference}, {"pool waits", sum.pool_wait}, {"other", std::max(0.0, sum.total - parts)},
      {"sum", sum.total},
  };
  for (const auto& [name, seconds] : rows) fmt::print("  {:<16} {:8.2f}\n", name, 1000 * seconds / n);
  const double less_inference = (sum.total - sum.inference) / n;
  fmt::print("  {:<44} {:8.2f} ms\n", "model stages less inference", 1000 * less_inference);
  fmt::print("  {:<44} {:8.2f} ms\n", "technical analysis (same pass)", 1000 * technical);
  fmt::print("  {:<44} {:8.2f} ms\n", "technical analysis after its decode", 1000 * (technical - decode));
  fmt::print("models less inference / technical analysis: {:.2f} (after its decode: {:.2f})\n",
             less_inference / technical, less_inference / (technical - decode));
  return engine_rows(files, workers, rounds, folder, *manifest, *set);
}

// ---- the filter bar's AI facet ----

constexpr std::size_t kAiItems = 100000;
constexpr std::size_t kAiVerdicts = 10000;
constexpr std::int64_t kFirstPage = 2000;  // the main window's first page

// The facet's keys: the verdicts, "none" for unmeasured items, then "r:" and
// each reason.
const std::vector<std::string> kAiVerdictKeys = {"keep", "maybe", "reject", "none"};
const std::vector<std::string> kAiReasons = {
    "blurry", "motionBlur", "subjectOutOfFocus", "eyesClosed", "underexposed", "overexposed", "tilted", "duplicate"};

struct Verdict {
  std::int64_t id;
  std::string verdict;
  std::vector<std::string> reasons;
};

// Every tenth visible item measured: four in ten kept, three maybe, three
// rejected, each maybe and reject with one or two reasons.
std::vector<Verdict> make_verdicts(const std::vector<std::int64_t>& visible) {
  std::vector<Verdict> out;
  for (std::size_t i = 0; i < visible.size() && out.size() < kAiVerdicts; i += visible.size() / kAiVerdicts) {
    const std::size_t n = out.size();
    Verdict v{visible[i], n % 10 < 4 ? "keep" : n % 10 < 7 ? "maybe" : "reject", {}};
    if (v.verdict != "keep") {
      v.reasons.push_back(kAiReasons[(n * 7) % kAiReasons.size()]);
      if (n % 3 == 0) v.reasons.push_back(kAiReasons[(n * 3 + 1) % kAiReasons.size()]);
    }
    out.push_back(std::move(v));
  }
  return out;
}

// The filter of one picked AI key as the main window builds it: the ids that
// match it, or, for unmeasured items, every measured id left out.
records::ItemFilter ai_filter(const std::string& key, const std::vector<Verdict>& verdicts) {
  records::ItemFilter f;
  std::vector<std::int64_t> ids;
  for (const auto& v : verdicts) {
    const bool match =
        key.starts_with("r:") ? std::ranges::find(v.reasons, key.substr(2)) != v.reasons.end() : v.verdict == key;
    if (match || key == "none") ids.push_back(v.id);
  }
  if (key == "none")
    f.not_ids = std::move(ids);
  else
    f.only_ids = std::move(ids);
  return f;
}

// The count command's work on its arguments' text: decode, then the index,
// or SQL when the index cannot answer.
std::optional<std::int64_t> count_as_command(ItemIndex& index, LibraryDb& db, const std::string& text) {
  auto value = json::parse_document(text);
  if (!value) return std::nullopt;
  app::QueryArgs args;
  if (!json::decode_args(args, json::record_of<app::QueryArgs>, json::CommandArgs(*value), "count_query"))
    return std::nullopt;
  if (auto counted = index.count(args.query)) {
    if (!*counted) return std::nullopt;
    return **counted;
  }
  auto counted = run_count_query(db, args.query);
  return counted ? std::optional(*counted) : std::nullopt;
}

std::optional<std::size_t> page_as_command(ItemIndex& index, LibraryDb& db, const std::string& text) {
  auto value = json::parse_document(text);
  if (!value) return std::nullopt;
  app::QueryItemsArgs args;
  if (!json::decode_args(args, json::record_of<app::QueryItemsArgs>, json::CommandArgs(*value), "query_items"))
    return std::nullopt;
  auto rows = query_item_rows(&index, db, args.query, args.offset, args.limit);
  if (!rows) return std::nullopt;
  // The reply's text is part of the answer's cost.
  return json::to_json(*rows, 1 << 20).size() > 0 ? std::optional(rows->size()) : std::nullopt;
}

struct AiFigures {
  double counts = -1, page_only = -1, page_not = -1;
  std::size_t items = 0, counted = 0, page_rows = 0;
};

AiFigures ai_facet_rows(const fs::path& genlib, const fs::path& data, const fs::path& out, int rounds) {
  AiFigures fig;
  const fs::path kept = data / fmt::format("library-{}.sqlite", kAiItems);
  if (!fs::exists(kept)) {
    const fs::path making = data / "library-making.sqlite";
    fs::remove(making);
    if (!bench::run_quietly({genlib.string(), "--items", std::to_string(kAiItems), "--seed", "1", making.string()})) {
      std::fprintf(stderr, "%s failed\n", genlib.c_str());
      return fig;
    }
    fs::rename(making, kept);
  }
  const fs::path path = out / "ai.sqlite";
  fs::copy_file(kept, path, fs::copy_options::overwrite_existing);
  auto db = open_library(path);
  if (!db) return fig;
  auto index = ItemIndex::open(*db);
  if (!index || !(*index)->build()) return fig;
  auto visible = query_item_ids(index->get(), **db, ItemQuery{});
  if (!visible || visible->size() < kAiVerdicts) return fig;
  fig.items = visible->size();
  const auto verdicts = make_verdicts(*visible);

  // The counts must come to what the id lists say, or the rows time a wrong answer.
  std::vector<std::string> count_texts;
  std::size_t expected = 0;
  std::vector<std::string> keys = kAiVerdictKeys;
  for (const auto& r : kAiReasons) keys.push_back("r:" + r);
  for (const auto& key : keys) {
    records::ItemFilter f = ai_filter(key, verdicts);
    expected += f.only_ids ? f.only_ids->size() : visible->size() - f.not_ids.size();
    count_texts.push_back(json::to_json(app::QueryArgs{{{}, std::move(f)}}));
  }
  auto page_text = [&](const std::string& key) {
    return json::to_json(app::QueryItemsArgs{{{}, ai_filter(key, verdicts)}, 0, kFirstPage});
  };
  const std::string page_only = page_text("keep"), page_not = page_text("none");

  std::vector<double> counts, only, left_out;
  for (int r = -1; r < rounds; ++r) {
    auto start = Clock::now();
    std::size_t sum = 0;
    for (const auto& t : count_texts) {
      auto n = count_as_command(**index, **db, t);
      if (!n) return fig;
      sum += static_cast<std::size_t>(*n);
    }
    if (r >= 0) counts.push_back(bench::seconds_since(start));
    fig.counted = sum;
    start = Clock::now();
    auto rows = page_as_command(**index, **db, page_only);
    if (!rows) return fig;
    if (r >= 0) only.push_back(bench::seconds_since(start));
    fig.page_rows = *rows;
    start = Clock::now();
    if (!page_as_command(**index, **db, page_not)) return fig;
    if (r >= 0) left_out.push_back(bench::seconds_since(start));
  }
  if (fig.counted != expected) {
    std::fprintf(stderr, "the AI counts came to %zu, not %zu\n", fig.counted, expected);
    return AiFigures{};
  }
  fig.counts = bench::median(counts), fig.page_only = bench::median(only), fig.page_not = bench::median(left_out);
  return fig;
}

void print_ai_rows(const AiFigures& ai) {
  fmt::print("  {:<44} {:7.3f} s  ({} counts, {} items, {} verdicts, {} counted)\n", "AI facet counts together",
             ai.counts, kAiVerdictKeys.size() + kAiReasons.size(), ai.items, kAiVerdicts, ai.counted);
  fmt::print("  {:<44} {:7.3f} s  ({} rows)\n", "AI-filtered first page, a verdict (id list)", ai.page_only,
             ai.page_rows);
  fmt::print("  {:<44} {:7.3f} s\n", "AI-filtered first page, unmeasured (left out)", ai.page_not);
}

void print_ai_targets(const AiFigures& ai) {
  fmt::print("AI facet counts: {:.0f} ms (under 500 ms)\n", 1000 * ai.counts);
  fmt::print("AI-filtered first page: {:.0f} ms (under 100 ms)\n", 1000 * std::max(ai.page_only, ai.page_not));
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 200;
  int workers = int(std::max(1u, std::thread::hardware_concurrency()));
  int rounds = 3;
  bool models = true;
  bool ai_only = false;
  bool engines_only = false;
  const char* home = std::getenv("HOME");
  fs::path data = fs::path(home ? home : "/tmp") / ".cache/marlun-bench/cull";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--files")
      count = std::stoul(value());
    else if (a == "--workers")
      workers = std::stoi(value());
    else if (a == "--rounds")
      rounds = std::stoi(value());
    else if (a == "--data")
      data = value();
    else if (a == "--no-models")
      models = false;
    else if (a == "--ai-only")
      ai_only = true;
    else if (a == "--engines-only")
      engines_only = true;
    else {
      std::fprintf(stderr,
                   "usage: bench-cull [--files N] [--workers N] [--rounds N] [--data DIR] [--no-models] [--ai-only] "
                   "[--engines-only]\n");
      return 2;
    }
  }
  fs::create_directories(data);
  const fs::path genlib = fs::read_symlink("/proc/self/exe").parent_path() / "marlun-genlib";
  if (ai_only) {
    const fs::path out = fs::temp_directory_path() / fmt::format("bench-cull-{}", getpid());
    fs::create_directories(out);
    const AiFigures ai = ai_facet_rows(genlib, data, out, rounds);
    fs::remove_all(out);
    if (ai.counts < 0) {
      std::fprintf(stderr, "the AI facet rows failed\n");
      return 1;
    }
    fmt::print("AI facet, median of {} (load average: {})\n", rounds, load_average());
    print_ai_rows(ai);
    print_ai_targets(ai);
    return 0;
  }
  std::vector<fs::path> files;
  for (std::size_t i = 0; i < count; ++i) files.push_back(data / fmt::format("cam-{:04}.jpg", i));
  const auto gen_start = Clock::now();
  generate(files);
  fmt::print("{} photos of {} x {} in {} ({:.1f} s to make the missing ones), {} workers\n", count, kWidth, kHeight,
             data.string(), bench::seconds_since(gen_start), workers);
  std::fflush(stdout);
  if (engines_only) return model_rows(files, workers, rounds, true) ? 0 : 1;

  std::array<double, kStages> stage{};
  if (!run_stages(files, workers, stage)) {
    std::fprintf(stderr, "a photo failed to decode or has no capture time\n");
    return 1;
  }
  fmt::print("\nper photo, by stage (ms, {} threads busy at once)\n", workers);
  double total = 0;
  for (int s = 0; s < kStages; ++s) {
    fmt::print("  {:<16} {:8.2f}\n", kStageNames[s], 1000 * stage[s] / double(count));
    total += stage[s];
  }
  fmt::print("  {:<16} {:8.2f}\n", "sum", 1000 * total / double(count));
  if (models && !model_rows(files, workers, rounds, false)) return 1;

  const fs::path out = fs::temp_directory_path() / fmt::format("bench-cull-{}", getpid());
  fs::create_directories(out);
  const std::string script =
      fmt::format("printf '%s\\n' \"$@\" | VIPS_CONCURRENCY=1 xargs -P {} -n 4 vipsthumbnail -s 1440 -o '{}/%s.v'",
                  workers, out.string());
  std::vector<std::string> args = {"/bin/sh", "-c", script, "sh"};
  for (const auto& f : files) args.push_back(f.string());
  // The three runs take turns each round, so a change of load on the
  // machine falls on all of them alike.
  auto run_db = photo_library(out / "run.sqlite", data, files);
  if (!ensure_cull_tables(*run_db)) return 1;
  auto bare_engine = app::in_process_engine(
      nullptr,
      [](const app::CullItem& item, const cull::ModelSet*) {
        return cull::analyze_photo(item.primary.path, {}, static_cast<std::uint64_t>(item.primary.size), nullptr);
      },
      on_arena);
  const std::vector<std::function<bool()>> runs = {
      [&] { return bench::run_quietly(args); }, [&] { return preparation(files, workers); },
      [&] { return whole(files, workers); }, [&] { return cull_run(*run_db, 1, workers, *bare_engine); }};
  std::vector<std::vector<double>> times(runs.size());
  bool ok = true;
  for (int r = -1; r < rounds && ok; ++r)
    for (std::size_t k = 0; k < runs.size() && ok; ++k) {
      const auto start = Clock::now();
      ok = runs[k]();
      if (r >= 0) times[k].push_back(bench::seconds_since(start));  // round -1 warms up
    }
  const double reference = ok ? bench::median(times[0]) : -1;
  const double prep = ok ? bench::median(times[1]) : -1;
  const double all = ok ? bench::median(times[2]) : -1;
  const double run = ok ? bench::median(times[3]) : -1;

  // The results of 10,000 stored analyses: the facts of the measured photos
  // copied to 50 sub-folders of items, an hour apart so that groups stay small.
  std::vector<double> results_times;
  std::size_t results_photos = 0;
  if (ok) {
    const std::size_t copies = (10000 + files.size() - 1) / files.size();
    auto big = photo_library(out / "results.sqlite", data, files, copies);
    auto facts = load_cull_analyses(*run_db, [&] {
      std::vector<std::int64_t> ids;
      for (std::size_t i = 1; i <= files.size(); ++i) ids.push_back(static_cast<std::int64_t>(i));
      return ids;
    }());
    if (!facts || facts->size() != files.size()) ok = false;
    std::vector<CullAnalysisRow> rows;
    for (std::size_t k = 0; ok && k < copies; ++k)
      for (std::size_t i = 0; i < files.size(); ++i) {
        CullAnalysisRow row = facts->at(static_cast<std::int64_t>(i + 1));
        auto m = cull::deserialize_photo_measures(row.facts_json);
        if (!m) {
          ok = false;
          break;
        }
        if (m->exif.captured_at_ms) *m->exif.captured_at_ms += static_cast<std::int64_t>(k) * 3600000;
        m->metrics.hashes.phash ^= k * 0x9e3779b97f4a7c15ull;
        row.item_id = static_cast<std::int64_t>(k * files.size() + i + 1);
        row.facts_json = *cull::serialize_photo_measures(*m);
        rows.push_back(std::move(row));
      }
    if (ok && !save_cull_analysis(*big, rows)) ok = false;
    for (int r = -1; r < rounds && ok; ++r) {
      const auto start = Clock::now();
      auto results = app::build_cull_results(*big, 1, "", true, std::nullopt);
      if (!results)
        ok = false;
      else
        results_photos = results->photos.size();
      if (r >= 0) results_times.push_back(bench::seconds_since(start));
    }
  }
  AiFigures ai;
  if (ok) ai = ai_facet_rows(genlib, data, out, rounds);
  if (ai.counts < 0) {
    std::fprintf(stderr, "the AI facet rows failed\n");
    ok = false;
  }
  fs::remove_all(out);
  if (reference <= 0 || prep <= 0 || all <= 0 || run <= 0 || !ok) {
    std::fprintf(stderr, "a run failed (vipsthumbnail from libvips-tools missing?)\n");
    return 1;
  }
  const std::string load = load_average();
  // Other work on the machine slows every run; the load says how much to trust them.
  fmt::print("\nwall clock over {} photos, {} workers, median of {} (load average: {})\n", count, workers, rounds,
             load);
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "vipsthumbnail -s 1440 (reference)", reference,
             1000 * reference / double(count));
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "ours: working copy + 1024 grey plane", prep,
             1000 * prep / double(count));
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "ours: whole analysis, no models", all,
             1000 * all / double(count));
  fmt::print("  {:<44} {:7.3f} s  {:6.1f} ms/photo\n", "cull run, in process, no models, stored", run,
             1000 * run / double(count));
  fmt::print("  {:<44} {:7.3f} s  ({} photos judged)\n", "cull results, stored analyses", bench::median(results_times),
             results_photos);
  print_ai_rows(ai);
  fmt::print("whole analysis / reference: {:.2f}\n", all / reference);
  fmt::print("cull run / whole analysis: {:.3f} (at most 1.10)\n", run / all);
  fmt::print("cull results: {:.0f} ms (under 500 ms)\n", 1000 * bench::median(results_times));
  print_ai_targets(ai);
  fmt::print("ratio: {:.2f}\n", prep / reference);
  return 0;
}
