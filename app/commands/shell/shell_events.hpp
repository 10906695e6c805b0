#pragma once
// The events of the menu and of drags from outside the application.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/event.hpp"
#include "core/json/codec.hpp"
#include "platform/shell/drop_paths.hpp"

namespace marlun::platform::shell {

inline constexpr std::array<std::string_view, 4> kDragPhaseNames = {"enter", "over", "drop", "leave"};
constexpr std::span<const std::string_view> json_enum_names(const DragPhase*) { return kDragPhaseNames; }

}  // namespace marlun::platform::shell

namespace marlun::app {

// In the web view's device pixels.
struct DragPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};
constexpr auto json_record(const DragPosition*) {
  return json::record<DragPosition>("struct DragPosition", json::field<&DragPosition::x>("x"),
                                    json::field<&DragPosition::y>("y"));
}

// A drag from outside the application over the web view that gets it.
struct NativeDrag {
  platform::shell::DragPhase type = platform::shell::DragPhase::Enter;
  std::vector<std::string> paths;
  DragPosition position;
};
constexpr auto json_record(const NativeDrag*) {
  return json::record<NativeDrag>("struct NativeDrag", json::field<&NativeDrag::type>("type"),
                                  json::field<&NativeDrag::paths>("paths"),
                                  json::field<&NativeDrag::position>("position"));
}

// "menu-zoom" carries 1 (zoom in); the editing items go to the main window
// alone.
using ShellEvents =
    EventList<EventDecl<"menu-zoom", std::int64_t>, EventDecl<"menu-undo", json::Null, EventTo::MainWindow>,
              EventDecl<"menu-redo", json::Null, EventTo::MainWindow>,
              EventDecl<"menu-select-all", json::Null, EventTo::MainWindow>, EventDecl<"ingest-open", json::Null>,
              EventDecl<"menu-guides", json::Null>, EventDecl<"native-drag", NativeDrag, EventTo::OneView>>;

// The shell's drag handler: the drag goes to the web view under it.
void send_native_drag(Application& app, std::string_view webview, const platform::shell::OuterDragReport& drag);

}  // namespace marlun::app
