#pragma once
// The two switches of a library's exchange with XMP sidecars, kept in its
// `settings` table and read afresh by every operation that obeys them.

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/settings.hpp"
#include "core/json/codec.hpp"

namespace marlun {

struct XmpSettings {
  bool read = true;    // sidecars and embedded packets are read into the library
  bool write = false;  // the library's values are written back into sidecars
  friend bool operator==(const XmpSettings&, const XmpSettings&) = default;
};
constexpr auto json_record(const XmpSettings*) {
  return json::record<XmpSettings>("struct XmpSettings", json::field<&XmpSettings::read>("read"),
                                   json::field<&XmpSettings::write>("write"));
}

// Only the stored text "1" is on; a key without a row takes its default
// (read on, write off). A failing query is the result, never a default.
Result<XmpSettings> load_xmp_settings(LibraryDb& db);
// Both keys in one transaction: either both change or neither.
Status store_xmp_settings(LibraryDb& db, const XmpSettings& settings);

}  // namespace marlun
