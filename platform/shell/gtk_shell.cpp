#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace marlun::platform::shell {

namespace {

constexpr const char* kHandlerName = "marlun";
constexpr const char* kMainLabel = "main";
constexpr const char* kStartUri = "app://localhost/index.html";

// Installed before the page's own scripts. The handler is captured at once so
// the page cannot swap it; replies arrive as {"ok":...} or {"err":...} text.
constexpr const char* kBridgeScript = R"JS((() => {
  const channel = window.webkit.messageHandlers.marlun;
  const listeners = new Map();
  const bridge = {
    invoke(name, args) {
      return channel.postMessage({ cmd: String(name), args: args === undefined ? {} : args })
        .then((text) => {
          const r = JSON.parse(text);
          if (Object.prototype.hasOwnProperty.call(r, 'err')) throw r.err;
          return r.ok;
        });
    },
    listen(name, fn) {
      if (!listeners.has(name)) listeners.set(name, new Set());
      listeners.get(name).add(fn);
      return () => { const set = listeners.get(name); if (set) set.delete(fn); };
    },
    __emit(name, payload) {
      for (const fn of [...(listeners.get(name) || [])]) {
        try { fn({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__MARLUN__', { value: Object.freeze(bridge), writable: false, configurable: false });
})();)JS";

constexpr const char* kEmitBody =
    "const b = window.__MARLUN__; if (b) b.__emit(name, JSON.parse(payload));";

// The tasks of post(), run from one idle source at a time; closed when the
// shell goes, after which tasks are dropped unrun.
struct TaskQueue {
  std::mutex mutex;
  std::deque<Task> tasks;
  bool scheduled = false;
  bool closed = false;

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
    if (schedule)
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, &TaskQueue::drain, new std::shared_ptr<TaskQueue>(queue),
                      [](gpointer p) { delete static_cast<std::shared_ptr<TaskQueue>*>(p); });
  }
};

bool is_app_origin(const char* uri) {
  if (uri == nullptr) return false;
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (parsed == nullptr) return false;
  const char* host = g_uri_get_host(parsed);
  const bool ok = g_strcmp0(g_uri_get_scheme(parsed), "app") == 0 && g_strcmp0(host, "localhost") == 0 &&
                  g_uri_get_port(parsed) == -1;
  g_uri_unref(parsed);
  return ok;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Made once and kept: tearing down a JavaScript VM per reply is wasted work.
JSCContext* reply_context() {
  static JSCContext* context = jsc_context_new();
  return context;
}

}  // namespace

struct CommandReply::State {
  std::shared_ptr<TaskQueue> queue;
  WebKitScriptMessageReply* reply = nullptr;
  std::atomic<bool> answered = false;

  ~State() {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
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
  // The reply object is touched, and released, only on the main loop.
  auto state = state_;
  auto queue = state->queue;
  TaskQueue::push(queue, [state = std::move(state), text = std::move(text)]() mutable {
    JSCValue* value = jsc_value_new_string(reply_context(), text.c_str());
    webkit_script_message_reply_return_value(state->reply, value);
    g_object_unref(value);
  });
}

struct GtkShell::Impl {
  struct View {
    Impl* owner = nullptr;
    std::string label;
    WebKitWebView* web_view = nullptr;
    WebKitUserContentManager* content = nullptr;
    bool loaded = false;
  };

  GtkShellOptions options;
  std::shared_ptr<TaskQueue> queue = std::make_shared<TaskQueue>();
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  std::vector<std::unique_ptr<View>> views;
  CommandHandler handler;
  bool started = false;
  bool shown = false;
  std::mutex exit_mutex;
  std::optional<int> exit_code;

  std::optional<int> exit_status() {
    std::lock_guard lock(exit_mutex);
    return exit_code;
  }

  View* find(std::string_view label) {
    for (auto& v : views)
      if (v->label == label && v->web_view != nullptr) return v.get();
    return nullptr;
  }

  void serve_app(WebKitURISchemeRequest* request) {
    std::string path = webkit_uri_scheme_request_get_path(request);
    if (path.empty() || path == "/") path = "/index.html";
    const Asset* asset = nullptr;
    if (is_app_origin(webkit_uri_scheme_request_get_uri(request))) {
      auto it = options.assets.find(path);
      if (it != options.assets.end()) asset = &it->second;
    }
    static const Asset missing{"text/plain; charset=utf-8", "not found"};
    const Asset& served = asset != nullptr ? *asset : missing;

    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(served.body.size()));
    webkit_uri_scheme_response_set_status(response, asset != nullptr ? 200 : 404, nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // fetch() sees only these headers, so the type goes here as well.
    soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (!options.content_security_policy.empty())
      soup_message_headers_append(headers, "Content-Security-Policy", options.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* view = static_cast<View*>(data);
    view->owner->receive(*view, value, reply);
    return TRUE;
  }

  void receive(View& view, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto state = std::make_shared<CommandReply::State>();
    state->queue = queue;
    state->reply = webkit_script_message_reply_ref(reply);
    CommandReply answer(state);

    // Only the application's own pages may call the back end.
    if (view.web_view == nullptr || !is_app_origin(webkit_web_view_get_uri(view.web_view))) {
      answer.answer(false, quoted("command channel closed to this page"));
      return;
    }
    std::string name;
    std::string args = "{}";
    bool well_formed = jsc_value_is_object(value);
    if (well_formed) {
      JSCValue* cmd = jsc_value_object_get_property(value, "cmd");
      well_formed = jsc_value_is_string(cmd);
      if (well_formed) {
        char* text = jsc_value_to_string(cmd);
        name = text;
        g_free(text);
      }
      g_object_unref(cmd);
    }
    if (well_formed) {
      JSCValue* arg = jsc_value_object_get_property(value, "args");
      if (!jsc_value_is_undefined(arg) && !jsc_value_is_null(arg)) {
        well_formed = jsc_value_is_object(arg) && !jsc_value_is_array(arg);
        char* json = well_formed ? jsc_value_to_json(arg, 0) : nullptr;
        if (json != nullptr) args = json;
        else well_formed = false;
        g_free(json);
      }
      g_object_unref(arg);
    }
    if (!well_formed) {
      answer.answer(false, quoted("malformed command call"));
      return;
    }
    if (!handler) {
      answer.answer(false, quoted("command channel not ready"));
      return;
    }
    try {
      handler(CommandCall{std::move(name), std::move(args), view.label, std::move(answer)});
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[shell] command handler failed: %s\n", e.what());
    }
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* view = static_cast<View*>(data);
    if (event == WEBKIT_LOAD_STARTED) view->loaded = false;
    if (event == WEBKIT_LOAD_FINISHED) view->loaded = true;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    for (auto& v : self->views) v->web_view = nullptr;
    std::lock_guard lock(self->exit_mutex);
    if (!self->exit_code) self->exit_code = 0;
  }

  View& add_view(std::string label) {
    auto view = std::make_unique<View>();
    view->owner = this;
    view->label = std::move(label);
    // One content manager per web view: the message signal names no view.
    view->content = webkit_user_content_manager_new();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, script);
    webkit_user_script_unref(script);
    g_signal_connect(view->content, "script-message-with-reply-received::marlun", G_CALLBACK(&Impl::on_message),
                     view.get());
    webkit_user_content_manager_register_script_message_handler_with_reply(view->content, kHandlerName, nullptr);
    view->web_view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", view->content, nullptr));
    g_signal_connect(view->web_view, "load-changed", G_CALLBACK(&Impl::on_load_changed), view.get());
    views.push_back(std::move(view));
    return *views.back();
  }
};

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(int& argc, char**& argv,
                                                                       GtkShellOptions options) {
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(
      impl->context, "app",
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->serve_app(request); },
      impl.get(), nullptr);
  return std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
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
  for (auto& v : impl_->views) {
    g_signal_handlers_disconnect_by_data(v->content, v.get());
    if (v->web_view != nullptr) g_signal_handlers_disconnect_by_data(v->web_view, v.get());
  }
  if (impl_->window != nullptr) {
    g_signal_handlers_disconnect_by_data(impl_->window, impl_.get());
    gtk_widget_destroy(impl_->window);
  }
  for (auto& v : impl_->views) g_object_unref(v->content);
  g_object_unref(impl_->context);
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

std::expected<void, std::string> GtkShell::start(const SetupFn& setup) {
  if (impl_->started) throw std::logic_error("the shell's set-up runs once");
  impl_->started = true;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  impl_->window = window;
  gtk_window_set_title(GTK_WINDOW(window), impl_->options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), impl_->options.width, impl_->options.height);
  g_signal_connect(window, "destroy", G_CALLBACK(&Impl::on_destroy), impl_.get());
  auto& view = impl_->add_view(kMainLabel);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view.web_view));
  if (!setup) return {};
  return setup(*this);
}

void GtkShell::show_and_load() {
  if (impl_->shown || impl_->window == nullptr) return;
  impl_->shown = true;
  gtk_widget_show_all(impl_->window);
  if (auto* view = impl_->find(kMainLabel)) webkit_web_view_load_uri(view->web_view, kStartUri);
}

int GtkShell::run() {
  show_and_load();
  while (!impl_->exit_status()) g_main_context_iteration(nullptr, TRUE);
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
    GtkWidget* dialog =
        gtk_message_dialog_new(impl_->window != nullptr ? GTK_WINDOW(impl_->window) : nullptr,
                               GTK_DIALOG_DESTROY_WITH_PARENT, type, GTK_BUTTONS_CLOSE, "%s", box.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(dialog);
  });
}

void GtkShell::exit(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  g_main_context_wakeup(nullptr);
}

std::expected<void, std::string> GtkShell::deliver_to_pages(std::string_view name, std::string_view payload_json) {
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return std::unexpected("event text is not valid UTF-8");
  post([this, name = std::string(name), payload = std::string(payload_json.empty() ? "null" : payload_json)] {
    for (auto& v : impl_->views) {
      if (v->web_view == nullptr) continue;
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      webkit_web_view_call_async_javascript_function(v->web_view, kEmitBody, -1, g_variant_builder_end(&args),
                                                     nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

}  // namespace marlun::platform::shell
