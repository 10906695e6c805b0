#pragma once
// The auto-import watcher of the open library: files that settle in the chosen
// folder become items in batches, announced with "auto-import-added".

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/runtime/state.hpp"
#include "core/scan/watch_filter.hpp"

namespace marlun::app {

class Application;

// A file counts as complete once its size and modification time have held
// still this long; Linux has no share mode that would tell us a writer is busy.
inline constexpr std::chrono::milliseconds kImportSettleTime{800};
// A file handed over again unchanged within this time is not imported twice.
inline constexpr std::chrono::seconds kImportRecentAge{60};
// An empty file is waited for this long, then forgotten.
inline constexpr std::chrono::seconds kImportEmptyGiveUp{300};
// How long the thread waits for changes while files settle, and while none do.
inline constexpr std::chrono::milliseconds kImportWaitSettling{200};
inline constexpr std::chrono::milliseconds kImportWaitIdle{500};

// What a pending file looks like now.
struct ImportProbe {
  enum class Kind { Gone, Busy, Ready };
  Kind kind = Kind::Gone;
  std::uint64_t size = 0;
  std::optional<std::int64_t> mtime_ns;  // last write, nanoseconds since the epoch
  friend bool operator==(const ImportProbe&, const ImportProbe&) = default;
};

// Gone for anything but a regular file (a FIFO would block the reader);
// Busy when it exists but cannot be opened for reading.
ImportProbe probe_import_file(const std::filesystem::path& path);

// The files below dir that may be media (hidden entries and links skipped,
// unreadable folders passed over in silence).
std::vector<std::filesystem::path> walk_import_dir(const std::filesystem::path& root, const std::filesystem::path& dir);

// The files waiting to settle, and those released during the last minute.
// Pure apart from the probe it is given; the clock is the caller's.
class ImportSettler {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Probe = std::function<ImportProbe(const std::filesystem::path&)>;

  // A path already pending keeps what was observed of it.
  void add(const std::filesystem::path& path);
  void remove(const std::filesystem::path& path);
  bool empty() const { return pending_.empty(); }
  bool is_pending(const std::filesystem::path& path) const { return pending_.contains(path); }
  // Whether something was observed of a pending path (false for an unknown one).
  bool is_observed(const std::filesystem::path& path) const;
  std::size_t recent_count() const { return recent_.size(); }

  // Probes every pending file once at `now`; the settled ones leave, in path
  // order (component by component).
  std::vector<std::filesystem::path> settle(TimePoint now, const Probe& probe);

 private:
  struct Observation {
    TimePoint at;
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ns;
  };
  struct Released {
    std::uint64_t size = 0;
    std::optional<std::int64_t> mtime_ns;
    TimePoint at;
  };
  // std::map over paths iterates component by component.
  std::map<std::filesystem::path, std::optional<Observation>> pending_;
  std::map<std::filesystem::path, Released> recent_;
};

// Hidden ("." or "~" first) and backup ("~" last) names, and names without an
// extension, are not files to import.
bool is_import_file_name(const std::string& name);

// One changed path (a file, or a folder that is walked) into the pending set.
void collect_import_paths(const std::filesystem::path& root, ImportSettler& pending, const std::filesystem::path& path);
void apply_import_change(const std::filesystem::path& root, ImportSettler& pending, const WatchChange& change);

// Replaces the session's watcher (the old one stops first); the error's text on failure.
std::expected<void, std::string> start_auto_import_watcher(Application& app, const SessionHandle& session);

}  // namespace marlun::app
