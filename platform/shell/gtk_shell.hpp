#pragma once
// The windowed shell: GTK 3 and WebKitGTK. The main window "main" holds one
// web view showing app://localhost/ from an in-memory asset map; pages reach
// the back end through window.__MARLUN__ (invoke, listen). No GTK or WebKit
// type appears here, so other folders never see those headers.

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "platform/shell/shell.hpp"

namespace marlun::platform::shell {

struct Asset {
  std::string content_type;
  std::string body;
};

struct GtkShellOptions {
  // Keyed by URL path ("/index.html"); "/" serves "/index.html".
  std::map<std::string, Asset> assets;
  std::string content_security_policy;
  std::string title = "Marlun Studio";
  int width = 1280;
  int height = 800;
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

 private:
  std::shared_ptr<State> state_;
};

struct CommandCall {
  std::string name;
  std::string args_json;  // an object's JSON text
  std::string webview_label;
  CommandReply reply;
};

class GtkShell final : public Shell {
 public:
  // Runs on the main loop.
  using CommandHandler = std::function<void(CommandCall)>;
  // The resolved value as JSON text, or the error's message.
  using ScriptDone = std::function<void(std::expected<std::string, std::string>)>;

  // Fails (with the reason) when no display can be opened.
  static std::expected<std::unique_ptr<GtkShell>, std::string> create(int& argc, char**& argv, GtkShellOptions options);
  ~GtkShell() override;

  // Before run(): where the pages' calls go.
  void set_command_handler(CommandHandler handler);
  // Makes the main window, then runs the set-up once, on the main thread.
  std::expected<void, std::string> start(const SetupFn& setup);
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
  void exit(int code) override;

 protected:
  std::expected<void, std::string> deliver_to_pages(std::string_view name, std::string_view payload_json) override;

 private:
  struct Impl;
  explicit GtkShell(std::unique_ptr<Impl> impl);
  void show_and_load();

  std::unique_ptr<Impl> impl_;
};

}  // namespace marlun::platform::shell
