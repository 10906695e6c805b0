#pragma once
// The background work behind every scan of one source folder: the rescan with
// its events, then the passes that fill in what the rescan leaves empty
// (dimensions, cached thumbnails, media and EXIF facts, quick hashes). Every
// event and every pass stays silent once the job's library is no longer open.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/runtime/state.hpp"
#include "core/base/error.hpp"
#include "core/database/backfill.hpp"
#include "core/scan/rescan.hpp"

namespace marlun::app {

class Application;
struct MediaMeta;

inline constexpr std::int64_t kPassBatch = 500;
inline constexpr std::uint32_t kWarmThumbnailSide = 512;
inline constexpr std::chrono::milliseconds kWarmProgressInterval{250};

// The rescan a job runs; the real one unless a test gives its own.
using RescanFolder = std::function<Result<ScanStats>(LibraryDb&, std::int64_t folder_id, const ScanProgress&)>;

// One scan of the folder, reported by events and diagnostics only.
void run_folder_scan(Application& app, const SessionHandle& session, std::int64_t folder_id);
void run_folder_scan_with(Application& app, const SessionHandle& session, std::int64_t folder_id,
                          const RescanFolder& rescan);

// The passes after a successful rescan, on the job's thread and the pool the
// folder's place picks (`warm-net` under a network root, else `warm`).
void run_post_scan_passes(Application& app, const SessionHandle& session, std::int64_t folder_id);

// What "scan-error" says of a folder that cannot be read.
std::string folder_offline_message(const std::string& path);

// The camera text of a file's make and model; none without a model.
std::optional<std::string> camera_text(const std::optional<std::string>& make, const std::optional<std::string>& model);
ExifSummary exif_summary_of(const MediaMeta& meta);

// Starts a scan of every online folder on a network volume: they have no
// watcher, so this takes its place. A listing error is dropped.
void rewatch_network_folders(Application& app, const SessionHandle& session);

}  // namespace marlun::app
