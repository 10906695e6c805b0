#pragma once
// One upload job: a new folder for it inside the root folder, shared before
// any file is sent (on the job's folder only), the sub-folders its files ask
// for, made once per distinct path, and the files on a few workers. Once the
// uploads have begun the job always ends with an outcome listing every file
// once, sent or not.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/retry.hpp"
#include "cloud/transfer.hpp"
#include "core/base/threads.hpp"

namespace marlun::cloud {

struct DriveShare {
  enum class Kind : std::uint8_t { AnyoneWithLink, Emails };
  Kind kind = Kind::AnyoneWithLink;
  std::vector<std::string> emails;
};

struct DriveUploadFile {
  std::string path;
  std::uint8_t tag = 0;
};

struct DriveUploadJob {
  std::string name;
  std::vector<DriveUploadFile> files;
  DriveShare share;
};

struct UploadedDriveFile {
  std::string path;
  std::uint8_t tag = 0;
  std::string file_id;
  std::uint64_t size = 0;
};

struct FailedDriveFile {
  std::string path;
  std::uint8_t tag = 0;
  std::string message;
};

struct ShareFailure {
  std::string email;
  std::string message;
};

struct DriveUploadOutcome {
  std::string folder_id;
  std::string folder_link;
  std::vector<UploadedDriveFile> uploaded;
  std::vector<FailedDriveFile> failed;
  std::vector<ShareFailure> share_failed;
  bool cancelled = false;
};

// Whether a trimmed address passes the drive's check: one "@" with something
// before it, a "." after it but not right after it, no final ".", at most 254
// bytes, no white space or control character.
bool is_valid_drive_email(std::string_view address);
// The addresses trimmed, blanks dropped, the first of each ASCII-case-folded
// address kept; `InvalidData` for a bad one or when none is left.
CloudResult<std::vector<std::string>> check_drive_emails(const std::vector<std::string>& addresses);

// The folder names of one sub-folder entry ("a/b", "a\b"): they name Drive
// folders, so both separators split. `InvalidData` naming the entry as given.
CloudResult<std::vector<std::string>> split_drive_subfolder_path(std::string_view entry);

// The addresses that could not be given access; any failure of the anyone
// permission, and a cancel, is the error.
CloudResult<std::vector<ShareFailure>> share_drive_files(DriveClient& client, const std::string& folder_id,
                                                         const DriveShare& share, const std::atomic<bool>& cancel,
                                                         const RetryClock& clock);
CloudResult<void> create_drive_permission(DriveClient& client, const std::string& url, const std::string& body,
                                          bool anyone, const std::atomic<bool>& cancel, const RetryClock& clock);

// `subfolders` is empty or one entry per file. The uploads run on threads of
// `workers`; `progress` is called from them, one report at a time.
CloudResult<DriveUploadOutcome> run_drive_upload(DriveClient& client, Workers& workers, const DriveUploadJob& job,
                                                 const std::vector<std::string>& subfolders,
                                                 std::shared_ptr<const UploadProgressFn> progress,
                                                 const std::atomic<bool>& cancel, const RetryClock& clock);

}  // namespace marlun::cloud
