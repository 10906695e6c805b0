#pragma once
// Recursive folder watching on inotify, with the events of each path held back
// until it has been quiet for the debounce time and then handed over in one
// batch. A queue overflow or a subfolder that cannot be watched (too many
// watches) is reported as an event that needs a rescan, never dropped.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace marlun::platform {

// A debounced change.
struct WatchEvent {
  enum class Kind { Any, Access, Create, Modify, Remove, Other };
  enum class ModifyKind { Any, Data, Metadata, Name, Other };
  enum class RenameMode { Any, To, From, Both, Other };
  Kind kind = Kind::Any;
  ModifyKind modify = ModifyKind::Any;  // Modify only
  RenameMode rename = RenameMode::Any;  // Modify with ModifyKind::Name only
  std::vector<std::filesystem::path> paths;
  bool needs_rescan = false;
  friend bool operator==(const WatchEvent&, const WatchEvent&) = default;
};

// One delivery: events, or the watcher's errors.
struct WatchBatch {
  std::vector<WatchEvent> events;
  std::vector<std::string> errors;  // when not empty, events is empty
};

using WatchHandler = std::function<void(const WatchBatch&)>;

inline constexpr std::chrono::milliseconds kWatchDebounce{500};
inline constexpr std::chrono::milliseconds kWatchTick{125};

// A running watcher; destroying it stops its thread before it returns, so the
// handler is never called afterwards.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
};

// The handler runs on the watcher's own thread. The error is the system's text.
std::expected<std::unique_ptr<FolderWatch>, std::string> open_folder_watch(const std::filesystem::path& root,
                                                                           std::chrono::milliseconds debounce,
                                                                           WatchHandler handler);

}  // namespace marlun::platform
