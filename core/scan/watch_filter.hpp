#pragma once
// What a folder watcher's debounced events mean for the library: only changes
// that may concern a media file (or a folder that may hold some) count.

#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "platform/os/folder_watch.hpp"

namespace marlun {

struct WatchChange {
  struct Created {
    std::filesystem::path path;
    friend bool operator==(const Created&, const Created&) = default;
  };
  struct Modified {
    std::filesystem::path path;
    friend bool operator==(const Modified&, const Modified&) = default;
  };
  struct Removed {
    std::filesystem::path path;
    friend bool operator==(const Removed&, const Removed&) = default;
  };
  struct NameChanged {
    std::filesystem::path from, to;
    friend bool operator==(const NameChanged&, const NameChanged&) = default;
  };
  struct Rescan {
    friend bool operator==(const Rescan&, const Rescan&) = default;
  };
  std::variant<Created, Modified, Removed, NameChanged, Rescan> value;
  friend bool operator==(const WatchChange&, const WatchChange&) = default;
};

// False under a dot-named or "CaptureOne" component below root; otherwise
// true for a name without extension (it may be a folder) and for a media extension.
bool is_candidate_media_path(const std::filesystem::path& root, const std::filesystem::path& path);

// The changes of one batch in order; watcher errors are warned about ("watcher: <error>").
std::vector<WatchChange> handle_watch_events(const std::filesystem::path& root, const platform::WatchBatch& batch);

}  // namespace marlun
