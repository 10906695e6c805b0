#include "core/scan/auto_import_settings.hpp"

namespace marlun {

Result<AutoImportSettings> load_auto_import_settings(LibraryDb&) { return AutoImportSettings{}; }

Status save_auto_import_settings(LibraryDb&, const AutoImportSettings&) {
  return std::unexpected(CoreError::invalid_argument("auto-import settings are not built yet"));
}

}  // namespace marlun
