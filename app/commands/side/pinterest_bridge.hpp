#pragma once
// The picture site's way back into the application. Its view holds no app
// page and no channel: the Save bar's script runs in a script world of its
// own and posts bridge addresses to a handler registered in that world only;
// each accepted one runs on a "pinterest-bridge" worker that saves the
// picture through the collect pipeline and answers the bar in that world.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/side/pinterest_commands.hpp"
#include "app/commands/side/pinterest_site.hpp"
#include "app/runtime/application.hpp"
#include "collect/items.hpp"
#include "core/json/value.hpp"
#include "platform/shell/views.hpp"

namespace marlun::app {

inline constexpr std::string_view kPinScriptWorld = "marlun-pin";
inline constexpr std::string_view kPinMessageHandler = "marlunPin";
inline constexpr std::string_view kPinBridgeThread = "pinterest-bridge";

// The Save bar's script, embedded from the front end's sources.
extern const std::string_view kPinterestPageScript;

// Manages PinterestTestSite when the test settings name one.
std::expected<void, std::string> manage_pinterest_test_site(Application& app, bool test_settings);
const PinSite& pin_site_of(Application& app);

// Made once, on first use: 32 lower-case hex digits, or empty when the
// random source failed (the bridge then refuses everything).
const std::string& pinterest_page_token(Pinterest& panel);

// The script with its labels, token and site filled in.
std::string pinterest_page_script(const WebLabels& labels, std::string_view token, const PinSite& site);

// Gives the site's view the Save bar and the handler its messages reach.
void add_pinterest_bridge(Application& app, Pinterest& panel, platform::shell::ViewSpec& site_view,
                          const WebLabels& labels);

// What one request needs of the world; tests give fakes.
struct PinBridgeWork {
  // The site view's address now; none when the view is gone.
  std::function<std::optional<std::string>()> current_page;
  // None when no collect server runs.
  std::function<std::optional<std::expected<json::Value, std::string>>(const std::vector<std::string>& candidates,
                                                                       const collect::ItemMeta& meta)>
      save;
  std::function<void(std::uint32_t n, std::string_view status)> reply;
  std::function<void(const std::string& url)> open_in_browser;
  std::function<std::chrono::steady_clock::time_point()> now;
};

// "duplicate", "saved" or "failed" for the collect pipeline's outcome.
std::string pin_save_status(const std::expected<json::Value, std::string>& outcome);

// One accepted request, on its worker: only while the view shows the site;
// an open goes to the browser unanswered; a save is rate-limited, saved and
// answered.
void run_pinterest_bridge_request(Pinterest& panel, const PinSite& site, const PinBridgeRequest& request,
                                  const PinBridgeWork& work);

// A message of the site view's handler (main loop): the JSON text the Save
// bar posted, checked against the token; an accepted one starts a worker.
void on_pinterest_bridge_message(Application& app, Pinterest& panel, std::string_view body_json);

}  // namespace marlun::app
