/*
 * Shows the application's own panel page beside the picture site in one split window, and keeps
 * the list of library pictures that the panel offers. pinterest_open reads the items, merges them
 * into Pinterest::pictures and opens the window on the main loop, or brings an open one forward.
 * The panel then calls pinterest_items for names, sizes and thumbnails, and pinterest_copy with a
 * picture's key to put its thumbnail on the clipboard. The commands share the list, so
 * pictures_mutex guards it, and thumbnails are made outside that lock. screenshot_capture only
 * refuses.
 */
#include "app/commands/side/pinterest_commands.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/shell/clipboard_commands.hpp"
#include "app/commands/shell/shell_commands.hpp"
#include "app/commands/side/pinterest_bridge.hpp"
#include "app/commands/side/pinterest_site.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/item_platform.hpp"
#include "app/runtime/services.hpp"
#include "core/base/base64.hpp"
#include "core/base/diag.hpp"
#include "core/database/folder_locks.hpp"
#include "core/database/items.hpp"
#include "core/text/text_util.hpp"
#include "platform/shell/views.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace fs = std::filesystem;
namespace shell = platform::shell;

namespace {

constexpr std::size_t kMaxLabelChars = 120;
constexpr std::string_view kJpegDataPrefix = "data:image/jpeg;base64,";

struct PinterestOpenArgs {
  std::vector<std::int64_t> ids;
  WebLabels labels;
};
constexpr auto json_record(const PinterestOpenArgs*) {
  using A = PinterestOpenArgs;
  return json::record<A>("struct PinterestOpenArgs", json::field<&A::ids>("ids"), json::field<&A::labels>("labels"));
}

struct PanelPictureRow {
  // Assigned by merge_panel_pictures; pinterest_copy finds the picture by it, so the row needs to
  // carry no path.
  std::uint32_t key = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // A JPEG data URL, or empty when no thumbnail could be made; the picture is listed either way.
  std::string thumb;
};
constexpr auto json_record(const PanelPictureRow*) {
  using R = PanelPictureRow;
  return json::record<R>("struct PanelPictureRow", json::field<&R::key>("key"), json::field<&R::name>("name"),
                         json::field<&R::width>("width"), json::field<&R::height>("height"),
                         json::field<&R::thumb>("thumb"));
}

struct PinterestCopyArgs {
  std::uint32_t key = 0;
};
constexpr auto json_record(const PinterestCopyArgs*) {
  return json::record<PinterestCopyArgs>("struct PinterestCopyArgs", json::field<&PinterestCopyArgs::key>("key"));
}

struct ScreenshotCaptureArgs {
  std::string mode;
};
constexpr auto json_record(const ScreenshotCaptureArgs*) {
  return json::record<ScreenshotCaptureArgs>("struct ScreenshotCaptureArgs",
                                             json::field<&ScreenshotCaptureArgs::mode>("mode"));
}

// Control characters go first, so they do not count towards the 120 kept.
std::string clean_label(std::string_view text) {
  return collect_first_chars(drop_control_characters(text), kMaxLabelChars);
}

// The limit is applied while the value is still 64 bits wide: none and -5 give 0, and 5000000000
// gives 4294967295 instead of wrapping to 705032704.
std::uint32_t clamp_u32(const std::optional<std::int64_t>& v) {
  if (!v || *v < 0) return 0;
  return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

// Follows symbolic links, so a link to a regular file passes; an error counts as not plain.
bool is_plain_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::is_regular_file(status);
}

// Missing rows, items in locked folders and files that fail the check are left out without a word;
// a database error ends the call. The keys stay unset until merge_panel_pictures hands them out.
CommandResult<std::vector<PanelPicture>> read_panel_pictures(LibrarySession& session,
                                                             std::span<const std::int64_t> ids) {
  std::vector<PanelPicture> out;
  for (const std::int64_t id : ids) {
    const std::optional<ItemRow> row = TRY(get_item_row(session.db(), id));
    if (!row) continue;
    if (TRY(is_item_in_locked_folder(session.db(), id))) continue;
    const fs::path path(row->path);
    if (!is_plain_file(path)) continue;
    PanelPicture picture;
    picture.path = path;
    picture.name = row->title && !trim_unicode_white_space(*row->title).empty() ? *row->title : row->name;
    picture.width = clamp_u32(row->width);
    picture.height = clamp_u32(row->height);
    out.push_back(std::move(picture));
  }
  return out;
}

void clear_pictures(Pinterest& panel) {
  std::lock_guard lock(panel.pictures_mutex);
  panel.pictures.clear();
}

// The site with its Save bar: no app page, scheme or channel, only the
// bridge handler in the bar's own script world.
shell::ViewSpec site_view(Application& app, Pinterest& panel, const WebLabels& labels, shell::ViewStore store) {
  shell::ViewSpec site;
  site.label = std::string(kPinterestSiteLabel);
  site.url = pin_site_of(app).home;
  site.bridge = shell::ViewBridge::None;
  site.store = store;
  site.decide = decide_pinterest_navigation;
  add_pinterest_bridge(app, panel, site, labels);
  return site;
}

// The window with the panel's page and the site; on failure nothing of it
// remains and the pictures are gone with it.
std::expected<void, std::string> open_pinterest_window(Application& app, platform::WindowControl& windows,
                                                       Pinterest& panel, const WebLabels& labels) {
  shell::ViewWindowSpec window;
  window.label = std::string(kPinterestWindowLabel);
  window.title = trim_unicode_white_space(labels.title).empty() ? std::string("Pinterest") : labels.title;
  window.width = 1280;
  window.height = 820;
  window.min_width = 760;
  window.min_height = 480;
  shell::ViewSpec side;
  side.label = std::string(kPinterestPanelLabel);
  side.url = "app://localhost/index.html";
  side.bridge = shell::ViewBridge::App;
  side.store = shell::ViewStore::App;
  std::expected<void, std::string> opened = windows.open_split_window(
      window, side, site_view(app, panel, labels, shell::ViewStore::Site), pinterest_side_width);
  // If the window does not open with the Site store, a second try uses the Ephemeral one and a
  // fresh site description. Only a failure of both reaches the caller.
  if (!opened) {
    diag::warn(std::string(kOwnStoreWarning) + opened.error());
    // Never the application's context: it carries the app's schemes and channel.
    opened = windows.open_split_window(window, side, site_view(app, panel, labels, shell::ViewStore::Ephemeral),
                                       pinterest_side_width);
    if (opened) diag::warn(kRunStoreWarning);
  }
  if (!opened) {
    (void)windows.close(kPinterestWindowLabel);
    clear_pictures(panel);
  }
  return opened;
}

CommandResult<Pinterest*> panel_state(const CallContext& ctx) {
  Pinterest* panel = ctx.app().states().try_get<Pinterest>();
  if (panel == nullptr) return refuse(state_not_managed("pinterest", ctx.command()));
  return panel;
}

CommandResult<Null> pinterest_open(CallContext& ctx, const PinterestOpenArgs& args) {
  SessionHandle session = TRY(item_session(ctx));
  Pinterest* panel = TRY(panel_state(ctx));
  const std::span<const std::int64_t> ids(args.ids.data(), std::min(args.ids.size(), kMaxPanelPictures));
  // Merged before the window is opened or brought forward, so the panel page finds the new
  // pictures when it asks. The inner TRY returns before the merge when the reading fails, leaving
  // the list as it was.
  merge_panel_pictures(*panel, TRY(read_panel_pictures(*session, ids)));

  std::shared_ptr<platform::WindowControl> windows = ctx.services().windows;
  if (!windows) return refuse(not_available_yet("the picture-site window"));
  Application& app = ctx.app();
  // The window work runs as a main-loop task, and this command waits for it. An empty outer
  // optional means the task gave no result; an error inside it comes from opening the window.
  std::optional<std::expected<void, std::string>> done = wait_on_main_loop<std::expected<void, std::string>>(
      app, [&app, windows, panel, labels = args.labels]() -> std::expected<void, std::string> {
        // Asked in the same task that opens the window, so another open cannot come between the
        // question and the opening.
        if (!windows->window_exists(kPinterestWindowLabel))
          return open_pinterest_window(app, *windows, *panel, clean_web_labels(labels));
        // An open window keeps the labels it was built with.
        (void)windows->unminimize(kPinterestWindowLabel);
        (void)windows->show(kPinterestWindowLabel);
        (void)windows->focus(kPinterestWindowLabel);
        if (windows->webview_exists(kPinterestPanelLabel))
          (void)windows->evaluate_script(kPinterestPanelLabel, std::string(kPinterestReloadScript));
        return {};
      });
  if (!done) return refuse(std::string("task: cancelled"));
  if (!*done) return refuse(std::move(*done).error());
  return Null{};
}

// Handing out a copy lets pinterest_items make thumbnails without holding the lock.
std::vector<PanelPicture> copy_pictures(Pinterest& panel) {
  std::lock_guard lock(panel.pictures_mutex);
  return panel.pictures;
}

CommandResult<std::vector<PanelPictureRow>> pinterest_items(CallContext& ctx, const NoArgs&) {
  // The site's view shares the window with the panel, so the check goes by view label, not by
  // window.
  if (ctx.webview_label() != kPinterestPanelLabel) return refuse(std::string(kNotPinterestPanelText));
  Pinterest* panel = TRY(panel_state(ctx));
  std::vector<PanelPictureRow> rows;
  for (const PanelPicture& picture : copy_pictures(*panel)) {
    PanelPictureRow row{picture.key, picture.name, picture.width, picture.height, {}};
    if (std::optional<std::string> jpeg = thumbnail_for_path(ctx.app(), picture.path))
      row.thumb = std::string(kJpegDataPrefix) + base64_encode(std::string_view(*jpeg));
    rows.push_back(std::move(row));
  }
  return rows;
}

CommandResult<Null> pinterest_copy(CallContext& ctx, const PinterestCopyArgs& args) {
  if (ctx.webview_label() != kPinterestPanelLabel) return refuse(std::string(kNotPinterestPanelText));
  Pinterest* panel = TRY(panel_state(ctx));
  std::optional<fs::path> path;
  {
    std::lock_guard lock(panel->pictures_mutex);
    auto it = std::ranges::find(panel->pictures, args.key, &PanelPicture::key);
    // The path is copied out because a merge may move or erase the entry once the lock is gone.
    if (it != panel->pictures.end()) path = it->path;
  }
  // A key goes stale when its picture is added again, pushed out by newer ones or cleared.
  if (!path) return refuse("not found");
  std::optional<std::string> jpeg = thumbnail_for_path(ctx.app(), *path);
  if (!jpeg) return refuse("Không đọc được ảnh");
  ItemPlatform* platform = ctx.services().item_platform.get();
  if (platform == nullptr) return refuse(not_available_yet("the clipboard"));
  TRY_VOID(platform->copy_image_to_clipboard(std::move(*jpeg)));
  return Null{};
}

// This platform captures nothing: no file, folder, item or event.
CommandResult<std::optional<std::int64_t>> screenshot_capture(CallContext&, const ScreenshotCaptureArgs&) {
  return refuse("unsupported");
}

// The two commands marked SidePanel also check the view label in their bodies; pinterest_open has
// no such mark, since no panel need exist when it is called.
constexpr CommandUnit kPinterestUnits[] = {
    COMMAND(pinterest_open, BodyPlace::BlockingPool, LibCheck::Checked),
    COMMAND(pinterest_items, BodyPlace::BlockingPool, LibCheck::Ignored, Callers::SidePanel),
    COMMAND(pinterest_copy, BodyPlace::BlockingPool, LibCheck::Ignored, Callers::SidePanel),
};
constexpr CommandUnit kCaptureUnits[] = {
    COMMAND(screenshot_capture, BodyPlace::BlockingPool, LibCheck::Ignored),
};

}  // namespace

WebLabels clean_web_labels(WebLabels labels) {
  // A label left off this list would keep its control characters and full length.
  for (std::string* text : {&labels.title, &labels.save, &labels.saving, &labels.saved_short, &labels.saved,
                            &labels.duplicate, &labels.failed, &labels.busy, &labels.open})
    *text = clean_label(*text);
  return labels;
}

// The panel gets at most half of the window: an inner width of 601 gives 300 unless the cap is
// smaller, and a negative width counts as 0.
int pinterest_side_width(int inner_width) { return std::min(std::max(inner_width, 0) / 2, kPinterestSideWidth); }

void merge_panel_pictures(Pinterest& panel, std::vector<PanelPicture> added) {
  std::lock_guard lock(panel.pictures_mutex);
  for (PanelPicture& picture : added) {
    // A picture added again moves to the end under a new key. The same holds within added: of two
    // equal paths the later one stays.
    std::erase_if(panel.pictures, [&](const PanelPicture& p) { return p.path == picture.path; });
    // Keys come from a counter that only goes up here, so an old key does not find a different
    // picture.
    picture.key = panel.next_key.fetch_add(1) + 1;
    panel.pictures.push_back(std::move(picture));
  }
  // The oldest entries stand at the front and go first: a list two over the limit loses its first
  // two.
  if (panel.pictures.size() > kMaxPanelPictures)
    panel.pictures.erase(
        panel.pictures.begin(),
        panel.pictures.begin() + static_cast<std::ptrdiff_t>(panel.pictures.size() - kMaxPanelPictures));
}

const CommandGroup kPinterestCommands{CommandOwner::SideWindows, kPinterestUnits};
const CommandGroup kCaptureCommands{CommandOwner::SideWindows, kCaptureUnits};

}  // namespace marlun::app
