#pragma once
// Scanning's steps in the application's services: the scan job, the folder
// watchers, the network re-watch and the bookmark covers. Hooks a caller
// already set are kept.

#include <functional>
#include <memory>
#include <vector>

#include "app/runtime/services.hpp"
#include "core/scan/rescan.hpp"
#include "core/xmp/xmp_read_back.hpp"

namespace marlun::app {

void install_scanning(Services& services);

// The focus route's re-watch: the folder listing runs as a job of the
// application, never on the thread that handles window events.
void set_network_rewatch(Services& services);

// The sidecar read-back through `xmp`; empty (the step is skipped) without
// one. The conflicts a folder's read-back met go to `told`, when given.
XmpFolderSync xmp_folder_sync(std::shared_ptr<XmpServices> xmp,
                              std::function<void(std::vector<XmpConflict>)> told = {});

// How a file outside a scan becomes an item (a drop, a copy, a conversion, an
// ingest, auto-import): the registration a test gives, else scanning's own
// with the sidecar read-back through the services' XMP service.
RegisterFilePath file_registrar(const Services& services);

}  // namespace marlun::app
