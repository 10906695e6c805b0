// The application as the owner of its threads and of its state: every thread
// it starts carries a name of its own and is gone once the application is,
// and two applications in one process share no slot.

#include <algorithm>
#include <chrono>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include "app/assembly/headless_app.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/database/library_db.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "tests/app/test_app.hpp"
#include "tests/support/image_writers.hpp"
#include "tests/support/process_threads.hpp"
#include "tests/support/temp_dir.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;
using marlun::testing::process_threads;
using marlun::testing::TempDir;
using marlun::testing::TestApp;
using marlun::testing::threads_added;
using marlun::testing::write_file;

std::string quoted(const fs::path& p) { return json::to_text(json::Value(p.string())); }

// A worker of the data-parallel pool, resting or in one of the warm-up pools.
bool owned_elsewhere(std::string_view name) {
  return name == kParallelPoolName || name == kWarmNetPoolName || name.starts_with(kWarmPoolName);
}

// The events of a headless application, which reach it on the shell's loop.
class Events {
 public:
  void add(std::string_view name) { names_.emplace_back(name); }
  void wait_for(HeadlessApp& app, std::string_view name) {
    ASSERT_TRUE(app.shell().run_until([&] { return std::ranges::find(names_, name) != names_.end(); })) << name;
  }

 private:
  std::vector<std::string> names_;
};

TEST(AppThreads, EachOfOursCarriesItsNameAndNoneOutlivesTheApplication) {
  TempDir tmp;
  for (int i = 0; i < 6; ++i) {
    const auto jpeg = marlun::testing::flat_jpeg(64, 48, {static_cast<std::uint8_t>(40 * i), 90, 120, 0});
    write_file(tmp / "photos" / fmt::format("p{}.jpg", i), std::string(jpeg.begin(), jpeg.end()));
  }
  { ASSERT_TRUE(open_library(tmp / "other.sqlite")); }
  const auto before = process_threads();
  std::set<std::string> ours;
  {
    Events events;
    HeadlessApp app([&](std::string_view name, std::string_view) { events.add(name); });
    ASSERT_TRUE(app.start(SetupOptions{tmp / "data"}));
    const auto call = [&](std::string name, const std::string& args) {
      auto a = app.call(std::move(name), *json::parse_value(args));
      EXPECT_TRUE(a) << json::to_text(a.error());
    };
    // A scan with its warm-up, a merge, and a job of a name longer than the kernel keeps.
    call("add_folder", R"({"path":)" + quoted(tmp / "photos") + "}");
    events.wait_for(app, "scan-done");
    call("merge_library", R"({"path":)" + quoted(tmp / "other.sqlite") + "}");
    events.wait_for(app, "merge-done");
    std::latch started(1);
    std::latch looked(1);
    ASSERT_TRUE(app.app().jobs().spawn("a-job-named-at-length", [&](std::stop_token) {
      started.count_down();
      looked.wait();
    }));
    started.wait();
    std::mutex mutex;
    std::set<std::string> helper_names;
    const pthread_t caller = pthread_self();
    app.app().run_parallel("probe", 3, [&] {
      tbb::parallel_for(0, 2000, [&](int) {
        if (pthread_equal(pthread_self(), caller)) return;
        char buf[16] = {};
        pthread_getname_np(pthread_self(), buf, sizeof buf);
        std::lock_guard lock(mutex);
        helper_names.insert(buf);
      });
    });
    // The caller of the probe keeps its name; its helpers carry the probe's.
    for (const auto& name : helper_names) EXPECT_TRUE(name.starts_with("probe-")) << name;

    // The kernel's list and ours cannot be read at one instant: a thread that
    // ends between them (its entry gone, the thread not yet joined) is in the
    // kernel's alone. Such a one is gone by the next look; a thread of no
    // owner stays.
    std::map<pid_t, std::string> whole;
    std::map<pid_t, std::string> kernel;
    for (int look = 0; look < 50; ++look) {
      whole.clear();
      const auto first = app.app().threads().alive();
      kernel = process_threads();
      const auto second = app.app().threads().alive();
      for (const auto* list : {&first, &second})
        for (const auto& t : *list) whole.emplace(t.tid, t.name);
      const bool accounted = std::ranges::all_of(threads_added(before, kernel), [&](const auto& added) {
        return whole.contains(added.first) || owned_elsewhere(added.second);
      });
      if (accounted) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    looked.count_down();
    for (const auto& [tid, name] : threads_added(before, kernel)) {
      if (auto it = whole.find(tid); it != whole.end()) {
        EXPECT_EQ(name, it->second.substr(0, 15)) << it->second;
        ours.insert(it->second);
      } else {
        EXPECT_TRUE(owned_elsewhere(name)) << "a thread of no owner: " << name;
      }
    }
  }
  for (const char* executor : {"task-0", "task-1", "blocking-0", "blocking-3", "view-0", "view-1", "view-net-0",
                               "view-net-3", "a-job-named-at-length", "folder-watch"})
    EXPECT_TRUE(ours.contains(executor)) << executor;
  const auto left = threads_added(before, process_threads());
  for (const auto& [tid, name] : left) ADD_FAILURE() << "left running: " << name;
}

// ---- no slot of the process ----

struct TwoApps : ::testing::Test {
  TwoApps() {
    a.register_state(marlun::testing::test_session(*open_library(tmp / "a.sqlite")), tmp / "a");
    b.register_state(marlun::testing::test_session(*open_library(tmp / "b.sqlite")), tmp / "b");
  }
  TempDir tmp;
  TestApp a;
  TestApp b;
};

TEST_F(TwoApps, AMergeRunningInOneRefusesNoMergeInTheOther) {
  a.app.states().try_get<Merging>()->merge_running = true;
  EXPECT_EQ(a.call("merge_library", R"({"path":"/x.sqlite"})"), R"(err "a merge is already running")");
  EXPECT_EQ(b.call("merge_library", R"({"path":"/x.sqlite"})"), "ok null");
  a.app.states().try_get<Merging>()->merge_running = false;
}

TEST_F(TwoApps, EachHasItsOwnLockGuards) {
  LockGuards& first = lock_guards(a.app);
  EXPECT_NE(&first, &lock_guards(b.app));
  EXPECT_EQ(&first, &lock_guards(a.app));
  // Held in one, the other's lock commands do not wait for it.
  std::lock_guard hold(first.app_mutex);
  EXPECT_TRUE(lock_guards(b.app).app_mutex.try_lock());
  lock_guards(b.app).app_mutex.unlock();
}

TEST_F(TwoApps, APresetExportedInOneIsNotRevealedByTheOther) {
  const fs::path preset = tmp / "Look.xmp";
  write_file(preset, "<x:xmpmeta/>");
  a.app.states().try_get<ExportedPresets>()->remember(preset);
  const std::string args = R"({"path":)" + quoted(preset) + "}";
  // Listed in `a`: it gets as far as the file manager, which tests leave out.
  EXPECT_EQ(a.call("reveal_develop_export", args), R"(err "opener not available")");
  EXPECT_EQ(b.call("reveal_develop_export", args), R"(err "not an exported preset")");
}

}  // namespace
}  // namespace marlun::app
