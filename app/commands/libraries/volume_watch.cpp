#include "app/commands/libraries/volume_watch.hpp"

#include <pthread.h>

#include <cstdio>
#include <memory>

#include "app/commands/libraries/folder_commands.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/folder_starters.hpp"

namespace marlun::app {

void VolumeCheckChannel::send(VolumeCheckResult result) {
  std::lock_guard lock(mutex);
  message = std::move(result);
  arrived.notify_all();
}

std::optional<VolumeCheckResult> VolumeCheckChannel::receive(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, limit, [&] { return message.has_value(); })) return std::nullopt;
  return std::move(message);
}

void check_volumes_once(AppState& state, const SessionHandle& session, VolumeCheckChannel& channel,
                        const VolumeCheck& check) {
  auto result = check(session->db());
  state.volume_check_running.exchange(false);
  channel.send(std::move(result));
}

void volume_watch_cycle(AppHandle& app, VolumeLoopTimer& timer, const VolumeCheck& check) {
  AppState* state = app.app_state();
  if (state == nullptr) return;
  SessionHandle session = state->session();
  if (state->volume_check_running.exchange(true)) return;
  auto channel = std::make_shared<VolumeCheckChannel>();
  const bool started = start_detached_thread(
      "volume-check", [state, session, channel, check] { check_volumes_once(*state, session, *channel, check); });
  if (!started) {
    state->volume_check_running.exchange(false);
    return;
  }
  auto got = timer.wait(*channel, kVolumeCheckWait);
  if (timer.stopping()) return;
  if (!got) {
    std::fputs(kVolumeTimeoutLine, stderr);
    return;
  }
  if (!*got || (*got)->empty()) return;
  std::vector<FolderRow> changed = std::move(**got);
  if (auto all = list_source_folders(session->db())) refresh_network_roots(*session, *all);
  for (const FolderRow& f : changed) {
    if (!f.online) {
      auto gone = session->folder_watchers.with([&](auto& m) {
        std::unique_ptr<WatcherHandle> w;
        if (auto it = m.find(f.id); it != m.end()) {
          w = std::move(it->second);
          m.erase(it);
        }
        return w;
      });
      gone.reset();  // stopped outside the map lock
    } else {
      start_folder_watcher(app, session, f);
      start_folder_scan(app, session, f.id);
    }
  }
  emit_folders_status(app, session, std::move(changed));
}

void watch_volumes(AppHandle& app, VolumeLoopTimer& timer, const VolumeCheck& check) {
  while (timer.sleep(kVolumePeriod)) volume_watch_cycle(app, timer, check);
}

class VolumeWatchService::Timer final : public VolumeLoopTimer {
 public:
  explicit Timer(VolumeWatchService& owner) : owner_(owner) {}
  bool sleep(std::chrono::milliseconds d) override {
    std::unique_lock lock(owner_.mutex_);
    owner_.stop_wake_.wait_for(lock, d, [&] { return owner_.stopping_; });
    return !owner_.stopping_;
  }
  std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds limit) override {
    return channel.receive(limit);
  }
  bool stopping() const override {
    std::lock_guard lock(owner_.mutex_);
    return owner_.stopping_;
  }

 private:
  VolumeWatchService& owner_;
};

VolumeWatchService::VolumeWatchService(Application& app) {
  thread_ = std::thread([this, &app] {
    pthread_setname_np(pthread_self(), "volumes");
    Timer timer(*this);
    watch_volumes(app, timer, [&app](LibraryDb& db) { return check_folders_online(db, volumes_of(app)); });
  });
}

VolumeWatchService::~VolumeWatchService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace marlun::app
