/*
 * Turns a plugin's requests into application events, browser openings, image addresses and window
 * work. The for_call overloads build the host, and the session and view label it keeps steer the
 * rest: the session's key goes into image addresses, and the label decides whether window work
 * applies. Services are looked up at each use; a missing one leads to a quiet return, an address
 * built without the view, or an error answer, depending on the method.
 */
#include "app/commands/plugins/plugin_api_host.hpp"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "app/commands/plugins/plugin_events.hpp"
#include "app/commands/plugins/plugin_host.hpp"
#include "app/commands/plugins/plugin_windows.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/events.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/state.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::app {

std::string percent_encode_component(std::string_view text) {
  static constexpr std::string_view kKept = "-_.!~*'()";
  std::string out;
  out.reserve(text.size());
  // Goes byte by byte, so a UTF-8 character of several bytes becomes several escapes: "é" gives
  // "%C3%A9". The unsigned type keeps bytes from 80 hex up from being formatted as negative
  // numbers.
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || kKept.find(static_cast<char>(c)) != std::string_view::npos)
      out += static_cast<char>(c);
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Without an application state the session stays empty, which image_url and library_changed check
// for.
AppPluginHost AppPluginHost::for_call(Application& app) {
  SessionHandle session;
  if (AppState* state = app.app_state()) session = state->session();
  return for_call(app, std::move(session));
}

AppPluginHost AppPluginHost::for_call(Application& app, SessionHandle session, std::string view) {
  std::vector<std::int64_t> selection;
  if (auto* host = app.states().try_get<PluginHostState>()) selection = host->selection_copy();
  return AppPluginHost(app, std::move(selection), std::move(session), std::move(view));
}

void AppPluginHost::select_items(std::vector<std::int64_t> ids) {
  (void)emit<PluginEvents, "plugin-select">(app_, ids);
}

void AppPluginHost::open_item(std::int64_t item_id) { (void)emit<PluginEvents, "plugin-open-item">(app_, item_id); }

void AppPluginHost::notify(std::string_view plugin_id, std::string_view text) {
  // The id stands in as the name until the registry supplies the one from the manifest.
  PluginNotify payload{std::string(plugin_id), std::string(plugin_id), std::string(text)};
  if (auto* host = app_.states().try_get<PluginHostState>(); host != nullptr && host->registry)
    if (auto info = host->registry->get_info(plugin_id)) payload.name = info->manifest.name;
  (void)emit<PluginEvents, "plugin-notify">(app_, payload);
}

void AppPluginHost::open_external(std::string_view url) {
  // Only the scheme is compared without case; the address is opened exactly as
  // given, since its path and query are case-sensitive.
  static constexpr std::string_view kHttps = "https://";
  // Keeps url[i] in the loop below within bounds.
  if (url.size() < kHttps.size()) return;
  for (std::size_t i = 0; i < kHttps.size(); ++i) {
    const char c = url[i];
    const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != kHttps[i]) return;
  }
  if (!is_openable_url(url)) return;
  std::shared_ptr<platform::Opener> opener = app_.services().opener;
  if (opener) (void)open_url_in_browser(*opener, url);
}

std::string AppPluginHost::image_url(std::string_view kind, std::int64_t item_id) {
  // Any kind other than "preview" gets the thumbnail scheme and the 512 size.
  const bool preview = kind == "preview";
  const std::string_view scheme = preview ? "preview" : "thumb";
  // The shell builds the address as the view's own bridge would, with the
  // view's key, which the item schemes ask of every page.
  std::shared_ptr<platform::WindowControl> windows = app_.services().windows;
  const std::string path = std::to_string(item_id);
  const std::string base =
      windows ? windows->item_scheme_url(view_, scheme, path) : platform::shell::item_scheme_url(scheme, {}, path);
  // The key is encoded so that a "&" or "#" in it cannot cut the query short.
  return fmt::format("{}?s={}&l={}", base, preview ? 2560 : 512,
                     percent_encode_component(session_ ? session_->key() : std::string()));
}

// An empty optional means that window work does not apply to this caller; failures come back as an
// answer that holds an error.
std::optional<plugin::ApiResult<json::Value>> AppPluginHost::on_window(plugin::WindowWork work) {
  // An inspector view is no window; nor is a call from outside a plugin's views.
  const bool window = view_.starts_with(plugin_view_label(PluginView::Window, "")) ||
                      view_.starts_with(plugin_view_label(PluginView::Service, ""));
  if (!window) return std::nullopt;
  using Answer = plugin::ApiResult<json::Value>;
  std::shared_ptr<platform::WindowControl> windows = app_.services().windows;
  if (!windows) return Answer(std::unexpected(plugin::PluginCallError::invalid("window not found")));
  // The work owns its copies of the window control and the label, so it does not reach back into
  // this object from the main loop. An empty result means that it gave no answer.
  std::optional<Answer> done = wait_on_main_loop<Answer>(
      app_, [windows, label = view_, work = std::move(work)] { return run_on_plugin_window(*windows, label, work); });
  if (!done) return Answer(std::unexpected(plugin::PluginCallError::invalid("task: cancelled")));
  return std::move(*done);
}

void AppPluginHost::library_changed() {
  if (session_) emit_library_changed(app_, session_);
}

}  // namespace marlun::app
