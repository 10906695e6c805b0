#pragma once
// The upload root folder at the top of the user's drive, found by the id the
// session remembers or by its default names, and the folders each upload job
// makes inside it.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/clients.hpp"
#include "cloud/cloud_error.hpp"
#include "cloud/retry.hpp"
#include "core/json/value.hpp"

namespace marlun::cloud {

inline constexpr std::string_view kDriveFolderMime = "application/vnd.google-apps.folder";
// The name a new root folder gets.
inline constexpr std::string_view kDriveRootFolderName = "Marlun";

struct DriveFolder {
  std::string id;
  std::string link;
};

struct FoundDriveFolder {
  std::string id;
  std::string name;
  friend bool operator==(const FoundDriveFolder&, const FoundDriveFolder&) = default;
};

// The older default name, preferred when both exist.
std::string default_drive_root_folder_name();
CloudError drive_error_no_file_id();

// A drive id as one path segment: letters, digits and "*-._" stay, a blank
// is "+", every other byte "%XX".
std::string encode_drive_id(std::string_view id);
// The client's Drive API base and "/files".
std::string drive_files_url(const DriveClient& client);

// From `pos` on, the next object whose "id" and "name" are strings and whose
// "name" is `target` byte for byte; `pos` ends past every entry looked at.
std::optional<FoundDriveFolder> next_drive_file_id_name(const json::Array& files, std::size_t& pos,
                                                        std::string_view target);

CloudResult<std::optional<FoundDriveFolder>> find_drive_folder(DriveClient& client, const std::atomic<bool>& cancel,
                                                               const RetryClock& clock);
CloudResult<DriveFolder> create_drive_folder(DriveClient& client, const std::string& name,
                                             const std::optional<std::string>& parent, const std::atomic<bool>& cancel,
                                             const RetryClock& clock);
// The root folder's id, made when none is found, and remembered.
CloudResult<std::string> ensure_drive_root_folder(DriveClient& client, const std::atomic<bool>& cancel,
                                                  const RetryClock& clock);
// The root folder's name as uploads will use it; nothing is created, and a
// folder that is gone is forgotten.
CloudResult<std::string> select_drive_folder_by_name(DriveClient& client, const std::atomic<bool>& cancel,
                                                     const RetryClock& clock);

// `url` with the query pairs form-encoded, in their order.
std::string with_query(std::string url, std::initializer_list<std::pair<std::string_view, std::string_view>> query);

}  // namespace marlun::cloud
