// Runs the back end without windows and calls commands by name:
//   marlun-invoke [--data DIR] [--library FILE] [--events] [--no-scan] [--no-servers] [--cards DIR] [--automation]
//                 [--plugin-window ID]
//                 < requests
// Each stdin line {"cmd":"name","args":{...}} gets one stdout line {"ok":...}
// or {"err":...}; with --events, {"event":...,"payload":...} lines as well.
// --no-scan leaves the folders as the library has them: no scan job runs, so
// no background event races the replies.
// --cards DIR makes every folder directly in DIR a mounted removable volume,
// so memory cards can be faked with plain folders; nothing is ever ejected.
// --automation takes test settings from the environment, as the program does.
// --no-servers keeps the collect server (and the AI bridge) off, as the
// program's own flag does.
// --plugin-window ID sends every line as from the plugin's window
// ("plugin:" and the id with "." as "_"), through the permission check the
// windowed shell makes, so the plugin API is reached as a page reaches it.
// Exits 1 when set-up cannot open the library.

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/assembly/headless_app.hpp"
#include "app/commands/ingest/card_commands.hpp"
#include "core/base/process_heap.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/volumes.hpp"

// TBB frees an arena observer's record only when no worker still points at it;
// a pool destroyed while a worker does leaves the record to the library, which
// the leak checker would report at exit. Ours are released (observe(false)).
// The model runtime keeps a few bytes of its own to the end; an in-process
// cull run loads it. GLib lets go of its first quark block on purpose once
// the quarks of GStreamer (a video poster or a compressed sound) outgrow it;
// GLib has no frame pointers, so the quick unwinder sees no more of that
// block's making than g_malloc (platform_tests unwinds fully and checks
// our own GLib allocations).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:tbb::detail::r1::observe\nleak:libonnxruntime.so\nleak:g_malloc\n";
}

namespace {

int usage() {
  std::cerr << "usage: marlun-invoke [--data DIR] [--library FILE] [--events] [--no-scan] [--no-servers] [--cards DIR] "
               "[--automation] [--plugin-window ID]\n";
  return 2;
}

// Every sub-folder of `dir` as a removable mount, and a runner that starts nothing.
marlun::app::CardPlacesOverride fake_card_places(const std::filesystem::path& dir) {
  auto volumes = std::make_shared<marlun::platform::FakeVolumeProvider>();
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    if (!entry.is_directory(ec)) continue;
    marlun::platform::VolumeFacts facts;
    facts.kind = marlun::platform::VolumeKind::Removable;
    facts.mount_point = entry.path().string();
    facts.fs_type = "vfat";
    volumes->mount(std::move(facts));
  }
  marlun::app::CardPlacesOverride out;
  out.places.roots = {dir};
  out.places.volumes = std::move(volumes);
  out.places.runner = std::make_shared<marlun::platform::FakeProgramRunner>();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  marlun::configure_process_heap();
  marlun::app::report_diagnostics_on_stderr();
  marlun::app::SetupOptions options;
  options.servers = true;
  bool events = false;
  bool scans = true;
  std::optional<std::filesystem::path> cards;
  std::optional<std::string> plugin_window;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--events") {
      events = true;
    } else if (arg == "--no-scan") {
      scans = false;
    } else if (arg == "--no-servers") {
      options.servers = false;
    } else if (arg == "--automation") {
      options.test_settings = true;
    } else if (arg == "--data" && i + 1 < argc) {
      options.data_dir = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--cards" && i + 1 < argc) {
      cards = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--library" && i + 1 < argc) {
      options.library = std::filesystem::absolute(argv[++i]).lexically_normal();
    } else if (arg == "--plugin-window" && i + 1 < argc) {
      plugin_window = argv[++i];
    } else {
      return usage();
    }
  }

  marlun::app::HeadlessApp::EventCallback on_event;
  if (events)
    on_event = [](std::string_view name, std::string_view payload) {
      std::cout << marlun::app::event_line(name, payload) << '\n' << std::flush;
    };
  const auto services_of = [scans](marlun::Workers& threads) {
    marlun::app::Services services = marlun::app::desktop_services(threads);
    // Kept by the scanning services, which fill in only the hooks still empty.
    if (!scans)
      services.scanning.run_folder_scan = [](marlun::app::Application&, const marlun::app::SessionHandle&,
                                             std::int64_t) {};
    return services;
  };
  marlun::app::HeadlessApp app(
      std::move(on_event),
      [](const marlun::platform::shell::MessageBox& box) { std::cerr << box.title << ": " << box.text << '\n'; },
      marlun::app::HeadlessApp::ServicesOf(services_of));
  if (cards) app.app().states().manage(std::make_shared<marlun::app::CardPlacesOverride>(fake_card_places(*cards)));
  if (plugin_window && !app.call_as_plugin_window(*plugin_window)) return usage();
  if (auto started = app.start(options); !started) {
    std::cerr << "set-up failed: " << started.error() << '\n';
    return 101;
  }
  // Set-up reports a library it cannot open and carries on for the window's
  // sake; a tool has nothing to answer with, and its caller must know.
  if (app.app().app_state() == nullptr) {
    std::cerr << "set-up could not open the library\n";
    return 1;
  }
  app.shell().run_pending();

  // Events are printed while the tool waits for its next line, not only when
  // one arrives: a caller may send a long command and then wait on its events.
  std::string pending;
  const auto answer = [&](std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) return;
    std::cout << app.call_line(line) << '\n' << std::flush;
  };
  for (bool open = true; open;) {
    app.shell().run_pending();
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = ::poll(&in, 1, 10);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) continue;
    char buffer[65536];
    const ssize_t n = ready < 0 ? -1 : ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      open = false;
    } else {
      pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
      answer(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
  }
  answer(pending);
  // The requests are over, as the program's are when it ends: what waits on a
  // peer ends now (an upload to a silent service, a retry's pause) rather than
  // hold the end for a minute.
  app.app().stop_waiting_on_peers();
  // Work the commands started (an export, a conversion, a merge) ends before
  // the tool does, so that its last events are printed. The program's standing
  // services (folder watchers, the cache trim, the heap's release at rest, the
  // keyword pass, the volume watcher, the pause before sidecars are tried
  // again, the stars sent on to the proofing service, the collect server and
  // the AI bridge with their accept threads, and a request of the bridge that
  // waits for the user) run for as long as
  // it does and are not waited for; what they leave waits in the library, and
  // a waiting request ends unanswered with the tool.
  const auto standing = [](const std::string& name) {
    return name.starts_with("watch-") || name == "cache-trim" || name == "heap-rest" || name == "iptc-tags" ||
           name == "volumes" || name == "ingest-cards" || name == "xmp-retry" || name == "proof-stars" ||
           name == "quarn-collect" || name == "quarn-collect-accept" || name == "ai-bridge" ||
           name == "ai-bridge-accept" || name == "ai-bridge-req";
  };
  for (;;) {
    app.shell().run_pending();
    if (std::ranges::all_of(app.app().jobs().running(), standing)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  app.shell().run_pending();
  return 0;
}
