#pragma once
// What closes with the main window, when network folders are looked at
// again, and what runs when the program ends.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/state.hpp"
#include "platform/shell/shell.hpp"

namespace marlun::app {

class Application;

enum class WindowEvent { Destroyed, Focused, FocusLost, Other };
enum class RunEvent { ExitRequested, Exit, Other };

// The window operations the handlers use.
struct WindowOps {
  std::function<std::vector<std::string>()> labels;  // every open window
  std::function<void(std::string_view label)> destroy;
};

inline constexpr std::chrono::seconds kNetworkRewatchInterval{10};

// Rescans the online folders on network volumes, which have no watcher;
// scanning gives it to the application's services. Without it focusing a
// window re-checks nothing.
using NetworkRewatch = std::function<void(Application&, const SessionHandle&)>;

struct WindowEventContext {
  Application& app;
  platform::shell::StateRegistry& states;
  WindowOps ops;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// What owners above the runtime do when the exit is asked (the plugin host
// says "beforeExit" to its pages); run on the main loop, in the order given.
class ExitNotices {
 public:
  void add(std::function<void()> notice) {
    std::lock_guard lock(mutex_);
    notices_.push_back(std::move(notice));
  }
  void run() {
    std::vector<std::function<void()>> now;
    {
      std::lock_guard lock(mutex_);
      now = notices_;
    }
    for (auto& notice : now) notice();
  }

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> notices_;
};

void on_window_event(WindowEventContext& ctx, std::string_view label, WindowEvent event);
// Never keeps the application from exiting.
void on_run_event(Application& app, platform::shell::StateRegistry& states, RunEvent event);

}  // namespace marlun::app
