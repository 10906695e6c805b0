#pragma once
// The auto-import settings of the open library as the preferences page reads
// and changes them, its folder shown in the file manager, and the rescans of
// source folders.

#include <optional>
#include <string>
#include <string_view>

#include "app/runtime/command.hpp"
#include "core/json/codec.hpp"
#include "core/scan/auto_import_settings.hpp"

namespace marlun::app {

inline constexpr std::string_view kNotAFolderText = "không phải thư mục: ";
inline constexpr std::string_view kNoAutoImportFolderText = "Chưa chọn thư mục theo dõi";
inline constexpr std::string_view kFolderUnreachableText = "Không mở được thư mục (ổ chưa gắn?): ";

// The settings as the page sees them; also the payload of "auto-import-changed".
struct AutoImportSettingsRecord {
  bool enabled = false;
  std::optional<std::string> folder;  // null when none
  bool notify = true;
  friend bool operator==(const AutoImportSettingsRecord&, const AutoImportSettingsRecord&) = default;
};
constexpr auto json_record(const AutoImportSettingsRecord*) {
  using S = AutoImportSettingsRecord;
  return json::record<S>("struct AutoImportSettings", json::field<&S::enabled>("enabled"),
                         json::field<&S::folder, json::read_optional<json::read_path>>("folder", json::Missing::Absent),
                         json::field<&S::notify>("notify"));
}

extern const CommandGroup kScanningCommands;
extern const CommandGroup kRescanCommands;

}  // namespace marlun::app
