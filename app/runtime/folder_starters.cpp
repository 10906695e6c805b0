/*
 * Runs folder scans and folder watching on detached threads. A watcher's callback feeds a channel,
 * a debounce thread waits there until the folder falls quiet, and then asks for a scan the same
 * way any other caller does. The session's map of running scans keeps one scan thread per folder:
 * an entry means a thread is at work, and its flag means another pass was asked for. A
 * process-wide count of started threads lets a caller wait until they have all ended.
 */
#include "app/runtime/folder_starters.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "app/runtime/library_hooks.hpp"

namespace marlun::app {

namespace {

// Change batches of one watched folder; closed when its watcher goes.
class BatchChannel {
 public:
  void send() {
    std::lock_guard lock(mutex_);
    ++pending_;
    wake_.notify_all();
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    wake_.notify_all();
  }
  enum class Got { Batch, Timeout, Closed };
  // Without a time limit when `limit` is zero.
  Got receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // The wait tests this condition under the lock, so a spurious wake-up is not taken for a
    // batch, and a send made before the wait began is not missed.
    auto ready = [&] { return pending_ > 0 || closed_; };
    if (limit.count() == 0) {
      wake_.wait(lock, ready);
    } else if (!wake_.wait_for(lock, limit, ready)) {
      return Got::Timeout;
    }
    // Pending batches come before the closed flag: a batch sent just before close() is still
    // handed out, and the next call returns Closed.
    if (pending_ > 0) {
      pending_ = 0;  // a burst counts as one change
      return Got::Batch;
    }
    return Got::Closed;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::size_t pending_ = 0;
  bool closed_ = false;
};

class WatchedFolder final : public WatcherHandle {
 public:
  WatchedFolder(std::unique_ptr<WatcherHandle> watcher, std::shared_ptr<BatchChannel> channel)
      : watcher_(std::move(watcher)), channel_(std::move(channel)) {}
  ~WatchedFolder() override {
    // The watcher goes first and the channel is closed after it. Closing is what ends the debounce
    // thread, which otherwise waits without a limit.
    watcher_.reset();
    channel_->close();
  }

 private:
  std::unique_ptr<WatcherHandle> watcher_;
  std::shared_ptr<BatchChannel> channel_;
};

void run_scan_loop(AppHandle& app, const SessionHandle& session, std::int64_t folder_id, const FolderScanHooks& hooks) {
  for (;;) {
    if (hooks.run_folder_scan) hooks.run_folder_scan(app, session, folder_id);
    // Reading the flag and erasing the entry happen under one lock. A request therefore either
    // sets the flag in time for another pass or finds no entry and starts a new thread; none falls
    // in between. Three requests during one scan set the same flag and cost one extra pass.
    const bool again = session->running_scans.with([&](auto& scans) {
      auto it = scans.find(folder_id);
      if (it != scans.end() && it->second && is_open_library(app, session)) {
        it->second = false;
        return true;
      }
      // Also reached with the flag set when the library is no longer open: the request is dropped
      // with the entry.
      scans.erase(folder_id);
      return false;
    });
    if (!again) return;
  }
}

void run_rescan_debounce(AppHandle& app, const SessionHandle& session, std::int64_t folder_id,
                         const std::shared_ptr<BatchChannel>& channel) {
  for (;;) {
    if (channel->receive(std::chrono::milliseconds(0)) == BatchChannel::Got::Closed) return;
    for (;;) {
      // Each batch restarts the quiet time. Batches at 0, 1 and 2 seconds lead to one scan at
      // about 3.5 seconds, and a folder that never rests for 1.5 seconds is not scanned from here.
      const auto got = channel->receive(kRescanQuietTime);
      if (got == BatchChannel::Got::Closed) return;
      if (got == BatchChannel::Got::Timeout) break;
    }
    if (!is_open_library(app, session)) return;
    start_folder_scan(app, session, folder_id);
  }
}

}  // namespace

namespace {

std::mutex in_flight_mutex;
std::condition_variable in_flight_done;
std::size_t in_flight = 0;

void end_in_flight() {
  std::lock_guard lock(in_flight_mutex);
  if (--in_flight == 0) in_flight_done.notify_all();
}

}  // namespace

bool start_detached_thread(const std::string& name, std::function<void()> body, std::string* error) {
  {
    std::lock_guard lock(in_flight_mutex);
    // Counted before the thread exists, so a waiter cannot see zero while a thread is about to
    // start. The failure path below takes the count back.
    ++in_flight;
  }
  try {
    std::thread([name, body = std::move(body)] {
      // Linux thread names hold at most 15 bytes.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      try {
        body();
      } catch (...) {
        std::fputs(fmt::format("[thread] {}: panic\n", name).c_str(), stderr);
      }
      end_in_flight();
    }).detach();
    return true;
  } catch (const std::system_error& e) {
    end_in_flight();
    if (error) *error = e.what();
    return false;
  }
}

bool wait_for_detached_threads(std::chrono::milliseconds limit) {
  std::unique_lock lock(in_flight_mutex);
  return in_flight_done.wait_for(lock, limit, [] { return in_flight == 0; });
}

void start_folder_scan(AppHandle& app, SessionHandle session, std::int64_t folder_id) {
  FolderScanHooks hooks = folder_scan_hooks();
  if (!hooks.run_folder_scan || !session) return;
  const bool started_elsewhere = session->running_scans.with([&](auto& scans) {
    auto [it, inserted] = scans.try_emplace(folder_id, false);
    // The entry is already there, so a thread is scanning this folder: the flag asks it for
    // another pass, and this call starts nothing.
    if (!inserted) it->second = true;
    return !inserted;
  });
  if (started_elsewhere) return;
  std::string error;
  auto body = [&app, session, folder_id, hooks] { run_scan_loop(app, session, folder_id, hooks); };
  if (!start_detached_thread(fmt::format("scan-{}", folder_id), body, &error)) {
    std::fputs(fmt::format("[scan] spawn thread: {}\n", error).c_str(), stderr);
    // Without this the entry would stay with no thread behind it, and later requests would only
    // set its flag.
    session->running_scans.with([&](auto& scans) { scans.erase(folder_id); });
  }
}

void start_folder_watcher(AppHandle& app, const SessionHandle& session, const FolderRow& folder) {
  if (folder.volume_kind == "network" || !folder.online || !session) return;
  FolderScanHooks hooks = folder_scan_hooks();
  if (!hooks.open_folder_watcher) return;
  // Held through the watcher's creation, so two starts make one watcher.
  session->folder_watchers.with([&](auto& watchers) {
    if (watchers.contains(folder.id)) return;
    auto channel = std::make_shared<BatchChannel>();
    // The callback shares ownership of the channel, so it does not depend on the WatchedFolder
    // made further down.
    auto watcher = hooks.open_folder_watcher(folder.path, [channel] { channel->send(); });
    if (!watcher) {
      std::fputs(fmt::format("[watch] {}: {}\n", folder.path, watcher.error().display()).c_str(), stderr);
      // No entry is stored for a failed watcher, so a later call for this folder tries again.
      return;
    }
    watchers.emplace(folder.id, std::make_unique<WatchedFolder>(std::move(*watcher), channel));
    const std::int64_t id = folder.id;
    start_detached_thread(fmt::format("watch-{}", id),
                          [&app, session, id, channel] { run_rescan_debounce(app, session, id, channel); });
  });
}

}  // namespace marlun::app
