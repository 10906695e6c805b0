#pragma once
// The picture-site panel: `pinterest_open` hands library pictures to the
// panel and opens its window (the panel's page beside the site), the panel's
// page lists and copies them, and `screenshot_capture` answers that this
// platform does not capture the screen.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/command.hpp"
#include "app/runtime/side_states.hpp"

namespace marlun::app {

inline constexpr std::size_t kMaxPanelPictures = 20;
inline constexpr int kPinterestSideWidth = 248;
inline constexpr std::string_view kPinterestReloadScript = "window.__qxPinterestReload&&window.__qxPinterestReload()";
inline constexpr std::string_view kOwnStoreWarning = "pinterest webview with its own store: ";
// The fallback store is one of this run alone, never the app's own.
inline constexpr std::string_view kRunStoreWarning =
    "pinterest: using a web data store of this run only (the sign-in is not kept; nothing is shared with the app "
    "webview)";

// The translated texts of the panel's window and the site's Save bar.
struct WebLabels {
  std::string title, save, saving, saved_short, saved, duplicate, failed, busy, open;
  friend bool operator==(const WebLabels&, const WebLabels&) = default;
};
constexpr auto json_record(const WebLabels*) {
  using R = WebLabels;
  return json::record<R>("struct WebLabels", json::field<&R::title>("title"), json::field<&R::save>("save"),
                         json::field<&R::saving>("saving"), json::field<&R::saved_short>("savedShort"),
                         json::field<&R::saved>("saved"), json::field<&R::duplicate>("duplicate"),
                         json::field<&R::failed>("failed"), json::field<&R::busy>("busy"),
                         json::field<&R::open>("open"));
}

// Control characters (C0, DEL, C1) dropped, each text cut to 120 characters.
WebLabels clean_web_labels(WebLabels labels);

// The panel's width for the window's logical width: half of it, at most 248.
int pinterest_side_width(int inner_width);

// Appends the pictures in order under new keys, each first replacing every
// entry of its path, then keeps the newest 20.
void merge_panel_pictures(Pinterest& panel, std::vector<PanelPicture> added);

extern const CommandGroup kPinterestCommands;
extern const CommandGroup kCaptureCommands;

}  // namespace marlun::app
