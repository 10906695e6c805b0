/*
 * Runs the window, zoom and file-chooser commands that a page calls under "plugin:" names.
 * Handlers act on the window or web view that made the call, taken from its context, so a page
 * cannot name another one. Window commands check their arguments and pass them to the platform's
 * WindowControl on the GTK thread. The choosers wait on a pool thread until the user answers or
 * the application closes, and DialogChoice then writes the answer as a path, a list or null.
 */
#include "app/commands/shell/window_commands.hpp"

#include <chrono>
#include <future>
#include <memory>

#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

using platform::FileDialogRequest;
using platform::FileDialogResult;

// Also keeps the later conversion to int within range.
constexpr double kMaxWindowSide = 100000;
// The longest a waiting chooser takes, roughly, to notice that the application is closing.
constexpr auto kDialogPoll = std::chrono::milliseconds(200);

// Turns a missing window service into an ordinary refusal. The pointer is borrowed from the
// services, for use during the call.
CommandResult<platform::WindowControl*> windows(CallContext& ctx) {
  platform::WindowControl* w = ctx.services().windows.get();
  if (w == nullptr) return refuse(std::string("window not found"));
  return w;
}

struct ValueArgs {
  bool value = false;
};
constexpr auto json_record(const ValueArgs*) {
  // A call without `value` is accepted and takes the default, false.
  return json::record<ValueArgs>("struct WindowValueArgs",
                                 json::field<&ValueArgs::value>("value", json::Missing::Default));
}

// Optional, so that a missing side reaches window_set_size and gets its "invalid size" answer.
struct SizeArgs {
  std::optional<double> width;
  std::optional<double> height;
};
constexpr auto json_record(const SizeArgs*) {
  return json::record<SizeArgs>("struct WindowSizeArgs", json::field<&SizeArgs::width>("width"),
                                json::field<&SizeArgs::height>("height"));
}

struct ZoomArgs {
  std::optional<double> value;
};
constexpr auto json_record(const ZoomArgs*) {
  return json::record<ZoomArgs>("struct WebviewZoomArgs", json::field<&ZoomArgs::value>("value"));
}

struct DialogFilter {
  std::optional<std::string> name;
  std::vector<std::string> extensions;
};
constexpr auto json_record(const DialogFilter*) {
  return json::record<DialogFilter>("struct DialogFilter", json::field<&DialogFilter::name>("name"),
                                    json::field<&DialogFilter::extensions>("extensions", json::Missing::Default));
}

struct DialogArgs {
  std::optional<std::string> title;
  std::optional<std::string> default_path;
  std::optional<bool> directory;
  std::optional<bool> multiple;
  std::optional<std::vector<DialogFilter>> filters;
};
constexpr auto json_record(const DialogArgs*) {
  using D = DialogArgs;
  return json::record<D>(
      "struct DialogArgs", json::field<&D::title>("title"),
      json::field<&D::default_path, json::read_optional<json::read_path>>("defaultPath", json::Missing::Absent),
      json::field<&D::directory>("directory"), json::field<&D::multiple>("multiple"),
      json::field<&D::filters>("filters"));
}

}  // namespace

// The user's choice: the path, the paths when several may be chosen, or
// null when the chooser was cancelled.
struct DialogChoice {
  // Empty when the user cancelled; `multiple` records what was asked for, since one chosen path
  // alone cannot tell whether a list is expected.
  std::optional<std::vector<std::string>> paths;
  bool multiple = false;
};

}  // namespace marlun::app

template <>
struct marlun::json::Codec<marlun::app::DialogChoice> {
  static Decoded<marlun::app::DialogChoice> read(const Value& v, const Source& s) {
    return std::unexpected(invalid_type(v, "a dialog choice is only written", s));
  }
  static void write(Writer& w, const marlun::app::DialogChoice& c) {
    // The request decides the shape, not the number of paths: one path from a multiple chooser is
    // still written as a list, and an empty list stays a list. For a single choice an empty list
    // becomes null, so front() below always has an element.
    if (!c.paths || (!c.multiple && c.paths->empty()))
      w.null();
    else if (c.multiple)
      w.value(*c.paths);
    else
      w.value(c.paths->front());
  }
  static std::string ts(TsTypes&) { return "string | string[] | null"; }
};

namespace marlun::app {

namespace {

CommandResult<Null> window_close(CallContext& ctx, const NoArgs&) {
  TRY_VOID(TRY(windows(ctx))->close(ctx.window_label()));
  return Null{};
}

CommandResult<Null> window_start_dragging(CallContext& ctx, const NoArgs&) {
  TRY_VOID(TRY(windows(ctx))->start_dragging(ctx.window_label()));
  return Null{};
}

CommandResult<bool> window_is_fullscreen(CallContext& ctx, const NoArgs&) {
  return TRY(TRY(windows(ctx))->is_fullscreen(ctx.window_label()));
}

// Passes the lock gate to leave full screen; going into it waits for the unlock.
CommandResult<Null> window_set_fullscreen(CallContext& ctx, const ValueArgs& args) {
  // Only going into full screen looks at the lock. An application without an AppLock state counts
  // as unlocked.
  if (args.value) {
    const AppLock* lock = ctx.app().states().try_get<AppLock>();
    if (lock != nullptr && lock->locked()) return refuse(std::string(kLockedText));
  }
  TRY_VOID(TRY(windows(ctx))->set_fullscreen(ctx.window_label(), args.value));
  return Null{};
}

CommandResult<Null> window_set_always_on_top(CallContext& ctx, const ValueArgs& args) {
  TRY_VOID(TRY(windows(ctx))->set_always_on_top(ctx.window_label(), args.value));
  return Null{};
}

CommandResult<Null> window_toggle_maximize(CallContext& ctx, const NoArgs&) {
  TRY_VOID(TRY(windows(ctx))->toggle_maximize(ctx.window_label()));
  return Null{};
}

CommandResult<Null> window_set_size(CallContext& ctx, const SizeArgs& args) {
  // Both bounds are included, and a missing value or NaN fails the test. 0.5 is refused, while
  // 800.9 passes and is cut to 800 by the conversion below.
  auto inside = [](const std::optional<double>& v) { return v && *v >= 1 && *v <= kMaxWindowSide; };
  if (!inside(args.width) || !inside(args.height)) return refuse(std::string("invalid size"));
  TRY_VOID(
      TRY(windows(ctx))->resize(ctx.window_label(), static_cast<int>(*args.width), static_cast<int>(*args.height)));
  return Null{};
}

CommandResult<Null> webview_set_zoom(CallContext& ctx, const ZoomArgs& args) {
  // Written as "not greater than zero" so that NaN is refused as well; a plain `<= 0` test would
  // let it through.
  if (!args.value || !(*args.value > 0)) return refuse(std::string("invalid zoom"));
  // Zoom belongs to the web view, so this takes the web view's label where the other commands take
  // the window's.
  TRY_VOID(TRY(windows(ctx))->set_zoom(ctx.webview_label(), *args.value));
  return Null{};
}

// Waits on a pool thread for the user; gives up when the application ends.
CommandResult<DialogChoice> choose_files(CallContext& ctx, const DialogArgs& args, bool save) {
  platform::WindowControl* w = TRY(windows(ctx));
  FileDialogRequest request;
  request.save = save;
  // A save chooser names one file, so `directory` and `multiple` are ignored for it even when the
  // page sends them.
  request.directory = !save && args.directory.value_or(false);
  request.multiple = !save && args.multiple.value_or(false);
  request.title = args.title.value_or("");
  request.default_path = args.default_path.value_or("");
  for (const auto& f : args.filters.value_or(std::vector<DialogFilter>{}))
    request.filters.push_back(platform::FileDialogFilter{f.name.value_or(""), f.extensions});
  // Read before the request is moved away below.
  const bool multiple = request.multiple;
  // Shared with the callback, because this function may give up first. A late answer then still
  // finds a live promise, and nobody reads it.
  auto answer = std::make_shared<std::promise<FileDialogResult>>();
  auto chosen = answer->get_future();
  w->file_dialog(ctx.window_label(), std::move(request),
                 [answer](FileDialogResult r) { answer->set_value(std::move(r)); });
  // Waits in short steps so that closing the application is noticed. This thread is blocked
  // meanwhile, so it must not be the GTK thread that runs the chooser.
  while (chosen.wait_for(kDialogPoll) != std::future_status::ready)
    if (ctx.app().closing()) return refuse(std::string("cancelled"));
  // A chooser error ends the call here; a cancelled chooser is no error and goes on as an empty
  // choice.
  auto paths = TRY(chosen.get());
  return DialogChoice{std::move(paths), multiple};
}

CommandResult<DialogChoice> dialog_open(CallContext& ctx, const DialogArgs& args) {
  return choose_files(ctx, args, false);
}

CommandResult<DialogChoice> dialog_save(CallContext& ctx, const DialogArgs& args) {
  return choose_files(ctx, args, true);
}

using Body = BodyPlace;
using Lib = LibCheck;
// The two kinds of side window together. Commands that the main window may use as well add
// Callers::Main to it.
constexpr Callers Side = Callers::ItemWindow | Callers::PinnedWindow;

// Window operations touch GTK: they run on its thread. A chooser waits for the
// user on the blocking pool.
// While the application is locked the lock screen still fills the window, so
// moving it, maximising it and bringing it out of full screen (a presentation
// that was open when it locked) stay the user's: they show nothing of the
// library. Everything else of a window, going into full screen too, waits
// for the unlock.
constexpr CommandUnit kWindowUnits[] = {
    // Side windows close and move themselves; only a pinned window sets its size.
    command<window_close>({"plugin:window|close", Body::OnCaller, Lib::Ignored, Side}),
    command<window_start_dragging>(
        {"plugin:window|start_dragging", Body::OnCaller, Lib::Ignored, Callers::Main | Side, LockGate::Passes}),
    command<window_is_fullscreen>(
        {"plugin:window|is_fullscreen", Body::OnCaller, Lib::Ignored, Callers::Main, LockGate::Passes}),
    command<window_set_fullscreen>(
        {"plugin:window|set_fullscreen", Body::OnCaller, Lib::Ignored, Callers::Main, LockGate::Passes}),
    command<window_set_always_on_top>({"plugin:window|set_always_on_top", Body::OnCaller, Lib::Ignored}),
    command<window_toggle_maximize>(
        {"plugin:window|internal_toggle_maximize", Body::OnCaller, Lib::Ignored, Callers::Main, LockGate::Passes}),
    command<window_set_size>({"plugin:window|set_size", Body::OnCaller, Lib::Ignored, Callers::PinnedWindow}),
    command<webview_set_zoom>({"plugin:webview|set_webview_zoom", Body::OnCaller, Lib::Ignored}),
    command<dialog_open>({"plugin:dialog|open", Body::BlockingPool, Lib::Ignored}),
    command<dialog_save>({"plugin:dialog|save", Body::BlockingPool, Lib::Ignored}),
};

}  // namespace

// The handlers and their table are private to this file; this object is what makes them reachable.
const CommandGroup kWindowCommands{CommandOwner::Shell, kWindowUnits};

}  // namespace marlun::app
