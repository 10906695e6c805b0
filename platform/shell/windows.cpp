/*
 * Gives WindowControl's non-pure methods the answers of a program that has no windows, so
 * NoWindows inherits them and a windowed shell overrides what it supports. Methods that return an
 * expected value fail through one shared helper, list queries come back empty, and monitor queries
 * yield nothing. Methods that take a callback run it before they return, on the caller's thread.
 * No state is kept and labels are never looked at.
 */
#include "platform/shell/windows.hpp"

namespace marlun::platform {

namespace {
// Returning the bare std::unexpected lets one helper convert to every expected type here, whether
// it carries void, bool, a string or a FileDialogResult.
std::unexpected<std::string> window_not_found() { return std::unexpected<std::string>("window not found"); }
}  // namespace

std::expected<void, std::string> WindowControl::close(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::start_dragging(std::string_view) { return window_not_found(); }
std::expected<bool, std::string> WindowControl::is_fullscreen(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::set_fullscreen(std::string_view, bool) { return window_not_found(); }
std::expected<void, std::string> WindowControl::toggle_maximize(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::resize(std::string_view, int, int) { return window_not_found(); }
std::expected<void, std::string> WindowControl::set_title(std::string_view, std::string_view) {
  return window_not_found();
}
std::expected<void, std::string> WindowControl::set_zoom(std::string_view, double) { return window_not_found(); }
// The request is dropped and the error goes through `done`, which must hold a callable: calling an
// empty std::function throws.
void WindowControl::file_dialog(std::string_view, FileDialogRequest, std::function<void(FileDialogResult)> done) {
  done(window_not_found());
}
// An empty list is a success here, so a caller that loops over the windows simply does nothing.
std::vector<std::string> WindowControl::window_list() { return {}; }
std::vector<WebviewPlace> WindowControl::webview_places() { return {}; }
std::expected<bool, std::string> WindowControl::is_visible(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::hide(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::hide_webview(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::show_webview(std::string_view) { return window_not_found(); }
std::optional<MonitorArea> WindowControl::window_monitor(std::string_view) { return std::nullopt; }
std::optional<MonitorArea> WindowControl::primary_monitor() { return std::nullopt; }

std::expected<void, std::string> WindowControl::open_view_window(const shell::ViewSpec&, const shell::ViewWindowSpec&) {
  return window_not_found();
}
std::expected<void, std::string> WindowControl::open_split_window(const shell::ViewWindowSpec&, const shell::ViewSpec&,
                                                                  const shell::ViewSpec&, shell::SplitWidthFn) {
  return window_not_found();
}
std::expected<void, std::string> WindowControl::add_child_view(const shell::ViewSpec&, ScreenRect) {
  return window_not_found();
}
std::expected<void, std::string> WindowControl::set_child_view_bounds(std::string_view, ScreenRect) {
  return window_not_found();
}
std::expected<void, std::string> WindowControl::close_view(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::evaluate_in_world(std::string_view, std::string_view, std::string) {
  return window_not_found();
}
// Value and error are both strings, so the std::unexpected wrapper alone marks this text as a
// failure rather than an address.
std::expected<std::string, std::string> WindowControl::current_url(std::string_view) { return window_not_found(); }
std::expected<void, std::string> WindowControl::request_attention(std::string_view) { return window_not_found(); }
// An empty `done` is allowed here, for callers that don't wait for the outcome.
void WindowControl::remove_origin_data(std::string_view, std::function<void(std::expected<void, std::string>)> done) {
  if (done) done(window_not_found());
}
// The label is ignored and an empty key is passed on.
std::string WindowControl::item_scheme_url(std::string_view, std::string_view scheme, std::string_view path) {
  return shell::item_scheme_url(scheme, {}, path);
}

}  // namespace marlun::platform
