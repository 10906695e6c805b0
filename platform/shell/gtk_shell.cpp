#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/random.hpp"
#include "platform/os/startup_trace.hpp"
#include "platform/shell/bridge_script.hpp"
#include "platform/shell/compositing.hpp"
#include "platform/shell/drop_paths.hpp"
#include "platform/shell/media_relay.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/outside_tunnel.hpp"
#include "platform/shell/paced_body.hpp"
#include "platform/shell/views.hpp"

namespace marlun::platform::shell {

namespace {

constexpr const char* kMainLabel = "main";
constexpr const char* kStartUri = "app://localhost/index.html";
// Commands are POSTed to ipc://localhost/<name>: another origin than the
// pages', so WebKit sends every call with an Origin header, which a frame
// cannot forge; calls to the pages' own origin go without one.
constexpr const char* kCommandScheme = "ipc";
// How often the web process checks its memory (see the web context).
constexpr double kMemoryCheckSeconds = 300;
// Scheme answers larger than this (full-size previews, not the viewer's first
// one) reach the page at a bounded rate: some 40 MB a second, a few hundred KB
// of 8 KB pieces in each frame (paced_body.hpp).
constexpr std::size_t kPacedBodyBytes = std::size_t{2} << 20;
constexpr std::size_t kPacedBytesPerTick = 320 * 1024;
constexpr std::chrono::milliseconds kPaceTick{8};
constexpr const char* kAppOrigin = "app://localhost";

// Everything a page's origin keeps that its own scripts can reach.
constexpr const char* kForgetOrigin =
    "localStorage.clear(); sessionStorage.clear();"
    "if (indexedDB.databases) for (const d of await indexedDB.databases())"
    "  await new Promise((ok) => { const q = indexedDB.deleteDatabase(d.name);"
    "    q.onsuccess = q.onerror = q.onblocked = ok; });"
    "if (self.caches) for (const k of await caches.keys()) await caches.delete(k);"
    "return true;";

constexpr const char* kEmitBody = "const b = window.__MARLUN__; if (b) b.__emit(name, JSON.parse(payload));";

// The tasks of post(), run from one idle source at a time; closed when the
// shell goes, after which tasks are dropped unrun.
struct TaskQueue {
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;
  bool closed = false;
  const std::thread::id main_thread = std::this_thread::get_id();

  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<TaskQueue>*>(data);
    std::deque<Task> batch;
    {
      std::lock_guard lock(self.mutex);
      self.scheduled = false;
      if (!self.closed) batch.swap(self.tasks);
    }
    for (auto& task : batch) {
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "[shell] task failed\n");
      }
    }
    return G_SOURCE_REMOVE;
  }

  static void push(const std::shared_ptr<TaskQueue>& queue, Task task) {
    bool schedule = false;
    {
      std::lock_guard lock(queue->mutex);
      if (queue->closed) return;  // task destroyed outside the lock
      queue->tasks.push_back(std::move(task));
      schedule = !std::exchange(queue->scheduled, true);
    }
    // Above GTK's layout and redraw: at the default idle priority, replies
    // and pictures finished on workers waited behind every frame of a busy
    // first render, 100-200 ms for the first thumbnails.
    if (schedule)
      g_idle_add_full(G_PRIORITY_HIGH_IDLE, &TaskQueue::drain, new std::shared_ptr<TaskQueue>(queue),
                      [](gpointer p) { delete static_cast<std::shared_ptr<TaskQueue>*>(p); });
  }
};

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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

// The simple answer of the asset map, for shells built without a handler.
AppOriginHandler asset_map_handler(std::map<std::string, Asset> assets, std::string policy) {
  return [assets = std::move(assets), policy = std::move(policy)](const AppRequest& request) {
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    SchemeResponse response;
    auto it = assets.find(path);
    const std::string type = it != assets.end() ? it->second.content_type : "text/plain; charset=utf-8";
    response.status = it != assets.end() ? 200 : 404;
    response.body = it != assets.end() ? it->second.body : "not found";
    response.headers.emplace_back("Content-Type", type);
    if (!policy.empty()) response.headers.emplace_back("Content-Security-Policy", policy);
    return response;
  };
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

struct GtkShell::Impl {
  struct Window {
    Impl* owner = nullptr;
    std::string label;
    GtkWidget* widget = nullptr;
    std::function<void()> on_destroyed;
    // Two views side by side: the left one's width follows the window's.
    GtkWidget* paned = nullptr;
    SplitWidthFn split;
    int split_for = -1;  // the width the split was set for
  };
  struct SchemeSlot {
    Impl* owner = nullptr;
    std::string scheme;
    SchemeHandler handler;
    SchemeAccess access = SchemeAccess::AnyPage;
  };
  // A drag from outside the application over a view: its files, asked for
  // once per drag, and a leave held back because GTK sends one before a drop.
  struct OuterDrag {
    GdkDragContext* context = nullptr;
    bool asked = false;
    bool entered = false;
    bool dropped = false;
    guint drop_time = 0;
    int x = 0, y = 0;
    std::vector<std::string> paths;
    guint pending_leave = 0;
  };

  struct View {
    Impl* owner = nullptr;
    std::string label;
    std::string window_label;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr;
    // In the URLs the bridge builds for the item schemes: a frame of another
    // origin in this view cannot read it from the page.
    std::string scheme_key;
    bool loaded = false;
    OuterDrag drag;
    // Views of other origins (views.hpp); the application's own keep the
    // app-only policy.
    bool foreign = false;
    std::string plugin_id;  // a plugin's view: the only origin it may hold
    bool site = false;      // in the second context or an ephemeral one
    bool child = false;     // over the main window's page
    NavigationDecider decide;
    LoadHook on_load;
    struct Handler {
      View* view = nullptr;
      ViewMessageFn on_message;
    };
    std::vector<std::unique_ptr<Handler>> handlers;
    View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;
    ~View() {
      if (drag.pending_leave != 0) g_source_remove(drag.pending_leave);
    }
  };

  // ---- drags from outside the application ----
  // Reported to the drag handler with paths and a position in device pixels
  // (the page gets them as events); drags that start in the page stay
  // WebKit's own.

  static bool from_outside(GdkDragContext* context) { return gtk_drag_get_source_widget(context) == nullptr; }

  static void send_drag(View& v, DragPhase phase) {
    if (v.web_view == nullptr || !v.owner->drag_handler) return;
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(v.web_view));
    v.owner->drag_handler(v.label, OuterDragReport{phase, v.drag.paths, v.drag.x * scale, v.drag.y * scale});
  }

  static void forget_drag(View& v) {
    if (v.drag.pending_leave != 0) g_source_remove(v.drag.pending_leave);
    v.drag = OuterDrag{};
  }

  static void cancel_pending_leave(View& v) {
    if (v.drag.pending_leave != 0) g_source_remove(v.drag.pending_leave);
    v.drag.pending_leave = 0;
  }

  void watch_outer_drags(View& v) {
    g_signal_connect(v.web_view, "drag-motion", G_CALLBACK(&Impl::on_drag_motion), &v);
    g_signal_connect(v.web_view, "drag-leave", G_CALLBACK(&Impl::on_drag_leave), &v);
    g_signal_connect(v.web_view, "drag-drop", G_CALLBACK(&Impl::on_drag_drop), &v);
    g_signal_connect(v.web_view, "drag-data-received", G_CALLBACK(&Impl::on_drag_data), &v);
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer data) {
    if (!from_outside(context)) return FALSE;
    auto* v = static_cast<View*>(data);
    cancel_pending_leave(*v);
    if (v->drag.context != context) {
      forget_drag(*v);
      v->drag.context = context;
      v->drag.x = x;
      v->drag.y = y;
      GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
      if (g_list_find(gdk_drag_context_list_targets(context), GDK_ATOM_TO_POINTER(uri_list)) != nullptr) {
        v->drag.asked = true;
        gtk_drag_get_data(widget, context, uri_list, time);
      } else {
        v->drag.entered = true;
        send_drag(*v, DragPhase::Enter);
      }
    } else {
      v->drag.x = x;
      v->drag.y = y;
      if (v->drag.entered) send_drag(*v, DragPhase::Over);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint, gpointer data) {
    if (!from_outside(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    auto* v = static_cast<View*>(data);
    if (v->drag.context != context || v->drag.entered) return;
    const guchar* raw = gtk_selection_data_get_data(selection);
    const gint length = gtk_selection_data_get_length(selection);
    if (raw != nullptr && length > 0)
      v->drag.paths = file_paths_of_uri_list(
          std::string_view(reinterpret_cast<const char*>(raw), static_cast<std::size_t>(length)));
    v->drag.entered = true;
    send_drag(*v, DragPhase::Enter);
    if (v->drag.dropped) {
      send_drag(*v, DragPhase::Drop);
      gtk_drag_finish(context, TRUE, FALSE, v->drag.drop_time);
      forget_drag(*v);
    }
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
    if (!from_outside(context)) return;
    g_signal_stop_emission_by_name(widget, "drag-leave");
    auto* v = static_cast<View*>(data);
    cancel_pending_leave(*v);
    v->drag.pending_leave = g_idle_add(
        +[](gpointer data) -> gboolean {
          auto* view = static_cast<View*>(data);
          view->drag.pending_leave = 0;
          if (view->drag.entered) send_drag(*view, DragPhase::Leave);
          forget_drag(*view);
          return G_SOURCE_REMOVE;
        },
        v);
  }

  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
    if (!from_outside(context)) return FALSE;
    auto* v = static_cast<View*>(data);
    cancel_pending_leave(*v);
    v->drag.x = x;
    v->drag.y = y;
    if (v->drag.context == context && v->drag.asked && !v->drag.entered) {
      // The file list is still on its way; the drop follows it.
      v->drag.dropped = true;
      v->drag.drop_time = time;
      return TRUE;
    }
    send_drag(*v, DragPhase::Drop);
    gtk_drag_finish(context, TRUE, FALSE, time);
    forget_drag(*v);
    return TRUE;
  }

  GtkShell* shell = nullptr;
  GtkShellOptions options;
  std::shared_ptr<TaskQueue> queue = std::make_shared<TaskQueue>();
  // The pictures' and files' large answers share one rate (paced_body.hpp).
  std::shared_ptr<BodyPacer> pacer = std::make_shared<BodyPacer>(kPacedBytesPerTick, kPaceTick);
  WebKitWebContext* context = nullptr;
  // Made on first need: outside sites never share the application's context.
  WebKitWebContext* site_context = nullptr;
  WebKitWebContext* ephemeral_context = nullptr;
  // The main window's page sits in it, child views over it.
  GtkWidget* main_overlay = nullptr;
  CompositingChoice compositing;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<View>> views;
  std::vector<std::unique_ptr<SchemeSlot>> schemes;
  // Serves the media scheme over loopback HTTP for the players; gone
  // before the schemes it forwards to.
  std::unique_ptr<MediaRelay> relay = std::make_unique<MediaRelay>();
  std::unique_ptr<OutsideTunnel> tunnel;
  CommandHandler handler;
  LinkHandler link_handler;
  DragHandler drag_handler;
  bool started = false;
  bool shown = false;
  bool loading = false;
  std::mutex exit_mutex;
  std::optional<int> exit_code;
  // GTK belongs to the thread that created the shell.
  const std::thread::id main_thread = std::this_thread::get_id();
  bool on_main_thread() const { return std::this_thread::get_id() == main_thread; }

  std::optional<int> exit_status() {
    std::lock_guard lock(exit_mutex);
    return exit_code;
  }

  View* find(std::string_view label) {
    for (auto& v : views)
      if (v->label == label && v->web_view != nullptr) return v.get();
    return nullptr;
  }

  Window* find_window(std::string_view label) {
    for (auto& w : windows)
      if (w->label == label && w->widget != nullptr) return w.get();
    return nullptr;
  }

  View* view_of(WebKitWebView* web_view) {
    if (web_view == nullptr) return nullptr;
    for (auto& v : views)
      if (v->web_view == web_view) return v.get();
    return nullptr;
  }

  void serve_app(WebKitURISchemeRequest* request) {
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
  void serve_ipc(WebKitURISchemeRequest* request) {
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
  void serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request) {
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
      std::fprintf(stderr, "[shell] %s handler failed: %s\n", slot.scheme.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "[shell] %s handler failed\n", slot.scheme.c_str());
    }
  }

  // The name from the path; nothing when the path is not one escaped segment
  // of UTF-8 text.
  static std::optional<std::string> command_name(const char* uri) {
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
  static bool is_object_text(std::string_view text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return false;
    const size_t at = text.find_first_not_of(" \t\r\n");
    return at != std::string_view::npos && text[at] == '{';
  }

  // A plugin's view counts as the application's own only while it shows its
  // own plugin's page: qplugin://<id> has the id, not "localhost", as host.
  CommandSite site_of(const View& view) const {
    const char* uri = view.web_view != nullptr ? webkit_web_view_get_uri(view.web_view) : nullptr;
    const bool local =
        view.plugin_id.empty() ? is_local_page(uri) : uri != nullptr && is_plugin_page_of(uri, view.plugin_id);
    return {view.label, view.window_label, local};
  }

  void receive(View& view, std::string name, std::string args, CommandReply answer) {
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
      std::fprintf(stderr, "[shell] command handler failed: %s\n", e.what());
    }
  }

  // Every navigation of the application's web views; see navigation.hpp.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* view = static_cast<View*>(data);
    std::string uri;
    NavigationFrame frame = NavigationFrame::Unknown;
    bool link_clicked = false;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION ||
        type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      uri = target != nullptr ? target : "";
      if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) frame = NavigationFrame::Main;
      link_clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* target = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      uri = target != nullptr ? target : "";
      frame = webkit_response_policy_decision_is_main_frame_main_resource(response) ? NavigationFrame::Main
                                                                                    : NavigationFrame::Sub;
    } else {
      return FALSE;
    }
    NavigationDecision verdict = NavigationDecision::Refuse;
    if (view->foreign || view->decide) {
      bool gesture = false;
      if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        gesture = webkit_navigation_action_is_user_gesture(webkit_navigation_policy_decision_get_navigation_action(
                      WEBKIT_NAVIGATION_POLICY_DECISION(decision))) != FALSE;
      const NavigationAsk ask{uri, frame, gesture || link_clicked,
                              type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION};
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
    webkit_policy_decision_ignore(decision);
    if (verdict == NavigationDecision::OpenExternally && view->owner->link_handler) {
      try {
        view->owner->link_handler(std::move(uri));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] link handler failed: %s\n", e.what());
      }
    }
    return TRUE;
  }

  // A page that failed to load in place of the application's leaves that
  // page showing, not WebKit's error page for the other address.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data) {
    // A view of another origin shows no error page: WebKit's would be a page
    // of yet another origin in it.
    if (static_cast<View*>(data)->foreign) return TRUE;
    return failing_uri != nullptr && is_app_origin_uri(failing_uri) ? FALSE : TRUE;
  }

  // Camera, microphone, location, notifications, pointer lock: pages of other
  // origins get none of them.
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  // Only the application's own pages may save files.
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const View* view = self->view_of(webkit_download_get_web_view(download));
    if (view == nullptr || view->foreign) webkit_download_cancel(download);
  }

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* handler = static_cast<View::Handler*>(data);
    if (handler->view == nullptr || handler->view->web_view == nullptr || !handler->on_message) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
    std::string body = json != nullptr ? json : "null";
    g_free(json);
    try {
      handler->on_message(handler->view->label, std::move(body));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] message handler failed: %s\n", e.what());
    }
  }

  // The loopback host stays direct: the collect server's embeds and the
  // media relay live there, and a plugin's origins never name an address.
  // Without the tunnel nothing outside is reached at all: port 0 takes no
  // connection, and nobody else can listen there.
  void route_through_tunnel() {
    tunnel = std::make_unique<OutsideTunnel>();
    OutsideTunnelSettings settings;
    settings.address_allowed = options.outside_address_allowed;
    settings.refused_text = options.outside_refused_text;
    auto port = tunnel->start(std::move(settings));
    if (!port) std::fprintf(stderr, "[shell] %s; outside hosts stay out of reach\n", port.error().c_str());
    const std::string uri = "http://127.0.0.1:" + std::to_string(port ? *port : 0);
    const char* const direct[] = {"127.0.0.1", nullptr};
    WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri.c_str(), direct);
    webkit_website_data_manager_set_network_proxy_settings(webkit_web_context_get_website_data_manager(context),
                                                           WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxy);
    webkit_network_proxy_settings_free(proxy);
  }

  WebKitWebContext* site_context_of(ViewStore store) {
    if (store == ViewStore::Ephemeral || options.site_data_dir.empty()) {
      if (ephemeral_context == nullptr) {
        ephemeral_context = webkit_web_context_new_ephemeral();
        g_signal_connect(ephemeral_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
      }
      return ephemeral_context;
    }
    if (site_context == nullptr) {
      WebKitWebsiteDataManager* data = WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(
          WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", options.site_data_dir.c_str(),
          "base-cache-directory", options.site_cache_dir.empty() ? nullptr : options.site_cache_dir.c_str(), nullptr));
      site_context = webkit_web_context_new_with_website_data_manager(data);
      g_object_unref(data);
      gchar* cookies = g_build_filename(options.site_data_dir.c_str(), "cookies.sqlite", nullptr);
      webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(site_context), cookies,
                                                   WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
      g_free(cookies);
      g_signal_connect(site_context, "download-started", G_CALLBACK(&Impl::on_download_started), this);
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
          std::fprintf(stderr, "[shell] test certificate refused: %s\n", error != nullptr ? error->message : "");
          g_clear_error(&error);
        }
      }
    }
    return site_context;
  }

  // Which pages a view may hold, judged before anything is made.
  static std::expected<void, std::string> check_spec(const ViewSpec& spec) {
    const std::optional<std::string> plugin = plugin_id_from_window_label(spec.label);
    const bool app_page = is_app_origin_uri(spec.url);
    const bool plugin_page = plugin && spec.url.starts_with("qplugin://" + *plugin + "/");
    const bool site_page = spec.url.starts_with("https://") || spec.url.starts_with("http://");
    if (spec.label.empty()) return std::unexpected(std::string("a view needs a label"));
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
      return std::unexpected("page not allowed in this view: " + spec.url);
    }
    return {};
  }

  // A view of another origin, or an application page with its own
  // scripts and callbacks; not loaded yet.
  View& add_spec_view(const ViewSpec& spec, std::string window_label) {
    if (spec.bridge == ViewBridge::App) {
      View& v = add_view(spec.label, std::move(window_label));
      attach_spec(v, spec);
      return v;
    }
    auto view = std::make_unique<View>();
    view->owner = this;
    view->label = spec.label;
    view->window_label = std::move(window_label);
    view->foreign = true;
    view->plugin_id = plugin_id_from_window_label(spec.label).value_or("");
    view->site = spec.store != ViewStore::App;
    view->content = webkit_user_content_manager_new();
    if (spec.bridge == ViewBridge::Script && !spec.bridge_script.empty()) {
      WebKitUserScript* script =
          webkit_user_script_new(spec.bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
      webkit_user_content_manager_add_script(view->content, script);
      webkit_user_script_unref(script);
    }
    // Never related to the main view: another origin gets a web process of
    // its own, apart from the application's pages.
    WebKitWebContext* in = view->site ? site_context_of(spec.store) : context;
    view->web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", in, "user-content-manager", view->content, nullptr));
    if (!compositing.gl)
      webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view->web_view),
                                                       WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view.get());
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view.get());
    g_signal_connect(view->web_view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view.get());
    g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(&Impl::on_process_ended), view.get());
    views.push_back(std::move(view));
    View& v = *views.back();
    attach_spec(v, spec);
    return v;
  }

  void attach_spec(View& v, const ViewSpec& spec) {
    v.decide = spec.decide;
    v.on_load = spec.on_load;
    for (const ViewScript& s : spec.scripts) {
      const auto frames =
          s.frames == ScriptFrames::All ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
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
      auto slot = std::make_unique<View::Handler>();
      slot->view = &v;
      slot->on_message = h.on_message;
      const std::string signal = "script-message-received::" + h.name;
      g_signal_connect(v.content, signal.c_str(), G_CALLBACK(&Impl::on_script_message), slot.get());
      if (h.world.empty())
        webkit_user_content_manager_register_script_message_handler(v.content, h.name.c_str());
      else
        webkit_user_content_manager_register_script_message_handler_in_world(v.content, h.name.c_str(),
                                                                             h.world.c_str());
      v.handlers.push_back(std::move(slot));
    }
    WebKitSettings* settings = webkit_web_view_get_settings(v.web_view);
    webkit_settings_set_enable_webrtc(settings, spec.switches.webrtc ? TRUE : FALSE);
    webkit_settings_set_enable_media_stream(settings, spec.switches.media_stream ? TRUE : FALSE);
    webkit_settings_set_enable_dns_prefetching(settings, spec.switches.dns_prefetch ? TRUE : FALSE);
    webkit_settings_set_enable_developer_extras(settings, spec.switches.developer_extras ? TRUE : FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings,
                                                                  spec.switches.scripts_open_windows ? TRUE : FALSE);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    webkit_settings_set_enable_hyperlink_auditing(settings, spec.switches.hyperlink_auditing ? TRUE : FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (v.foreign) g_signal_connect(v.web_view, "permission-request", G_CALLBACK(&Impl::on_permission_request), &v);
  }

  // The shell's own event routes: pages subscribe in the page; the
  // permission check before this is what counts.
  static void event_command(const std::string& key, CommandReply answer) {
    if (key == "plugin:event|listen" || key == "plugin:event|unlisten")
      answer.answer(true, "null");
    else
      answer.answer(false, quoted("Command " + key + " not found"));
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (platform::startup_trace_on()) platform::startup_mark(("load-changed " + std::to_string(int(event))).c_str());
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) view->loaded = false;
    if (event == WEBKIT_LOAD_FINISHED) view->loaded = true;
    if (view->on_load && (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_FINISHED)) {
      const char* uri = view->web_view != nullptr ? webkit_web_view_get_uri(view->web_view) : nullptr;
      try {
        view->on_load(view->label, event == WEBKIT_LOAD_STARTED ? LoadState::Started : LoadState::Finished,
                      uri != nullptr ? uri : "");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "[shell] load hook failed: %s\n", e.what());
      }
    }
  }

  // A page whose process died shows nothing and says nothing itself.
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    const auto* view = static_cast<const View*>(data);
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "it crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "it went over its memory limit"
                                                                           : "it was ended";
    std::fprintf(stderr, "[shell] the web process of view %s ended: %s\n", view->label.c_str(), why);
  }

  static void on_window_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    Impl* self = window->owner;
    window->widget = nullptr;
    for (auto& v : self->views) {
      if (v->window_label != window->label) continue;
      v->web_view = nullptr;
      self->relay->drop(v->label);
    }
    if (auto done = std::move(window->on_destroyed)) done();
    self->shell->report_window_event({window->label, WindowEventKind::Destroyed});
    // The last window gone ends the run.
    for (auto& w : self->windows)
      if (w->widget != nullptr) return;
    std::lock_guard lock(self->exit_mutex);
    if (!self->exit_code) self->exit_code = 0;
  }

  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->owner->shell->report_window_event({window->label, WindowEventKind::Focused});
    return FALSE;
  }

  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    window->owner->shell->report_window_event({window->label, WindowEventKind::FocusLost});
    return FALSE;
  }

  Window& add_window(std::string label) {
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

  View& add_view(std::string label, std::string window_label) {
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
      std::fprintf(stderr, "[shell] no key for the item schemes: %s\n", key.error().c_str());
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
    const std::uint32_t rgba = options.background_rgba;
    const GdkRGBA background{((rgba >> 24) & 0xff) / 255.0, ((rgba >> 16) & 0xff) / 255.0, ((rgba >> 8) & 0xff) / 255.0,
                             (rgba & 0xff) / 255.0};
    webkit_web_view_set_background_color(view->web_view, &background);
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view.get());
    g_signal_connect(view->web_view, "decide-policy", G_CALLBACK(&Impl::on_decide_policy), view.get());
    g_signal_connect(view->web_view, "load-failed", G_CALLBACK(&Impl::on_load_failed), view.get());
    g_signal_connect(view->web_view, "web-process-terminated", G_CALLBACK(&Impl::on_process_ended), view.get());
    views.push_back(std::move(view));
    return *views.back();
  }

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, self->options.application_name.c_str());
    webkit_application_info_set_version(info, static_cast<guint64>(self->options.version[0]),
                                        static_cast<guint64>(self->options.version[1]),
                                        static_cast<guint64>(self->options.version[2]));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_create_web_view), self);
  }

  // The driver gets the main window's web view, so tests see the real page.
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->shell->show_and_load();
    View* view = self->find(kMainLabel);
    return view != nullptr ? view->web_view : nullptr;
  }
};

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(int& argc, char**& argv,
                                                                       GtkShellOptions options) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--automation") options.automation = true;
  platform::startup_mark("gtk init");
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
  platform::startup_mark("gtk init done");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  if (!impl->options.app_origin)
    impl->options.app_origin =
        asset_map_handler(std::move(impl->options.assets), impl->options.content_security_policy);
  impl->compositing = choose_compositing(probe_gl_machine());
  std::fprintf(stderr, "[shell] web views: %s\n", impl->compositing.reason.c_str());
  platform::startup_mark("web context");
  // The web process measures its own memory on its main thread, by reading
  // every mapping it has; with a million rows loaded that takes 40-50 ms, a
  // frame held still every 30 s (WebKit's default) while a list scrolls.
  // Every five minutes still trims a page that has grown past its limit.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryCheckSeconds);
  impl->context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  platform::startup_mark("web context made");
  g_signal_connect(impl->context, "download-started", G_CALLBACK(&Impl::on_download_started), impl.get());
  webkit_web_context_register_uri_scheme(
      impl->context, "app",
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_app(request); }, impl.get(),
      nullptr);
  webkit_web_context_register_uri_scheme(
      impl->context, kCommandScheme,
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_ipc(request); }, impl.get(),
      nullptr);
  // The relay answers through whatever handler the media scheme has then.
  auto listening = impl->relay->start(
      [owner = impl.get()](std::string_view label, SchemeRequest request, SchemeResponder responder) {
        for (const auto& slot : owner->schemes) {
          if (slot->scheme != "media" || !slot->handler) continue;
          const SchemeHandler handler = slot->handler;
          return handler(label, std::move(request), std::move(responder));
        }
        responder.answer({404, {{"content-type", "text/plain; charset=utf-8"}}, "not found"});
      });
  platform::startup_mark("relay started");
  if (!listening)
    std::fprintf(stderr, "[shell] %s; players fall back to the media scheme\n", listening.error().c_str());
  if (impl->options.outside_address_allowed) impl->route_through_tunnel();
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }
  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  shell->impl_->shell = shell.get();
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GtkShell::~GtkShell() {
  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl_->queue->mutex);
    impl_->queue->closed = true;
    dropped.swap(impl_->queue->tasks);
  }
  dropped.clear();
  g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
  for (WebKitWebContext* other : {impl_->site_context, impl_->ephemeral_context})
    if (other != nullptr) g_signal_handlers_disconnect_by_data(other, impl_.get());
  for (auto& v : impl_->views) {
    g_signal_handlers_disconnect_by_data(v->content, v.get());
    for (auto& h : v->handlers) g_signal_handlers_disconnect_by_data(v->content, h.get());
    if (v->web_view != nullptr) g_signal_handlers_disconnect_by_data(v->web_view, v.get());
  }
  for (auto& w : impl_->windows) {
    if (w->widget == nullptr) continue;
    g_signal_handlers_disconnect_by_data(w->widget, w.get());
    gtk_widget_destroy(w->widget);
  }
  for (auto& v : impl_->views) g_object_unref(v->content);
  g_object_unref(impl_->context);
  if (impl_->site_context != nullptr) g_object_unref(impl_->site_context);
  if (impl_->ephemeral_context != nullptr) g_object_unref(impl_->ephemeral_context);
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void GtkShell::set_link_handler(LinkHandler handler) { impl_->link_handler = std::move(handler); }

void GtkShell::set_drag_handler(DragHandler handler) { impl_->drag_handler = std::move(handler); }

void GtkShell::register_scheme(const std::string& scheme, SchemeHandler handler, SchemeAccess access) {
  for (auto& slot : impl_->schemes) {
    if (slot->scheme == scheme) {
      slot->handler = std::move(handler);
      slot->access = access;
      return;
    }
  }
  if (scheme == "app" || scheme == kCommandScheme) throw std::logic_error("the shell serves " + scheme + " itself");
  auto slot = std::make_unique<Impl::SchemeSlot>();
  slot->owner = impl_.get();
  slot->scheme = scheme;
  slot->handler = std::move(handler);
  slot->access = access;
  webkit_web_context_register_uri_scheme(
      impl_->context, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* s = static_cast<Impl::SchemeSlot*>(data);
        s->owner->serve_scheme(*s, request);
      },
      slot.get(), nullptr);
  impl_->schemes.push_back(std::move(slot));
}

std::expected<void, std::string> GtkShell::start(const SetupFn& setup) {
  if (impl_->started) throw std::logic_error("the shell's set-up runs once");
  impl_->started = true;
  begin_main_page();
  if (!setup) return {};
  return setup(*this);
}

void GtkShell::begin_main_page() {
  if (impl_->find_window(kMainLabel) != nullptr) return;
  platform::startup_mark("main page begun");
  auto& window = impl_->add_window(kMainLabel);
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  gtk_window_set_title(gtk_window, impl_->options.title.c_str());
  gtk_window_set_default_size(gtk_window, impl_->options.width, impl_->options.height);
  if (impl_->options.min_width > 0 || impl_->options.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = impl_->options.min_width;
    hints.min_height = impl_->options.min_height;
    gtk_window_set_geometry_hints(gtk_window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  platform::startup_mark("main window made");
  auto& view = impl_->add_view(kMainLabel, kMainLabel);
  platform::startup_mark("main view made");
  impl_->main_overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(impl_->main_overlay), GTK_WIDGET(view.web_view));
  gtk_container_add(GTK_CONTAINER(window.widget), impl_->main_overlay);
  impl_->watch_outer_drags(view);
  // The web process takes a few hundred milliseconds to start: it starts
  // now, beside the set-up. The page itself waits, as its files and commands
  // are answered on the main loop, which turns only once run() is called.
  load_main_page();
}

void GtkShell::load_main_page() {
  if (impl_->loading) return;
  if (auto* view = impl_->find(kMainLabel)) {
    impl_->loading = true;
    webkit_web_view_load_uri(view->web_view, kStartUri);
    platform::startup_mark("load_uri");
  }
}

void GtkShell::show_and_load() {
  if (impl_->shown) return;
  Impl::Window* window = impl_->find_window(kMainLabel);
  if (window == nullptr) return;
  impl_->shown = true;
  platform::startup_mark("show");
  gtk_widget_show_all(window->widget);
  platform::startup_mark("shown");
  load_main_page();
}

int GtkShell::run() {
  show_and_load();
  while (!impl_->exit_status()) g_main_context_iteration(nullptr, TRUE);
  // What the handlers queue (scripts to pages) gets a few turns to go out.
  const auto drain = [] {
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  };
  report_run_event(RunEvent::ExitRequested);
  drain();
  report_run_event(RunEvent::Exit);
  drain();
  return *impl_->exit_status();
}

bool GtkShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  show_and_load();
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out && !impl_->exit_status()) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  return done();
}

void GtkShell::evaluate(std::string_view label, std::string body, ScriptDone done) {
  Impl::View* view = impl_->find(label);
  if (view == nullptr) {
    post([done = std::move(done), label = std::string(label)] { done(std::unexpected("no web view " + label)); });
    return;
  }
  webkit_web_view_call_async_javascript_function(
      view->web_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> done(static_cast<ScriptDone*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          std::string message = error != nullptr ? error->message : "script failed";
          g_clear_error(&error);
          (*done)(std::unexpected(std::move(message)));
          return;
        }
        char* json = jsc_value_to_json(value, 0);
        std::string text = json != nullptr ? json : "null";
        g_free(json);
        g_object_unref(value);
        (*done)(std::move(text));
      },
      new ScriptDone(std::move(done)));
}

bool GtkShell::page_loaded(std::string_view label) const {
  const Impl::View* view = impl_->find(label);
  return view != nullptr && view->loaded;
}

void GtkShell::post(Task task) { TaskQueue::push(impl_->queue, std::move(task)); }

void GtkShell::show_message(MessageBox box) {
  post([this, box = std::move(box)] {
    const GtkMessageType type = box.kind == MessageBox::Kind::Error     ? GTK_MESSAGE_ERROR
                                : box.kind == MessageBox::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
    Impl::Window* main = impl_->find_window(kMainLabel);
    GtkWidget* dialog =
        gtk_message_dialog_new(main != nullptr ? GTK_WINDOW(main->widget) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                               type, GTK_BUTTONS_CLOSE, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    // Raised and given the focus: a box shown behind other windows goes unread.
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

void GtkShell::exit(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  g_main_context_wakeup(nullptr);
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& w : impl_->windows)
    if (w->widget != nullptr) out.push_back(w->label);
  return out;
}

bool GtkShell::destroy_window(std::string_view label) {
  Impl::Window* window = impl_->find_window(label);
  if (window == nullptr) return false;
  gtk_widget_destroy(window->widget);
  return true;
}

bool GtkShell::automation() const { return impl_->options.automation; }

std::expected<void, std::string> GtkShell::deliver_to_pages(std::string_view name, std::string_view payload_json) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return std::unexpected("event text is not valid UTF-8");
  post([this, name = std::string(name), payload = std::string(payload_json.empty() ? "null" : payload_json)] {
    for (auto& v : impl_->views) {
      if (v->web_view == nullptr) continue;
      // Only pages allowed to listen hear the back end.
      if (impl_->options.command_check && !impl_->options.command_check("plugin:event|listen", impl_->site_of(*v)))
        continue;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      webkit_web_view_call_async_javascript_function(v->web_view, kEmitBody, -1, g_variant_builder_end(&args), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

namespace {

// GTK is single-threaded: a call from another thread is refused, not run.
#define TRY_VIEW(name, label)                                                    \
  if (!on_main()) return std::unexpected(std::string("not on the main thread")); \
  GtkShell::Impl::View* name = impl_.find(label);                                \
  if (name == nullptr) return std::unexpected(std::string("window not found"))
#define TRY_WINDOW(name, label)                                                  \
  if (!on_main()) return std::unexpected(std::string("not on the main thread")); \
  GtkShell::Impl::Window* name = impl_.find_window(label);                       \
  if (name == nullptr) return std::unexpected(std::string("window not found"))

void apply_window_spec(GtkWidget* widget, const ViewWindowSpec& spec) {
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.keep_above) gtk_window_set_keep_above(window, TRUE);
  if (spec.x && spec.y)
    gtk_window_move(window, static_cast<int>(std::lround(*spec.x)), static_cast<int>(std::lround(*spec.y)));
}

void place_child(GtkWidget* child, const ScreenRect& r) {
  gtk_widget_set_halign(child, GTK_ALIGN_START);
  gtk_widget_set_valign(child, GTK_ALIGN_START);
  gtk_widget_set_margin_start(child, static_cast<int>(std::lround(r.x)));
  gtk_widget_set_margin_top(child, static_cast<int>(std::lround(r.y)));
  gtk_widget_set_size_request(child, static_cast<int>(std::lround(std::max(r.width, 0.0))),
                              static_cast<int>(std::lround(std::max(r.height, 0.0))));
}

void on_split_allocated(GtkWidget* paned, GdkRectangle* area, gpointer data) {
  auto* window = static_cast<GtkShell::Impl::Window*>(data);
  if (area->width == window->split_for) return;
  window->split_for = area->width;
  gtk_paned_set_position(GTK_PANED(paned), split_view_widths(area->width, window->split).first);
}

class GtkWindowControl final : public WindowControl {
  static void release_button(GtkWidget* widget, GdkDevice* pointer, gint root_x, gint root_y) {
    GdkWindow* target = gtk_widget_get_window(widget);
    if (target == nullptr || !gtk_widget_get_realized(widget)) return;
    gint left = 0, top = 0;
    gdk_window_get_origin(target, &left, &top);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    event->button.x = root_x - left;
    event->button.y = root_y - top;
    event->button.x_root = root_x;
    event->button.y_root = root_y;
    event->button.state = GDK_BUTTON1_MASK;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }

 public:
  explicit GtkWindowControl(GtkShell::Impl& impl) : impl_(impl) {}

  bool window_exists(std::string_view window) override { return on_main() && impl_.find_window(window) != nullptr; }
  bool webview_exists(std::string_view webview) override { return on_main() && impl_.find(webview) != nullptr; }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> out;
    if (!on_main()) return out;
    for (const auto& v : impl_.views)
      if (v->web_view != nullptr) out.push_back(v->label);
    return out;
  }
  std::expected<bool, std::string> webview_has_focus(std::string_view webview) override {
    TRY_VIEW(view, webview);
    return gtk_widget_has_focus(GTK_WIDGET(view->web_view)) != FALSE;
  }
  std::expected<void, std::string> evaluate_script(std::string_view webview, std::string script) override {
    TRY_VIEW(view, webview);
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload_json) override {
    return on_main_wait([this, label = std::string(webview), name = std::string(event),
                         payload = std::string(payload_json.empty() ? "null" : payload_json)] {
      return emit_on_main(label, name, payload);
    });
  }
  std::expected<void, std::string> emit_on_main(std::string_view webview, const std::string& name,
                                                const std::string& payload) {
    TRY_VIEW(view, webview);
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
    g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
    webkit_web_view_call_async_javascript_function(view->web_view, kEmitBody, -1, g_variant_builder_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::expected<void, std::string> navigate(std::string_view webview, std::string_view url) override {
    TRY_VIEW(view, webview);
    webkit_web_view_load_uri(view->web_view, std::string(url).c_str());
    return {};
  }
  std::expected<void, std::string> set_always_on_top(std::string_view window, bool on) override {
    TRY_WINDOW(w, window);
    gtk_window_set_keep_above(GTK_WINDOW(w->widget), on ? TRUE : FALSE);
    return {};
  }
  std::expected<void, std::string> unminimize(std::string_view window) override {
    TRY_WINDOW(w, window);
    gtk_window_deiconify(GTK_WINDOW(w->widget));
    return {};
  }
  std::expected<void, std::string> show(std::string_view window) override {
    return on_main_wait([this, label = std::string(window)]() -> std::expected<void, std::string> {
      TRY_WINDOW(w, label);
      gtk_widget_show(w->widget);
      return {};
    });
  }
  std::vector<std::string> window_list() override {
    return on_main_wait([this] {
      std::vector<std::string> out;
      for (const auto& w : impl_.windows)
        if (w->widget != nullptr) out.push_back(w->label);
      return out;
    });
  }
  std::optional<MonitorArea> window_monitor(std::string_view window) override {
    const std::string label(window);
    return on_main_wait([this, label]() -> std::optional<MonitorArea> {
      GtkShell::Impl::Window* w = impl_.find_window(label);
      if (w == nullptr || w->widget == nullptr) return std::nullopt;
      GdkWindow* gdk = gtk_widget_get_window(w->widget);
      if (gdk == nullptr) return std::nullopt;
      return area_of(gdk_display_get_monitor_at_window(gtk_widget_get_display(w->widget), gdk));
    });
  }
  std::optional<MonitorArea> primary_monitor() override {
    return on_main_wait([]() -> std::optional<MonitorArea> {
      GdkDisplay* display = gdk_display_get_default();
      if (display == nullptr) return std::nullopt;
      // X servers without a primary output (Xvfb) still have a first monitor.
      GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
      if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
      return area_of(monitor);
    });
  }
  std::vector<WebviewPlace> webview_places() override {
    return on_main_wait([this] {
      std::vector<WebviewPlace> out;
      for (const auto& v : impl_.views)
        if (v->web_view != nullptr) out.push_back({v->label, v->window_label});
      return out;
    });
  }
  std::expected<bool, std::string> is_visible(std::string_view window) override {
    return on_main_wait([this, label = std::string(window)]() -> std::expected<bool, std::string> {
      TRY_WINDOW(w, label);
      return gtk_widget_get_visible(w->widget) != FALSE;
    });
  }
  std::expected<void, std::string> set_title(std::string_view window, std::string_view title) override {
    TRY_WINDOW(w, window);
    gtk_window_set_title(GTK_WINDOW(w->widget), std::string(title).c_str());
    return {};
  }
  std::expected<void, std::string> hide(std::string_view window) override {
    return on_main_wait([this, label = std::string(window)]() -> std::expected<void, std::string> {
      TRY_WINDOW(w, label);
      gtk_widget_hide(w->widget);
      return {};
    });
  }
  std::expected<void, std::string> hide_webview(std::string_view webview) override {
    return on_main_wait([this, label = std::string(webview)]() -> std::expected<void, std::string> {
      TRY_VIEW(view, label);
      gtk_widget_hide(GTK_WIDGET(view->web_view));
      return {};
    });
  }
  std::expected<void, std::string> show_webview(std::string_view webview) override {
    return on_main_wait([this, label = std::string(webview)]() -> std::expected<void, std::string> {
      TRY_VIEW(view, label);
      gtk_widget_show(GTK_WIDGET(view->web_view));
      return {};
    });
  }
  std::expected<void, std::string> focus(std::string_view window) override {
    TRY_WINDOW(w, window);
    gtk_window_present(GTK_WINDOW(w->widget));
    return {};
  }
  std::string default_icon_name() override { return {}; }

  std::expected<void, std::string> open_view_window(const ViewSpec& spec, const ViewWindowSpec& window) override {
    if (auto ok = can_add(spec); !ok) return ok;
    const std::string label = window.label.empty() ? spec.label : window.label;
    if (impl_.find_window(label) != nullptr) return std::unexpected("a window labelled " + label + " is already open");
    auto& w = impl_.add_window(label);
    apply_window_spec(w.widget, window);
    auto& v = impl_.add_spec_view(spec, label);
    gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(v.web_view));
    gtk_widget_show(GTK_WIDGET(v.web_view));
    // A hidden window's page loads and runs all the same; show() brings it up.
    if (spec.visible) gtk_widget_show_all(w.widget);
    webkit_web_view_load_uri(v.web_view, spec.url.c_str());
    return {};
  }
  std::expected<void, std::string> open_split_window(const ViewWindowSpec& window, const ViewSpec& left,
                                                     const ViewSpec& right, SplitWidthFn left_width) override {
    if (auto ok = can_add(left); !ok) return ok;
    if (auto ok = can_add(right); !ok) return ok;
    if (left.label == right.label || window.label.empty() || impl_.find_window(window.label) != nullptr)
      return std::unexpected(std::string("the window and its two views need labels of their own"));
    auto& w = impl_.add_window(window.label);
    apply_window_spec(w.widget, window);
    w.split = std::move(left_width);
    w.paned = gtk_paned_new(GTK_ORIENTATION_HORIZONTAL);
    auto& a = impl_.add_spec_view(left, window.label);
    auto& b = impl_.add_spec_view(right, window.label);
    gtk_paned_pack1(GTK_PANED(w.paned), GTK_WIDGET(a.web_view), TRUE, TRUE);
    gtk_paned_pack2(GTK_PANED(w.paned), GTK_WIDGET(b.web_view), TRUE, TRUE);
    g_signal_connect(w.paned, "size-allocate", G_CALLBACK(&on_split_allocated), &w);
    gtk_container_add(GTK_CONTAINER(w.widget), w.paned);
    gtk_widget_show(w.paned);
    gtk_widget_show(GTK_WIDGET(a.web_view));
    gtk_widget_show(GTK_WIDGET(b.web_view));
    if (left.visible || right.visible) gtk_widget_show_all(w.widget);
    webkit_web_view_load_uri(a.web_view, left.url.c_str());
    webkit_web_view_load_uri(b.web_view, right.url.c_str());
    return {};
  }
  std::expected<void, std::string> add_child_view(const ViewSpec& spec, ScreenRect bounds) override {
    if (auto ok = can_add(spec); !ok) return ok;
    if (impl_.main_overlay == nullptr || impl_.find_window(kMainLabel) == nullptr)
      return std::unexpected(std::string("window not found"));
    auto& v = impl_.add_spec_view(spec, kMainLabel);
    v.child = true;
    GtkWidget* widget = GTK_WIDGET(v.web_view);
    place_child(widget, bounds);
    gtk_overlay_add_overlay(GTK_OVERLAY(impl_.main_overlay), widget);
    if (spec.visible) gtk_widget_show(widget);
    webkit_web_view_load_uri(v.web_view, spec.url.c_str());
    return {};
  }
  std::expected<void, std::string> set_child_view_bounds(std::string_view webview, ScreenRect bounds) override {
    TRY_VIEW(view, webview);
    if (!view->child) return std::unexpected(std::string("not a child view"));
    place_child(GTK_WIDGET(view->web_view), bounds);
    return {};
  }
  std::expected<void, std::string> close_view(std::string_view webview) override {
    TRY_VIEW(view, webview);
    if (!view->child) {
      GtkShell::Impl::Window* w = impl_.find_window(view->window_label);
      if (w == nullptr) return std::unexpected(std::string("window not found"));
      gtk_widget_destroy(w->widget);
      return {};
    }
    GtkWidget* widget = GTK_WIDGET(view->web_view);
    g_signal_handlers_disconnect_by_data(view->web_view, view);
    view->web_view = nullptr;
    impl_.relay->drop(view->label);
    gtk_widget_destroy(widget);
    return {};
  }
  std::expected<void, std::string> evaluate_in_world(std::string_view webview, std::string_view world,
                                                     std::string script) override {
    TRY_VIEW(view, webview);
    const std::string name(world);
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()),
                                        name.empty() ? nullptr : name.c_str(), nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::expected<std::string, std::string> current_url(std::string_view webview) override {
    TRY_VIEW(view, webview);
    const char* uri = webkit_web_view_get_uri(view->web_view);
    return std::string(uri != nullptr ? uri : "");
  }
  // Any thread: the AI confirmation asks for it from its request thread.
  std::expected<void, std::string> request_attention(std::string_view window) override {
    return on_main_wait([this, label = std::string(window)]() -> std::expected<void, std::string> {
      TRY_WINDOW(w, label);
      gtk_window_set_urgency_hint(GTK_WINDOW(w->widget), TRUE);
      return {};
    });
  }
  // WebKit's data manager does not list the storage of a custom scheme's
  // origins, so the origin forgets its own: a hidden page of it clears its
  // local and session storage, its databases and its caches.
  void remove_origin_data(std::string_view origin,
                          std::function<void(std::expected<void, std::string>)> done) override {
    using Done = std::function<void(std::expected<void, std::string>)>;
    constexpr std::string_view kPrefix = "qplugin://";
    const std::string id(origin.substr(std::min(origin.size(), kPrefix.size())));
    if (!on_main() || !origin.starts_with(kPrefix) || !is_valid_plugin_id(id)) {
      if (done) done(std::unexpected("not a plugin origin: " + std::string(origin)));
      return;
    }
    const std::string label = "forget:" + id;
    if (impl_.find(label) != nullptr) {
      if (done) done(std::unexpected("already forgetting " + std::string(origin)));
      return;
    }
    const std::string page = std::string(kPrefix) + id + "/";
    ViewSpec spec;
    spec.label = label;
    spec.url = page;
    spec.bridge = ViewBridge::None;
    spec.decide = [page](const NavigationAsk& ask) {
      return ask.url.starts_with(page) && ask.frame != NavigationFrame::Sub ? NavigationDecision::Allow
                                                                            : NavigationDecision::Refuse;
    };
    auto shared_done = std::make_shared<Done>(std::move(done));
    GtkShell::Impl* impl = &impl_;
    spec.on_load = [impl, label, shared_done](std::string_view, LoadState state, std::string_view) {
      if (state != LoadState::Finished || !*shared_done) return;
      GtkShell::Impl::View* view = impl->find(label);
      if (view == nullptr) return;
      struct Ending {
        GtkShell::Impl* impl;
        std::string label;
        std::shared_ptr<Done> done;
      };
      webkit_web_view_call_async_javascript_function(
          view->web_view, kForgetOrigin, -1, nullptr, nullptr, nullptr, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Ending> ending(static_cast<Ending*>(data));
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::expected<void, std::string> out;
            if (value == nullptr) out = std::unexpected(std::string(error != nullptr ? error->message : "failed"));
            g_clear_error(&error);
            if (value != nullptr) g_object_unref(value);
            if (GtkShell::Impl::Window* w = ending->impl->find_window(ending->label)) gtk_widget_destroy(w->widget);
            Done finish = std::exchange(*ending->done, Done());
            if (finish) finish(std::move(out));
          },
          new Ending{impl, label, shared_done});
    };
    auto& w = impl_.add_window(label);
    auto& v = impl_.add_spec_view(spec, label);
    gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(v.web_view));
    gtk_widget_show(GTK_WIDGET(v.web_view));
    webkit_web_view_load_uri(v.web_view, page.c_str());
  }

  std::expected<void, std::string> close(std::string_view window) override {
    TRY_WINDOW(w, window);
    gtk_widget_destroy(w->widget);
    return {};
  }
  std::expected<void, std::string> start_dragging(std::string_view window) override {
    TRY_WINDOW(w, window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->widget));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    if (pointer != nullptr) gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w->widget), 1, x, y, GDK_CURRENT_TIME);
    // The window manager takes the pointer and the release with it: the web
    // view would still hold the button down, and its next press would start
    // no pointer press in the page.
    if (pointer != nullptr)
      for (auto& v : impl_.views)
        if (v->window_label == window && v->web_view != nullptr) release_button(GTK_WIDGET(v->web_view), pointer, x, y);
    return {};
  }
  std::expected<bool, std::string> is_fullscreen(std::string_view window) override {
    TRY_WINDOW(w, window);
    GdkWindow* gdk = gtk_widget_get_window(w->widget);
    return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  std::expected<void, std::string> set_fullscreen(std::string_view window, bool on) override {
    TRY_WINDOW(w, window);
    if (on)
      gtk_window_fullscreen(GTK_WINDOW(w->widget));
    else
      gtk_window_unfullscreen(GTK_WINDOW(w->widget));
    return {};
  }
  std::expected<void, std::string> toggle_maximize(std::string_view window) override {
    TRY_WINDOW(w, window);
    GtkWindow* gtk_window = GTK_WINDOW(w->widget);
    if (gtk_window_is_maximized(gtk_window))
      gtk_window_unmaximize(gtk_window);
    else
      gtk_window_maximize(gtk_window);
    return {};
  }
  std::expected<void, std::string> resize(std::string_view window, int width, int height) override {
    TRY_WINDOW(w, window);
    gtk_window_resize(GTK_WINDOW(w->widget), width, height);
    return {};
  }
  std::expected<void, std::string> set_zoom(std::string_view webview, double zoom) override {
    TRY_VIEW(view, webview);
    webkit_web_view_set_zoom_level(view->web_view, zoom);
    return {};
  }
  void file_dialog(std::string_view window, FileDialogRequest request,
                   std::function<void(FileDialogResult)> done) override {
    TaskQueue::push(impl_.queue, [&impl = impl_, label = std::string(window), request = std::move(request),
                                  done = std::move(done)]() mutable {
      GtkShell::Impl::Window* w = impl.find_window(label);
      if (w == nullptr || w->widget == nullptr) return done(std::unexpected(std::string("window not found")));
      show_file_dialog(GTK_WINDOW(w->widget), request, std::move(done));
    });
  }

 private:
  // Runs `fn` on the main loop and waits for its answer; on the main thread
  // it runs at once. A loop that ended before running it answers as if no
  // window were there.
  template <class F>
  auto on_main_wait(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main()) return fn();
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> got = done->get_future();
    TaskQueue::push(impl_.queue, [done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
    try {
      return got.get();
    } catch (const std::future_error&) {
      if constexpr (std::is_same_v<R, std::vector<std::string>> || std::is_same_v<R, std::vector<WebviewPlace>> ||
                    std::is_same_v<R, std::optional<MonitorArea>>)
        return R{};
      else
        return std::unexpected(std::string("window not found"));
    }
  }

  // Patterns match case-insensitively so "JPG" files show under "jpg".
  static std::string extension_pattern(const std::string& ext) {
    if (ext == "*") return "*";
    std::string pattern = "*.";
    for (char c : ext) {
      if (g_ascii_isalpha(c)) {
        pattern += '[';
        pattern += g_ascii_tolower(c);
        pattern += g_ascii_toupper(c);
        pattern += ']';
      } else {
        pattern += c;
      }
    }
    return pattern;
  }

  static void show_file_dialog(GtkWindow* parent, const FileDialogRequest& r,
                               std::function<void(FileDialogResult)> done) {
    const bool directory = !r.save && r.directory;
    const bool multiple = !r.save && r.multiple;
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        r.title.c_str(), parent,
        r.save ? GTK_FILE_CHOOSER_ACTION_SAVE
               : (directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN),
        nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!r.default_path.empty()) {
      if (r.save && !g_file_test(r.default_path.c_str(), G_FILE_TEST_IS_DIR)) {
        gchar* dir = g_path_get_dirname(r.default_path.c_str());
        gchar* base = g_path_get_basename(r.default_path.c_str());
        gtk_file_chooser_set_current_folder(chooser, dir);
        gtk_file_chooser_set_current_name(chooser, base);
        g_free(dir);
        g_free(base);
      } else {
        gtk_file_chooser_set_current_folder(chooser, r.default_path.c_str());
      }
    } else {
      // GTK would open on "Recent", where no folder can be chosen. GLib reads
      // XDG_PICTURES_DIR as the known folders do.
      const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
      gchar* fallback = pictures == nullptr ? g_build_filename(g_get_home_dir(), "Pictures", nullptr) : nullptr;
      const char* start = pictures != nullptr ? pictures : fallback;
      if (g_file_test(start, G_FILE_TEST_IS_DIR)) gtk_file_chooser_set_current_folder(chooser, start);
      g_free(fallback);
    }
    using Done = std::function<void(FileDialogResult)>;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
                       std::unique_ptr<Done> reply(static_cast<Done*>(data));
                       std::optional<std::vector<std::string>> chosen;
                       if (response == GTK_RESPONSE_ACCEPT) {
                         chosen.emplace();
                         GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
                         for (GSList* f = files; f != nullptr; f = f->next)
                           chosen->push_back(static_cast<const char*>(f->data));
                         g_slist_free_full(files, g_free);
                       }
                       g_object_unref(native);
                       (*reply)(std::move(chosen));
                     }),
                     new Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  bool on_main() const { return impl_.on_main_thread(); }

  std::expected<void, std::string> can_add(const ViewSpec& spec) {
    if (!on_main()) return std::unexpected(std::string("not on the main thread"));
    if (impl_.find(spec.label) != nullptr || impl_.find_window(spec.label) != nullptr)
      return std::unexpected("a view labelled " + spec.label + " is already open");
    return GtkShell::Impl::check_spec(spec);
  }

  // GDK already answers in logical pixels (physical divided by the scale).
  static std::optional<MonitorArea> area_of(GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle bounds{}, work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    const auto rect = [](const GdkRectangle& r) {
      return ScreenRect{double(r.x), double(r.y), double(r.width), double(r.height)};
    };
    return MonitorArea{rect(bounds), rect(work)};
  }

  GtkShell::Impl& impl_;
};

}  // namespace

std::shared_ptr<WindowControl> GtkShell::window_control() { return std::make_shared<GtkWindowControl>(*impl_); }

std::expected<void, std::string> GtkShell::open_window(const WindowSpec& spec, std::function<void()> on_destroyed) {
  if (!impl_->on_main_thread()) {
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    post([this, spec, on_destroyed = std::move(on_destroyed), done]() mutable {
      done->set_value(open_window(spec, std::move(on_destroyed)));
    });
    return answer.get();
  }
  if (impl_->find_window(spec.label) != nullptr || impl_->find(spec.label) != nullptr)
    return std::unexpected("a window labelled " + spec.label + " is already open");
  auto& window = impl_->add_window(spec.label);
  window.on_destroyed = std::move(on_destroyed);
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  apply_window_spec(window.widget, ViewWindowSpec{spec.label, spec.title, spec.width, spec.height, spec.min_width,
                                                  spec.min_height, spec.resizable, spec.keep_above, spec.x, spec.y});
  gtk_window_set_decorated(gtk_window, spec.decorated ? TRUE : FALSE);
  if (spec.skip_taskbar) {
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  }
  if (spec.all_workspaces) gtk_window_stick(gtk_window);
  if (spec.transparent) {
    // Without an alpha visual (no compositor) the window stays opaque; the page still works.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window.widget)))
      gtk_widget_set_visual(window.widget, rgba);
    gtk_widget_set_app_paintable(window.widget, TRUE);
  }
  auto& view = impl_->add_view(spec.label, spec.label);
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view.web_view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window.widget), GTK_WIDGET(view.web_view));
  gtk_widget_show_all(window.widget);
  gtk_window_present(gtk_window);
  gtk_widget_grab_focus(GTK_WIDGET(view.web_view));
  const std::string uri = std::string("app://localhost/") + spec.page;
  webkit_web_view_load_uri(view.web_view, uri.c_str());
  return {};
}

}  // namespace marlun::platform::shell
