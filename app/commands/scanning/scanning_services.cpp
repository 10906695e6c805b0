#include "app/commands/scanning/scanning_services.hpp"

#include "app/commands/scanning/auto_import.hpp"

namespace marlun::app {

void install_scanning(Services& services) {
  if (!services.scanning.start_auto_import_watcher)
    services.scanning.start_auto_import_watcher = start_auto_import_watcher;
}

}  // namespace marlun::app
