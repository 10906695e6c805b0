// The desktop application: the windowed shell, set-up, and the page's calls
// through the gate and the dispatcher.
//   marlun-studio

#include <cstdio>
#include <memory>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "app/dispatch.hpp"
#include "app/setup.hpp"
#include "app/shell_app.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "platform/shell/gtk_shell.hpp"

namespace {

namespace shell = marlun::platform::shell;

constexpr std::size_t kTaskThreads = 2;
constexpr std::size_t kBlockingThreads = 4;

// Until the front end lands, a page that shows the window works.
constexpr const char* kPlaceholderPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Marlun Studio</title></head>
<body><h1>Marlun Studio</h1></body>
</html>
)";

constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; "
    "img-src 'self' data: thumb: preview: media: pin: qplugin:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

shell::GtkShellOptions shell_options() {
  shell::GtkShellOptions options;
  options.assets["/index.html"] = {"text/html; charset=utf-8", kPlaceholderPage};
  options.content_security_policy = kContentSecurityPolicy;
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  auto created = shell::GtkShell::create(argc, argv, shell_options());
  if (!created) {
    std::fprintf(stderr, "marlun-studio: %s\n", created.error().c_str());
    return 1;
  }
  shell::GtkShell& gtk = **created;

  marlun::app::ShellApp app(gtk);
  marlun::app::CommandRegistry registry;
  if (auto ready = gtk.start([&app](shell::Shell& s) { return marlun::app::setup_app(s, {}, &app); }); !ready) {
    std::fprintf(stderr, "marlun-studio: set-up failed: %s\n", ready.error().c_str());
    return 1;
  }
  marlun::app::register_commands(registry, app);
  marlun::app::ThreadPool tasks(kTaskThreads);
  marlun::app::ThreadPool blocking(kBlockingThreads);
  marlun::app::Dispatcher dispatcher(registry, marlun::app::make_dispatch_env(gtk), tasks, blocking);

  gtk.set_command_handler([&dispatcher](shell::CommandCall call) {
    auto reply = std::make_shared<shell::CommandReply>(std::move(call.reply));
    marlun::app::Responder responder([reply](marlun::app::Answer answer) {
      if (answer) reply->answer(true, std::move(*answer));
      else reply->answer(false, marlun::json::to_text(answer.error()));
    });
    auto args = marlun::json::parse_value(call.args_json);
    if (!args) {
      responder.answer(marlun::app::reject(args.error().display()));
      return;
    }
    dispatcher.handle(marlun::app::Invocation{std::move(call.name), std::move(*args), std::move(call.webview_label),
                                              std::move(responder)});
  });
  const int status = gtk.run();
  // Calls in flight end before the pools and the shell go.
  gtk.set_command_handler({});
  return status;
}
