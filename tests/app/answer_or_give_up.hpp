#pragma once
// A volume loop's timer for tests: no sleeps, and each wait takes the check's
// answer when it comes, or gives up at once when told to.

#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "app/commands/libraries/volume_watch.hpp"

namespace marlun::app {

class AnswerOrGiveUp : public VolumeLoopTimer {
 public:
  bool sleep(std::chrono::milliseconds) override { return true; }
  std::optional<VolumeCheckResult> wait(VolumeCheckChannel& channel, std::chrono::milliseconds) override {
    if (give_up) return std::nullopt;
    std::unique_lock lock(channel.mutex);
    channel.arrived.wait(lock, [&] { return channel.message.has_value(); });
    return std::move(channel.message);
  }
  bool give_up = false;
};

}  // namespace marlun::app
