#include "app/commands/scanning/auto_import.hpp"

namespace marlun::app {

std::expected<void, std::string> start_auto_import_watcher(Application&, const SessionHandle&) { return {}; }

}  // namespace marlun::app
