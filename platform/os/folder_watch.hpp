#pragma once
// Recursive folder watching on inotify, with the events of each path held back
// until it has been quiet for the debounce time and then handed over in one
// batch. A queue overflow or a subfolder that cannot be watched (too many
// watches) is reported as an event that needs a rescan, never dropped.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/base/threads.hpp"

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

// One notification as the kernel gives it, with the path made whole.
struct RawWatchEvent {
  // Rescan: the kernel lost events (queue overflow) or a folder could not be
  // watched, so what happened below `path` is unknown.
  enum class Kind { Create, Modify, Attrib, Delete, MovedFrom, MovedTo, Rescan };
  Kind kind = Kind::Modify;
  std::filesystem::path path;
  std::uint32_t cookie = 0;  // pairs MovedFrom with MovedTo
};

// Holds raw events back per path until the path has been quiet for the
// debounce time. Pure: the caller says what time it is, so tests need no sleep.
class WatchDebouncer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit WatchDebouncer(std::chrono::milliseconds debounce) : debounce_(debounce) {}

  void add(const RawWatchEvent& raw, Clock::time_point now);
  // The events whose path has been quiet for the debounce time, in the order
  // their paths first changed; they leave the debouncer.
  std::vector<WatchEvent> take_due(Clock::time_point now);
  bool empty() const { return pending_.empty(); }

 private:
  enum class State { Created, Data, Metadata, Removed, MovedAway, MovedHere, Renamed, Rescan };
  struct Pending {
    State state = State::Data;
    std::filesystem::path from;  // Renamed
    std::uint32_t cookie = 0;    // MovedAway
    bool created = false;        // MovedAway: the file appeared within this window
    std::uint64_t order = 0;
    Clock::time_point last{};
  };
  // Rescans are kept apart from the changes of the same path.
  using Key = std::pair<bool, std::string>;

  std::chrono::milliseconds debounce_;
  std::map<Key, Pending> pending_;
  std::unordered_map<std::uint32_t, Key> away_;  // rename cookie -> the name given up
  std::uint64_t next_order_ = 0;
};

// Seams that let tests cause what a busy system causes.
struct FolderWatchOptions {
  std::chrono::milliseconds tick = kWatchTick;  // how often due events are looked for
  // Called before each subfolder's watch is added: a non-zero errno makes
  // that watch fail as if the kernel had refused it.
  std::function<int(const std::filesystem::path&)> refuse_subfolder;
  // Where warnings go; standard error when empty.
  std::function<void(const std::string&)> warn;
};

// A running watcher; destroying it stops its loop and waits for it to end, so
// the handler is never called afterwards.
class FolderWatch {
 public:
  virtual ~FolderWatch() = default;
  // Makes the next read behave as if the kernel's queue had overflowed.
  virtual void simulate_overflow() = 0;
};

// The handler runs on the watcher's thread, "folder-watch", which `workers`
// lends for as long as the watcher lives. The error is the system's text.
std::expected<std::unique_ptr<FolderWatch>, std::string> open_folder_watch(Workers& workers,
                                                                           const std::filesystem::path& root,
                                                                           std::chrono::milliseconds debounce,
                                                                           WatchHandler handler,
                                                                           FolderWatchOptions options = {});

}  // namespace marlun::platform
