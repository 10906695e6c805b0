#pragma once
// What the windowed shell's sources share: the GTK and WebKit state behind
// GtkShell, the main loop's task queue and the constants more than one of
// them uses. Only the shell's own sources include it.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <exception>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/diag.hpp"
#include "platform/shell/compositing.hpp"
#include "platform/shell/drop_paths.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/media_relay.hpp"
#include "platform/shell/outside_tunnel.hpp"
#include "platform/shell/paced_body.hpp"
#include "platform/shell/views.hpp"
#include "platform/shell/windows.hpp"

namespace marlun::platform::shell {

constexpr const char* kMainLabel = "main";
// Scheme answers larger than this (full-size previews, not the viewer's first
// one) reach the page at a bounded rate: some 40 MB a second, a few hundred KB
// of 8 KB pieces in each frame (paced_body.hpp).
constexpr std::size_t kPacedBodyBytes = std::size_t{2} << 20;
constexpr std::size_t kPacedBytesPerTick = 320 * 1024;
constexpr std::chrono::milliseconds kPaceTick{8};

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
        diag::error("[shell]", std::string("task failed: ") + e.what());
      } catch (...) {
        diag::error("[shell]", "task failed");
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

// A JSON string (gtk_shell_requests.cpp).
std::string quoted(std::string_view text);

// The desktop's file chooser over `parent`; `done` gets the chosen paths, or
// nothing when it was cancelled (gtk_file_dialog.cpp).
void show_file_dialog(GtkWindow* parent, const FileDialogRequest& r, std::function<void(FileDialogResult)> done);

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

  // Touchpad pinches over the application's own pages, for the page to
  // zoom what it shows (gtk_shell_pinch.cpp).
  void forward_pinches(View& v);
  static gboolean on_view_event(GtkWidget* widget, GdkEvent* event, gpointer data);

  // Drags from outside the application (gtk_shell_drags.cpp).
  static bool from_outside(GdkDragContext* context);
  static void send_drag(View& v, DragPhase phase);
  static void forget_drag(View& v);
  static void cancel_pending_leave(View& v);
  void watch_outer_drags(View& v);
  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data);
  static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint, gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data);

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
  // Message boxes open in a slot (MessageBox::slot), main thread only.
  std::map<std::string, GtkWidget*, std::less<>> slotted_boxes;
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
  // Whether the windows have the default icon of the options.
  bool window_icon = false;
  void load_window_icon();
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

  // The app origin, the command channel and the registered schemes
  // (gtk_shell_requests.cpp).
  void serve_app(WebKitURISchemeRequest* request);
  void serve_ipc(WebKitURISchemeRequest* request);
  void serve_scheme(const SchemeSlot& slot, WebKitURISchemeRequest* request);
  static std::optional<std::string> command_name(const char* uri);
  static bool is_object_text(std::string_view text);
  CommandSite site_of(const View& view) const;
  void receive(View& view, std::string name, std::string args, CommandReply answer);
  static void event_command(const std::string& key, CommandReply answer);

  // Windows and web views: making them, their contexts, their navigation
  // and their signals (gtk_shell_views.cpp).
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer data);
  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer);
  static gboolean on_authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer data);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data);
  void route_through_tunnel();
  // The media relay and the outside tunnel stop taking connections and end
  // their threads; idempotent.
  void close_doors();
  WebKitWebContext* site_context_of(ViewStore store);
  static std::expected<void, std::string> check_spec(const ViewSpec& spec);
  View& add_spec_view(const ViewSpec& spec, std::string window_label);
  void attach_spec(View& v, const ViewSpec& spec);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data);
  static void on_process_ended(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_window_destroy(GtkWidget*, gpointer data);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data);
  Window& add_window(std::string label);
  View& add_view(std::string label, std::string window_label);

  // WebKitWebDriver's sessions (gtk_shell.cpp).
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data);
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data);
};

}  // namespace marlun::platform::shell
