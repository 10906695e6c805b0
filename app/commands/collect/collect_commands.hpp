#pragma once
// The collect server's settings as the preferences page sees them: its port,
// the download folder chosen for each library, and revoking paired
// extensions. The server itself joins with its subsystem.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/runtime/application.hpp"
#include "app/runtime/collect_state.hpp"
#include "app/runtime/command.hpp"
#include "core/database/folders.hpp"

namespace marlun::app {

inline constexpr const char* kCollectDirsFileName = "collect-dirs.json";

struct CollectDirChoice {
  enum class Kind {
    Chosen,       // a source folder of kind "dir", online
    Offline,      // the same, its disk away
    NotChosen,    // no choice, or one naming no such folder
    Unavailable,  // no application state, or the folders could not be listed
  };
  Kind kind = Kind::Unavailable;
  std::optional<FolderRow> folder;  // Chosen only
};
CollectDirChoice current_collect_download_folder(Application& app);

// Sets (or, without an id, removes) the library's entry of
// `collect-dirs.json`. A file that does not read is kept beside it as
// "collect-dirs.json.bad-<unix seconds>" (then "-2", ...) before the new one
// replaces it.
std::expected<void, std::string> save_collect_dir_choice(const std::filesystem::path& data_dir,
                                                         const std::string& library_key,
                                                         std::optional<std::int64_t> folder_id, std::int64_t now_ms);

extern const CommandGroup kCollectCommands;

}  // namespace marlun::app
