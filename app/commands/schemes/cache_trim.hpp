#pragma once
// The `cache-trim` thread: a minute after start and every minute after, the
// `large` cache is pruned to a budget that follows the open library's size.
// `thumbs` is never trimmed here; only the user empties it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "app/runtime/application.hpp"

namespace marlun::app {

// Time as the loop sees it; tests step it by hand.
class TrimTimer {
 public:
  virtual ~TrimTimer() = default;
  // Waits `d`; false ends the loop.
  virtual bool sleep(std::chrono::milliseconds d) = 0;
};

// One pass after its sleep: its "[cache]" line as standard error shows it, if it wrote one.
// Throws without AppState: the thread starts only once the state is there.
std::optional<std::string> cache_trim_pass(Application& app);
void cache_trim_loop(Application& app, TrimTimer& timer);

using TrimTimerMaker = std::function<std::unique_ptr<TrimTimer>(std::stop_token)>;
// Starts the loop as a job of the application; it ends when the application
// stops its jobs. Without a maker the loop sleeps for real, waking early on
// the stop. A loop that cannot start is reported on standard error.
void start_cache_trim(Application& app, TrimTimerMaker make_timer = {});

}  // namespace marlun::app
