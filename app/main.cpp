// The desktop application: the windowed shell, set-up, and the page's calls
// through the gate and the dispatcher.
//   marlun-studio [--library FILE] [--automation]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/assembly/assembly.hpp"
#include "app/commands/all.hpp"
#include "app/commands/schemes/image_requests.hpp"
#include "app/commands/schemes/media_scheme.hpp"
#include "app/commands/schemes/pin_scheme.hpp"
#include "app/commands/schemes/plugin_scheme.hpp"
#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/commands/shell/open_reveal.hpp"
#include "app/commands/shell/shell_events.hpp"
#include "app/commands/side/pinterest_site.hpp"
#include "app/context/context.hpp"
#include "app/context/shell_options.hpp"
#include "app/runtime/application.hpp"
#include "app/runtime/dispatch.hpp"
#include "app/runtime/setup.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/window_events.hpp"
#include "core/base/diag.hpp"
#include "core/base/process_heap.hpp"
#include "core/base/threads.hpp"
#include "core/base/whole_file.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/net/addresses.hpp"
#include "platform/os/atomic_file.hpp"
#include "platform/os/interface_addresses.hpp"
#include "platform/os/known_folders.hpp"
#include "platform/os/startup_trace.hpp"
#include "platform/os/volumes.hpp"
#include "platform/shell/compositing.hpp"
#include "platform/shell/gtk_shell.hpp"
#include "platform/shell/windows.hpp"

namespace {

namespace app = marlun::app;
namespace shell = marlun::platform::shell;

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr int kFatalStatus = 101;

// Seen on standard error: run_app installs the sink before anything can fail.
[[noreturn]] void fatal(const std::string& message) {
  marlun::diag::error("marlun-studio:", message);
  std::exit(kFatalStatus);
}

// The context is built on a thread with a large stack, as the generated
// tables are deep; the main thread only waits, as the end of its Threads joins it.
marlun::context::AppContext create_context() {
  std::optional<marlun::context::AppContext> context;
  std::string error;
  {
    marlun::Threads threads;
    auto started = threads.launch(
        "context",
        [&] {
          try {
            context = marlun::context::generated_context(app::app_permissions());
          } catch (const std::exception& e) {
            error = e.what();
          }
        },
        kContextStackBytes);
    if (!started) fatal("unable to create thread with 8MiB stack");
  }
  if (!context) fatal("the generated application context panicked during its creation: " + error);
  return std::move(*context);
}

// Our own options; GTK has taken its own out of argv already.
struct Arguments {
  std::optional<std::filesystem::path> library;
  bool servers = true;
};

Arguments read_arguments(int argc, char** argv) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--library") {
      if (i + 1 >= argc) fatal("--library needs a library file");
      out.library = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--no-servers") {
      out.servers = false;
    } else if (arg != "--automation") {
      fatal("unknown argument " + std::string(arg) +
            " (usage: marlun-studio [--library FILE] [--automation] [--no-servers])");
    }
  }
  return out;
}

app::WindowEvent window_event_of(shell::WindowEventKind kind) {
  switch (kind) {
    case shell::WindowEventKind::Destroyed:
      return app::WindowEvent::Destroyed;
    case shell::WindowEventKind::Focused:
      return app::WindowEvent::Focused;
    case shell::WindowEventKind::FocusLost:
      return app::WindowEvent::FocusLost;
  }
  return app::WindowEvent::Other;
}

bool has_automation_flag(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") return true;
  return false;
}

// True when the command line names nothing but our own flags: the library to
// open is then known before GTK has read its options out of argv.
bool only_flags(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) != "--automation") return false;
  return true;
}

int run_app(int argc, char** argv) {
  marlun::platform::startup_mark("main");
  app::report_diagnostics_on_stderr();
  // Sets the environment, so before the library's opening thread starts.
  shell::prepare_gl_environment();
  // The library opens (folders, file, migrations, online state) beside the
  // windowing system's start and the web view's creation, not after them on
  // the main thread, whose loop the web process's start waits on.
  // The application takes these threads over once it is made.
  auto threads = std::make_unique<marlun::Threads>();
  std::shared_ptr<app::LibraryOpening> opening;
  if (only_flags(argc, argv)) {
    app::SetupOptions ahead;
    ahead.volumes = marlun::platform::linux_volume_provider();
    opening = app::open_library_ahead(*threads, std::move(ahead));
  }
  const marlun::context::AppContext context = create_context();
  shell::GtkShellOptions shell_options = marlun::context::make_shell_options(context);
  // The icon theme beside bin/, installed (share/icons) as in the build tree.
  if (auto dir = marlun::platform::program_dir())
    shell_options.icon_theme_dir = (*dir / ".." / "share" / "icons").lexically_normal().string();
  // The picture site's cookies and sign-in are kept apart from the
  // application's pages, its cache with the other caches.
  if (auto data = marlun::platform::app_data_dir(app::kAppIdentifier))
    shell_options.site_data_dir = (*data / "pinterest-webview").string();
  if (auto cache = marlun::platform::app_local_data_dir(app::kAppIdentifier))
    shell_options.site_cache_dir = (*cache / "pinterest-webview").string();
  // A plugin's origins are approved by name; the address a name leads to is
  // judged where the connection opens, with the collect downloads' guard.
  shell_options.outside_address_allowed = [](const sockaddr* a) {
    return marlun::net::socket_address_allowed(a, marlun::platform::interface_addresses);
  };
  shell_options.outside_refused_text = std::string(marlun::net::kBlockedAddress);
  // Under automation a test's TLS server may stand in for the picture site.
  if (has_automation_flag(argc, argv)) {
    const auto read_text = [](const char* setting, const std::string& path) {
      auto text = marlun::file_contents(path);
      if (!text) fatal(std::string(setting) + ": cannot read " + path);
      return std::move(*text);
    };
    const char* pem = app::test_setting("MARLUN_SITE_CERT");
    const char* host = app::test_setting("MARLUN_SITE_CERT_HOST");
    if (pem != nullptr && host != nullptr) {
      shell_options.site_test_certificate_pem = read_text("MARLUN_SITE_CERT", pem);
      shell_options.site_test_certificate_host = host;
    }
    if (const char* site_file = app::test_setting("MARLUN_PINTEREST_SITE")) {
      auto site = app::parse_pin_test_site(read_text("MARLUN_PINTEREST_SITE", site_file));
      if (!site) fatal("MARLUN_PINTEREST_SITE: " + site.error());
      shell_options.site_test_certificate_pem = read_text("MARLUN_PINTEREST_SITE", site->certificate_path);
      shell_options.site_test_certificate_host = "127.0.0.1";
    }
  }
  // The media relay and the outside tunnel run on the program's threads,
  // which the application takes over; the shell closes them as its loop ends.
  shell_options.workers = threads.get();
  auto created = shell::GtkShell::create(argc, argv, std::move(shell_options));
  if (!created) {
    // Returned rather than exited, so the library's opening thread is joined.
    marlun::diag::error("marlun-studio:", "building the application failed: " + created.error());
    return kFatalStatus;
  }
  shell::GtkShell& gtk = **created;
  gtk.begin_main_page();
  const Arguments args = read_arguments(argc, argv);

  auto open_window = [&gtk](const app::ItemWindowRequest& r, std::function<void()> on_destroyed) {
    shell::WindowSpec spec{r.label, r.page, r.title, r.width, r.height, r.min_width, r.min_height, r.resizable};
    spec.x = r.x;
    spec.y = r.y;
    if (r.floating) {
      spec.decorated = false;
      spec.keep_above = true;
      spec.skip_taskbar = true;
      spec.transparent = true;
      spec.all_workspaces = true;
    }
    return gtk.open_window(spec, std::move(on_destroyed));
  };
  app::Services services = app::desktop_services(*threads, std::move(open_window), gtk.window_control());
  app::Application::Options app_options = app::application_options();
  app_options.threads = std::move(threads);
  app::Application application(gtk, std::move(services), app::app_commands(), std::move(app_options));

  app::WindowEventContext window_ctx{application, gtk.states(),
                                     app::WindowOps{[&gtk] { return gtk.window_labels(); },
                                                    [&gtk](std::string_view label) { gtk.destroy_window(label); }}};
  gtk.set_window_event_handler([&window_ctx](shell::Shell&, const shell::WindowEvent& event) {
    app::on_window_event(window_ctx, event.label, window_event_of(event.kind));
  });
  gtk.set_run_event_handler([&application](shell::Shell& s, shell::RunEvent event) {
    app::on_run_event(application, s.states(),
                      event == shell::RunEvent::ExitRequested ? app::RunEvent::ExitRequested : app::RunEvent::Exit);
  });

  app::SetupOptions options;
  options.library = args.library;
  options.test_settings = gtk.automation();
  options.servers = args.servers;
  options.opening = std::move(opening);
  if (auto ready = app::start_application(application, options); !ready) fatal("set-up failed: " + ready.error());

  // The custom schemes, once the managed states are in place. Each handler
  // answers later from a pool; the shell finishes the request on its loop.
  // An item's pictures and media go only to the page that asked for their
  // URLs; a plugin's files are its pages' own origin.
  std::vector<std::pair<std::string, shell::SchemeAccess>> schemes;
  const auto serve = [&gtk, &application, &schemes](const char* scheme, auto handler,
                                                    shell::SchemeAccess access = shell::SchemeAccess::BridgeUrls) {
    gtk.register_scheme(
        scheme,
        [&application, handler](std::string_view label, shell::SchemeRequest request,
                                shell::SchemeResponder responder) {
          handler(application, label, std::move(request), std::move(responder));
        },
        access);
    schemes.emplace_back(scheme, access);
  };
  serve("thumb", &app::handle_thumb_request);
  serve("preview", &app::handle_preview_request);
  serve("media", &app::handle_media_request);
  serve("pin", [](app::Application& a, std::string_view label, shell::SchemeRequest request,
                  shell::SchemeResponder responder) {
    app::handle_pin_request(a, label, std::move(request), std::move(responder),
                            app::preview_renderer_of(a.services(), a.threads()));
  });
  serve("qplugin", &app::handle_plugin_file_request, shell::SchemeAccess::AnyPage);

  gtk.set_command_handler([&application](shell::CommandCall call) {
    auto reply = std::make_shared<shell::CommandReply>(std::move(call.reply));
    app::Responder responder([reply](app::Answer answer) {
      if (answer && app::is_binary_answer(*answer))
        reply->answer_bytes(answer->substr(1));
      else if (answer)
        reply->answer(true, std::move(*answer));
      else
        reply->answer(false, marlun::json::to_text(answer.error()));
    });
    auto parsed = marlun::json::parse_command_args(call.args_json);
    if (!parsed) {
      responder.answer(app::reject(parsed.error().display()));
      return;
    }
    application.handle(app::Invocation{std::move(call.name), std::move(*parsed), std::move(call.webview_label),
                                       std::move(responder), std::move(call.window_label)});
  });
  // Off the main loop: the desktop may take a moment to start a browser.
  gtk.set_link_handler([&application](std::string url) {
    auto opener = application.services().opener;
    if (!opener) return;
    auto started = application.jobs().spawn("open-link", [opener, url = std::move(url)](std::stop_token) {
      if (auto opened = app::open_url_in_browser(*opener, url); !opened)
        marlun::diag::warn("marlun-studio:", opened.error());
    });
    if (!started) marlun::diag::error("marlun-studio:", started.error());
  });
  gtk.set_drag_handler([&application](std::string_view webview, const shell::OuterDragReport& drag) {
    app::send_native_drag(application, webview, drag);
  });
  const int status = gtk.run();
  // Calls in flight end before the application and the shell go.
  gtk.set_command_handler({});
  gtk.set_link_handler({});
  gtk.set_drag_handler({});
  for (const auto& [scheme, access] : schemes) gtk.register_scheme(scheme, {}, access);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  marlun::configure_process_heap();
  return run_app(argc, argv);
}
