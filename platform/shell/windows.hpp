#pragma once
// What the application's commands and menu handlers ask of the shell's
// windows and web views, by label. The windowed shell provides it; without
// windows (tests, command-line tools) every window is missing.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/scheme.hpp"
#include "platform/shell/views.hpp"

namespace marlun::platform {

// A file chooser's request; filters by extension ("*" for any).
struct FileDialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct FileDialogRequest {
  bool save = false;
  bool directory = false;  // choose a folder (not when saving)
  bool multiple = false;   // several files (not when saving)
  std::string title;
  std::string default_path;  // the starting folder, or when saving the proposed file
  std::vector<FileDialogFilter> filters;
};
// The chosen paths, none when cancelled; or the shell's error.
using FileDialogResult = std::expected<std::optional<std::vector<std::string>>, std::string>;

// A web view and the window it sits in; a web-view window is a window with
// one web view under its own label.
struct WebviewPlace {
  std::string label;
  std::string window;
  friend bool operator==(const WebviewPlace&, const WebviewPlace&) = default;
};

// A screen area in logical pixels.
struct ScreenRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};
// A monitor's full bounds and its work area (the bounds less the panels).
struct MonitorArea {
  ScreenRect bounds;
  ScreenRect work_area;
  friend bool operator==(const MonitorArea&, const MonitorArea&) = default;
};

class WindowControl {
 public:
  virtual ~WindowControl() = default;

  virtual bool window_exists(std::string_view window) = 0;
  virtual bool webview_exists(std::string_view webview) = 0;
  // Web-view labels in the shell's order.
  virtual std::vector<std::string> webview_labels() = 0;
  // Whether the web view has the keyboard focus; an error when it cannot tell.
  virtual std::expected<bool, std::string> webview_has_focus(std::string_view webview) = 0;
  // Runs the script; its result is not read.
  virtual std::expected<void, std::string> evaluate_script(std::string_view webview, std::string script) = 0;
  // An event to one web view only.
  virtual std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                                   std::string_view payload_json) = 0;
  virtual std::expected<void, std::string> navigate(std::string_view webview, std::string_view url) = 0;

  virtual std::expected<void, std::string> set_always_on_top(std::string_view window, bool on) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view window) = 0;
  virtual std::expected<void, std::string> show(std::string_view window) = 0;
  virtual std::expected<void, std::string> focus(std::string_view window) = 0;
  // The theme icon name of the application's default window icon, if any.
  virtual std::string default_icon_name() = 0;
  // A theme folder (a share/icons) that holds that icon besides the
  // desktop's own, for those that draw it by name elsewhere (the tray's
  // panel); empty when the desktop's own folders hold it.
  virtual std::string default_icon_theme_dir() { return {}; }

  // Of the window a page lives in; main thread. Without windows every one
  // fails with "window not found".
  virtual std::expected<void, std::string> close(std::string_view window);
  virtual std::expected<void, std::string> start_dragging(std::string_view window);
  virtual std::expected<bool, std::string> is_fullscreen(std::string_view window);
  virtual std::expected<void, std::string> set_fullscreen(std::string_view window, bool on);
  virtual std::expected<void, std::string> toggle_maximize(std::string_view window);
  virtual std::expected<void, std::string> resize(std::string_view window, int width, int height);
  virtual std::expected<void, std::string> set_title(std::string_view window, std::string_view title);
  virtual std::expected<void, std::string> set_zoom(std::string_view webview, double zoom);
  // Any thread: shows a file chooser over the window on the main loop and
  // answers through `done` there once the user has chosen.
  virtual void file_dialog(std::string_view window, FileDialogRequest request,
                           std::function<void(FileDialogResult)> done);

  // Any thread (the windowed shell asks its main loop and waits): hiding the
  // other windows while the application is locked. Without windows the
  // lists are empty and every operation fails with "window not found".
  virtual std::vector<std::string> window_list();
  virtual std::vector<WebviewPlace> webview_places();
  virtual std::expected<bool, std::string> is_visible(std::string_view window);
  virtual std::expected<void, std::string> hide(std::string_view window);
  virtual std::expected<void, std::string> hide_webview(std::string_view webview);
  virtual std::expected<void, std::string> show_webview(std::string_view webview);

  // Any thread: the monitor the window is on now, and the primary one; none
  // without windows or when the display says nothing.
  virtual std::optional<MonitorArea> window_monitor(std::string_view window);
  virtual std::optional<MonitorArea> primary_monitor();

  // Pages of other origins (platform/shell/views.hpp). Main thread; without
  // windows every one fails with "window not found".
  // A window of its own holding one view under the view's label.
  virtual std::expected<void, std::string> open_view_window(const shell::ViewSpec& view,
                                                            const shell::ViewWindowSpec& window);
  // Two views side by side in one window, the left one's width from `left_width`.
  virtual std::expected<void, std::string> open_split_window(const shell::ViewWindowSpec& window,
                                                             const shell::ViewSpec& left, const shell::ViewSpec& right,
                                                             shell::SplitWidthFn left_width);
  // A view over the main window's page at logical bounds; its window is "main".
  virtual std::expected<void, std::string> add_child_view(const shell::ViewSpec& view, ScreenRect bounds);
  virtual std::expected<void, std::string> set_child_view_bounds(std::string_view view, ScreenRect bounds);
  // Closes a child view, or a view's window.
  virtual std::expected<void, std::string> close_view(std::string_view view);
  // Runs the script in the view's named world (the page's when empty).
  virtual std::expected<void, std::string> evaluate_in_world(std::string_view view, std::string_view world,
                                                             std::string script);
  virtual std::expected<std::string, std::string> current_url(std::string_view view);
  // Asks the desktop to draw the user's eye to the window; any thread.
  virtual std::expected<void, std::string> request_attention(std::string_view window);
  // Forgets everything one origin ("qplugin://<id>") stored in the
  // application's context; `done` runs on the main loop.
  virtual void remove_origin_data(std::string_view origin, std::function<void(std::expected<void, std::string>)> done);
  // Any thread: the address under which the web view's page loads `path` of
  // an item scheme (thumb, preview, media), as its own bridge would build
  // it. Without windows, or for a view the shell holds no key for, the form
  // without a key, which the keyed schemes refuse.
  virtual std::string item_scheme_url(std::string_view webview, std::string_view scheme, std::string_view path);
};

// No windows at all: every operation on a label fails with "window not found".
class NoWindows : public WindowControl {
 public:
  bool window_exists(std::string_view) override { return false; }
  bool webview_exists(std::string_view) override { return false; }
  std::vector<std::string> webview_labels() override { return {}; }
  std::expected<bool, std::string> webview_has_focus(std::string_view) override { return missing(); }
  std::expected<void, std::string> evaluate_script(std::string_view, std::string) override { return missing(); }
  std::expected<void, std::string> emit_to(std::string_view, std::string_view, std::string_view) override {
    return missing();
  }
  std::expected<void, std::string> navigate(std::string_view, std::string_view) override { return missing(); }
  std::expected<void, std::string> set_always_on_top(std::string_view, bool) override { return missing(); }
  std::expected<void, std::string> unminimize(std::string_view) override { return missing(); }
  std::expected<void, std::string> show(std::string_view) override { return missing(); }
  std::expected<void, std::string> focus(std::string_view) override { return missing(); }
  std::string default_icon_name() override { return {}; }

 private:
  static std::unexpected<std::string> missing() { return std::unexpected<std::string>("window not found"); }
};

}  // namespace marlun::platform
