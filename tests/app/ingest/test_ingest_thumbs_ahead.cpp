#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "app/commands/ingest/ingest_thumbs.hpp"
#include "app/runtime/warm_pool.hpp"
#include "core/base/threads.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {
namespace {

namespace fs = std::filesystem;

// Photo n of a test card: DCIM/<n>.JPG.
ThumbJob photo_job(int n) {
  return ThumbJob{"DCIM/" + std::to_string(n) + ".JPG", "/d/" + std::to_string(n) + ".JPG", std::uint8_t(n % 6),
                  1000 + n};
}
int photo_number(const fs::path& p) { return std::stoi(p.stem().string()); }

// What the worker gave, in the form two runs can be compared in.
struct WorkerRun {
  std::vector<std::string> events;  // "<name> <payload>"
  std::vector<std::string> results;
  std::set<std::thread::id> senders;
};

// Renders whose time falls as the photo number grows, so that later photos
// finish first; every seventh photo fails and every eleventh throws.
ThumbWorkerTools fake_tools(WorkerRun& run, std::mutex& mutex, int photos) {
  ThumbWorkerTools tools;
  tools.render = [photos](const fs::path& p, std::uint32_t size,
                          decode::RenderMode mode) -> decode::ThumbResult<decode::RenderedImage> {
    EXPECT_EQ(size, kIngestThumbSize);
    EXPECT_EQ(mode, decode::RenderMode::Thumbnail);
    const int n = photo_number(p);
    std::this_thread::sleep_for(std::chrono::microseconds(40 * (photos - n)));
    if (n % 7 == 3) return decode::thumb_fail(decode::ThumbError::decode("unreadable"));
    if (n % 11 == 5) throw std::runtime_error("decoder broke");
    decode::RenderedImage img;
    img.jpeg = {0xFF, 0xD8, static_cast<std::uint8_t>(n)};
    img.width = 240;
    img.height = n % 2 == 0 ? 160 : 240;
    return img;
  };
  tools.phash = [](std::span<const std::uint8_t> jpeg) -> decode::ThumbResult<std::uint64_t> {
    if (jpeg[2] % 5 == 1) return decode::thumb_fail(decode::ThumbError::decode("phash"));
    return std::uint64_t{jpeg[2]} * 1000003u;
  };
  tools.emit = [&run, &mutex](std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex);
    run.events.push_back(std::string(name) + " " + std::string(payload));
    run.senders.insert(std::this_thread::get_id());
  };
  return tools;
}

std::string result_text(const ThumbResult& r) {
  return r.path.string() + " " + std::to_string(r.has_hash) + " " + std::to_string(r.hash) + " " +
         std::to_string(r.time) + " " + std::to_string(r.aspect);
}

// The worker on this thread over `photos` photos that another thread queues
// while it runs, as the engine's copy threads do.
WorkerRun run_worker(int photos, unsigned ahead, DataParallel* pool) {
  WorkerRun run;
  std::mutex mutex;
  ThumbWorkerTools tools = fake_tools(run, mutex, photos);
  if (pool != nullptr) {
    tools.parallel = [pool](unsigned threads, const std::function<void()>& body) {
      pool->run("thumbs-test", threads, body);
    };
    tools.ahead = ahead;
  }
  ThumbChannel channel;
  Threads threads;
  std::vector<ThumbResult> results;
  {
    WorkerGroup group(threads);
    group.start("card", [&] {
      for (int n = 0; n < photos; ++n) {
        channel.send(photo_job(n));
        if (n % 4 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      channel.close();
    });
    results = run_ingest_thumb_worker(tools, channel, "/media/u/CARD");
    group.wait();
  }
  for (const auto& r : results) run.results.push_back(result_text(r));
  return run;
}

TEST(IngestThumbAhead, SendsWhatOnePhotoAtATimeSendsInTheSameOrder) {
  struct Case {
    int photos;
    unsigned ahead;
  };
  const Case cases[] = {{0, 4}, {1, 4}, {2, 2}, {9, 2}, {40, 3}, {40, 8}, {120, 6}};
  DataParallel pool;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.photos) + " photos, " + std::to_string(c.ahead) + " ahead");
    const WorkerRun alone = run_worker(c.photos, 0, nullptr);
    const WorkerRun ahead = run_worker(c.photos, c.ahead, &pool);
    EXPECT_EQ(ahead.events, alone.events);
    EXPECT_EQ(ahead.results, alone.results);
    // Every event from the worker's own thread, none from the pool's.
    EXPECT_LE(ahead.senders.size(), 1u);
    if (!ahead.senders.empty()) {
      EXPECT_EQ(*ahead.senders.begin(), std::this_thread::get_id());
    }
  }
  // The case table means something: failures and throws were in it.
  const WorkerRun some = run_worker(40, 0, nullptr);
  EXPECT_LT(some.events.size(), 40u);
  EXPECT_GT(some.events.size(), 25u);
}

TEST(IngestThumbAhead, RendersOverlapAndNoneOutlivesTheWorker) {
  if (platform::usable_processors() < 2) GTEST_SKIP() << "one processor: the pool lends no second thread";
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0, peak = 0, ended = 0;
  ThumbWorkerTools tools;
  tools.render = [&](const fs::path&, std::uint32_t, decode::RenderMode) -> decode::ThumbResult<decode::RenderedImage> {
    std::unique_lock lock(mutex);
    peak = std::max(peak, ++in_flight);
    changed.notify_all();
    // Each render waits (within bounds) for a second one to start beside it.
    changed.wait_for(lock, std::chrono::seconds(5), [&] { return peak >= 2; });
    --in_flight;
    ++ended;
    decode::RenderedImage img;
    img.jpeg = {0xFF, 0xD8, 0xFF};
    img.width = img.height = 240;
    return img;
  };
  tools.phash = [](std::span<const std::uint8_t>) -> decode::ThumbResult<std::uint64_t> { return 1u; };
  std::atomic<int> sent{0};
  tools.emit = [&](std::string_view, std::string_view) { sent.fetch_add(1); };
  DataParallel pool;
  tools.parallel = [&pool](unsigned threads, const std::function<void()>& body) {
    pool.run("thumbs-test", threads, body);
  };
  tools.ahead = 4;
  ThumbChannel channel;
  for (int n = 0; n < 12; ++n) channel.send(ThumbJob{"DCIM/x.JPG", "/d/x.JPG", 0, n});
  channel.close();
  const auto results = run_ingest_thumb_worker(tools, channel, "/r");
  EXPECT_EQ(results.size(), 12u);
  // Once the worker returns, every render has ended and every event is out:
  // nothing is left to arrive after the run's end.
  std::lock_guard lock(mutex);
  EXPECT_GE(peak, 2);
  EXPECT_EQ(in_flight, 0);
  EXPECT_EQ(ended, 12);
  EXPECT_EQ(sent.load(), 12);
}

TEST(IngestThumbAhead, TheWorkersOwnThreadRendersBesideThePoolsWhileItWaits) {
  constexpr int kAhead = 4;
  if (platform::usable_processors() < unsigned(kAhead)) GTEST_SKIP() << "fewer processors than the arena's threads";
  std::mutex mutex;
  std::condition_variable changed;
  int in_flight = 0, peak = 0;
  std::set<std::thread::id> renderers;
  const auto wait_for = [&](std::unique_lock<std::mutex>& lock, int running) {
    changed.wait_for(lock, std::chrono::seconds(3), [&] { return peak >= running; });
  };
  ThumbWorkerTools tools;
  // Photo 0 is quick; every other render waits (within bounds) until as many
  // run as the arena has threads. The first event is held until the pool's
  // threads render photos 1 to 3, so photo 1 is in a pool thread's hands
  // when the worker comes back to it: only the worker's own thread, which
  // the arena counts as one of its threads, can be the fourth.
  tools.render = [&](const fs::path& p, std::uint32_t,
                     decode::RenderMode) -> decode::ThumbResult<decode::RenderedImage> {
    std::unique_lock lock(mutex);
    renderers.insert(std::this_thread::get_id());
    peak = std::max(peak, ++in_flight);
    changed.notify_all();
    if (photo_number(p) != 0) wait_for(lock, kAhead);
    --in_flight;
    decode::RenderedImage img;
    img.jpeg = {0xFF, 0xD8, 0xFF};
    img.width = img.height = 240;
    return img;
  };
  tools.phash = [](std::span<const std::uint8_t>) -> decode::ThumbResult<std::uint64_t> { return 1u; };
  bool first = true;
  tools.emit = [&](std::string_view, std::string_view) {
    std::unique_lock lock(mutex);
    if (std::exchange(first, false)) wait_for(lock, kAhead - 1);
  };
  DataParallel pool;
  tools.parallel = [&pool](unsigned threads, const std::function<void()>& body) {
    pool.run("thumbs-test", threads, body);
  };
  tools.ahead = kAhead;
  ThumbChannel channel;
  for (int n = 0; n < 16; ++n) channel.send(photo_job(n));
  channel.close();
  EXPECT_EQ(run_ingest_thumb_worker(tools, channel, "/r").size(), 16u);
  std::lock_guard lock(mutex);
  EXPECT_EQ(peak, kAhead);
  EXPECT_TRUE(renderers.contains(std::this_thread::get_id()));
}

TEST(IngestThumbAhead, AWorkerWhosePoolLendsNoThreadRendersItself) {
  // A runner that never enters a pool: the renders it queues run only when
  // the worker waits for them, so the worker must render the first in line.
  WorkerRun run;
  std::mutex mutex;
  ThumbWorkerTools tools = fake_tools(run, mutex, 10);
  tools.parallel = [](unsigned, const std::function<void()>& body) {
    tbb::task_arena one(1);
    one.execute(body);
  };
  tools.ahead = 4;
  ThumbChannel channel;
  for (int n = 0; n < 10; ++n) channel.send(photo_job(n));
  channel.close();
  for (const auto& r : run_ingest_thumb_worker(tools, channel, "/media/u/CARD")) run.results.push_back(result_text(r));
  const WorkerRun alone = run_worker(10, 0, nullptr);
  EXPECT_EQ(run.events, alone.events);
  EXPECT_EQ(run.results, alone.results);
}

}  // namespace
}  // namespace marlun::app
