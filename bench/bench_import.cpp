// bench-import: a first import as a user makes it, against the chain of
// tools a user would run on the same files, in one run.
//
//   bench-import [--files 2000] [--rounds 3] [--data DIR] [--previews 1]
//
// The files are 24-megapixel (6000 × 4000) camera JPEGs in camera folders
// (100MARLN, 101MARLN, ... of 500 each), each with its own EXIF: camera make
// and model, lens, exposure, ISO, focal length, capture and creation dates,
// a rating and keywords (XPKeywords). Their pictures are a few dozen scenes
// of their own; they are written once into DIR (default
// ~/.cache/marlun-bench/import) and reused.
//
// Ours: marlun-invoke (beside this program) with a fresh data folder and
// library each round, events on; once set-up has answered, add_folder on the
// folder, then until "scan-done", the last "warm-progress" (every 512 px
// thumbnail in the cache) and every item's EXIF facts in the library (read
// from the library file beside it). The passes that come after (quick hashes)
// are shown as the job's end, outside the ratio.
// The reference: `find` over the folder, then `exiftool -fast -j -r` into a
// JSON file, then `vipsthumbnail -s 512` over all usable cores (as many
// single-threaded processes as cores, --vips-concurrency=1, through
// `xargs -P`), one after the other, as a shell user chains them.
// Both sides run on the cores this process may use (`taskset` sets them).
// One untimed warm-up each, then --rounds rounds, ours and the reference
// taking turns so that a load that comes and goes weighs on both; times are
// medians, and the ratio is the median of the rounds' own ratios. The last
// line is that ratio.
// The floor beside them: every file read and decoded at the scale the 512 px
// thumbnail starts from (our decoder, 1/8 for these), nothing else, on as
// many threads as the warm-up pool has. No import on that pool can end
// before it, so floor ÷ reference is the least ratio the machine allows.
// With --previews 1 every photo also carries the camera's preview of its
// scene (1620 x 1080, after the picture, named in an MPF index) as many
// cameras write their JPEGs; they are kept apart from the photos without
// (shoot-N-previews). The floor is then what a 512 px thumbnail starts from
// there: the preview decoded at 1/2.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/runtime/setup.hpp"
#include "bench/camera_jpeg.hpp"
#include "bench/invoke_session.hpp"
#include "bench/processes.hpp"
#include "core/base/threads.hpp"
#include "decode/io/containers.hpp"
#include "decode/jpeg/jpeg_decode.hpp"
#include "platform/os/processors.hpp"

namespace fs = std::filesystem;
using namespace marlun;

namespace {

constexpr std::uint32_t kWidth = 6000;
constexpr std::uint32_t kHeight = 4000;
constexpr int kScenes = 32;
constexpr int kPerFolder = 500;

// A big-endian TIFF block built from its directories' entries, values that do
// not fit in an entry placed after the directories.
class TiffBlock {
 public:
  struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::vector<std::uint8_t> value;
  };
  static Entry ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint8_t> v(text.begin(), text.end());
    v.push_back(0);
    return {tag, 2, std::uint32_t(v.size()), v};
  }
  static Entry short_value(std::uint16_t tag, std::uint16_t n) {
    return {tag, 3, 1, {std::uint8_t(n >> 8), std::uint8_t(n)}};
  }
  static Entry rational(std::uint16_t tag, std::uint32_t num, std::uint32_t den) {
    std::vector<std::uint8_t> v;
    for (std::uint32_t x : {num, den})
      for (int s = 24; s >= 0; s -= 8) v.push_back(std::uint8_t(x >> s));
    return {tag, 5, 1, v};
  }
  // UTF-16LE bytes, as Windows' XP tags hold them.
  static Entry xp_text(std::uint16_t tag, const std::string& ascii_text) {
    std::vector<std::uint8_t> v;
    for (char c : ascii_text) v.insert(v.end(), {std::uint8_t(c), 0});
    v.insert(v.end(), {0, 0});
    return {tag, 1, std::uint32_t(v.size()), v};
  }

  // IFD0 with a pointer to an EXIF directory; both in tag order.
  static std::vector<std::uint8_t> app1(std::vector<Entry> ifd0, const std::vector<Entry>& exif) {
    const std::uint32_t ifd0_at = 8;
    const std::uint32_t ifd0_size = 2 + 12 * std::uint32_t(ifd0.size() + 1) + 4;
    const std::uint32_t exif_at = ifd0_at + ifd0_size;
    const std::uint32_t exif_size = 2 + 12 * std::uint32_t(exif.size()) + 4;
    std::vector<std::uint8_t> out = {'M', 'M', 0, 42, 0, 0, 0, 8};
    std::vector<std::uint8_t> data;
    std::uint32_t data_at = exif_at + exif_size;
    ifd0.push_back({0x8769,
                    4,
                    1,
                    {std::uint8_t(exif_at >> 24), std::uint8_t(exif_at >> 16), std::uint8_t(exif_at >> 8),
                     std::uint8_t(exif_at)}});
    std::sort(ifd0.begin(), ifd0.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    const auto u16 = [&out](unsigned v) { out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)}); };
    const auto u32 = [&out](std::uint32_t v) {
      for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
    };
    const auto directory = [&](const std::vector<Entry>& entries) {
      u16(unsigned(entries.size()));
      for (const Entry& e : entries) {
        u16(e.tag), u16(e.type), u32(e.count);
        if (e.value.size() <= 4) {
          std::vector<std::uint8_t> inline_value = e.value;
          inline_value.resize(4, 0);
          out.insert(out.end(), inline_value.begin(), inline_value.end());
        } else {
          u32(data_at + std::uint32_t(data.size()));
          data.insert(data.end(), e.value.begin(), e.value.end());
          if (data.size() % 2) data.push_back(0);
        }
      }
      u32(0);
    };
    directory(ifd0);
    directory(exif);
    out.insert(out.end(), data.begin(), data.end());
    static const std::uint8_t header[] = {'E', 'x', 'i', 'f', 0, 0};
    out.insert(out.begin(), std::begin(header), std::end(header));
    return out;
  }
};

// The EXIF of the n-th photo of a shoot: one body and lens, the exposure and
// keywords changing from shot to shot, three seconds between shots.
std::vector<std::uint8_t> photo_exif(int n) {
  const int secs = 9 * 3600 + 3 * n;
  const std::string date = fmt::format("2026:06:14 {:02}:{:02}:{:02}", secs / 3600 % 24, secs / 60 % 60, secs % 60);
  static const char* const kKeywords[] = {"wedding;ceremony", "wedding;portrait", "reception;family", "details;rings"};
  using T = TiffBlock;
  return T::app1(
      {T::ascii(0x010F, "Marlun Bench"), T::ascii(0x0110, "Sensor 24"), T::short_value(0x0112, 1),
       T::ascii(0x0132, date), T::short_value(0x4746, std::uint16_t(n % 6)), T::xp_text(0x9C9E, kKeywords[n % 4])},
      {T::rational(0x829A, 1, 125u << (n % 4)), T::rational(0x829D, 28 + 4 * (n % 5), 10),
       T::short_value(0x8827, std::uint16_t(100 << (n % 5))), T::ascii(0x9003, date), T::ascii(0x9004, date),
       T::rational(0x920A, 24 + 10 * (n % 8), 1), T::ascii(0xA434, "Bench 24-105mm F4")});
}

// A scene's compressed picture without its SOI and JFIF segment: what
// follows a camera's own APP1.
std::string scene_body(const fs::path& scratch, int scene) {
  const fs::path path = scratch / fmt::format("scene-{}.jpg", scene);
  {
    bench::CameraJpegWriter jpeg(path, kWidth, kHeight, 90);
    if (!jpeg.ok()) return {};
    bench::write_scene(jpeg, std::uint32_t(scene + 1), kWidth, kHeight, 3);
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  std::size_t at = 2;
  if (bytes.size() > 6 && std::uint8_t(bytes[2]) == 0xFF && std::uint8_t(bytes[3]) == 0xE0)
    at = 4 + ((std::size_t(std::uint8_t(bytes[4])) << 8) | std::uint8_t(bytes[5]));
  return bytes.substr(at);
}

std::vector<fs::path> photo_paths(const fs::path& root, int count) {
  std::vector<fs::path> out;
  for (int i = 0; i < count; ++i)
    out.push_back(root / fmt::format("{}MARLN", 100 + i / kPerFolder) / fmt::format("DSC_{:04}.JPG", i + 1));
  return out;
}

// A scene's preview, a whole JPEG of its own.
std::string scene_preview(const fs::path& scratch, int scene) {
  const fs::path path = scratch / fmt::format("preview-{}.jpg", scene);
  {
    bench::CameraJpegWriter jpeg(path, bench::kCameraPreviewWidth, bench::kCameraPreviewHeight, 90);
    if (!jpeg.ok()) return {};
    bench::write_scene(jpeg, std::uint32_t(scene + 1), bench::kCameraPreviewWidth, bench::kCameraPreviewHeight, 3);
  }
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// Writes the photos that are not there yet; false when one cannot be written.
bool make_photos(const std::vector<fs::path>& files, const fs::path& scratch, unsigned workers, bool previews) {
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!fs::exists(files[i])) missing.push_back(i);
  if (missing.empty()) return true;
  std::vector<std::string> bodies(kScenes), preview_of(kScenes);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  Threads threads;
  {
    WorkerGroup group(threads);
    for (unsigned t = 0; t < workers; ++t)
      group.start("scene", [&] {
        for (std::size_t s; (s = next.fetch_add(1)) < bodies.size();) {
          bodies[s] = scene_body(scratch, int(s));
          if (previews) preview_of[s] = scene_preview(scratch, int(s));
        }
      });
    group.wait();
  }
  for (std::size_t s = 0; s < bodies.size(); ++s)
    if (bodies[s].empty() || (previews && preview_of[s].empty())) return false;
  next = 0;
  {
    WorkerGroup group(threads);
    for (unsigned t = 0; t < workers; ++t)
      group.start("photos", [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < missing.size();) {
          const std::size_t i = missing[k];
          const auto exif = photo_exif(int(i));
          std::string bytes = "\xFF\xD8\xFF\xE1";
          bytes.push_back(char((exif.size() + 2) >> 8));
          bytes.push_back(char((exif.size() + 2) & 0xFF));
          bytes.append(exif.begin(), exif.end());
          const std::size_t scene = (i * 7) % kScenes;
          if (previews)
            bytes = bench::with_camera_preview(bytes, bodies[scene], preview_of[scene]);
          else
            bytes += bodies[scene];
          std::error_code ec;
          fs::create_directories(files[i].parent_path(), ec);
          const fs::path partial = files[i].string() + ".part";
          std::ofstream(partial, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
          fs::rename(partial, files[i], ec);
          if (ec) ok = false;
        }
      });
    group.wait();
  }
  return ok;
}

// One SQL count over the library file, read-only beside its writer; -1 when
// it cannot be read yet.
std::int64_t count_of(const fs::path& library, const char* sql) {
  sqlite3* db = nullptr;
  std::int64_t n = -1;
  if (sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

constexpr const char* kItems = "SELECT count(*) FROM items";
constexpr const char* kExifWaiting = "SELECT count(*) FROM items WHERE exif_checked=0";
constexpr const char* kExifFilled =
    "SELECT count(*) FROM items WHERE exif_checked=1 AND camera IS NOT NULL AND lens IS NOT NULL AND "
    "taken_at IS NOT NULL AND iso IS NOT NULL AND aperture IS NOT NULL AND shutter IS NOT NULL AND "
    "focal_mm IS NOT NULL";

std::size_t files_under(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    n += it->is_regular_file(ec);
  return n;
}

// One import through marlun-invoke: seconds from add_folder to each step.
struct Import {
  double scan_done = -1;  // "scan-done"
  double warm_done = -1;  // the last "warm-progress" (done = total)
  double exif_done = -1;  // every item's EXIF facts in the library
  double job_end = -1;    // the process's end, every pass done
  double thumbs = 0;      // files in the thumbnail cache
  double peak_mib = 0;
};

Import ours_once(const fs::path& invoke, const fs::path& work, const fs::path& root, std::size_t files) {
  const fs::path library = work / "library.sqlite";
  const fs::path data = work / "data";
  bench::InvokeSession session(invoke, work,
                               {"--data", data.string(), "--library", library.string(), "--events", "--no-servers"});
  Import out;
  if (!session.started()) return out;
  const auto fail = [&](const std::string& why) {
    fmt::print(stderr, "bench-import: {}; see {}\n", why, session.stderr_path().string());
    return Import{};
  };
  // Set-up is done once it answers; the import starts then.
  session.send(R"({"cmd":"list_libraries","args":{}})");
  std::optional<std::string> line;
  while ((line = session.next_line()) && !line->starts_with("{\"ok\"") && !line->starts_with("{\"err\""))
    ;
  if (!line || !line->starts_with("{\"ok\"")) return fail("set-up did not answer");
  const auto start = std::chrono::steady_clock::now();
  session.send(R"({"cmd":"add_folder","args":{"path":)" + bench::json_quoted(root.string()) + "}}");
  bool answered = false;
  while (out.warm_done < 0 && (line = session.next_line())) {
    if (line->starts_with("{\"err\"")) return fail("add_folder: " + *line);
    if (line->starts_with("{\"ok\"")) answered = true;
    if (line->starts_with("{\"event\":\"scan-error\"")) return fail(*line);
    if (line->starts_with("{\"event\":\"scan-done\"")) out.scan_done = bench::seconds_since(start);
    if (line->starts_with("{\"event\":\"warm-progress\"") && out.scan_done >= 0) {
      const double done = bench::number_after(*line, "done"), total = bench::number_after(*line, "total");
      if (total == double(files) && done == total) out.warm_done = bench::seconds_since(start);
    }
  }
  if (!answered || out.warm_done < 0) return fail("no last \"warm-progress\"");
  // The EXIF pass follows the thumbnails' and sends no event of its own.
  while (count_of(library, kExifWaiting) != 0) {
    if (bench::seconds_since(start) > 3600) return fail("the EXIF facts did not come");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  out.exif_done = bench::seconds_since(start);
  session.close_input();
  while (session.next_line())
    ;
  const bench::InvokeSession::Exit exit = session.wait();
  out.job_end = bench::seconds_since(start);
  out.peak_mib = exit.peak_mib;
  if (!exit.clean) return fail("marlun-invoke did not end cleanly");
  const std::int64_t items = count_of(library, kItems), filled = count_of(library, kExifFilled);
  out.thumbs = double(files_under(data / "thumbs"));
  if (items != std::int64_t(files) || filled != items)
    return fail(fmt::format("{} items, {} with their EXIF facts, of {} files", items, filled, files));
  if (out.thumbs < double(files)) return fail(fmt::format("{} thumbnails cached of {}", out.thumbs, files));
  return out;
}

// The reference's three steps, each timed.
struct Chain {
  double find = -1, exiftool = -1, vips = -1;
  double total() const { return find + exiftool + vips; }
};

Chain chain_once(const fs::path& root, const std::vector<fs::path>& files, const fs::path& scratch, unsigned cores) {
  Chain c;
  const fs::path listing = scratch / "files.txt", meta = scratch / "meta.json", thumbs = scratch / "thumbs";
  fs::remove_all(thumbs);
  fs::create_directories(thumbs);
  auto start = std::chrono::steady_clock::now();
  if (!bench::run_quietly({"/bin/sh", "-c", "find \"$1\" -type f > \"$2\"", "sh", root.string(), listing.string()}))
    return {};
  c.find = bench::seconds_since(start);
  start = std::chrono::steady_clock::now();
  // exiftool says 1 when a file had an error; the JSON is checked below.
  if (!bench::run_quietly({"/bin/sh", "-c", "exiftool -fast -j -r \"$1\" > \"$2\"", "sh", root.string(), meta.string()},
                          1))
    return {};
  c.exiftool = bench::seconds_since(start);
  const std::string per = std::to_string((files.size() + cores - 1) / cores);
  start = std::chrono::steady_clock::now();
  if (!bench::run_quietly({"/bin/sh", "-c",
                           "xargs -d '\\n' -P " + std::to_string(cores) + " -n " + per +
                               " vipsthumbnail --vips-concurrency=1 -s 512 -o \"$2/%s.jpg[Q=80]\" < \"$1\"",
                           "sh", listing.string(), thumbs.string()}))
    return {};
  c.vips = bench::seconds_since(start);
  std::ifstream json(meta);
  std::string text((std::istreambuf_iterator<char>(json)), std::istreambuf_iterator<char>());
  std::size_t records = 0;
  for (std::size_t at = 0; (at = text.find("\"SourceFile\"", at)) != std::string::npos; ++at) ++records;
  if (records != files.size() || files_under(thumbs) != files.size()) {
    fmt::print(stderr, "bench-import: the reference read {} files and made {} thumbnails of {}\n", records,
               files_under(thumbs), files.size());
    return {};
  }
  return c;
}

// What a 512 px thumbnail of the file starts from: the smallest of its
// pictures that reaches 512 px (the preview when it carries one).
std::optional<decode::EmbeddedJpeg> thumbnail_source(const fs::path& file) {
  auto listed = decode::list_embedded_jpegs(file, decode::DecodeEnv{nullptr, 1, nullptr, nullptr});
  if (!listed) return std::nullopt;
  std::optional<decode::EmbeddedJpeg> best;
  for (const auto& e : *listed)
    if (std::max(e.width, e.height) >= 512 && (!best || e.width < best->width)) best = e;
  return best;
}

// Seconds for `threads` workers to read and decode every file at the scale
// of a 512 px thumbnail; -1 when one does not decode.
double decode_floor_once(const std::vector<fs::path>& files, unsigned threads) {
  std::vector<std::optional<decode::EmbeddedJpeg>> sources;
  for (const auto& f : files) sources.push_back(thumbnail_source(f));
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  const auto start = std::chrono::steady_clock::now();
  Threads pool;
  {
    WorkerGroup group(pool);
    for (unsigned t = 0; t < threads; ++t)
      group.start("decode-floor", [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          if (!sources[i]) {
            ok = false;
            continue;
          }
          std::vector<std::uint8_t> bytes(sources[i]->length);
          std::ifstream in(files[i], std::ios::binary);
          in.seekg(std::streamoff(sources[i]->offset));
          in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
          if (!in) ok = false;
          if (!decode::decode_jpeg_scaled(bytes, 512, std::nullopt, true, true)) ok = false;
        }
      });
    group.wait();
  }
  return ok ? bench::seconds_since(start) : -1;
}

double median_of(const std::vector<double>& v) { return bench::median(v); }

}  // namespace

int main(int argc, char** argv) {
  int count = 2000, rounds = 3, previews = 0;
  std::optional<fs::path> data_option;
  if (!bench::read_options(argc, argv, {{"--files", &count}, {"--rounds", &rounds}, {"--previews", &previews}},
                           data_option)) {
    fmt::print(stderr, "usage: bench-import [--files 2000] [--rounds 3] [--data DIR] [--previews 1]\n");
    return 2;
  }
  count = std::max(1, count);
  rounds = std::max(1, rounds);
  const char* home = std::getenv("HOME");
  const fs::path data = data_option.value_or(fs::path(home ? home : "/tmp") / ".cache/marlun-bench/import");
  const fs::path root = data / (fmt::format("shoot-{}", count) + (previews != 0 ? "-previews" : ""));
  const unsigned cores = std::max(1u, platform::usable_processors());
  const fs::path scratch = fs::temp_directory_path() / fmt::format("bench-import-{}", ::getpid());
  const bench::Scratch cleanup(scratch);
  const fs::path invoke = fs::read_symlink("/proc/self/exe").parent_path() / "marlun-invoke";

  const auto made = std::chrono::steady_clock::now();
  const std::vector<fs::path> files = photo_paths(root, count);
  if (!make_photos(files, scratch, cores, previews != 0)) {
    fmt::print(stderr, "bench-import: cannot write the photos under {}\n", root.string());
    return 1;
  }
  std::uintmax_t bytes = 0;
  for (const auto& f : files) bytes += fs::file_size(f);
  fmt::print("{} photos of {}x{} with EXIF{} ({:.1f} MB on average) under {}, ready in {:.1f} s\n", files.size(),
             kWidth, kHeight,
             previews != 0
                 ? fmt::format(" and a {}x{} camera preview", bench::kCameraPreviewWidth, bench::kCameraPreviewHeight)
                 : std::string(),
             double(bytes) / double(files.size()) / 1e6, root.string(), bench::seconds_since(made));
  fmt::print(
      "{} usable cores: ours marlun-invoke, the reference find, exiftool -fast -j -r, then {} vipsthumbnail "
      "processes (--vips-concurrency=1) at 512 px\n",
      cores, cores);
  fmt::print(
      "one untimed run of each, then {} rounds taken in turn; times are medians, the ratio the median of the "
      "rounds' ratios\n",
      rounds);
  std::fflush(stdout);

  const fs::path work = scratch / "app";
  bool ok =
      ours_once(invoke, work, root, files.size()).exif_done >= 0 && chain_once(root, files, scratch, cores).find >= 0;
  const unsigned warm_threads = app::warm_pool_thread_count(cores);
  std::vector<Import> ours;
  std::vector<Chain> chains;
  std::vector<double> paired, floors, floor_paired, warm_over_floor;
  for (int r = 0; ok && r < rounds; ++r) {
    ours.push_back(ours_once(invoke, work, root, files.size()));
    chains.push_back(chain_once(root, files, scratch, cores));
    floors.push_back(decode_floor_once(files, warm_threads));
    ok = ours.back().exif_done >= 0 && chains.back().find >= 0 && floors.back() >= 0;
    if (ok) paired.push_back(ours.back().exif_done / chains.back().total());
    if (ok) floor_paired.push_back(floors.back() / chains.back().total());
    if (ok) warm_over_floor.push_back(ours.back().warm_done / floors.back());
    if (ok)
      fmt::print("  round {}: ours {:.2f} s, reference {:.2f} s, ratio {:.3f} (load {})\n", r + 1,
                 ours.back().exif_done, chains.back().total(), paired.back(), [] {
                   std::ifstream in("/proc/loadavg");
                   std::string one;
                   in >> one;
                   return one;
                 }());
    std::fflush(stdout);
  }
  if (!ok) {
    fmt::print(stderr, "bench-import: a run failed\n");
    return 1;
  }
  const auto of = [](const auto& v, auto field) {
    std::vector<double> x;
    for (const auto& s : v) x.push_back(field(s));
    return median_of(x);
  };
  const auto row = [](const char* name, double seconds) { fmt::print("{:<58} {:>8.2f} s\n", name, seconds); };
  row("ours: add_folder to \"scan-done\"", of(ours, [](const Import& i) { return i.scan_done; }));
  row("ours: to the last \"warm-progress\" (512 px thumbnails)", of(ours, [](const Import& i) { return i.warm_done; }));
  const double t_ours = of(ours, [](const Import& i) { return i.exif_done; });
  row("ours: to every EXIF fact filled (the figure)", t_ours);
  row("ours: to the job's end (quick hashes too)", of(ours, [](const Import& i) { return i.job_end; }));
  fmt::print("{:<58} {:>8.0f}\n", "ours: thumbnails cached", of(ours, [](const Import& i) { return i.thumbs; }));
  fmt::print("{:<58} {:>8.1f} MiB\n", "ours: marlun-invoke peak resident size",
             of(ours, [](const Import& i) { return i.peak_mib; }));
  row("reference: find", of(chains, [](const Chain& c) { return c.find; }));
  row("reference: exiftool -fast -j -r", of(chains, [](const Chain& c) { return c.exiftool; }));
  row("reference: vipsthumbnail -s 512, one process per core", of(chains, [](const Chain& c) { return c.vips; }));
  row("reference: the three in turn", of(chains, [](const Chain& c) { return c.total(); }));
  const std::string floor_name = fmt::format("floor: {} decoded at 1/{} on the warm pool's {} threads",
                                             previews != 0 ? "previews" : "files", previews != 0 ? 2 : 8, warm_threads);
  row(floor_name.c_str(), median_of(floors));
  fmt::print("{:<58} {:>8.3f}\n", "floor ÷ reference (the least ratio this machine allows)", median_of(floor_paired));
  fmt::print("{:<58} {:>8.3f}\n", "ours to the last \"warm-progress\" ÷ floor", median_of(warm_over_floor));
  // The import's targets: at most the reference's time, and a warm-up within
  // 5% of its own decode floor.
  fmt::print("target: ratio <= 1.0; ours to the last \"warm-progress\" ÷ floor <= 1.05\n");
  fmt::print("ratio: {:.4f}\n", median_of(paired));
  return 0;
}
