/*
 * Builds the GTK and WebKit shell and drives its main loop. create() makes the web context and its
 * schemes, start() begins the main page and runs the set-up, and run() shows the window and turns
 * the loop until an exit code is set. These steps share Impl, whose raw address is handed to GLib
 * and WebKit callbacks, so the destructor disconnects signal handlers before Impl goes. Message
 * boxes and events for pages pass through the task queue behind post().
 */
#include "platform/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/base/diag.hpp"
#include "platform/os/startup_trace.hpp"
#include "platform/shell/compositing.hpp"
#include "platform/shell/gtk_shell_internal.hpp"
#include "platform/shell/media_relay.hpp"
#include "platform/shell/web_memory.hpp"

namespace marlun::platform::shell {

namespace {

constexpr const char* kStartUri = "app://localhost/index.html";
// Commands are POSTed to ipc://localhost/<name>: another origin than the
// pages', so WebKit sends every call with an Origin header, which a frame
// cannot forge; calls to the pages' own origin go without one.
constexpr const char* kCommandScheme = "ipc";

// The simple answer of the asset map, for shells built without a handler.
AppOriginHandler asset_map_handler(std::map<std::string, Asset> assets, std::string policy) {
  // The handler owns the assets and the policy, so it outlives the call that made it. Only the
  // path is looked up: "/a.js?v=2#top" finds "/a.js", and a target of just "?x" leaves an empty
  // path and gets the index page.
  return [assets = std::move(assets), policy = std::move(policy)](const AppRequest& request) {
    std::string path = request.target.substr(0, request.target.find_first_of("?#"));
    if (path.empty() || path == "/") path = "/index.html";
    SchemeResponse response;
    auto it = assets.find(path);
    const std::string type = it != assets.end() ? it->second.content_type : "text/plain; charset=utf-8";
    response.status = it != assets.end() ? 200 : 404;
    response.body = it != assets.end() ? it->second.body : "not found";
    response.headers.emplace_back("Content-Type", type);
    // Sent with the 404 answer too, so a missing page is under the same policy as a found one.
    if (!policy.empty()) response.headers.emplace_back("Content-Security-Policy", policy);
    return response;
  };
}

}  // namespace

void GtkShell::Impl::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->options.application_name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(self->options.version[0]),
                                      static_cast<guint64>(self->options.version[1]),
                                      static_cast<guint64>(self->options.version[2]));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Connected per session, since the request for a web view comes from the session and not from
  // the context.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&Impl::on_create_web_view), self);
}

// The driver gets the main window's web view, so tests see the real page.
WebKitWebView* GtkShell::Impl::on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<Impl*>(data);
  // The driver may ask before run() has shown the window. Showing and loading happen once, so the
  // later call from run() does nothing more.
  self->shell->show_and_load();
  View* view = self->find(kMainLabel);
  return view != nullptr ? view->web_view : nullptr;
}

// Before any window exists, so every window, the main one first, gets it.
void GtkShell::Impl::load_window_icon() {
  GList* pictures = nullptr;
  std::string failure;
  // Each image is tried by itself: a broken one is passed over, the others still serve, and only
  // the first failure is reported.
  for (const std::string& png : options.window_icon_pngs) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (loader != nullptr) {
      const bool wrote =
          gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), &error);
      // Closed either way; its own complaint after a failed write adds nothing.
      const bool closed = gdk_pixbuf_loader_close(loader, wrote ? &error : nullptr);
      GdkPixbuf* picture = wrote && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
      // The loader owns its picture and is released next, so the list takes a reference of its
      // own. Those references are dropped after GTK has taken the list.
      if (picture != nullptr) pictures = g_list_append(pictures, g_object_ref(picture));
      g_object_unref(loader);
      // Covers data that was written and closed without an error and still gave no picture, which
      // would otherwise go unreported.
      if (picture == nullptr && error == nullptr && failure.empty()) failure = "the image holds no picture";
    }
    if (error != nullptr && failure.empty()) failure = error->message;
    g_clear_error(&error);
  }
  if (!failure.empty())
    diag::warn("failed to load the default window icon from the application icon resource: " + failure);
  if (pictures != nullptr) {
    gtk_window_set_default_icon_list(pictures);
    window_icon = true;
  }
  g_list_free_full(pictures, g_object_unref);
  // The tray's name lookup sees the program's own theme folder, installed or
  // in the build tree.
  if (!options.icon_theme_dir.empty())
    gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), options.icon_theme_dir.c_str());
}

std::expected<std::unique_ptr<GtkShell>, std::string> GtkShell::create(int& argc, char**& argv,
                                                                       GtkShellOptions options) {
  // Read before GTK's start, which receives argc and argv by address and may take out arguments it
  // knows. Index 0 is the program's name.
  for (int i = 1; i < argc; ++i)
    if (argv[i] != nullptr && std::string_view(argv[i]) == "--automation") options.automation = true;
  platform::startup_mark("gtk init");
  if (!gtk_init_check(&argc, &argv)) return std::unexpected("cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
  platform::startup_mark("gtk init done");
  // On the heap from the start: the callbacks below keep this address, and it stays the same when
  // the unique_ptr moves into the shell.
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->load_window_icon();
  // Only without a handler of the caller's are the assets and the policy used; the assets are
  // moved out of the options here.
  if (!impl->options.app_origin)
    impl->options.app_origin =
        asset_map_handler(std::move(impl->options.assets), impl->options.content_security_policy);
  impl->compositing = choose_compositing(probe_gl_machine());
  diag::notice("[shell]", "web views: " + impl->compositing.reason);
  platform::startup_mark("web context");
  impl->context = new_application_context(kWebMemoryBounds);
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
  // The relay answers through whatever handler the media scheme has then,
  // on the main loop as the scheme itself does.
  if (impl->options.workers != nullptr) {
    MediaRelayOptions relay;
    // Looks the media scheme up for each request, because register_scheme() can be called only
    // after create() has returned. Until then the relay answers 404.
    relay.handler = [owner = impl.get()](std::string_view label, SchemeRequest request, SchemeResponder responder) {
      for (const auto& slot : owner->schemes) {
        if (slot->scheme != "media" || !slot->handler) continue;
        // A copy, so that replacing the slot's handler during the call doesn't destroy the
        // function that is running.
        const SchemeHandler handler = slot->handler;
        return handler(label, std::move(request), std::move(responder));
      }
      responder.answer({404, {{"content-type", "text/plain; charset=utf-8"}}, "not found"});
    };
    // Captures the queue and not Impl, so that handing over a task doesn't go through the shell.
    relay.on_main = [queue = impl->queue](std::function<void()> task) { TaskQueue::push(queue, std::move(task)); };
    auto listening = impl->relay->start(std::move(relay), *impl->options.workers);
    platform::startup_mark("relay started");
    if (!listening) diag::warn("[shell]", listening.error() + "; players fall back to the media scheme");
  }
  if (impl->options.outside_address_allowed) impl->route_through_tunnel();
  if (impl->options.automation) {
    webkit_web_context_set_automation_allowed(impl->context, TRUE);
    g_signal_connect(impl->context, "automation-started", G_CALLBACK(&Impl::on_automation_started), impl.get());
  }
  auto shell = std::unique_ptr<GtkShell>(new GtkShell(std::move(impl)));
  // The automation callback reaches the public methods through this pointer, which can be set only
  // once the shell exists.
  shell->impl_->shell = shell.get();
  return shell;
}

GtkShell::GtkShell(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The order matters: the doors and the queue close first, then handlers are disconnected, then
// widgets are destroyed, and the views' content and the contexts are released last. Destroying a
// widget emits signals, which would otherwise call into state that is being taken down.
GtkShell::~GtkShell() {
  impl_->close_doors();
  std::deque<Task> dropped;
  {
    std::lock_guard lock(impl_->queue->mutex);
    impl_->queue->closed = true;
    // Tasks are swapped out under the lock and destroyed after it. Destroying what a task captured
    // can run other code, and if that posted again it would wait for a mutex this thread already
    // holds.
    dropped.swap(impl_->queue->tasks);
  }
  dropped.clear();
  g_signal_handlers_disconnect_by_data(impl_->context, impl_.get());
  for (WebKitWebContext* other : {impl_->site_context, impl_->ephemeral_context})
    if (other != nullptr) g_signal_handlers_disconnect_by_data(other, impl_.get());
  for (auto& v : impl_->views) {
    // Disconnecting goes by the data pointer, so the view and each of its handler records need a
    // pass of their own.
    g_signal_handlers_disconnect_by_data(v->content, v.get());
    for (auto& h : v->handlers) g_signal_handlers_disconnect_by_data(v->content, h.get());
    if (v->web_view != nullptr) g_signal_handlers_disconnect_by_data(v->web_view, v.get());
  }
  // Their handlers find the map empty.
  for (auto& [slot, dialog] : std::exchange(impl_->slotted_boxes, {})) gtk_widget_destroy(dialog);
  for (auto& w : impl_->windows) {
    if (w->widget == nullptr) continue;
    g_signal_handlers_disconnect_by_data(w->widget, w.get());
    gtk_widget_destroy(w->widget);
  }
  // The shell's own reference has kept each content widget valid through the destruction of its
  // window; it is given up only now.
  for (auto& v : impl_->views) g_object_unref(v->content);
  g_object_unref(impl_->context);
  if (impl_->site_context != nullptr) g_object_unref(impl_->site_context);
  if (impl_->ephemeral_context != nullptr) g_object_unref(impl_->ephemeral_context);
}

void GtkShell::set_command_handler(CommandHandler handler) { impl_->handler = std::move(handler); }

void GtkShell::set_link_handler(LinkHandler handler) { impl_->link_handler = std::move(handler); }

void GtkShell::set_drag_handler(DragHandler handler) { impl_->drag_handler = std::move(handler); }

void GtkShell::register_scheme(const std::string& scheme, SchemeHandler handler, SchemeAccess access) {
  // A known scheme gets its new handler and access in place, because WebKit takes a scheme once
  // per context. The registered callback reads the slot on each request, so the change applies
  // from the next one.
  for (auto& slot : impl_->schemes) {
    if (slot->scheme == scheme) {
      slot->handler = std::move(handler);
      slot->access = access;
      return;
    }
  }
  // Both were registered in create() and have no slot, so the search above can't find them.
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

// The flag is set before the set-up runs, so a second call throws even when the first one failed.
// A failed set-up leaves the main window in place, and an empty one counts as success.
std::expected<void, std::string> GtkShell::start(const SetupFn& setup) {
  if (impl_->started) throw std::logic_error("the shell's set-up runs once");
  impl_->started = true;
  begin_main_page();
  if (!setup) return {};
  return setup(*this);
}

void GtkShell::begin_main_page() {
  // Lets a caller begin the page ahead of start(), which then finds the window and goes on to the
  // set-up.
  if (impl_->find_window(kMainLabel) != nullptr) return;
  platform::startup_mark("main page begun");
  auto& window = impl_->add_window(kMainLabel);
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  gtk_window_set_title(gtk_window, impl_->options.title.c_str());
  gtk_window_set_default_size(gtk_window, impl_->options.width, impl_->options.height);
  // One limit is enough: a minimum of 400 by 0 bounds the width and leaves the height free.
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
  // The flag is set only when the main view exists, so a call that comes too early doesn't use up
  // the single load.
  if (impl_->loading) return;
  if (auto* view = impl_->find(kMainLabel)) {
    impl_->loading = true;
    webkit_web_view_load_uri(view->web_view, kStartUri);
    platform::startup_mark("load_uri");
  }
}

void GtkShell::show_and_load() {
  // Marked as shown only once the window is found, so a call without a main window can be repeated
  // later.
  if (impl_->shown) return;
  Impl::Window* window = impl_->find_window(kMainLabel);
  if (window == nullptr) return;
  impl_->shown = true;
  platform::startup_mark("show");
  gtk_widget_show_all(window->widget);
  platform::startup_mark("shown");
  load_main_page();
}

// Blocks until exit() has stored a code, and returns that code. Exit is reported in two stages,
// each followed by a drain, so what the first stage queues can go out before the second.
int GtkShell::run() {
  show_and_load();
  while (!impl_->exit_status()) g_main_context_iteration(nullptr, TRUE);
  // What the handlers queue (scripts to pages) gets a few turns to go out.
  const auto drain = [] {
    // These turns don't block, and the count is bounded so that a source that is always ready
    // can't hold up the exit.
    for (int i = 0; i < 200 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
  };
  report_run_event(RunEvent::ExitRequested);
  drain();
  report_run_event(RunEvent::Exit);
  drain();
  // The doors' threads are the program's, which joins them as the
  // application ends: nothing comes through them once the loop is over.
  impl_->close_doors();
  return *impl_->exit_status();
}

// Turns the loop until done() holds, the time is up or an exit code is set. done() is asked again
// after each turn, not at fixed intervals.
bool GtkShell::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  show_and_load();
  bool timed_out = false;
  // The timer also wakes the loop, which would otherwise sleep past the limit when nothing else
  // happens. It writes to a local variable, so it must not outlive this call.
  const guint timer = g_timeout_add(
      static_cast<guint>(timeout.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!done() && !timed_out && !impl_->exit_status()) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself, and removing it again would make GLib complain.
  if (!timed_out) g_source_remove(timer);
  // Asked once more, so a condition met in the very turn that ran out of time still counts.
  return done();
}

void GtkShell::evaluate(std::string_view label, std::string body, ScriptDone done) {
  Impl::View* view = impl_->find(label);
  if (view == nullptr) {
    // The failure is posted, not reported on the spot, so the caller doesn't get its answer from
    // inside its own call.
    post([done = std::move(done), label = std::string(label)] { done(std::unexpected("no web view " + label)); });
    return;
  }
  // The text runs as the body of an async function: it hands back a value with return and may use
  // await. The result reaches done as JSON text.
  webkit_web_view_call_async_javascript_function(
      view->web_view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Owns the heap copy made for this call, so each way out of the callback frees it.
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
        // A value with no JSON form, such as undefined, is reported as "null".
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

namespace {
// Forgets a slotted box once it is gone, however it went.
struct BoxSlot {
  std::map<std::string, GtkWidget*, std::less<>>* boxes;
  std::string slot;
};
// The slot is cleared only if it still holds this very box, so the end of an old box can't forget
// a newer one under the same name.
void forget_box(GtkWidget* dialog, gpointer data) {
  auto* b = static_cast<BoxSlot*>(data);
  auto it = b->boxes->find(b->slot);
  if (it != b->boxes->end() && it->second == dialog) b->boxes->erase(it);
}
// Runs when the signal connection goes, so the record is freed with the dialog whether or not the
// handler was called.
void free_box_slot(gpointer data, GClosure*) { delete static_cast<BoxSlot*>(data); }
}  // namespace

void GtkShell::show_message(MessageBox box) {
  post([this, box = std::move(box)] {
    // A box without a slot is never looked up or stored, so each such message opens a box of its
    // own.
    if (auto open = impl_->slotted_boxes.find(box.slot); !box.slot.empty() && open != impl_->slotted_boxes.end()) {
      // In place: a box that moves or comes forward again for each change
      // pulls the user away from what they were doing.
      gtk_window_set_title(GTK_WINDOW(open->second), box.title.c_str());
      // Only the title and the text change; the kind the box was opened with stays.
      g_object_set(open->second, "text", box.text.c_str(), nullptr);
      return;
    }
    const GtkMessageType type = box.kind == MessageBox::Kind::Error     ? GTK_MESSAGE_ERROR
                                : box.kind == MessageBox::Kind::Warning ? GTK_MESSAGE_WARNING
                                                                        : GTK_MESSAGE_INFO;
    Impl::Window* main = impl_->find_window(kMainLabel);
    // The text is passed as an argument to "%s", so a percent sign in a message is shown and not
    // read as a format.
    GtkWidget* dialog =
        gtk_message_dialog_new(main != nullptr ? GTK_WINDOW(main->widget) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                               type, GTK_BUTTONS_NONE, "%s", box.text.c_str());
    // One OK button, its label the same in either language of the windows
    // (GTK's own would follow the process's locale instead).
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_title(GTK_WINDOW(dialog), box.title.c_str());
    // Any response, from the button or from closing the box, destroys it. For a slotted box that
    // in turn empties the slot through forget_box().
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    if (!box.slot.empty()) {
      impl_->slotted_boxes[box.slot] = dialog;
      g_signal_connect_data(dialog, "destroy", G_CALLBACK(forget_box), new BoxSlot{&impl_->slotted_boxes, box.slot},
                            free_box_slot, GConnectFlags{});
    }
    // Raised and given the focus: a box shown behind other windows goes unread.
    gtk_window_present(GTK_WINDOW(dialog));
  });
}

// Changes an open box and never opens one, so progress reported after the user has closed the box
// doesn't bring it back.
void GtkShell::update_message(MessageBox box) {
  post([this, box = std::move(box)] {
    auto open = impl_->slotted_boxes.find(box.slot);
    if (box.slot.empty() || open == impl_->slotted_boxes.end()) return;
    gtk_window_set_title(GTK_WINDOW(open->second), box.title.c_str());
    g_object_set(open->second, "text", box.text.c_str(), nullptr);
  });
}

// Read back from the widgets themselves, in order of slot name. The kind isn't recorded with the
// slot, so Info stands for each of them.
std::vector<MessageBox> GtkShell::slotted_messages() const {
  std::vector<MessageBox> out;
  for (const auto& [slot, dialog] : impl_->slotted_boxes) {
    // The property comes as a copy that is freed below, while the title belongs to the window and
    // is only borrowed.
    gchar* text = nullptr;
    g_object_get(dialog, "text", &text, nullptr);
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    out.push_back(MessageBox{title != nullptr ? title : "", MessageBox::Kind::Info, text != nullptr ? text : "", slot});
    g_free(text);
  }
  return out;
}

namespace {
void collect_button_labels(GtkWidget* widget, gpointer data) {
  auto* out = static_cast<std::vector<std::string>*>(data);
  // A button is a container too, so it is tested first; otherwise the walk would go into it and
  // miss its label. Other containers are searched to the bottom, their internal children included.
  if (GTK_IS_BUTTON(widget)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(widget));
    out->emplace_back(label != nullptr ? label : "");
  } else if (GTK_IS_CONTAINER(widget)) {
    gtk_container_forall(GTK_CONTAINER(widget), collect_button_labels, data);
  }
}
}  // namespace

std::vector<std::string> GtkShell::slotted_message_buttons(std::string_view slot) const {
  std::vector<std::string> out;
  if (auto open = impl_->slotted_boxes.find(slot); open != impl_->slotted_boxes.end())
    gtk_container_forall(GTK_CONTAINER(open->second), collect_button_labels, &out);
  return out;
}

void GtkShell::close_message(std::string slot) {
  post([this, slot = std::move(slot)] {
    auto open = impl_->slotted_boxes.find(slot);
    // Destroying the box runs forget_box(), which erases this entry, so the iterator must not be
    // used afterwards.
    if (open != impl_->slotted_boxes.end()) gtk_widget_destroy(open->second);
  });
}

// The first code wins: exit(1) followed by exit(0) ends with 1. The lock guards the code against
// calls from other threads.
void GtkShell::exit(int code) {
  {
    std::lock_guard lock(impl_->exit_mutex);
    if (!impl_->exit_code) impl_->exit_code = code;
  }
  // run() may be asleep in a blocking turn of the loop; without this it would notice the code only
  // at the next event.
  g_main_context_wakeup(nullptr);
}

std::vector<std::string> GtkShell::window_labels() const {
  std::vector<std::string> out;
  // An entry can remain in the list with no widget, and such a window isn't reported.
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
  // Checked before posting, so the caller learns of bad text at once; GVariant strings must be
  // UTF-8.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) ||
      !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr))
    return std::unexpected("event text is not valid UTF-8");
  // Both texts are copied because the task runs after the caller's views may have ended. An empty
  // payload becomes "null", so that pages get valid JSON.
  post([this, name = std::string(name), payload = std::string(payload_json.empty() ? "null" : payload_json)] {
    for (auto& v : impl_->views) {
      if (v->web_view == nullptr) continue;
      // Only pages allowed to listen hear the back end.
      if (impl_->options.command_check && !impl_->options.command_check("plugin:event|listen", impl_->site_of(*v)))
        continue;
      // Name and payload travel as arguments and aren't pasted into the script, so quotes or line
      // breaks in them can't alter it.
      GVariantBuilder args;
      g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
      g_variant_builder_add(&args, "{sv}", "name", g_variant_new_string(name.c_str()));
      g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload.c_str()));
      // No callback is given: the event is sent without waiting, and a page whose script fails
      // doesn't keep the others from getting it.
      webkit_web_view_call_async_javascript_function(v->web_view, kEmitBody, -1, g_variant_builder_end(&args), nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
    }
  });
  return {};
}

}  // namespace marlun::platform::shell
