#pragma once
// The export engine that the export commands use when nothing else was
// installed: the one-file export of decode/export.

#include <memory>

#include "app/commands/items/item_services.hpp"
#include "app/runtime/services.hpp"
#include "core/base/threads.hpp"
#include "decode/io/decode_env.hpp"

namespace marlun::app {

// Decodes and encodes in `env` (without one, on the calling thread alone).
std::shared_ptr<ExportEngine> make_file_export_engine(decode::DecodeEnv env = {});

// Leaves an engine that is already there (a test's) in place; the file
// export's bands run on `workers`.
void install_export_engine(Services& services, Workers& workers);

}  // namespace marlun::app
