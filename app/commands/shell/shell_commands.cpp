/*
 * Answers calls about side windows, job cancelling, the app lock, the clipboard, preferences and
 * opening files. A handler takes a CallContext and decoded arguments, finds what it needs through
 * `managed`, `desktop_service` or `ctx.session()`, and leaves most of the work to helper functions
 * or a platform service. When a lookup fails, TRY ends the handler with that refusal. The
 * json_record overloads fix the JSON shape of arguments and answers. The table at the end sets
 * each command's thread, library check, allowed callers and lock behaviour, and a handler joins
 * the command group only through a row there.
 */
#include "app/commands/shell/shell_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "app/commands/items/item_files.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/commands/shell/preferences.hpp"
#include "app/commands/shell/tray_menu.hpp"
#include "app/runtime/app_lock.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/job_states.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/desktop/open.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/os/autostart.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace {

// ---- What the handlers reach ----

// A managed state, or the missing-state refusal naming `field`.
template <class T>
CommandResult<T*> managed(const CallContext& ctx, std::string_view field) {
  // The state is found by its type alone; `field` only goes into the refusal text. The pointer is
  // borrowed, and a caller that gets past TRY can use it without a null check.
  T* state = ctx.app().states().try_get<T>();
  if (state == nullptr) return refuse(state_not_managed(field, ctx.command()));
  return state;
}

CommandResult<Preferences*> preferences(const CallContext& ctx) { return managed<Preferences>(ctx, "preferences"); }

// The assembly gives every desktop service; an application built without
// one (a test) is refused instead of failing.
template <class T>
CommandResult<T*> desktop_service(const std::shared_ptr<T>& service, std::string_view what) {
  // The shared_ptr stays with the services and only a raw pointer goes out, so a handler may use
  // it during its call but must not keep it.
  if (!service) return refuse(fmt::format("{} not available", what));
  return service.get();
}

// The application folder's sub-folder; empty when the folder cannot be found.
std::string app_sub_folder_text(const char* sub) {
  // Only joins text: the sub-folder is neither created nor looked for, so a non-empty answer does
  // not mean that it exists.
  auto folder = app_folder_path();
  if (!folder) return {};
  return (*folder / sub).string();
}

// Compares the calling web view's label, not its window's. The site's own view, "pinterest-web",
// therefore does not count as the panel, although both belong to the same feature.
bool is_pinterest_panel(const CallContext& ctx) { return ctx.webview_label() == kPinterestPanelLabel; }

// ---- Window commands ----

CommandResult<ItemWindowEntry> item_window_info(CallContext& ctx, const NoArgs&) {
  // The command takes no arguments: the caller's label is the only key, so a page cannot name
  // another window's item.
  return item_window_info_for(ctx.app(), ctx.webview_label());
}

// What a pinned window needs to show its picture. `embedded` is true when the plan's source is an
// EmbeddedJpegSource, and false for any other kind of source.
struct PinInfo {
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t orientation = 1;
  bool embedded = false;
};
// The pointer parameter has no name and is never read; its type only selects this overload. The
// quoted names are the JSON keys, so renaming one changes what the page must send or read, while
// renaming the C++ member alone does not. The same holds for the other json_record functions
// below.
constexpr auto json_record(const PinInfo*) {
  using R = PinInfo;
  return json::record<R>("struct PinInfo", json::field<&R::name>("name"), json::field<&R::width>("width"),
                         json::field<&R::height>("height"), json::field<&R::orientation>("orientation"),
                         json::field<&R::embedded>("embedded"));
}

CommandResult<PinInfo> pin_info(CallContext& ctx, const NoArgs&) {
  Pins* pins = TRY(managed<Pins>(ctx, "pins"));
  std::optional<PinRecord> pin = find_pin_window(*pins, ctx.webview_label());
  if (!pin) return refuse(std::string(kNotPinWindowText));
  // Refers into the local `pin`, which is this function's own copy of the record. It is valid
  // until the return, and the answer copies what it needs out of it.
  const WebImagePlan& plan = pin->plan;
  return PinInfo{pin->name, plan.width, plan.height, plan.orientation,
                 std::holds_alternative<EmbeddedJpegSource>(plan.source)};
}

struct PinSetOpacityArgs {
  double value = 0;
};
constexpr auto json_record(const PinSetOpacityArgs*) {
  return json::record<PinSetOpacityArgs>("struct PinSetOpacityArgs", json::field<&PinSetOpacityArgs::value>("value"));
}

CommandResult<bool> pin_set_opacity(CallContext& ctx, const PinSetOpacityArgs&) {
  // The label alone decides. False: the window was not faded here, so the
  // page fades its own content.
  if (!ctx.webview_label().starts_with("pin-")) return refuse(std::string(kNotPinWindowText));
  return false;
}

struct PinterestOnTopArgs {
  bool on = false;
};
constexpr auto json_record(const PinterestOnTopArgs*) {
  return json::record<PinterestOnTopArgs>("struct PinterestOnTopArgs", json::field<&PinterestOnTopArgs::on>("on"));
}

CommandResult<Null> pinterest_on_top(CallContext& ctx, const PinterestOnTopArgs& args) {
  if (!is_pinterest_panel(ctx)) return refuse(std::string(kNotPinterestPanelText));
  platform::WindowControl* windows = TRY(desktop_service(ctx.services().windows, "windows"));
  // Checked first so that a closed window gives the short answer "closed" instead of whatever
  // error the platform would report. The window acted on is "pinterest", not the panel view that
  // makes the call.
  if (!windows->window_exists(kPinterestWindowLabel)) return refuse("closed");
  TRY_VOID(windows->set_always_on_top(kPinterestWindowLabel, args.on));
  return Null{};
}

CommandResult<Null> pinterest_home(CallContext& ctx, const NoArgs&) {
  if (!is_pinterest_panel(ctx)) return refuse(std::string(kNotPinterestPanelText));
  platform::WindowControl* windows = TRY(desktop_service(ctx.services().windows, "windows"));
  if (!windows->webview_exists(kPinterestSiteLabel)) return refuse("closed");
  // Optional on purpose, so it is read with try_get and not with `managed`: without this state the
  // normal home address is used, and its absence is no refusal.
  const auto* test_site = ctx.app().states().try_get<PinterestTestSite>();
  // The explicit string_view gives both branches one type. It only points at the text held by the
  // state, which is enough because the navigate call uses it at once.
  TRY_VOID(
      windows->navigate(kPinterestSiteLabel, test_site ? std::string_view(test_site->site.home) : kPinterestHomeUrl));
  return Null{};
}

struct PinterestRemoveArgs {
  std::uint32_t key = 0;
};
constexpr auto json_record(const PinterestRemoveArgs*) {
  return json::record<PinterestRemoveArgs>("struct PinterestRemoveArgs", json::field<&PinterestRemoveArgs::key>("key"));
}

CommandResult<Null> pinterest_remove(CallContext& ctx, const PinterestRemoveArgs& args) {
  if (!is_pinterest_panel(ctx)) return refuse(std::string(kNotPinterestPanelText));
  Pinterest* pinterest = TRY(managed<Pinterest>(ctx, "pinterest"));
  // The list is shared, so the lock is held until the handler returns and covers the whole search
  // and erase.
  std::lock_guard lock(pinterest->pictures_mutex);
  // Removes every picture with this key. A key that is not in the list removes nothing and still
  // succeeds, so sending the same removal twice does no harm.
  std::erase_if(pinterest->pictures, [&](const PanelPicture& p) { return p.key == args.key; });
  return Null{};
}

// ---- Job commands ----

CommandResult<Null> cull_cancel(CallContext& ctx, const NoArgs&) {
  Cull* cull = TRY(managed<Cull>(ctx, "cull"));
  // Only raises the flag and returns at once. The answer means that the cancel was asked for, not
  // that the job has stopped, and it is the same when no job runs.
  cull->cancel.store(true);
  return Null{};
}

CommandResult<Null> cull_pack_cancel(CallContext& ctx, const NoArgs&) {
  Cull* cull = TRY(managed<Cull>(ctx, "cull"));
  // A flag of its own, apart from `cancel`: stopping the packing leaves the other one untouched,
  // and the other way round.
  cull->pack_cancel.store(true);
  return Null{};
}

struct ConvertInfo {
  std::string dir;
  bool video = false;
  bool running = false;
};
constexpr auto json_record(const ConvertInfo*) {
  using R = ConvertInfo;
  return json::record<R>("struct ConvertInfo", json::field<&R::dir>("dir"), json::field<&R::video>("video"),
                         json::field<&R::running>("running"));
}

CommandResult<ConvertInfo> convert_info(CallContext& ctx, const NoArgs&) {
  Conversion* conversion = TRY(managed<Conversion>(ctx, "conversion"));
  ConvertInfo out;
  // An application folder that cannot be found leaves `dir` empty; the call still succeeds, so the
  // page has to expect an empty path.
  out.dir = app_sub_folder_text("Chuyển đổi");
  // A snapshot: the conversion may start or end right after this is read.
  out.running = conversion_running(*conversion);
  return out;
}

CommandResult<std::optional<PendingAiRequest>> ai_confirm_pending(CallContext& ctx, const NoArgs&) {
  AiBridgeState* ai = TRY(managed<AiBridgeState>(ctx, "ai"));
  // The request goes out by value, so what the page shows can be out of date by the time the user
  // decides. That is why the answer comes back with an id, which is checked again in
  // ai_confirm_answer.
  return copy_pending_ai_request(*ai);
}

struct AiConfirmAnswerArgs {
  std::uint64_t id = 0;
  bool approve = false;
};
constexpr auto json_record(const AiConfirmAnswerArgs*) {
  using A = AiConfirmAnswerArgs;
  return json::record<A>("struct AiConfirmAnswerArgs", json::field<&A::id>("id"), json::field<&A::approve>("approve"));
}

// An answer to a request that no longer waits (answered, expired, never
// asked) is "not found": nothing was allowed or declined by it.
CommandResult<Null> ai_confirm_answer(CallContext& ctx, const AiConfirmAnswerArgs& args) {
  AiBridgeState* ai = TRY(managed<AiBridgeState>(ctx, "ai"));
  // The result tells whether the request was still waiting, not what was decided. Declining a
  // waiting request is a success; answering id 7 after it has gone gives a not-found error for "AI
  // request 7".
  if (!answer_pending_ai_request(*ai, args.id, args.approve))
    return refuse(CoreError::not_found(fmt::format("AI request {}", args.id)));
  return Null{};
}

CommandResult<AppLockStatus> app_lock_now(CallContext& ctx, const NoArgs&) {
  // Locks first and reads afterwards, so the status in the answer already includes this lock.
  lock_app_now(ctx.app());
  return read_app_lock_status(ctx.app());
}

CommandResult<AppLockStatus> app_lock_status(CallContext& ctx, const NoArgs&) {
  return read_app_lock_status(ctx.app());
}

struct CopyToClipboardArgs {
  std::string text;
};
constexpr auto json_record(const CopyToClipboardArgs*) {
  return json::record<CopyToClipboardArgs>("struct CopyToClipboardArgs",
                                           json::field<&CopyToClipboardArgs::text>("text"));
}

CommandResult<Null> copy_to_clipboard(CallContext& ctx, const CopyToClipboardArgs& args) {
  // The limit counts bytes, not characters: 65536 bytes pass and 65537 do not, and accented
  // Vietnamese letters take two or three bytes each in UTF-8. The check comes before the service
  // lookup, so bad text gets its own message even where there is no clipboard.
  if (args.text.empty() || args.text.size() > kMaxClipboardTextBytes) return refuse(std::string(kBadClipboardText));
  platform::Clipboard* clipboard = TRY(desktop_service(ctx.services().clipboard, "clipboard"));
  TRY_VOID(set_clipboard_text(*clipboard, args.text));
  return Null{};
}

// ---- Preferences ----

CommandResult<bool> autostart_get(CallContext& ctx, const NoArgs&) {
  platform::Autostart* autostart = TRY(desktop_service(ctx.services().autostart, "autostart"));
  // TRY unwraps the platform's result and the return wraps the value again, so a failed query
  // reaches the page as an error and not as "off".
  return TRY(autostart->is_enabled());
}

struct AutostartSetArgs {
  bool on = false;
};
constexpr auto json_record(const AutostartSetArgs*) {
  return json::record<AutostartSetArgs>("struct AutostartSetArgs", json::field<&AutostartSetArgs::on>("on"));
}

// The state after the change, as the desktop now reports it.
CommandResult<bool> autostart_set(CallContext& ctx, const AutostartSetArgs& args) {
  platform::Autostart* autostart = TRY(desktop_service(ctx.services().autostart, "autostart"));
  // If the change fails, the handler ends here with that error and the state is not read again.
  TRY_VOID(autostart->set_enabled(args.on));
  return TRY(autostart->is_enabled());
}

struct SetMenuLangArgs {
  std::string lang;
};
constexpr auto json_record(const SetMenuLangArgs*) {
  return json::record<SetMenuLangArgs>("struct SetMenuLangArgs", json::field<&SetMenuLangArgs::lang>("lang"));
}

CommandResult<Null> set_menu_lang(CallContext& ctx, const SetMenuLangArgs& args) {
  Preferences* prefs = TRY(preferences(ctx));
  // Fetched before the language changes: without a tray service the call is refused and the stored
  // preference stays as it was.
  platform::TrayHost* tray = TRY(desktop_service(ctx.services().tray, "tray"));
  TRY_VOID(change_menu_language(*tray, *prefs, args.lang));
  return Null{};
}

struct SetMenuIconArgs {
  bool show = false;
};
constexpr auto json_record(const SetMenuIconArgs*) {
  return json::record<SetMenuIconArgs>("struct SetMenuIconArgs", json::field<&SetMenuIconArgs::show>("show"));
}

CommandResult<Null> set_menu_icon(CallContext& ctx, const SetMenuIconArgs& args) {
  Preferences* prefs = TRY(preferences(ctx));
  platform::TrayHost* tray = TRY(desktop_service(ctx.services().tray, "tray"));
  // Works as a target state, not as a toggle: asking for an icon that is already there, or hiding
  // one that is not, succeeds without doing anything.
  TRY_VOID(show_menu_icon(ctx.app(), *tray, *prefs, args.show));
  return Null{};
}

struct TransparencyInfo {
  bool supported = false;
  bool on = false;
};
constexpr auto json_record(const TransparencyInfo*) {
  return json::record<TransparencyInfo>("struct TransparencyInfo",
                                        json::field<&TransparencyInfo::supported>("supported"),
                                        json::field<&TransparencyInfo::on>("on"));
}

// Windows are never drawn transparent on this platform.
CommandResult<TransparencyInfo> transparency_get(CallContext&, const NoArgs&) {
  return TransparencyInfo{.supported = false, .on = false};
}

struct TransparencySetArgs {
  bool on = false;
};
constexpr auto json_record(const TransparencySetArgs*) {
  return json::record<TransparencySetArgs>("struct TransparencySetArgs", json::field<&TransparencySetArgs::on>("on"));
}

CommandResult<bool> transparency_set(CallContext& ctx, const TransparencySetArgs& args) {
  Preferences* prefs = TRY(preferences(ctx));
  // Answers with the value that the store function hands back, not with the argument, so the page
  // shows the result of storing. The shortcut and IPTC setters below do the same.
  return TRY(store_transparency(ctx.app(), *prefs, args.on));
}

struct ScreenshotInfo {
  bool supported = false;
  bool shortcut = false;
  std::string dir;
};
constexpr auto json_record(const ScreenshotInfo*) {
  using R = ScreenshotInfo;
  return json::record<R>("struct ScreenshotInfo", json::field<&R::supported>("supported"),
                         json::field<&R::shortcut>("shortcut"), json::field<&R::dir>("dir"));
}

CommandResult<ScreenshotInfo> screenshot_info(CallContext& ctx, const NoArgs&) {
  Preferences* prefs = TRY(preferences(ctx));
  ScreenshotInfo out;
  // The setting as the preferences hold it. It is read separately from the folder, so a missing
  // folder does not hide it.
  out.shortcut = screenshot_shortcut_setting(ctx.app(), *prefs);
  out.dir = app_sub_folder_text("Ảnh chụp màn hình");
  return out;
}

struct ScreenshotShortcutSetArgs {
  bool on = false;
};
constexpr auto json_record(const ScreenshotShortcutSetArgs*) {
  return json::record<ScreenshotShortcutSetArgs>("struct ScreenshotShortcutSetArgs",
                                                 json::field<&ScreenshotShortcutSetArgs::on>("on"));
}

CommandResult<bool> screenshot_shortcut_set(CallContext& ctx, const ScreenshotShortcutSetArgs& args) {
  Preferences* prefs = TRY(preferences(ctx));
  return TRY(store_screenshot_shortcut(ctx.app(), *prefs, args.on));
}

CommandResult<bool> iptc_tags_get(CallContext& ctx, const NoArgs&) {
  Preferences* prefs = TRY(preferences(ctx));
  // Only the switch is sent; the rest of the loaded configuration stays on this side.
  return load_iptc_tags_config(ctx.app(), *prefs).on;
}

struct IptcTagsSetArgs {
  bool on = false;
};
constexpr auto json_record(const IptcTagsSetArgs*) {
  return json::record<IptcTagsSetArgs>("struct IptcTagsSetArgs", json::field<&IptcTagsSetArgs::on>("on"));
}

CommandResult<bool> iptc_tags_set(CallContext& ctx, const IptcTagsSetArgs& args) {
  Preferences* prefs = TRY(preferences(ctx));
  return TRY(store_iptc_tags(ctx.app(), *prefs, args.on));
}

struct ShowNotificationArgs {
  std::string title;
  std::string body;
};
constexpr auto json_record(const ShowNotificationArgs*) {
  using A = ShowNotificationArgs;
  return json::record<A>("struct ShowNotificationArgs", json::field<&A::title>("title"), json::field<&A::body>("body"));
}

CommandResult<Null> show_notification(CallContext& ctx, const ShowNotificationArgs& args) {
  platform::Notifier* notifier = TRY(desktop_service(ctx.services().notifier, "notifier"));
  // Title and body are cleaned separately, each with its own length limit, before the notifier
  // sees them. A caller therefore does not have to shorten the texts itself.
  TRY_VOID(notifier->show(clean_notification_text(args.title, kNotificationTitleChars),
                          clean_notification_text(args.body, kNotificationBodyChars)));
  return Null{};
}

CommandResult<std::string> app_folder_name(CallContext&, const NoArgs&) { return TRY(app_folder_display_name()); }

CommandResult<std::string> third_party_notices(CallContext& ctx, const NoArgs&) {
  Preferences* prefs = TRY(preferences(ctx));
  // Two steps that can each fail: finding where the notices are, then reading them. Either error
  // goes to the page instead of an empty text.
  const std::filesystem::path file = TRY(notices_file(*prefs));
  return TRY(read_notices_file(file));
}

// ---- Opening and revealing ----

struct RevealInFinderArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const RevealInFinderArgs*) {
  using A = RevealInFinderArgs;
  return json::record<A>("struct RevealInFinderArgs", json::field<&A::id>("id"));
}

CommandResult<Null> reveal_in_finder(CallContext& ctx, const RevealInFinderArgs& args) {
  SessionHandle session = TRY(ctx.session());
  // The page sends an id and never a path; the path comes from the session's library. An id that
  // cannot be resolved ends the call before the opener is asked for anything.
  const std::filesystem::path path = TRY(resolve_item_file_path(*session, args.id));
  platform::Opener* opener = TRY(desktop_service(ctx.services().opener, "opener"));
  TRY_VOID(reveal_in_explorer(*opener, RevealMode::Select, path));
  return Null{};
}

struct RevealPathArgs {
  std::string path;
};
constexpr auto json_record(const RevealPathArgs*) {
  // This field names its own reader, read_absolute_path, so the path is judged while the arguments
  // are decoded and an unacceptable one never reaches the handler.
  return json::record<RevealPathArgs>("struct RevealPathArgs",
                                      json::field<&RevealPathArgs::path, json::read_absolute_path>("path"));
}

CommandResult<Null> reveal_path(CallContext& ctx, const RevealPathArgs& args) {
  // Kept in a local for the whole call, because the database passed on below belongs to this
  // session.
  SessionHandle session = TRY(ctx.session());
  platform::Opener* opener = TRY(desktop_service(ctx.services().opener, "opener"));
  TRY_VOID(reveal_library_path(*opener, session->db(), args.path));
  return Null{};
}

struct OpenUrlArgs {
  std::string url;
};
constexpr auto json_record(const OpenUrlArgs*) {
  return json::record<OpenUrlArgs>("struct OpenUrlArgs", json::field<&OpenUrlArgs::url>("url"));
}

CommandResult<Null> open_url(CallContext& ctx, const OpenUrlArgs& args) {
  platform::Opener* opener = TRY(desktop_service(ctx.services().opener, "opener"));
  TRY_VOID(open_url_in_browser(*opener, args.url));
  return Null{};
}

struct OpenDefaultArgs {
  std::int64_t id = 0;
};
constexpr auto json_record(const OpenDefaultArgs*) {
  using A = OpenDefaultArgs;
  return json::record<A>("struct OpenDefaultArgs", json::field<&A::id>("id"));
}

CommandResult<Null> open_default(CallContext& ctx, const OpenDefaultArgs& args) {
  SessionHandle session = TRY(ctx.session());
  const std::filesystem::path path = TRY(resolve_item_file_path(*session, args.id));
  // The type is taken from the resolved file, not from anything the page sent, so this has to
  // follow the path lookup. A file without a usable extension and one whose extension is not on
  // the list get the same refusal.
  const std::optional<std::string> ext = open_default_extension(path);
  if (!ext || !is_default_openable_extension(*ext)) return refuse(std::string(kCannotOpenTypeText));
  platform::Opener* opener = TRY(desktop_service(ctx.services().opener, "opener"));
  // Shares its function with reveal_in_finder; only the mode differs. Open starts the file itself,
  // which is why the extension check stands before this call and has no counterpart there.
  TRY_VOID(reveal_in_explorer(*opener, RevealMode::Open, path));
  return Null{};
}

struct OpenWithArgs {
  std::vector<std::int64_t> ids;
  std::string app;
};
constexpr auto json_record(const OpenWithArgs*) {
  using A = OpenWithArgs;
  return json::record<A>("struct OpenWithArgs", json::field<&A::ids>("ids"), json::field<&A::app>("app"));
}

// No application is ever named as installed here, so nothing is started.
CommandResult<Null> open_with(CallContext&, const OpenWithArgs&) { return refuse(std::string(kAppNotInstalledText)); }

using Body = BodyPlace;
using Lib = LibCheck;
using Lock = LockGate;

// A row without callers or a lock setting takes the defaults of COMMAND. Choose OnCaller for a
// handler that touches windows, the tray or the clipboard, and BlockingPool for one that reads
// files or may wait. The rows with CheckedAfterArgs are the three commands that take item ids. A
// command for a side window or the panel must name its callers.
constexpr CommandUnit kShellUnits[] = {
    // Windows, the clipboard and the tray are GTK's and stay on its thread;
    // the rest of the synchronous commands only touch memory.
    COMMAND(ai_confirm_answer, Body::OnCaller, Lib::Ignored),
    COMMAND(ai_confirm_pending, Body::OnCaller, Lib::Ignored),
    COMMAND(app_lock_now, Body::OnCaller, Lib::Ignored),
    // Answered while locked: the lock screen reads the status, and the page still
    // applies its tray-icon setting at start.
    COMMAND(app_lock_status, Body::OnCaller, Lib::Ignored, Callers::Main, Lock::Passes),
    COMMAND(copy_to_clipboard, Body::OnCaller, Lib::Ignored),
    COMMAND(cull_cancel, Body::OnCaller, Lib::Ignored),
    COMMAND(cull_pack_cancel, Body::OnCaller, Lib::Ignored),
    // Each side window asks only about itself.
    COMMAND(item_window_info, Body::OnCaller, Lib::Ignored, Callers::ItemWindow),
    COMMAND(pin_info, Body::OnCaller, Lib::Ignored, Callers::PinnedWindow),
    COMMAND(pin_set_opacity, Body::OnCaller, Lib::Ignored, Callers::PinnedWindow),
    COMMAND(pinterest_home, Body::OnCaller, Lib::Ignored, Callers::SidePanel),
    COMMAND(pinterest_on_top, Body::OnCaller, Lib::Ignored, Callers::SidePanel),
    COMMAND(pinterest_remove, Body::OnCaller, Lib::Ignored, Callers::SidePanel),
    COMMAND(set_menu_icon, Body::OnCaller, Lib::Ignored, Callers::Main, Lock::Passes),
    COMMAND(set_menu_lang, Body::OnCaller, Lib::Ignored),
    COMMAND(transparency_get, Body::OnCaller, Lib::Ignored),
    // Files of the data and Pictures folders, and D-Bus for notifications,
    // would stall the GTK thread.
    COMMAND(app_folder_name, Body::BlockingPool, Lib::Ignored),
    COMMAND(autostart_get, Body::BlockingPool, Lib::Ignored),
    COMMAND(autostart_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(convert_info, Body::BlockingPool, Lib::Ignored),
    COMMAND(iptc_tags_get, Body::BlockingPool, Lib::Ignored),
    COMMAND(iptc_tags_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(screenshot_info, Body::BlockingPool, Lib::Ignored),
    COMMAND(screenshot_shortcut_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(show_notification, Body::BlockingPool, Lib::Ignored),
    COMMAND(transparency_set, Body::BlockingPool, Lib::Ignored),
    COMMAND(third_party_notices, Body::BlockingPool, Lib::Ignored),
    COMMAND(reveal_path, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_default, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(open_url, Body::BlockingPool, Lib::Ignored),
    COMMAND(open_with, Body::BlockingPool, Lib::CheckedAfterArgs),
    COMMAND(reveal_in_finder, Body::BlockingPool, Lib::CheckedAfterArgs),
};

}  // namespace

// The extern declaration in the header gives this constant external linkage; a const object
// without it would be visible in this file alone.
const CommandGroup kShellCommands{CommandOwner::Shell, kShellUnits};

}  // namespace marlun::app
