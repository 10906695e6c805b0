#pragma once
// One drive upload as the `drive-upload` thread runs it: the file list from
// the items (or the proof finals), JPEG copies made in a private job folder
// when asked, the cloud layer's upload with throttled progress events, and
// the values of the "drive-done" event.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/drive/drive_records.hpp"
#include "app/runtime/drive_finals.hpp"
#include "app/runtime/services.hpp"
#include "app/runtime/side_states.hpp"
#include "app/runtime/state.hpp"
#include "cloud/clients.hpp"
#include "cloud/retry.hpp"
#include "core/base/threads.hpp"

namespace marlun::app {

class Application;
class ExportEngine;

inline constexpr std::string_view kDriveUploadFolderName = "drive-upload";
inline constexpr std::size_t kDriveDoneFailures = 200;
inline constexpr std::chrono::milliseconds kDriveProgressEvery{200};

struct DriveUploadPlan {
  std::string folder_name;
  std::vector<std::string> files;
  std::optional<std::vector<std::string>> emails;  // none: anyone with the link
  std::vector<std::string> subfolders;             // empty, or one per file as stored
};

// The trimmed folder name, or a machine code the page translates.
std::expected<std::string, std::string> validate_drive_upload_request(std::string_view folder_name, std::size_t count,
                                                                      const records::Share& share);
// "drive-bad-subfolder:<path>" for the first file whose sub-folder is unfit.
std::expected<DriveUploadPlan, std::string> build_drive_upload_plan(const std::string& folder_name,
                                                                    const std::vector<DriveFile>& files,
                                                                    const records::Share& share);
// The JPEG values brought into range.
records::Mode clamp_drive_mode(records::Mode mode);

// At most one unforced event per 200 ms; a worker that finds another one
// sending drops its own, never waits. A forced event always goes.
class DriveProgressNotifier {
 public:
  DriveProgressNotifier(std::function<void(const DriveProgress&)> emit, Services::Clock clock)
      : emit_(std::move(emit)), clock_(std::move(clock)), last_(clock_() - kDriveProgressEvery) {}
  void offer(const DriveProgress& progress, bool force);

 private:
  std::function<void(const DriveProgress&)> emit_;
  Services::Clock clock_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point last_;
};

// What `drive_upload` hands the thread.
struct DriveUploadRequest {
  std::string name;  // trimmed
  std::vector<std::int64_t> ids;
  records::Share share;
  std::optional<std::vector<DriveFile>> final_files;
  records::Mode mode;  // clamped
  std::optional<records::Finals> finals;
};

struct DriveJobContext {
  Application& app;
  SessionHandle session;
  std::shared_ptr<cloud::DriveClient> client;
  std::filesystem::path local_dir;
  CancelFlag cancel;
  std::shared_ptr<ExportEngine> engine;
  Workers& workers;
  Services::Clock clock;
  cloud::RetryClock retry;
  std::function<void(const DriveProgress&)> emit_progress;
};

// Never fails: every failure ends up in the values.
// The upload's error when Google ended the sign-in; the front end words it.
inline constexpr std::string_view kDriveSessionEnded = "drive-session-ended";

DriveDone drive_upload_job(const DriveUploadRequest& request, DriveJobContext& context);

// The bytes a finals delivery record counts: every final file of the
// delivery as it was listed, whichever of them reached the drive this time.
std::uint64_t finals_delivery_bytes(const DriveUploadRequest& request);

}  // namespace marlun::app
