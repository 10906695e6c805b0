#include "platform/shell/windows.hpp"

#include "platform/os/installed.hpp"

namespace marlun::platform {

namespace {
Installed<WindowControl> installed;
}  // namespace

WindowControl& window_control() {
  return installed.get_or([] { return std::make_shared<NoWindows>(); });
}

void set_window_control(std::shared_ptr<WindowControl> control) { installed.set(std::move(control)); }

}  // namespace marlun::platform
