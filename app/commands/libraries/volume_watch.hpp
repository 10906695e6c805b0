#pragma once
// The `volumes` loop: every 5 s one `volume-check` thread tests which source
// folders can be reached; the loop waits for it at most 3 s, so a hung network
// share never stalls it, and never runs two checks at once.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "app/runtime/app_handle.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kVolumePeriod{5000};
inline constexpr std::chrono::milliseconds kVolumeCheckWait{3000};
inline constexpr const char* kVolumeTimeoutLine = "[volumes] kiểm ổ quá 3s (ổ mạng treo?), bỏ qua lượt này\n";

using VolumeCheckResult = Result<std::vector<FolderRow>>;
using VolumeCheck = std::function<VolumeCheckResult(LibraryDb&)>;

// Carries the one message of a check back to the loop.
class VolumeCheckChannel {
 public:
  void send(VolumeCheckResult result);
  // The message, or none after `limit`.
  std::optional<VolumeCheckResult> receive(std::chrono::milliseconds limit);
  std::mutex mutex;
  std::condition_variable arrived;
  std::optional<VolumeCheckResult> message;
};

// Time as the loop sees it; tests drive it by hand.
class VolumeLoopTimer {
 public:
  virtual ~VolumeLoopTimer() = default;
  // False ends the loop.
  virtual bool sleep(std::chrono::milliseconds d) = 0;
  virtual std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds limit) = 0;
  // True once the application is going away: a late result is dropped.
  virtual bool stopping() const { return false; }
};

// The body of a `volume-check` thread: one check, the running flag cleared,
// then the message.
void check_volumes_once(AppState& state, const SessionHandle& session, VolumeCheckChannel& channel,
                        const VolumeCheck& check);

// One cycle of the loop after its sleep.
void volume_watch_cycle(AppHandle& app, VolumeLoopTimer& timer, const VolumeCheck& check);
void watch_volumes(AppHandle& app, VolumeLoopTimer& timer, const VolumeCheck& check);

// The running loop, as a managed state of the shell; it stops when the shell
// drops its states.
class VolumeWatchService {
 public:
  explicit VolumeWatchService(Application& app);
  ~VolumeWatchService();
  VolumeWatchService(const VolumeWatchService&) = delete;
  VolumeWatchService& operator=(const VolumeWatchService&) = delete;

 private:
  class Timer;
  std::mutex mutex_;
  std::condition_variable stop_wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace marlun::app
