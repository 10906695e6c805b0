// The shell's windows and web views: how they are made, which context and
// settings they get, where they may navigate and what their signals do.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/diag.hpp"
#include "platform/os/random.hpp"
#include "platform/os/startup_trace.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/gtk_shell_internal.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/outside_tunnel.hpp"
#include "platform/shell/views.hpp"

namespace marlun::platform::shell {

namespace {

// Scanning resumes after the inserted text, so a value that itself contains the placeholder is not
// replaced again. With text a__X__b, from __X__ and a three-character replacement, the match is at
// 1 and the search goes on at 4, on the b. `from` must not be empty: an empty pattern matches at
// every position and the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

// Every navigation of the application's web views; see navigation.hpp.
gboolean GtkShell::Impl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                          gpointer data) {
  // The signal data is the heap-allocated View that add_view or add_spec_view connected, so one
  // handler serves the application's views and the foreign ones and tells them apart by the
  // record's fields.
  auto* view = static_cast<View*>(data);
  std::string uri;
  // A plain navigation action keeps Unknown to the end. The frame is settled when the response
  // arrives, so a load that passes here is judged a second time with Main or Sub, and a verdict
  // may differ between the two rounds.
  NavigationFrame frame = NavigationFrame::Unknown;
  bool link_clicked = false;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // WebKit may hand back no address; an empty string then goes to the judges, because a
    // std::string must not be built from a null pointer.
    uri = target != nullptr ? target : "";
    // A new window would be filled by a page of its own, so its request counts as a main-frame
    // one.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) frame = NavigationFrame::Main;
    link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
    uri = target != nullptr ? target : "";
    // At this stage WebKit knows which frame the answer is for. Everything that is not the main
    // frame's main resource is reported as Sub.
    frame = webkit_response_policy_decision_is_main_frame_main_resource(response) ? NavigationFrame::Main
                                                                                  : NavigationFrame::Sub;
  } else {
    // Decision types other than these three are left to WebKit: FALSE tells it that this handler
    // decided nothing.
    return FALSE;
  }
  // Refusal is the starting value, and the branches below have to replace it for anything to load.
  NavigationDecision verdict = NavigationDecision::Refuse;
  // Foreign views and views with a hook of their own are judged through a NavigationAsk. The
  // application's remaining views take the fixed rules of decide_navigation in the else branch.
  if (view->foreign || view->decide) {
    bool gesture = false;
    // A response decision carries no navigation action, so the cast would be invalid for it. Its
    // gesture stays false, and so does link_clicked, which means the ask made for a response
    // always has user_gesture false.
    if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
      gesture = webkit_navigation_action_is_user_gesture(webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision))) != FALSE;
    // A script that calls window.open without a click gives user_gesture false and new_window
    // true. Even if the hook answers OpenExternally, the check below turns that into Refuse; the
    // same request made by clicking a link keeps its verdict.
    const NavigationAsk ask{uri, frame, gesture || link_clicked, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
    // The view's own hook comes first and replaces the built-in rules entirely. Without one,
    // `site` selects the rules for outside sites, and what remains is judged as a page of the
    // view's plugin.
    verdict = view->decide ? view->decide(ask)
              : view->site ? decide_site_navigation(ask)
                           : decide_plugin_navigation(view->plugin_id, ask);
    // A window a page opens goes to the browser, and only on the user's click.
    if (ask.new_window && !(verdict == NavigationDecision::OpenExternally && ask.user_gesture))
      verdict = NavigationDecision::Refuse;
  } else {
    verdict = decide_navigation(uri, frame, link_clicked);
  }
  // Pages open no windows of their own; the application opens its windows.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && verdict == NavigationDecision::Allow)
    verdict = NavigationDecision::Refuse;
  // WebKit's own handling goes on: a response it cannot show is not shown.
  if (verdict == NavigationDecision::Allow) return FALSE;
  // Ignoring the decision is what stops the load, for Refuse and OpenExternally alike. The TRUE
  // returned at the end keeps WebKit's default handler from deciding again.
  webkit_policy_decision_ignore(decision);
  if (verdict == NavigationDecision::OpenExternally && view->owner->link_handler) {
    // GLib calls this handler from C code, which an exception must not cross. A failing link
    // handler is logged, and the navigation stays stopped.
    try {
      view->owner->link_handler(std::move(uri));
    } catch (const std::exception& e) {
      diag::error("[shell]", std::string("link handler failed: ") + e.what());
    }
  }
  return TRUE;
}

// A page that failed to load in place of the application's leaves that
// page showing, not WebKit's error page for the other address.
gboolean GtkShell::Impl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
  // A view of another origin shows no error page: WebKit's would be a page
  // of yet another origin in it.
  if (static_cast<View*>(data)->foreign) return TRUE;
  // FALSE lets WebKit put up its own error page, TRUE suppresses it. A missing address counts as
  // not being the application's and is suppressed too.
  return failing_uri != nullptr && is_app_origin_uri(failing_uri) ? FALSE : TRUE;
}

// Camera, microphone, location, notifications, pointer lock: pages of other
// origins get none of them.
gboolean GtkShell::Impl::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  // attach_spec connects this handler for foreign views alone. Denying before returning TRUE gives
  // the page its answer at once; TRUE by itself would claim the request and leave it open.
  webkit_permission_request_deny(request);
  return TRUE;
}

// The tunnel's challenge is answered with its credential, once: a second
// challenge means the credential was refused, and asking again would loop.
// Any other request for credentials is WebKit's own to handle.
gboolean GtkShell::Impl::on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data) {
  Impl* self = static_cast<View*>(data)->owner;
  const char* host = webkit_authentication_request_get_host(request);
  // The credential is given out only when all of this holds: the tunnel has a port, the challenge
  // comes from a proxy, and both host and port are the tunnel's own. A site on some other port of
  // the loopback host therefore gets FALSE and WebKit's normal handling.
  const bool tunnel = self->tunnel != nullptr && self->tunnel->port() != 0 &&
                      webkit_authentication_request_is_for_proxy(request) && host != nullptr &&
                      std::string_view(host) == "127.0.0.1" &&
                      webkit_authentication_request_get_port(request) == self->tunnel->port();
  if (!tunnel) return FALSE;
  if (webkit_authentication_request_is_retry(request)) {
    // Cancelling ends the request, so the load fails instead of waiting for an answer that nobody
    // will give.
    webkit_authentication_request_cancel(request);
    return TRUE;
  }
  const OutsideTunnelCredential& credential = self->tunnel->credential();
  // Persistence for the session keeps the credential in memory until the session ends, without
  // writing it to a store.
  WebKitCredential* answer = webkit_credential_new(credential.user.c_str(), credential.password.c_str(),
                                                   WEBKIT_CREDENTIAL_PERSISTENCE_FOR_SESSION);
  webkit_authentication_request_authenticate(request, answer);
  // The request does not take over our credential, so it is freed here once the answer has been
  // given.
  webkit_credential_free(answer);
  return TRUE;
}

// Only the application's own pages may save files.
void GtkShell::Impl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  // Here the data is the Impl, not a View: the signal belongs to a web context, which several
  // views can share, so the view has to be looked up from the download.
  auto* self = static_cast<Impl*>(data);
  const View* view = self->view_of(webkit_download_get_web_view(download));
  // A download that cannot be traced to a known view is treated like one from a foreign view.
  // Downloads that pass are left untouched and go on under WebKit's defaults.
  if (view == nullptr || view->foreign) webkit_download_cancel(download);
}

// Each registered message name has its own Handler slot as signal data, so the slot tells both
// which callback to run and which view's label to pass along.
void GtkShell::Impl::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* handler = static_cast<View::Handler*>(data);
  // The slots hang on the content manager, not on the web view. A message can still arrive after
  // on_window_destroy or close_view has cleared web_view, and it is dropped here.
  if (handler->view == nullptr || handler->view->web_view == nullptr || !handler->on_message) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The body is passed on as JSON text, so a posted string hi arrives with its quotes, as "hi". A
  // value without a JSON form, such as undefined, becomes the text null.
  char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
  std::string body = json != nullptr ? json : "null";
  g_free(json);
  // As with the link handler, an exception must stop here before it reaches GLib's C frames.
  try {
    handler->on_message(handler->view->label, std::move(body));
  } catch (const std::exception& e) {
    diag::error("[shell]", std::string("message handler failed: ") + e.what());
  }
}

// The loopback host stays direct: the collect server's embeds and the
// media relay live there, and a plugin's origins never name an address.
// Without the tunnel nothing outside is reached at all: port 0 takes no
// connection, and nobody else can listen there. The tunnel's credential
// reaches WebKit as the answer to its challenge (on_authenticate), never in
// the proxy's address: the network library would then send the CONNECT that
// follows the challenge to the proxy's own address instead of the host's.
void GtkShell::Impl::route_through_tunnel() {
  // The object is made even when it cannot be started. on_authenticate checks both the pointer and
  // a non-zero port, so an idle tunnel matches no challenge.
  tunnel = std::make_unique<OutsideTunnel>();
  OutsideTunnelSettings settings;
  settings.address_allowed = options.outside_address_allowed;
  settings.refused_text = options.outside_refused_text;
  // The port starts out as an error. With no worker pool, start is not called and this text is
  // what the warning shows; with one, the result of start replaces it.
  std::expected<std::uint16_t, std::string> port = std::unexpected(std::string("outside tunnel: no threads to lend"));
  if (options.workers != nullptr) port = tunnel->start(std::move(settings), *options.workers);
  if (!port) diag::warn("[shell]", port.error() + "; outside hosts stay out of reach");
  const std::string uri = "http://127.0.0.1:" + std::to_string(port ? *port : 0);
  // WebKit reads the list of direct hosts up to the null entry, so the terminator has to stay
  // last.
  const char* const direct[] = {"127.0.0.1", nullptr};
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri.c_str(), direct);
  // The setting belongs to the data manager of `context` and covers the views made in that
  // context. Those that add_spec_view places in a site context use another data manager.
  webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                         WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
  webkit_network_proxy_settings_free(proxy);
}

// The relay is stopped unconditionally and must therefore exist by now. The tunnel exists only if
// route_through_tunnel has run.
void GtkShell::Impl::close_doors() {
  relay->stop();
  if (tunnel) tunnel->stop();
}

// Both site contexts are made on first use and then shared by later views of the same store.
// Without a data directory a persistent store cannot be kept, so such a view falls back to the
// ephemeral context. The pointer returned is the Impl's own, not a new reference for the caller.
WebKitWebContext* GtkShell::Impl::site_context_of(ViewStore store) {
  if (store == ViewStore::Ephemeral || options.site_data_dir.empty()) {
    if (ephemeral_context == nullptr) {
      ephemeral_context = webkit_web_context_new_ephemeral();
      // Downloads are announced per context. Every context made here needs this connection, or
      // downloads of its views would bypass on_download_started.
      g_signal_connect(ephemeral_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
    }
    return ephemeral_context;
  }
  if (site_context == nullptr) {
    // Properties are read as name and value pairs up to a null name. The null given for an empty
    // cache directory sits in a value position, so it means "not set" and does not end the list.
    WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
        WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options.site_data_dir.c_str(), "base-cache-directory",
        options.site_cache_dir.empty() ? nullptr : options.site_cache_dir.c_str(), nullptr));
    site_context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager, so ours can go.
    g_object_unref(data);
    // The base directories do not cover cookies: WebKit keeps them in memory unless the cookie
    // manager is given a file, so without this call logins would end with the run.
    gchar* cookies = g_build_filename(options.site_data_dir.c_str(), "cookies.sqlite", nullptr);
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(site_context), cookies,
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    g_free(cookies);
    g_signal_connect(site_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
    // The extra certificate needs automation mode as well as both the certificate and its host,
    // and it is accepted for that one host only. The ephemeral context does not get it.
    if (options.automation && !options.site_test_certificate_pem.empty() &&
        !options.site_test_certificate_host.empty()) {
      GError* error = nullptr;
      GTlsCertificate* certificate =
          g_tls_certificate_new_from_pem(options.site_test_certificate_pem.c_str(), -1, &error);
      if (certificate != nullptr) {
        webkit_web_context_allow_tls_certificate_for_host(site_context, certificate,
                                                          options.site_test_certificate_host.c_str());
        g_object_unref(certificate);
      } else {
        // A certificate that cannot be parsed is logged and the context is used without it, so the
        // host is then judged by the normal TLS rules.
        diag::warn("[shell]", std::string("test certificate refused: ") + (error != nullptr ? error->message : ""));
        g_clear_error(&error);
      }
    }
  }
  return site_context;
}

// Which pages a view may hold, judged before anything is made.
std::expected<void, std::string> GtkShell::Impl::check_spec(const ViewSpec& spec) {
  // The label decides whether a view belongs to a plugin, and the address has to agree with it.
  // The checks only read the spec, so a caller can refuse it before any window or view exists.
  const std::optional<std::string> plugin = plugin_id_from_window_label(spec.label);
  const bool app_page = is_app_origin_uri(spec.url);
  const bool plugin_page = plugin && spec.url.starts_with("qplugin://" + *plugin + "/");
  const bool site_page = spec.url.starts_with("https://") || spec.url.starts_with("http://");
  if (spec.label.empty()) return std::unexpected(std::string("a view needs a label"));
  // The bridge is tied to three things at once: an address of the application, a label that is no
  // plugin's, and the application's store. add_spec_view relies on this when it hands such a spec
  // to add_view.
  if (spec.bridge == ViewBridge::App && !(app_page && !plugin && spec.store == ViewStore::App))
    return std::unexpected(std::string("the application's bridge is only for its own pages"));
  if (app_page) {
    if (plugin || spec.store != ViewStore::App)
      return std::unexpected(std::string("an application page in a view of another kind"));
  } else if (plugin_page) {
    if (spec.store != ViewStore::App) return std::unexpected(std::string("a plugin page keeps the plugin's store"));
  } else if (site_page) {
    if (spec.store == ViewStore::App || plugin)
      return std::unexpected(std::string("an outside site never shares the application's context"));
  } else {
    // Whatever matched none of the three kinds ends here, including a plugin's address in a view
    // whose label names another plugin or none.
    return std::unexpected("page not allowed in this view: " + spec.url);
  }
  return {};
}

// A view of another origin, or an application page with its own
// scripts and callbacks; not loaded yet.
GtkShell::Impl::View& GtkShell::Impl::add_spec_view(const ViewSpec& spec, std::string window_label) {
  // Specs with the application's bridge take add_view's path, which does not mark the view as
  // foreign. attach_spec then adds the spec's scripts and hooks to the finished view.
  if (spec.bridge == ViewBridge::App) {
    View& v = add_view(spec.label, std::move(window_label));
    attach_spec(v, spec);
    return v;
  }
  auto view = std::make_unique<View>();
  view->owner = this;
  view->label = spec.label;
  view->window_label = std::move(window_label);
  // This flag switches several handlers at once: navigation goes through the ask, error pages are
  // suppressed, permission requests are denied and downloads are cancelled.
  view->foreign = true;
  view->plugin_id = plugin_id_from_window_label(spec.label).value_or("");
  view->site = spec.store != ViewStore::App;
  // A plugin's page reaches the item schemes only through the addresses the
  // plugin API hands it, which carry this key (item_scheme_url).
  if (!view->plugin_id.empty() && !view->site) {
    // A failure to get random bytes does not stop the view from being made. It goes on with the
    // key unset, and the log says so.
    if (auto key = random_hex(16))
      view->scheme_key = std::move(*key);
    else
      diag::error("[shell]", "no key for the item schemes: " + key.error());
  }
  view->content = webkit_user_content_manager_new();
  // The bridge script is injected at document start, before the page's own scripts run, and in the
  // top frame only, so embedded frames do not receive it.
  if (spec.bridge == ViewBridge::Script && !spec.bridge_script.empty()) {
    WebKitUserScript* script = webkit_user_script_new(spec.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, script);
    webkit_user_script_unref(script);
  }
  // Never related to the main view: another origin gets a web process of
  // its own, apart from the application's pages.
  WebKitWebContext* in = view->site ? site_context_of(spec.store) : context;
  // The context and the content manager can be set only while the object is being constructed,
  // which is why the view is built through g_object_new and not changed afterwards.
  view->web_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", in, "user-content-manager", view->content, nullptr));
  if (!compositing.gl)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view->web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The raw pointer stays valid as signal data because moving the unique_ptr into `views` moves
  // only the pointer, not the View. Storing views by value would break these connections as soon
  // as the vector grew.
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view.get());
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view.get());
  g_signal_connect(view->web_view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view.get());
  g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(&Impl::on_process_ended), view.get());
  g_signal_connect(view->web_view, "authenticate", G_CALLBACK(&Impl::on_authenticate), view.get());
  views.push_back(std::move(view));
  View& v = *views.back();
  attach_spec(v, spec);
  return v;
}

// Needs a view whose content manager and web view exist and which has not started loading. Scripts
// and handlers added after the load began would come too late for the first page's document start.
void GtkShell::Impl::attach_spec(View& v, const ViewSpec& spec) {
  v.decide = spec.decide;
  v.on_load = spec.on_load;
  for (const ViewScript& s : spec.scripts) {
    const auto frames =
        s.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
    // An empty world means the page's own script world. A named one has its own globals but sees
    // the same document, so the script and the page cannot touch each other's variables.
    WebKitUserScript* script =
        s.world.empty()
            ? webkit_user_script_new(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                     nullptr)
            : webkit_user_script_new_for_world(s.source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                               s.world.c_str(), nullptr, nullptr);
    webkit_user_content_manager_add_script(v.content, script);
    webkit_user_script_unref(script);
  }
  for (const ViewMessageHandler& h : spec.handlers) {
    // The slot is allocated on the heap because its address becomes the signal's data; the list of
    // handlers may grow without moving it.
    auto slot = std::make_unique<View::Handler>();
    slot->view = &v;
    slot->on_message = h.on_message;
    // The name is the signal's detail: a handler called save listens to
    // script-message-received::save and hears no other name. The signal is connected before the
    // name is registered, so no message can arrive in between.
    const std::string signal = "script-message-received::" + h.name;
    g_signal_connect(v.content, signal.c_str(), G_CALLBACK(&Impl::on_script_message), slot.get());
    if (h.world.empty())
      webkit_user_content_manager_register_script_message_handler(v.content, h.name.c_str());
    else
      webkit_user_content_manager_register_script_message_handler_in_world(v.content, h.name.c_str(), h.world.c_str());
    v.handlers.push_back(std::move(slot));
  }
  WebKitSettings* settings = webkit_web_view_get_settings(v.web_view);
  // Every switch is written whether it is on or off, so the view follows the spec and not the
  // defaults of the installed WebKit.
  webkit_settings_set_enable_webrtc(settings, spec.switches.webrtc ? TRUE : FALSE);
  webkit_settings_set_enable_media_stream(settings, spec.switches.media_stream ? TRUE : FALSE);
  webkit_settings_set_enable_developer_extras(settings, spec.switches.developer_extras ? TRUE : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                spec.switches.scripts_open_windows ? TRUE : FALSE);
  // Deprecated in newer engines, and still set for the ones that honour them.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  webkit_settings_set_enable_dns_prefetching(settings, spec.switches.dns_prefetch ? TRUE : FALSE);
  // This governs the requests that links with a ping attribute send when they are followed.
  webkit_settings_set_enable_hyperlink_auditing(settings, spec.switches.hyperlink_auditing ? TRUE : FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (v.foreign) g_signal_connect(v.web_view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &v);
}

void GtkShell::Impl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // The mark carries the number of the event in WebKit's enumeration, which runs from 0 for
  // started to 3 for finished.
  if (platform::startup_trace_on()) platform::startup_mark(("load-changed " + std::to_string(int(event))).c_str());
  auto* view = static_cast<View*>(data);
  // Redirects and commits leave `loaded` as it is. WebKit also reports a failed load as finished,
  // so true means that loading has ended, not that it succeeded.
  if (event == WEBKIT_LOAD_STARTED) view->loaded = false;
  if (event == WEBKIT_LOAD_FINISHED) view->loaded = true;
  if (view->on_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
    // The address is read anew at each event and can be missing, in which case the hook gets an
    // empty string.
    const char* uri = view->web_view != nullptr ? webkit_web_view_get_uri(view->web_view) : nullptr;
    try {
      view->on_load(view->label, event == WEBKIT_LOAD_STARTED ? LoadState::Started : LoadState::Finished,
                    uri != nullptr ? uri : "");
    } catch (const std::exception& e) {
      diag::error("[shell]", std::string("load hook failed: ") + e.what());
    }
  }
}

// A page whose process died shows nothing and says nothing itself.
void GtkShell::Impl::on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  // The record and its widget stay as they are and nothing is reloaded here; the warning is the
  // only trace.
  const auto* view = static_cast<const View*>(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                         : "it was ended";
  diag::warn("[shell]", "the web process of view " + view->label + " ended: " + why);
}

// Runs for every way a window can go, whether by the user or by a command. The Window and View
// records stay in their lists with null pointers, so code walking the lists has to check for null,
// and signal data pointing at the records stays valid.
void GtkShell::Impl::on_window_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  Impl* self = window->owner;
  // The pointer is cleared before the callbacks run, so code they call already finds this window
  // without a widget.
  window->widget = nullptr;
  for (auto& v : self->views) {
    // Matching by window label catches every view in the window: both halves of a split window,
    // and the child views laid over the main one.
    if (v->window_label != window->label) continue;
    v->web_view = nullptr;
    self->relay->drop(v->label);
  }
  // The window's own callback runs first, then the general event is reported. Both come before the
  // check for the last window, so a window opened by either keeps the run going.
  if (auto done = std::move(window->on_destroyed)) done();
  self->shell->report_window_event({window->label, WindowEventKind::Destroyed});
  // The last window gone ends the run.
  for (auto& w : self->windows)
    if (w->widget != nullptr) return;
  // Hidden windows still have a widget and count as open above. The exit code is written under its
  // lock, and a code that was set earlier is kept.
  std::lock_guard lock(self->exit_mutex);
  if (!self->exit_code) self->exit_code = 0;
}

// FALSE passes the event on, so GTK still does its own focus handling; TRUE would swallow it. The
// same holds for on_focus_out.
gboolean GtkShell::Impl::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->owner->shell->report_window_event({window->label, WindowEventKind::Focused});
  return FALSE;
}

gboolean GtkShell::Impl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* window = static_cast<Window*>(data);
  window->owner->shell->report_window_event({window->label, WindowEventKind::FocusLost});
  return FALSE;
}

// Does not check the label: a caller has to make sure that it is free. The window is not shown
// here, and the reference returned survives later additions, since the list holds pointers.
GtkShell::Impl::Window& GtkShell::Impl::add_window(std::string label) {
  auto window = std::make_unique<Window>();
  window->owner = this;
  window->label = std::move(label);
  window->widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_signal_connect(window->widget, "destroy", G_CALLBACK(&Impl::on_window_destroy), window.get());
  g_signal_connect(window->widget, "focus-in-event", G_CALLBACK(&Impl::on_focus_in), window.get());
  g_signal_connect(window->widget, "focus-out-event", G_CALLBACK(&Impl::on_focus_out), window.get());
  windows.push_back(std::move(window));
  return *windows.back();
}

// The main view has to be made first for later ones to join its process. As in add_window, the
// caller checks that the label is free. The view comes back with its signals connected but nothing
// loaded.
GtkShell::Impl::View& GtkShell::Impl::add_view(std::string label, std::string window_label) {
  auto view = std::make_unique<View>();
  view->owner = this;
  view->label = std::move(label);
  view->window_label = std::move(window_label);
  // One content manager per web view: each bridge carries its own labels.
  view->content = webkit_user_content_manager_new();
  const std::string token = relay->add_token(view->label);
  const std::string relay_base =
      token.empty() ? std::string() : "http://127.0.0.1:" + std::to_string(relay->port()) + "/" + token + "/";
  if (auto key = random_hex(16))
    view->scheme_key = std::move(*key);
  else
    diag::error("[shell]", "no key for the item schemes: " + key.error());
  // The four placeholders are filled from the inside out, first the view's label and last the
  // scheme key. Each value goes through quoted, so the script must hold the bare placeholder
  // without quotes around it.
  const std::string bridge = replace_all(
      replace_all(replace_all(replace_all(std::string(kBridgeScript), "__WEBVIEW_LABEL__", quoted(view->label)),
                              "__WINDOW_LABEL__", quoted(view->window_label)),
                  "__MEDIA_RELAY__", quoted(relay_base)),
      "__SCHEME_KEY__", quoted(view->scheme_key));
  WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(view->content, script);
  webkit_user_script_unref(script);
  // Side windows join the main page's web process instead of starting their
  // own; a related view takes the main view's automation state.
  View* main = view->label == kMainLabel ? nullptr : find(kMainLabel);
  // The players start themselves once a file's length is known, sound and
  // all; WebKit's default would let only silent media do that.
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // With a related view the web context comes from that view, so none is passed. The other branch
  // serves the main view itself and any view made when the main one has no web view.
  if (main != nullptr && main->web_view != nullptr)
    view->web_view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", main->web_view, "user-content-manager",
                                     view->content, "website-policies", policies, nullptr));
  else
    view->web_view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", view->content, "website-policies",
        policies, "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(policies);
  if (!compositing.gl)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view->web_view),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  // The colour is packed as red, green, blue, alpha from the highest byte down. 0x1e1e2eff gives
  // 30/255, 30/255, 46/255 and an alpha of 1.
  const std::uint32_t rgba = options.background_rgba;
  const GdkRGBA background{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                           (rgba & 0xff) / 255.0};
  webkit_web_view_set_background_color(view->web_view, &background);
  g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view.get());
  g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view.get());
  g_signal_connect(view->web_view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view.get());
  g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(&Impl::on_process_ended), view.get());
  g_signal_connect(view->web_view, "authenticate", G_CALLBACK(&Impl::on_authenticate), view.get());
  // Like the signal connections, this is given the View at its final heap address, before the
  // pointer moves into the list.
  forward_pinches(*view);
  views.push_back(std::move(view));
  return *views.back();
}

}  // namespace marlun::platform::shell
