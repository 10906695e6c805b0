#pragma once
// Pages that are not the application's own, in its windows: a plugin's pages
// (qplugin://<id>/) and an outside site, in windows of their own, beside an
// application page in one window, or as a child view over the main window.
// Each is kept to its own origin, storage and navigation, and only the
// application's pages hold its bridge. What the shell decides from labels and
// origins alone is here, without GTK, so it is tested as tables.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/plugin_id.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/scheme.hpp"

namespace marlun::platform::shell {

// What a view's page gets as its way to the back end.
enum class ViewBridge : std::uint8_t {
  App,     // window.__MARLUN__, for the application's own pages only
  Script,  // the view's own `bridge_script` in its place
  None,
};

enum class ScriptFrames : std::uint8_t { Top, All };

// Run at document start, in the page's world or in a named one the page
// cannot see into.
struct ViewScript {
  std::string source;
  ScriptFrames frames = ScriptFrames::Top;
  std::string world;  // empty: the page's own
};

// A message a script of the view posted to `name` (in `world`); the label is
// the shell's record of the view, never what the page says. Main loop.
using ViewMessageFn = std::function<void(std::string_view view_label, std::string body_json)>;
struct ViewMessageHandler {
  std::string name;
  std::string world;
  ViewMessageFn on_message;
};

// Where a view keeps its cookies and storage.
enum class ViewStore : std::uint8_t {
  App,        // the application's context (its schemes, the channel)
  Site,       // the second context: data under the data folder, none of the app's schemes
  Ephemeral,  // nothing kept
};

struct ViewSwitches {
  bool webrtc = false;
  bool media_stream = false;
  bool dns_prefetch = false;
  bool hyperlink_auditing = false;
  bool developer_extras = false;
  bool scripts_open_windows = false;
};

using NavigationDecider = std::function<NavigationDecision(const NavigationAsk&)>;

enum class LoadState : std::uint8_t { Started, Finished };
using LoadHook = std::function<void(std::string_view view_label, LoadState state, std::string_view url)>;

struct ViewSpec {
  std::string label;
  // app://localhost/…, qplugin://<id>/… (only from a view whose label names
  // that plugin) or an https address (only in a site or ephemeral store).
  std::string url;
  bool visible = true;
  ViewBridge bridge = ViewBridge::App;
  std::string bridge_script;
  std::vector<ViewScript> scripts;  // in this order
  std::vector<ViewMessageHandler> handlers;
  ViewStore store = ViewStore::App;
  ViewSwitches switches;
  // None: the shell's own rule for the page's kind.
  NavigationDecider decide;
  LoadHook on_load;
};

// The window a view (or two side by side) opens in.
struct ViewWindowSpec {
  std::string label;
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  bool keep_above = false;
  std::optional<double> x, y;
};

// The width of the left view of two, from the window's inner width; the
// answer is kept between 0 and the width.
using SplitWidthFn = std::function<int(int inner_width)>;
std::pair<int, int> split_view_widths(int inner_width, const SplitWidthFn& left_width);

using marlun::is_valid_plugin_id;
// The plugin behind a view's label ("plugin:", "plugin-svc:" or
// "plugin-insp:" and the id with each "." written as "_"), or none.
std::optional<std::string> plugin_id_from_window_label(std::string_view label);

// Whether the address is a page of that plugin's own origin (qplugin://<id>
// and no port or user after the id).
bool is_plugin_page_of(std::string_view uri, std::string_view plugin_id);

// The one origin whose calls the channel takes from this view:
// "qplugin://<id>" for a plugin's, "app://localhost" for every other.
std::string command_origin_for_view(std::string_view view_label);
bool command_origin_allowed(std::string_view origin_header, std::string_view view_label);
// A command's reply readable by that origin alone; bytes as they are.
SchemeResponse command_reply(std::string_view origin, std::string body, bool binary);

}  // namespace marlun::platform::shell
