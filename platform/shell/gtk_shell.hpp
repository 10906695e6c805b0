#pragma once
// The windowed shell: GTK 3 and WebKitGTK. The main window "main" holds one
// web view showing app://localhost/; pages reach the back end through
// window.__MARLUN__ (invoke, listen, convertFileSrc, the labels), whose calls
// travel as POSTs to ipc://localhost/ that only the application's own origin
// may make. Web views stay on that origin (navigation.hpp). No GTK or WebKit
// type appears here, so other folders never see those headers.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/threads.hpp"
#include "platform/shell/drop_paths.hpp"
#include "platform/shell/scheme.hpp"
#include "platform/shell/shell.hpp"
#include "platform/shell/windows.hpp"

struct sockaddr;

namespace marlun::platform::shell {

struct Asset {
  std::string content_type;
  std::string body;
};

// A request to app://localhost/ and its answer.
struct AppRequest {
  std::string target;  // path with query and fragment, as sent
  std::string origin;  // of the asking web view's page ("app://localhost"), empty when unknown
};
using AppOriginHandler = std::function<SchemeResponse(const AppRequest&)>;

// Who calls: labels from the shell's own record of the web view, and whether
// the page came from the application itself (its origin or its schemes).
struct CommandSite {
  std::string_view webview_label;
  std::string_view window_label;
  bool local = true;
};
// The refusal text, or nothing when the call may go on.
using CommandCheck = std::function<std::expected<void, std::string>(std::string_view key, const CommandSite&)>;

// Who may load a scheme's URLs. Items' pictures and media go to the pages
// that asked the bridge for their URLs, not to a frame of another origin that
// knows the URL form (the library key in them is a hash of a known path).
enum class SchemeAccess { AnyPage, BridgeUrls };

struct GtkShellOptions {
  // Serves app://localhost/; without it, `assets` keyed by URL path ("/"
  // serves "/index.html") with `content_security_policy` on every answer.
  AppOriginHandler app_origin;
  std::map<std::string, Asset> assets;
  std::string content_security_policy;
  // Without it every call from the application's own pages goes on.
  CommandCheck command_check;
  std::string title = "Marlun Studio";
  int width = 1280;
  int height = 800;
  int min_width = 0;
  int min_height = 0;
  std::uint32_t background_rgba = 0x37383cff;
  // For WebKitWebDriver; also switched on by "--automation" among the arguments.
  bool automation = false;
  // The second context's website data and HTTP cache (site views); without
  // them, or when they cannot be used, its views keep nothing.
  std::string site_data_dir;
  std::string site_cache_dir;
  // Under automation only: a test server's certificate (PEM) trusted for one
  // host in the second context.
  std::string site_test_certificate_pem;
  std::string site_test_certificate_host;
  // With it, the application's context (its pages and the plugins') reaches
  // every host but 127.0.0.1 through the outside tunnel, whose guard it is
  // (outside_tunnel.hpp); `outside_refused_text` answers a refused host.
  std::function<bool(const sockaddr*)> outside_address_allowed;
  std::string outside_refused_text;
  // Lends the threads of the loopback doors the shell opens (the media
  // relay's and the outside tunnel's), until run() ends; without it neither
  // opens: players stay on the media scheme and outside hosts out of reach.
  Workers* workers = nullptr;
  std::string application_name = "marlun-studio";
  int version[3] = {0, 1, 0};
  // Every window's default icon: PNG images of one picture at several sizes.
  // When one does not load a warning says why; with none, windows have none.
  std::vector<std::string> window_icon_pngs;
  // That picture's name in an icon theme, and a theme folder (a share/icons)
  // to look in besides the desktop's own: the tray is drawn from it.
  std::string icon_name;
  std::string icon_theme_dir;
};

// The one answer to a page's call, from any thread; it reaches the page on
// the main loop. Dropped unanswered, it rejects with "task: cancelled".
class CommandReply {
 public:
  struct State;
  explicit CommandReply(std::shared_ptr<State> state) : state_(std::move(state)) {}
  CommandReply(CommandReply&&) noexcept = default;
  CommandReply& operator=(CommandReply&&) noexcept;
  CommandReply(const CommandReply&) = delete;
  CommandReply& operator=(const CommandReply&) = delete;
  ~CommandReply();

  // `json` is the result, or with ok false the rejection value, as JSON text.
  // Later answers are ignored.
  void answer(bool ok, std::string json);
  // A result of bytes: the page's promise gets an ArrayBuffer of exactly these.
  void answer_bytes(std::string bytes);

 private:
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  std::string args_json;  // an object's JSON text
  std::string webview_label;
  std::string window_label;
  CommandReply reply;
};

// A window opened at run time: one web view of the same label showing a page
// of the application's origin.
struct WindowSpec {
  std::string label{};
  std::string page = "index.html";
  std::string title{};
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool resizable = true;
  // The top-left corner in logical pixels; the window manager places it when none.
  std::optional<double> x{}, y{};
  bool decorated = true;
  bool keep_above = false;
  bool skip_taskbar = false;
  // The window and its web view let the desktop show through where the page is.
  bool transparent = false;
  bool all_workspaces = false;
};

class GtkShell final : public Shell {
 public:
  // Runs on the main loop.
  using CommandHandler = std::function<void(CommandCall)>;
  // A web address the user followed, for the browser; runs on the main loop.
  using LinkHandler = std::function<void(std::string url)>;
  // A drag from outside the application over the web view `webview`, which
  // the shell takes from its page; runs on the main loop.
  using DragHandler = std::function<void(std::string_view webview, const OuterDragReport& drag)>;
  // The resolved value as JSON text, or the error's message.
  using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

  // Fails (with the reason) when no display can be opened.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(int& argc, char**& argv, GtkShellOptions options);
  ~GtkShell() override;

  // Before run(): where the pages' calls go.
  void set_command_handler(CommandHandler handler);
  // Before run(): where followed web addresses go; without it they go nowhere.
  void set_link_handler(LinkHandler handler);
  // Before run(): where drags from outside go; without it the pages never
  // hear of them.
  void set_drag_handler(DragHandler handler);
  // Main thread: serves `scheme`:// for every web view of this shell. The
  // handler runs on the main loop and may answer later from any thread; the
  // request is finished on the main loop. Registering a scheme again only
  // replaces its handler; an empty handler answers 404 (for the time between
  // the application's end and the shell's).
  // With `SchemeAccess::BridgeUrls` only URLs the bridge's convertFileSrc
  // built for the asking web view are served; the handler sees them without
  // the view's key.
  void register_scheme(const std::string& scheme, SchemeHandler handler, SchemeAccess access = SchemeAccess::AnyPage);
  // Makes the main window, then runs the set-up once, on the main thread.
  std::expected<void, std::string> start(const SetupFn& setup) override;
  // Makes the main window and starts loading its page, so the web process
  // starts while the application is still being built; start() does it when
  // nobody did before. The page's requests wait for the main loop.
  void begin_main_page();
  // Shows the main window, loads its page and runs the main loop until exit();
  // the exit status.
  int run();
  // Shows and loads like run(), then iterates the main loop until `done`
  // holds, exit() is called or the time is up; whether `done` holds.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  // Main thread: runs `body` as an async JavaScript function in the page of
  // `label`; `done` runs on the main loop.
  void evaluate(std::string_view label, std::string body, ScriptDone done);
  // Whether the page of `label` has finished loading.
  bool page_loaded(std::string_view label) const;

  void post(Task task) override;
  void show_message(MessageBox box) override;
  void update_message(MessageBox box) override;
  void close_message(std::string slot) override;
  // Main thread: the boxes open in slots, by slot, with the title and text
  // they show, and the labels of the buttons of the one in `slot`.
  std::vector<MessageBox> slotted_messages() const;
  std::vector<std::string> slotted_message_buttons(std::string_view slot) const;
  void exit(int code) override;
  std::vector<std::string> window_labels() const override;
  bool destroy_window(std::string_view label) override;
  bool automation() const;
  // The windows and web views of this shell for the application's commands;
  // every call must come from the main thread. Valid while the shell lives.
  std::shared_ptr<WindowControl> window_control();
  // Any thread (a worker waits for the main loop): opens the window, or fails
  // when the label is taken. `on_destroyed` runs on the main thread when it
  // closes.
  std::expected<void, std::string> open_window(const WindowSpec& spec, std::function<void()> on_destroyed = {});

  struct Impl;  // GTK and WebKit state, known only to the implementation

 protected:
  std::expected<void, std::string> deliver_to_pages(std::string_view name, std::string_view payload_json) override;

 private:
  explicit GtkShell(std::unique_ptr<Impl> impl);
  void show_and_load();
  void load_main_page();

  std::unique_ptr<Impl> impl_;
};

}  // namespace marlun::platform::shell
