// The shell's windows and web views as the application's commands see them
// (WindowControl), and the windows it opens at run time.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/shell/gtk_shell_internal.hpp"
#include "platform/shell/navigation.hpp"
#include "platform/shell/views.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::platform::shell {

namespace {

// Everything a page's origin keeps that its own scripts can reach.
constexpr const char* kForgetOrigin =
    "localStorage.clear(); sessionStorage.clear();"
    "if (indexedDB.databases) for (const d of await indexedDB.databases())"
    "  await new Promise((ok) => { const q = indexedDB.deleteDatabase(d.name);"
    "    q.onsuccess = q.onerror = q.onblocked = ok; });"
    "if (self.caches) for (const k of await caches.keys()) await caches.delete(k);"
    "return true;";

// GTK is single-threaded: a call from another thread is refused, not run.
#define TRY_VIEW(name, label)                                                    \
  if (!on_main()) return std::unexpected(std::string("not on the main thread")); \
  GtkShell::Impl::View* name = impl_.find(label);                                \
  if (name == nullptr) return std::unexpected(std::string("window not found"))
// Expands to several statements, one of them a return. It therefore fits only in member functions
// whose result can hold a std::unexpected string, and cannot be the body of an if without braces.
// `name` is then a local variable of the caller.
#define TRY_WINDOW(name, label)                                                  \
  if (!on_main()) return std::unexpected(std::string("not on the main thread")); \
  GtkShell::Impl::Window* name = impl_.find_window(label);                       \
  if (name == nullptr) return std::unexpected(std::string("window not found"))

// Shared by all the ways of opening a window, and meant to run before the window is shown: the
// default size has no effect on one that is already on screen.
void apply_window_spec(GtkWidget* widget, const ViewWindowSpec& spec) {
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, spec.title.c_str());
  gtk_window_set_default_size(window, spec.width, spec.height);
  gtk_window_set_resizable(window, spec.resizable ? TRUE : FALSE);
  // One minimum is enough to set the hint. With neither, the window can shrink as far as its
  // contents allow.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.keep_above) gtk_window_set_keep_above(window, TRUE);
  // Both coordinates must be present; with just one, placement is left to the window manager.
  // Halves round away from zero, so 100.5 becomes 101.
  if (spec.x && spec.y)
    gtk_window_move(window, static_cast<int>(std::lround(*spec.x)), static_cast<int>(std::lround(*spec.y)));
}

// Start alignment together with margins turns the overlay's layout into absolute placement from
// the top left corner.
void place_child(GtkWidget* child, const ScreenRect& r) {
  gtk_widget_set_halign(child, GTK_ALIGN_START);
  gtk_widget_set_valign(child, GTK_ALIGN_START);
  gtk_widget_set_margin_start(child, static_cast<int>(std::lround(r.x)));
  gtk_widget_set_margin_top(child, static_cast<int>(std::lround(r.y)));
  // A negative size is raised to 0 first, because GTK reads -1 as "no request" and would give the
  // child its natural size. A width of -1.0 thus becomes 0 and not the natural width.
  gtk_widget_set_size_request(child, static_cast<int>(std::lround(std::max(r.width, 0.0))),
                              static_cast<int>(std::lround(std::max(r.height, 0.0))));
}

// The divider is set again only when the width has changed. A position the user dragged it to
// therefore lasts until the next width change, and the new allocation that set_position causes
// returns early instead of looping.
void on_split_allocated(GtkWidget* paned, GdkRectangle* area, gpointer data) {
  auto* window = static_cast<GtkShell::Impl::Window*>(data);
  if (area->width == window->split_for) return;
  // Remembered before the position is set, so that an allocation following from it already finds
  // the new width.
  window->split_for = area->width;
  gtk_paned_set_position(GTK_PANED(paned), split_view_widths(area->width, window->split).first);
}

// The methods come in two kinds. Those that open with TRY_VIEW, TRY_WINDOW or can_add refuse calls
// from other threads, while those wrapped in on_main_wait may be called from any thread and block
// until the main loop has answered. A new method has to take one of the two ways, since GTK and
// the lists of the Impl belong to the main thread.
class GtkWindowControl final : public WindowControl {
  // Sends a widget a made-up release of button 1 at the given root position. start_dragging uses
  // it once the window manager has taken over the pointer.
  static void release_button(GtkWidget* widget, GdkDevice* pointer, gint root_x, gint root_y) {
    GdkWindow* target = gtk_widget_get_window(widget);
    // Without a realized GDK window there is neither an origin to compute from nor a target for
    // the event.
    if (target == nullptr || !gtk_widget_get_realized(widget)) return;
    gint left = 0, top = 0;
    gdk_window_get_origin(target, &left, &top);
    GdkEvent* event = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free drops the event's reference to its window, so the event needs one of its own.
    event->button.window = GDK_WINDOW(g_object_ref(target));
    event->button.send_event = TRUE;
    event->button.time = GDK_CURRENT_TIME;
    // Event coordinates are relative to the window. With the pointer at 500,300 and the window's
    // origin at 120,80 the release lands at 380,220.
    event->button.x = root_x - left;
    event->button.y = root_y - top;
    event->button.x_root = root_x;
    event->button.y_root = root_y;
    // The state of a button event is the one just before it, so for a release the button still
    // counts as held.
    event->button.state = GDK_BUTTON1_MASK;
    event->button.button = 1;
    gdk_event_set_device(event, pointer);
    gtk_widget_event(widget, event);
    gdk_event_free(event);
  }

 public:
  explicit GtkWindowControl(GtkShell::Impl& impl) : impl_(impl) {}

  // From another thread this answers false even if the window exists, because the lists may be
  // read on the main thread only. The same goes for webview_exists, and webview_labels comes back
  // empty.
  bool window_exists(std::string_view window) override { return on_main() && impl_.find_window(window) != nullptr; }
  bool webview_exists(std::string_view webview) override { return on_main() && impl_.find(webview) != nullptr; }
  std::vector<std::string> webview_labels() override {
    std::vector<std::string> out;
    if (!on_main()) return out;
    // Closed views stay in the list with a null web view and are left out.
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
    // The script is handed over and not waited for. With no callback given, its result and any
    // error it throws are not reported, and the success returned means only that the view was
    // found.
    webkit_web_view_evaluate_javascript(view->web_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return {};
  }
  std::expected<void, std::string> emit_to(std::string_view webview, std::string_view event,
                                           std::string_view payload_json) override {
    // An empty payload is sent as null, so that the text is still valid JSON.
    return on_main_wait([this, label = std::string(webview), name = std::string(event),
                         payload = std::string(payload_json.empty() ? "null" : payload_json)] {
      return emit_on_main(label, name, payload);
    });
  }
  std::expected<void, std::string> emit_on_main(std::string_view webview, const std::string& name,
                                                const std::string& payload) {
    TRY_VIEW(view, webview);
    // Name and payload travel as arguments of the function and are not pasted into its source, so
    // quotes and line breaks in them need no escaping. The body of the script sees them under the
    // keys used here.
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
    // The copy supplies the terminating zero that a string_view does not promise. The load passes
    // through on_decide_policy like any other, so success here does not mean that the address was
    // allowed.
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
    // The lookup is written out because TRY_WINDOW returns an error, which an optional cannot
    // hold. A missing window gives an empty result.
    return on_main_wait([this, label]() -> std::optional<MonitorArea> {
      GtkShell::Impl::Window* w = impl_.find_window(label);
      if (w == nullptr || w->widget == nullptr) return std::nullopt;
      GdkWindow* gdk = gtk_widget_get_window(w->widget);
      // A window that was never realized has no GDK window and so no monitor yet.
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
      // The monitor may still be null when the display has none; area_of turns that into an empty
      // result.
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
  // The tray's panel draws its icon by name from a theme: none when no theme
  // folder holds the windows' icon.
  std::string default_icon_name() override {
    const std::string& name = impl_.options.icon_name;
    // The name is given out only if the windows' icon was loaded and the current theme knows it;
    // otherwise the caller gets an empty name.
    if (!impl_.window_icon || name.empty()) return {};
    if (!gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), name.c_str())) return {};
    return name;
  }
  std::string default_icon_theme_dir() override { return impl_.options.icon_theme_dir; }

  std::expected<void, std::string> open_view_window(const ViewSpec& spec, const ViewWindowSpec& window) override {
    // can_add comes before anything is created, so a refused spec leaves no empty window behind.
    if (auto ok = can_add(spec); !ok) return ok;
    // A window without a label takes the view's. can_add has compared the view's label with both
    // lists, but a separate window label still needs its own check.
    const std::string label = window.label.empty() ? spec.label : window.label;
    if (impl_.find_window(label) != nullptr) return std::unexpected("a window labelled " + label + " is already open");
    auto& w = impl_.add_window(label);
    apply_window_spec(w.widget, window);
    auto& v = impl_.add_spec_view(spec, label);
    gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(v.web_view));
    // The view is shown on its own even if the window stays hidden; a later show() acts on the
    // window alone, and the view would otherwise remain invisible in it.
    gtk_widget_show(GTK_WIDGET(v.web_view));
    // A hidden window's page loads and runs all the same; show() brings it up.
    if (spec.visible) gtk_widget_show_all(w.widget);
    // Loading comes last, when the hooks, scripts and policy handler are in place and the view
    // sits in its window.
    webkit_web_view_load_uri(v.web_view, spec.url.c_str());
    return {};
  }
  std::expected<void, std::string> open_split_window(const ViewWindowSpec& window, const ViewSpec& left,
                                                     const ViewSpec& right, SplitWidthFn left_width) override {
    if (auto ok = can_add(left); !ok) return ok;
    if (auto ok = can_add(right); !ok) return ok;
    // can_add looks at one spec at a time against what is already open, so two new views with the
    // same label pass it and have to be compared here.
    if (left.label == right.label || window.label.empty() || impl_.find_window(window.label) != nullptr)
      return std::unexpected(std::string("the window and its two views need labels of their own"));
    auto& w = impl_.add_window(window.label);
    apply_window_spec(w.widget, window);
    // The width function must be in place before the paned widget is allocated, because
    // on_split_allocated calls it at the first allocation.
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
    // The two halves share one window, so it is enough that one of them asks to be visible.
    if (left.visible || right.visible) gtk_widget_show_all(w.widget);
    webkit_web_view_load_uri(a.web_view, left.url.c_str());
    webkit_web_view_load_uri(b.web_view, right.url.c_str());
    return {};
  }
  std::expected<void, std::string> add_child_view(const ViewSpec& spec, ScreenRect bounds) override {
    if (auto ok = can_add(spec); !ok) return ok;
    // Child views live in the overlay of the main window, so there must be both an overlay and a
    // main window to hold them.
    if (impl_.main_overlay == nullptr || impl_.find_window(kMainLabel) == nullptr)
      return std::unexpected(std::string("window not found"));
    auto& v = impl_.add_spec_view(spec, kMainLabel);
    // The mark separates views that can be moved and closed alone from those that fill a window;
    // set_child_view_bounds and close_view depend on it.
    v.child = true;
    GtkWidget* widget = GTK_WIDGET(v.web_view);
    // Placed before it joins the overlay, so the first layout already uses the right bounds.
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
    // A view that is not a child goes together with its window. Closing one half of a split window
    // therefore closes both, and on_window_destroy does the clean-up.
    if (!view->child) {
      GtkShell::Impl::Window* w = impl_.find_window(view->window_label);
      if (w == nullptr) return std::unexpected(std::string("window not found"));
      gtk_widget_destroy(w->widget);
      return {};
    }
    GtkWidget* widget = GTK_WIDGET(view->web_view);
    // Destroying a child does not run on_window_destroy, so its steps are repeated here. The
    // handlers go first, so that none runs while the widget is torn down; then the pointer is
    // cleared and the relay's token dropped, and the widget is destroyed last.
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
    // A null world name means the page's own world, which is what an empty argument selects.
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
  std::string item_scheme_url(std::string_view webview, std::string_view scheme, std::string_view path) override {
    // An unknown view gives no key, and the address is then built with an empty one. The key is
    // copied out on the main thread, so the calling thread does not touch the View itself.
    const std::optional<std::string> key =
        on_main_wait([this, label = std::string(webview)]() -> std::optional<std::string> {
          const GtkShell::Impl::View* view = impl_.find(label);
          if (view == nullptr) return std::nullopt;
          return view->scheme_key;
        });
    // The qualifier is needed: inside the class the plain name would find this member and not the
    // free function.
    return shell::item_scheme_url(scheme, key.value_or(std::string()), path);
  }
  // WebKit's data manager does not list the storage of a custom scheme's
  // origins, so the origin forgets its own: a hidden page of it clears its
  // local and session storage, its databases and its caches.
  void remove_origin_data(std::string_view origin,
                          std::function<void(std::expected<void, std::string>)> done) override {
    using Done = std::function<void(std::expected<void, std::string>)>;
    constexpr std::string_view kPrefix = "qplugin://";
    // The cut is capped at the length of the string, because substr throws when it starts past the
    // end. An origin of three characters gives an empty id and is turned away by the checks below.
    const std::string id(origin.substr(std::min(origin.size(), kPrefix.size())));
    if (!on_main() || !origin.starts_with(kPrefix) || !is_valid_plugin_id(id)) {
      if (done) done(std::unexpected("not a plugin origin: " + std::string(origin)));
      return;
    }
    // The label also serves as a lock: while a view such as forget:notes is found, a second
    // request for the same origin is refused.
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
    // Keeps the hidden page inside the origin: anything outside the prefix and anything known to
    // be a subframe is refused. The test is for "not Sub" because navigation actions arrive with
    // the frame Unknown, and asking for Main would refuse the very first load.
    spec.decide = [page](const NavigationAsk& ask) {
      return ask.url.starts_with(page) && ask.frame != NavigationFrame::Sub ? NavigationDecision::Allow
                                                                            : NavigationDecision::Refuse;
    };
    // The hook is stored as a copyable function, and several finished loads could each start the
    // script. Sharing one callback lets whichever ends first empty it for all.
    auto shared_done = std::make_shared<Done>(std::move(done));
    GtkShell::Impl* impl = &impl_;
    spec.on_load = [impl, label, shared_done](std::string_view, LoadState state, std::string_view) {
      if (state != LoadState::Finished || !*shared_done) return;
      GtkShell::Impl::View* view = impl->find(label);
      if (view == nullptr) return;
      // The C interface carries a single pointer, so everything the ending needs is packed in
      // here. The completion callback takes it back into a unique_ptr, which frees it on every
      // path.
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
            // A default std::expected<void> means success. It is replaced when the call yields no
            // value, which is how a script that threw shows itself.
            std::expected<void, std::string> out;
            if (value == nullptr) out = std::unexpected(std::string(error != nullptr ? error->message : "failed"));
            g_clear_error(&error);
            if (value != nullptr) g_object_unref(value);
            // The hidden window is closed before the answer goes out, and looked up by label
            // because it may have been closed in the meantime.
            if (GtkShell::Impl::Window* w = ending->impl->find_window(ending->label)) gtk_widget_destroy(w->widget);
            // Taking the callback out leaves an empty one in the shared slot, so a second ending
            // finds nothing to call.
            Done finish = std::exchange(*ending->done, Done());
            if (finish) finish(std::move(out));
          },
          new Ending{impl, label, shared_done});
    };
    // This window is never shown. It is still an open window to on_window_destroy, so the run does
    // not end while the page is clearing its data.
    auto& w = impl_.add_window(label);
    auto& v = impl_.add_spec_view(spec, label);
    gtk_container_add(GTK_CONTAINER(w.widget), GTK_WIDGET(v.web_view));
    gtk_widget_show(GTK_WIDGET(v.web_view));
    webkit_web_view_load_uri(v.web_view, page.c_str());
  }

  std::expected<void, std::string> close(std::string_view window) override {
    TRY_WINDOW(w, window);
    // Destroys the window outright, without the delete event that a click on its close button
    // would raise. on_window_destroy has run by the time this returns.
    gtk_widget_destroy(w->widget);
    return {};
  }
  std::expected<void, std::string> start_dragging(std::string_view window) override {
    TRY_WINDOW(w, window);
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w->widget));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    gint x = 0, y = 0;
    // The position is in root coordinates, which both the move and release_button expect. Without
    // a pointer device it stays at 0,0 and no release is sent.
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
    // Read from the state GDK last saw, which the window manager sets. Right after set_fullscreen
    // the answer can still be the old one.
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
    // Always queued, even from the main thread, so the call returns before the dialog appears and
    // `done` is never run inside it. The label is copied because the string_view may end with the
    // call.
    TaskQueue::push(impl_.queue, [&impl = impl_, label = std::string(window), request = std::move(request),
                                  done = std::move(done)]() mutable {
      GtkShell::Impl::Window* w = impl.find_window(label);
      // The window is looked up when the task runs, since it may have closed after the request was
      // queued.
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
    // Running at once is required on the main thread: waiting there would block the very loop that
    // has to run the task.
    if (on_main()) return fn();
    auto done = std::make_shared<std::promise<R>>();
    std::future<R> got = done->get_future();
    TaskQueue::push(impl_.queue, [done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
    try {
      return got.get();
    } catch (const std::future_error&) {
      // Chosen at compile time. The listed types have an empty value of their own, while the rest
      // must be able to hold an error text. A new return type that can do neither will not compile
      // until it is handled here.
      if constexpr (std::is_same_v<R, std::vector<std::string>> || std::is_same_v<R, std::vector<WebviewPlace>> ||
                    std::is_same_v<R, std::optional<MonitorArea>> || std::is_same_v<R, std::optional<std::string>>)
        return R{};
      else
        return std::unexpected(std::string("window not found"));
    }
  }

  bool on_main() const { return impl_.on_main_thread(); }

  std::expected<void, std::string> can_add(const ViewSpec& spec) {
    if (!on_main()) return std::unexpected(std::string("not on the main thread"));
    // Views and windows share one set of labels, so a view cannot take the name of an open window
    // even if that window's own view is called something else.
    if (impl_.find(spec.label) != nullptr || impl_.find_window(spec.label) != nullptr)
      return std::unexpected("a view labelled " + spec.label + " is already open");
    return GtkShell::Impl::check_spec(spec);
  }

  // GDK already answers in logical pixels (physical divided by the scale).
  static std::optional<MonitorArea> area_of(GdkMonitor* monitor) {
    // Callers pass on whatever GDK gave them, null included. The first rectangle is the whole
    // monitor, the second the part left free by panels and docks.
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle bounds{}, work{};
    gdk_monitor_get_geometry(monitor, &bounds);
    gdk_monitor_get_workarea(monitor, &work);
    const auto rect = [](const GdkRectangle& r) {
      return ScreenRect{double(r.x), double(r.y), double(r.width), double(r.height)};
    };
    return MonitorArea{rect(bounds), rect(work)};
  }

  // Only a reference: the control does not keep the shell alive, so it must not be used after the
  // Impl is gone.
  GtkShell::Impl& impl_;
};

}  // namespace

// Each call makes a new control, but they all work on the same Impl and hold no state of their
// own.
std::shared_ptr<WindowControl> GtkShell::window_control() { return std::make_shared<GtkWindowControl>(*impl_); }

std::expected<void, std::string> GtkShell::open_window(const WindowSpec& spec, std::function<void()> on_destroyed) {
  // From another thread the call is posted to the main loop and comes back through this same
  // function, where the check now passes. The caller blocks until then, so the main thread must
  // not be waiting for it meanwhile.
  if (!impl_->on_main_thread()) {
    auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
    auto answer = done->get_future();
    post([this, spec, on_destroyed = std::move(on_destroyed), done]() mutable {
      done->set_value(open_window(spec, std::move(on_destroyed)));
    });
    return answer.get();
  }
  // The label will name both the window and its view, so it has to be free in both lists.
  if (impl_->find_window(spec.label) != nullptr || impl_->find(spec.label) != nullptr)
    return std::unexpected("a window labelled " + spec.label + " is already open");
  auto& window = impl_->add_window(spec.label);
  window.on_destroyed = std::move(on_destroyed);
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  // The fields are given by position, so their order must follow the declaration of
  // ViewWindowSpec; several neighbours share a type, and swapping them would still compile.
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
    // Keeps GTK from painting the theme's background, which would cover the transparency.
    gtk_widget_set_app_paintable(window.widget, TRUE);
  }
  auto& view = impl_->add_view(spec.label, spec.label);
  // add_view has just set the configured background colour, so the clear one must come after it.
  // Window and page background both have to be transparent for the desktop to show through.
  if (spec.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view.web_view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(window.widget), GTK_WIDGET(view.web_view));
  gtk_widget_show_all(window.widget);
  gtk_window_present(gtk_window);
  // Focus goes to the page itself, so that keys reach it without a click first.
  gtk_widget_grab_focus(GTK_WIDGET(view.web_view));
  const std::string uri = std::string("app://localhost/") + spec.page;
  webkit_web_view_load_uri(view.web_view, uri.c_str());
  return {};
}

}  // namespace marlun::platform::shell
