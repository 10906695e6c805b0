#include "app/commands/scanning/folder_starters.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>

#include <fmt/format.h>

#include "app/runtime/application.hpp"
#include "app/runtime/library_hooks.hpp"
#include "core/base/diag.hpp"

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
  // Closed, and what it saw is no longer to be scanned.
  void drop() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped_ = true;
    pending_ = 0;
    wake_.notify_all();
  }
  bool dropped() {
    std::lock_guard lock(mutex_);
    return dropped_;
  }
  enum class Got { Batch, Timeout, Closed };
  // Without a time limit when `limit` is zero.
  Got receive(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return pending_ > 0 || closed_; };
    if (limit.count() == 0) {
      wake_.wait(lock, ready);
    } else if (!wake_.wait_for(lock, limit, ready)) {
      return Got::Timeout;
    }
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
  bool dropped_ = false;
};

class WatchedFolder final : public WatcherHandle {
 public:
  WatchedFolder(std::unique_ptr<WatcherHandle> watcher, std::shared_ptr<BatchChannel> channel)
      : watcher_(std::move(watcher)), channel_(std::move(channel)) {}
  ~WatchedFolder() override {
    watcher_.reset();
    channel_->close();
  }
  void drop_pending() { channel_->drop(); }

 private:
  std::unique_ptr<WatcherHandle> watcher_;
  std::shared_ptr<BatchChannel> channel_;
};

void run_scan_loop(Application& app, const SessionHandle& session, std::int64_t folder_id,
                   const std::stop_token& stop) {
  const FolderScanHooks& hooks = app.services().scanning;
  for (;;) {
    if (hooks.run_folder_scan) hooks.run_folder_scan(app, session, folder_id);
    const bool again = session->running_scans.with([&](auto& scans) {
      auto it = scans.find(folder_id);
      if (it != scans.end() && it->second && !stop.stop_requested() && is_open_library(app, session)) {
        it->second = false;
        return true;
      }
      scans.erase(folder_id);
      return false;
    });
    if (!again) return;
  }
}

void run_rescan_debounce(Application& app, const SessionHandle& session, std::int64_t folder_id,
                         const std::shared_ptr<BatchChannel>& channel, const std::stop_token& stop) {
  // The application going away ends the wait as the watcher going does.
  std::stop_callback closing(stop, [&channel] { channel->close(); });
  for (;;) {
    if (channel->receive(std::chrono::milliseconds(0)) == BatchChannel::Got::Closed) return;
    // A watcher that goes during the quiet period still has its change
    // scanned; the application ending scans nothing more.
    bool closed = false;
    while (!closed) {
      const auto got = channel->receive(kRescanQuietTime);
      if (got == BatchChannel::Got::Timeout) break;
      closed = got == BatchChannel::Got::Closed;
    }
    if (stop.stop_requested() || !is_open_library(app, session) || channel->dropped()) return;
    start_folder_scan(app, session, folder_id);
    if (closed) return;
  }
}

}  // namespace

void start_folder_scan(Application& app, SessionHandle session, std::int64_t folder_id) {
  if (!app.services().scanning.run_folder_scan || !session) return;
  const bool started_elsewhere = session->running_scans.with([&](auto& scans) {
    auto [it, inserted] = scans.try_emplace(folder_id, false);
    if (!inserted) it->second = true;
    return !inserted;
  });
  if (started_elsewhere) return;
  auto spawned = app.jobs().spawn(fmt::format("scan-{}", folder_id), [&app, session, folder_id](std::stop_token stop) {
    run_scan_loop(app, session, folder_id, stop);
  });
  if (!spawned) {
    diag::error("[scan]", fmt::format("spawn thread: {}", spawned.error()));
    session->running_scans.with([&](auto& scans) { scans.erase(folder_id); });
  }
}

void start_folder_watcher(Application& app, const SessionHandle& session, const FolderRow& folder) {
  if (folder.volume_kind == "network" || !folder.online || !session) return;
  const auto& open_watcher = app.services().scanning.open_folder_watcher;
  if (!open_watcher) return;
  // Held through the watcher's creation, so two starts make one watcher, and
  // none starts after the application's end has stopped them: its threads
  // would wait for that one's loop.
  session->folder_watchers.with([&](auto& watchers) {
    if (app.closing() || watchers.contains(folder.id)) return;
    auto channel = std::make_shared<BatchChannel>();
    auto watcher = open_watcher(app.threads(), folder.path, [channel](const std::vector<WatchChange>& changes) {
      if (!changes.empty()) channel->send();
    });
    if (!watcher) {
      diag::warn("[watch]", fmt::format("{}: {}", folder.path, watcher.error().display()));
      return;
    }
    watchers.emplace(folder.id, std::make_unique<WatchedFolder>(std::move(*watcher), channel));
    const std::int64_t id = folder.id;
    (void)app.jobs().spawn(fmt::format("watch-{}", id), [&app, session, id, channel](std::stop_token stop) {
      run_rescan_debounce(app, session, id, channel, stop);
    });
  });
}

void stop_folder_watcher(const SessionHandle& session, std::int64_t folder_id, WatcherEnd end) {
  auto gone = session->folder_watchers.with([&](auto& m) {
    std::unique_ptr<WatcherHandle> w;
    if (auto it = m.find(folder_id); it != m.end()) {
      w = std::move(it->second);
      m.erase(it);
    }
    return w;
  });
  if (auto* watched = dynamic_cast<WatchedFolder*>(gone.get()); watched && end == WatcherEnd::FolderRemoved)
    watched->drop_pending();
  gone.reset();  // stopped outside the map lock
}

void watch_and_scan_folder(Application& app, const SessionHandle& session, const FolderRow& folder) {
  start_folder_watcher(app, session, folder);
  start_folder_scan(app, session, folder.id);
}

}  // namespace marlun::app
