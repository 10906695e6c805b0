#pragma once
// The second half of set-up: the background services and long-running
// threads. Runs on the main thread right after AppState is managed.

namespace marlun::app {
class Application;
}

namespace marlun::app {

// Starts the services whose subsystems exist; a service that fails is
// reported with one line on standard error and left out.
void start_background_services(Application& app);

}  // namespace marlun::app
