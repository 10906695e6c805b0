#pragma once
// The export engine that the export commands use when nothing else was
// installed: the one-file export of decode/export.

#include <memory>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"

namespace marlun::app {

std::shared_ptr<ExportEngine> make_file_export_engine();

// Leaves an engine that is already there (a test's) in place.
void install_export_engine(Services& services);

}  // namespace marlun::app
