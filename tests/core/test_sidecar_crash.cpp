// A sidecar write-back killed at random moments: every sidecar holds exactly
// its old bytes or its new bytes, and what a killed writer leaves behind is
// never taken for a sidecar.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/xmp/sidecar_index.hpp"
#include "core/xmp/sidecar_writer.hpp"
#include "core/xmp/xmp_reader.hpp"
#include "core/xmp/xmp_writer.hpp"
#include "tests/support/library_fixture.hpp"
#include "tests/support/self_child.hpp"

namespace marlun {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr int kFolders = 4;
constexpr int kPerFolder = 500;
constexpr int kItems = kFolders * kPerFolder;
constexpr int kRounds = 10;

fs::path photo_rel(int id) { return fs::path(fmt::format("f{}", id % kFolders)) / fmt::format("IMG_{:04}.JPG", id); }
fs::path sidecar_rel(int id) { return fs::path(fmt::format("f{}", id % kFolders)) / fmt::format("IMG_{:04}.xmp", id); }
std::int64_t rating_of(int id, int round) { return (id + round) % 6; }

std::optional<std::string> contents(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(p, ec)) return std::nullopt;
  return read_file(p);
}

// The write-back of every item of the library args[0]; it says on
// descriptor 3 when the library is open and it starts.
MARLUN_CHILD_ROLE(write_every_sidecar) {
  auto lib = open_library(args.at(0));
  if (!lib) return 2;
  const char go = 'g';
  if (::write(3, &go, 1) != 1) return 3;
  std::vector<std::int64_t> ids;
  for (int id = 1; id <= kItems; ++id) ids.push_back(id);
  auto counts = write_item_xmp_sidecars(**lib, ids);
  if (!counts || counts->failed != 0) return 4;
  return 0;
}

// Runs the write-back in a child; back once the child has started it.
testing::Child start_writer(const fs::path& library, const std::string& what) {
  auto pipe = testing::Pipe::make();
  if (!pipe) return {};
  testing::Child child = testing::start_child_role("write_every_sidecar", {library.string()},
                                                   {.pass_fds = {pipe->write.get()}, .what = what});
  pipe->write.reset();
  char go = 0;
  const testing::ReadBy r =
      testing::read_by(pipe->read.get(), &go, 1, testing::SpawnClock::now() + std::chrono::minutes(1));
  if (r.got != 1) {
    ADD_FAILURE() << child.what() << (r.late ? ": did not start within a minute" : ": ended before it started");
    return {};
  }
  return child;
}

// The child's end: 0 when the write-back was whole, -SIGKILL when it was killed.
int wait_child(testing::Child& child) {
  auto ended = child.wait(std::chrono::minutes(2));
  if (!ended) {
    ADD_FAILURE() << ended.error();
    return -1000;
  }
  return ended->exited() ? ended->code() : -WTERMSIG(ended->status);
}

TEST(SidecarCrash, AKilledWriteBackLeavesEverySidecarOldOrNew) {
  // A kill is not a power cut: what reached the file system counts, flushed
  // or not, so a memory file system shows the same and keeps the test short.
  std::optional<testing::ScopedEnv> in_memory;
  if (fs::is_directory("/dev/shm")) in_memory.emplace("TMPDIR", "/dev/shm");
  testing::TestLibrary lib;
  const fs::path photos = lib.dir / "photos";
  const std::int64_t folder = lib.folder(photos.string());
  auto made = lib.db->write([&](db::Connection& c) -> Status {
    for (int id = 1; id <= kItems; ++id) {
      const std::string rel = photo_rel(id).string();
      TRY(
          c.execute("INSERT INTO items(id,folder_id,rel_path,name,ext,size,mtime_ms,added_at_ms,rating) "
                    "VALUES(?,?,?,?,'jpg',1,1,1,0)",
                    id, folder, rel, photo_rel(id).filename().string()));
    }
    return {};
  });
  ASSERT_TRUE(made) << made.error().display();
  for (int id = 1; id <= kItems; ++id) {
    write_file(photos / photo_rel(id), "jpeg");
    // Every other photo starts with a sidecar of another program's.
    if (id % 2 == 0) {
      auto text = update_xmp_packet(std::nullopt, XmpUpdate{{"from elsewhere"}, 1, std::nullopt});
      ASSERT_TRUE(text);
      write_file(photos / sidecar_rel(id), *text);
    }
  }

  // How long one whole write-back takes here, to spread the kills over it.
  lib.sql("UPDATE items SET rating = (id + 100) % 6");
  std::vector<pid_t> writers;  // whose temporary files may be left over
  testing::Child full = start_writer(lib.path(), "the first whole write-back");
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(full.started());
  writers.push_back(full.pid());
  ASSERT_EQ(wait_child(full), 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  // Those sidecars were read back before they were first written: their keyword came in.
  EXPECT_EQ(lib.scalar<std::int64_t>("SELECT count(*) FROM item_tags"), kItems / 2);

  int killed_mid_way = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    lib.sql(fmt::format("UPDATE items SET rating = (id + {}) % 6", round));
    std::map<int, std::optional<std::string>> old_bytes, new_bytes;
    for (int id = 1; id <= kItems; ++id) {
      old_bytes[id] = contents(photos / sidecar_rel(id));
      // The first write-back read the other program's keyword in.
      std::vector<std::string> tags;
      if (id % 2 == 0) tags = {"from elsewhere"};
      auto text = update_xmp_packet(old_bytes[id] ? std::optional<std::string_view>(*old_bytes[id]) : std::nullopt,
                                    XmpUpdate{tags, rating_of(id, round), std::nullopt});
      ASSERT_TRUE(text);
      new_bytes[id] = *text;
    }
    std::mt19937 rng(20261218 + round);
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<std::int64_t>(0, std::max<std::int64_t>(1, whole.count() * 9 / 10))(rng));
    testing::Child child = start_writer(lib.path(), fmt::format("round {}'s write-back", round));
    ASSERT_TRUE(child.started());
    writers.push_back(child.pid());
    std::this_thread::sleep_for(delay);
    child.signal(SIGKILL);
    const int ended = wait_child(child);
    ASSERT_TRUE(ended == -SIGKILL || ended == 0) << ended;
    if (ended == -SIGKILL) ++killed_mid_way;

    int written = 0;
    for (int id = 1; id <= kItems; ++id) {
      const auto now = contents(photos / sidecar_rel(id));
      if (now == new_bytes[id] && now != old_bytes[id]) ++written;
      EXPECT_TRUE(now == old_bytes[id] || now == new_bytes[id])
          << sidecar_rel(id) << " is torn: " << now.value_or("(none)").size() << " bytes";
    }
    for (int f = 0; f < kFolders; ++f) {
      const fs::path dir = photos / fmt::format("f{}", f);
      const SidecarIndex index = index_folder_sidecars(dir);
      for (const auto& [key, path] : index.sidecars)
        EXPECT_TRUE(path.filename().string().ends_with(".xmp") && !path.filename().string().starts_with("."))
            << path << " was taken for a sidecar";
      for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".")) {
          bool ours = false;
          for (pid_t w : writers) ours = ours || name.find(fmt::format(".marlun-{}-", w)) != std::string::npos;
          EXPECT_TRUE(ours && name.ends_with(".tmp")) << name;
          continue;
        }
        EXPECT_TRUE(name.ends_with(".JPG") || name.ends_with(".xmp")) << name;
      }
    }
    RecordProperty(fmt::format("round{}_written", round), written);
  }
  RecordProperty("killed_mid_way", killed_mid_way);

  // Nothing stands in the way of the next whole write-back.
  lib.sql("UPDATE items SET rating = (id + 77) % 6");
  testing::Child last = start_writer(lib.path(), "the last whole write-back");
  ASSERT_TRUE(last.started());
  ASSERT_EQ(wait_child(last), 0);
  for (int id = 1; id <= kItems; id += 97) {
    const auto now = contents(photos / sidecar_rel(id));
    ASSERT_TRUE(now) << sidecar_rel(id);
    auto rec = read_xmp_record(*now);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->rating, rating_of(id, 77)) << sidecar_rel(id);
  }
}

}  // namespace
}  // namespace marlun
