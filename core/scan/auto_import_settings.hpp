#pragma once
// The auto-import switch, folder and notice flag of one library, kept in its
// settings table.

#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"

namespace marlun {

struct AutoImportSettings {
  bool enabled = false;
  std::optional<std::string> folder;
  bool notify = true;
  friend bool operator==(const AutoImportSettings&, const AutoImportSettings&) = default;
};

inline constexpr const char* kAutoImportEnabledKey = "auto_import_enabled";
inline constexpr const char* kAutoImportFolderKey = "auto_import_folder";
inline constexpr const char* kAutoImportNotifyKey = "auto_import_notify";

// A library that never saw the feature reads {false, none, true}.
Result<AutoImportSettings> load_auto_import_settings(LibraryDb& db);
// The three keys in one transaction; nothing partial on failure.
Status save_auto_import_settings(LibraryDb& db, const AutoImportSettings& settings);

}  // namespace marlun
