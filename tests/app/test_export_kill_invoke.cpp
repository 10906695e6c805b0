// marlun-invoke killed with SIGKILL at seeded moments of an export: after
// every kill each file under a name the export gives (a name without a
// leading dot) is a whole, correct export (a byte-equal copy for "original";
// the same bytes as an uncut run, decoding without a warning, for JPEG); what
// the killed process was writing lies only under a hidden working name; the
// next export to the folder removes those; and a rerun with "skip", then one
// with "keepBoth", gives every photo its whole export again. A last test runs
// damaged sources and dead leftovers through one export job.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <jpeglib.h>

#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "platform/os/temp_files.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/jpeg_encoder.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::read_file;
using marlun::testing::TempDir;
using marlun::testing::write_file;

#ifdef MARLUN_INVOKE

constexpr int kTrials = 20;
constexpr auto kPatience = std::chrono::seconds(120);

struct Source {
  std::string name;
  std::string bytes;
};

// One library folder `photos` holding the sources, items 1..N in order.
void make_library(const fs::path& data, const fs::path& photos, const std::vector<Source>& sources) {
  for (const Source& s : sources) write_file(photos / s.name, s.bytes);
  auto db = open_library(data / "library.sqlite");
  ASSERT_TRUE(db) << db.error().display();
  auto made = (*db)->write([&](db::Connection& c) -> Result<void> {
    TRY(c.execute("INSERT INTO folders(path,name,added_at_ms) VALUES(?,'photos',0)", photos.string()));
    const std::int64_t folder = c.last_insert_rowid();
    for (const Source& s : sources) {
      const std::string ext = fs::path(s.name).extension().string().substr(1);
      TRY(c.execute(
          "INSERT INTO items(folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,path_key) VALUES(?,?,?,?,?,0,0,?)",
          folder, s.name, s.name, ext, static_cast<std::int64_t>(s.bytes.size()), s.name));
    }
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();
}

// Libjpeg's own decoder, strict: any error or warning (a premature end among
// them) and the file does not count as whole.
struct StrictDecode {
  jpeg_decompress_struct c{};
  jpeg_error_mgr err{};
  std::jmp_buf jump{};
  std::vector<unsigned char> row;
};

[[gnu::noinline]] int strict_decode_steps(StrictDecode* s, const std::string& bytes) {
  if (setjmp(s->jump) != 0) return 1;
  jpeg_mem_src(&s->c, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&s->c, TRUE);
  jpeg_start_decompress(&s->c);
  s->row.resize(std::size_t(s->c.output_width) * s->c.output_components);
  while (s->c.output_scanline < s->c.output_height) {
    JSAMPROW r = s->row.data();
    if (jpeg_read_scanlines(&s->c, &r, 1) != 1) return 1;
  }
  jpeg_finish_decompress(&s->c);
  return 0;
}

bool decodes_whole(const std::string& bytes) {
  auto s = std::make_unique<StrictDecode>();
  s->c.err = jpeg_std_error(&s->err);
  s->err.error_exit = [](j_common_ptr c) { std::longjmp(static_cast<StrictDecode*>(c->client_data)->jump, 1); };
  s->err.output_message = [](j_common_ptr) {};
  jpeg_create_decompress(&s->c);
  s->c.client_data = s.get();
  const int failed = strict_decode_steps(s.get(), bytes);
  const long warnings = s->err.num_warnings;
  jpeg_destroy_decompress(&s->c);
  return failed == 0 && warnings == 0;
}

// "P_007 (3).jpg" → "P_007": the source's stem, without the free-name number.
std::string stem_of_output(const std::string& name) {
  std::string stem = fs::path(name).stem().string();
  if (stem.ends_with(")")) {
    const auto open = stem.rfind(" (");
    if (open != std::string::npos) stem.resize(open);
  }
  return stem;
}

// The "export-done" line of a tool's output; empty when there is none.
std::string done_line(const std::string& out) {
  const auto at = out.find(R"({"event":"export-done")");
  if (at == std::string::npos) return {};
  return out.substr(at, out.find('\n', at) - at);
}

// The whole file in one read (the support helper reads a byte at a time,
// too slow for the gigabyte these trials check under the sanitizers).
std::string slurp(const fs::path& p) {
  std::string out;
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  struct stat st {};
  if (::fstat(fd, &st) == 0) out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  ::close(fd);
  return out;
}

enum class Format { Original, Jpeg };

class ExportKill {
 public:
  ExportKill(Format format, std::vector<Source> sources)
      : format_(format), sources_(std::move(sources)), env_(marlun::testing::home_environment(tmp_ / "home")) {
    fs::create_directories(tmp_ / "home");
    fs::create_directories(dest());
    make_library(tmp_ / "data", tmp_ / "photos", sources_);
    for (const Source& s : sources_) by_stem_[fs::path(s.name).stem().string()] = &s;
  }

  fs::path dest() const { return tmp_ / "dest"; }

  void run() {
    calibrate();
    if (::testing::Test::HasFatalFailure()) return;
    kill_trials();
    if (::testing::Test::HasFatalFailure()) return;
    recover();
  }

 private:
  std::string options_json() const {
    return format_ == Format::Original
               ? R"({"format":"original","quality":100,"keepMetadata":true,"stripGps":false,"watermark":null})"
               : R"({"format":"jpeg","quality":90,"keepMetadata":false,"stripGps":false,"watermark":null})";
  }

  // Starts an export of every item into `folder`; the tool's output goes to
  // dir/out.
  pid_t spawn_export(const fs::path& dir, const fs::path& folder, std::string_view conflict) {
    fs::create_directories(dir);
    std::string ids;
    for (std::size_t i = 1; i <= sources_.size(); ++i) ids += (i == 1 ? "" : ",") + std::to_string(i);
    write_file(dir / "in", fmt::format(R"({{"cmd":"export_items","args":{{"ids":[{}],"options":{},"destDir":"{}",)"
                                       R"("onConflict":"{}"}}}})"
                                       "\n",
                                       ids, options_json(), folder.string(), conflict));
    return marlun::testing::spawn_with_files(
        {MARLUN_INVOKE, "--data", (tmp_ / "data").string(), "--events", "--no-scan"}, env_, dir / "in", dir / "out");
  }

  // Polls the output until `what` appears or the tool ends; false when it ended without it.
  static bool wait_for(pid_t pid, const fs::path& out, std::string_view what) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < give_up) {
      if (slurp(out).find(what) != std::string::npos) return true;
      if (marlun::testing::pid_ended(pid)) return slurp(out).find(what) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  // Whether the file under a final name is a whole, correct export.
  ::testing::AssertionResult whole(const std::string& name) {
    const auto it = by_stem_.find(stem_of_output(name));
    if (it == by_stem_.end()) return ::testing::AssertionFailure() << name << " is no photo's export";
    const std::string bytes = slurp(dest() / name);
    if (format_ == Format::Original) {
      if (bytes != it->second->bytes)
        return ::testing::AssertionFailure()
               << name << ": " << bytes.size() << " bytes, not the source's " << it->second->bytes.size();
      return ::testing::AssertionSuccess();
    }
    if (!decodes_whole(bytes)) return ::testing::AssertionFailure() << name << " does not decode whole";
    if (bytes != reference_.at(it->first))
      return ::testing::AssertionFailure()
             << name << ": " << bytes.size() << " bytes, not the uncut run's " << reference_.at(it->first).size();
    return ::testing::AssertionSuccess();
  }

  // An uncut run into a folder of its own: how long an export takes, and for
  // JPEG the bytes every whole export must have.
  void calibrate() {
    const fs::path dir = tmp_ / "calibration";
    const fs::path folder = tmp_ / "reference";
    fs::create_directories(folder);
    const pid_t pid = spawn_export(dir, folder, "keepBoth");
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_for(pid, dir / "out", R"({"ok":null})")) << read_file(dir / "out.stderr");
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_for(pid, dir / "out", R"("export-done")"));
    run_time_ = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(marlun::testing::wait_exit_code(pid), 0);
    const std::string done = done_line(slurp(dir / "out"));
    ASSERT_NE(done.find(fmt::format(R"("written":{},"skipped":0,"errors":[])", sources_.size())), std::string::npos)
        << done;
    for (const Source& s : sources_) {
      const std::string stem = fs::path(s.name).stem().string();
      const std::string name = format_ == Format::Original ? s.name : stem + ".jpg";
      const std::string bytes = slurp(folder / name);
      if (format_ == Format::Original) {
        ASSERT_EQ(bytes, s.bytes) << name;
      } else {
        ASSERT_TRUE(decodes_whole(bytes)) << name;
        reference_[stem] = bytes;
      }
    }
  }

  // Waits until `count` files have been begun in the destination (created:
  // the working files, or with writes in place the final names), or the tool
  // ended.
  static void wait_for_files_begun(int watch, pid_t pid, int count) {
    const auto give_up = std::chrono::steady_clock::now() + kPatience;
    alignas(inotify_event) char buffer[64 * 1024];
    int seen = 0;
    while (seen < count && std::chrono::steady_clock::now() < give_up) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 5) <= 0) {
        if (marlun::testing::pid_ended(pid)) return;
        continue;
      }
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
        if (e->len > 0 && (e->mask & IN_CREATE) != 0) ++seen;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
  }

  void kill_trials() {
    std::mt19937 rng(format_ == Format::Original ? 20261221 : 20261222);
    std::map<long, int> trial_of;  // the killed processes' ids
    int mid_file = 0, ended_before = 0, progressed = 0, leftovers_total = 0;
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, dest().c_str(), IN_CREATE), 0);
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(fmt::format("trial {}", trial));
      const fs::path dir = tmp_ / fmt::format("trial{}", trial);
      // The moment: every fifth trial a while after the reply (planning, the
      // folder's cleanup, the first files); the others once a seeded number
      // of files has been begun, and a seeded moment after (copies take
      // milliseconds to write, the small encoded pictures far less).
      const bool early = trial % 5 == 0;
      const int begun = early ? 0 : std::uniform_int_distribution<int>(1, static_cast<int>(sources_.size()))(rng);
      const int spread = early ? 100000 : format_ == Format::Original ? 3000 : 500;
      const auto delay = std::chrono::microseconds(std::uniform_int_distribution<int>(0, spread)(rng));
      char drain[64 * 1024];
      while (::read(watch, drain, sizeof drain) > 0) {
      }
      const pid_t pid = spawn_export(dir, dest(), "keepBoth");
      ASSERT_GT(pid, 0);
      trial_of[pid] = trial;
      ASSERT_TRUE(wait_for(pid, dir / "out", R"({"ok":null})")) << read_file(dir / "out.stderr");
      wait_for_files_begun(watch, pid, begun);
      std::this_thread::sleep_for(delay);
      ::kill(pid, SIGKILL);
      (void)marlun::testing::wait_exit_code(pid);
      const std::string out = slurp(dir / "out");
      const bool ended = !done_line(out).empty();
      ended_before += ended;

      int leftovers = 0, new_files = 0;
      std::vector<std::string> hidden;
      for (const auto& entry : fs::directory_iterator(dest())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
          hidden.push_back(name);
          continue;
        }
        ASSERT_TRUE(entry.is_regular_file()) << name;
        if (checked_.contains(name)) continue;
        EXPECT_TRUE(whole(name));
        checked_.insert(name);
        ++new_files;
      }
      // The job clears the folder before it writes anything and before its
      // first progress event: a file it placed, or that event, says the
      // cleanup has run.
      const bool past_cleanup = new_files > 0 || out.find(R"("export-progress")") != std::string::npos;
      progressed += past_cleanup;
      for (const std::string& name : hidden) {
        const long owner = platform::working_file_owner(name);
        ASSERT_TRUE(trial_of.contains(owner)) << "not a killed export's working file: " << name;
        if (owner == pid)
          ++leftovers;
        else
          EXPECT_FALSE(past_cleanup) << name << " of trial " << trial_of[owner] << " outlived the next export";
      }
      if (leftovers > 0) ++mid_file;
      leftovers_total += leftovers;
      std::cout << fmt::format(
          "trial {}: killed {} µs after {}; {} new files, all checked; {} working "
          "file(s) left{}\n",
          trial, delay.count(), early ? std::string("the reply") : fmt::format("file {} was begun", begun), new_files,
          leftovers, ended ? "; the export had ended" : "");
    }
    ::close(watch);
    std::cout << fmt::format(
        "{} kill trials ({} export, {} photos, an uncut run {:.3f} s): {} killed mid-file, {} after the export had "
        "ended, {} past the folder's cleanup; {} working files left in all, {} files under final names checked "
        "whole\n",
        kTrials, format_ == Format::Original ? "original" : "JPEG", sources_.size(),
        static_cast<double>(run_time_.count()) / 1e6, mid_file, ended_before, progressed, leftovers_total,
        checked_.size());
    ::testing::Test::RecordProperty("trials", kTrials);
    ::testing::Test::RecordProperty("killed_mid_file", mid_file);
    ::testing::Test::RecordProperty("ended_before_the_kill", ended_before);
    ::testing::Test::RecordProperty("final_files_checked", static_cast<int>(checked_.size()));
    // The seeded moments must often fall inside a file's writing, or the
    // trials test little.
    EXPECT_GE(mid_file, kTrials / 4);
  }

  // Reruns to the end: "skip" fills in what is missing under the first-choice
  // names, "keepBoth" writes every photo once more under a free name; both
  // clear every working file the killed runs left.
  void recover() {
    std::map<std::string, int> copies;  // per photo, before the keepBoth run
    for (const char* conflict : {"skip", "keepBoth"}) {
      SCOPED_TRACE(conflict);
      const fs::path dir = tmp_ / fmt::format("rerun-{}", conflict);
      const pid_t pid = spawn_export(dir, dest(), conflict);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(marlun::testing::wait_exit_code(pid), 0) << read_file(dir / "out.stderr");
      const std::string out = slurp(dir / "out");
      const std::string done = done_line(out);
      ASSERT_FALSE(done.empty()) << out;
      EXPECT_NE(done.find(R"("errors":[])"), std::string::npos) << done;
      auto payload = json::parse_value(done);
      ASSERT_TRUE(payload) << done;
      const json::Value* body = payload->find("payload");
      ASSERT_NE(body, nullptr);
      const std::uint64_t written = body->find("written")->to_u64().value_or(0);
      const std::uint64_t skipped = body->find("skipped")->to_u64().value_or(0);
      EXPECT_EQ(written + skipped, sources_.size()) << done;
      if (std::string_view(conflict) == "keepBoth") {
        EXPECT_EQ(written, sources_.size()) << done;
      }
      std::map<std::string, int> now;
      for (const auto& entry : fs::directory_iterator(dest())) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with(".")) << name << " outlived the rerun";
        if (name.starts_with(".")) continue;
        ++now[stem_of_output(name)];
        if (checked_.contains(name)) continue;
        EXPECT_TRUE(whole(name));
        checked_.insert(name);
      }
      for (const Source& s : sources_) {
        const std::string stem = fs::path(s.name).stem().string();
        const std::string first = format_ == Format::Original ? s.name : stem + ".jpg";
        EXPECT_TRUE(fs::exists(dest() / first)) << first;
        if (std::string_view(conflict) == "keepBoth") {
          EXPECT_EQ(now[stem], copies[stem] + 1) << stem;
        }
      }
      copies = now;
      std::cout << fmt::format("rerun with {}: written {}, skipped {}, no working file left, every photo whole\n",
                               conflict, written, skipped);
    }
  }

  Format format_;
  TempDir tmp_;
  std::vector<Source> sources_;
  std::vector<std::string> env_;
  std::map<std::string, const Source*> by_stem_;
  std::map<std::string, std::string> reference_;  // JPEG: by stem, the uncut run's bytes
  std::set<std::string> checked_;                 // final names found whole (nothing ever replaces one)
  std::chrono::microseconds run_time_{0};
};

// 200 camera files of 64 KiB to 768 KiB: a JPEG head and data of their own,
// so any cut or mix-up shows.
std::vector<Source> camera_files() {
  std::mt19937 rng(7);
  std::vector<Source> out;
  for (int i = 0; i < 200; ++i) {
    const marlun::testing::Bytes head =
        marlun::testing::flat_jpeg(40, 30, {static_cast<std::uint8_t>(i), 90, 140, 255});
    std::string bytes(head.begin(), head.end());
    const std::size_t size = std::uniform_int_distribution<std::size_t>(64 * 1024, 768 * 1024)(rng);
    const std::size_t from = bytes.size();
    bytes.resize(size);
    for (std::size_t k = from; k < size; ++k)
      bytes[k] = static_cast<char>(((k * 2654435761u) >> 11) ^ (static_cast<std::size_t>(i) * 131));
    out.push_back({fmt::format("P_{:03}.JPG", i), std::move(bytes)});
  }
  return out;
}

// 300 small detailed JPEGs, decoded and encoded again by the export: small,
// so that writing and flushing take a good share of each file's time.
std::vector<Source> pictures() {
  std::vector<Source> out;
  for (std::uint32_t i = 0; i < 300; ++i) {
    const auto jpeg = marlun::testing::encode_jpeg({.width = 240, .height = 160, .quality = 92, .seed = i + 1});
    out.push_back({fmt::format("P_{:03}.JPG", i), std::string(jpeg.begin(), jpeg.end())});
  }
  return out;
}

TEST(ExportKillOriginal, KilledCopiesNeverLieUnderTheirFinalNames) {
  ExportKill(Format::Original, camera_files()).run();
}

TEST(ExportKillJpeg, KilledEncodesNeverLieUnderTheirFinalNames) { ExportKill(Format::Jpeg, pictures()).run(); }

TEST(ExportFaultsInvoke, DamagedSourcesFailTheirFileAndDeadLeftoversGo) {
  TempDir tmp;
  fs::create_directories(tmp / "home");
  const fs::path dest = tmp / "dest";
  fs::create_directories(dest);
  const auto whole = marlun::testing::encode_jpeg({.width = 320, .height = 240});
  const std::string whole_bytes(whole.begin(), whole.end());
  make_library(tmp / "data", tmp / "photos",
               {{"whole.jpg", whole_bytes}, {"cut.jpg", whole_bytes.substr(0, whole_bytes.size() / 2)}});
  if (::testing::Test::HasFatalFailure()) return;
  // What a killed export left, and the working file of a writer still running (this test).
  const long dead = marlun::testing::ended_process_id();
  const std::string dead_file = fmt::format(".whole.jpg.marlun-{}-3.tmp", dead);
  write_file(dest / dead_file, "cut");
  const std::string living_file = platform::working_file_name("other.jpg");
  write_file(dest / living_file, "being written");
  write_file(tmp / "in", R"({"cmd":"export_items","args":{"ids":[1,2],"options":{"format":"jpeg","quality":90,)"
                         R"("keepMetadata":false,"stripGps":false,"watermark":null},"destDir":")" +
                             dest.string() + R"("}})" + "\n");
  ASSERT_EQ(marlun::testing::run_with_files({MARLUN_INVOKE, "--data", (tmp / "data").string(), "--events", "--no-scan"},
                                            marlun::testing::home_environment(tmp / "home"), tmp / "in", tmp / "out"),
            0)
      << read_file(tmp / "out.stderr");
  const std::string done = done_line(read_file(tmp / "out"));
  EXPECT_NE(done.find(R"({"written":1,"skipped":0,"errors":["cut.jpg: decode: jpeg: Premature end of JPEG file"]})"),
            std::string::npos)
      << done;
  EXPECT_EQ(marlun::testing::names_in(dest), (std::vector<std::string>{living_file, "whole.jpg"}));
  EXPECT_TRUE(decodes_whole(read_file(dest / "whole.jpg")));
}

#else
TEST(ExportKillOriginal, NeedsTheTool) { GTEST_SKIP() << "built without marlun-invoke"; }
#endif

}  // namespace
}  // namespace marlun::app
