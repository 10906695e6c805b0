/*
 * Keeps the state of a window shell in two maps and logs what is sent to it. A view belongs to a
 * window only through the label in View::window, so closing a window drops the views that name it.
 * The open_* calls and add_child_view check labels before they write, so a refused call leaves
 * both maps as they were. Changes of state take effect at once, while scripts, events and
 * navigations are appended in call order for a test to compare. Nothing here locks, so calls from
 * several threads must not overlap.
 */
#pragma once
// The windowed shell as the application's commands see it, recorded: windows
// and views by label (shown or hidden, bounds, the description each was opened
// with), and every script, event and navigation sent to them. A test plays
// the pages: it hands a view's handlers messages, asks its decider, and
// finishes its loads. Labels are unique as in the real shell; an unknown one
// fails with "window not found".

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/views.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::testing {

class RecordingWindows : public platform::WindowControl {
 public:
  using Result = std::expected<void, std::string>;
  struct View {
    std::string window;
    platform::shell::ViewSpec spec;  // what it was opened with (an app window's: its page)
    bool shown = true;
    // True only for views made by add_child_view. It decides whether set_child_view_bounds is
    // allowed and whether close_view takes one view or the whole window.
    bool child = false;
    // Filled for split panes and child views; a view alone in its window keeps the default.
    platform::ScreenRect bounds;
    // Where the view is now: starts as spec.url and follows navigate, while spec.url keeps the
    // opening address.
    std::string url;
    // No method here sets it, not even focus(); a test sets it through the views map for
    // webview_has_focus to report.
    bool focused = false;
  };
  struct Window {
    bool shown = true;
    // Starts from spec.keep_above and then follows set_always_on_top; the spec keeps the opening
    // value.
    bool on_top = false;
    // Once raised by request_attention it stays set, as no method lowers it.
    bool attention = false;
    platform::shell::ViewWindowSpec spec;
  };
  struct Sent {
    std::string view;
    std::string world;  // evaluations only
    std::string text;   // the script, or the event's name
    std::string payload;
  };

  // std::less<> allows lookups by string_view without building a string. The maps are ordered by
  // label, so the lists made from them are too, whatever the order of opening.
  std::map<std::string, Window, std::less<>> windows;
  std::map<std::string, View, std::less<>> views;
  std::vector<Sent> evaluations;
  std::vector<Sent> events;
  std::vector<std::pair<std::string, std::string>> navigations;
  std::vector<std::string> forgotten_origins;
  // By view label: the key the real shell holds for the item schemes.
  std::map<std::string, std::string, std::less<>> scheme_keys;
  // Set to fail the next operation that opens something with this text.
  std::optional<std::string> fail_next_open;

  // An application window with one view, as the real shell's open_window makes.
  void add_app_window(std::string label, std::string url = "app://localhost/index.html") {
    // Written without the label checks of the open calls: a label already in use is overwritten.
    // Window and view share the label.
    windows[label] = Window{};
    View v;
    v.window = label;
    v.spec.label = label;
    v.spec.url = url;
    v.url = std::move(url);
    views[label] = std::move(v);
  }

  // Plays the page: a message to one of the view's handlers, its decider, its load.
  bool deliver_message(std::string_view view, std::string_view name, std::string body) {
    auto it = views.find(view);
    if (it == views.end()) return false;
    // The first handler with this name and a callback gets the message. False means the view is
    // unknown or no handler could take it, so a test can tell that from a delivery.
    for (const auto& h : it->second.spec.handlers)
      if (h.name == name && h.on_message) {
        h.on_message(view, std::move(body));
        return true;
      }
    return false;
  }
  std::optional<platform::shell::NavigationDecision> decide(std::string_view view,
                                                            const platform::shell::NavigationAsk& ask) {
    auto it = views.find(view);
    // An empty result means nobody was asked, which is different from a decision to refuse.
    if (it == views.end() || !it->second.spec.decide) return std::nullopt;
    return it->second.spec.decide(ask);
  }
  void finish_load(std::string_view view) {
    auto it = views.find(view);
    if (it == views.end() || !it->second.spec.on_load) return;
    // Both states are reported in one call, with the view's current url. navigate does not call
    // on_load, so a test that needs the load calls this after it.
    it->second.spec.on_load(view, platform::shell::LoadState::Started, it->second.url);
    it->second.spec.on_load(view, platform::shell::LoadState::Finished, it->second.url);
  }

  bool window_exists(std::string_view window) override { return windows.contains(window); }
  bool webview_exists(std::string_view webview) override { return views.contains(webview); }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> out;
    for (const auto& [label, v] : views) out.push_back(label);
    return out;
  }
  std::expected<bool, std::string> webview_has_focus(std::string_view webview) override {
    auto* v = find(webview);
    if (v == nullptr) return missing();
    return v->focused;
  }
  Result evaluate_script(std::string_view webview, std::string script) override {
    // Recorded with an empty world, so both kinds of evaluation share one list in call order.
    return evaluate_in_world(webview, "", std::move(script));
  }
  Result emit_to(std::string_view webview, std::string_view event, std::string_view payload_json) override {
    // An event for an unknown view is refused and leaves no record; a hidden view still receives
    // it.
    if (find(webview) == nullptr) return missing();
    events.push_back({std::string(webview), "", std::string(event), std::string(payload_json)});
    return {};
  }
  Result navigate(std::string_view webview, std::string_view url) override {
    auto* v = find(webview);
    if (v == nullptr) return missing();
    // The view's decider is not consulted here; a test asks it through decide.
    v->url = std::string(url);
    navigations.emplace_back(std::string(webview), std::string(url));
    return {};
  }
  Result set_always_on_top(std::string_view window, bool on) override {
    return with_window(window, [on](Window& w) { w.on_top = on; });
  }
  Result unminimize(std::string_view window) override {
    return with_window(window, [](Window& w) { w.shown = true; });
  }
  Result show(std::string_view window) override {
    return with_window(window, [](Window& w) { w.shown = true; });
  }
  Result focus(std::string_view window) override {
    return with_window(window, [](Window& w) { w.shown = true; });
  }
  std::string default_icon_name() override { return {}; }
  Result close(std::string_view window) override {
    auto it = windows.find(window);
    if (it == windows.end()) return missing();
    windows.erase(it);
    // Matches on the owning window and not on the view's label, so split panes and child views go
    // as well.
    std::erase_if(views, [&](const auto& entry) { return entry.second.window == window; });
    return {};
  }
  std::vector<std::string> window_list() override {
    std::vector<std::string> out;
    for (const auto& [label, w] : windows) out.push_back(label);
    return out;
  }
  std::vector<platform::WebviewPlace> webview_places() override {
    std::vector<platform::WebviewPlace> out;
    for (const auto& [label, v] : views) out.push_back({label, v.window});
    return out;
  }
  std::expected<bool, std::string> is_visible(std::string_view window) override {
    auto it = windows.find(window);
    if (it == windows.end()) return missing();
    return it->second.shown;
  }
  Result set_title(std::string_view window, std::string_view title) override {
    // The title is kept in the stored spec, so spec.title is the current title and not always the
    // opening one.
    return with_window(window, [&](Window& w) { w.spec.title = std::string(title); });
  }
  Result hide(std::string_view window) override {
    return with_window(window, [](Window& w) { w.shown = false; });
  }
  Result hide_webview(std::string_view webview) override {
    auto* v = find(webview);
    if (v == nullptr) return missing();
    // Only the view's own flag changes; is_visible reads the window's flag and is not affected.
    v->shown = false;
    return {};
  }
  Result show_webview(std::string_view webview) override {
    auto* v = find(webview);
    if (v == nullptr) return missing();
    v->shown = true;
    return {};
  }

  Result open_view_window(const platform::shell::ViewSpec& spec,
                          const platform::shell::ViewWindowSpec& window) override {
    if (auto refused = refuse_open(spec.label)) return *refused;
    // A window without a label takes the view's. A label of its own needs the separate check
    // below, since refuse_open saw only the view's.
    const std::string label = window.label.empty() ? spec.label : window.label;
    if (windows.contains(label)) return std::unexpected("a window labelled " + label + " is already open");
    windows[label] = Window{spec.visible, window.keep_above, false, window};
    views[spec.label] = View{label, spec, spec.visible, false, {}, spec.url, false};
    return {};
  }
  Result open_split_window(const platform::shell::ViewWindowSpec& window, const platform::shell::ViewSpec& left,
                           const platform::shell::ViewSpec& right, platform::shell::SplitWidthFn left_width) override {
    // Both labels are checked before anything is written, so a refusal of the right view does not
    // leave a window with only the left one.
    if (auto refused = refuse_open(left.label)) return *refused;
    if (auto refused = refuse_open(right.label)) return *refused;
    if (left.label == right.label || windows.contains(window.label))
      return std::unexpected(std::string("the window and its two views need labels of their own"));
    // The left width is also the right view's x: widths of 300 and 500 give the left x 0, width
    // 300 and the right x 300, width 500.
    const auto [l, r] = platform::shell::split_view_widths(window.width, left_width);
    // The window counts as shown if either of its views is visible.
    windows[window.label] = Window{left.visible || right.visible, window.keep_above, false, window};
    views[left.label] =
        View{window.label, left, left.visible, false, {0, 0, double(l), double(window.height)}, left.url};
    views[right.label] =
        View{window.label, right, right.visible, false, {double(l), 0, double(r), double(window.height)}, right.url};
    return {};
  }
  Result add_child_view(const platform::shell::ViewSpec& spec, platform::ScreenRect bounds) override {
    if (auto refused = refuse_open(spec.label)) return *refused;
    // Child views go into the window labelled "main" and no other, so a test has to open it first.
    if (!windows.contains("main")) return missing();
    views[spec.label] = View{"main", spec, spec.visible, true, bounds, spec.url, false};
    return {};
  }
  Result set_child_view_bounds(std::string_view view, platform::ScreenRect bounds) override {
    auto* v = find(view);
    if (v == nullptr) return missing();
    if (!v->child) return std::unexpected(std::string("not a child view"));
    v->bounds = bounds;
    return {};
  }
  Result close_view(std::string_view view) override {
    auto* v = find(view);
    if (v == nullptr) return missing();
    // A view that is no child takes its window along, and with it the other pane of a split. The
    // label is copied because close erases this view while still comparing against the label.
    if (!v->child) return close(std::string(v->window));
    views.erase(views.find(view));
    return {};
  }
  Result evaluate_in_world(std::string_view view, std::string_view world, std::string script) override {
    if (find(view) == nullptr) return missing();
    evaluations.push_back({std::string(view), std::string(world), std::move(script), {}});
    return {};
  }
  std::expected<std::string, std::string> current_url(std::string_view view) override {
    auto* v = find(view);
    if (v == nullptr) return missing();
    return v->url;
  }
  Result request_attention(std::string_view window) override {
    return with_window(window, [](Window& w) { w.attention = true; });
  }
  void remove_origin_data(std::string_view origin, std::function<void(Result)> done) override {
    forgotten_origins.emplace_back(origin);
    // Reports success before this call returns, so the caller must be ready for done to run inside
    // it.
    if (done) done({});
  }
  std::string item_scheme_url(std::string_view webview, std::string_view scheme, std::string_view path) override {
    auto key = scheme_keys.find(webview);
    // A view without a key in scheme_keys is no error: the address is built with an empty one.
    return platform::shell::item_scheme_url(scheme, key == scheme_keys.end() ? std::string() : key->second, path);
  }

 private:
  // Converts to each expected type used here, whatever its value type, so unknown windows and
  // views fail with the same text.
  static std::unexpected<std::string> missing() { return std::unexpected<std::string>("window not found"); }
  // The pointer leads into the map and holds until that view is erased.
  View* find(std::string_view label) {
    auto it = views.find(label);
    return it == views.end() ? nullptr : &it->second;
  }
  template <class F>
  Result with_window(std::string_view window, F f) {
    // f runs only when the window exists, so a failed call changes nothing.
    auto it = windows.find(window);
    if (it == windows.end()) return missing();
    f(it->second);
    return {};
  }
  std::optional<Result> refuse_open(const std::string& label) {
    // The exchange clears the setting as it is used, so one setting fails one open. It comes
    // before the label check, so it is spent even when the label would have been refused.
    if (fail_next_open) return std::unexpected(*std::exchange(fail_next_open, std::nullopt));
    // Windows and views share one set of labels here: a new view may not take a window's label
    // either. An empty result means the open may go on.
    if (views.contains(label) || windows.contains(label))
      return std::unexpected("a view labelled " + label + " is already open");
    return std::nullopt;
  }
};

}  // namespace marlun::testing
