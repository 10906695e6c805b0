/*
 * Loads and saves the auto-import settings as text under three keys, flags as "1" or "0".
 */
#include "core/scan/auto_import_settings.hpp"

#include "core/database/settings.hpp"

namespace marlun {

Result<AutoImportSettings> load_auto_import_settings(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<AutoImportSettings> {
    AutoImportSettings s;
    s.enabled = TRY(get_setting_text(c, kAutoImportEnabledKey)) == "1";
    auto folder = TRY(get_setting_text(c, kAutoImportFolderKey));
    // Empty text means no folder, which is how saving writes none; a folder set to an empty string
    // therefore also reads back as none.
    if (folder && !folder->empty()) s.folder = std::move(*folder);
    const auto notify = TRY(get_setting_text(c, kAutoImportNotifyKey));
    // Unlike enabled, a missing key means on; stored text other than "1" means off.
    s.notify = !notify || *notify == "1";
    return s;
  });
}

Status save_auto_import_settings(LibraryDb& db, const AutoImportSettings& settings) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    TRY_VOID(put_setting_text(c, kAutoImportEnabledKey, settings.enabled ? "1" : "0"));
    TRY_VOID(put_setting_text(c, kAutoImportFolderKey, settings.folder.value_or("")));
    return put_setting_text(c, kAutoImportNotifyKey, settings.notify ? "1" : "0");
  });
}

}  // namespace marlun
