#pragma once
// The library's own key-value settings, which travel with the library file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/database/library_db.hpp"
#include "core/database/sqlite.hpp"

namespace marlun {

// The two switches of the library's exchange with XMP sidecars.
inline constexpr std::string_view kXmpReadKey = "xmp_read";
inline constexpr std::string_view kXmpWriteKey = "xmp_write";

// The stored text, or nullopt when the key has no row.
Result<std::optional<std::string>> get_setting_text(db::Connection& c, std::string_view key);
// True only for the stored text "1"; default_value when the key has no row.
Result<bool> get_setting_flag(db::Connection& c, std::string_view key, bool default_value);
// The upsert every writer stores a value with; run it inside the caller's transaction.
Status put_setting_text(db::Connection& c, std::string_view key, std::string_view value);

using SmartFolderIcons = std::map<std::int64_t, std::string>;

// As stored: entries of deleted smart folders stay until the next store; an
// unreadable value reads as empty.
Result<SmartFolderIcons> load_smart_folder_icons(LibraryDb& db);
// Sets (or with nullopt clears) one folder's icon, dropping entries of folders
// that no longer exist. Icon names have 1 to 64 characters.
Status store_smart_folder_icon(LibraryDb& db, std::int64_t smart_folder_id, std::optional<std::string_view> icon);

// A JSON object whose keys are decimal integers and whose values are strings;
// a later duplicate key replaces the earlier value.
Result<std::map<std::int64_t, std::string>> core_json_read_string_int_map(std::string_view text);
// Compact JSON in ascending key order, e.g. {"3":"Camera","12":"Star"}.
std::string core_json_write_string_int_map(const std::map<std::int64_t, std::string>& map);

}  // namespace marlun
