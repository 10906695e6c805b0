/*
 * Lets the Save bar on the picture site's pages hand work back to the application.
 * add_pinterest_bridge puts the filled-in script and a message handler into the view's
 * description; a message that passes the token check goes to a worker thread, which checks the
 * view's present address, limits the rate of saves, runs the save and sends a status back to the
 * page. The worker reaches the application through the functions in PinBridgeWork. The token, made
 * once per panel, and the list of recent saves live in Pinterest.
 */
#include "app/commands/side/pinterest_bridge.hpp"

#include <fmt/format.h>

#include <memory>
#include <mutex>
#include <utility>

#include "app/commands/shell/open_reveal.hpp"
#include "app/commands/shell/shell_commands.hpp"
#include "app/runtime/collect_state.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/setup.hpp"
#include "collect/server.hpp"
#include "core/base/diag.hpp"
#include "core/base/whole_file.hpp"
#include "core/json/codec.hpp"
#include "core/json/writer.hpp"
#include "platform/os/random.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

namespace shell = platform::shell;

namespace {

constexpr std::string_view kPinSaveWarning = "pinterest save: ";

// The placeholders are filled in one pass over the script, so a label that
// happens to hold a placeholder's name is never filled in again.
std::string fill_placeholders(std::string_view text, std::span<const std::pair<std::string_view, std::string>> values) {
  std::string out;
  out.reserve(text.size() + 512);
  std::size_t at = 0;
  // Each turn takes the placeholder that comes first in the text and resumes behind it, without
  // scanning what was put in. With A standing for "B", the text "xAyB" gives x, then a literal B,
  // and only the B after y is filled.
  while (at < text.size()) {
    std::size_t next = std::string_view::npos;
    const std::pair<std::string_view, std::string>* which = nullptr;
    for (const auto& v : values) {
      const std::size_t found = text.find(v.first, at);
      if (found < next) {
        next = found;
        which = &v;
      }
    }
    if (which == nullptr) break;
    out.append(text.substr(at, next - at));
    out.append(which->second);
    at = next + which->first.size();
  }
  out.append(text.substr(std::min(at, text.size())));
  return out;
}

void reply_to_pin_page(Application& app, std::uint32_t n, std::string_view status) {
  std::shared_ptr<platform::WindowControl> windows = app.services().windows;
  if (!windows) return;
  // The && turns the call into nothing on a page where the function is not defined. For request 7
  // the script reads window.__qxPinDone&&window.__qxPinDone(7,"saved").
  std::string script = fmt::format("window.__qxPinDone&&window.__qxPinDone({},", n);
  json::append_quoted(script, status);
  script += ")";
  app.shell().post([windows, script = std::move(script)]() mutable {
    if (windows->webview_exists(kPinterestSiteLabel))
      (void)windows->evaluate_in_world(kPinterestSiteLabel, kPinScriptWorld, std::move(script));
  });
}

PinBridgeWork app_bridge_work(Application& app) {
  PinBridgeWork work;
  work.current_page = [&app]() -> std::optional<std::string> {
    std::shared_ptr<platform::WindowControl> windows = app.services().windows;
    if (!windows) return std::nullopt;
    // The outer optional is empty when the wait brings no result, the inner one when the view or
    // its address is missing; the caller sees both as no page.
    std::optional<std::optional<std::string>> got =
        wait_on_main_loop<std::optional<std::string>>(app, [windows]() -> std::optional<std::string> {
          if (!windows->webview_exists(kPinterestSiteLabel)) return std::nullopt;
          std::expected<std::string, std::string> url = windows->current_url(kPinterestSiteLabel);
          if (!url) return std::nullopt;
          return std::move(*url);
        });
    return got ? std::move(*got) : std::nullopt;
  };
  work.save = [&app](const std::vector<std::string>& candidates,
                     const collect::ItemMeta& meta) -> std::optional<std::expected<json::Value, std::string>> {
    CollectState* collect = app.states().try_get<CollectState>();
    if (collect == nullptr) return std::nullopt;
    std::shared_ptr<void> handle;
    {
      std::lock_guard lock(collect->mutex);
      // Copying the handle under the lock keeps the server alive through the save even if the
      // state drops it meanwhile, and the lock is not held while the save runs.
      handle = collect->server;
    }
    if (!handle) return std::nullopt;
    const std::shared_ptr<collect::CollectServer>& server =
        static_cast<collect::CollectHandle*>(handle.get())->server();
    if (!server) return std::nullopt;
    return collect::save_url_into_library(*server, candidates, pin_site_of(app).home, meta);
  };
  work.reply = [&app](std::uint32_t n, std::string_view status) { reply_to_pin_page(app, n, status); };
  work.open_in_browser = [&app](const std::string& url) {
    if (platform::Opener* opener = app.services().opener.get()) (void)open_url_in_browser(*opener, url);
  };
  work.now = [] { return std::chrono::steady_clock::now(); };
  return work;
}

}  // namespace

std::expected<void, std::string> manage_pinterest_test_site(Application& app, bool test_settings) {
  if (!test_settings) return {};
  const char* file = test_setting("MARLUN_PINTEREST_SITE");
  if (file == nullptr) return {};
  const auto text = file_contents(file);
  // A named file that cannot be read or parsed is an error, so a bad test setting is reported
  // instead of quietly leaving the real site in use.
  if (!text) return std::unexpected(fmt::format("MARLUN_PINTEREST_SITE: cannot read {}", file));
  std::expected<PinTestSite, std::string> site = parse_pin_test_site(*text);
  if (!site) return std::unexpected("MARLUN_PINTEREST_SITE: " + site.error());
  app.states().emplace<PinterestTestSite>(PinterestTestSite{std::move(site->site)});
  return {};
}

// The result is a reference that workers keep while they run, so a test site has to be in place
// before the first use and stay there.
const PinSite& pin_site_of(Application& app) {
  if (const PinterestTestSite* test = app.states().try_get<PinterestTestSite>()) return test->site;
  return real_pin_site();
}

const std::string& pinterest_page_token(Pinterest& panel) {
  // Concurrent first callers wait for one another here. A failed random source is not tried again,
  // because the callable returns normally and call_once counts that as done.
  std::call_once(panel.token_once, [&panel] {
    if (std::expected<std::string, std::string> hex = platform::random_hex(16)) panel.page_token = std::move(*hex);
  });
  return panel.page_token;
}

std::string pinterest_page_script(const WebLabels& labels, std::string_view token, const PinSite& site) {
  std::string token_literal;
  json::append_quoted(token_literal, token);
  std::string site_object = "{\"pictures\":";
  json::append_quoted(site_object, pin_picture_prefix(site));
  site_object += ",\"bridge\":";
  json::append_quoted(site_object, kPinBridgeHost);
  site_object += ",\"handler\":";
  json::append_quoted(site_object, kPinMessageHandler);
  site_object += "}";
  const std::pair<std::string_view, std::string> values[] = {
      {"__QX_LABELS__", json::to_json(labels)},
      {"__QX_TOKEN__", std::move(token_literal)},
      {"__QX_SITE__", std::move(site_object)},
  };
  return fill_placeholders(kPinterestPageScript, values);
}

void add_pinterest_bridge(Application& app, Pinterest& panel, shell::ViewSpec& site_view, const WebLabels& labels) {
  const PinSite& site = pin_site_of(app);
  site_view.scripts.push_back({pinterest_page_script(labels, pinterest_page_token(panel), site),
                               shell::ScriptFrames::Top, std::string(kPinScriptWorld)});
  // The handler sits in the same script world as the bar. It keeps app and panel by reference, so
  // both must outlive the view.
  site_view.handlers.push_back(
      {std::string(kPinMessageHandler), std::string(kPinScriptWorld),
       [&app, &panel](std::string_view, std::string body) { on_pinterest_bridge_message(app, panel, body); }});
}

std::string pin_save_status(const std::expected<json::Value, std::string>& outcome) {
  if (!outcome) return "failed";
  const auto positive = [&](std::string_view key) {
    const json::Value* v = outcome->find(key);
    if (v == nullptr) return false;
    const std::optional<std::uint64_t> n = v->to_u64();
    return n && *n > 0;
  };
  // Duplicates are asked first: one saved and one duplicate gives "duplicate". Zero for both, or
  // both counts missing, gives "failed".
  if (positive("duplicates")) return "duplicate";
  if (positive("saved")) return "saved";
  return "failed";
}

void run_pinterest_bridge_request(Pinterest& panel, const PinSite& site, const PinBridgeRequest& request,
                                  const PinBridgeWork& work) {
  // Any page may carry the script; only a page of the site may use the bridge.
  const std::optional<std::string> page = work.current_page();
  if (!page) return;
  // The address is read when the worker runs, so a request whose view has since left the site is
  // dropped without an answer.
  std::optional<net::Url> at = parse_pin_page_url(*page, site);
  if (!at) return;
  if (const auto* open = std::get_if<PinOpenRequest>(&request)) {
    work.open_in_browser(open->page.text());
    return;
  }
  const PinSaveRequest& save = std::get<PinSaveRequest>(request);
  bool admitted = false;
  {
    // Workers may run side by side and share recent_saves; the lock covers the admission alone, so
    // a long save does not hold up the next request.
    std::lock_guard lock(panel.saves_mutex);
    admitted = admit_pin_save(panel.recent_saves, work.now());
  }
  if (!admitted) {
    work.reply(save.n, "busy");
    return;
  }
  std::optional<std::expected<json::Value, std::string>> outcome;
  // An exception must not leave the worker, or the bar would get no answer. Turned into an error,
  // it is logged and answered with "failed".
  try {
    collect::ItemMeta meta;
    meta.page_url = save.page;
    meta.title = save.title;
    outcome = work.save(pin_picture_candidates(save.image, site), meta);
  } catch (...) {
    outcome = std::unexpected(std::string("panic"));
  }
  // No value means that no collect server was found; this is answered but not logged.
  if (!outcome) {
    work.reply(save.n, "failed");
    return;
  }
  if (!*outcome) diag::warn(std::string(kPinSaveWarning) + outcome->error());
  work.reply(save.n, pin_save_status(*outcome));
}

void on_pinterest_bridge_message(Application& app, Pinterest& panel, std::string_view body_json) {
  // The bar posts the address as one JSON text; anything else is no request.
  std::expected<json::Value, json::ParseError> body = json::parse_value(body_json);
  if (!body || !body->is_string()) return;
  const PinSite& site = pin_site_of(app);
  std::optional<PinBridgeRequest> request =
      parse_pin_bridge_request(body->as_string(), pinterest_page_token(panel), site);
  if (!request) return;
  // Read before the request is moved into the worker, because a failed launch still needs the
  // number. An open has none and gets no answer.
  const std::optional<std::uint32_t> n = std::holds_alternative<PinSaveRequest>(*request)
                                             ? std::optional(std::get<PinSaveRequest>(*request).n)
                                             : std::nullopt;
  std::expected<void, std::string> started =
      app.threads().launch(std::string(kPinBridgeThread), [&app, &panel, &site, request = std::move(*request)] {
        run_pinterest_bridge_request(panel, site, request, app_bridge_work(app));
      });
  if (!started && n) reply_to_pin_page(app, *n, "failed");
}

}  // namespace marlun::app
