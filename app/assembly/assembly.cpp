#include "app/assembly/assembly.hpp"

#include "app/commands/all.hpp"
#include "app/commands/background.hpp"

namespace marlun::app {

namespace {

constexpr std::size_t kTaskThreads = 2;
constexpr std::size_t kBlockingThreads = 4;

}  // namespace

Services desktop_services(ItemWindowOpener open_window) {
  Services s;
  s.item_platform = make_desktop_item_platform(std::move(open_window));
  return s;
}

Application::Options application_options() {
  Application::Options o;
  o.task_threads = kTaskThreads;
  o.blocking_threads = kBlockingThreads;
  o.start_background = [](Application& app) { start_background_services(app); };
  return o;
}

std::expected<void, std::string> start_application(Application& app, const SetupOptions& options) {
  register_commands(app.registry(), app);
  return app.start(options);
}

}  // namespace marlun::app
