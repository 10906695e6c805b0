#pragma once
// Pinning library pictures on screen: `pin_items` opens one frameless window
// above the others per item, and the `pin-watch` job closes a pin once its
// file has left the disk.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

class Application;

inline constexpr std::string_view kNoPinFileText = "Không thấy file ảnh để ghim (ổ chưa gắn?)";
// The refusal when every file left out is a symbolic link, a code the page words.
inline constexpr std::string_view kPinOnlyLinksCode = "pin-only-links";
inline constexpr std::size_t kMaxPinsPerCall = 10;

// Where a pin window goes and how large it is, in logical pixels.
struct PinGeometry {
  std::int64_t width = 0;
  std::int64_t height = 0;
  double x = 0;
  double y = 0;
  friend bool operator==(const PinGeometry&, const PinGeometry&) = default;
};

// The screen area pins are centred on: the main window's monitor, else the
// primary one, else 1440 × 900 at the origin. Full bounds, not the work area.
platform::ScreenRect pin_screen_area(platform::WindowControl* windows);

// The picture (0 × 0 when unknown) fitted into 40 % of the area, each side at
// least 160 (or the area's side when that is smaller), centred and cascaded
// down and right by 28 px per pin number, every eight pins afresh.
PinGeometry pin_window_geometry(std::uint32_t width, std::uint32_t height, const platform::ScreenRect& area,
                                std::uint64_t number);

// One check of the watcher: the label of every pin whose file (or a folder
// above it) no longer exists; their entries are removed. False when no pins
// are left, with `watching` cleared under the lock.
bool pin_watch_pass(Pins& pins, std::vector<std::string>& gone);

// Starts the `pin-watch` job unless one runs; it closes the windows of pins
// whose file is gone, and ends by itself once no pins are left.
void start_pin_watch(Application& app, Pins& pins);

extern const CommandGroup kSideWindowCommands;

}  // namespace marlun::app
