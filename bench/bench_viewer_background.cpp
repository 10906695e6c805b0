// bench-viewer-background: the viewer's step to the next photo beside the
// background work of a day, through the real back end (set-up, the command
// dispatcher, the image scheme's pools and caches, the decoders and the
// large-decode gate), in one process.
//
//   bench-viewer-background [--steps 10] [--warm-files 500] [--heic-files 120]
//                           [--png-files 200] [--png-done 6] [--convert-all] [--data DIR]
//
// The photos, written once into DIR (default ~/.cache/marlun-bench/viewer-background)
// and reused, the folders made of hard links to them, so that each name is a
// photo of its own to the caches: HEIFs of 8192 × 6144 (50 MP, 8-bit) and
// DNGs of 8256 × 5504 (45 MP, 16-bit, no embedded preview), two of each
// kind; HEIFs of 6000 × 4000 (24 MP); HEICs of 4000 × 3000 (12 MP); PNGs of
// 6000 × 4000 (24 MP, RGB); small JPEGs of 1024 × 768. Their pictures are
// gradients under camera-like grain.
//
// A viewer step is what the viewer asks when a key shows the next photo: its
// 512 px thumbnail (made by the warm pass before) and its 2560 px preview,
// never seen before (the preview's cache entry is removed first), timed from
// the request to the preview's answer. --steps steps of each kind, one after
// the other:
//   idle     the library at rest;
//   warm     while the warm pass makes the thumbnails of a new folder of
//            --warm-files large files (HEIFs and DNGs, half each);
//   heic     during a HEIC → JPEG conversion of --heic-files 12 MP HEICs;
//   png      during a PNG → WebP conversion of --png-files 24 MP PNGs, which
//            is cancelled once the steps are done and --png-done files are
//            converted (--convert-all: at its end).
// Beside them: a small JPEG's 256 px thumbnail (not cached) asked once a
// second while eight large previews wait for their decodes; the large-decode
// gate's most slots held at once during a warm pass of 24 MP HEIFs; and the
// process's peak resident size (VmHWM, reset at each phase's start) of each
// phase.
//
// Targets: a step under background work at most 1.25 × the same step idle
// (median and worst of the steps); the small thumbnail at most 100 ms; every
// phase's peak at most 1 GB; 24 MP HEIFs two at a time. The last line is the
// largest figure over its target.

#include <libheif/heif.h>
#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/assembly/assembly.hpp"
#include "app/assembly/headless_app.hpp"
#include "app/commands/schemes/image_requests.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/jobs.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/state.hpp"
#include "bench/camera_jpeg.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "decode/io/large_decode_gate.hpp"
#include "decode/thumbs/image_cache.hpp"
#include "tests/support/raw_writers.hpp"

namespace fs = std::filesystem;
using namespace marlun;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint64_t kGigabyte = 1'000'000'000;
constexpr double kStepRatioTarget = 1.25;
constexpr double kSmallTargetMs = 100.0;
constexpr int kPreviewSide = 2560;
constexpr int kViewerThumbSide = 512;
constexpr int kSmallThumbSide = 256;
constexpr int kLargePreviewsWaiting = 8;
constexpr auto kPatience = std::chrono::minutes(10);

[[noreturn]] void fail(const std::string& what) {
  fmt::print(stderr, "bench-viewer-background: {}\n", what);
  std::exit(1);
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- photos ----

// Gradients under camera-like grain, row by row as RGB.
void scene_row(std::uint32_t seed, std::uint32_t y, std::uint32_t w, std::uint32_t h, std::uint8_t* row,
               std::uint32_t& grain) {
  for (std::uint32_t x = 0; x < w; ++x)
    for (int c = 0; c < 3; ++c) {
      grain ^= grain << 13;
      grain ^= grain >> 17;
      grain ^= grain << 5;
      const int v = 50 + int(x * 120 / w) + int(y * 60 / h) + int((seed * 37 + c * 23) % 40) + int(grain >> 28);
      row[std::size_t(x) * 3 + c] = std::uint8_t(std::clamp(v, 0, 255));
    }
}

void check_heif(heif_error e, const char* what) {
  if (e.code != heif_error_Ok) fail(fmt::format("{}: {}", what, e.message));
}

void write_heif(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  heif_image* image = nullptr;
  check_heif(heif_image_create(int(w), int(h), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image), "image");
  check_heif(heif_image_add_plane(image, heif_channel_interleaved, int(w), int(h), 8), "plane");
  int stride = 0;
  std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  std::uint32_t grain = seed | 1;
  for (std::uint32_t y = 0; y < h; ++y) scene_row(seed, y, w, h, plane + std::size_t(y) * stride, grain);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  check_heif(heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder), "encoder");
  check_heif(heif_encoder_set_lossy_quality(encoder, 80), "quality");
  (void)heif_encoder_set_parameter(encoder, "preset", "ultrafast");
  check_heif(heif_encoder_set_parameter(encoder, "chroma", "420"), "chroma");
  check_heif(heif_context_encode_image(ctx, image, encoder, nullptr, nullptr), "encode");
  const fs::path part = path.string() + ".part";
  check_heif(heif_context_write_to_file(ctx, part.c_str()), "write");
  heif_encoder_release(encoder);
  heif_image_release(image);
  heif_context_free(ctx);
  fs::rename(part, path);
}

void write_dng(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  testing::DngSpec spec;
  spec.width = w;
  spec.height = h;
  spec.tile_width = 256;
  spec.tile_height = 256;
  spec.white_level = 16383;
  spec.samples.resize(std::size_t(w) * h);
  std::uint32_t grain = seed | 1;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      grain ^= grain << 13;
      grain ^= grain >> 17;
      grain ^= grain << 5;
      spec.samples[std::size_t(y) * w + x] =
          std::uint16_t(1000 + x * 9000 / w + y * 3000 / h + ((x ^ y) & 1) * 800 + (grain >> 23));
    }
  const auto bytes = testing::make_dng(spec).build();
  const fs::path part = path.string() + ".part";
  std::ofstream out(part, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  out.close();
  if (!out) fail("cannot write " + part.string());
  fs::rename(part, path);
}

void write_png(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  const fs::path part = path.string() + ".part";
  std::FILE* f = std::fopen(part.c_str(), "wbe");
  if (f == nullptr) fail("cannot write " + part.string());
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) != 0) fail("libpng failed on " + part.string());
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(std::size_t(w) * 3);
  std::uint32_t grain = seed | 1;
  for (std::uint32_t y = 0; y < h; ++y) {
    scene_row(seed, y, w, h, row.data(), grain);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  fs::rename(part, path);
}

void write_jpeg(const fs::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  bench::CameraJpegWriter jpeg(path, w, h);
  if (!jpeg.ok()) fail("cannot write " + path.string());
  bench::write_scene(jpeg, seed, w, h);
}

struct Originals {
  std::vector<fs::path> heif50, dng45, heif24, heic12, png24, small;
};

Originals make_originals(const fs::path& dir) {
  fs::create_directories(dir);
  Originals o;
  const auto make = [&](std::vector<fs::path>& list, const char* stem, const char* ext, int count,
                        const std::function<void(const fs::path&, std::uint32_t)>& write) {
    for (int i = 0; i < count; ++i) {
      const fs::path p = dir / fmt::format("{}-{}.{}", stem, i, ext);
      if (!fs::exists(p)) {
        fmt::print("writing {}\n", p.string());
        std::fflush(stdout);
        write(p, std::uint32_t(i + 1));
      }
      list.push_back(p);
    }
  };
  make(o.heif50, "heif50", "heic", 2, [](const fs::path& p, std::uint32_t s) { write_heif(p, 8192, 6144, s); });
  make(o.dng45, "dng45", "dng", 2, [](const fs::path& p, std::uint32_t s) { write_dng(p, 8256, 5504, s); });
  make(o.heif24, "heif24", "heic", 2, [](const fs::path& p, std::uint32_t s) { write_heif(p, 6000, 4000, s); });
  make(o.heic12, "heic12", "heic", 2, [](const fs::path& p, std::uint32_t s) { write_heif(p, 4000, 3000, s); });
  make(o.png24, "png24", "png", 2, [](const fs::path& p, std::uint32_t s) { write_png(p, 6000, 4000, s); });
  make(o.small, "small", "jpg", 2, [](const fs::path& p, std::uint32_t s) { write_jpeg(p, 1024, 768, s); });
  release_freed_memory();
  return o;
}

// A folder of `count` hard links, named `stem-N.ext`, taking the originals in turn.
fs::path linked_folder(const fs::path& dir, const std::vector<std::vector<fs::path>*>& kinds, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const auto& kind = *kinds[std::size_t(i) % kinds.size()];
    const fs::path& original = kind[std::size_t(i / int(kinds.size())) % kind.size()];
    const fs::path link = dir / fmt::format("{:04}-{}", i, original.filename().string());
    if (!fs::exists(link)) fs::create_hard_link(original, link);
  }
  return dir;
}

// ---- the process ----

std::uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with(key)) return std::strtoull(line.c_str() + std::strlen(key), nullptr, 10);
  return 0;
}
std::uint64_t peak_bytes() { return status_kb("VmHWM:") * 1024; }
void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}
std::uint64_t available_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string line;
  while (std::getline(in, line))
    if (line.starts_with("MemAvailable:")) return std::strtoull(line.c_str() + 13, nullptr, 10) * 1024;
  return 0;
}

// ---- the back end ----

class Backend {
 public:
  Backend(const fs::path& data, const fs::path& library) {
    app_ = std::make_unique<app::HeadlessApp>(
        [this](std::string_view name, std::string_view payload) { on_event(name, payload); },
        [](const platform::shell::MessageBox& box) { fmt::print(stderr, "{}: {}\n", box.title, box.text); },
        app::HeadlessApp::ServicesOf([](Workers& threads) { return app::desktop_services(threads); }));
    app::SetupOptions options;
    options.servers = false;
    options.data_dir = data;
    options.library = library;
    if (auto started = app_->start(options); !started) fail("set-up: " + started.error());
    if (app_->app().app_state() == nullptr) fail("set-up could not open the library");
    pump();
  }
  ~Backend() {
    app_->app().stop_waiting_on_peers();
    app_.reset();
  }

  nlohmann::json call(const std::string& name, const nlohmann::json& args) {
    const std::string reply = app_->call_line(nlohmann::json{{"cmd", name}, {"args", args}}.dump());
    auto parsed = nlohmann::json::parse(reply);
    if (!parsed.contains("ok")) fail(fmt::format("{}: {}", name, reply));
    return parsed["ok"];
  }

  void pump() { app_->shell().run_pending(); }

  // Until `done` holds or the patience is spent, running the main loop.
  void wait_until(const std::function<bool()>& done, const char* what) {
    const auto until = Clock::now() + kPatience;
    while (!done()) {
      pump();
      if (Clock::now() > until) fail(std::string("no end of ") + what);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  bool scans_running() {
    for (const auto& name : app_->app().jobs().running())
      if (name.starts_with("scan-")) return true;
    return false;
  }
  void wait_for_scans() {
    wait_until([&] { return !scans_running(); }, "the scans and their passes");
  }

  struct Item {
    std::int64_t id = 0;
    fs::path path;
  };
  std::vector<Item> add_folder(const fs::path& dir) {
    const auto folder = call("add_folder", {{"path", dir.string()}});
    std::int64_t folder_id = folder.contains("id") ? folder["id"].get<std::int64_t>() : 0;
    if (folder_id == 0) fail("add_folder: no id in " + folder.dump());
    added_folder_ = folder_id;
    return items_of(folder_id);
  }
  std::int64_t added_folder() const { return added_folder_; }
  std::vector<Item> items_of(std::int64_t folder_id) {
    std::vector<Item> out;
    wait_until(
        [&] {
          out.clear();
          const auto rows =
              call("list_items",
                   {{"folderId", folder_id}, {"sort", "name"}, {"asc", true}, {"offset", 0}, {"limit", 20000}});
          for (const auto& r : rows) out.push_back({r["id"].get<std::int64_t>(), r["path"].get<std::string>()});
          return !out.empty();
        },
        "the folder's first scan");
    return out;
  }
  std::vector<Item> folder_items(const fs::path& dir) {
    const auto folders = call("list_folders", nlohmann::json::object());
    for (const auto& f : folders)
      if (f.contains("path") && f["path"].get<std::string>() == dir.string()) return items_of(f["id"]);
    return add_folder(dir);
  }

  // The answer's status and when it came.
  struct Asked {
    std::shared_ptr<std::promise<int>> status = std::make_shared<std::promise<int>>();
    std::future<int> answered = status->get_future();
  };
  std::shared_ptr<Asked> ask(const std::string& scheme, std::int64_t id, int side) {
    auto asked = std::make_shared<Asked>();
    app::SchemeResponder responder([status = asked->status](app::SchemeResponse r) { status->set_value(r.status); });
    app::SchemeRequest request{fmt::format("{}://localhost/{}?s={}", scheme, id, side), "GET", {}};
    if (scheme == "preview")
      app::handle_preview_request(app_->app(), "main", std::move(request), std::move(responder));
    else
      app::handle_thumb_request(app_->app(), "main", std::move(request), std::move(responder));
    return asked;
  }
  int answer_of(Asked& asked) {
    if (asked.answered.wait_for(kPatience) != std::future_status::ready) fail("an image request went unanswered");
    return asked.answered.get();
  }

  void forget_pictures(const fs::path& path, bool thumbnails) {
    app::AppState* state = app_->app().app_state();
    (void)decode::evict_cached_images(*state->large, path);
    if (thumbnails) (void)decode::evict_cached_images(*state->thumbs, path);
  }

  // One viewer step: the thumbnail the viewer shows first, then the preview; ms to the preview.
  double step(const Item& item) {
    forget_pictures(item.path, false);
    const auto start = Clock::now();
    auto thumb = ask("thumb", item.id, kViewerThumbSide);
    auto preview = ask("preview", item.id, kPreviewSide);
    if (const int status = answer_of(*preview); status != 200) fail(fmt::format("preview answered {}", status));
    const double ms = ms_since(start);
    (void)answer_of(*thumb);
    return ms;
  }

  std::uint64_t events(const std::string& name) {
    std::lock_guard lock(mutex_);
    return counts_[name];
  }
  // The last "warm-progress" of one folder: the day's other folders have
  // passes of their own, whose events come between.
  std::string warm_progress_of(std::int64_t folder_id) {
    std::lock_guard lock(mutex_);
    const auto at = warm_by_folder_.find(folder_id);
    return at == warm_by_folder_.end() ? std::string("none") : at->second;
  }

  app::HeadlessApp& headless() { return *app_; }

 private:
  void on_event(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    ++counts_[std::string(name)];
    if (name == "warm-progress") {
      const auto parsed = nlohmann::json::parse(payload, nullptr, false);
      if (parsed.is_object() && parsed.contains("folderId") && parsed["folderId"].is_number_integer())
        warm_by_folder_[parsed["folderId"].get<std::int64_t>()] = std::string(payload);
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::uint64_t> counts_;
  std::map<std::int64_t, std::string> warm_by_folder_;
  std::int64_t added_folder_ = 0;
  std::unique_ptr<app::HeadlessApp> app_;
};

// ---- figures ----

struct Steps {
  std::vector<double> heif, dng;
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 == 1 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double worst(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

Steps viewer_steps(Backend& b, const std::vector<Backend::Item>& heif, const std::vector<Backend::Item>& dng,
                   int steps) {
  Steps s;
  for (int i = 0; i < steps; ++i) {
    s.heif.push_back(b.step(heif[std::size_t(i) % heif.size()]));
    s.dng.push_back(b.step(dng[std::size_t(i) % dng.size()]));
  }
  return s;
}

std::string list(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += fmt::format("{}{:.0f}", out.empty() ? "" : " ", x);
  return out;
}

struct Report {
  double worst_ratio = 0;  // the largest figure over its target
  void figure(const std::string& what, double value, double target, const char* unit) {
    const double r = target > 0 ? value / target : 0;
    worst_ratio = std::max(worst_ratio, r);
    fmt::print("{:<66} {:>10.2f} {:<3} target <= {:<8.2f} {}\n", what, value, unit, target,
               r <= 1.0 ? "met" : "MISSED");
  }
};

void print_steps(const char* phase, const Steps& s) {
  fmt::print("{:<8} HEIF 50 MP step ms: {}\n", phase, list(s.heif));
  fmt::print("{:<8} DNG 45 MP step ms:  {}\n", phase, list(s.dng));
}

void compare_steps(Report& report, const char* phase, const Steps& busy, const Steps& idle) {
  const auto one = [&](const char* kind, const std::vector<double>& b, const std::vector<double>& i) {
    report.figure(fmt::format("{} step under {}: median ÷ idle median", kind, phase), median(b) / median(i),
                  kStepRatioTarget, "x");
    report.figure(fmt::format("{} step under {}: worst ÷ idle worst", kind, phase), worst(b) / worst(i),
                  kStepRatioTarget, "x");
  };
  one("HEIF", busy.heif, idle.heif);
  one("DNG", busy.dng, idle.dng);
}

}  // namespace

int main(int argc, char** argv) {
  configure_process_heap();
  app::report_diagnostics_on_stderr();
  int steps = 10;
  int warm_files = 500;
  int heic_files = 120;
  int png_files = 200;
  int png_done = 6;
  bool convert_all = false;
  const char* home = std::getenv("HOME");
  fs::path data = fs::path(home ? home : "/tmp") / ".cache/marlun-bench/viewer-background";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto number = [&] { return i + 1 < argc ? std::max(1, std::atoi(argv[++i])) : 1; };
    if (a == "--steps") {
      steps = number();
    } else if (a == "--warm-files") {
      warm_files = number();
    } else if (a == "--heic-files") {
      heic_files = number();
    } else if (a == "--png-files") {
      png_files = number();
    } else if (a == "--png-done") {
      png_done = number();
    } else if (a == "--convert-all") {
      convert_all = true;
    } else if (a == "--data" && i + 1 < argc) {
      data = argv[++i];
    } else {
      fmt::print(stderr,
                 "usage: bench-viewer-background [--steps 10] [--warm-files 500] [--heic-files 120] "
                 "[--png-files 200] [--png-done 6] [--convert-all] [--data DIR]\n");
      return 2;
    }
  }
  data = fs::absolute(data);
  Originals originals = make_originals(data / "originals");
  const fs::path folders = data / "folders";
  const fs::path viewer_heif = linked_folder(folders / "viewer-heif", {&originals.heif50}, steps);
  const fs::path viewer_dng = linked_folder(folders / "viewer-dng", {&originals.dng45}, steps);
  const fs::path small = linked_folder(folders / "small", {&originals.small}, steps);
  const fs::path large = linked_folder(folders / "large", {&originals.heif50, &originals.dng45}, kLargePreviewsWaiting);
  const fs::path heic = linked_folder(folders / "heic12", {&originals.heic12}, heic_files);
  const fs::path pngs = linked_folder(folders / "png24", {&originals.png24}, png_files);
  const fs::path warm = linked_folder(folders / "warm", {&originals.heif50, &originals.dng45}, warm_files);
  const fs::path heif24 = linked_folder(folders / "heif24", {&originals.heif24}, 8);

  // One home for every run, so that the thumbnails the warm passes made stay.
  const fs::path work = data / "work";
  for (const char* d : {"home", "config", "cache", "runtime"}) fs::create_directories(work / d);
  fs::permissions(work / "runtime", fs::perms::owner_all);
  ::setenv("HOME", (work / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
  // One data folder for every phase, so that the thumbnails its caches hold
  // stay from run to run; each phase on a copy of the day's library.
  const fs::path data_dir = work / "data";
  fs::create_directories(work / "runs");
  const fs::path base_library = work / "base.sqlite";
  const auto library_copy = [&](const char* name) {
    const fs::path copy = work / "runs" / fmt::format("{}.sqlite", name);
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(copy.string() + suffix);
    fs::copy_file(base_library, copy);
    return copy;
  };

  fmt::print("memory available at the start: {:.2f} GB; {} processors\n", double(available_bytes()) / kGigabyte,
             std::thread::hardware_concurrency());
  std::fflush(stdout);

  // The library of the day: the viewer's folders, the small pictures and the
  // conversions' sources, their thumbnails made once and kept.
  {
    Backend b(data_dir, base_library);
    for (const fs::path& dir : {viewer_heif, viewer_dng, small, large, heic, pngs}) (void)b.folder_items(dir);
    b.wait_for_scans();
  }

  Report report;
  Steps idle;
  {
    Backend b(data_dir, library_copy("idle"));
    b.wait_for_scans();
    const auto heif = b.folder_items(viewer_heif), dng = b.folder_items(viewer_dng);
    (void)b.step(heif[0]);  // one untimed: the files in the page cache, the decoders set up
    reset_peak();
    idle = viewer_steps(b, heif, dng, steps);
    print_steps("idle", idle);
    report.figure("peak resident size, idle steps (VmHWM)", double(peak_bytes()) / kGigabyte, 1.0, "GB");

    // A small picture while large ones wait for their decodes.
    const auto large_items = b.folder_items(large);
    const auto small_items = b.folder_items(small);
    std::vector<std::shared_ptr<Backend::Asked>> waiting;
    for (const auto& item : large_items) {
      b.forget_pictures(item.path, false);
      waiting.push_back(b.ask("preview", item.id, kPreviewSide));
    }
    std::vector<double> small_ms;
    for (const auto& item : small_items) {
      b.forget_pictures(item.path, true);
      const auto start = Clock::now();
      auto asked = b.ask("thumb", item.id, kSmallThumbSide);
      (void)b.answer_of(*asked);
      small_ms.push_back(ms_since(start));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    std::size_t still_waiting = 0;
    for (auto& w : waiting)
      if (w->answered.wait_for(std::chrono::seconds(0)) != std::future_status::ready) ++still_waiting;
    for (auto& w : waiting) (void)b.answer_of(*w);
    fmt::print("small 256 px thumbnail beside {} large previews, ms: {} ({} previews still waiting after them)\n",
               large_items.size(), list(small_ms), still_waiting);
    report.figure("small thumbnail during large decodes: median", median(small_ms), kSmallTargetMs, "ms");
    report.figure("small thumbnail during large decodes: worst", worst(small_ms), kSmallTargetMs, "ms");
  }

  // A warm pass of large files.
  {
    Backend b(data_dir, library_copy("warm"));
    b.wait_for_scans();
    const auto heif = b.folder_items(viewer_heif), dng = b.folder_items(viewer_dng);
    for (const auto& entry : fs::directory_iterator(warm)) b.forget_pictures(entry.path(), true);
    reset_peak();
    const auto start = Clock::now();
    (void)b.add_folder(warm);
    b.wait_until([&] { return b.warm_progress_of(b.added_folder()) != "none" || ms_since(start) > 5000; },
                 "the warm pass's start");
    const std::string warm_at_first = b.warm_progress_of(b.added_folder());
    const Steps busy = viewer_steps(b, heif, dng, steps);
    print_steps("warm", busy);
    b.pump();
    fmt::print("warm pass of the new folder at the first step: {}\n", warm_at_first);
    fmt::print("warm pass of the new folder at the last step: {}\n", b.warm_progress_of(b.added_folder()));
    compare_steps(report, "a warm pass of large files", busy, idle);
    report.figure("peak resident size, warm pass of large files (VmHWM)", double(peak_bytes()) / kGigabyte, 1.0, "GB");
  }

  // 24 MP HEIFs: how many decode at once, as a new folder's warm pass makes their thumbnails.
  {
    Backend b(data_dir, library_copy("heif24"));
    b.wait_for_scans();
    for (const auto& entry : fs::directory_iterator(heif24)) b.forget_pictures(entry.path(), true);
    std::atomic<bool> over{false};
    std::atomic<unsigned> most{0};
    Threads sampler_threads;
    WorkerGroup sampler(sampler_threads);
    sampler.start("sample-gate", [&] {
      while (!over) {
        most = std::max(most.load(), decode::large_decode_gate().held());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    reset_peak();
    const auto start = Clock::now();
    const auto items = b.add_folder(heif24);
    b.wait_for_scans();
    const double seconds = ms_since(start) / 1000;
    over = true;
    sampler.wait();
    fmt::print("24 MP HEIFs: {} thumbnails in {:.1f} s ({:.2f} s a file), at most {} large decodes at once\n",
               items.size(), seconds, seconds / double(items.size()), most.load());
    report.figure("24 MP HEIFs decoded at once (2 over the most seen)", 2.0 / std::max(1u, most.load()), 1.0, "x");
    report.figure("peak resident size, 24 MP HEIF warm pass (VmHWM)", double(peak_bytes()) / kGigabyte, 1.0, "GB");
  }

  // Conversions.
  const auto conversion = [&](const char* name, const fs::path& sources, const char* kind, int done_at_least,
                              bool to_the_end) {
    Backend b(data_dir, library_copy(name));
    b.wait_for_scans();
    const auto heif = b.folder_items(viewer_heif), dng = b.folder_items(viewer_dng);
    const auto items = b.folder_items(sources);
    const fs::path out = work / "runs" / fmt::format("{}-out", name);
    fs::create_directories(out);
    std::vector<std::int64_t> ids;
    for (const auto& item : items) ids.push_back(item.id);
    reset_peak();
    const auto start = Clock::now();
    (void)b.call("convert_start", {{"ids", ids},
                                   {"options", {{"kind", kind}, {"quality", 90}}},
                                   {"dest", {{"kind", "folder"}, {"path", out.string()}}}});
    b.wait_until([&] { return b.events("convert-progress") > 1 || ms_since(start) > 5000; }, "the conversion's start");
    const Steps busy = viewer_steps(b, heif, dng, steps);
    print_steps(name, busy);
    const auto converted = [&] {
      std::error_code ec;
      std::size_t n = 0;
      for (const auto& e : fs::directory_iterator(out, ec)) n += e.is_regular_file() ? 1 : 0;
      return n;
    };
    if (to_the_end) {
      b.wait_until([&] { return b.events("convert-done") > 0; }, "the conversion");
    } else {
      b.wait_until([&] { return converted() >= std::size_t(done_at_least) || b.events("convert-done") > 0; },
                   "the conversion's first files");
      (void)b.call("convert_cancel", nlohmann::json::object());
      b.wait_until([&] { return b.events("convert-done") > 0; }, "the cancelled conversion");
    }
    const double seconds = ms_since(start) / 1000;
    fmt::print("{}: {} of {} files converted in {:.1f} s\n", name, converted(), items.size(), seconds);
    compare_steps(report, fmt::format("a {} conversion", name).c_str(), busy, idle);
    report.figure(fmt::format("peak resident size, {} conversion (VmHWM)", name), double(peak_bytes()) / kGigabyte, 1.0,
                  "GB");
    fs::remove_all(out);
  };
  conversion("heic", heic, "heicToJpg", 1, false);
  conversion("png", pngs, "pngToWebp", png_done, convert_all);

  fmt::print("memory available at the end: {:.2f} GB\n", double(available_bytes()) / kGigabyte);
  fmt::print("ratio: {:.3f}\n", report.worst_ratio);
  return 0;
}
