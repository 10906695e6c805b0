#include "app/commands/background.hpp"

#include "app/commands/ai/ai_host.hpp"
#include "app/commands/collect/collect_host.hpp"
#include "app/commands/ingest/card_commands.hpp"
#include "app/commands/ingest/ingest_state.hpp"
#include "app/commands/libraries/library_commands.hpp"
#include "app/commands/libraries/volume_watch.hpp"
#include "app/commands/plugins/plugin_registry_setup.hpp"
#include "app/commands/plugins/plugin_windows.hpp"
#include "app/commands/schemes/cache_trim.hpp"
#include "app/commands/shell/preferences.hpp"
#include "app/commands/xmp/iptc_pass.hpp"
#include "app/runtime/heap_rest.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "platform/os/open_files.hpp"

namespace marlun::app {

// Each loopback door keeps thousands of unfinished requests apart from those
// it serves, each on a descriptor, beside the library's own files.
constexpr std::uint64_t kOpenFilesWanted = 16384;

void start_background_services(Application& app) {
  AppState* state = app.app_state();
  if (state == nullptr) return;
  platform::raise_open_file_limit(kOpenFilesWanted);

  // 1. The collect server, with the browser extension's origin and the ports
  //    41620..41629.
  start_collect_service(app);
  // 2. `cache-trim`: the `large` cache kept to its budget.
  start_cache_trim(app);
  // 3. `volumes`: the mounted-volume watch.
  start_volume_watch(app);
  // 4. `open-library`: the background opening of the current library.
  spawn_library_open_thread(app, state->session());
  // 5. The plugin registry, its library-change relay and service windows.
  load_plugin_registry(app);
  start_plugin_pages(app);
  // 6. The AI agent bridge and its confirmation slot.
  start_ai_bridge_service(app);
  // 7. `iptc-tags`: embedded keywords into tags while the import is on.
  start_iptc_tags(app);
  // 8. IngestState, 9. `ingest-cards`.
  manage_ingest_state(app);
  start_card_watcher(app);
  // 10. The transparency preference.
  load_transparency_setting(app);
  // 11. `export-leftovers`: working files that killed exports left in folders no scan walks.
  if (auto* folders = app.states().try_get<ExportFolders>(); folders && !state->data_dir.empty())
    (void)app.jobs().spawn("export-leftovers",
                           [folders, data_dir = state->data_dir](std::stop_token) { folders->clear_left(data_dir); });
  // 12. `heap-rest`: freed memory given back after work and at rest.
  start_heap_rest(app);
}

}  // namespace marlun::app
