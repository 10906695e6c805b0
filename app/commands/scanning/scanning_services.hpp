#pragma once
// Scanning's entry points in the application's services: the scan job, the
// folder watchers, single-file registration, auto-import, the network
// re-watch and the bookmark covers. Hooks a caller already set are kept.

#include "app/runtime/services.hpp"

namespace marlun::app {

void install_scanning(Services& services);

}  // namespace marlun::app
