/*
 * Keeps the process's one WindowControl behind a mutex; when none is installed, or null was, the
 * next request creates a NoWindows in its place.
 */
#include "platform/windows.hpp"

#include <mutex>

namespace marlun::platform {

namespace {
std::mutex control_mutex;
std::shared_ptr<WindowControl> installed;
}  // namespace

WindowControl& window_control() {
  std::lock_guard lock(control_mutex);
  if (!installed) installed = std::make_shared<NoWindows>();
  return *installed;
}

void set_window_control(std::shared_ptr<WindowControl> control) {
  std::lock_guard lock(control_mutex);
  installed = std::move(control);
}

}  // namespace marlun::platform
