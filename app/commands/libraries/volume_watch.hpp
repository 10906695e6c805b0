#pragma once
// The `volumes` loop: every 5 s one `volume-check` job tests which source
// folders can be reached; the loop waits for it at most 3 s, so a hung network
// share never stalls it, and never runs two checks at once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/runtime/application.hpp"
#include "app/runtime/state.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

inline constexpr std::chrono::milliseconds kVolumePeriod{5000};
inline constexpr std::chrono::milliseconds kVolumeCheckWait{3000};
// After "[volumes] ".
inline constexpr std::string_view kVolumeTimeoutText = "kiểm ổ quá 3s (ổ mạng treo?), bỏ qua lượt này";

using VolumeCheckResult = Result<std::vector<FolderRow>>;
using VolumeCheck = std::function<VolumeCheckResult(LibraryDb&)>;

// Carries the one message of a check back to the loop.
class VolumeCheckChannel {
 public:
  void send(VolumeCheckResult result);
  // The message, or none after `limit` or once `stop` is asked for.
  std::optional<VolumeCheckResult> receive(std::chrono::milliseconds limit, std::stop_token stop = {});
  std::mutex mutex;
  std::condition_variable_any arrived;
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

// The body of a `volume-check` job: one check, the running flag cleared,
// then the message.
void check_volumes_once(AppState& state, const SessionHandle& session, VolumeCheckChannel& channel,
                        const VolumeCheck& check);

// Every 9th tick also rescans the online network folders (about every 45 s).
inline constexpr std::uint64_t kNetworkRewatchTicks = 9;

// One cycle of the loop after its sleep; the network rescan follows the
// check's handling when asked for and only on a cycle that ran a check.
void volume_watch_cycle(Application& app, VolumeLoopTimer& timer, const VolumeCheck& check,
                        bool rewatch_network = false);
void watch_volumes(Application& app, VolumeLoopTimer& timer, const VolumeCheck& check);

// Starts the loop as a job of the application, checking with the
// application's volume provider; it ends when the application stops its jobs.
// A loop that cannot start is reported on standard error.
void start_volume_watch(Application& app);

}  // namespace marlun::app
