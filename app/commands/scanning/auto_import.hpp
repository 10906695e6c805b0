#pragma once
// The auto-import watcher of the open library: files that settle in the chosen
// folder become items in batches, announced with "auto-import-added".

#include <expected>
#include <string>

#include "app/runtime/state.hpp"

namespace marlun::app {

class Application;

// Replaces the session's watcher (the old one stops first); the error's text on failure.
std::expected<void, std::string> start_auto_import_watcher(Application& app, const SessionHandle& session);

}  // namespace marlun::app
