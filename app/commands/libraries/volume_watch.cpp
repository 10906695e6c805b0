#include "app/commands/libraries/volume_watch.hpp"

#include <memory>

#include <fmt/format.h>

#include "app/commands/libraries/folder_commands.hpp"
#include "app/commands/libraries/library_events.hpp"
#include "app/commands/scanning/folder_starters.hpp"
#include "app/commands/scanning/scan_job.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/jobs.hpp"
#include "core/base/diag.hpp"

namespace marlun::app {

void VolumeCheckChannel::send(VolumeCheckResult result) {
  std::lock_guard lock(mutex);
  message = std::move(result);
  arrived.notify_all();
}

std::optional<VolumeCheckResult> VolumeCheckChannel::receive(std::chrono::milliseconds limit, std::stop_token stop) {
  std::unique_lock lock(mutex);
  if (!arrived.wait_for(lock, stop, limit, [&] { return message.has_value(); })) return std::nullopt;
  return std::move(message);
}

void check_volumes_once(AppState& state, const SessionHandle& session, VolumeCheckChannel& channel,
                        const VolumeCheck& check) {
  auto result = check(session->db());
  state.volume_check_running.exchange(false);
  channel.send(std::move(result));
}

namespace {

// The check's result put to use: watchers of folders that went offline stop,
// folders that came back are watched and scanned. False when no answer came
// in time (or the application is stopping).
bool handle_volume_check(Application& app, VolumeLoopTimer& timer, const SessionHandle& session,
                         VolumeCheckChannel& channel) {
  auto got = timer.wait(channel, kVolumeCheckWait);
  if (timer.stopping()) return false;
  if (!got) {
    diag::warn("[volumes]", kVolumeTimeoutText);
    return false;
  }
  if (!*got) {
    diag::warn("[volumes]", got->error().display());
    return true;
  }
  if ((*got)->empty()) return true;
  std::vector<FolderRow> changed = std::move(**got);
  if (auto all = list_source_folders(session->db())) refresh_network_roots(*session, *all);
  for (const FolderRow& f : changed) {
    if (!f.online) {
      stop_folder_watcher(session, f.id, WatcherEnd::FolderOffline);
    } else {
      watch_and_scan_folder(app, session, f);
    }
  }
  // "folders-status" belongs to the library checked: silent once it was switched away.
  emit_folders_status(app, session, std::move(changed));
  return true;
}

}  // namespace

void volume_watch_cycle(Application& app, VolumeLoopTimer& timer, const VolumeCheck& check, bool rewatch_network) {
  AppState* state = app.app_state();
  if (state == nullptr) return;
  SessionHandle session = state->session();
  if (state->volume_check_running.exchange(true)) return;
  auto channel = std::make_shared<VolumeCheckChannel>();
  auto started = app.jobs().spawn("volume-check", [state, session, channel, check](std::stop_token) {
    check_volumes_once(*state, session, *channel, check);
  });
  if (!started) {
    state->volume_check_running.exchange(false);
    return;
  }
  const bool answered = handle_volume_check(app, timer, session, *channel);
  if (!answered || timer.stopping()) return;
  // Network folders have no watcher; a periodic scan stands in for one. A
  // poll whose check did not answer in time does none.
  if (rewatch_network) rewatch_network_folders(app, session);
}

void watch_volumes(Application& app, VolumeLoopTimer& timer, const VolumeCheck& check) {
  for (std::uint64_t tick = 1; timer.sleep(kVolumePeriod); ++tick)
    volume_watch_cycle(app, timer, check, tick % kNetworkRewatchTicks == 0);
}

namespace {

// Sleeps and waits end early once the application stops its jobs.
class StopTimer final : public VolumeLoopTimer {
 public:
  explicit StopTimer(std::stop_token stop) : stop_(std::move(stop)) {}
  bool sleep(std::chrono::milliseconds d) override { return sleep_unless_stopped(stop_, d); }
  std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds limit) override {
    return channel.receive(limit, stop_);
  }
  bool stopping() const override { return stop_.stop_requested(); }

 private:
  std::stop_token stop_;
};

}  // namespace

void start_volume_watch(Application& app) {
  auto started = app.jobs().spawn("volumes", [&app](std::stop_token stop) {
    StopTimer timer(std::move(stop));
    watch_volumes(app, timer, [&app](LibraryDb& db) { return check_folders_online(db, volumes_of(app)); });
  });
  if (!started) diag::error("[volumes]", started.error());
}

}  // namespace marlun::app
