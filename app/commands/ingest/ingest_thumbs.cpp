#include "app/commands/ingest/ingest_thumbs.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include <tbb/task_group.h>

#include "app/commands/items/item_files.hpp"
#include "app/runtime/application.hpp"
#include "decode/thumbs/phash.hpp"
#include "decode/thumbs/render_preview.hpp"
#include "platform/os/processors.hpp"

namespace marlun::app {

namespace fs = std::filesystem;

ThumbWorkerTools app_thumb_tools(Application& app) {
  ThumbWorkerTools tools;
  tools.render = app.services().preview_renderer;
  if (!tools.render)
    tools.render = [env = decode::machine_decode_env(app.threads())](const fs::path& path, std::uint32_t size,
                                                                     decode::RenderMode mode) {
      return decode::render_preview_image(path, size, mode, env);
    };
  tools.phash = [](std::span<const std::uint8_t> jpeg) { return decode::compute_phash(jpeg); };
  tools.emit = app_ingest_emit(app);
  tools.parallel = [&app](unsigned threads, const std::function<void()>& body) {
    app.run_parallel("ingest-render", threads, body);
  };
  tools.ahead = platform::usable_processors();
  return tools;
}

namespace {

// One photo's thumbnail and hash, made on whichever thread renders it.
struct MadeIngestThumb {
  decode::RenderedImage image;
  bool has_hash = false;
  std::uint64_t hash = 0;
};

std::optional<MadeIngestThumb> make_ingest_thumb(const ThumbWorkerTools& tools, const ThumbJob& job) {
  decode::ThumbResult<decode::RenderedImage> rendered = decode::thumb_fail(decode::ThumbError::cancelled());
  try {
    rendered = tools.render(job.path, kIngestThumbSize, decode::RenderMode::Thumbnail);
  } catch (...) {
    return std::nullopt;  // a decoder that breaks costs this photo its thumbnail only
  }
  if (!rendered || rendered->jpeg.empty()) return std::nullopt;
  MadeIngestThumb made{std::move(*rendered)};
  try {
    if (auto hash = tools.phash(made.image.jpeg)) {
      made.has_hash = true;
      made.hash = *hash;
    }
  } catch (...) {
  }
  return made;
}

void send_ingest_thumb(const ThumbWorkerTools& tools, const std::string& root, const ThumbJob& job,
                       const MadeIngestThumb& made, std::vector<ThumbResult>& results) {
  const decode::RenderedImage& rendered = made.image;
  ThumbResult result;
  result.path = job.path;
  result.time = job.timeMs;
  result.has_hash = made.has_hash;
  result.hash = made.hash;
  result.aspect =
      rendered.height == 0 ? 0.0f : static_cast<float>(rendered.width) / static_cast<float>(rendered.height);
  results.push_back(result);
  try {
    send_event<IngestEvents, "ingest-thumb">(tools.emit, ingest_thumb_of(root, job, rendered.jpeg),
                                             rendered.jpeg.size() * 4 / 3 + 256);
  } catch (...) {
  }
}

// Runs inside the lent pool: this thread takes the jobs, its pool renders
// them, and each photo is sent once it and every one before it are done. A
// photo no pool thread has taken yet when it is first in line is rendered
// here, so the worker goes on even when the pool lends no thread.
void render_ingest_thumbs_ahead(const ThumbWorkerTools& tools, ThumbChannel& jobs, const std::string& root,
                                std::vector<ThumbResult>& results) {
  struct Slot {
    explicit Slot(ThumbJob j) : job(std::move(j)) {}
    ThumbJob job;
    std::atomic<bool> taken{false};
    std::optional<MadeIngestThumb> made;  // under `mutex` until done
    bool done = false;
  };
  std::mutex mutex;
  std::condition_variable finished;
  const auto render = [&](Slot& slot) {
    std::optional<MadeIngestThumb> made = make_ingest_thumb(tools, slot.job);
    std::lock_guard lock(mutex);
    slot.made = std::move(made);
    slot.done = true;
    finished.notify_all();
  };
  std::deque<std::shared_ptr<Slot>> window;  // in the order the photos came
  const std::size_t room = std::size_t{tools.ahead} * 2;
  tbb::task_group renders;
  try {
    bool open = true;
    while (true) {
      while (open && window.size() < room) {
        std::optional<ThumbJob> job;
        if (window.empty()) {
          job = jobs.receive();
          open = job.has_value();
        } else {
          bool ended = false;
          job = jobs.try_receive(ended);
          open = !ended;
        }
        if (!job) break;
        auto slot = std::make_shared<Slot>(std::move(*job));
        window.push_back(slot);
        renders.run([render, slot] {
          if (!slot->taken.exchange(true)) render(*slot);
        });
      }
      if (window.empty()) break;
      Slot& front = *window.front();
      if (!front.taken.exchange(true)) render(front);
      // While a pool thread still renders the front, this thread renders the
      // next photo nobody took instead of idling (the arena counts it as one
      // of its threads), but only while as many wait as the pool has threads:
      // the window cannot move on until it is back, and the pool must not
      // run dry meanwhile.
      std::unique_lock lock(mutex);
      while (!front.done) {
        Slot* idle = nullptr;
        std::size_t waiting = 0;
        for (const auto& slot : window)
          if (!slot->taken.load()) {
            ++waiting;
            if (idle == nullptr) idle = slot.get();
          }
        if (waiting < tools.ahead || idle->taken.exchange(true)) idle = nullptr;
        if (idle == nullptr) {
          finished.wait(lock, [&] { return front.done; });
          break;
        }
        lock.unlock();
        render(*idle);
        lock.lock();
      }
      while (!window.empty() && window.front()->done) {
        const std::shared_ptr<Slot> slot = std::move(window.front());
        window.pop_front();
        lock.unlock();
        if (slot->made) send_ingest_thumb(tools, root, slot->job, *slot->made, results);
        lock.lock();
      }
    }
  } catch (...) {
    // The renders use this frame: none may outlive it.
    renders.wait();
    throw;
  }
  renders.wait();
}

}  // namespace

IngestThumb ingest_thumb_of(std::string_view root, const ThumbJob& job, std::span<const std::uint8_t> jpeg) {
  // A path ending in ".." or "/" names no file: its name is "".
  const fs::path name = job.path.filename();
  return IngestThumb{std::string(root),
                     job.rel,
                     name == "." || name == ".." ? std::string() : name.native(),
                     to_jpeg_data_url(jpeg),
                     job.path.native(),
                     job.stars,
                     job.timeMs};
}

std::vector<ThumbResult> run_ingest_thumb_worker(const ThumbWorkerTools& tools, ThumbChannel& jobs,
                                                 const std::string& root) {
  std::vector<ThumbResult> results;
  if (tools.parallel && tools.ahead > 1) {
    tools.parallel(tools.ahead, [&] { render_ingest_thumbs_ahead(tools, jobs, root, results); });
    return results;
  }
  while (auto job = jobs.receive()) {
    if (auto made = make_ingest_thumb(tools, *job)) send_ingest_thumb(tools, root, *job, *made, results);
  }
  return results;
}

}  // namespace marlun::app
