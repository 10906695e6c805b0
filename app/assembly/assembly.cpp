/*
 * Puts the program together: the platform services it uses, its thread counts and what is
 * installed before it starts. desktop_services fills a Services with the desktop's
 * implementations, application_options gives the thread counts and the background start, and
 * start_application installs the parts that build on app.services() and ends with app.start.
 */
#include "app/assembly/assembly.hpp"

#include "app/commands/cull/cull_commands.hpp"

#include "app/assembly/cloud_services.hpp"
#include "app/commands/ai/ai_host.hpp"
#include "app/commands/all.hpp"
#include "app/commands/background.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/commands/items/export_engine.hpp"
#include "app/commands/items/item_frame.hpp"
#include "app/commands/items/item_services.hpp"
#include "app/commands/libraries/merge_commands.hpp"
#include "app/commands/proof/drive_delivery.hpp"
#include "app/commands/proof/star_sync.hpp"
#include "app/commands/scanning/scanning_services.hpp"
#include "app/commands/schemes/thumbnail_service.hpp"
#include "app/commands/side/pinterest_bridge.hpp"
#include "app/commands/xmp/iptc_pass.hpp"
#include "app/commands/xmp/xmp_service.hpp"
#include "core/base/diag.hpp"
#include "platform/desktop/clipboard.hpp"
#include "platform/desktop/notify.hpp"
#include "platform/desktop/open.hpp"
#include "platform/desktop/secret_service.hpp"
#include "platform/desktop/trash.hpp"
#include "platform/desktop/tray.hpp"
#include "platform/media/gst_media.hpp"
#include "platform/os/autostart.hpp"
#include "platform/os/spawn.hpp"
#include "platform/os/volumes.hpp"
#include "platform/shell/glib_log.hpp"

namespace marlun::app {

namespace {

constexpr std::size_t kTaskThreads = 2;
constexpr std::size_t kBlockingThreads = 4;

}  // namespace

void report_diagnostics_on_stderr() {
  // Set before GLib's log is routed, so that lines from there already have a receiver.
  diag::set_receiver(diag::write_to_stderr);
  // The desktop's libraries log through GLib: their lines take the channel's form too.
  platform::shell::route_glib_log_to_diag();
}

Services desktop_services(Workers& threads, ItemWindowOpener open_window,
                          std::shared_ptr<platform::WindowControl> windows) {
  Services s;
  s.trash = platform::make_gio_trash();
  // Made before the opener, which is given this spawner.
  s.spawner = platform::make_posix_spawner(threads);
  s.opener = platform::make_desktop_opener(s.spawner);
  s.notifier = platform::make_libnotify_notifier();
  s.autostart = std::make_shared<platform::XdgAutostart>(kAppIdentifier);
  s.clipboard = platform::make_system_clipboard();
  s.tray = platform::make_indicator_tray();
  // A null windows is allowed and becomes NoWindows, so s.windows is set in either case.
  s.windows = windows ? std::move(windows) : std::make_shared<platform::NoWindows>();
  s.volumes = platform::linux_volume_provider();
  s.media_decoder = platform::make_gstreamer_media_decoder();
  // Shares the clipboard made above; moved before that line, it would be handed a member not yet
  // set.
  s.item_platform = make_desktop_item_platform(std::move(open_window), s.clipboard);
  s.credentials = platform::make_secret_service_store();
  return s;
}

Application::Options application_options() {
  Application::Options o;
  o.task_threads = kTaskThreads;
  o.blocking_threads = kBlockingThreads;
  // Only stored here: the background services start when this function is called with the
  // Application.
  o.start_background = [](Application& app) { start_background_services(app); };
  return o;
}

// app.start comes last, so that it finds the services, states and settings in place. The callback
// given to the XMP service holds app by reference, so app must outlive every use of that service.
std::expected<void, std::string> start_application(Application& app, const SetupOptions& options) {
  // Here rather than in desktop_services, so that the windowed program,
  // HeadlessApp and marlun-invoke all read files the same way.
  install_media_readers(app.services());
  install_thumbnail_service(app.services(), app.threads());
  install_export_engine(app.services(), app.threads());
  // Before the scanning hooks, which take the XMP service when installed.
  install_xmp_service(app.services(), [&app] { return iptc_import_on(app); });
  install_scanning(app.services());
  install_merging(app.services(), app.threads());
  // This step, the cloud services and the Pinterest test site can fail. Each failure returns at
  // once and app.start is not reached; what earlier lines installed is not taken out again here.
  if (auto cull = install_cull_services(app.services(), options.test_settings); !cull) return cull;
  if (auto cloud = install_cloud_services(app.services(), options.test_settings, app.stopping()); !cloud) return cloud;
  install_proof_star_sync(app.services());
  install_drive_finals(app.services());
  // Created before app.start, so the state exists for whatever the start sets going.
  app.states().emplace<ItemWindows>();
  manage_collect_settings(app, options.servers, options.test_settings);
  manage_ai_bridge_settings(app, options.servers, options.test_settings);
  if (auto site = manage_pinterest_test_site(app, options.test_settings); !site) return site;
  return app.start(options);
}

}  // namespace marlun::app
