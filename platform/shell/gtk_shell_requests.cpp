// Requests from the web views: the application's origin, the command
// channel and the schemes registered with the shell.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/base/diag.hpp"
#include "platform/os/startup_trace.hpp"
#include "platform/shell/gtk_shell_internal.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/paced_body.hpp"
#include "platform/shell/scheme.hpp"

namespace marlun::platform::shell {

namespace {

constexpr const char* kAppOrigin = "app://localhost";

// Pages the application served itself: its origin and its own schemes.
bool is_local_page(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  static constexpr const char* kOwn[] = {"app", "thumb", "preview", "media", "pin", "qplugin"};
  bool ok = false;
  for (const char* scheme : kOwn) ok = ok || g_strcmp0(g_uri_get_scheme(parsed), scheme) == 0;
  ok = ok && g_strcmp0(g_uri_get_host(parsed), "localhost") == 0 && g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

std::string origin_of(const char* uri) {
  if (uri == nullptr) return {};
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return {};
  std::string out;
  if (g_uri_get_scheme(parsed) != nullptr && g_uri_get_host(parsed) != nullptr) {
    out = std::string(g_uri_get_scheme(parsed)) + "://" + g_uri_get_host(parsed);
    if (g_uri_get_port(parsed) != -1) out += ":" + std::to_string(g_uri_get_port(parsed));
  }
  g_uri_unref(parsed);
  return out;
}

// A request's arrival or answer in the start-up trace (MARLUN_STARTUP_TRACE).
void trace_request(const char* what, WebKitURISchemeRequest* request) {
  if (!platform::startup_trace_on()) return;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  platform::startup_mark((std::string(what) + " " + (uri != nullptr ? uri : "")).c_str());
}

// The page's policy with `origin` among its media sources, so players may
// reach the media relay; a policy without media-src is left as it is.
std::string with_media_source(std::string_view policy, std::string_view origin) {
  std::size_t at = 0;
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::size_t first = policy.find_first_not_of(' ', at);
    if (first < end && policy.substr(first, end - first).starts_with("media-src") &&
        (first + 9 == end || policy[first + 9] == ' ')) {
      std::size_t last = policy.find_last_not_of(' ', end - 1);
      std::string out(policy.substr(0, last + 1));
      out += ' ';
      out += origin;
      out += policy.substr(last + 1);
      return out;
    }
    at = end + 1;
  }
  return std::string(policy);
}

// Answers a scheme request; main loop only. Headers go out as given; the
// answer may carry its own x-content-type-options, else it gets "nosniff".
// A body over kPacedBodyBytes goes through `pacer` when there is one.
void finish_request(WebKitURISchemeRequest* request, const SchemeResponse& answer,
                    const std::shared_ptr<BodyPacer>& pacer = nullptr) {
  trace_request("done", request);
  GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
  GInputStream* stream = pacer && answer.body.size() > kPacedBodyBytes ? BodyPacer::stream(pacer, bytes)
                                                                       : g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(answer.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  bool has_nosniff = false;
  // fetch() sees only these headers, so the type goes here as well.
  for (const auto& [name, value] : answer.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    has_nosniff = has_nosniff || g_ascii_strcasecmp(name.c_str(), "X-Content-Type-Options") == 0;
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (!has_nosniff) soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A scheme request waiting for its handler's answer; its answer, and its
// release, happen on the main loop.
struct PendingSchemeRequest {
  std::shared_ptr<TaskQueue> queue;
  WebKitURISchemeRequest* request = nullptr;

  PendingSchemeRequest(std::shared_ptr<TaskQueue> q, WebKitURISchemeRequest* r)
      : queue(std::move(q)), request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  PendingSchemeRequest(const PendingSchemeRequest&) = delete;
  PendingSchemeRequest& operator=(const PendingSchemeRequest&) = delete;
  // WebKit's objects are let go on the main thread only; a request still
  // held by another thread once the shell is gone stays with the process.
  ~PendingSchemeRequest() {
    if (std::this_thread::get_id() == queue->main_thread) g_object_unref(request);
  }
};

// The request as a handler sees it: no GTK types, method "GET" when unsaid.
// Takes `key` out of "scheme://host/<key>/rest", as the bridge put it there;
// whether it was there.
bool strip_scheme_key(std::string& uri, std::string_view key) {
  if (key.empty()) return false;
  const std::size_t authority = uri.find("://");
  if (authority == std::string::npos) return false;
  const std::size_t path = uri.find('/', authority + 3);
  if (path == std::string::npos || uri.compare(path + 1, key.size(), key) != 0 || uri.size() <= path + 1 + key.size() ||
      uri[path + 1 + key.size()] != '/')
    return false;
  uri.erase(path + 1, key.size() + 1);
  return true;
}

SchemeRequest scheme_request_of(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  out.uri = uri != nullptr ? uri : "";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  out.method = method != nullptr && *method != '\0' ? method : "GET";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value))
      out.headers.emplace_back(name != nullptr ? name : "", value != nullptr ? value : "");
  }
  return out;
}

// Whatever did not come from the application's own pages learns nothing,
// not even that a command exists.
SchemeResponse forbidden() { return {403, {{"Content-Type", "text/plain; charset=utf-8"}}, "forbidden"}; }

std::optional<std::string> read_body(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body;
  if (stream == nullptr) return body;
  char chunk[16384];
  bool ok = true;
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    body.append(chunk, static_cast<size_t>(n));
  }
  g_object_unref(stream);
  if (!ok) return std::nullopt;
  return body;
}

}  // namespace

// A JSON string.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

struct CommandReply::State {
  std::shared_ptr<TaskQueue> queue;
  WebKitURISchemeRequest* request = nullptr;
  std::atomic<bool> answered = false;
  // The calling page's origin, the only one that may read the reply.
  std::string origin = kAppOrigin;

  ~State() {
    if (request != nullptr) g_object_unref(request);
  }
};

CommandReply& CommandReply::operator=(CommandReply&& other) noexcept {
  if (this != &other) {
    if (state_) answer(false, quoted("task: cancelled"));
    state_ = std::move(other.state_);
  }
  return *this;
}

CommandReply::~CommandReply() {
  if (state_) answer(false, quoted("task: cancelled"));
}

void CommandReply::answer(bool ok, std::string json) {
  if (!state_ || state_->answered.exchange(true)) return;
  std::string text = std::string(ok ? "{\"ok\":" : "{\"err\":") + (json.empty() ? "null" : json) + "}";
  // The request is answered, and released, only on the main loop.
  auto state = state_;
  auto queue = state->queue;
  TaskQueue::push(queue, [state = std::move(state), text = std::move(text)]() mutable {
    finish_request(state->request, command_reply(state->origin, std::move(text), false));
  });
}

void CommandReply::answer_bytes(std::string bytes) {
  if (!state_ || state_->answered.exchange(true)) return;
  auto state = state_;
  auto queue = state->queue;
  TaskQueue::push(queue, [state = std::move(state), bytes = std::move(bytes)]() mutable {
    finish_request(state->request, command_reply(state->origin, std::move(bytes), true));
  });
}

void GtkShell::Impl::serve_app(WebKitURISchemeRequest* request) {
  trace_request("in", request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SchemeResponse answer;
  if (uri == nullptr || !is_app_origin_uri(uri) || !options.app_origin) {
    answer = {404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found"};
  } else {
    const std::string text = uri;
    const size_t path_at = text.find('/', std::strlen("app://"));
    AppRequest asked{path_at == std::string::npos ? "/" : text.substr(path_at), {}};
    if (WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request))
      asked.origin = origin_of(webkit_web_view_get_uri(from));
    try {
      answer = options.app_origin(asked);
    } catch (const std::exception& e) {
      answer = {500, {{"Content-Type", "text/plain"}}, e.what()};
    }
    if (relay->port() != 0)
      for (auto& [name, value] : answer.headers)
        if (g_ascii_strcasecmp(name.c_str(), "Content-Security-Policy") == 0)
          value = with_media_source(value, "http://127.0.0.1:" + std::to_string(relay->port()));
  }
  finish_request(request, answer);
}

// The command channel: a POST of the arguments' JSON text to
// ipc://localhost/<name>. WebKit does not say which frame sent a request,
// but only top frames ever hold a page of the application's origin (the
// navigation policy refuses it to frames), and a page cannot forge the
// Origin header; so only that origin's calls reach a command.
void GtkShell::Impl::serve_ipc(WebKitURISchemeRequest* request) {
  trace_request("in", request);
  View* view = view_of(webkit_uri_scheme_request_get_web_view(request));
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers != nullptr ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Each view's calls carry its one origin: the application's pages theirs,
  // a plugin's view its plugin's, which a page cannot forge.
  if (view == nullptr || view->site || origin == nullptr || !command_origin_allowed(origin, view->label) ||
      (view->plugin_id.empty() && view->foreign && g_strcmp0(origin, kAppOrigin) != 0) ||
      g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) {
    finish_request(request, forbidden());
    return;
  }
  auto state = std::make_shared<CommandReply::State>();
  state->queue = queue;
  state->origin = origin;
  state->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  CommandReply answer(state);

  std::optional<std::string> name = command_name(webkit_uri_scheme_request_get_uri(request));
  std::optional<std::string> args = read_body(request);
  if (!name || !args || !is_object_text(*args)) {
    answer.answer(false, quoted("malformed command call"));
    return;
  }
  receive(*view, std::move(*name), std::move(*args), std::move(answer));
}

// A scheme of register_scheme: the handler gets the shell's own record of
// the asking web view's label ("" when the view is not one of ours).
void GtkShell::Impl::serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request) {
  trace_request("in", request);
  if (!slot.handler) {
    finish_request(request, {404, {{"content-type", "text/plain; charset=utf-8"}}, "not found"});
    return;
  }
  const View* view = view_of(webkit_uri_scheme_request_get_web_view(request));
  const std::string label = view != nullptr ? view->label : std::string();
  SchemeRequest asked = scheme_request_of(request);
  const bool keyed = view != nullptr && strip_scheme_key(asked.uri, view->scheme_key);
  if (slot.access == SchemeAccess::BridgeUrls && !keyed) {
    finish_request(request, forbidden());
    return;
  }
  auto pending = std::make_shared<PendingSchemeRequest>(queue, request);
  // The answer moves the request into the task, so the request is let go
  // on the main loop and never by the answering thread.
  SchemeResponder responder([pending = std::move(pending), pacer = pacer](SchemeResponse answer) mutable {
    std::shared_ptr<PendingSchemeRequest> taken = std::move(pending);
    if (!taken) return;
    const std::shared_ptr<TaskQueue> target = taken->queue;
    TaskQueue::push(target, [taken = std::move(taken), answer = std::move(answer), pacer = std::move(pacer)] {
      finish_request(taken->request, answer, pacer);
    });
  });
  const SchemeHandler handler = slot.handler;  // may replace itself
  try {
    handler(label, std::move(asked), std::move(responder));
  } catch (const std::exception& e) {
    diag::error("[shell]", slot.scheme + " handler failed: " + e.what());
  } catch (...) {
    diag::error("[shell]", slot.scheme + " handler failed");
  }
}

// The name from the path; nothing when the path is not one escaped segment
// of UTF-8 text.
std::optional<std::string> GtkShell::Impl::command_name(const char* uri) {
  constexpr std::string_view kPrefix = "ipc://localhost/";
  std::string_view text = uri != nullptr ? uri : "";
  if (!text.starts_with(kPrefix)) return std::nullopt;
  text.remove_prefix(kPrefix.size());
  if (text.empty() || text.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  // NULL for an escaped NUL.
  char* raw = g_uri_unescape_string(std::string(text).c_str(), nullptr);
  if (raw == nullptr) return std::nullopt;
  std::string name = raw;
  g_free(raw);
  if (name.empty() || !g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return std::nullopt;
  return name;
}

// UTF-8 without NUL bytes, whose first token opens an object; the
// application's JSON reader judges the rest.
bool GtkShell::Impl::is_object_text(std::string_view text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
  const size_t at = text.find_first_not_of(" \t\r\n");
  return at != std::string_view::npos && text[at] == '{';
}

// A plugin's view counts as the application's own only while it shows its
// own plugin's page: qplugin://<id> has the id, not "localhost", as host.
CommandSite GtkShell::Impl::site_of(const View& view) const {
  const char* uri = view.web_view != nullptr ? webkit_web_view_get_uri(view.web_view) : nullptr;
  const bool local =
      view.plugin_id.empty() ? is_local_page(uri) : uri != nullptr && is_plugin_page_of(uri, view.plugin_id);
  return {view.label, view.window_label, local};
}

void GtkShell::Impl::receive(View& view, std::string name, std::string args, CommandReply answer) {
  // The permission check reads the shell's own record of the caller, never
  // anything the page says about itself.
  const CommandSite site = site_of(view);
  if (options.command_check) {
    if (auto allowed = options.command_check(name, site); !allowed) {
      answer.answer(false, quoted(allowed.error()));
      return;
    }
  } else if (!site.local) {
    answer.answer(false, quoted("command channel closed to this page"));
    return;
  }
  // Listening stays with the shell: a locked page must still hear that it was unlocked.
  if (name.starts_with("plugin:event|")) {
    event_command(name, std::move(answer));
    return;
  }
  if (!handler) {
    answer.answer(false, quoted("command channel not ready"));
    return;
  }
  try {
    handler(CommandCall{std::move(name), std::move(args), view.label, view.window_label, std::move(answer)});
  } catch (const std::exception& e) {
    diag::error("[shell]", std::string("command handler failed: ") + e.what());
  }
}

// The shell's own event routes: pages subscribe in the page; the
// permission check before this is what counts.
void GtkShell::Impl::event_command(const std::string& key, CommandReply answer) {
  if (key == "plugin:event|listen" || key == "plugin:event|unlisten")
    answer.answer(true, "null");
  else
    answer.answer(false, quoted("Command " + key + " not found"));
}

}  // namespace marlun::platform::shell
