/*
 * Keeps each switch as one text row, so that loading and storing agree on the keys and on "1" for
 * on.
 */
#include "core/xmp/xmp_settings.hpp"

#include "core/database/settings.hpp"

namespace marlun {

Result<XmpSettings> load_xmp_settings(LibraryDb& db) {
  return db.read([](db::Connection& c) -> Result<XmpSettings> {
    XmpSettings s;
    s.read = TRY(get_setting_flag(c, kXmpReadKey, true));
    s.write = TRY(get_setting_flag(c, kXmpWriteKey, false));
    return s;
  });
}

Status store_xmp_settings(LibraryDb& db, const XmpSettings& settings) {
  return db.write_transaction([&](db::Connection& c) -> Status {
    // Stored even when equal to its default, after which the default no longer matters.
    TRY_VOID(put_setting_text(c, kXmpReadKey, settings.read ? "1" : "0"));
    TRY_VOID(put_setting_text(c, kXmpWriteKey, settings.write ? "1" : "0"));
    return {};
  });
}

}  // namespace marlun
